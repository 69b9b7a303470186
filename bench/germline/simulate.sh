#!/usr/bin/env bash
# Germline test data with a known truth: a window of GRCh37 chromosome 20
# (Debian's vt-examples), diploid SNPs and 1-50 b indels planted with a phased
# truth VCF, 2x150 reads simulated by art_illumina from both haplotypes of
# every sample, aligned with bwa mem, sorted and indexed. Every random choice
# follows --seed, so a run is repeatable.
#
# Usage: simulate.sh [options] OUTDIR
#   --start N      1-based start of the window on chr20 (default 3000001)
#   --length N     window length (default 2000000; the window stays inside chr20:1-63,025,520)
#   --depth N      mean read depth per sample (default 30)
#   --samples N    cohort size; every sample draws its genotypes from one site list (default 1)
#   --seed N       seed of the variants and of the reads (default 1)
#   --threads N    bwa and samtools threads (default 4)
#   --ref PATH     chr20 FASTA (default /usr/share/doc/vt/examples/ref/20.fa.gz)
#   --sv-rate R    rate of structural sites: deletions of 100-500 b, insertions of 60-150 b (default 0)
#   --indel-rate R rate of 1-50 b indels (default 4e-4)
#   --max-indel N  longest planted indel (default 50)
#   --multi-snp R  share of SNP sites with two alternates, genotype 1/2 (default 0.02)
# Writes into OUTDIR: ref.fa (+ .fai, .dict; one contig named 20_<start>), truth.vcf.gz (+ .tbi; phased,
# one column per sample), and sim.bam (one sample) or s1.bam .. sN.bam (a cohort), each with .bai.
# Read groups: ID sK, SM sK, PL ILLUMINA, PU sK.u1.
set -euo pipefail

start=3000001 length=2000000 depth=30 samples=1 seed=1 threads=4 sv_rate=0 indel_rate=4e-4 max_indel=50 multi_snp=0.02
ref=/usr/share/doc/vt/examples/ref/20.fa.gz
while [ $# -gt 1 ]; do
  case $1 in
    --start) start=$2 ;;
    --length) length=$2 ;;
    --depth) depth=$2 ;;
    --samples) samples=$2 ;;
    --seed) seed=$2 ;;
    --threads) threads=$2 ;;
    --ref) ref=$2 ;;
    --sv-rate) sv_rate=$2 ;;
    --indel-rate) indel_rate=$2 ;;
    --max-indel) max_indel=$2 ;;
    --multi-snp) multi_snp=$2 ;;
    *) echo "simulate.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ $# -eq 1 ] || { sed -n '2,22p' "$0" >&2; exit 2; }
out=$1
end=$((start + length - 1))
if [ "$start" -lt 1 ] || [ "$end" -gt 63025520 ]; then
  echo "simulate.sh: window $start-$end is not inside chr20:1-63,025,520" >&2
  exit 2
fi
for tool in samtools bwa art_illumina bgzip tabix bcftools; do
  command -v $tool >/dev/null || { echo "simulate.sh: $tool is not installed" >&2; exit 2; }
done
# The Debian python has the modules the scripts beside this one use.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

contig=20_$start
samtools faidx "$ref" "20:$start-$end" | sed "1s/.*/>$contig/" > "$work/ref.fa"
samtools faidx "$work/ref.fa"
samtools dict -a GRCh37 -s "Homo sapiens" -u ref.fa "$work/ref.fa" -o "$work/ref.dict"
"$py" "$here/plant_variants.py" "$work/ref.fa" "$work" --seed "$seed" --samples "$samples" \
  --sv-rate "$sv_rate" --indel-rate "$indel_rate" --max-indel "$max_indel" \
  --multi-snp "$multi_snp"
bcftools sort -Oz -o "$work/truth.vcf.gz" "$work/truth.vcf" 2>/dev/null
tabix -f -p vcf "$work/truth.vcf.gz"
bwa index "$work/ref.fa" 2>/dev/null

half=$(awk -v d="$depth" 'BEGIN { printf "%g", d / 2 }')
for ((i = 1; i <= samples; i++)); do
  s=s$i
  for hap in 1 2; do
    # One seed per sample and haplotype, all from --seed.
    art_illumina -ss HS25 -i "$work/$s.hap$hap.fa" -p -l 150 -f "$half" -m 400 -s 60 \
      -rs $((seed * 1000 + i * 10 + hap)) -na -o "$work/$s.h$hap." >"$work/art.log" 2>&1 \
      || { cat "$work/art.log" >&2; exit 1; }
  done
  cat "$work/$s.h1.1.fq" "$work/$s.h2.1.fq" > "$work/$s.1.fq"
  cat "$work/$s.h1.2.fq" "$work/$s.h2.2.fq" > "$work/$s.2.fq"
  rm -f "$work/$s".h?.?.fq
  # -K fixes the batch size, so the insert-size model (and the output) does not depend on --threads.
  # Relative names keep the work directory out of the @PG line.
  (cd "$work" && bwa mem -K 10000000 -t "$threads" -R "@RG\tID:$s\tSM:$s\tPL:ILLUMINA\tPU:$s.u1" ref.fa $s.1.fq $s.2.fq \
      2>/dev/null | samtools sort --no-PG -@ "$threads" -o $s.bam - 2>/dev/null)
  samtools index "$work/$s.bam"
  rm -f "$work/$s.1.fq" "$work/$s.2.fq"
done

mv "$work/ref.fa" "$work/ref.fa.fai" "$work/ref.dict" "$work/truth.vcf.gz" "$work/truth.vcf.gz.tbi" "$out/"
if [ "$samples" -eq 1 ]; then
  mv "$work/s1.bam" "$out/sim.bam"
  mv "$work/s1.bam.bai" "$out/sim.bam.bai"
else
  for ((i = 1; i <= samples; i++)); do mv "$work/s$i.bam" "$work/s$i.bam.bai" "$out/"; done
fi
echo "simulate.sh: $out: chr20:$start-$end as $contig, $samples sample(s) at ${depth}x, seed $seed" >&2
