#!/usr/bin/env bash
# End-to-end checks of the ReadWriter algo with samtools as the independent
# reader. Usage: read_writer_check.sh DRIVER REF BAM WORKDIR CASE
# Exits 77 (skipped) when samtools is not on PATH.
set -euo pipefail
driver=$1 ref=$2 bam=$3 work=$4 case=$5
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" -r "$ref" -i "$bam" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
count() { samtools view -c "$@"; }
# Bytes of the first BGZF block (BSIZE + 1, BSIZE at offset 16).
firstBlockSize() { echo $(( $(od -An -tu2 -j16 -N2 "$1") + 1 )); }

case $case in
  roundtrip)
    run -t 1 --algo ReadWriter t1.bam
    run -t 2 --algo ReadWriter t2.bam
    samtools quickcheck t1.bam t2.bam || fail quickcheck
    [ -f t1.bam.bai ] || fail "no index"
    # The header differs by the recorded command line only; every block after it must be the same.
    diff <(samtools view -H --no-PG t1.bam | sed 's/ -t 1 --algo ReadWriter t1.bam/ --algo ReadWriter tN.bam/') \
      <(samtools view -H --no-PG t2.bam | sed 's/ -t 2 --algo ReadWriter t2.bam/ --algo ReadWriter tN.bam/') ||
      fail "headers differ"
    cmp <(tail -c +$(($(firstBlockSize t1.bam) + 1)) t1.bam) <(tail -c +$(($(firstBlockSize t2.bam) + 1)) t2.bam) ||
      fail "-t 1 and -t 2 outputs differ after the header block"
    diff <(samtools view -x PG "$bam") <(samtools view t1.bam) >/dev/null || fail "records differ from the input"
    diff <(samtools idxstats "$bam") <(samtools idxstats t1.bam) || fail "idxstats differ"
    for region in chr1:1000-20000 chr2:1-500 chr2:15000-30000; do
      [ "$(count "$bam" "$region")" = "$(count t1.bam "$region")" ] || fail "region $region count"
    done
    samtools view -H t1.bam | grep -c "^@PG.*ID:quorvale-ReadWriter.*CL:.* --algo ReadWriter t1.bam" >/dev/null || fail "@PG"
    # Ours goes at the end of the inputs' program chains: an input without
    # any gets no @PG line.
    samtools view -H --no-PG "$bam" | grep -v '^@PG' >nopg.sam
    samtools reheader -P nopg.sam "$bam" >nopg.bam
    samtools index nopg.bam
    "$driver" -r "$ref" -i nopg.bam --algo ReadWriter nopg_out.bam 2>driver.log ||
      { cat driver.log >&2; fail "no @PG input"; }
    [ "$(samtools view -H --no-PG nopg_out.bam | grep -c '^@PG')" = 0 ] || fail "@PG added to an input without any"
    ls *.tmp* 2>/dev/null && fail "temporary files left"
    ;;
  shards)
    run --algo ReadWriter full.bam
    run --shard chr1 --algo ReadWriter part1.bam
    run --shard chr2 --shard NO_COOR --algo ReadWriter part2.bam
    samtools quickcheck part1.bam part2.bam || fail quickcheck
    samtools cat -o joined.bam part1.bam part2.bam
    diff <(samtools view full.bam) <(samtools view joined.bam) >/dev/null || fail "joined parts differ from the full run"
    for p in part1.bam part2.bam; do
      samtools view -H "$p" | grep "^@PG.*ID:quorvale-ReadWriter" | grep -c "QUORVALE_SHARDED_BAM_OUTPUT\(	\|$\)" >/dev/null ||
        fail "$p: @PG CL does not end in the sharded output word"
      samtools view -H "$p" | grep "^@PG.*ID:quorvale-ReadWriter" | grep -c -- "--shard" >/dev/null && fail "$p: --shard recorded"
    done
    ;;
  filters)
    run --algo ReadWriter --output_mapq_filter min_map_qual=20 mapq.bam
    [ "$(count mapq.bam)" = "$(count -q 20 "$bam")" ] || fail "output_mapq_filter count"
    run --algo ReadWriter --output_flag_filter 0x400:0 nodup.bam
    [ "$(count nodup.bam)" = "$(count -F 0x400 "$bam")" ] || fail "output_flag_filter count"
    run --read_filter ReadFlagFilter,0x2:0x2 --algo ReadWriter proper.bam
    [ "$(count proper.bam)" = "$(count -f 0x2 "$bam")" ] || fail "--read_filter 0x2:0x2 count"
    run --read_filter ReadFlagFilter,12:0 --algo ReadWriter mapped.bam
    [ "$(count mapped.bam)" = "$(count -F 12 "$bam")" ] || fail "--read_filter 12:0 count"
    run --algo ReadWriter --bam_compression 1 fast.bam
    diff <(samtools view fast.bam) <(samtools view -x PG "$bam") >/dev/null || fail "bam_compression 1 records"
    ;;
  truncated)
    head -c 300000 "$bam" >cut.bam
    cp "$bam.bai" cut.bam.bai
    if "$driver" -r "$ref" -i cut.bam --algo ReadWriter out.bam 2>driver.log; then fail "truncated input accepted"; fi
    grep -q "cut.bam" driver.log || { cat driver.log >&2; fail "message does not name the input"; }
    [ -e out.bam ] && fail "an output that looks complete was left"
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
