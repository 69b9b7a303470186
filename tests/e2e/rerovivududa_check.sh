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
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
# The header as bcftools shows it, with the run's date, command line and paths masked.
header() {
  bcftools view -h "$1" 2>view.log | grep -v '^##bcftools' |
    sed -e 's/Date="[^"]*"/Date="DATE"/' -e 's/CommandLine="[^"]*"/CommandLine="COMMAND"/' -e "s#file://$data/#file://DATA/#"
  [ ! -s view.log ] || fail "bcftools warns on $1: $(cat view.log)"
}
columns() { bcftools query -l "$1" | paste -sd, -; }
records() { bcftools view -H "$1"; }
ids() { header "$1" | sed -n "s/^##$2=<ID=\([^,]*\),.*/\1/p" | paste -sd, -; }

case $case in
  header)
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
    run -r "$s/ref.fa" -i "$s/normal.bam" -i "$s/tumor.bam" "${tn[@]}" r.vcf.gz
    [ "$(columns r.vcf.gz)" = TUMOR,NORMAL ] || fail "columns with the normal first: $(columns r.vcf.gz)"
    run -r "$s/ref.fa" -i "$s/tumor.bam" --algo RErovivududa --tumor_sample TUMOR t.vcf.gz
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
    QUORVALE_TMPDIR=$PWD/tmp run "${pair[@]}" -t 4 --traverse_param 10000 "${tn[@]}" --area_info ai.tsv \
      --bam_output hap.bam o.vcf.gz
    printf '#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\tentropy\thap_cnt\tphase_span\n' > want.tsv
    cmp ai.tsv want.tsv || fail "area-info table: $(cat ai.tsv)"
    samtools quickcheck hap.bam || fail "hap.bam fails quickcheck"
    samtools view -H hap.bam | grep -q $'^@PG\tID:quorvale-RErovivududa\t' || fail "hap.bam lacks its @PG"
    [ "$(samtools view -c hap.bam)" = 0 ] || fail "records in hap.bam"
    [ -e hap.bam.bai ] || fail "no hap.bam.bai"
    # Only the named outputs: no part and no job directory left.
    [ -z "$(ls -A tmp)" ] || fail "left in the temporary directory: $(ls -A tmp)"
    [ "$(ls | sort | paste -sd' ')" = "ai.tsv driver.log hap.bam hap.bam.bai o.vcf.gz o.vcf.gz.tbi tmp want.tsv" ] ||
      fail "files left: $(ls)"
    ;;
  lifecycle)
    opts=("${tn[@]}" --area_info ai.tsv --bam_output hap.bam)
    run -t 1 "${pair[@]}" "${opts[@]}" one.vcf.gz
    mv ai.tsv one.tsv && mv hap.bam one.bam
    run -t 8 --traverse_param 10000 "${pair[@]}" "${opts[@]}" eight.vcf.gz
    cmp <(header one.vcf.gz) <(header eight.vcf.gz) || fail "headers differ across threads"
    cmp <(records one.vcf.gz) <(records eight.vcf.gz) || fail "records differ across threads"
    cmp one.tsv ai.tsv || fail "area-info tables differ across threads"
    cmp <(samtools view one.bam) <(samtools view hap.bam) || fail "hap.bam differs across threads"
    # Shard runs, then the merge run: the same as bcftools concat of the parts
    # (without their reference-block trailer line, which only the merge reads).
    run --shard w20:1-25000 "${pair[@]}" "${tn[@]}" p1.vcf.gz
    run --shard w20:25001-50000 --shard w20:50001-60000 "${pair[@]}" "${tn[@]}" p2.vcf.gz
    run --algo RErovivududa --merge m.vcf.gz p1.vcf.gz p2.vcf.gz
    for p in p1 p2; do zcat $p.vcf.gz | grep -v '^#FGQB' | bgzip > v$p.vcf.gz; done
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
    ref20=/usr/share/doc/vt/examples/ref/20.fa.gz
    [ -e "$ref20" ] || exit 77
    zcat "$ref20" > 20.fa
    samtools faidx 20.fa
    # Their headers also list chromosome 21, which holds no read: dropped.
    for side in tumor normal; do
      samtools view -H "$real/gatk/different-alts-$side.bam" | grep -v 'SN:21' > h.sam
      samtools reheader h.sam "$real/gatk/different-alts-$side.bam" > "different-alts-$side.bam"
      samtools index "different-alts-$side.bam"
    done
    # As given the two samples share their read-group IDs: the driver refuses them.
    da=(-r 20.fa --interval 20:9999000-10021000)
    if "$driver" "${da[@]}" -i different-alts-tumor.bam -i different-alts-normal.bam --algo RErovivududa \
        --tumor_sample NA12878 --normal_sample BIZARRO d.vcf.gz 2>d.log; then
      fail "read groups of two samples under one ID accepted"
    fi
    grep -qF "Readgroup 20FUK.1 with different attributes is present in multiple bam files" d.log ||
      fail "read-group conflict message: $(cat d.log)"
    [ ! -e d.vcf.gz ] || fail "output left by a refused pair"
    renames=()
    for rg in $(samtools view -H different-alts-normal.bam | sed -n 's/^@RG\tID:\([^\t]*\).*/\1/p'); do
      renames+=(--replace_rg "$rg=ID:N$rg\tSM:BIZARRO\tLB:ln\tPL:illumina")
    done
    run "${da[@]}" -i different-alts-tumor.bam "${renames[@]}" -i different-alts-normal.bam \
      --algo RErovivududa --tumor_sample NA12878 --normal_sample BIZARRO --area_info d.tsv d.vcf.gz
    [ "$(columns d.vcf.gz)" = NA12878,BIZARRO ] || fail "different-alts columns $(columns d.vcf.gz)"
    rm -f 20.fa 20.fa.fai
    # The HCC1954 pair: samples "HCC1954" and "HCC1954 BL".
    mkdir hcc
    tar -xjf "$real/manta/Homo_sapiens_assembly19.COST16011_region.fa.tar.bz2" -C hcc
    fa=$(find hcc -name '*.fa' | head -1)
    samtools faidx "$fa"
    md=$real/manta
    run -r "$fa" -i "$md/G15512.HCC1954.1.COST16011_region.bam" -i "$md/HCC1954.NORMAL.30x.compare.COST16011_region.bam" \
      --interval 8:107640000-107670000 --algo RErovivududa --tumor_sample HCC1954 --normal_sample "HCC1954 BL" h.vcf.gz
    [ "$(columns h.vcf.gz)" = "HCC1954,HCC1954 BL" ] || fail "HCC1954 columns $(columns h.vcf.gz)"
    rm -rf hcc
    ;;
  *) fail "unknown case $case" ;;
esac
