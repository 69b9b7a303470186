#!/usr/bin/env bash
# Germlane against Zovidudiru and the peers on the large set of simulate.sh,
# in one run: the score.py table (Germlane default, --var_type snp,
# --trim_str_errors 2, Zovidudiru, freebayes, bcftools call), CPU at -t 1
# against freebayes, Germlane / Zovidudiru wall at -t 8, and the -t 1 / -t 8
# identity of Germlane's records.
# Usage: bench/germline/germlane.sh DATA_DIR [RELEASE_BUILD_DIR]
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

shards="--traverse_param 100000"
read -r g1 gw1 < <(measure "$driver -t 1 $shards -r $ref -i $bam --algo Germlane $work/g1.vcf.gz")
read -r fb fbw < <(measure "freebayes -f $ref $bam | bgzip > $work/fb.vcf.gz")
read -r bc bcw < <(measure "bcftools mpileup -f $ref $bam -Ou | bcftools call -mv -Oz -o $work/bc.vcf.gz")
read -r g8 gw8 < <(measure "$driver -t 8 $shards -r $ref -i $bam --algo Germlane $work/g8.vcf.gz")
read -r z8 zw8 < <(measure "$driver -t 8 $shards -r $ref -i $bam --algo Zovidudiru $work/z8.vcf.gz")
read -r s8 sw8 < <(measure "$driver -t 8 $shards -r $ref -i $bam --algo Germlane --var_type snp $work/s8.vcf.gz")
read -r t8 tw8 < <(measure "$driver -t 8 $shards -r $ref -i $bam --algo Germlane --trim_str_errors 2 $work/t8.vcf.gz")
cmp <(bcftools view -H "$work/g1.vcf.gz") <(bcftools view -H "$work/g8.vcf.gz") >/dev/null ||
  echo "warning: -t 1 and -t 8 records differ" >&2
echo "indel records with --var_type snp: $(bcftools view -H -v indels "$work/s8.vcf.gz" | wc -l)"

python3 "$here/score.py" --ref "$ref" --truth "$data/truth.vcf.gz" germlane="$work/g1.vcf.gz" \
  germlane_snp="$work/s8.vcf.gz" germlane_str2="$work/t8.vcf.gz" zovidudiru="$work/z8.vcf.gz" \
  freebayes="$work/fb.vcf.gz" bcftools="$work/bc.vcf.gz"
echo
echo "| measure | ours | other | ratio | floor | goal |"
echo "|---|---|---|---|---|---|"
awk -v o="$g1" -v p="$fb" 'BEGIN { printf "| CPU s at -t 1 vs freebayes | %.2f | %.2f | %.2f | <= 1.0 | - |\n", o, p, o / p }'
awk -v a="$gw8" -v b="$zw8" 'BEGIN { printf "| wall s at -t 8 vs Zovidudiru | %.2f | %.2f | %.2f | <= 1.5 | <= 1.2 |\n", a, b, a / b }'
