#!/usr/bin/env bash
# Makes the tumor/normal fixture used by the somatic callers' tests: a window of
# GRCh37 chromosome 20 (Debian's vt-examples, /usr/share/doc/vt/examples/ref/
# 20.fa.gz) as its own contig "w20"; a normal genome with germline SNPs and
# indels (about 1 per kb); nested subclones adding somatic SNVs and indels of
# 1-20 bases at expected allele fractions 0.5, 0.3, 0.15 and 0.05 (one of them
# within 100 bases of position 50,000); art_illumina 2x101 pairs (insert
# 350 +- 50); tumor 40x mixing tumor and normal genomes, normal 30x; bwa mem
# with SM:TUMOR and SM:NORMAL. Also the somatic truth with each expected
# fraction, the germline truth, a germline resource with INFO AF, a small
# panel of normals and a given-alleles VCF.
# Usage: make_somatic_data.sh [window size (default 60000)] [output folder]
# A size of 2000000 makes the large set for accuracy checks and benchmarks
# (about 400 SNVs and 100 indels); never commit it.
# Needs art_illumina, bwa, samtools, bgzip, tabix, python3. Seeds are fixed.
set -euo pipefail
size=${1:-60000}
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here/somatic}
ref20=/usr/share/doc/vt/examples/ref/20.fa.gz
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=1000001
samtools faidx "$ref20" "20:$start-$((start + size - 1))" | sed 's/^>.*/>w20/' > "$out/ref.fa"
samtools faidx "$out/ref.fa"
bwa index "$out/ref.fa" 2>/dev/null
/usr/bin/python3 "$here/make_somatic_genomes.py" "$out/ref.fa" "$work" "$out"
# Fold coverage per genome: normal 15x per haplotype; tumor 40x = normal
# haplotype 2 at 20x + clones carrying somatic set 1..k on haplotype 1.
sim() {  # genome fasta, fold, seed, prefix
  art_illumina -ss HS25 -i "$1" -p -l 101 -f "$2" -m 350 -s 50 -rs "$3" -na -q -o "$4" >/dev/null
}
sim "$work/normal_h1.fa" 15 11 "$work/n1"
sim "$work/normal_h2.fa" 15 12 "$work/n2"
sim "$work/normal_h2.fa" 20 21 "$work/t0"
sim "$work/tumor_k1.fa" 8 22 "$work/t1"
sim "$work/tumor_k2.fa" 6 23 "$work/t2"
sim "$work/tumor_k3.fa" 4 24 "$work/t3"
sim "$work/tumor_k4.fa" 2 25 "$work/t4"
align() {  # sample, out bam, fastq prefixes...
  local sm=$1 bam=$2
  shift 2
  local r1=() r2=()
  for p in "$@"; do r1+=("$p"1.fq); r2+=("$p"2.fq); done
  cat "${r1[@]}" > "$work/$sm.1.fq"
  cat "${r2[@]}" > "$work/$sm.2.fq"
  bwa mem -t 2 -R "@RG\tID:$sm\tSM:$sm\tLB:lib_$sm\tPL:ILLUMINA" "$out/ref.fa" "$work/$sm.1.fq" "$work/$sm.2.fq" \
    2>/dev/null | samtools sort -o "$bam" - 2>/dev/null
  samtools index "$bam"
}
align NORMAL "$out/normal.bam" "$work/n1" "$work/n2"
align TUMOR "$out/tumor.bam" "$work/t0" "$work/t1" "$work/t2" "$work/t3" "$work/t4"
for v in somatic_truth germline_truth germline_resource pon given; do
  bgzip -f "$out/$v.vcf"
  tabix -f -p vcf "$out/$v.vcf.gz"
done
rm -f "$out"/ref.fa.{amb,ann,bwt,pac,sa}
