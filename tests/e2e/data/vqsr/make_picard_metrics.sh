#!/usr/bin/env bash
# Peer outputs of CollectVariantCallingMetrics (Picard from Debian) on the
# fixtures after `bcftools norm -m -both`: picard1.* (calls.vcf.gz) and
# picard3.* (calls3.vcf.gz), against known.vcf.gz. Needs PicardCommandLine,
# bcftools and tabix; the tests read the committed outputs.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 1 3; do
  in=calls.vcf.gz
  [ $n = 3 ] && in=calls3.vcf.gz
  bcftools norm -f ref.fa -m -both "$in" -Oz -o "$work/norm$n.vcf.gz" 2> /dev/null
  tabix -f "$work/norm$n.vcf.gz"
  PicardCommandLine CollectVariantCallingMetrics INPUT="$work/norm$n.vcf.gz" DBSNP=known.vcf.gz \
    OUTPUT="$work/picard$n" SEQUENCE_DICTIONARY=ref.dict > /dev/null 2>&1
  for t in summary detail; do
    grep -v '^# ' "$work/picard$n.variant_calling_${t}_metrics" | grep -v '^# Started\|^# Ran' > "picard$n.variant_calling_${t}_metrics"
  done
done
