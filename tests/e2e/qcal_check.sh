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
  *)
    fail "unknown case $case"
    ;;
esac
