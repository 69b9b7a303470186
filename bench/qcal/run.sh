#!/usr/bin/env bash
# Base-quality recalibration against its peers on the large simulated germline
# set of bench/germline/simulate.sh, in one run:
#   - QualCal at -t 1, CPU, against samtools calmd -b -r (BAQ of every read);
#   - QualCal's wall-clock speed-up from -t 1 to -t 8;
#   - applying the table while reading: ReadWriter with -q against without, -t 8;
#   - applying the table to decoded reads against only decoding them (bench_qcal_apply).
# Usage: bench/qcal/run.sh DATA_DIR [RELEASE_BUILD_DIR [BENCH_BUILD_DIR]]
#   DATA_DIR holds ref.fa, sim.bam and truth.vcf.gz (simulate.sh's outputs);
#   the release build gives the driver, the bench build bench_qcal_apply (optional).
# Known sites: every other truth record (fixed, so runs compare).
set -euo pipefail
data=$1
build=${2:-build/release}
benchBuild=${3:-}
driver=$build/driver
ref=$data/ref.fa bam=$data/sim.bam
for tool in samtools bgzip tabix /usr/bin/time; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{ zcat "$data/truth.vcf.gz" | grep '^#'; zcat "$data/truth.vcf.gz" | grep -v '^#' | awk 'NR % 2 == 1'; } |
  bgzip >"$work/known.vcf.gz"
tabix -p vcf "$work/known.vcf.gz"

# CPU (user + system) and wall seconds of a command.
measure() {
  /usr/bin/time -f "%U %S %e" -o "$work/time" sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }' "$work/time"
}

# Shards of 100 kb: the 2 Mb set would otherwise give the walkers only two shards.
shards="--traverse_param 100000"
read -r ours1 wall1 < <(measure "$driver -t 1 $shards -r $ref -i $bam --algo QualCal -k $work/known.vcf.gz $work/t1.table")
read -r peer peerWall < <(measure "samtools calmd -b -r $bam $ref >$work/calmd.bam")
read -r ours8 wall8 < <(measure "$driver -t 8 $shards -r $ref -i $bam --algo QualCal -k $work/known.vcf.gz $work/t8.table")
cmp -s "$work/t1.table" "$work/t8.table" || { echo "tables of -t 1 and -t 8 differ" >&2; exit 1; }
read -r plainCpu plainWall < <(measure "$driver -t 8 -r $ref -i $bam --algo ReadWriter $work/plain.bam")
read -r qcalCpu qcalWall < <(measure "$driver -t 8 -r $ref -i $bam -q $work/t1.table --algo ReadWriter $work/qcal.bam")
read -r baseCpu baseWall < <(measure "$driver -t 8 -r $ref -i $bam --read_filter QualCalFilter,table=$work/t1.table,indel=false --algo ReadWriter $work/base.bam")

echo "| measure | ours | peer or baseline | ratio | floor | goal |"
echo "|---|---|---|---|---|---|"
awk -v o="$ours1" -v p="$peer" 'BEGIN { printf "| QualCal -t 1 CPU s vs samtools calmd -b -r | %.2f | %.2f | %.2f | <= 1.0 | <= 0.5 |\n", o, p, o / p }'
awk -v a="$wall1" -v b="$wall8" 'BEGIN { printf "| QualCal wall s, -t 8 vs -t 1 (speed-up) | %.2f | %.2f | %.2f | >= 4.8 | >= 6.4 |\n", b, a, a / b }'
awk -v a="$ours1" -v b="$ours8" 'BEGIN { printf "| QualCal CPU s, -t 8 vs -t 1 (extra work) | %.2f | %.2f | %.2f | - | - |\n", b, a, b / a }'
awk -v q="$qcalWall" -v p="$plainWall" 'BEGIN { printf "| ReadWriter -t 8 wall s, with -q vs without | %.2f | %.2f | %.2f | <= 1.3 | <= 1.15 |\n", q, p, q / p }'
awk -v q="$qcalCpu" -v p="$plainCpu" 'BEGIN { printf "| ReadWriter -t 8 CPU s, with -q vs without | %.2f | %.2f | %.2f | - | - |\n", q, p, q / p }'
awk -v q="$baseCpu" -v p="$plainCpu" 'BEGIN { printf "| ReadWriter -t 8 CPU s, with indel=false vs without | %.2f | %.2f | %.2f | - | - |\n", q, p, q / p }'
if [ -n "$benchBuild" ] && [ -x "$benchBuild/bench/bench_qcal_apply" ]; then
  QV_BENCH_QCAL_BAM=$bam QV_BENCH_QCAL_TABLE=$work/t1.table "$benchBuild/bench/bench_qcal_apply" --benchmark_filter=RecalibrateVsDecode \
    --benchmark_format=csv 2>/dev/null >"$work/apply.csv"
  "${PYTHON:-/usr/bin/python3}" - "$work/apply.csv" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
head = rows[0]
for r in rows[1:]:
    if "RecalibrateVsDecode" in r[0]:
        v = dict(zip(head, r))
        print("| decode + recalibrate vs decode, CPU s | %.2f | %.2f | %.2f | <= 1.3 | <= 1.1 |"
              % (float(v["recalibrate_s"]), float(v["decode_s"]), float(v["ratio"])))
PY
fi
