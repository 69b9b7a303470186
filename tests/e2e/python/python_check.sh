#!/usr/bin/env bash
# End-to-end checks of the Python algo against samtools.
# Usage: python_check.sh DRIVER SOURCE_DIR WORKDIR CASE
# Exits 77 (skipped) when samtools or python3 is not on PATH.
set -euo pipefail
driver=$1 src=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
ref="$src/demo/ref.fa" bam="$src/tests/e2e/data/demo_subset.bam"
command -v samtools >/dev/null && command -v python3 >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }

# The same output for 1 and 8 threads and two shard sizes.
same_for_threads_and_shards() {
  local name=$1; shift
  run -r "$ref" -i "$bam" -t 1 --algo Python "$@" "$name.t1"
  for variant in "-t 8" "-t 8 --traverse_param 20000" "-t 2 --traverse_param 100000"; do
    # shellcheck disable=SC2086
    run -r "$ref" -i "$bam" $variant --algo Python "$@" "$name.other"
    cmp "$name.t1" "$name.other" || fail "$name differs with $variant"
  done
}

case $case in
  gc)
    same_for_threads_and_shards gc "$here/gc.py" Algo
    for contig in chr1 chr2; do
      want=$(samtools faidx "$ref" "$contig" | grep -v '^>' | tr -d '\n' | tr -cd 'GC' | wc -c)
      got=$(awk -v c="$contig" '$1 == c { print $2 }' gc.t1)
      [ "$got" = "$want" ] || fail "$contig: G+C $got, samtools faidx count $want"
    done
    ;;
  numpy)
    /usr/bin/python3 -c 'import numpy' 2>/dev/null || exit 77
    run -r "$ref" -i "$bam" -t 4 --algo Python "$here/gc.py" Algo gc.txt
    run -r "$ref" -i "$bam" -t 4 --algo Python "$here/edge.py" Numpy numpy.txt
    cmp gc.txt numpy.txt || fail "numpy GC differs"
    ;;
  depth)
    # Python's own output order is the file: write it per shard in genome order.
    run -r "$ref" -i "$bam" -t 1 --algo Python "$here/depth.py" Algo depth.t1 chr1 0 40000
    for variant in "-t 8" "-t 8 --traverse_param 20000" "-t 8 --traverse_param 100000"; do
      # shellcheck disable=SC2086
      run -r "$ref" -i "$bam" $variant --algo Python "$here/depth.py" Algo depth.other chr1 0 40000
      cmp depth.t1 depth.other || fail "depth differs with $variant"
    done
    samtools depth -a -r chr1:1-40000 "$bam" > want.txt
    cmp depth.t1 want.txt || fail "depth differs from samtools depth"
    ;;
  dump)
    reads="$src/tests/e2e/data/python/reads.bam"
    run -r "$ref" -i "$reads" --passthru --algo Python "$here/dump.py" Algo dump.json chr1
    samtools view "$reads" > view.sam
    samtools view -H "$reads" > header.sam
    python3 "$here/dump_check.py" dump.json view.sam header.sam || fail "read dump differs from samtools view"
    ;;
  *) fail "unknown case $case" ;;
esac
