#!/usr/bin/env bash
# RNASplitReadsAtJunction against our ReadWriter on the same spliced BAM, in
# one run. No Debian package splits RNA reads at junctions, so the ReadWriter
# (the same decode, sort and write path without the splitting) is the
# yardstick; samtools view -b + index is timed alongside for scale.
#
# Usage: bench.sh [--driver PATH] [--threads N] [--repeats N] WORKDIR
#   --driver   the driver to time (default build/release/driver)
#   --threads  -t of the driver and -@ of samtools (default 8)
#   --repeats  timed runs of each command; the median is reported (default 3)
# The data (tests/e2e/data/make_rna_data.sh --bench, fixed seeds: simulated
# 2x100 pairs with true spliced alignments over copies of the GRCh37 chr20
# and chr21 200 kb slices, >= 1 GB) is made in WORKDIR when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
driver=$root/build/release/driver threads=8 repeats=3
while [ $# -gt 1 ]; do
  case $1 in
    --driver) driver=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
work=$1
mkdir -p "$work"
[ -f "$work/bench.bam.bai" ] || "$root/tests/e2e/data/make_rna_data.sh" --bench "$work"
ref=$work/bench.fa in=$work/bench.bam
cd "$work"

# Median wall and CPU (user + sys) seconds of a command over the repeats.
timeit() {
  local label=$1; shift
  for ((i = 0; i < repeats; i++)); do
    /usr/bin/time -f "%e %U %S" -o time.$i "$@" >/dev/null 2>run.log || { cat run.log >&2; exit 1; }
  done
  cat time.* | python3 -c '
import statistics, sys
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
print(sys.argv[1], "%.2f" % statistics.median(r[0] for r in rows), "%.2f" % statistics.median(r[1] + r[2] for r in rows))
' "$label" >>times.txt
  rm -f time.*
}
rm -f times.txt
timeit samtools sh -c "samtools view -b -@$threads $in -o peer.bam && samtools index peer.bam"
timeit ReadWriter "$driver" -t "$threads" -r "$ref" -i "$in" --algo ReadWriter rw.bam
timeit RNASplit "$driver" -t "$threads" -r "$ref" -i "$in" --algo RNASplitReadsAtJunction split.bam
timeit RNASplit_ignore "$driver" -t "$threads" -r "$ref" -i "$in" --algo RNASplitReadsAtJunction \
  --ignore_overhang plain.bam

records_in=$(samtools idxstats "$in" | awk '{ n += $3 + $4 } END { print n }')
records_out=$(samtools idxstats split.bam | awk '{ n += $3 + $4 } END { print n }')
echo
echo "RNASplitReadsAtJunction on $in ($(du -h "$in" | cut -f1), $records_in records -> $records_out)," \
  "$threads threads, median of $repeats runs"
awk '
  { l[NR] = $1; w[NR] = $2; c[NR] = $3; if ($1 == "ReadWriter") { rw = $2; rc = $3 } }
  END {
    printf "%-16s %8s %8s %14s %14s\n", "command", "wall s", "cpu s", "wall/ReadWriter", "cpu/ReadWriter"
    for (i = 1; i <= NR; i++)
      printf "%-16s %8.2f %8.2f %14.2f %14.2f\n", l[i], w[i], c[i], w[i] / rw, c[i] / rc
  }' times.txt
