#!/usr/bin/env bash
# TNfilter against the planted truth of the 2-Mb tumor/normal pair
# (tests/e2e/data/onco/make_somatic_data.sh 2000000 DIR, fixed seeds; made in
# DIR when DIR/ref.fa is missing; never committed): VEverazerava2 calls the
# pair with its panel of normals, and tumor-only with the germline resource as
# well (normalised); TNfilter (all nineteen filters, -t 8) filters both. Calls and truth are
# normalised with `bcftools norm -m -both -f ref.fa` and scored by
# tests/e2e/onco_genotyping_eval.py (alleles matched as bcftools isec does).
# Prints, per mode, the caller's precision at TLOD >= 6.3, the PASS precision
# (floor: the caller's own; stretch 0.98; tumor-only floor 0.9), the recall at
# AF >= 0.1 of all calls and of the PASS ones and the loss in points (floor 5,
# stretch 2), and the CPU seconds of the caller and the filter.
# Usage: tnfilter_truth.sh DRIVER DIR [WORK]
set -euo pipefail
driver=$1 data=$2 work=${3:-/tmp/tnfilter_truth}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
eval=$root/tests/e2e/onco_genotyping_eval.py
[ -s "$data/ref.fa" ] || "$root/tests/e2e/data/onco/make_somatic_data.sh" 2000000 "$data" >/dev/null
rm -rf "$work"
mkdir -p "$work"
cd "$work"
ref=$data/ref.fa
cpu() { awk '{ printf "%.2f", $1 + $2 }' "$1"; }
timed() {  # timed TAG COMMAND...: CPU seconds (user + system) into TAG.cpu
  local tag=$1
  shift
  /usr/bin/time -f '%U %S' -o "$tag.cpu" "$@" 2>"$tag.log" || { tail -5 "$tag.log" >&2; exit 1; }
}
norm() { bcftools norm -f "$ref" -m -both "$1" 2>/dev/null | grep -v '^##' > "$2"; }
norm "$data/somatic_truth.vcf.gz" truth.vcf
norm "$data/germline_truth.vcf.gz" germ.vcf
# The data script writes the resource's indels where the simulator put them,
# not left-aligned; the caller matches alleles as written, so it is
# normalised first, as any resource given to a caller should be.
bcftools norm -f "$ref" -m -both "$data/germline_resource.vcf.gz" -Oz -o resource.vcf.gz 2>/dev/null
tabix -p vcf resource.vcf.gz

for mode in tn to; do
  if [ $mode = tn ]; then
    inputs=(-i "$data/tumor.bam" -i "$data/normal.bam")
    names=(--tumor_sample TUMOR --normal_sample NORMAL)
    extra=()
    floor=
  else
    inputs=(-i "$data/tumor.bam")
    names=(--tumor_sample TUMOR)
    extra=(--germline_vcf resource.vcf.gz)
  fi
  timed call.$mode "$driver" -t 8 -r "$ref" "${inputs[@]}" --algo VEverazerava2 "${names[@]}" \
    --pon "$data/pon.vcf.gz" "${extra[@]}" calls.$mode.vcf.gz
  timed filter.$mode "$driver" -t 8 -r "$ref" --algo TNfilter -v calls.$mode.vcf.gz "${names[@]}" \
    filtered.$mode.vcf.gz
  norm calls.$mode.vcf.gz calls.$mode.vcf
  norm filtered.$mode.vcf.gz filtered.$mode.vcf
  raw=$(/usr/bin/python3 "$eval" calls.$mode.vcf truth.vcf germ.vcf | grep '^precision TLOD')
  own=$(echo "$raw" | awk '{ print $5 }')
  [ $mode = tn ] && floor=$own || floor=0.9
  echo "== $mode: caller CPU $(cpu call.$mode.cpu) s, TNfilter -t 8 CPU $(cpu filter.$mode.cpu) s"
  echo "caller's $raw"
  /usr/bin/python3 "$eval" filtered.$mode.vcf truth.vcf germ.vcf --pass --min-pass-precision "$floor" \
    --max-recall-loss 5 | grep -e '^PASS' -e '^recall AF' || echo "$mode: a floor is missed"
  bcftools query -f '%FILTER\n' filtered.$mode.vcf.gz | tr ';' '\n' | sort | uniq -c | sort -nr |
    awk '{ printf "%s %s; ", $2, $1 } END { print "" }'
done
