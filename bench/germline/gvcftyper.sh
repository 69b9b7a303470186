#!/usr/bin/env bash
# GVCFtyper against its peers on a simulated cohort (simulate.sh --samples N),
# in one run:
#   - per-sample GVCFs from Zovidudiru, joint-genotyped by GVCFtyper, against
#     Zovidudiru run on all BAMs together (joint_compare.py: site Jaccard and
#     per-sample GT agreement after bcftools norm -m -any);
#   - accuracy against the truth (score.py) of GVCFtyper, the joint
#     Zovidudiru run, multi-sample `bcftools mpileup | bcftools call -mv` and
#     `freebayes`;
#   - one GVCF joint-called against Zovidudiru's VCF of the same BAM;
#   - CPU at -t 1 of GVCFtyper and of `bcftools merge -g ref.fa | bcftools
#     call -m` on COPIES inputs (the cohort's GVCFs copied and renamed with
#     bcftools reheader -s), sample-positions per second at -t 1 and -t 8,
#     and peak RSS.
# Usage: bench/germline/gvcftyper.sh DATA_DIR [RELEASE_BUILD_DIR] [COPIES]
#   DATA_DIR holds ref.fa, s1.bam .. sN.bam and truth.vcf.gz.
set -euo pipefail
data=$1
build=${2:-build/release}
copies=${3:-50}
driver=$build/driver
here=$(cd "$(dirname "$0")" && pwd)
ref=$data/ref.fa
for tool in bcftools freebayes /usr/bin/time; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t bams < <(ls "$data"/s*.bam | sort -V)
[ "${#bams[@]}" -ge 1 ] || { echo "no s*.bam in $data" >&2; exit 1; }

# CPU (user + system), wall and peak RSS (KB) of one command.
measure() {
  /usr/bin/time -f "%U %S %e %M" -o "$work/time" sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  awk '{ printf "%.2f %.2f %d\n", $1 + $2, $3, $4 }' "$work/time"
}

gvcfs=()
inputs=()
for b in "${bams[@]}"; do
  s=$(basename "$b" .bam)
  "$driver" -t 8 -r "$ref" -i "$b" --algo Zovidudiru --emit_mode gvcf "$work/$s.g.vcf.gz" 2>/dev/null
  gvcfs+=("$work/$s.g.vcf.gz")
  inputs+=(-i "$b")
done
"$driver" -t 8 -r "$ref" "${inputs[@]}" --algo Zovidudiru "$work/direct.vcf.gz" 2>/dev/null
read -r g1 gw1 grss < <(measure "$driver -t 1 -r $ref --algo GVCFtyper $work/joint.vcf.gz ${gvcfs[*]}")
bcftools mpileup -f "$ref" "${bams[@]}" -Ou 2>/dev/null | bcftools call -mv -Oz -o "$work/bc.vcf.gz" 2>/dev/null
freebayes -f "$ref" "${bams[@]}" | bgzip > "$work/fb.vcf.gz"

echo "== GVCFtyper vs Zovidudiru on the ${#bams[@]} BAMs together"
python3 "$here/joint_compare.py" --ref "$ref" "$work/joint.vcf.gz" "$work/direct.vcf.gz"
echo "== One GVCF vs Zovidudiru's VCF of the same BAM"
"$driver" -t 8 -r "$ref" --algo GVCFtyper "$work/single.vcf.gz" "${gvcfs[0]}" 2>/dev/null
"$driver" -t 8 -r "$ref" -i "${bams[0]}" --algo Zovidudiru "$work/single_direct.vcf.gz" 2>/dev/null
python3 "$here/joint_compare.py" --ref "$ref" "$work/single.vcf.gz" "$work/single_direct.vcf.gz"
echo "== Against the truth"
python3 "$here/score.py" --ref "$ref" --truth "$data/truth.vcf.gz" gvcftyper="$work/joint.vcf.gz" \
  zovidudiru_joint="$work/direct.vcf.gz" bcftools="$work/bc.vcf.gz" freebayes="$work/fb.vcf.gz"

# COPIES inputs: the GVCFs again and again under new sample names.
many=()
for i in $(seq 1 "$copies"); do
  src=${gvcfs[$(((i - 1) % ${#gvcfs[@]}))]}
  echo "c$i" > "$work/name"
  bcftools reheader -s "$work/name" -o "$work/c$i.g.vcf.gz" "$src"
  tabix -p vcf "$work/c$i.g.vcf.gz"
  many+=("$work/c$i.g.vcf.gz")
done
sites=$(bcftools view -H "$work/joint.vcf.gz" | wc -l)
positions=$(awk '{ s += $2 } END { print s }' "$ref.fai")
# Shards of 100 kb, so that -t 8 has work for every worker.
read -r m1 mw1 mrss1 < <(measure "$driver -t 1 --traverse_param 100000 -r $ref --algo GVCFtyper $work/m1.vcf.gz ${many[*]}")
read -r m8 mw8 mrss8 < <(measure "$driver -t 8 --traverse_param 100000 -r $ref --algo GVCFtyper $work/m8.vcf.gz ${many[*]}")
cmp <(bcftools view -H "$work/m1.vcf.gz") <(bcftools view -H "$work/m8.vcf.gz") >/dev/null ||
  echo "warning: -t 1 and -t 8 records differ" >&2
echo "== $copies inputs"
# bcftools call -m wants the QS values of mpileup, which merged GVCFs lack:
# then only our own rates are printed.
if bcftools merge -g "$ref" "${many[@]:0:2}" -Ou 2>/dev/null | bcftools call -m -Ou -o /dev/null 2>/dev/null; then
  read -r bm bmw bmrss < <(measure "bcftools merge -g $ref ${many[*]} -Ou | bcftools call -m -Oz -o $work/bm.vcf.gz")
  printf 'CPU at -t 1: GVCFtyper %s s, bcftools merge -g | call -m %s s (ratio %.2f)\n' "$m1" "$bm" \
    "$(echo "$m1 $bm" | awk '{ print $2 > 0 ? $1 / $2 : 0 }')"
else
  echo "bcftools merge -g | bcftools call -m does not call merged GVCFs (no QS): no CPU ratio"
  printf 'CPU at -t 1: GVCFtyper %s s\n' "$m1"
fi
printf 'sample-positions per second: -t 1 %.0f, -t 8 %.0f (wall %s s / %s s); %d variant sites in the cohort\n' \
  "$(echo "$positions $copies $mw1" | awk '{ print $1 * $2 / ($3 > 0 ? $3 : 1) }')" \
  "$(echo "$positions $copies $mw8" | awk '{ print $1 * $2 / ($3 > 0 ? $3 : 1) }')" "$mw1" "$mw8" "$sites"
printf 'peak RSS: -t 1 %d MB, -t 8 %d MB; descriptors held: %d inputs x (workers + 1)\n' \
  $((mrss1 / 1024)) $((mrss8 / 1024)) "$copies"
printf 'GVCFtyper on the %d-sample cohort at -t 1: CPU %s s, peak RSS %d MB\n' "${#bams[@]}" "$g1" $((grss / 1024))
