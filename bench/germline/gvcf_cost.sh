#!/usr/bin/env bash
# Zovidudiru's --emit_mode gvcf against its VCF run on the same BAM, in one run:
#   - CPU (user + system), wall and peak RSS of both at -t 8 (100 kb shards);
#   - the GVCF records at -t 1 and -t 8 with 100 kb and 1 Mb shards, which must
#     all be the same, and, given a second build, the same as that build's
#     (the header's command-line line aside).
# Usage: bench/germline/gvcf_cost.sh DATA_DIR [RELEASE_BUILD_DIR] [OTHER_BUILD_DIR]
#   DATA_DIR holds ref.fa and sim.bam (simulate.sh's outputs).
set -euo pipefail
data=$1
build=${2:-build/release}
other=${3:-}
ref=$data/ref.fa bam=$data/sim.bam
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {
  /usr/bin/time -f "%U %S %e %M" -o "$work/time" sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  awk '{ printf "%.2f %.2f %d\n", $1 + $2, $3, $4 / 1024 }' "$work/time"
}
body() { zcat "$1" | grep -v '^##QuorvaleCommandLine'; }

run="-r $ref -i $bam --algo Zovidudiru"
read -r vc vw vm < <(measure "$build/driver -t 8 --traverse_param 100000 $run $work/v.vcf.gz")
read -r gc gw gm < <(measure "$build/driver -t 8 --traverse_param 100000 $run --emit_mode gvcf $work/g.g.vcf.gz")
same=yes
for t in 1 8; do
  for s in 100000 1000000; do
    "$build/driver" -t $t --traverse_param $s $run --emit_mode gvcf "$work/g$t.$s.g.vcf.gz" >/dev/null 2>&1
    cmp -s <(body "$work/g.g.vcf.gz") <(body "$work/g$t.$s.g.vcf.gz") || { same=no; echo "differs: -t $t, shards $s" >&2; }
    if [ -n "$other" ]; then
      "$other/driver" -t $t --traverse_param $s $run --emit_mode gvcf "$work/o$t.$s.g.vcf.gz" >/dev/null 2>&1
      cmp -s <(body "$work/g.g.vcf.gz") <(body "$work/o$t.$s.g.vcf.gz") ||
        { same=no; echo "differs from $other: -t $t, shards $s" >&2; }
    fi
  done
done

echo "| measure at -t 8 | VCF | GVCF | ratio | floor | goal |"
echo "|---|---|---|---|---|---|"
awk -v a="$vc" -v b="$gc" 'BEGIN { printf "| CPU s | %.2f | %.2f | %.2f | <= 1.5 | <= 1.2 |\n", a, b, b / a }'
awk -v a="$vw" -v b="$gw" 'BEGIN { printf "| wall s | %.2f | %.2f | %.2f | - | - |\n", a, b, b / a }'
awk -v a="$vm" -v b="$gm" 'BEGIN { printf "| peak RSS MB | %d | %d | %.2f | <= 2.0 | - |\n", a, b, b / a }'
echo "GVCF records identical for -t 1/-t 8 and 100 kb/1 Mb shards${other:+ and against $other}: $same"
[ "$same" = yes ]
