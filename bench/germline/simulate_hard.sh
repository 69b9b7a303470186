#!/usr/bin/env bash
# The harder germline set: another chr20 window than simulate.sh's default
# (chr20:5,500,001-7,500,000), 20x, indels at three times the usual rate
# (1.2e-3) and up to 40 b, SNPs as usual (2 % of SNP sites triallelic, called
# 1/2). Fixed seeds: a run is repeatable.
# Usage: bench/germline/simulate_hard.sh OUTDIR [--threads N]
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,7p' "$0" >&2; exit 2; }
out=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/simulate.sh" --start 5500001 --length 2000000 --depth 20 --indel-rate 1.2e-3 --max-indel 40 \
  --seed 11 "$@" "$out"
