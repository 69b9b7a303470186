#!/usr/bin/env bash
# The SV core end to end through the test-only _SvCore algo on the SV fixture:
# symbolic calls against the truth, insertion records with their AD, readers,
# identity over threads and --sv_debug, no temporary file left, the solver
# replay on given evidence, breakend pairs without read pairs (one mated pair
# per somatic junction, delly's somatic calls, committed, reported beside
# them), and bad evidence or a second-stage task that throws. Every output's
# REF is the reference base at POS (bcftools norm -c e).
# Usage: sv_core_check.sh DRIVER_WITH_TEST_ALGOS ROOT WORKDIR CASE
# Exits 77 (skipped) without bcftools, tabix or python3.
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for tool in bcftools tabix python3; do command -v $tool >/dev/null || exit 77; done
data=$root/tests/e2e/data/sv
here=$root/tests/e2e/sv
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
# core OUTPUT [driver options] -- [algo options]: one run in a fresh job directory, which must be empty afterwards.
core() {
  local out=$1
  shift
  local pre=() post=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do pre+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  post=("$@")
  rm -rf jobs && mkdir jobs
  "$driver" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --temp_dir jobs "${pre[@]}" \
    --algo _SvCore --tumor_sample TUMOR --normal_sample NORMAL "${post[@]}" "$out" 2>"$out.log" ||
    { cat "$out.log" >&2; fail "driver for $out"; }
  rmdir jobs 2>/dev/null || fail "files left in the job directory: $(find jobs)"
}
readable() {
  bcftools view "$1" >/dev/null 2>bcftools.log && [ ! -s bcftools.log ] || fail "bcftools view $1: $(cat bcftools.log)"
  tabix -l "$1" >/dev/null || fail "tabix -l $1"
  bcftools norm -c e -f "$data/ref.fa" "$1" -o /dev/null 2>norm.log || fail "bcftools norm -c e $1: $(cat norm.log)"
}
same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }
check() { python3 "$here/sv_core_calls_check.py" "$data/sv_truth.vcf.gz" "$@" >check.txt || { cat check.txt >&2; fail "calls"; }; }

case $case in
  symbolic)
    core s1.vcf.gz -t 1 -- --syn_mode 1
    readable s1.vcf.gz
    check s1.vcf.gz symbolic
    [ "$(bcftools view -H s1.vcf.gz | wc -l)" = 3 ] || fail "records: $(bcftools view -H s1.vcf.gz)"
    core s8.vcf.gz -t 8 -- --syn_mode 1
    same s1.vcf.gz s8.vcf.gz
    core d8.vcf.gz -t 8 -- --syn_mode 1 --sv_debug
    same s1.vcf.gz d8.vcf.gz
    grep -q "^Input params: " d8.vcf.gz.log && grep -q "Identified 3 SVs" d8.vcf.gz.log || fail "no reports"
    ! grep -q "^Input params: " s1.vcf.gz.log || fail "reports without --sv_debug"
    ;;
  insertion)
    core i1.vcf.gz -t 1 -- --syn_mode 0 --pairend_mode 0 --sv_type DEL --data_tmp_output d.vcf.gz \
      --mate_tmp_output m.vcf.gz
    readable i1.vcf.gz
    check i1.vcf.gz insertion d.vcf.gz
    core i8.vcf.gz -t 8 -- --syn_mode 0 --pairend_mode 0 --sv_type DEL --sv_debug
    same i1.vcf.gz i8.vcf.gz
    ;;
  replay)
    core e.vcf.gz -t 2 -- --syn_mode 1 --data_tmp_output e.data.vcf.gz --mate_tmp_output e.mat.vcf.gz
    sum() { md5sum e.data.vcf.gz e.data.vcf.gz.tbi e.mat.vcf.gz e.mat.vcf.gz.tbi; }
    sum >before.txt
    core r.vcf.gz -t 2 -- --syn_mode 1 --data_in e.data.vcf.gz --mate_in e.mat.vcf.gz
    sum | cmp -s - before.txt || fail "evidence changed by the replay"
    same e.vcf.gz r.vcf.gz
    ;;
  breakend)
    core b1.vcf.gz -t 1 -- --syn_mode 0 --pairend_mode 0
    readable b1.vcf.gz
    python3 "$here/sv_breakend_check.py" "$data/sv_truth.vcf.gz" b1.vcf.gz "$data/delly_somatic.vcf.gz" >check.txt ||
      { cat check.txt >&2; fail "breakend pairs"; }
    cat check.txt
    grep -q "TNsv 2nd stage: progress 100%" b1.vcf.gz.log || fail "no progress line"
    for t in 2 8; do
      core b$t.vcf.gz -t $t -- --syn_mode 0 --pairend_mode 0
      same b1.vcf.gz b$t.vcf.gz
    done
    core d.vcf.gz -t 8 -- --syn_mode 0 --pairend_mode 0 --sv_debug
    same b1.vcf.gz d.vcf.gz
    grep -q "KmerSize = 20; After setassem: Current mem: " d.vcf.gz.log || fail "no seeding report"
    ;;
  default)
    core p1.vcf.gz -t 1 --
    readable p1.vcf.gz
    python3 "$here/sv_breakend_check.py" "$data/sv_truth.vcf.gz" p1.vcf.gz "$data/delly_somatic.vcf.gz" >check.txt ||
      { cat check.txt >&2; fail "read-pair breakend pairs"; }
    cat check.txt
    grep -q "TNsv 3rd stage: progress 100%" p1.vcf.gz.log || fail "no third-stage progress line"
    # The 500 b insertion: one "ins_" record within 10 b from the strict pass.
    # It scores 27 (q30): 16 forward tumor reads with unmapped mates on its
    # left, below the 20 that the score's read-pair term needs at each end.
    ins=$(bcftools query -i 'ID~"^ins_"' -f '%POS %QUAL %FILTER\n' p1.vcf.gz)
    [ "$(echo "$ins" | wc -l)" = 1 ] && [ $(( ${ins%% *} - 14069 )) -ge -10 ] && [ $(( ${ins%% *} - 14069 )) -le 10 ] ||
      fail "insertion records: $ins"
    for t in 2 8; do
      core p$t.vcf.gz -t $t --
      same p1.vcf.gz p$t.vcf.gz
    done
    # The reports around the read-pair clustering, and the count of every record written.
    core pd.vcf.gz -t 2 -- --sv_debug
    same p1.vcf.gz pd.vcf.gz
    n=$(bcftools view -H p1.vcf.gz | wc -l)
    grep -q "^Cluster pairs$" pd.vcf.gz.log && grep -q "^Elapsed time before clustering .* seconds; After INS pairng" \
      pd.vcf.gz.log && grep -q "^Elapsed time during clustering .* seconds; $" pd.vcf.gz.log &&
      grep -q "Identified $n SVs" pd.vcf.gz.log || fail "clustering reports or record count ($n): $(cat pd.vcf.gz.log)"
    ;;
  bad)
    run() {  # expected status, expected text, output, algo options...
      local status=$1 text=$2 out=$3
      shift 3
      rm -rf jobs && mkdir jobs
      set +e
      "$driver" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --temp_dir jobs --algo _SvCore \
        --tumor_sample TUMOR --normal_sample NORMAL --syn_mode 1 "$@" "$out" 2>bad.log
      local rc=$?
      set -e
      [ $rc = "$status" ] || { cat bad.log >&2; fail "status $rc for $*"; }
      grep -qF -- "$text" bad.log || { cat bad.log >&2; fail "no '$text' for $*"; }
    }
    run 255 "none.vcf.gz" x.vcf.gz --data_in none.vcf.gz --mate_in none.vcf.gz
    [ ! -e x.vcf.gz ] || fail "output after a missing evidence file"
    cp "$root/tests/algo/sv/data/fixture_syn_data.vcf.gz" noindex.vcf.gz
    run 255 "Failed to load index for noindex.vcf.gz" x.vcf.gz --data_in noindex.vcf.gz --mate_in noindex.vcf.gz
    [ ! -e x.vcf.gz ] || fail "output after an unindexed evidence file"
    # Header-only evidence: a header-only output.
    core e.vcf.gz -t 2 --interval x20:1-100 -- --syn_mode 1 --data_tmp_output h.data.vcf.gz \
      --mate_tmp_output h.mat.vcf.gz
    [ "$(bcftools view -H h.data.vcf.gz | wc -l)" = 0 ] || fail "evidence in x20:1-100"
    run 0 "SV detections with DEL INV DUP" h.vcf.gz --data_in h.data.vcf.gz --mate_in h.mat.vcf.gz
    readable h.vcf.gz
    [ "$(bcftools view -H h.vcf.gz | wc -l)" = 0 ] || fail "records from header-only evidence"
    # The read-pair stage on header-only evidence and mate files: a header-only output.
    run 0 "SV detections with FUS" hp.vcf.gz --data_in h.data.vcf.gz --mate_in h.mat.vcf.gz --syn_mode 0
    readable hp.vcf.gz
    [ "$(bcftools view -H hp.vcf.gz | wc -l)" = 0 ] || fail "records from header-only evidence"
    # A second-stage task that throws ends the run after the others, with no output.
    run 255 "_SvCore: second-stage task of w20 #1 failed on request" f.vcf.gz --syn_mode 0 --pairend_mode 0 \
      --stage_two_fault 1
    [ ! -e f.vcf.gz ] && [ ! -e f.vcf.gz.tbi ] || fail "output of a run that failed"
    ;;
  *) fail "unknown case $case" ;;
esac
