#!/usr/bin/env bash
# Zovidudiru against freebayes and bcftools on the harder germline set of
# simulate_hard.sh (made once into DATA_DIR): zovidudiru.sh's run (the
# score.py table, with the 1/2 SNP sites whose both alleles are called, and
# the CPU figures), then this set's floors: Zovidudiru's SNP F1 at least the
# better peer's - 0.0005 and its indel F1 at least 0.985 (exit 1 otherwise).
# Usage: bench/germline/zovidudiru_hard.sh DATA_DIR [RELEASE_BUILD_DIR]
set -euo pipefail
data=$1
build=${2:-build/release}
here=$(cd "$(dirname "$0")" && pwd)
[ -s "$data/sim.bam" ] || "$here/simulate_hard.sh" "$data"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$here/zovidudiru.sh" "$data" "$build" | tee "$out"
echo
# score.py rows: name, snp_P, snp_R, snp_F1, indel_P, indel_R, indel_F1, ...
awk '$1 == "zovidudiru" { snp = $4; indel = $7 }
     $1 == "freebayes" || $1 == "bcftools" { if ($4 > peer) peer = $4 }
     END {
       print "| floor on the harder set | ours | needed | met |"
       print "|---|---|---|---|"
       ok1 = snp >= peer - 0.0005; ok2 = indel >= 0.985
       printf "| SNP F1 >= better peer - 0.0005 | %.4f | %.4f | %s |\n", snp, peer - 0.0005, ok1 ? "yes" : "NO"
       printf "| indel F1 >= 0.985 | %.4f | 0.9850 | %s |\n", indel, ok2 ? "yes" : "NO"
       exit !(ok1 && ok2)
     }' "$out"
