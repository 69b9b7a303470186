#!/usr/bin/env bash
# End-to-end checks of the metrics algos: outputs against the peer's
# committed outputs (compare_metrics.py), the framework's read accounting
# through the test-only _TestReadMetrics, and determinism across threads,
# shard sizes and interval lists.
# Usage: metrics_check.sh DRIVER DATA WORK CASE
# Exits 77 (skipped) when samtools or python3 is missing.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v samtools >/dev/null || exit 77
command -v python3 >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$here/all_metrics.sh"

ref=$data/ref.fa
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
compare() { python3 "$here/compare_metrics.py" "$@" || fail "compare_metrics $*"; }
# The input the peer ran on: primary records only.
primary() {
  [ -e primary.bam ] && return
  samtools view -b -F 0x900 -o primary.bam "$data/reads.bam"
  samtools index primary.bam
}
# Everything after the command-line line.
body() { tail -n +2 "$1"; }

aln_only_peer=SD_READ_LENGTH,MEDIAN_READ_LENGTH,MAD_READ_LENGTH,MIN_READ_LENGTH,MAX_READ_LENGTH
aln_only_peer+=,MEAN_ALIGNED_READ_LENGTH,PF_READS_IMPROPER_PAIRS,PCT_PF_READS_IMPROPER_PAIRS,PCT_SOFTCLIP
aln_only_peer+=,PCT_HARDCLIP,AVG_POS_3PRIME_SOFTCLIP_LENGTH,SAMPLE,LIBRARY,READ_GROUP

case $case in
  aln_peer)
    primary
    run -r "$ref" -i primary.bam -t 2 --algo AlignmentStat aln.txt
    compare --ours aln.txt --peer "$data/peer/alignment_summary.txt" --key CATEGORY --only-peer "$aln_only_peer"
    # The peer sums PAIR's bad cycles over both ends; ours counts the pair's
    # reads per cycle as one category, as every other column does.
    for f in summary_alignment_stats_test summary_alignment_stats_test_multiple; do
      run -r "$data/gatk/summary_alignment_stats_test.fasta" -i "$data/gatk/$f.bam" --algo AlignmentStat "$f.txt"
      compare --ours "$f.txt" --peer "$data/peer/$f.alignment_summary.txt" --key CATEGORY \
        --only-peer "$aln_only_peer" --skip BAD_CYCLES@PAIR
    done
    # Secondary and supplementary records change nothing.
    run -r "$ref" -i "$data/reads.bam" --algo AlignmentStat all.txt
    diff <(body aln.txt) <(body all.txt) || fail "secondary or supplementary records counted"
    ;;
  aln_empty)
    run -r "$ref" -i "$data/empty.bam" --algo AlignmentStat aln.txt
    [ "$(body aln.txt | sed -n 2p)" = "$(printf 'UNPAIRED\t0\t0\t0.000000\t0\t0\t0.000000\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0\t0.000000\t0\t0.000000\t0.000000\t0.000000')" ] ||
      fail "empty input: $(cat aln.txt)"
    [ "$(body aln.txt | wc -l)" = 3 ] || fail "empty input: more than one row"
    ;;
  aln_truncated)
    head -c 3000000 "$data/reads.bam" >cut.bam
    cp "$data/reads.bam.bai" cut.bam.bai
    if "$driver" -r "$ref" -i cut.bam --algo AlignmentStat aln.txt 2>driver.log; then fail "truncated input accepted"; fi
    grep -q "cut.bam" driver.log || { cat driver.log >&2; fail "message does not name the input"; }
    ls -A | grep -q aln.txt && fail "an output was left"
    ;;
  framework)
    want=$(printf '%s\n' "one 101 * C" "across 991 * C" "mate 2001 mate T" "mate 2021 mate T" "gapA 3951 * T" \
      "gapB 4901 * G" "dup 7001 * A" "sec 7002 * A" "supp 7003 * C" "qcfail 7004 * G" "placedUnmapped 7005 * G" \
      "unplaced 0 * .")
    for params in "-t 1" "-t 3 --traverse_param 1000/100" "-t 2 --traverse_param 100000/1000" "--traverse_param 990/10"; do
      # shellcheck disable=SC2086
      run -r "$ref" -i "$data/framework.bam" $params --algo _TestReadMetrics --two_tables reads.txt
      got=$(body reads.txt | sed -n '2,/^$/p' | sed '/^$/d' | cut -f1-4 | tr '\t' ' ')
      expected=$want
      # Mates are paired within one step: with steps of 10 the first mate's
      # step does not reach the second.
      [ "${params#*990/10}" != "$params" ] && expected=${want/mate 2001 mate/mate 2001 *}
      [ "$got" = "$expected" ] || fail "reads handed out with $params:"$'\n'"$got"
      [ "$(body reads.txt | sed -n '/^READS$/,$p')" = "$(printf 'READS\n12')" ] || fail "second table"
      [ "$(tail -c 2 reads.txt | od -An -c | tr -d ' ')" = '\n\n' ] || fail "tables end with an empty line"
      grep -q "^unplaced	0	\*	\.	1$" reads.txt || fail "unplaced read: one zero reference byte"
    done
    # Intervals: a read that starts in the gap is counted at the second
    # interval, one that overlapped the first only there.
    run -r "$ref" -i "$data/framework.bam" --interval w1:3001-4000 --interval w1:5001-6000 --traverse_param 500/100 \
      --algo _TestReadMetrics reads.txt
    [ "$(body reads.txt | sed '/^$/d' | cut -f1,2 | tr '\t' ' ')" = "$(printf 'NAME POS\ngapA 3951\ngapB 4901')" ] ||
      fail "interval gap: $(cat reads.txt)"
    run -r "$ref" -i "$data/empty.bam" --algo _TestReadMetrics --two_tables reads.txt
    [ "$(body reads.txt)" = "$(printf 'NAME\tPOS\tMATE\tREF_BASE\tREF_LENGTH\n\nREADS\n0')" ] || fail "empty input"
    ;;
  one_pass)
    run -r "$ref" -i "$data/reads.bam" -t 1 --traverse_param 1000000 "${all_metrics_args[@]}"
    mkdir a && mv "${all_metrics_files[@]}" a/
    run -r "$ref" -i "$data/reads.bam" -t 8 --traverse_param 10000 "${all_metrics_args[@]}"
    for f in "${all_metrics_files[@]}"; do
      cmp <(body "a/$f") <(body "$f") || fail "$f differs between -t 1 and -t 8 with another shard size"
    done
    # Two adjacent intervals per contig give the tables of the placed reads.
    samtools view -b -o placed.bam "$data/reads.bam" w1 w2
    samtools index placed.bam
    mkdir b c
    (cd b && run -r "$ref" -i ../placed.bam -t 4 "${all_metrics_args[@]}")
    (cd c && run -r "$ref" -i "$data/reads.bam" -t 4 --interval w1:1-150000 --interval w1:150001-400000 \
      --interval w2:1-123456 --interval w2:123457-200000 "${all_metrics_args[@]}")
    for f in "${all_metrics_files[@]}"; do
      cmp <(body "b/$f") <(body "c/$f") || fail "$f: adjacent intervals differ from the placed reads' run"
    done
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
