#!/usr/bin/env bash
# End-to-end checks of the orientation-bias learner (--algo OrientationBias):
# the independent pysam counter (orientation_counts.py) and samtools mpileup on
# the simulated tumor of the somatic fixture and on the edge-case BAM of
# make_orientation_cases.py; identical tables and statistics for any thread
# count and shard size; the planted-artifact table (make_orientation_artifact.py)
# moving the right priors and failing planted calls in TNfilter; the HCC1954
# tumor; bad input.
# Usage: orientation_check.sh DRIVER DATA WORKDIR CASE. The HCC1954 tumor comes from
# QV_SHARED_TESTDATA, else ../shared/testdata beside the source tree or /work/shared/testdata.
# Exits 77 without pysam or samtools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v samtools >/dev/null && command -v bcftools >/dev/null && command -v bgzip >/dev/null || exit 77
python3 -c 'import pysam' 2>/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

sref=$data/onco/somatic/ref.fa
stumor=$data/onco/somatic/tumor.bam
fail() { echo "FAILED: $*" >&2; exit 1; }
# A run that must fail skips the leak scan at exit (as run_case.cmake's cases do).
noLeakScan() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@"; }
run() { "$driver" "$@" 2>run.log || { tail -20 run.log >&2; fail "driver $*"; }; }
ob() { run -r "$1" -i "$2" "${@:3}"; }
# The run must fail naming what, and leave none of the outputs behind.
mustFail() {
  local what=$1
  shift
  if noLeakScan "$driver" "$@" 2>driver.log; then cat driver.log >&2; fail "run succeeded: $*"; fi
  grep -qF -- "$what" driver.log || { cat driver.log >&2; fail "message lacks '$what'"; }
  local left
  left=$(ls -A | grep -v -e '^driver.log$' -e '^keep' -e '^ro$' -e '^o$' -e '^pri.tsv$' || true)
  [ -z "$left" ] || fail "files left by a failed run ($*): $left"
}
# Histogram row sums: "ref|alt DEPTH".
rowsum() { awk -v d="$2" -F'\t' 'NR > 5 && $1 == d { s = 0; for (i = 2; i <= NF; ++i) s += $i; print s }' "$1"; }
# The TNfilter orientation filter must take the table.
tnfilterReads() {
  python3 "$data/onco/make_orientation_calls.py" o
  if [ "$2" != TUMOR ]; then
    echo "$2" > o/name.txt
    bcftools reheader -s o/name.txt o/calls.vcf > o/renamed.vcf
    mv o/renamed.vcf o/calls.vcf
  fi
  bgzip -f o/calls.vcf
  tabix -f -p vcf o/calls.vcf.gz
  run -r o/ref.fa --algo TNfilter -v o/calls.vcf.gz --tumor_sample "$2" --orientation_priors "$1" \
    --threshold_strategy constant --threshold 0.5 f.vcf.gz
  [ "$(zcat f.vcf.gz | grep -c 'ROQ=')" -gt 0 ] || fail "TNfilter gave no ROQ with $1"
}

case $case in
  fixture)
    ob "$sref" "$stumor" -t 3 --algo OrientationBias --tumor_sample TUMOR --trim_itr_errors 0 --f1r2_stats st pri.tsv
    ! grep -qi -e 'warning' -e '^error' run.log || fail "run not clean: $(grep -i -e warning -e '^error' run.log | head -3)"
    python3 "$here/orientation_counts.py" "$sref" "$stumor" TUMOR st --mpileup || fail "counter differs"
    [ "$(grep -vc '^#' pri.tsv)" = 65 ] || fail "prior table lines"
    # Every context and its reverse complement: the same counts.
    awk -F'\t' 'NR > 2 { n[$1] = $15 "/" $16; r[$1] = $2 }
                END { for (c in n) if (n[c] != n[r[c]]) { print c; exit 1 } }' pri.tsv || fail "strand counts"
    tnfilterReads pri.tsv TUMOR
    # Palindrome clipping is on by default and changes nothing here but the run.
    ob "$sref" "$stumor" -t 2 --algo OrientationBias --tumor_sample TUMOR d.tsv
    [ "$(ls -A | grep -c alt_table)" = 1 ] || fail "a temporary alt table was left: $(ls -A)"
    ;;
  cases)
    python3 "$data/onco/make_orientation_cases.py" c
    ob c/ref.fa c/cases.bam -t 2 --algo OrientationBias --tumor_sample TUMOR --trim_itr_errors 0 --f1r2_stats st pri.tsv
    python3 "$here/orientation_counts.py" c/ref.fa c/cases.bam TUMOR st || fail "counter differs on the cases"
    want="5:298 8:50 4:100 2:80 1:0 10:59 98:1 99:59 100:59 7:52 12:39 13:39"
    got=""
    for d in 5 8 4 2 1 10 98 99 100 7 12 13; do got+="$d:$(rowsum st.ref_histogram $d) "; done
    [ "$got" = "$want " ] || fail "reference rows: $got, want $want"
    [ "$(rowsum st.alt_histogram 12)" = 1 ] && [ "$(rowsum st.alt_histogram 13)" = 1 ] || fail "single-alt rows"
    f2=$(awk -F'\t' 'NR == 5 { for (i = 2; i <= NF; ++i) c[i] = $i } NR > 5 && ($1 == 12 || $1 == 13) {
           for (i = 2; i <= NF; ++i) if ($i) print $1, c[i] }' st.alt_histogram)
    [[ "$f2" == *"12 "*_G_F2R1* && "$f2" == *"13 "*_G_F1R2* ]] || fail "orientation of single alt reads: $f2"
    [ "$(grep -vc '^#' st.alt_table)" = 2 ] || fail "alt table: $(cat st.alt_table)"
    tail -1 st.alt_table | grep -cP '^.C.\t4\t3\t2\t1\t7\tA$' >/dev/null || fail "tie line: $(tail -1 st.alt_table)"
    ;;
  determinism)
    ob "$sref" "$stumor" -t 1 --algo OrientationBias --tumor_sample TUMOR --f1r2_stats a pri1.tsv
    for v in "-t 2" "-t 8" "-t 8 --traverse_param 7000" "-t 3 --traverse_param 2999"; do
      # shellcheck disable=SC2086
      ob "$sref" "$stumor" $v --algo OrientationBias --tumor_sample TUMOR --f1r2_stats b pri2.tsv
      for f in pri1.tsv:pri2.tsv a.alt_table:b.alt_table a.ref_histogram:b.ref_histogram \
               a.alt_histogram:b.alt_histogram; do
        cmp -s "${f%%:*}" "${f##*:}" || fail "$f differs with $v"
      done
    done
    ;;
  planted)
    # ~300 kb at 40x: the artifact fraction r = 0.05 shows in the G-centred lines.
    python3 "$data/onco/make_orientation_artifact.py" p 300000 40 0.05 125
    ob p/ref.fa p/clean.bam -t 4 --algo OrientationBias --tumor_sample TUMOR clean.tsv
    ob p/ref.fa p/planted.bam -t 4 --algo OrientationBias --tumor_sample TUMOR planted.tsv
    python3 "$data/onco/make_orientation_artifact.py" --judge clean.tsv planted.tsv 0.05 || fail "learned priors"
    tnfilterReads planted.tsv TUMOR
    v=$(bcftools query -f '%ID %FILTER\n' f.vcf.gz)
    grep -q '^fail_one_orientation .*orientation' <<<"$v" || fail "planted-style call passes: $v"
    grep -q '^pass_balanced PASS' <<<"$v" || fail "balanced call fails: $v"
    ;;
  hcc)
    real=${QV_SHARED_TESTDATA:-$here/../../../shared/testdata}
    [ -d "$real/manta" ] || real=/work/shared/testdata
    [ -d "$real/manta" ] || exit 77
    mkdir hcc
    tar -xjf "$real/manta/data/Homo_sapiens_assembly19.COST16011_region.fa.tar.bz2" -C hcc
    fa=$(find hcc -name '*.fa' | head -1)
    samtools faidx "$fa"
    ob "$fa" "$real/manta/data/G15512.HCC1954.1.COST16011_region.bam" -t 4 --interval 8:107640000-107670000,11:94965000-94990000 \
      --algo OrientationBias --tumor_sample HCC1954 h.tsv
    ! grep -qi -e 'warning' -e '^error' run.log || fail "HCC1954 run not clean: $(grep -i -e warning -e '^error' run.log | head -3)"
    awk -F'\t' 'NR > 2 { n += $15 } END { exit !(n > 1000) }' h.tsv || fail "HCC1954: few examples"
    tnfilterReads h.tsv HCC1954
    ;;
  bad)
    base=(-r "$sref" -i "$stumor" --algo OrientationBias --tumor_sample TUMOR)
    mustFail "max_depth value 0 is not an integer >= 1." "${base[@]}" --max_depth 0 out.tsv
    mustFail "trim_itr_errors value 2 is out of range [0, 1]." "${base[@]}" --trim_itr_errors 2 out.tsv
    mustFail "min_base_qual value 256 is out of range [0, 255]." "${base[@]}" --min_base_qual 256 out.tsv
    mustFail "Invalid max_depth value x." "${base[@]}" --max_depth x out.tsv
    mustFail "max_depth value 2147483647 is too large" "${base[@]}" --max_depth 2147483647 out.tsv
    mustFail "sample name not found: NOBODY." -r "$sref" -i "$stumor" --algo OrientationBias --tumor_sample NOBODY out.tsv
    mustFail "Missing tumor sample name" -r "$sref" -i "$stumor" --algo OrientationBias out.tsv
    mustFail "does not support sharded traversal mode" --shard w20:1-30000 "${base[@]}" out.tsv
    mustFail "Missing reference and bam input" --algo OrientationBias --tumor_sample TUMOR out.tsv
    mustFail "Missing reference" -i "$stumor" --algo OrientationBias --tumor_sample TUMOR out.tsv
    mustFail "Missing bam input" -r "$sref" --algo OrientationBias --tumor_sample TUMOR out.tsv
    mustFail "missing output file" "${base[@]}"
    mustFail "extra argument after output" "${base[@]}" out.tsv more.tsv
    mustFail "Invalid max_indel_ratio value" "${base[@]}" --max_indel_ratio 0.5 out.tsv
    mustFail "Invalid read_flag_mask value" "${base[@]}" --read_flag_mask 0x400 out.tsv
    mustFail "unknown option" "${base[@]}" --no_such_option 1 out.tsv
    mkdir ro && chmod 555 ro
    if [ ! -w ro ]; then
      mustFail "cannot open file ro/out.tsv" "${base[@]}" ro/out.tsv
      mustFail "cannot open file ro/st.ref_histogram" "${base[@]}" --f1r2_stats ro/st out.tsv
    fi
    chmod 755 ro
    rm -rf ro
    # A ratio that is no number is refused, not read as 0.
    mustFail "Invalid max_indel_ratio value abc" "${base[@]}" --max_indel_ratio=abc out.tsv
    # Runs: max_depth 40000 (rows past 32,767), a ratio of 0, a user's file
    # named like the temporary alt table survives unchanged.
    echo keep > keep.tsv.alt_table
    run "${base[@]}" --max_depth 40000 --max_indel_ratio=0 --f1r2_stats keepst keep.tsv
    [ "$(cat keep.tsv.alt_table)" = keep ] || fail "the user's alt_table file changed"
    [ "$(grep -c . keepst.ref_histogram)" = 40004 ] || fail "40000 rows"
    run "${base[@]}" keep2.tsv
    [ "$(cat keep.tsv.alt_table)" = keep ] || fail "the user's alt_table file changed"
    # A lone run leaves only its table.
    mkdir lone && (cd lone && "$driver" "${base[@]}" only.tsv 2>/dev/null) && [ "$(ls -A lone)" = only.tsv ] ||
      fail "a run without statistics left: $(ls -A lone)"
    ;;
  *) fail "unknown case $case" ;;
esac
echo "orientation $case: ok"
