#!/usr/bin/env bash
# End-to-end checks of base-quality recalibration (QualCal, --qual_cal) on the
# peer's golden chr17 data, with pysam-based checkers written apart from the
# C++ code. Usage: qcal_check.sh DRIVER SRCDIR WORKDIR CASE
# Exits 77 (skipped) without samtools or python3 with pysam.
set -euo pipefail
driver=$1 src=$2 work=$3 case=$4
py=/usr/bin/python3
command -v samtools >/dev/null || exit 77
"$py" -c "import pysam" 2>/dev/null || exit 77
data=$src/tests/e2e/data/qcal
tables=$src/tests/algo/qcal/data
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
bam=$data/NA12878.chr17_69k_70k.dictFix.bam
known=$data/dbsnp_132.b37.excluding_sites_after_129.chr17_69k_70k.vcf
ref=$work/ref.fa
gunzip -c "$data/human_g1k_v37.chr17_1Mb.fasta.gz" >"$ref"
cp "$data/human_g1k_v37.chr17_1Mb.fasta.fai" "$ref.fai"
run() { "$driver" -r "$ref" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
# The peer's table in this format, its read group named as in the BAM.
peerTable() {
  "$py" "$tables/convert_peer_table.py" --rename 809R9ABXX101220.5=809R9.5 \
    "$tables/expected.NA12878.chr17_69k_70k.txt.gz" peer.table
}

case $case in
  apply_peer)
    peerTable
    run -t 2 -i "$bam" -q peer.table --algo ReadWriter out.bam
    "$py" "$src/tests/e2e/qcal_eval.py" check peer.table "$bam" out.bam || fail "recalibrated qualities"
    # Reported, not gated: the peer's own recalibration of the same reads.
    "$py" "$src/tests/e2e/qcal_eval.py" agree out.bam "$data/expected.NA12878.chr17_69k_70k.dictFix.recalibrated.DIQ.bam"
    ;;
  golden)
    # The peer's table of the same reads: same rows and numbers within the
    # stated tolerances; an independent recount: the same observations and errors.
    run -t 2 -i "$bam" --algo QualCal -k "$known" ours.table
    peerTable
    "$py" "$src/tests/e2e/qcal_compare.py" ours.table peer.table || fail "table differs from the peer's"
    "$py" "$src/tests/e2e/qcal_recount.py" "$ref" "$bam" ours.table --known "$known" || fail "recount differs"
    # Round trip: the table loads without a message (plot mode reads it back).
    "$driver" --algo QualCal --plot --after ours.table plot.csv 2>plot.log || { cat plot.log >&2; fail plot; }
    grep -q "^Warning\|^Error" plot.log && { cat plot.log >&2; fail "messages loading our table"; }
    head -1 plot.csv | grep -qx "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,AverageReportedQuality,Accuracy,Recalibration" || fail "plot header"
    grep -q ",After$" plot.csv || fail "plot rows"
    grep -v ",After$" plot.csv | tail -n +2 | grep -q . && fail "rows without the After label"
    ;;
  invariance)
    # The table is the same for any thread count, shard size, chunking and
    # split into --shard runs merged afterwards.
    run -t 1 -i "$bam" --algo QualCal -k "$known" t1.table
    run -t 8 -i "$bam" --algo QualCal -k "$known" t8.table
    run -t 4 --traverse_param 1000000 -i "$bam" --algo QualCal -k "$known" big.table
    run -t 4 --traverse_param 500 -i "$bam" --algo QualCal -k "$known" small.table
    run -t 8 --traverse_param 50000/100 -i "$bam" --algo QualCal -k "$known" step.table
    run -t 4 -i "$bam" --algo QualCal -k "$known" --chunk_size 0 chunk0.table
    run -t 8 -i "$bam" --algo QualCal -k "$known" --chunk_size 1 chunk1.table
    n=0
    for region in 17:1-69200 17:69201-69500 17:69501-69800 17:69801-1000000; do
      n=$((n + 1))
      run -t 3 --shard "$region" -i "$bam" --algo QualCal -k "$known" part$n.bin
    done
    "$driver" --algo QualCal --merge merged.table part1.bin part2.bin part3.bin part4.bin 2>merge.log ||
      { cat merge.log >&2; fail merge; }
    for t in t8 big small step chunk0 chunk1 merged; do
      cmp t1.table $t.table || fail "$t.table differs from t1.table"
    done
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
exit 0
