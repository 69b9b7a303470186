#!/usr/bin/env bash
# Somavix end to end on the committed somatic pair (one 20-kb interval) and the SV kit:
#   snv      with --disable_detector sv the output is _TNnovo's with the same
#            options (same header and records), with the Somavix annotations,
#            for -t 1 and -t 8;
#   evidence on the SV kit, the two evidence files equal TNsv's with the same
#            settings and are indexed, for -t 1 and -t 8;
#   shard    a --shard run writes the small-variant part (_TNnovo's) at the
#            output path and the two evidence files, and nothing else;
#   synmodes every INFO and FORMAT key of the synthetic modes 1 to 4 is
#            declared in the header (bcftools warns of any that is not);
#   given    the planted truth as --given, as `bcftools norm` writes it and
#            lower case with its indels shifted right, gives the same records;
#            a record whose ALT is its REF, or whose REF is not the reference,
#            is left out and counted;
#   groups   a second Somavix group with other syn thresholds is refused, one
#            with the same thresholds runs;
#   blanksm  a tumor-only run whose input holds a read group with an empty SM
#            is refused naming the read group, and writes nothing.
# Usage: somavix_check.sh DRIVER_WITH_TEST_ALGOS DATA WORKDIR CASE. Exits 77 without bcftools or tabix.
set -euo pipefail
export LC_ALL=C
driver=$1 data=$2 work=$3 case=$4
command -v bcftools >/dev/null && command -v tabix >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
in=("${pair[@]}" --interval w20:1-20000)
samples=(--tumor_sample TUMOR --normal_sample NORMAL)
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { tail -20 driver.log >&2; fail "driver $*"; }; }
records() { bcftools view -H "$1"; }
# The header without the lines that name the run.
header() { bcftools view -h "$1" | grep -v -e '^##bcftools' -e '^##quorvale' -e '^##fileDate' -e '^##.*CommandLine'; }
evidence() { zcat "$1" | grep -v '^##'; }

case $case in
  snv)
    run -t 1 "${in[@]}" --algo _TNnovo "${samples[@]}" --min_tumor_lod 5 n.vcf.gz
    for t in 1 8; do
      run -t $t "${in[@]}" --algo Somavix "${samples[@]}" --min_tumor_lod 5 --disable_detector sv s$t.vcf.gz
      [ "$(records s$t.vcf.gz | wc -l)" -gt 3 ] || fail "too few records with -t $t"
      cmp <(records n.vcf.gz) <(records s$t.vcf.gz) || fail "records differ from _TNnovo's with -t $t"
      cmp <(header n.vcf.gz) <(header s$t.vcf.gz) || fail "header differs from _TNnovo's with -t $t"
      tabix -l s$t.vcf.gz >/dev/null || fail "no index with -t $t"
    done
    # The Somavix annotators' lines, and their values on the records.
    for id in 'FORMAT=<ID=BaseQRankSumPS' 'FORMAT=<ID=QSS' 'FORMAT=<ID=ALT_F1R2' 'INFO=<ID=RU' \
              'INFO=<ID=RPA'; do
      [ "$(bcftools view -h s1.vcf.gz | grep -cF "##$id,")" = 1 ] || fail "header lacks ##$id or has it twice"
    done
    bcftools query -f '[%QSS %AD %BaseQRankSumPS]\n' s1.vcf.gz | awk '$1 == "." || $2 == "." { bad = 1 } END { exit bad }' ||
      fail "records without QSS or AD"
    bcftools query -f '%CHROM\n' s1.vcf.gz | awk 'END { exit NR == 0 }' || fail "no records"
    [ "$(bcftools query -l s1.vcf.gz | paste -sd,)" = TUMOR,NORMAL ] || fail "columns"
    ;;
  evidence)
    # The SV kit: the somatic pair holds next to no SV evidence.
    sv=(-r "$data/sv/ref.fa" -i "$data/sv/tumor.bam" -i "$data/sv/normal.bam")
    run -t 8 "${sv[@]}" --algo TNsv "${samples[@]}" --data_tmp_output v.data.vcf.gz --mate_tmp_output v.mat.vcf.gz v
    for t in 1 8; do
      run -t $t "${sv[@]}" --algo Somavix "${samples[@]}" --sv_data_tmp_output s$t.data.vcf.gz \
        --sv_mate_tmp_output s$t.mat.vcf.gz s$t.vcf.gz
      for k in data mat; do
        tabix -l s$t.$k.vcf.gz >/dev/null || fail "s$t.$k.vcf.gz not indexed"
        cmp <(evidence v.$k.vcf.gz) <(evidence s$t.$k.vcf.gz) || fail "$k evidence differs from TNsv's with -t $t"
      done
    done
    [ "$(evidence s1.data.vcf.gz | grep -vc '^#')" -gt 5 ] || fail "too little data evidence"
    [ "$(evidence s1.mat.vcf.gz | grep -vc '^#')" -gt 100 ] || fail "too little mate evidence"
    ;;
  shard)
    mkdir run && cd run
    run -t 2 "${pair[@]}" --shard w20:1-20000 --algo Somavix "${samples[@]}" --sv_data_tmp_output d.vcf.gz \
      --sv_mate_tmp_output m.vcf.gz part.vcf.gz
    rm driver.log
    [ "$(ls | sort | paste -sd' ')" = "d.vcf.gz d.vcf.gz.tbi m.vcf.gz m.vcf.gz.tbi part.vcf.gz part.vcf.gz.tbi" ] ||
      fail "files written: $(ls | paste -sd' ')"
    # The small-variant part is _TNnovo's part of the same shard.
    cd ..
    run -t 2 "${pair[@]}" --shard w20:1-20000 --algo _TNnovo "${samples[@]}" n.vcf.gz
    cmp <(zcat run/part.vcf.gz | grep -v '^#') <(zcat n.vcf.gz | grep -v '^#') || fail "the part differs from _TNnovo's"
    [ "$(zcat n.vcf.gz | grep -vc '^#')" -gt 3 ] || fail "too few records in the part"
    ;;
  groups)
    g=(--algo Somavix "${samples[@]}" --disable_detector sv --syn_mode)
    if "$driver" "${pair[@]}" --interval w20:1-2000 "${g[@]}" a.vcf.gz "${g[@]}" --indel:syn_max_pv 0.5 b.vcf.gz 2>err.log; then
      fail "a second group with other thresholds ran"
    fi
    grep -cF "Somavix: indel:syn_max_pv differs from the value an earlier algo set" err.log >/dev/null ||
      fail "message: $(cat err.log)"
    [ ! -e a.vcf.gz ] && [ ! -e b.vcf.gz ] || fail "outputs written by a refused run"
    run "${pair[@]}" --interval w20:1-2000 "${g[@]}" --indel:syn_max_pv 0.5 a.vcf.gz "${g[@]}" --indel:syn_max_pv 0.5 b.vcf.gz
    cmp <(records a.vcf.gz) <(records b.vcf.gz) || fail "two equal groups differ"
    ;;
  synmodes)
    for m in 1 2 3 4; do
      syndbgmode=$m run -t 2 "${in[@]}" --algo Somavix "${samples[@]}" --disable_detector sv m$m.vcf.gz
      bcftools view m$m.vcf.gz 2>warn.log >/dev/null
      ! grep -F "not defined in the header" warn.log || fail "undeclared keys in mode $m"
      [ "$(bcftools query -i 'INFO/TLODLOWMQ!="."' -f '%POS\n' m$m.vcf.gz | wc -l)" -gt 0 ] ||
        fail "no TLODLOWMQ in mode $m"
    done
    ;;
  given)
    g=("${pair[@]}" --algo Somavix "${samples[@]}" --disable_detector sv)
    python3 "$(dirname "$0")/given_denormalise.py" "$s/ref.fa" "$s/somatic_truth.vcf.gz" den.vcf 2>shifted.txt
    [ "$(cat shifted.txt)" -gt 0 ] || fail "no indel shifted right"
    bgzip den.vcf && tabix -p vcf den.vcf.gz
    run -t 2 "${g[@]}" --given "$s/somatic_truth.vcf.gz" n.vcf.gz
    ! grep -F "left out" driver.log || fail "records of the normalised truth left out"
    run -t 2 "${g[@]}" --given den.vcf.gz d.vcf.gz
    grep -qF "Somavix: warning: 2 records of den.vcf.gz left out: 1 whose REF is not the reference at POS, 1 whose ALT is REF once trimmed" driver.log ||
      fail "warning: $(cat driver.log)"
    [ "$(records n.vcf.gz | wc -l)" -ge "$(zcat "$s/somatic_truth.vcf.gz" | grep -vc '^#')" ] || fail "given records not all called"
    cmp <(records n.vcf.gz) <(records d.vcf.gz) || fail "records differ between the two forms of the truth"
    ;;
  blanksm)
    command -v samtools >/dev/null || exit 77
    samtools view -H "$s/tumor.bam" | { cat; printf '@RG\tID:blank\tSM:\n'; } >h.sam
    samtools reheader h.sam "$s/tumor.bam" >t.bam && samtools index t.bam
    if "$driver" -r "$s/ref.fa" -i t.bam --interval w20:1-2000 --algo Somavix --tumor_sample TUMOR o.vcf.gz 2>err.log
    then fail "a read group without a name was accepted"; fi
    grep -cF 'Somavix: read group "blank" has no sample name (SM)' err.log >/dev/null || fail "message: $(cat err.log)"
    [ -z "$(ls o.vcf.gz* 2>/dev/null)" ] || fail "output left: $(ls o.vcf.gz*)"
    ;;
  *) fail "unknown case $case" ;;
esac
