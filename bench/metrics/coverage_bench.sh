#!/bin/bash
# CoverageMetrics against its peers, in one run on one data set, -t 1, per-locus
# output on: us (driver --algo CoverageMetrics), `samtools depth -a` writing
# text, and `mosdepth -t 1` with its per-base output (when installed).
# Prints wall and CPU seconds (children's rusage) and the ratios to each peer,
# and how many A/C/G/T loci differ from samtools depth.
# Usage: coverage_bench.sh DRIVER DIR [MBASES] [DEPTH]
# DIR receives the data (make_coverage_data.py, fixed seed) and the outputs;
# it is never inside the tree.
set -euo pipefail
driver=$(readlink -f "$1")
dir=$2
mbases=${3:-5}
depth=${4:-30}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
cd "$dir"
if [ ! -f reads.bam ]; then
  python3 "$here/make_coverage_data.py" . "$mbases" "$depth" | samtools sort -@4 -o reads.bam -
  samtools index reads.bam
fi

# Runs a shell command; prints "wall cpu" seconds of it and its children.
# The children's times are taken before and after: whatever the interpreter
# itself started before the command must not count.
timed() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
cpu = lambda ru: ru.ru_utime + ru.ru_stime
before = cpu(resource.getrusage(resource.RUSAGE_CHILDREN))
t = time.time()
subprocess.run(sys.argv[1], shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.2f %.2f" % (time.time() - t, cpu(resource.getrusage(resource.RUSAGE_CHILDREN)) - before))
PY
}

read us_wall us_cpu < <(timed "$driver -r ref.fa -i reads.bam -t 1 --algo CoverageMetrics depth")
read sd_wall sd_cpu < <(timed "samtools depth -a reads.bam -o sd.txt")
md_wall=- md_cpu=-
if command -v mosdepth >/dev/null; then
  read md_wall md_cpu < <(timed "mosdepth -t 1 md reads.bam")
fi
differ=$(awk -F'\t' 'NR == FNR { if (FNR > 1) d[$1] = $2; next } ($1 ":" $2) in d && d[$1 ":" $2] != $3 { n++ }
  END { print n + 0 }' depth sd.txt)
printf "input: %s bytes, %s records, %s loci\n" "$(stat -c %s reads.bam)" "$(samtools view -c reads.bam)" \
  "$(($(wc -l <depth) - 1))"
printf "%-10s %8s %8s %10s %10s\n" tool wall_s cpu_s ours/wall ours/cpu
printf "%-10s %8s %8s\n" ours "$us_wall" "$us_cpu"
printf "%-10s %8s %8s %10.2f %10.2f\n" samtools "$sd_wall" "$sd_cpu" "$(echo "$us_wall / $sd_wall" | bc -l)" \
  "$(echo "$us_cpu / $sd_cpu" | bc -l)"
if [ "$md_wall" != - ]; then
  printf "%-10s %8s %8s %10.2f %10.2f\n" mosdepth "$md_wall" "$md_cpu" "$(echo "$us_wall / $md_wall" | bc -l)" \
    "$(echo "$us_cpu / $md_cpu" | bc -l)"
fi
echo "A/C/G/T loci whose depth differs from samtools depth -a: $differ"
