#!/usr/bin/env bash
# The Python algo against samtools on simulated data (bench/python/make_data.py,
# seed 11): a no-op script vs `samtools view -c`, the depth script over 10 Mb
# vs `samtools depth -a -r`, and -t 8 vs -t 1. Prints one table of wall and
# CPU seconds and the ratios.
# Usage: run.sh DRIVER WORKDIR [READS]   (default 9,000,000 reads: a BAM of about 1.1 GB)
set -euo pipefail
driver=$(realpath "$1") work=$2 reads=${3:-9000000}
here=$(cd "$(dirname "$0")" && pwd)
depth_script="$here/../../tests/e2e/python/depth.py"
mkdir -p "$work"
cd "$work"
if [ ! -f reads.bam ]; then
  /usr/bin/python3 "$here/make_data.py" ref.fa "$reads" | samtools view -@2 -b -o reads.bam -
  samtools index reads.bam
  samtools faidx ref.fa
fi
echo "BAM: $(du -m reads.bam | cut -f1) MB, $(samtools idxstats reads.bam | awk '{n += $3} END {print n}') reads"

# "wall cpu" seconds of a command, its output to out.txt.
timed() {
  /usr/bin/time -f "%e %U %S" -o time.txt "$@" >out.txt 2>err.txt || { cat err.txt >&2; exit 1; }
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' time.txt
}
row() { printf "%-34s %8s %8s\n" "$1" "$2" "$3"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

row "run" "wall s" "cpu s"
read -r sw sc < <(timed samtools view -c -@2 reads.bam)
row "samtools view -c -@2" "$sw" "$sc"
read -r nw nc < <(timed "$driver" -r ref.fa -i reads.bam -t 2 --algo Python "$here/noop.py")
row "driver -t 2 Python noop.py" "$nw" "$nc"
read -r n1w n1c < <(timed "$driver" -r ref.fa -i reads.bam -t 1 --algo Python "$here/noop.py")
row "driver -t 1 Python noop.py" "$n1w" "$n1c"
read -r n8w n8c < <(timed "$driver" -r ref.fa -i reads.bam -t 8 --algo Python "$here/noop.py")
row "driver -t 8 Python noop.py" "$n8w" "$n8c"
read -r dw dc < <(timed samtools depth -a -r chr1:1-10000000 reads.bam)
cp out.txt depth_samtools.txt
row "samtools depth -a -r chr1:1-10000000" "$dw" "$dc"
read -r pw pc < <(timed "$driver" -r ref.fa -i reads.bam -t 2 --interval chr1:1-10000000 \
  --algo Python "$depth_script" Algo depth_python.txt chr1 0 10000000)
row "driver -t 2 Python depth.py 10 Mb" "$pw" "$pc"
cmp -s depth_python.txt depth_samtools.txt && same=yes || same=NO
echo
echo "noop -t 2 / samtools view -c -@2 (wall): $(ratio "$nw" "$sw")   (floor 2, stretch 1.2)"
echo "depth -t 2 / samtools depth (wall):       $(ratio "$pw" "$dw")   (floor 5, stretch 2); outputs equal: $same"
echo "noop -t 8 / -t 1 (wall):                  $(ratio "$n8w" "$n1w")   (not above 1)"
