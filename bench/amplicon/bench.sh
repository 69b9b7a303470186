#!/bin/sh
# Primer trimming while reading against samtools ampliconclip, in one run:
#   ours:   driver -t 8 --read_filter TrimPrimerReadTransform,...,clip=soft --algo ReadWriter
#   theirs: samtools ampliconclip -@8 --both-ends, then sort -@8 and index
#           (ampliconclip keeps input order, and clipping moves reads right)
# on the large simulated set (fixed seed) that make_amplicon_data.sh --bench
# writes. Prints wall and CPU seconds and the ratios.
#
# usage: bench.sh DRIVER WORK_DIR [runs]
set -eu
driver=$1
work=$2
runs=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../../tests/e2e/data/amplicon
[ -f "$work/bench.bam" ] || "$data/make_amplicon_data.sh" --bench "$work"
# The simulator writes amp.bed-style tables for the large set too.
records=$(samtools view -c "$work/bench.bam")
size=$(stat -c %s "$work/bench.bam")
echo "input: $records records, $size bytes"

timed() {  # label command...: "label wall cpu"
  label=$1
  shift
  /usr/bin/time -f "$label %e %U %S" -o "$work/time.txt" sh -c "$*" >/dev/null 2>"$work/$label.err" || {
    cat "$work/$label.err"
    exit 1
  }
  awk '{printf "%s %.2f %.2f\n", $1, $2, $3 + $4}' "$work/time.txt"
}

i=0
while [ $i -lt "$runs" ]; do
  i=$((i + 1))
  rm -f "$work"/ours.bam* "$work"/clip.bam "$work"/theirs.bam*
  timed ours "$driver -t 8 -r $work/bench.fa -i $work/bench.bam --read_filter TrimPrimerReadTransform,amplicon_table=$work/bench.bed,clip=soft --algo ReadWriter $work/ours.bam" >"$work/ours.t"
  timed clip "samtools ampliconclip -@8 --both-ends --soft-clip -b $work/bench_primers.bed -o $work/clip.bam $work/bench.bam" >"$work/clip.t"
  timed sort "samtools sort -@8 -o $work/theirs.bam $work/clip.bam" >"$work/sort.t"
  timed index "samtools index -@8 $work/theirs.bam" >"$work/index.t"
  cat "$work/ours.t" "$work/clip.t" "$work/sort.t" "$work/index.t" | awk -v run=$i '
    { wall[$1] = $2; cpu[$1] = $3 }
    END {
      pw = wall["clip"] + wall["sort"] + wall["index"]; pc = cpu["clip"] + cpu["sort"] + cpu["index"]
      printf "run %d  ours wall %.2f cpu %.2f | ampliconclip wall %.2f cpu %.2f | +sort+index wall %.2f cpu %.2f\n",
             run, wall["ours"], cpu["ours"], wall["clip"], cpu["clip"], pw, pc
      printf "run %d  ours/pipeline wall %.2f cpu %.2f | ours/ampliconclip wall %.2f cpu %.2f\n",
             run, wall["ours"] / pw, cpu["ours"] / pc, wall["ours"] / wall["clip"], cpu["ours"] / cpu["clip"]
    }'
  grep -A7 "Amplicon stat" "$work/ours.err" | tr '\n' ' '
  echo
done
echo "kept by us: $(samtools view -c "$work/ours.bam"); by ampliconclip (all, none dropped): $(samtools view -c "$work/theirs.bam")"
