#!/bin/bash
# CoverageMetrics against its peers, in one run on one data set, -t 1, per-locus
# output on: us (driver --algo CoverageMetrics), `samtools depth -a` writing
# text, and `mosdepth -t 1` with its per-base output (when installed).
# Prints wall and CPU seconds (children's rusage) and the ratios to each peer,
# and how many A/C/G/T loci differ from samtools depth.
# Each tool runs ROUNDS times (default 3), the tools taking turns; the least
# wall and the least CPU of each are kept, so a busy machine skews the ratios less.
# Usage: coverage_bench.sh DRIVER DIR [MBASES] [DEPTH] [ROUNDS]
# DIR receives the data (make_coverage_data.py, fixed seed) and the outputs;
# it is never inside the tree.
set -euo pipefail
driver=$(readlink -f "$1")
dir=$2
mbases=${3:-5}
depth=${4:-30}
rounds=${5:-3}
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

# Keeps the least "wall cpu" of the runs so far in the named variables. The
# tool's outputs of the previous round ($4) are removed first: freeing them is
# not the run's work.
best() {
  local w c
  rm -f $4
  read w c < <(timed "$3")
  if [ -z "${!1}" ] || (($(echo "$w < ${!1}" | bc))); then printf -v "$1" %s "$w"; fi
  if [ -z "${!2}" ] || (($(echo "$c < ${!2}" | bc))); then printf -v "$2" %s "$c"; fi
}
us_wall= us_cpu= sd_wall= sd_cpu= md_wall= md_cpu=
for ((round = 0; round < rounds; ++round)); do
  best us_wall us_cpu "$driver -r ref.fa -i reads.bam -t 1 --algo CoverageMetrics depth" "depth depth.*"
  best sd_wall sd_cpu "samtools depth -a reads.bam -o sd.txt" sd.txt
  if command -v mosdepth >/dev/null; then best md_wall md_cpu "mosdepth -t 1 md reads.bam" "md.*"; fi
done
[ -n "$md_wall" ] || md_wall=- md_cpu=-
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
