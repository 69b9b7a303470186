#!/usr/bin/env bash
# Germlane's soft-clip breakends against delly on simulated structural sites,
# in one run: a simulate.sh window with deletions of 100-500 b and insertions
# of 60-150 b (made once into DATA_DIR), Germlane --var_type snp,indel,bnd
# and `delly call -g`, breakpoint recall and precision within 10 b (tests/e2e/sv/sv_truth_match.py) and CPU
# side by side, and the -t 1 / -t 8 identity of Germlane's records.
# Usage: bench/germline/germlane_bnd.sh DATA_DIR [RELEASE_BUILD_DIR]
set -euo pipefail
data=$1
build=${2:-build/release}
driver=$build/driver
here=$(cd "$(dirname "$0")" && pwd)
for tool in bcftools delly /usr/bin/time; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
[ -s "$data/sim.bam" ] || "$here/simulate.sh" --start 3000001 --length 400000 --depth 30 --sv-rate 2.5e-4 \
  --seed 7 "$data"
ref=$data/ref.fa bam=$data/sim.bam
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {
  /usr/bin/time -f "%U %S %e" -o "$work/time" sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }' "$work/time"
}

read -r g1 gw1 < <(measure "$driver -t 1 -r $ref -i $bam --algo Germlane --var_type snp,indel,bnd $work/g1.vcf.gz")
read -r g8 gw8 < <(measure "$driver -t 8 -r $ref -i $bam --algo Germlane --var_type snp,indel,bnd $work/g8.vcf.gz")
read -r d1 dw1 < <(measure "delly call -g $ref -o $work/delly.bcf $bam")
cmp <(bcftools view -H "$work/g1.vcf.gz") <(bcftools view -H "$work/g8.vcf.gz") >/dev/null ||
  echo "warning: -t 1 and -t 8 records differ" >&2
python3 "$here/../../tests/e2e/sv/sv_truth_match.py" "$data/truth.vcf.gz" "$work/g1.vcf.gz" | sed 's/^/germlane /'
python3 "$here/../../tests/e2e/sv/sv_truth_match.py" "$data/truth.vcf.gz" "$work/delly.bcf" | sed 's/^/delly    /'
echo "CPU s at -t 1: germlane $g1 (wall $gw1), delly $d1 (wall $dw1); germlane wall at -t 8 $gw8"
