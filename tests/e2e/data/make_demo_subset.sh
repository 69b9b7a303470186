#!/usr/bin/env bash
# Makes demo_subset.bam (+ .bai) from the demo data: the reads of
# chr1:1-40000 and chr2:1-20000 and 150 unplaced reads, every seventh record
# marked as a duplicate (0x400) so that flag filters have something to drop.
# Needs samtools.
set -euo pipefail
cd "$(dirname "$0")"
demo=../../../demo/reads.bam
{
  samtools view -H "$demo" | grep -v '^@PG.*ID:samtools\.'
  { samtools view "$demo" chr1:1-40000 chr2:1-20000; samtools view "$demo" '*' | awk 'NR <= 150'; } |
    awk 'BEGIN { FS = OFS = "\t" } NR % 7 == 0 && int($2 / 1024) % 2 == 0 { $2 += 1024 } { print }'
} | samtools view -b -o demo_subset.bam -
samtools index demo_subset.bam
