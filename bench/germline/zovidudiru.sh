#!/usr/bin/env bash
# Zovidudiru against its peers on the large simulated germline set of
# simulate.sh, in one run:
#   - accuracy of Zovidudiru, `freebayes -f ref.fa` and
#     `bcftools mpileup -f ref.fa | bcftools call -mv` on the same BAM (score.py);
#   - CPU (user + system) at -t 1 of each;
#   - Zovidudiru's wall-clock speed-up from -t 1 to -t 8 and the cost of
#     --bam_output at -t 8;
#   - the activity pass alone (--assemble_mode 5: no assembler runs) against
#     `bcftools mpileup -f ref.fa -Ou sim.bam`.
# Usage: bench/germline/zovidudiru.sh DATA_DIR [RELEASE_BUILD_DIR]
#   DATA_DIR holds ref.fa, sim.bam and truth.vcf.gz (simulate.sh's outputs).
set -euo pipefail
data=$1
build=${2:-build/release}
driver=$build/driver
here=$(cd "$(dirname "$0")" && pwd)
ref=$data/ref.fa bam=$data/sim.bam
for tool in bcftools freebayes /usr/bin/time; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {
  /usr/bin/time -f "%U %S %e" -o "$work/time" sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }' "$work/time"
}

# Shards of 100 kb: the 2 Mb set would otherwise give the walkers only two shards.
shards="--traverse_param 100000"
read -r z1 zw1 < <(measure "$driver -t 1 $shards -r $ref -i $bam --algo Zovidudiru $work/z1.vcf.gz")
read -r fb fbw < <(measure "freebayes -f $ref $bam | bgzip > $work/fb.vcf.gz")
read -r bc bcw < <(measure "bcftools mpileup -f $ref $bam -Ou | bcftools call -mv -Oz -o $work/bc.vcf.gz")
read -r z8 zw8 < <(measure "$driver -t 8 $shards -r $ref -i $bam --algo Zovidudiru $work/z8.vcf.gz")
read -r zb8 zbw8 < <(measure "$driver -t 8 $shards -r $ref -i $bam --algo Zovidudiru --bam_output $work/hap.bam $work/zb8.vcf.gz")
read -r act actw < <(measure "$driver -t 1 $shards -r $ref -i $bam --algo Zovidudiru --assemble_mode 5 $work/act.vcf.gz")
read -r mp mpw < <(measure "bcftools mpileup -f $ref -Ou $bam > /dev/null")
cmp <(bcftools view -H "$work/z1.vcf.gz") <(bcftools view -H "$work/z8.vcf.gz") >/dev/null ||
  echo "warning: -t 1 and -t 8 records differ" >&2

python3 "$here/score.py" --ref "$ref" --truth "$data/truth.vcf.gz" \
  zovidudiru="$work/z1.vcf.gz" freebayes="$work/fb.vcf.gz" bcftools="$work/bc.vcf.gz"
echo
echo "| measure | ours | peer | ratio | floor | goal |"
echo "|---|---|---|---|---|---|"
awk -v o="$z1" -v p="$fb" 'BEGIN { printf "| CPU s at -t 1 vs freebayes | %.2f | %.2f | %.2f | <= 1.0 | - |\n", o, p, o / p }'
awk -v o="$z1" -v p="$bc" 'BEGIN { printf "| CPU s at -t 1 vs bcftools mpileup\\|call | %.2f | %.2f | %.2f | - | <= 1.0 |\n", o, p, o / p }'
awk -v a="$zw1" -v b="$zw8" 'BEGIN { printf "| wall s -t 8 vs -t 1 (speed-up) | %.2f | %.2f | %.2f | >= 6.4 | - |\n", b, a, a / b }'
awk -v a="$zbw8" -v b="$zw8" 'BEGIN { printf "| wall s -t 8 with --bam_output vs without | %.2f | %.2f | %.2f | <= 1.2 | <= 1.05 |\n", a, b, a / b }'
awk -v a="$act" -v b="$mp" 'BEGIN { printf "| activity pass CPU s vs bcftools mpileup | %.2f | %.2f | %.2f | <= 1.0 | <= 0.5 |\n", a, b, a / b }'
