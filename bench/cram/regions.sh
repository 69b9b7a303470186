#!/usr/bin/env bash
# The region comparison of the CRAM input tests at full size: 500 random
# regions (fixed seed) of a CRAM of demo/reads.bam, each run alone through
# the driver and compared with `samtools view -c x.cram R` and with the run
# on the BAM samtools decodes it to, then all of them in one run against
# `samtools view -M -L`, and the unplaced reads.
#   bench/cram/regions.sh [DRIVER (build/release/driver)] [REGIONS (500)]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
driver=$(realpath "${1:-$root/build/release/driver}")
regions=${2:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PER_REGION=$regions "$root/tests/e2e/cram_input_check.sh" "$driver" "$root/demo/ref.fa" "$root/demo/reads.bam" \
  "$work/run" regions "$regions"
echo "regions: $regions of $regions equal to samtools"
