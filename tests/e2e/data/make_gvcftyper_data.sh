#!/usr/bin/env bash
# Per-sample GVCFs of the germline cohort fixture (cohort/s1..s3.bam), the
# inputs of the GVCFtyper end-to-end cases: Zovidudiru in GVCF mode, one run
# per BAM, deterministic for a given build.
# Usage: make_gvcftyper_data.sh DRIVER
set -euo pipefail
driver=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$here/germline/cohort
cd "$dir"
for s in s1 s2 s3; do
  "$driver" -t 2 -r ref.fa -i "$s.bam" --algo Zovidudiru --emit_mode gvcf "$s.g.vcf.gz" 2>/dev/null
done
