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
. "$here/different_alts_pair.sh"

s=$data/onco/somatic
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
tn=(--algo _TNnovo --tumor_sample TUMOR --normal_sample NORMAL)
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
# The header as bcftools shows it, with the run's date, command line and paths masked.
header() {
  bcftools view -h "$1" 2>view.log | grep -v '^##bcftools' |
    sed -e 's/Date="[^"]*"/Date="DATE"/' -e 's/CommandLine="[^"]*"/CommandLine="COMMAND"/' -e "s#file://$data/#file://DATA/#"
  [ ! -s view.log ] || fail "bcftools warns on $1: $(cat view.log)"
}
columns() { bcftools query -l "$1" | paste -sd, -; }
infos() { bcftools view -h "$1" | grep -o '^##INFO=<ID=[^,]*' | sed 's/.*ID=//' | paste -sd, -; }
records() { bcftools view -H "$1"; }

case $case in
  header)
    run "${pair[@]}" "${tn[@]}" o.vcf.gz
    header o.vcf.gz > got.txt
    diff got.txt "$data/onco/tn_novo_header.txt" >&2 || fail "header differs from tn_novo_header.txt"
    bcftools view o.vcf.gz >/dev/null 2>view.log
    [ ! -s view.log ] || fail "bcftools view warns: $(cat view.log)"
    [ "$(records o.vcf.gz | wc -l)" = 0 ] || fail "records written"
    tabix -l o.vcf.gz >/dev/null || fail "no index"
    # Normal read groups first: still TUMOR, NORMAL.
    run -r "$s/ref.fa" -i "$s/normal.bam" -i "$s/tumor.bam" "${tn[@]}" r.vcf.gz
    [ "$(columns r.vcf.gz)" = TUMOR,NORMAL ] || fail "columns with the normal first: $(columns r.vcf.gz)"
    run -r "$s/ref.fa" -i "$s/tumor.bam" --algo _TNnovo --tumor_sample TUMOR t.vcf.gz
    [ "$(columns t.vcf.gz)" = TUMOR ] || fail "tumor-only columns $(columns t.vcf.gz)"
    low=NLODFLOWMQ,NLODLOWMQ,PVLOWMQ,PVLOWMQ2,TLODLOWMQ
    syndbgmode=2 run "${pair[@]}" "${tn[@]}" s2.vcf.gz
    syndbgmode=3 run "${pair[@]}" "${tn[@]}" s3.vcf.gz
    for id in ${low//,/ }; do
      infos s2.vcf.gz | tr , '\n' | grep -qx "$id" && fail "syndbgmode 2 writes $id"
      infos s3.vcf.gz | tr , '\n' | grep -qx "$id" || fail "syndbgmode 3 lacks $id"
    done
    # Apart from the five lines, the synthetic-mode header equals the plain one.
    diff <(header s3.vcf.gz | grep -v '^##INFO=<ID=[A-Z0-9]*LOWMQ') <(header o.vcf.gz) >&2 || fail "syndbgmode 3 changes other lines"
    run "${pair[@]}" "${tn[@]}" --phasing 0 p.vcf.gz
    header p.vcf.gz | grep -q -e 'ID=PGT' -e 'ID=PID' && fail "PGT or PID with phasing 0"
    diff <(header p.vcf.gz) <(header o.vcf.gz | grep -v -e 'ID=PGT' -e 'ID=PID') >&2 || fail "phasing 0 changes other lines"
    run "${pair[@]}" "${tn[@]}" --ann_entropy e.vcf.gz
    header e.vcf.gz | grep -qF '##FORMAT=<ID=HENTROPY,Number=1,Type=Float,Description="Haplotype entropy in active region">' ||
      fail "no HENTROPY with ann_entropy"
    ;;
  outputs)
    run "${pair[@]}" "${tn[@]}" --area_info ai.tsv --bam_output hap.bam o.vcf.gz
    printf '#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\tentropy\thap_cnt\tphase_span\n' > want.tsv
    cmp ai.tsv want.tsv || fail "area-info table: $(cat ai.tsv)"
    samtools quickcheck hap.bam || fail "hap.bam fails quickcheck"
    samtools view -H hap.bam | grep -q '^@PG.*ID:quorvale-_TNnovo' || fail "hap.bam lacks its @PG"
    [ "$(samtools view -c hap.bam)" = 0 ] || fail "records in hap.bam"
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
    # The different-alts pair: tumor NA12878 and normal BIZARRO share their read-group IDs.
    different_alts_pair "$shared" || exit 77
    m=.
    da=(-r 20.fa --interval 20:9999000-10021000)
    if "$driver" "${da[@]}" -i "$m/different-alts-tumor.bam" -i "$m/different-alts-normal.bam" --algo _TNnovo \
        --tumor_sample NA12878 --normal_sample BIZARRO d.vcf.gz 2>d.log; then
      fail "read groups of two samples under one ID accepted"
    fi
    grep -qF "Readgroup 20FUK.1 with different attributes is present in multiple bam files" d.log ||
      fail "read-group conflict message: $(cat d.log)"
    [ ! -e d.vcf.gz ] || fail "output left by a refused pair"
    run "${da[@]}" -i "$m/different-alts-tumor.bam" "${different_alts_renames[@]}" -i "$m/different-alts-normal.bam" \
      --algo _TNnovo --tumor_sample NA12878 --normal_sample BIZARRO --area_info d.tsv d.vcf.gz
    [ "$(columns d.vcf.gz)" = NA12878,BIZARRO ] || fail "different-alts columns $(columns d.vcf.gz)"
    header d.vcf.gz | grep -q '^##contig=<ID=20,length=63025520' || fail "different-alts contig line"
    # The HCC1954 pair: samples "HCC1954" and "HCC1954 BL".
    rm -f 20.fa 20.fa.fai
    mkdir hcc
    tar -xjf "$shared/manta/Homo_sapiens_assembly19.COST16011_region.fa.tar.bz2" -C hcc
    fa=$(find hcc -name '*.fa' | head -1)
    samtools faidx "$fa"
    md=$shared/manta
    run -r "$fa" -i "$md/G15512.HCC1954.1.COST16011_region.bam" -i "$md/HCC1954.NORMAL.30x.compare.COST16011_region.bam" \
      --interval 8:107640000-107670000,11:94965000-94990000 --algo _TNnovo --tumor_sample HCC1954 \
      --normal_sample "HCC1954 BL" h.vcf.gz
    [ "$(columns h.vcf.gz)" = "HCC1954,HCC1954 BL" ] || fail "HCC1954 columns $(columns h.vcf.gz)"
    rm -rf hcc
    ;;
  *) fail "unknown case $case" ;;
esac
