#!/usr/bin/env bash
# End-to-end checks of the variant-call base through the test-only caller,
# with bcftools and tabix as the independent readers.
# Usage: vc_check.sh DRIVER DATA WORKDIR CASE. Exits 77 (skipped) without bcftools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
command -v bcftools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

ref=$data/vc_ref.fa
bam=$data/vc_reads.bam
algo=_TestVariantCaller
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
call() { run -r "$ref" -i "$bam" "$@"; }
# The records, and the header without the lines that name the run.
body() { bcftools view -H "$1"; }
head_() { bcftools view -h "$1" | grep -v -e '^##QuorvaleCommandLine' -e '^##bcftools'; }
same() { cmp <(body "$1") <(body "$2") || fail "$1 and $2 differ"; cmp <(head_ "$1") <(head_ "$2") || fail "headers of $1 and $2 differ"; }
# bcftools must read the file without a word on standard error and find every REF in the reference.
valid() {
  bcftools view "$1" >/dev/null 2>view.err || fail "bcftools view $1"
  [ -s view.err ] && { cat view.err >&2; fail "bcftools view warns on $1"; }
  bcftools norm -c e -f "$ref" "$1" -o /dev/null 2>norm.err || { cat norm.err >&2; fail "REF mismatch in $1"; }
  tabix -l "$1" >/dev/null || fail "no index for $1"
}
# POS/END of a single-sample GVCF tile every contig [1, length] without gap or overlap.
tiles() {
  bcftools query -f '%CHROM\t%POS\t%END\n' "$1" | awk -F'\t' -v fai="$ref.fai" '
    BEGIN { while ((getline l < fai) > 0) { split(l, f, "\t"); len[f[1]] = f[2]; order[++n] = f[1] } }
    { e = ($3 == "." ? $2 : $3)
      if ($1 != c) { if (c != "" && last != len[c]) bad = bad " " c ":end" last; c = $1; seen[c] = 1; last = 0 }
      if ($2 != last + 1) bad = bad " " c ":" $2; last = e }
    END { if (c != "" && last != len[c]) bad = bad " " c ":end" last
          for (i = 1; i <= n; i++) if (!seen[order[i]]) bad = bad " " order[i] ":missing"
          if (bad != "") { print "tiling broken at" bad > "/dev/stderr"; exit 1 } }' || fail "$1 does not tile the genome"
}

case $case in
  variant)
    call -t 1 --algo $algo t1.vcf.gz
    call -t 2 --algo $algo t2.vcf.gz
    call -t 2 --traverse_param 1000 --algo $algo s1000.vcf.gz
    valid t1.vcf.gz
    [ "$(body t1.vcf.gz | wc -l)" -ge 5 ] || fail "too few calls"
    same t1.vcf.gz t2.vcf.gz
    same t1.vcf.gz s1000.vcf.gz
    # The header lines the base writes.
    bcftools view -h t1.vcf.gz >h.txt
    grep -q '^##contig=<ID=chr1,length=8000,assembly=unknown>$' h.txt || fail "contig line"
    grep -q "^##reference=file://$ref\$" h.txt || fail "reference line"
    grep -Eq "^##QuorvaleCommandLine\.$algo=<ID=$algo,Version=\"quorvale-genomics-202010.02\",Date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\",CommandLine=\".* -t 1 --algo $algo t1.vcf.gz\">\$" h.txt ||
      fail "command-line line"
    grep -q '^##FILTER=<ID=LowQual' h.txt && fail "LowQual without a reason"
    ls ./*_[0-9]* 2>/dev/null && fail "temporary parts left"
    # Plain text output, and the LowQual filter when call_conf is above emit_conf.
    call --algo $algo --call_conf 60 --emit_conf 10 low.vcf
    grep -q '^##FILTER=<ID=LowQual,Description="Low quality">$' low.vcf || fail "LowQual header"
    [ "$(bcftools view -H -f LowQual low.vcf | wc -l)" -ge 1 ] || fail "no LowQual record"
    bcftools view -H -i 'QUAL<60' low.vcf | grep -cv LowQual >/dev/null && fail "QUAL below call_conf without LowQual"
    ;;
  merge)
    for mode in variant gvcf; do
      call --algo $algo --emit_mode $mode full.vcf.gz
      call --shard chr1:1-4000 --algo $algo --emit_mode $mode p1.vcf.gz
      call -t 2 --shard chr1:4001-8000 --shard chr2 --shard NO_COOR --algo $algo --emit_mode $mode p2.vcf.gz
      run --algo $algo --merge merged.vcf.gz p1.vcf.gz p2.vcf.gz
      valid merged.vcf.gz
      same full.vcf.gz merged.vcf.gz
    done
    # A damaged partial: an error naming it, and no merged output left behind.
    head -c 2000 p2.vcf.gz >cut.vcf.gz
    cp p2.vcf.gz.tbi cut.vcf.gz.tbi
    rm -f merged.vcf.gz merged.vcf.gz.tbi
    if "$driver" --algo $algo --merge merged.vcf.gz p1.vcf.gz cut.vcf.gz 2>err.txt; then fail "damaged partial merged"; fi
    grep -q "cut.vcf.gz" err.txt || { cat err.txt >&2; fail "message does not name the damaged partial"; }
    ls merged.vcf.gz* 2>/dev/null && fail "a merged output was left"
    ;;
  gvcf)
    call -t 1 --algo $algo --emit_mode gvcf t1.g.vcf.gz
    valid t1.g.vcf.gz
    tiles t1.g.vcf.gz
    [ "$(bcftools view -h t1.g.vcf.gz | grep -c '^##GVCFBlock')" = 65 ] || fail "GVCFBlock lines"
    bcftools view -h t1.g.vcf.gz | grep -c '^##GVCFBlock99-2147483647=minGQ=99(inclusive),maxGQ=2147483647(exclusive)$' >/dev/null ||
      fail "last GVCFBlock line"
    for size in 100 1000 7919 1000000; do
      call -t 2 --traverse_param $size --algo $algo --emit_mode gvcf s$size.g.vcf.gz
      same t1.g.vcf.gz s$size.g.vcf.gz
    done
    call -t 2 --traverse_param 1000 --algo $algo --emit_mode gvcf --gq_bands 10-50/20,99 b.g.vcf.gz
    tiles b.g.vcf.gz
    [ "$(bcftools view -h b.g.vcf.gz | grep -c '^##GVCFBlock')" = 4 ] || fail "GVCFBlock lines of 10-50/20,99"
    bcftools query -f '[%GQ]\n' -i 'ALT="<NON_REF>"' b.g.vcf.gz | sort -u >gq.txt
    [ -s gq.txt ] || fail "no reference blocks"
    ;;
  dbsnp)
    call --algo $algo --dbsnp "$data/vc_dbsnp.vcf.gz" d.vcf.gz
    valid d.vcf.gz
    bcftools view -h d.vcf.gz | grep -c '^##INFO=<ID=DB,Number=0,Type=Flag,Description="dbSNP membership">$' >/dev/null || fail "DB line"
    bcftools query -f '%POS\t%ID\t%INFO/DB\n' d.vcf.gz >ids.txt
    grep -qx $'587\trs587\t1' ids.txt || fail "rs587"
    grep -qx $'1478\trs1478b\t1' ids.txt || fail "the record with the matching ALT"
    grep -qx $'2972\trs2972\t1' ids.txt || fail "a longer dbSNP REF"
    grep -qx $'2174\t.\t.' ids.txt || fail "a deletion matched a SNP"
    ;;
  split)
    printf '# groups\nG1\tDEMO\n' >groups.txt
    call --algo $algo --split_by_sample groups.txt main.vcf.gz
    mv G1 G1.vcf
    bcftools view -h main.vcf.gz | tail -1 | grep -c $'\tINFO$' >/dev/null || fail "main file has sample columns"
    [ "$(bcftools query -l G1.vcf)" = DEMO ] || fail "group file samples"
    cmp <(bcftools query -f '%INFO/RECID\n' main.vcf.gz) <(bcftools query -f '%INFO/RECID\n' G1.vcf) ||
      fail "RECIDs of the main and group files differ"
    # Sharded partials are plain; the split happens at the merge.
    call --shard chr1 --algo $algo --split_by_sample groups.txt p1.vcf.gz
    call --shard chr2 --shard NO_COOR --algo $algo --split_by_sample groups.txt p2.vcf.gz
    [ "$(bcftools query -l p1.vcf.gz)" = DEMO ] || fail "a partial was split"
    rm -f G1
    run --algo $algo --split_by_sample groups.txt --merge merged.vcf.gz p1.vcf.gz p2.vcf.gz
    cmp <(bcftools view -H merged.vcf.gz) <(bcftools view -H main.vcf.gz) || fail "merged main file differs"
    # The merge writes no job's part: neither a part's ranges line nor its end line.
    ! { zcat merged.vcf.gz; cat G1; } | grep -q '^##QuorvaleCommandLine.ShardJob=\|^#JOBEND' ||
      fail "a part's own lines in the merged files"
    ;;
  model)
    command -v python3 >/dev/null || exit 77  # writes the model files
    make_model() {  # path algo_name model_ID algo_param
      python3 - "$@" <<'PY'
import base64, json, sys, zlib
path, name, mid, param = sys.argv[1:5]
text = json.dumps({"algo_name": name, "model_ID": mid, "algo_param": param, "SNP_model": "x"})
data = base64.encodebytes(zlib.compress(text.encode())).decode()
with open(path, "w") as f:
    f.write("# a model\n# of tests\n" + data)
PY
    }
    make_model m.model $algo m-42 "--emit_conf 10 --call_conf 60"
    call --algo $algo --model=m.model a.vcf.gz
    call --algo $algo --model m.model b.vcf.gz
    call --algo $algo --emit_conf 10 --call_conf 60 c.vcf.gz
    same a.vcf.gz b.vcf.gz
    cmp <(body a.vcf.gz) <(body c.vcf.gz) || fail "the model's options did not act"
    bcftools view -h a.vcf.gz | grep -cx '##QuorvaleModelID=m-42' >/dev/null || fail "model ID line"
    make_model other.model OtherCaller m-1 ""
    if "$driver" -r "$ref" -i "$bam" --algo $algo --model other.model o.vcf.gz 2>err.txt; then fail "foreign model accepted"; fi
    grep -q "$algo: Incompatible model file other.model" err.txt || { cat err.txt >&2; fail "foreign model message"; }
    make_model out.model $algo m-2 "--emit_conf 10 evil.vcf.gz"
    if "$driver" -r "$ref" -i "$bam" --algo $algo --model out.model o.vcf.gz 2>err.txt; then fail "output from a model file"; fi
    grep -q "evil.vcf.gz" err.txt || { cat err.txt >&2; fail "model argument message"; }
    printf '# header\n{"algo_name": "x"}\n' >plain.model
    if "$driver" -r "$ref" -i "$bam" --algo $algo --model plain.model o.vcf.gz 2>err.txt; then fail "undecodable model accepted"; fi
    grep -q "Failed to decode model data" err.txt && grep -q "$algo: Failed to load from model file plain.model" err.txt ||
      { cat err.txt >&2; fail "undecodable model message"; }
    if "$driver" -r "$ref" -i "$bam" --algo $algo --model none.model o.vcf.gz 2>err.txt; then fail "missing model accepted"; fi
    grep -q "Failed to open model file none.model" err.txt || { cat err.txt >&2; fail "missing model message"; }
    ls o.vcf.gz evil.vcf.gz 2>/dev/null && fail "output written after a model error"
    ;;
  empty_intervals)
    # Interval files that select nothing (empty, a track line alone, intervals of length 0, a
    # header alone, a record-less VCF): one warning naming the file, and complete outputs
    # without records, the GVCF too (a shipped caller).
    : >empty.bed
    echo 'track name=none' >track.bed
    printf 'chr1\t100\t100\nchr2\t5\t5\n' >zero.bed
    bcftools view -h "$data/vc_dbsnp.vcf.gz" -Oz -o sites.vcf.gz
    for f in empty.bed track.bed zero.bed "$data/vc_header_only.interval_list" sites.vcf.gz; do
      rm -f o.vcf.gz* o.g.vcf.gz*
      call -t 2 --interval "$f" --algo Germlane o.vcf.gz --algo Germlane --emit_mode gvcf o.g.vcf.gz
      [ "$(grep -c "^Warning: interval file $f selects no bases" driver.log)" = 1 ] ||
        { cat driver.log >&2; fail "one warning naming $f"; }
      for out in o.vcf.gz o.g.vcf.gz; do
        valid $out
        [ "$(body $out | wc -l)" = 0 ] || fail "records in $out from $f"
        [ "$(bcftools index -n $out)" = 0 ] || fail "index of $out from $f"
        bcftools view -h $out | grep -q '^#CHROM' || fail "no header in $out from $f"
      done
    done
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
