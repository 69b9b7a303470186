#!/usr/bin/env bash
# Makes the variant-calling fixtures beside this script from the project's
# demo data (demo/ref.fa, demo/reads.bam): the first 8,000 bases of chr1 and
# 4,000 of chr2 as vc_ref.fa, and the reads lying wholly inside them as
# vc_reads.bam (header lengths cut to match). Needs samtools.
set -euo pipefail
cd "$(dirname "$0")"
demo=../../../demo
{
  samtools faidx "$demo/ref.fa" chr1:1-8000 | sed 's/^>.*/>chr1/'
  samtools faidx "$demo/ref.fa" chr2:1-4000 | sed 's/^>.*/>chr2/'
} > vc_ref.fa
samtools faidx vc_ref.fa
samtools view -h "$demo/reads.bam" chr1:1-7800 chr2:1-3800 |
  awk 'BEGIN { OFS = "\t"; len["chr1"] = 8000; len["chr2"] = 4000 }
       /^@SQ/ { sub(/LN:[0-9]+/, "LN:" len[substr($2, 4)]); print; next }
       /^@/ { print; next }
       # Whole reads only, and mates that stay inside the cut contigs.
       $4 + 300 <= len[$3] && ($7 != "=" || $8 + 300 <= len[$3]) { print }' |
  samtools view -b -o vc_reads.bam -
samtools index vc_reads.bam
