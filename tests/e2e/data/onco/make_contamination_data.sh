#!/usr/bin/env bash
# Contamination test data with a known truth: a window of GRCh37 chromosome 20
# (Debian's vt-examples), population SNVs every ~200 b (AF in [0.02, 0.19], one
# in ten outside the band), a patient A and a contaminant B with Hardy-Weinberg
# genotypes, 2x101 pairs (insert 350 +- 50) simulated by art_illumina from each
# haplotype and aligned with bwa mem. The tumour mixes A's reads subsampled to
# 1 - c with B's subsampled to c (one read group, SM TUMOR), so c is the share
# of contaminant reads; the normal is a second simulation of A (SM NORMAL).
# With --loh, A's second haplotype is kept at 25% inside the region in the
# tumour (minor-allele fraction 0.2). Every random choice follows --seed.
#
# Usage: make_contamination_data.sh [options] OUTDIR
#   --start N    1-based start of the window on chr20 (default 3000001)
#   --length N   window length (default 300000)
#   --tdepth N   tumour depth (default 60)
#   --ndepth N   normal depth (default 30)
#   --mix LIST   comma-separated contamination fractions (default 0.05)
#   --loh S-E    1-based region on the window contig (default none)
#   --seed N     (default 1)
#   --threads N  bwa and samtools threads (default 2)
# Writes into OUTDIR: ref.fa (+ .fai, .dict; contig 20_<start>), pop.vcf.gz (+ .tbi),
# truth.tsv, normal.bam, other.bam and tumor_<c>.bam for each fraction (each with .bai).
set -euo pipefail

start=3000001 length=300000 tdepth=60 ndepth=30 mix=0.05 loh='' seed=1 threads=2
ref=/usr/share/doc/vt/examples/ref/20.fa.gz
while [ $# -gt 1 ]; do
  case $1 in
    --start) start=$2 ;;
    --length) length=$2 ;;
    --tdepth) tdepth=$2 ;;
    --ndepth) ndepth=$2 ;;
    --mix) mix=$2 ;;
    --loh) loh=$2 ;;
    --seed) seed=$2 ;;
    --threads) threads=$2 ;;
    *) echo "make_contamination_data.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ $# -eq 1 ] || { sed -n '2,22p' "$0" >&2; exit 2; }
out=$1
for tool in samtools bwa art_illumina bgzip tabix; do
  command -v $tool >/dev/null || { echo "make_contamination_data.sh: $tool is not installed" >&2; exit 77; }
done
[ -r "$ref" ] || { echo "make_contamination_data.sh: $ref is missing (package vt)" >&2; exit 77; }
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

end=$((start + length - 1))
contig=20_$start
samtools faidx "$ref" "20:$start-$end" | sed "1s/.*/>$contig/" > "$work/ref.fa"
samtools faidx "$work/ref.fa"
samtools dict -a GRCh37 -s "Homo sapiens" -u ref.fa "$work/ref.fa" -o "$work/ref.dict"
"$py" "$here/make_contamination_sites.py" "$work/ref.fa" "$work" --seed "$seed" ${loh:+--loh "$loh"}
bgzip -f "$work/pop.vcf"
tabix -f -p vcf "$work/pop.vcf.gz"
bwa index "$work/ref.fa" 2>/dev/null

# simulate NAME FASTA DEPTH SEED: 2x101 pairs of one haplotype.
simulate() {
  art_illumina -ss HS25 -i "$2" -p -l 101 -f "$3" -m 350 -s 50 -rs "$4" -na -o "$work/$1." >"$work/art.log" 2>&1
}
# align NAME ID SM FASTQ-PREFIX...: all pairs of the prefixes in one sorted BAM.
align() {
  local name=$1 id=$2 sm=$3
  shift 3
  local r1=() r2=()
  for p in "$@"; do r1+=("$work/$p.1.fq"); r2+=("$work/$p.2.fq"); done
  bwa mem -t "$threads" -R "@RG\tID:$id\tSM:$sm\tPL:ILLUMINA" "$work/ref.fa" <(cat "${r1[@]}") <(cat "${r2[@]}") \
    2>/dev/null | samtools sort -@ "$threads" -o "$work/$name.bam" - 2>/dev/null
}
half() { awk -v d="$1" 'BEGIN { printf "%g", d / 2 }'; }

th=$(half "$tdepth")
nh=$(half "$ndepth")
simulate tA1 "$work/A.hap1.fa" "$th" $((seed * 100 + 1))
if [ -n "$loh" ]; then
  simulate tA2 "$work/A.hap2.out.fa" "$th" $((seed * 100 + 2))
  simulate tA3 "$work/A.hap2.loh.fa" "$(awk -v d="$th" 'BEGIN { printf "%g", d / 4 }')" $((seed * 100 + 3))
  align tumorA tumor TUMOR tA1 tA2 tA3
else
  simulate tA2 "$work/A.hap2.fa" "$th" $((seed * 100 + 2))
  align tumorA tumor TUMOR tA1 tA2
fi
simulate tB1 "$work/B.hap1.fa" "$th" $((seed * 100 + 4))
simulate tB2 "$work/B.hap2.fa" "$th" $((seed * 100 + 5))
align tumorB tumor TUMOR tB1 tB2
simulate nA1 "$work/A.hap1.fa" "$nh" $((seed * 100 + 6))
simulate nA2 "$work/A.hap2.fa" "$nh" $((seed * 100 + 7))
align normal normal NORMAL nA1 nA2
# A normal of the contaminant B, for a pair of two people (a sample swap).
simulate oB1 "$work/B.hap1.fa" "$nh" $((seed * 100 + 8))
simulate oB2 "$work/B.hap2.fa" "$nh" $((seed * 100 + 9))
align other other OTHER oB1 oB2

for c in ${mix//,/ }; do
  keep=$(awk -v c="$c" 'BEGIN { printf "%g", 1 - c }')
  parts=()
  if awk -v c="$c" 'BEGIN { exit !(c > 0) }'; then
    samtools view -b --subsample "$c" --subsample-seed "$seed" -o "$work/b.bam" "$work/tumorB.bam"
    parts+=("$work/b.bam")
  fi
  if awk -v k="$keep" 'BEGIN { exit !(k < 1) }'; then
    samtools view -b --subsample "$keep" --subsample-seed "$seed" -o "$work/a.bam" "$work/tumorA.bam"
    parts+=("$work/a.bam")
  else
    parts+=("$work/tumorA.bam")
  fi
  # -c: one read group, as the reads of A and B were aligned under the same one.
  samtools merge -c -f -o "$work/tumor_$c.bam" "${parts[@]}"
  samtools index "$work/tumor_$c.bam"
done
samtools index "$work/normal.bam"
samtools index "$work/other.bam"
mv "$work"/ref.fa "$work"/ref.fa.fai "$work"/ref.dict "$work"/pop.vcf.gz "$work"/pop.vcf.gz.tbi \
  "$work"/truth.tsv "$work"/normal.bam "$work"/normal.bam.bai "$work"/other.bam "$work"/other.bam.bai \
  "$work"/tumor_*.bam "$work"/tumor_*.bam.bai "$out"/
