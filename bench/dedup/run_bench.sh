#!/bin/bash
# Duplicate marking against its peers, in one run on one data set:
#   us:       driver --algo LocusCollector, then --algo Dedup (-t THREADS, bam_compression 6)
#   samtools: collate | fixmate -m | sort | markdup, then index (all -@THREADS)
#   Picard:   PicardCommandLine MarkDuplicates (when installed)
# Prints wall and CPU seconds (children's rusage) per tool and the ratios to
# samtools. Usage: run_bench.sh DRIVER DIR [PAIRS] [THREADS]
# DIR receives the data (tests/e2e/data/make_dedup_data.sh --bench, fixed
# seed) and the outputs; it is never inside the tree.
set -euo pipefail
driver=$(readlink -f "$1")
dir=$2
pairs=${3:-4000000}
threads=${4:-8}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
[ -f "$dir/dup.bam" ] || "$here/../../tests/e2e/data/make_dedup_data.sh" --bench "$dir" "$pairs"
cd "$dir"

# Runs a shell command; prints "wall cpu" seconds of it and its children.
timed() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.time()
subprocess.run(sys.argv[1], shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.2f %.2f" % (time.time() - t, ru.ru_utime + ru.ru_stime))
PY
}

read lc_wall lc_cpu < <(timed "$driver -i dup.bam -t $threads --algo LocusCollector score.vcf.gz")
read dd_wall dd_cpu < <(timed "$driver -i dup.bam -t $threads --algo Dedup --bam_compression 6 --score_info score.vcf.gz --metrics ours.txt ours.bam")
read st_wall st_cpu < <(timed "samtools collate -@$threads -O -u dup.bam coll | samtools fixmate -@$threads -m -u - - | samtools sort -@$threads -u - | samtools markdup -@$threads -d 100 -f st.txt - st.bam && samtools index -@$threads st.bam")
pc_wall=- pc_cpu=-
if command -v PicardCommandLine >/dev/null; then
  read pc_wall pc_cpu < <(timed "PicardCommandLine MarkDuplicates I=dup.bam O=picard.bam M=picard.txt OPTICAL_DUPLICATE_PIXEL_DISTANCE=100")
fi
ours_wall=$(echo "$lc_wall + $dd_wall" | bc)
ours_cpu=$(echo "$lc_cpu + $dd_cpu" | bc)
ours_flagged=$(samtools view -c -F 0x904 -f 0x400 ours.bam)
st_flagged=$(samtools view -c -F 0x904 -f 0x400 st.bam)
printf "input: %s bytes, %s records\n" "$(stat -c %s dup.bam)" "$(samtools idxstats dup.bam | awk '{s += $3 + $4} END {print s}')"
printf "%-10s %10s %10s %12s %12s %10s\n" tool wall_s cpu_s wall/samtools cpu/samtools flagged
printf "%-10s %10s %10s %12.3f %12.3f %10s\n" ours "$ours_wall" "$ours_cpu" "$(echo "$ours_wall / $st_wall" | bc -l)" \
  "$(echo "$ours_cpu / $st_cpu" | bc -l)" "$ours_flagged"
printf "  %-8s %10s %10s\n" collect "$lc_wall" "$lc_cpu" dedup "$dd_wall" "$dd_cpu"
printf "%-10s %10s %10s %12s %12s %10s\n" samtools "$st_wall" "$st_cpu" 1 1 "$st_flagged"
if [ "$pc_wall" != - ]; then
  printf "%-10s %10s %10s %12.3f %12.3f %10s\n" picard "$pc_wall" "$pc_cpu" "$(echo "$pc_wall / $st_wall" | bc -l)" \
    "$(echo "$pc_cpu / $st_cpu" | bc -l)" "$(samtools view -c -F 0x904 -f 0x400 picard.bam)"
fi
