#!/usr/bin/env bash
# Somavix's closing steps end to end on the SV fixture (two contigs, somatic
# breakends; the small-variant caller calls two indels at a DUP junction):
#   composite  the output against its parts, _TNnovo and _SvCore with the same
#              settings (somavix_merge_oracle.py): with --sv_mask_ext 1000 the
#              small variants in a mask are dropped, with the default 0 none;
#              the q30 insertion is absent;
#   nosv       on the somatic pair (no SV) the body is _TNnovo's;
#   stages     two --shard runs, the three merge runs (--merge is bcftools
#              concat of the parts, --merge_sv_data and --merge_sv_mate
#              bcftools concat -a) and the --sv_solver run give the unsharded
#              body; the solver leaves its three inputs as they were;
#   sidefiles  no temporary file left in the output or the job directory;
#              --keep_tmp_output keeps them all; user-named files stay, and a
#              user's file of the old fixed name is never touched;
#   bad        missing inputs of the merge and the solver runs, a contig
#              outside the reference: an error naming the file, no output;
#   mapper     --sv_map_cmd tests/e2e/sv/bwa_mapper.sh on the realignment
#              fixture calls its deletion (and in breakend mode names the x20
#              partner of the far clip); a failing mapper does not fail the
#              run (skipped without bwa, the wrapper or the fixture);
# Every SV output's REF is the reference base at POS (bcftools norm -c e).
#   manta      the HCC1954 pair of the shared test data (its two regions):
#              readable output, -t 1 equals -t 8 (skipped without the data).
# Usage: somavix_finish_check.sh DRIVER_WITH_TEST_ALGOS ROOT WORKDIR CASE.
# Exits 77 without bcftools, tabix or python3.
set -euo pipefail
export LC_ALL=C
driver=$1 root=$2 work=$3 case=$4
for tool in bcftools tabix python3; do command -v $tool >/dev/null || exit 77; done
data=$root/tests/e2e/data
here=$root/tests/e2e
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

sv=$data/sv
pair=(-r "$sv/ref.fa" -i "$sv/tumor.bam" -i "$sv/normal.bam")
samples=(--tumor_sample TUMOR --normal_sample NORMAL)
# A small stretch of the somatic pair, for the cases about files.
s=$data/onco/somatic
spair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
tiny=("${spair[@]}" --interval w20:1-2000)
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { tail -20 driver.log >&2; fail "driver $*"; }; }
body() { bcftools view -H "$1"; }
# The header without the lines that name the run.
header() { bcftools view -h "$1" | grep -v -e '^##bcftools' -e '^##quorvale' -e '^##fileDate' -e '^##.*CommandLine'; }
readable() {
  bcftools view "$1" >/dev/null 2>bcftools.log && [ ! -s bcftools.log ] || fail "bcftools view $1: $(cat bcftools.log)"
  tabix -l "$1" >/dev/null || fail "tabix -l $1"
}
# refs VCF REF: bcftools norm -c e finds no REF that differs from the reference.
refs() { bcftools norm -c e -f "$2" "$1" -o /dev/null 2>norm.log || fail "bcftools norm -c e $1: $(cat norm.log)"; }
oracle() {  # small sv ext out
  python3 "$here/somavix_merge_oracle.py" "$sv/ref.fa.fai" "$@" >oracle.txt || { cat oracle.txt >&2; fail "merge of $4"; }
  cat oracle.txt
}
# Fails unless a run with the given driver arguments exits non-zero with text in its messages.
refused() {
  local text=$1
  shift
  if "$driver" "$@" 2>bad.log; then fail "ran: $*"; fi
  grep -cF -- "$text" bad.log >/dev/null || { cat bad.log >&2; fail "no '$text' for $*"; }
}

case $case in
  composite)
    run -t 3 "${pair[@]}" --algo _TNnovo "${samples[@]}" n.vcf.gz
    run -t 3 "${pair[@]}" --algo _SvCore "${samples[@]}" v.vcf.gz
    run -t 1 "${pair[@]}" --algo Somavix "${samples[@]}" --sv_mask_ext 1000 m1.vcf.gz
    readable m1.vcf.gz
    refs m1.vcf.gz "$sv/ref.fa"
    run -t 2 "${pair[@]}" --algo Somavix "${samples[@]}" --disable_detector snv_indel --syn_mode y1.vcf.gz
    refs y1.vcf.gz "$sv/ref.fa"
    oracle n.vcf.gz v.vcf.gz 1000 m1.vcf.gz
    grep -cE "dropped [1-9].* sv other [1-9]" oracle.txt >/dev/null || fail "no small variant masked or no failing call"
    run -t 3 "${pair[@]}" --algo Somavix "${samples[@]}" m0.vcf.gz
    oracle n.vcf.gz v.vcf.gz 0 m0.vcf.gz
    grep -cF "dropped 0 " oracle.txt >/dev/null || fail "records dropped with the default mask"
    [ "$(bcftools query -l m0.vcf.gz | paste -sd,)" = "$(bcftools query -l n.vcf.gz | paste -sd,)" ] || fail "columns"
    ;;
  nosv)
    # The somatic pair has no structural variant: the small-variant body.
    in=("${spair[@]}" --interval w20:1-20000)
    run -t 3 "${in[@]}" --algo _TNnovo "${samples[@]}" --min_tumor_lod 5 sn.vcf.gz
    run -t 3 "${in[@]}" --algo Somavix "${samples[@]}" --min_tumor_lod 5 --sv_mask_ext 1000 sm.vcf.gz
    [ "$(body sn.vcf.gz | wc -l)" -gt 3 ] || fail "too few small variants"
    cmp <(body sn.vcf.gz) <(body sm.vcf.gz) || fail "somatic pair: body differs from _TNnovo's"
    ;;
  stages)
    run -t 3 "${pair[@]}" --algo Somavix "${samples[@]}" --sv_mask_ext 1000 whole.vcf.gz
    part() {  # index, shard arguments
      local k=$1
      shift
      run -t 2 "${pair[@]}" "$@" --algo Somavix "${samples[@]}" --sv_mask_ext 1000 --sv_data_tmp_output d$k.vcf.gz \
        --sv_mate_tmp_output m$k.vcf.gz p$k.vcf.gz
    }
    part 1 --shard w20:1-15000
    part 2 --shard w20:15001-30000 --shard x20:1-20000
    run --algo Somavix --merge p.vcf.gz p1.vcf.gz p2.vcf.gz
    readable p.vcf.gz
    # The parts' "#FGQB" and "#JOBEND" bookkeeping lines are for merges only;
    # bcftools refuses them.
    for k in 1 2; do zcat p$k.vcf.gz | grep -v '^#FGQB\|^#JOBEND' | bgzip >c$k.vcf.gz; done
    cmp <(body p.vcf.gz) <(bcftools concat c1.vcf.gz c2.vcf.gz | bcftools view -H) ||
      fail "--merge differs from bcftools concat"
    # bcftools concat -a of evidence parts (which bcftools cannot parse): by
    # reference contig and position, ties in part order.
    concat_a() {
      for f in "$@"; do zcat "$f" | grep -v '^#' || true; done |
        awk -F'\t' 'FNR == NR { o[$1] = FNR; next } { print o[$1] "\t" $0 }' "$sv/ref.fa.fai" - |
        sort -s -t$'\t' -k1,1n -k3,3n | cut -f2-
    }
    for k in data:d mate:m; do
      f=${k#*:}
      run --algo Somavix --merge_sv_${k%%:*} $f.vcf.gz ${f}1.vcf.gz ${f}2.vcf.gz
      grep -cx "hdr contig set size 1" driver.log >/dev/null || fail "--merge_sv_${k%%:*}: $(cat driver.log)"
      tabix -l $f.vcf.gz >/dev/null || fail "$f.vcf.gz not indexed"
      [ "$(concat_a ${f}1.vcf.gz ${f}2.vcf.gz | wc -l)" -gt 10 ] || fail "too little $k evidence"
      cmp <(zcat $f.vcf.gz | grep -v '^#') <(concat_a ${f}1.vcf.gz ${f}2.vcf.gz) ||
        fail "--merge_sv_${k%%:*} differs from concatenation by position"
    done
    sums() { md5sum p.vcf.gz p.vcf.gz.tbi d.vcf.gz d.vcf.gz.tbi m.vcf.gz m.vcf.gz.tbi; }
    sums >before.txt
    run -t 3 "${pair[@]}" --algo Somavix "${samples[@]}" --sv_mask_ext 1000 --sv_solver --pre_output p.vcf.gz \
      --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz final.vcf.gz
    sums | cmp -s - before.txt || fail "the solver changed its inputs"
    readable final.vcf.gz
    refs final.vcf.gz "$sv/ref.fa"
    [ "$(body whole.vcf.gz | wc -l)" -gt 10 ] || fail "too few records"
    cmp <(body whole.vcf.gz) <(body final.vcf.gz) || fail "the three stages differ from the unsharded run"
    cmp <(header whole.vcf.gz) <(header final.vcf.gz) || fail "headers differ"
    ;;
  sidefiles)
    # Every file below the case directory (the job directory included) but the log.
    listing() { find . -type f ! -name driver.log | sort | paste -sd' '; }
    mkdir jobs
    run -t 2 "${tiny[@]}" --temp_dir jobs --algo Somavix "${samples[@]}" o.vcf.gz
    [ "$(listing)" = "./o.vcf.gz ./o.vcf.gz.tbi" ] || fail "files after a run: $(listing)"
    rm o.vcf.gz*
    # No job directory: side files beside the output, removed as well; a
    # user's file of the fixed name the side files once had is not touched.
    echo mine >o.vcf.gz_pre.vcf.gz
    run -t 2 "${tiny[@]}" --algo Somavix "${samples[@]}" o.vcf.gz
    [ "$(listing)" = "./o.vcf.gz ./o.vcf.gz.tbi ./o.vcf.gz_pre.vcf.gz" ] ||
      fail "files after a run without a job directory: $(listing)"
    [ "$(cat o.vcf.gz_pre.vcf.gz)" = mine ] || fail "the user's file was changed"
    rm o.vcf.gz*
    run -t 2 "${tiny[@]}" --temp_dir jobs --algo Somavix "${samples[@]}" --keep_tmp_output o.vcf.gz
    # The small-variant VCF, the SV calls and both evidence files, each with its index.
    [ "$(find jobs -name '*.vcf.gz' | wc -l)" = 4 ] && [ "$(find jobs -name '*.vcf.gz.tbi' | wc -l)" = 4 ] ||
      fail "kept side files: $(listing)"
    for f in $(find jobs -name '*.vcf.gz'); do tabix -l "$f" >/dev/null || fail "$f unreadable"; done
    rm -rf jobs/* o.vcf.gz*
    run -t 2 "${tiny[@]}" --temp_dir jobs --algo Somavix "${samples[@]}" --sv_data_tmp_output d.vcf.gz \
      --sv_mate_tmp_output m.vcf.gz o.vcf.gz
    [ "$(listing)" = "./d.vcf.gz ./d.vcf.gz.tbi ./m.vcf.gz ./m.vcf.gz.tbi ./o.vcf.gz ./o.vcf.gz.tbi" ] ||
      fail "files after a run with named evidence: $(listing)"
    ;;
  bad)
    run -t 2 "${spair[@]}" --shard w20:1-2000 --algo Somavix "${samples[@]}" \
      --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz p.vcf.gz
    refused "none.vcf.gz" --algo Somavix --merge o.vcf.gz p.vcf.gz none.vcf.gz
    [ ! -e o.vcf.gz ] || fail "output of a merge with a missing part"
    refused "Failed to open file none.vcf.gz" --algo Somavix --merge_sv_data o.vcf.gz none.vcf.gz d.vcf.gz
    printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n' | bgzip >nocontig.vcf.gz
    refused "nocontig.vcf.gz" --algo Somavix --merge_sv_mate o.vcf.gz nocontig.vcf.gz m.vcf.gz
    [ ! -e o.vcf.gz ] || fail "output of a merge without contig lines"
    solver=("${tiny[@]}" --algo Somavix "${samples[@]}" --sv_solver --sv_data_tmp_output d.vcf.gz
            --sv_mate_tmp_output m.vcf.gz)
    refused "Failed to open file none.vcf.gz, No such file or directory" "${solver[@]}" --pre_output none.vcf.gz o.vcf.gz
    [ ! -e o.vcf.gz ] || fail "output of a solver run without its small-variant VCF"
    # A small-variant record on a contig the reference lacks (in a file
    # without the line that makes a job's part, which the solver refuses).
    { bcftools view -h p.vcf.gz | grep -v '^##QuorvaleCommandLine.ShardJob='
      printf 'chrZ\t5\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/0\n'; } | bgzip >foreign.vcf.gz
    refused "chrZ" "${solver[@]}" --pre_output foreign.vcf.gz o.vcf.gz
    grep -cF "foreign.vcf.gz" bad.log >/dev/null || fail "the message does not name the file: $(cat bad.log)"
    [ ! -e o.vcf.gz ] && [ ! -e o.vcf.gz.tbi ] || fail "output of a solver run with a foreign contig"
    ;;
  manta)
    shared=${QV_SHARED_TESTDATA:-$root/../shared/testdata}
    [ -d "$shared/manta" ] || shared=/work/shared/testdata
    m=$shared/manta/data
    [ -f "$m/G15512.HCC1954.1.COST16011_region.bam" ] || exit 77
    # The reference unpacks to 286 MB, mostly N; it lives only in this directory.
    tar xjf "$m/Homo_sapiens_assembly19.COST16011_region.fa.tar.bz2"
    cp "$m/Homo_sapiens_assembly19.COST16011_region.fa.fai" .
    hcc=(-r Homo_sapiens_assembly19.COST16011_region.fa -i "$m/G15512.HCC1954.1.COST16011_region.bam"
         -i "$m/HCC1954.NORMAL.30x.compare.COST16011_region.bam" --interval 8:107500000-107800000
         --interval 11:94850000-95100000)
    for t in 1 8; do
      run -t $t "${hcc[@]}" --algo Somavix --tumor_sample HCC1954 --normal_sample "HCC1954 BL" h$t.vcf.gz
      readable h$t.vcf.gz
    done
    cmp <(body h1.vcf.gz) <(body h8.vcf.gz) || fail "-t 1 and -t 8 differ"
    ;;
  mapper)
    # The realignment fixture: one deletion waits as a candidate for the read mapper.
    r=$data/sv/realign
    mapper=$here/sv/bwa_mapper.sh
    [ -x "$mapper" ] && [ -f "$r/tumor.bam" ] && command -v bwa >/dev/null || exit 77
    cp "$r/ref.fa" ref.fa && cp "$r/ref.fa.fai" ref.fa.fai && bwa index ref.fa 2>/dev/null
    re=(-r ref.fa -i "$r/tumor.bam" -i "$r/normal.bam")
    deletions() { bcftools query -i 'ALT="<DEL>" && abs(POS-2500)<=10 && abs(INFO/END-3500)<=10' -f '%POS\n' "$1" | wc -l; }
    run -t 2 "${re[@]}" --algo Somavix "${samples[@]}" --syn_mode --sv_map_cmd "$mapper" b.vcf.gz
    readable b.vcf.gz
    refs b.vcf.gz ref.fa
    [ "$(deletions b.vcf.gz)" = 1 ] || fail "no deletion through the mapper: $(body b.vcf.gz | cut -f1-8)"
    run -t 2 "${re[@]}" --algo Somavix "${samples[@]}" --disable_detector snv_indel --sv_map_cmd "$mapper" e.vcf.gz
    refs e.vcf.gz ref.fa
    [ "$(bcftools query -f '%CHROM %POS %ALT\n' e.vcf.gz | grep -c '^w20 3500 .*x20:')" = 1 ] ||
      fail "no breakend naming the x20 partner: $(body e.vcf.gz | cut -f1-8)"
    # A mapper that fails: a warning, and the run completes as without one.
    printf '#!/bin/sh\nexit 3\n' >fails.sh && chmod +x fails.sh
    run -t 2 "${re[@]}" --algo Somavix "${samples[@]}" --syn_mode --sv_map_cmd ./fails.sh f.vcf.gz
    readable f.vcf.gz
    ;;
  *) fail "unknown case $case" ;;
esac
