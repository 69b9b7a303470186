#!/usr/bin/env bash
# End-to-end checks of RErovivududa's set-up: header (golden) and its
# switches, side outputs, thread, shard and merge invariance, real
# tumor/normal pairs copied from public test data, and bad known-site files.
# Outputs are read back with bcftools and samtools.
# Usage: rerovivududa_check.sh DRIVER DATA WORKDIR CASE REAL_TESTDATA
# Exits 77 (skipped) without bcftools or samtools, or without the data a case needs.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4 real=${5:-}
command -v bcftools >/dev/null && command -v samtools >/dev/null && command -v bgzip >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
tn=(--algo RErovivududa --tumor_sample TUMOR --normal_sample NORMAL)
. "$(dirname "$0")/somatic_pair_lib.sh"
ids() { header "$1" | sed -n "s/^##$2=<ID=\([^,]*\),.*/\1/p" | paste -sd, -; }

case $case in
  header)
    # The header does not depend on the span called: one region around the planted 5,478 keeps the runs short.
    iv=(--interval w20:5001-6000)
    pair+=("${iv[@]}")
    run "${pair[@]}" "${tn[@]}" o.vcf.gz
    header o.vcf.gz > got.txt
    diff got.txt "$data/onco/rerovivududa_header.txt" >&2 || fail "header differs from rerovivududa_header.txt"
    bcftools view o.vcf.gz >/dev/null 2>view.log
    [ ! -s view.log ] || fail "bcftools view warns: $(cat view.log)"
    tabix -l o.vcf.gz >/dev/null || fail "no index"
    [ "$(ids o.vcf.gz FORMAT)" = AD,AF,ALT_F1R2,ALT_F2R1,DP,FOXOG,GQ,GT,PGT,PID,PL,QSS,REF_F1R2,REF_F2R1 ] ||
      fail "FORMAT lines $(ids o.vcf.gz FORMAT)"
    [ "$(ids o.vcf.gz INFO)" = DB,ECNT,HCNT,MAX_ED,MIN_ED,NLOD,PON,RPA,RU,STR,TLOD ] || fail "INFO lines $(ids o.vcf.gz INFO)"
    # The normal's reads first: still TUMOR, NORMAL; tumor only: one column.
    run -r "$s/ref.fa" "${iv[@]}" -i "$s/normal.bam" -i "$s/tumor.bam" "${tn[@]}" r.vcf.gz
    [ "$(columns r.vcf.gz)" = TUMOR,NORMAL ] || fail "columns with the normal first: $(columns r.vcf.gz)"
    run -r "$s/ref.fa" "${iv[@]}" -i "$s/tumor.bam" --algo RErovivududa --tumor_sample TUMOR t.vcf.gz
    [ "$(columns t.vcf.gz)" = TUMOR ] || fail "tumor-only columns $(columns t.vcf.gz)"
    run "${pair[@]}" "${tn[@]}" --phasing 0 p.vcf.gz
    diff <(header p.vcf.gz) <(header o.vcf.gz | grep -v -e 'ID=PGT,' -e 'ID=PID,') >&2 || fail "phasing 0"
    # The two filter switches add their FILTER and INFO lines and nothing else.
    run "${pair[@]}" "${tn[@]}" --filter_clustered_read_position 1 --filter_strand_bias 1 f.vcf.gz
    diff <(header f.vcf.gz | grep -v -e clustered_read_position -e strand_artifact -e '_OFFSET,' -e 'ID=TLOD_' \
           -e 'ID=TUMOR_SB_POWER_') <(header o.vcf.gz) >&2 || fail "the switches change other lines"
    [ "$(header f.vcf.gz | grep -c -e 'FILTER=<ID=clustered_read_position' -e 'FILTER=<ID=strand_artifact' \
         -e 'INFO=<ID=M[A-Z]*_[A-Z]*_OFFSET,Number=1,Type=Float' -e 'INFO=<ID=TLOD_[FR][WE][DV],Number=1,Type=Float' \
         -e 'INFO=<ID=TUMOR_SB_POWER_[FR][WE][DV],Number=1,Type=Float')" = 10 ] || fail "switch lines: $(header f.vcf.gz)"
    # One option set in two orders: one output.
    opts=(--min_tumor_lod 5 --kmer_sizes +31 --phasing 0 --trim_soft_clip --filter_strand_bias 1 --min_base_qual 12)
    run "${pair[@]}" "${tn[@]}" "${opts[@]}" a.vcf.gz
    run "${pair[@]}" --algo RErovivududa --min_base_qual 12 --filter_strand_bias 1 --trim_soft_clip --phasing 0 \
      --kmer_sizes +31 --min_tumor_lod 5 --normal_sample NORMAL --tumor_sample TUMOR b.vcf.gz
    cmp <(header a.vcf.gz) <(header b.vcf.gz) || fail "the option order changes the header"
    cmp <(records a.vcf.gz) <(records b.vcf.gz) || fail "the option order changes the records"
    ;;
  outputs)
    mkdir tmp
    QUORVALE_TMPDIR=$PWD/tmp run "${pair[@]}" --interval w20:45001-55000 -t 4 --traverse_param 2000 "${tn[@]}" \
      --area_info ai.tsv --bam_output hap.bam o.vcf.gz
    printf '#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\tentropy\thap_cnt\tphase_span\n' > want.tsv
    cmp <(head -1 ai.tsv) want.tsv || fail "area-info header: $(head -1 ai.tsv)"
    [ "$(wc -l < ai.tsv)" -gt 1 ] || fail "no area-info rows"
    samtools quickcheck hap.bam || fail "hap.bam fails quickcheck"
    samtools view -H hap.bam | grep -c $'^@PG\tID:quorvale-RErovivududa\t' >/dev/null || fail "hap.bam lacks its @PG"
    [ "$(samtools view -c hap.bam)" -gt 0 ] || fail "no records in hap.bam"
    [ -e hap.bam.bai ] || fail "no hap.bam.bai"
    # Only the named outputs: no part and no job directory left.
    [ -z "$(ls -A tmp)" ] || fail "left in the temporary directory: $(ls -A tmp)"
    [ "$(ls | sort | paste -sd' ')" = "ai.tsv driver.log hap.bam hap.bam.bai o.vcf.gz o.vcf.gz.tbi tmp want.tsv" ] ||
      fail "files left: $(ls)"
    ;;
  lifecycle)
    # Threads, shard sizes, pair-HMM chunk sizes and --shard parts over 10 kb
    # around the planted 49,941 (15 regions): the VCF, the area-info rows and
    # the hap.bam records (@PG aside) of each run are those of one thread.
    iv=(--interval w20:45001-55000)
    side() { run "$@" --area_info "$n.tsv" --bam_output "$n.bam" "$n.vcf.gz"; samtools view "$n.bam" > "$n.sam"; }
    n=one side -t 1 "${pair[@]}" "${iv[@]}" "${tn[@]}" --phmm_chunk_size 0
    [ "$(wc -l < one.tsv)" -gt 10 ] && [ -s one.sam ] || fail "too few area-info rows or hap.bam records"
    for cfg in "-t 8 --traverse_param 2000|1" "-t 8 --traverse_param 10000|7" "-t 8 --traverse_param 1000000|1000"; do
      # shellcheck disable=SC2086
      n=eight side ${cfg%|*} "${pair[@]}" "${iv[@]}" "${tn[@]}" --phmm_chunk_size "${cfg#*|}"
      cmp <(header one.vcf.gz) <(header eight.vcf.gz) || fail "headers differ with $cfg"
      cmp <(records one.vcf.gz) <(records eight.vcf.gz) || fail "records differ with $cfg"
      cmp one.tsv eight.tsv || fail "area-info tables differ with $cfg: $(diff one.tsv eight.tsv | head -4)"
      cmp one.sam eight.sam || fail "hap.bam differs with $cfg: $(diff one.sam eight.sam | head -4)"
    done
    # Shard runs, each with its own side outputs, then the merge run: the
    # same as bcftools concat of the parts (without their reference-block
    # trailer line, their ranges line and their end line, which only the
    # merge reads) and as the one-thread run.
    n=p1 side --shard w20:45001-49950 "${pair[@]}" "${tn[@]}" --phmm_chunk_size 1
    n=p2 side --shard w20:49951-52000 --shard w20:52001-55000 "${pair[@]}" "${tn[@]}"
    cat <(tail -n +2 p1.tsv) <(tail -n +2 p2.tsv) | cmp -s - <(tail -n +2 one.tsv) ||
      fail "area-info rows of the shards"
    cat p1.sam p2.sam | sort | cmp -s - <(sort one.sam) || fail "hap.bam records of the shards"
    run --algo RErovivududa --merge m.vcf.gz p1.vcf.gz p2.vcf.gz
    for p in p1 p2; do
      zcat $p.vcf.gz | grep -v '^#FGQB\|^#JOBEND\|^##QuorvaleCommandLine.ShardJob=' | bgzip > v$p.vcf.gz
    done
    bcftools concat -Oz -o c.vcf.gz vp1.vcf.gz vp2.vcf.gz 2>concat.log || fail "bcftools concat: $(cat concat.log)"
    cmp <(header m.vcf.gz) <(header c.vcf.gz) || fail "merged header differs from bcftools concat"
    cmp <(records m.vcf.gz) <(records c.vcf.gz) || fail "merged records differ from bcftools concat"
    cmp <(header one.vcf.gz) <(header m.vcf.gz) || fail "merged header differs from one run"
    cmp <(records one.vcf.gz) <(records m.vcf.gz) || fail "merged records differ from one run"
    tabix -l m.vcf.gz >/dev/null || fail "merged output has no index"
    ;;
  bad_files)
    # Known-site files without an index: refused before any output exists.
    cp "$s/pon.vcf.gz" noindex.vcf.gz
    for opt in dbsnp cosmic pon; do
      if "$driver" "${pair[@]}" "${tn[@]}" --$opt noindex.vcf.gz o.vcf.gz 2>$opt.log; then
        fail "unindexed $opt accepted"
      fi
      grep -q noindex.vcf.gz $opt.log || fail "unindexed $opt not named: $(cat $opt.log)"
      [ ! -e o.vcf.gz ] || fail "output left by an unindexed $opt"
    done
    ;;
  real_pairs)
    real_pair_checks RErovivududa "$real"
    # No PASS record where the normal carries an alternate other than the call's (two reads or more).
    query() { bcftools query -f "$2" "$1"; }
    query d.vcf.gz '%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n' | awk -F'\t' '$5 == "PASS" && length($3) == 1 && length($4) == 1' > pass.txt
    while IFS=$'\t' read -r chrom pos r a _; do
      other=$(samtools mpileup -r "$chrom:$pos-$pos" -q 20 -Q 10 different-alts-normal.bam 2>/dev/null |
        awk -v r="$r" -v a="$a" '{ s = toupper($5); gsub(/\^./, "", s); n = 0
          for (i = 1; i <= length(s); i++) { c = substr(s, i, 1); if (c ~ /[ACGT]/ && c != r && c != a) n++ } print n }')
      [ "${other:-0}" -lt 2 ] || fail "PASS at $chrom:$pos $r>$a where the normal carries another alternate ($other reads)"
    done < pass.txt
    ;;
  *) fail "unknown case $case" ;;
esac
