#!/usr/bin/env bash
# End-to-end checks of the Somavix small-variant calls through _TNnovo on the
# simulated pair: records bcftools reads without a warning, accuracy of the
# PASS records against the planted truth, QUAL and the Fisher p-values
# recomputed (tn_novo_calls_check.py), the same records for any shard size,
# known sites (dbSNP, COSMIC, panel of normals, given alleles), the
# synthetic modes and phasing (on a small pair made for it).
# Usage: tn_novo_calls_check.sh DRIVER_WITH_TEST_ALGOS DATA WORKDIR CASE. Exits 77 without bcftools or samtools.
set -euo pipefail
export LC_ALL=C
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v bcftools >/dev/null && command -v samtools >/dev/null && command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
ref=$s/ref.fa
fail() { echo "FAILED: $*" >&2; exit 1; }
tn=(-r "$ref" -i "$s/tumor.bam" -i "$s/normal.bam" --algo _TNnovo --tumor_sample TUMOR --normal_sample NORMAL)
run() { "$driver" "$@" 2>driver.log || { tail -20 driver.log >&2; fail "driver $*"; }; }
# Read by bcftools without a warning, REF as the reference, sorted, indexable,
# no duplicate, no non-finite number.
valid() {
  bcftools view "$1" > /dev/null 2>view.log || fail "$1 unreadable"
  [ ! -s view.log ] || fail "bcftools warns on $1: $(head -3 view.log)"
  bcftools norm -c e -f "$ref" "$1" -o /dev/null 2>norm.log || fail "$1 REF mismatch: $(head -3 norm.log)"
  bcftools query -f '%POS\n' "$1" | sort -c -n || fail "$1 not sorted"
  bcftools index -f -o idx.csi "$1" || fail "$1 not indexable"
  [ "$(bcftools norm -d exact "$1" 2>/dev/null | grep -vc '^#')" = "$(bcftools view -H "$1" | wc -l)" ] ||
    fail "$1 holds duplicate records"
  zcat "$1" | grep -v '^#' | grep -ciw -e nan -e inf >/dev/null && fail "$1 holds a non-finite number"
  true
}
records() { bcftools view -H "$1"; }
# VCF with the truth's sites and alleles under new IDs, from an awk filter.
sites() {
  { zcat "$s/somatic_truth.vcf.gz" | grep '^#'; zcat "$s/somatic_truth.vcf.gz" | grep -v '^#' | awk -F'\t' -v OFS='\t' "$1"; } |
    bgzip > "$2" && tabix -f -p vcf "$2"
}

case $case in
  calls)
    run -t 3 "${tn[@]}" o.vcf.gz
    valid o.vcf.gz
    [ "$(records o.vcf.gz | wc -l)" -gt 10 ] || fail "too few records"
    # Every record: one ALT, FILTER set, the engine's INFO and FORMAT values.
    bcftools query -f '%ALT %FILTER %INFO/TLOD %INFO/NLOD %INFO/NLODF %INFO/HCNT %INFO/ECNT %INFO/PV [%GT %AFDP ]\n' o.vcf.gz |
      awk '$1 ~ /,/ || $2 == "." || $3 == "." || $4 == "." || $5 == "." || $6 == "." || $7 == "." || $8 == "." ||
           $9 != "0/1" || $11 != "0/0" { print; bad = 1 } END { exit bad }' > odd.txt || fail "records: $(head -3 odd.txt)"
    # Accuracy of the PASS records (CI floors; the 2-Mb figures come from the bench).
    bcftools norm -f "$ref" -m -both o.vcf.gz 2>/dev/null | grep -v '^##' > calls.vcf
    bcftools norm -f "$ref" -m -both "$s/somatic_truth.vcf.gz" 2>/dev/null | grep -v '^##' > truth.vcf
    bcftools norm -f "$ref" -m -both "$s/germline_truth.vcf.gz" 2>/dev/null | grep -v '^##' > germ.vcf
    bcftools view -f PASS -v snps -H o.vcf.gz | cut -f1,2 > snv_sites.txt
    bcftools mpileup -f "$ref" -R snv_sites.txt -a AD -q 20 -Q 10 -B -d 100000 "$s/tumor.bam" 2>/dev/null |
      bcftools query -f '%POS %REF %ALT [%AD]\n' > ad.txt
    /usr/bin/python3 "$here/onco_genotyping_eval.py" calls.vcf truth.vcf germ.vcf --pass-only --min-snv 0.8 --min-indel 0.6 \
      --min-precision 0.9 --max-germline 0.01 --ad ad.txt --max-af-error 0.03 > acc.txt || { cat acc.txt >&2; fail "accuracy"; }
    cat acc.txt
    # QUAL from TLOD and NLOD, PV and PV2 from the record's counts.
    bcftools query -f '%POS %QUAL %INFO/TLOD %INFO/NLOD %INFO/PV %INFO/PV2 [%AFDP %AF %ALTHC ]\n' o.vcf.gz > values.txt
    /usr/bin/python3 "$here/tn_novo_calls_check.py" values.txt || fail "QUAL or p-values"
    # Tumor only: no normal column, NLOD and NLODF kept, no PV.
    run -t 3 --interval w20:1-20000 -r "$ref" -i "$s/tumor.bam" --algo _TNnovo --tumor_sample TUMOR t.vcf.gz
    valid t.vcf.gz
    [ "$(bcftools query -l t.vcf.gz)" = TUMOR ] || fail "tumor-only columns"
    bcftools query -f '%INFO/NLOD %INFO/NLODF %INFO/PV\n' t.vcf.gz | awk '$1 == "." || $2 == "." || $3 != "."' |
      grep -q . && fail "tumor-only INFO"
    true
    ;;
  same)
    # The records of w20:1-20000 for any shard size (threads and --shard runs: tn_novo_threads).
    run -t 3 --interval w20:1-20000 --traverse_param 10000 "${tn[@]}" a.vcf.gz
    valid a.vcf.gz
    [ "$(records a.vcf.gz | wc -l)" -gt 3 ] || fail "too few records"
    for size in 1000000 50000 3000; do
      run -t 3 --interval w20:1-20000 --traverse_param $size "${tn[@]}" b.vcf.gz
      cmp -s <(records a.vcf.gz) <(records b.vcf.gz) || fail "records differ with shards of $size: $(diff <(records a.vcf.gz) <(records b.vcf.gz) | head -4)"
    done
    ;;
  known)
    # dbSNP: planted sites 1, 3, 5, ... (every fourth with another ALT); COSMIC: the same positions; PON: sites 2, 4, ...
    sites 'NR % 2 == 1 { $3 = "rs" NR; if (NR % 4 == 3) $5 = ($5 == "A" ? "C" : "A"); print }' db.vcf.gz
    sites 'NR % 2 == 1 { $3 = "cos" NR; print }' cosmic.vcf.gz
    sites 'NR % 2 == 0 { $3 = "."; $5 = "<DEL>"; print }' pon.vcf.gz
    run -t 3 --interval w20:1-30000 "${tn[@]}" --dbsnp db.vcf.gz --pon pon.vcf.gz k.vcf.gz
    valid k.vcf.gz
    bcftools query -f '%POS %REF %ALT\t%ID\n' db.vcf.gz | sort > db.txt
    bcftools query -f '%POS\n' db.vcf.gz | sort -u > dbpos.txt
    bcftools query -f '%POS\n' pon.vcf.gz | sort -u > ponpos.txt
    bcftools query -f '%POS %REF %ALT\t%ID\t%INFO/DB\t%FILTER\t%INFO/NLOD\n' k.vcf.gz | sort > k.txt
    # An ID and DB exactly where dbSNP lists the call's alleles.
    join -t $'\t' -a 1 -o 1.1,1.2,1.3,2.2 k.txt db.txt | awk -F'\t' '($2 != "." || $4 != "") && ($2 != $4 || $3 != 1)' |
      grep . && fail "dbSNP IDs"
    [ "$(awk -F'\t' '$2 ~ /^rs/' k.txt | wc -l)" -gt 2 ] || fail "too few dbSNP IDs"
    # At a listed position the normal must reach 5.5, elsewhere 2.2.
    awk -F'\t' 'NR == FNR { db[$1] = 1; next } { split($1, p, " "); t = (p[1] in db) ? 5.5 : 2.2
         if (($4 ~ /germline_risk/) != ($5 < t)) { print; bad = 1 } } END { exit bad }' dbpos.txt k.txt ||
      fail "normal threshold by dbSNP"
    awk -F'\t' 'NR == FNR { pon[$1] = 1; next } { split($1, p, " ")
         if ((p[1] in pon) != ($4 ~ /panel_of_normals/)) { print; bad = 1 } } END { exit bad }' ponpos.txt k.txt ||
      fail "panel_of_normals"
    # COSMIC at the same positions lifts the risk: 2.2 everywhere. An empty panel marks nothing.
    sites 'NR < 0' empty.vcf.gz
    run -t 3 --interval w20:1-30000 "${tn[@]}" --dbsnp db.vcf.gz --cosmic cosmic.vcf.gz --pon empty.vcf.gz c.vcf.gz
    valid c.vcf.gz
    bcftools query -f '%FILTER\t%INFO/NLOD\n' c.vcf.gz | awk -F'\t' '($1 ~ /germline_risk/) != ($2 < 2.2)' | grep . &&
      fail "COSMIC does not lift the risk"
    bcftools query -f '%FILTER\n' c.vcf.gz | grep -c panel_of_normals >/dev/null && fail "an empty panel marks calls"
    # Given alleles: a record for every PASS given allele at a covered position, weak ones under t_lod_fstar.
    run -t 3 "${tn[@]}" --given "$s/given.vcf.gz" g.vcf.gz
    valid g.vcf.gz
    bcftools view -f PASS,. -H "$s/given.vcf.gz" | cut -f2 | sort -u > given.txt
    bcftools query -f '%POS\n' g.vcf.gz | sort -u > gpos.txt
    missing=$(comm -23 given.txt gpos.txt | paste -sd, -)
    for p in ${missing//,/ }; do
      [ "$(samtools view -c "$s/tumor.bam" "w20:$p-$p" 2>/dev/null || echo 0)" = 0 ] ||
        fail "given allele at covered $p without a record"
    done
    bcftools query -f '%FILTER %INFO/TLOD\n' g.vcf.gz | awk '($1 ~ /t_lod_fstar/) != ($2 < 6.3)' | grep . &&
      fail "t_lod_fstar against TLOD 6.3"
    true
    ;;
  syn)
    # Mode 4: the LOWMQ keys, declared, and the four p-values of the kept calls.
    run -t 3 --interval w20:1-30000 "${tn[@]}" --syn_mode s4.vcf.gz
    valid s4.vcf.gz
    [ "$(records s4.vcf.gz | wc -l)" -gt 0 ] || fail "mode 4 kept nothing"
    bcftools query -f '%INFO/TLODLOWMQ %INFO/PVLOWMQ2 [%AFLOWMQ %DPHCLOWMQ ]\n' s4.vcf.gz |
      awk '{ for (i = 1; i <= NF; ++i) if ($i == ".") bad = 1 } END { exit bad }' || fail "mode 4 records lack LOWMQ values"
    # Modes 1 to 3 (syndbgmode): mode 1 keeps every call with PV to four decimals, mode 2
    # writes no p-value, mode 3 keeps only calls with PV and PV2 at most 0.2.
    for m in 1 2 3; do syndbgmode=$m run -t 3 --interval w20:1-30000 "${tn[@]}" s$m.vcf.gz; done
    # (the text as written: bcftools would reformat the numbers)
    [ "$(zcat s1.vcf.gz | grep -vc '^#')" = "$(zcat s1.vcf.gz | grep -c ';PV=[01]\.[0-9]\{4\};PV2=[01]\.[0-9]\{4\};')" ] ||
      fail "mode 1 PV"
    zcat s2.vcf.gz | grep -v '^#' | grep -c ';PV=' >/dev/null && fail "mode 2 PV"
    bcftools query -f '%INFO/PV %INFO/PV2\n' s3.vcf.gz 2>/dev/null | awk '$1 > 0.2 || $2 > 0.2 || $1 == "."' | grep . &&
      fail "mode 3 PV"
    [ "$(zcat s2.vcf.gz | grep -vc '^#')" -le "$(zcat s1.vcf.gz | grep -vc '^#')" ] || fail "mode 2 added calls"
    true
    ;;
  phasing)
    # A 10-kb pair with two somatic SNVs 30 bases apart on one tumor haplotype
    # (fraction 0.3): one phase group "0|1" in both columns, its region's
    # phase span 30 for the tumor and again for the normal.
    command -v art_illumina >/dev/null && command -v bwa >/dev/null || exit 77
    bash "$data/onco/make_somatic_data.sh" 10000 pair --phased-pair > make.log 2>&1 || { tail make.log >&2; fail "data"; }
    read -r p1 p2 < <(zcat pair/somatic_truth.vcf.gz | grep -v '^#' |
      awk '$8 == "EAF=0.30" && prev && $2 - prev == 30 { print prev, $2; exit } $8 == "EAF=0.30" { prev = $2 }')
    [ -n "${p2:-}" ] || fail "no planted pair"
    run -t 2 -r pair/ref.fa -i pair/tumor.bam -i pair/normal.bam --algo _TNnovo --tumor_sample TUMOR \
      --normal_sample NORMAL --area_info ai.tsv ph.vcf.gz
    valid ph.vcf.gz
    bcftools query -f '%POS [%PID %PGT ]\n' ph.vcf.gz | awk -v a="$p1" -v b="$p2" '$1 == a || $1 == b' > pair.txt
    id=$(awk 'NR == 1 { print $2 }' pair.txt)
    [ "$(wc -l < pair.txt)" = 2 ] && [ "$id" != . ] || fail "the pair's records: $(cat pair.txt)"
    awk -v id="$id" '$2 != id || $4 != id || $3 != "0|1" || $5 != "0|1"' pair.txt | grep . && fail "the pair's phasing"
    awk -v a="$p1" -v b="$p2" 'NR > 1 && $2 < a && $3 >= b { print $11 }' ai.tsv | grep -cx 60 >/dev/null ||
      fail "phase span: $(cat ai.tsv)"
    true
    ;;
  *) fail "unknown case $case" ;;
esac
