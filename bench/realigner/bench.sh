#!/usr/bin/env bash
# Realigner against its peers in one run, on the large germline set
# (bench/germline/simulate.sh, seed 1; made when missing).
#
# Usage: bench.sh [--driver PATH] [--threads N] [--repeats N] [--no-callers] WORKDIR
#   --driver   the driver to time (default build/release/driver)
#   --threads  -t of the driver and -@ of samtools (default 8)
#   --repeats  timed runs of each command; the median is reported (default 3)
#   --no-callers  skip the variant-calling comparison
# Prints one table: wall and CPU seconds of samtools view -b + index and of
# the Realigner (on the reads marked flow-based, so that nothing is cleaned;
# cleaning; cleaning with the planted indels as known sites), each ratio to
# samtools; the
# events the realigner processed and cleaned, and events per second; the
# share of reads carrying each planted indel at its normalised place before
# and after (placement.py); and indel recall / SNP precision of bcftools and
# freebayes on the input and on the output (bench/germline/score.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
driver=$root/build/release/driver threads=8 repeats=3 callers=1
while [ $# -gt 1 ]; do
  case $1 in
    --driver) driver=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --no-callers) callers=0; shift ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { sed -n '2,17p' "$0" >&2; exit 2; }
work=$1
data=$work/large
mkdir -p "$work"
[ -f "$data/sim.bam" ] || "$root/bench/germline/simulate.sh" --seed 1 "$data"
ref=$data/ref.fa in=$data/sim.bam truth=$data/truth.vcf.gz
# The same reads with every read group flow-based: the realigner then cleans
# nothing, which times the scan, the mate fixer and the writing alone.
if [ ! -f "$work/flow.bam" ]; then
  samtools view -H "$in" | sed 's/PL:ILLUMINA/PL:IONTORRENT/' >"$work/flow_header.sam"
  samtools reheader "$work/flow_header.sam" "$in" >"$work/flow.bam" && samtools index "$work/flow.bam"
fi
# The planted indels alone, as a known-sites file.
bcftools view -v indels -Oz -o "$work/truth_indels.vcf.gz" "$truth" && tabix -f -p vcf "$work/truth_indels.vcf.gz"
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
timeit no_cleaning "$driver" -t "$threads" -r "$ref" -i flow.bam --algo Realigner flow_out.bam
timeit realigner "$driver" -t "$threads" -r "$ref" -i "$in" --algo Realigner out.bam
timeit realigner_known "$driver" -t "$threads" -r "$ref" -i "$in" --algo Realigner -k truth_indels.vcf.gz known.bam

# Events: the 0x4 trace lists each processed event once (untimed run).
dbglevel=4 "$driver" -t "$threads" -r "$ref" -i "$in" --algo Realigner trace.bam 2>trace.txt
dbglevel=4 "$driver" -t "$threads" -r "$ref" -i "$in" --algo Realigner -k truth_indels.vcf.gz trace.bam 2>trace_known.txt
events=$(grep -c "^20_" trace.txt || true)
events_known=$(grep -c "^20_" trace_known.txt || true)
moved=$(samtools view out.bam | grep -c "OC:Z:" || true)
moved_known=$(samtools view known.bam | grep -c "OC:Z:" || true)

echo
echo "Realigner on $(samtools view -c "$in") reads, $threads threads, median of $repeats runs"
awk -v ev="$events" -v evk="$events_known" -v mv="$moved" -v mvk="$moved_known" '
  { l[NR] = $1; w[NR] = $2; c[NR] = $3 }
  END {
    printf "%-18s %8s %8s %8s %9s %10s %10s\n", "command", "wall s", "cpu s", "wall/st", "events", "events/s", "rewritten"
    for (i = 1; i <= NR; i++) {
      e = l[i] == "realigner" ? ev : l[i] == "realigner_known" ? evk : "-"
      m = l[i] == "realigner" ? mv : l[i] == "realigner_known" ? mvk : "-"
      eps = e == "-" ? "-" : sprintf("%.0f", e / w[i])
      printf "%-18s %8.2f %8.2f %8.2f %9s %10s %10s\n", l[i], w[i], c[i], w[i] / w[1], e, eps, m
    }
  }' times.txt

echo
echo "Placement of the planted indels (placement.py)"
python3 "$here/placement.py" --ref "$ref" --truth "$truth" in="$in" out=out.bam known=known.bam

if [ "$callers" = 1 ]; then
  # The callers on the input and on both outputs, all at once.
  for b in in out known; do
    bam=$b.bam
    [ "$b" = in ] && bam=$in
    (bcftools mpileup -f "$ref" "$bam" 2>/dev/null | bcftools call -mv -Oz -o bcftools_$b.vcf.gz 2>/dev/null) &
    (freebayes -f "$ref" "$bam" 2>/dev/null | bgzip >freebayes_$b.vcf.gz) &
  done
  wait
  echo
  echo "Callers on the input and on the outputs (bench/germline/score.py)"
  python3 "$root/bench/germline/score.py" --ref "$ref" --truth "$truth" \
    bcftools_in=bcftools_in.vcf.gz bcftools_out=bcftools_out.vcf.gz bcftools_known=bcftools_known.vcf.gz \
    freebayes_in=freebayes_in.vcf.gz freebayes_out=freebayes_out.vcf.gz freebayes_known=freebayes_known.vcf.gz
fi
