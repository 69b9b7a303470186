#!/usr/bin/env bash
# End-to-end checks of the somatic caller's haplotype BAM on the simulated
# pair: a valid sorted indexed file whose haplotypes carry the planted events
# and whose reads showing a planted alternate base are realigned to a
# haplotype carrying it; identical records for any thread count, shard size,
# pair-HMM chunk size, and for shard runs put end to end.
# Usage: onco_hapbam_check.sh DRIVER DATA WORKDIR CASE. Exits 77 without samtools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
fail() { echo "FAILED: $*" >&2; exit 1; }
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
tn=(--algo VEverazerava2 --tumor_sample TUMOR --normal_sample NORMAL)
# run NAME [driver options] -- [algo options]: NAME.bam and its records in NAME.sam.
run() {
  local name=$1; shift
  local pre=()
  while [ "$1" != "--" ]; do pre+=("$1"); shift; done
  shift
  "$driver" "${pre[@]}" "${pair[@]}" "${tn[@]}" "$@" --bam_output "$name.bam" "$name.vcf.gz" 2>"$name.log" ||
    { tail -5 "$name.log" >&2; fail "driver $name"; }
  samtools view "$name.bam" > "$name.sam"
}

case $case in
  content)
    run h -t 4 --
    samtools quickcheck h.bam || fail "quickcheck"
    [ -s h.bam.bai ] || fail "no index"
    mapped=$(samtools idxstats h.bam | awk '{ n += $3 + $4 } END { print n }')
    [ "$mapped" = "$(wc -l < h.sam)" ] || fail "idxstats $mapped against $(wc -l < h.sam) records"
    awk -F'\t' '$4 < last { exit 1 } { last = $4 }' h.sam || fail "records out of order"
    grep -q $'^HAPLOTYPE\t' h.sam || fail "no haplotype records"
    grep -qP '\tZH:Z:A\d+_\d+_H-?\d+\tZR:Z:A\d+_\d+_H-?\d+_R\d+' h.sam || fail "no read records with ZH and ZR"
    samtools view "$s/tumor.bam" > tumor.sam
    # 47,445 is in no active region (two supporting reads).
    /usr/bin/python3 "$here/onco_hapbam_check.py" "$s/ref.fa" "$s/somatic_truth.vcf.gz" h.sam tumor.sam 0.1 0.95 47445 ||
      fail "planted events"
    ;;
  same)
    run one -t 1 --
    for cfg in "-t 8 --traverse_param 7000 -- " "-t 8 -- --phmm_chunk_size 1" "-t 8 -- --phmm_chunk_size 40" \
               "-t 2 -- --phmm_chunk_size 0"; do
      # shellcheck disable=SC2086
      run two $cfg
      cmp -s one.sam two.sam || fail "records differ with $cfg: $(diff one.sam two.sam | head -4)"
    done
    run a --shard w20:1-50000 --
    run b -t 4 --shard w20:50001-60000 --
    samtools cat -o ab.bam a.bam b.bam
    cmp -s one.sam <(samtools view ab.bam) || fail "shard runs differ: $(diff one.sam <(samtools view ab.bam) | head -4)"
    ;;
esac
