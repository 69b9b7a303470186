#!/usr/bin/env bash
# The SV core's breakend pairing end to end through the test-only _SvCore
# algo on the SV fixture, without read pairs (--syn_mode 0 --pairend_mode 0):
# one mated pair per somatic junction, delly's somatic calls (committed)
# reported beside them, the same bytes for -t 1, 2 and 8 and with
# --sv_debug; a task that throws, and the read-pair stage that is not built.
# Usage: sv_breakend_check.sh DRIVER_WITH_TEST_ALGOS ROOT WORKDIR CASE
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
# run STATUS OUTPUT [driver options] -- [algo options]: one run in a fresh job
# directory; stderr in OUTPUT.log.
run() {
  local status=$1 out=$2
  shift 2
  local pre=() post=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do pre+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  post=("$@")
  rm -rf jobs && mkdir jobs
  set +e
  "$driver" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --temp_dir jobs "${pre[@]}" \
    --algo _SvCore --tumor_sample TUMOR --normal_sample NORMAL --syn_mode 0 "${post[@]}" "$out" 2>"$out.log"
  local rc=$?
  set -e
  [ $rc = "$status" ] || { cat "$out.log" >&2; fail "status $rc for $out"; }
}
same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }

case $case in
  fixture)
    run 0 b1.vcf.gz -t 1 -- --pairend_mode 0
    rmdir jobs 2>/dev/null || fail "files left in the job directory: $(find jobs)"
    bcftools view b1.vcf.gz >/dev/null 2>bcftools.log && [ ! -s bcftools.log ] || fail "bcftools: $(cat bcftools.log)"
    tabix -l b1.vcf.gz >/dev/null || fail "tabix -l"
    python3 "$here/sv_breakend_check.py" "$data/sv_truth.vcf.gz" b1.vcf.gz "$data/delly_somatic.vcf.gz" >check.txt ||
      { cat check.txt >&2; fail "breakend pairs"; }
    cat check.txt
    grep -q "TNsv 2nd stage: progress 100%" b1.vcf.gz.log || fail "no progress line"
    for t in 2 8; do
      run 0 b$t.vcf.gz -t $t -- --pairend_mode 0
      same b1.vcf.gz b$t.vcf.gz
    done
    run 0 d.vcf.gz -t 8 -- --pairend_mode 0 --sv_debug
    same b1.vcf.gz d.vcf.gz
    grep -q "KmerSize = 20; After setassem: Current mem: " d.vcf.gz.log || fail "no seeding report"
    ;;
  bad)
    # A second-stage task that throws ends the run after the others, with no output.
    run 255 f.vcf.gz -t 8 -- --pairend_mode 0 --stage_two_fault 1
    grep -q "_SvCore: second-stage task of w20 #1 failed on request" f.vcf.gz.log || fail "$(cat f.vcf.gz.log)"
    [ ! -e f.vcf.gz ] && [ ! -e f.vcf.gz.tbi ] || fail "output of a run that failed"
    # With read pairs the third stage follows, which is not built yet.
    run 255 p.vcf.gz -t 2
    grep -q "SV stage 11 (read-pair clustering (third stage)) is not built" p.vcf.gz.log || fail "$(cat p.vcf.gz.log)"
    [ ! -e p.vcf.gz ] || fail "output of a run that failed"
    ;;
  *) fail "unknown case $case" ;;
esac
