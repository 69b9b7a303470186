#!/usr/bin/env bash
# End-to-end checks of the Somavix small-variant caller's set-up through the
# test-only algo _TNnovo: header (golden), side outputs, thread and shard
# invariance, the primer filter, and real tumor/normal pairs copied from public
# test data. Outputs are read back with bcftools and samtools.
# Usage: tn_novo_check.sh DRIVER DATA WORKDIR CASE SHARED_TESTDATA
# Exits 77 (skipped) without bcftools or samtools, or without the data a case needs.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4 shared=${5:-}
command -v bcftools >/dev/null && command -v samtools >/dev/null || exit 77
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
tn=(--algo _TNnovo --tumor_sample TUMOR --normal_sample NORMAL)
. "$(dirname "$0")/somatic_pair_lib.sh"
infos() { bcftools view -h "$1" | grep -o '^##INFO=<ID=[^,]*' | sed 's/.*ID=//' | paste -sd, -; }

case $case in
  header)
    # The header alone: these runs call a 2-kb interval (the records: tn_novo_calls_*).
    head=(--interval w20:1-2000)
    run "${pair[@]}" "${head[@]}" "${tn[@]}" o.vcf.gz
    header o.vcf.gz > got.txt
    diff got.txt "$data/onco/tn_novo_header.txt" >&2 || fail "header differs from tn_novo_header.txt"
    bcftools view o.vcf.gz >/dev/null 2>view.log
    [ ! -s view.log ] || fail "bcftools view warns: $(cat view.log)"
    tabix -l o.vcf.gz >/dev/null || fail "no index"
    # Normal read groups first: still TUMOR, NORMAL.
    run -r "$s/ref.fa" -i "$s/normal.bam" -i "$s/tumor.bam" "${head[@]}" "${tn[@]}" r.vcf.gz
    [ "$(columns r.vcf.gz)" = TUMOR,NORMAL ] || fail "columns with the normal first: $(columns r.vcf.gz)"
    run -r "$s/ref.fa" -i "$s/tumor.bam" "${head[@]}" --algo _TNnovo --tumor_sample TUMOR t.vcf.gz
    [ "$(columns t.vcf.gz)" = TUMOR ] || fail "tumor-only columns $(columns t.vcf.gz)"
    # Every synthetic mode writes the three low-MAPQ LODs, and declares them;
    # the two p-values come from mode 3.
    low=NLODFLOWMQ,NLODLOWMQ,PVLOWMQ,PVLOWMQ2,TLODLOWMQ
    syndbgmode=2 run "${pair[@]}" "${head[@]}" "${tn[@]}" s2.vcf.gz
    syndbgmode=3 run "${pair[@]}" "${head[@]}" "${tn[@]}" s3.vcf.gz
    for id in ${low//,/ }; do
      case $id in
        PV*) infos s2.vcf.gz | tr , '\n' | grep -cx "$id" >/dev/null && fail "syndbgmode 2 declares $id" ;;
        *) infos s2.vcf.gz | tr , '\n' | grep -cx "$id" >/dev/null || fail "syndbgmode 2 lacks $id" ;;
      esac
      infos s3.vcf.gz | tr , '\n' | grep -cx "$id" >/dev/null || fail "syndbgmode 3 lacks $id"
    done
    # Apart from the five lines, the synthetic-mode header equals the plain one.
    diff <(header s3.vcf.gz | grep -v '^##INFO=<ID=[A-Z0-9]*LOWMQ') <(header o.vcf.gz) >&2 || fail "syndbgmode 3 changes other lines"
    run "${pair[@]}" "${head[@]}" "${tn[@]}" --phasing 0 p.vcf.gz
    header p.vcf.gz | grep -c -e 'ID=PGT' -e 'ID=PID' >/dev/null && fail "PGT or PID with phasing 0"
    diff <(header p.vcf.gz) <(header o.vcf.gz | grep -v -e 'ID=PGT' -e 'ID=PID') >&2 || fail "phasing 0 changes other lines"
    run "${pair[@]}" "${head[@]}" "${tn[@]}" --ann_entropy e.vcf.gz
    header e.vcf.gz | grep -cF '##FORMAT=<ID=HENTROPY,Number=1,Type=Float,Description="Haplotype entropy in active region">' >/dev/null ||
      fail "no HENTROPY with ann_entropy"
    ;;
  outputs)
    run "${pair[@]}" "${tn[@]}" --area_info ai.tsv --bam_output hap.bam o.vcf.gz
    printf '#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\tentropy\thap_cnt\tphase_span\n' > want.tsv
    # The rows and records themselves: tn_novo_evidence_check.sh.
    cmp <(head -1 ai.tsv) want.tsv || fail "area-info header: $(head -1 ai.tsv)"
    [ "$(wc -l < ai.tsv)" -gt 1 ] || fail "no area-info rows"
    samtools quickcheck hap.bam || fail "hap.bam fails quickcheck"
    samtools view -H hap.bam | grep -c '^@PG.*ID:quorvale-_TNnovo' >/dev/null || fail "hap.bam lacks its @PG"
    [ "$(samtools view -c hap.bam)" -gt 0 ] || fail "no records in hap.bam"
    [ -e hap.bam.bai ] || fail "no hap.bam.bai"
    # Only the named outputs (no parts left behind).
    [ "$(ls | sort | paste -sd' ')" = "ai.tsv driver.log hap.bam hap.bam.bai o.vcf.gz o.vcf.gz.tbi want.tsv" ] ||
      fail "files left: $(ls)"
    ;;
  threads)
    opts=("${tn[@]}" --area_info ai.tsv --bam_output hap.bam)
    run -t 1 --traverse_param 10000 "${pair[@]}" "${opts[@]}" one.vcf.gz
    mv ai.tsv one.tsv && mv hap.bam one.bam
    run -t 8 --traverse_param 7000 "${pair[@]}" "${opts[@]}" eight.vcf.gz
    cmp <(header one.vcf.gz) <(header eight.vcf.gz) || fail "headers differ across threads"
    cmp <(records one.vcf.gz) <(records eight.vcf.gz) || fail "records differ across threads"
    cmp one.tsv ai.tsv || fail "area-info tables differ across threads"
    cmp <(samtools view one.bam) <(samtools view hap.bam) || fail "hap.bam differs across threads"
    run --shard w20:1-25000 "${pair[@]}" "${tn[@]}" p1.vcf.gz
    run --shard w20:25001-50000 --shard w20:50001-60000 "${pair[@]}" "${tn[@]}" p2.vcf.gz
    run --algo _TNnovo --merge m.vcf.gz p1.vcf.gz p2.vcf.gz
    cmp <(header one.vcf.gz) <(header m.vcf.gz) || fail "merged header differs"
    cmp <(records one.vcf.gz) <(records m.vcf.gz) || fail "merged records differ"
    tabix -l m.vcf.gz >/dev/null || fail "merged output has no index"
    ;;
  primer)
    printf 'w20\t1000\t1400\tamp1\t0\t+\t1020\t1380\n' > primers.bed
    run "${pair[@]}" "${tn[@]}" --trim_primer primers.bed --clip_by_minbq 0 o.vcf.gz
    [ "$(columns o.vcf.gz)" = TUMOR,NORMAL ] || fail "columns with a primer table"
    ;;
  real_pairs)
    real_pair_checks _TNnovo "$shared"
    ;;
  *) fail "unknown case $case" ;;
esac
