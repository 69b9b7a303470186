#!/usr/bin/env bash
# Recalibration fixtures: a 300 kb window of GRCh37 chromosome 20 (Debian
# vt-examples), planted SNPs and 1-20 b indels, 30x art_illumina pairs, bwa
# mem and freebayes calls with their INFO annotations; the truth, a random
# half of it as training resource and a known-sites VCF; and a 3-sample call
# set (three diploid genomes of one planted set, called jointly).
#   make_vqsr_data.sh            the committed fixtures, beside this script
#   make_vqsr_data.sh N DIR      an N-record call set for the benchmarks in
#                                DIR (never committed): the fixture calls'
#                                annotations resampled along all of chr20
# Needs samtools, bcftools, tabix, bwa, art_illumina, freebayes, python3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
chr20=/usr/share/doc/vt/examples/ref/20.fa.gz
py=/usr/bin/python3
seed=20201002

if [ $# -ge 2 ]; then
  n=$1 dir=$2
  mkdir -p "$dir"
  zcat "$chr20" > "$dir/chr20.fa"
  samtools faidx "$dir/chr20.fa"
  "$py" "$here/vqsr_fixture.py" bench "$here/calls.vcf.gz" "$dir/chr20.fa" "$n" "$dir" "$seed"
  for f in calls truth train known calls3 known3; do
    bgzip -f "$dir/$f.vcf" && tabix -f -p vcf "$dir/$f.vcf.gz"
  done
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"
zcat "$chr20" > "$work/chr20.fa"
samtools faidx "$work/chr20.fa" 20:1000001-1300000 | sed 's/^>.*/>20/' > ref.fa
samtools faidx ref.fa
samtools dict ref.fa > ref.dict
"$py" vqsr_fixture.py plant ref.fa "$work" "$seed"
for s in 0 1 2; do
  for h in 1 2; do
    # 15x per haplotype of 150 b pairs, 400 b fragments.
    art_illumina -ss HS25 -i "$work/sample$s.hap$h.fa" -p -l 150 -f 15 -m 400 -s 50 \
      -rs $((seed + 10 * s + h)) -na -q -o "$work/s$s.h$h." > /dev/null
  done
  cat "$work/s$s.h1.1.fq" "$work/s$s.h2.1.fq" > "$work/s$s.1.fq"
  cat "$work/s$s.h1.2.fq" "$work/s$s.h2.2.fq" > "$work/s$s.2.fq"
done
bwa index ref.fa 2> /dev/null
for s in 0 1 2; do
  bwa mem -t 4 -R "@RG\tID:rg$s\tSM:sample$s" ref.fa "$work/s$s.1.fq" "$work/s$s.2.fq" 2> /dev/null |
    samtools sort -o "$work/s$s.bam" - 2> /dev/null
  samtools index "$work/s$s.bam"
done
rm -f ref.fa.amb ref.fa.ann ref.fa.bwt ref.fa.pac ref.fa.sa
freebayes -f ref.fa "$work/s0.bam" > "$work/calls.vcf"
freebayes -f ref.fa "$work/s0.bam" "$work/s1.bam" "$work/s2.bam" > "$work/calls3.vcf"
for f in calls calls3; do
  bcftools view -Oz -o "$f.vcf.gz" "$work/$f.vcf" && tabix -f -p vcf "$f.vcf.gz"
done
for f in truth truth3 train known; do
  bcftools sort -Oz -o "$f.vcf.gz" "$work/$f.vcf" 2> /dev/null && tabix -f -p vcf "$f.vcf.gz"
done
