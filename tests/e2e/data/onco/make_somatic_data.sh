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
#          [--sv SIZE2] [--read-length L] [--depth TUMOR,NORMAL] [--purity P]
#          [--insert MEAN,SD] [--phased-pair]
# A size of 2000000 makes the large set for accuracy checks and benchmarks
# (about 400 SNVs and 100 indels); never commit it.
# --phased-pair: two more somatic SNVs 30 bases apart on one tumor haplotype
# at fraction 0.3 (make_somatic_genomes.py), for the phasing checks.
# --insert MEAN,SD: the fragment size of every art_illumina run (default
# 350,50); 150,20 makes the short-insert variant whose mates overlap.
# --sv SIZE2: the structural-variant sets instead (make_sv_genomes.py): a
# second contig "x20" of SIZE2 bases from 20:3,000,001; germline SNPs;
# germline SVs in both genomes, somatic SVs on one tumor haplotype; the
# truth as sv_truth.tsv (junction ends) and sv_truth.vcf.gz. Defaults there:
# 2x150, tumor 60x (purity 1), normal 20x; bwa mem -K fixed, so any thread
# count (BWA_THREADS, default 2) gives the same alignments.
#   make_somatic_data.sh 30000 DIR --sv 20000                  the committed SV fixture
#   make_somatic_data.sh 1500000 DIR --sv 500000 --depth 60,30 --purity 0.7   the bench set (never commit)
#   make_somatic_data.sh 6000 DIR --sv 4000 --realign --depth 30,10   the realignment fixture
# --realign (with --sv): one deletion whose left flank is also planted in the
# second contig of ref.fa (make_sv_genomes.py), no SNPs.
# Needs art_illumina, bwa, samtools, bgzip, tabix, python3. Seeds are fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
positional=() sv=0 realign="" readlen="" depth="" purity=1 insert=350,50 phased=""
while [ $# -gt 0 ]; do
  case $1 in
    --sv) sv=$2; shift 2 ;;
    --realign) realign=--realign; shift ;;
    --read-length) readlen=$2; shift 2 ;;
    --depth) depth=$2; shift 2 ;;
    --purity) purity=$2; shift 2 ;;
    --insert) insert=$2; shift 2 ;;
    --phased-pair) phased=--phased-pair; shift ;;
    *) positional+=("$1"); shift ;;
  esac
done
size=${positional[0]:-60000}
mean=${insert%,*} sd=${insert#*,}
out=${positional[1]:-$here/somatic}
ref20=/usr/share/doc/vt/examples/ref/20.fa.gz
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=1000001
samtools faidx "$ref20" "20:$start-$((start + size - 1))" | sed 's/^>.*/>w20/' > "$out/ref.fa"
if [ "$sv" != 0 ]; then
  samtools faidx "$ref20" "20:3000001-$((3000000 + sv))" | sed 's/^>.*/>x20/' >> "$out/ref.fa"
fi
samtools faidx "$out/ref.fa"
bwa index "$out/ref.fa" 2>/dev/null
align() {  # sample, out bam, bwa options, fastq prefixes...
  local sm=$1 bam=$2 opts=$3
  shift 3
  local r1=() r2=()
  for p in "$@"; do r1+=("$p"1.fq); r2+=("$p"2.fq); done
  cat "${r1[@]}" > "$work/$sm.1.fq"
  cat "${r2[@]}" > "$work/$sm.2.fq"
  # shellcheck disable=SC2086
  bwa mem $opts -R "@RG\tID:$sm\tSM:$sm\tLB:lib_$sm\tPL:ILLUMINA" "$out/ref.fa" "$work/$sm.1.fq" "$work/$sm.2.fq" \
    2>/dev/null | samtools sort -o "$bam" - 2>/dev/null
  samtools index "$bam"
}
if [ "$sv" != 0 ]; then
  # shellcheck disable=SC2086
  /usr/bin/python3 "$here/make_somatic_genomes.py" "$out/ref.fa" "$work" "$out" --sv $realign
  if [ -n "$realign" ]; then  # the reference changed
    samtools faidx "$out/ref.fa"
    bwa index "$out/ref.fa" 2>/dev/null
  fi
  readlen=${readlen:-150}
  depth=${depth:-60,20}
  tumor=${depth%,*} normal=${depth#*,}
  fold() { awk "BEGIN { printf \"%g\", $1 }"; }
  simsv() {  # genome fasta, fold, seed, prefix
    art_illumina -ss HS25 -i "$1" -p -l "$readlen" -f "$2" -m "$mean" -s "$sd" -rs "$3" -na -q -o "$4" >/dev/null
  }
  # Normal: half its depth per haplotype. Tumor: haplotype 2 (shared) at half
  # its depth; haplotype 1 split between the tumor's (purity) and the normal's.
  simsv "$work/normal_h1.fa" "$(fold "$normal / 2")" 31 "$work/n1"
  simsv "$work/normal_h2.fa" "$(fold "$normal / 2")" 32 "$work/n2"
  simsv "$work/normal_h2.fa" "$(fold "$tumor / 2")" 41 "$work/t2"
  simsv "$work/tumor_h1.fa" "$(fold "$tumor / 2 * $purity")" 42 "$work/t1"
  tumor_parts=("$work/t2" "$work/t1")
  if awk -v p="$purity" 'BEGIN { exit !(p < 1) }'; then
    simsv "$work/normal_h1.fa" "$(fold "$tumor / 2 * (1 - $purity)")" 43 "$work/t0"
    tumor_parts+=("$work/t0")
  fi
  opts="-t ${BWA_THREADS:-2} -K 10000000"
  align NORMAL "$out/normal.bam" "$opts" "$work/n1" "$work/n2"
  align TUMOR "$out/tumor.bam" "$opts" "${tumor_parts[@]}"
  bgzip -f "$out/sv_truth.vcf"
  tabix -f -p vcf "$out/sv_truth.vcf.gz"
  rm -f "$out"/ref.fa.{amb,ann,bwt,pac,sa}
  exit 0
fi
/usr/bin/python3 "$here/make_somatic_genomes.py" "$out/ref.fa" "$work" "$out" $phased
# Fold coverage per genome: normal 15x per haplotype; tumor 40x = normal
# haplotype 2 at 20x + clones carrying somatic set 1..k on haplotype 1.
sim() {  # genome fasta, fold, seed, prefix
  art_illumina -ss HS25 -i "$1" -p -l "${readlen:-101}" -f "$2" -m "$mean" -s "$sd" -rs "$3" -na -q -o "$4" >/dev/null
}
# --depth scales both (default 40,30).
depth=${depth:-40,30}
t=${depth%,*} n=${depth#*,}
scaled() { awk -v f="$1" -v d="$2" -v base="$3" 'BEGIN { printf "%g", f * d / base }'; }
sim "$work/normal_h1.fa" "$(scaled 15 "$n" 30)" 11 "$work/n1"
sim "$work/normal_h2.fa" "$(scaled 15 "$n" 30)" 12 "$work/n2"
sim "$work/normal_h2.fa" "$(scaled 20 "$t" 40)" 21 "$work/t0"
sim "$work/tumor_k1.fa" "$(scaled 8 "$t" 40)" 22 "$work/t1"
sim "$work/tumor_k2.fa" "$(scaled 6 "$t" 40)" 23 "$work/t2"
sim "$work/tumor_k3.fa" "$(scaled 4 "$t" 40)" 24 "$work/t3"
sim "$work/tumor_k4.fa" "$(scaled 2 "$t" 40)" 25 "$work/t4"
align NORMAL "$out/normal.bam" "-t 2" "$work/n1" "$work/n2"
align TUMOR "$out/tumor.bam" "-t 2" "$work/t0" "$work/t1" "$work/t2" "$work/t3" "$work/t4"
for v in somatic_truth germline_truth germline_resource pon given; do
  bgzip -f "$out/$v.vcf"
  tabix -f -p vcf "$out/$v.vcf.gz"
done
rm -f "$out"/ref.fa.{amb,ann,bwt,pac,sa}
