#!/usr/bin/env bash
# Zovidudiru, freebayes and bcftools on reads whose base qualities are low or
# fall along the read, aligned to the whole of GRCh37 chr20 (Debian
# vt-examples): a window with planted SNPs and indels (plant_variants.py),
# read from both haplotypes by
#   dwgsim: 2x101, 2 % uniform base errors, 10x (the demo's kind of reads);
#   msv3:   art_illumina's MiSeq v3 profile, 2x250, 20x;
# bwa mem against chr20, each caller on the window only, scored by score.py,
# with CPU (user + system) at -t 1 side by side.
# Usage: bench/germline/lowqual.sh dwgsim|msv3 DATA_DIR [RELEASE_BUILD_DIR] [--start N] [--length N]
#   DATA_DIR keeps chr20.fa and its bwa index (made once) and the set's BAM and truth.
set -euo pipefail
kind=$1 data=$2
shift 2
build=build/release
[ $# -gt 0 ] && [ "${1#--}" = "$1" ] && { build=$1; shift; }
start=3000001 length=1000000 seed=3
while [ $# -gt 1 ]; do
  case $1 in
    --start) start=$2 ;;
    --length) length=$2 ;;
    *) echo "lowqual.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
driver=$(cd "$build" && pwd)/driver
here=$(cd "$(dirname "$0")" && pwd)
for tool in samtools bwa dwgsim art_illumina bcftools freebayes bgzip tabix /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "lowqual.sh: needs $tool" >&2; exit 2; }
done
end=$((start + length - 1))
region=20:$start-$end
mkdir -p "$data"
ref=$data/chr20.fa
if [ ! -s "$ref.bwt" ]; then
  samtools faidx /usr/share/doc/vt/examples/ref/20.fa.gz 20 > "$ref"
  samtools faidx "$ref"
  samtools dict -a GRCh37 -s "Homo sapiens" -u chr20.fa "$ref" -o "${ref%.fa}.dict"
  bwa index "$ref" 2>/dev/null
fi
set_dir=$data/$kind-$start-$length
bam=$set_dir/sim.bam
if [ ! -s "$bam.bai" ]; then
  mkdir -p "$set_dir"
  work=$(mktemp -d "$set_dir/.work.XXXXXX")
  samtools faidx "$ref" "$region" | sed '1s/.*/>win/' > "$work/win.fa"
  python3 "$here/plant_variants.py" "$work/win.fa" "$work" --seed "$seed" --samples 1 >/dev/null
  # Window coordinates back to chr20's.
  awk -v off=$((start - 1)) 'BEGIN { OFS = "\t" }
       /^##contig/ { print "##contig=<ID=20,length=63025520>"; next } /^#/ { print; next }
       { $1 = "20"; $2 += off; print }' "$work/truth.vcf" |
    bcftools sort -Oz -o "$set_dir/truth.vcf.gz" 2>/dev/null
  tabix -f -p vcf "$set_dir/truth.vcf.gz"
  for hap in 1 2; do
    if [ "$kind" = dwgsim ]; then
      # Read pairs for 5x per haplotype; no mutations of its own (-r 0), no random pairs.
      pairs=$((length * 5 / 202))
      dwgsim -z $((seed * 10 + hap)) -N "$pairs" -1 101 -2 101 -d 350 -s 30 -e 0.02 -E 0.02 -r 0 -y 0 \
        "$work/s1.hap$hap.fa" "$work/h$hap" >/dev/null 2>&1
      zcat "$work/h$hap.bwa.read1.fastq.gz" > "$work/h$hap.1.fq"
      zcat "$work/h$hap.bwa.read2.fastq.gz" > "$work/h$hap.2.fq"
    else
      art_illumina -ss MSv3 -i "$work/s1.hap$hap.fa" -p -l 250 -f 10 -m 500 -s 50 -rs $((seed * 10 + hap)) \
        -na -o "$work/h$hap." >/dev/null 2>&1
    fi
  done
  cat "$work/h1.1.fq" "$work/h2.1.fq" > "$work/r1.fq"
  cat "$work/h1.2.fq" "$work/h2.2.fq" > "$work/r2.fq"
  bwa mem -K 10000000 -t 4 -R '@RG\tID:s1\tSM:s1\tPL:ILLUMINA' "$ref" "$work/r1.fq" "$work/r2.fq" 2>/dev/null |
    samtools sort --no-PG -@ 2 -o "$bam" - 2>/dev/null
  samtools index "$bam"
  rm -rf "$work"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
measure() {
  /usr/bin/time -f "%U %S" -o "$out/time" sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  awk '{ printf "%.2f\n", $1 + $2 }' "$out/time"
}
cz=$(measure "$driver -t 1 -r $ref -i $bam --interval $region --algo Zovidudiru $out/zovidudiru.vcf.gz")
cf=$(measure "freebayes -f $ref -r $region $bam | bgzip > $out/freebayes.vcf.gz")
cb=$(measure "bcftools mpileup -f $ref -r $region $bam -Ou | bcftools call -mv -Oz -o $out/bcftools.vcf.gz")
# freebayes writes every candidate, most at QUAL near 0; its usual QUAL >= 20 cut beside it.
bcftools view -i 'QUAL >= 20' -Oz -o "$out/freebayes_q20.vcf.gz" "$out/freebayes.vcf.gz"
echo "$kind set: $region, $(samtools view -c -F 0x900 "$bam") reads"
python3 "$here/score.py" --ref "$ref" --truth "$set_dir/truth.vcf.gz" zovidudiru="$out/zovidudiru.vcf.gz" \
  freebayes="$out/freebayes.vcf.gz" freebayes_q20="$out/freebayes_q20.vcf.gz" bcftools="$out/bcftools.vcf.gz"
echo "CPU s at -t 1: zovidudiru $cz, freebayes $cf, bcftools mpileup|call $cb"
