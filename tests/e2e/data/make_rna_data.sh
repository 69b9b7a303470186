#!/usr/bin/env bash
# Makes the RNA splitting fixtures in rna/ (fixed seeds; needs samtools and
# python3): ref.fa, the first 60 kb of the GRCh37 chromosome 20 slice of the
# shared htsjdk test data (contig "20", i.e. 20:10,000,001-10,060,000); rna.bam,
# simulated 2x100 pairs with true spliced alignments (make_rna_reads.py);
# cases.bam, the hand-made records of the CIGAR and tag cases.
# With --bench DIR: DIR/bench.fa and DIR/bench.bam, the same simulation over
# the 200 kb slices of chromosomes 20 and 21, replicated on copies of them
# until the BAM holds at least 1 GB (not committed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=${RNA_SOURCE_FASTA:-/work/shared/testdata/htsjdk/samtools/cram/human_g1k_v37.20.21.10M-10M200k.fasta}
gen="$here/rna/make_rna_reads.py"

if [ "${1:-}" = --bench ]; then
  dir=$2
  mkdir -p "$dir"
  copies=${RNA_BENCH_COPIES:-12}
  : > "$dir/bench.fa"
  for i in $(seq 1 "$copies"); do
    for c in 20 21; do
      samtools faidx "$src" "$c" | sed "1s/.*/>c${c}_$i/" >> "$dir/bench.fa"
    done
  done
  samtools faidx "$dir/bench.fa"
  # One sorted set of reads per source contig, then copies of it per contig copy.
  for c in 20 21; do
    samtools faidx "$src" "$c" | sed "1s/.*/>$c/" > "$dir/src_$c.fa"
    samtools faidx "$dir/src_$c.fa"
    python3 "$gen" "$dir/src_$c.fa" "$c" $((41 + c)) 300000 60 | samtools sort -@3 -o "$dir/src_$c.bam" -
  done
  {
    samtools view -H "$dir/src_20.bam" | grep -v '^@SQ' | grep -v '^@PG'
    awk '{ printf "@SQ\tSN:%s\tLN:%s\n", $1, $2 }' "$dir/bench.fa.fai"
    for i in $(seq 1 "$copies"); do
      for c in 20 21; do
        samtools view -F 4 "$dir/src_$c.bam" | awk -v n="c${c}_$i" 'BEGIN { FS = OFS = "\t" } { $3 = n; print }'
      done
    done
    samtools view -f 4 "$dir/src_20.bam"
  } | samtools view -b -@3 -o "$dir/bench.bam" -
  samtools index "$dir/bench.bam"
  rm -f "$dir"/src_*
  ls -l "$dir/bench.bam"
  exit 0
fi

cd "$here/rna"
samtools faidx "$src" 20:1-60000 | sed '1s/.*/>20/' > ref.fa
samtools faidx ref.fa
python3 "$gen" ref.fa 20 20261213 2500 16 | samtools sort -o rna.bam - 2>/dev/null
samtools index rna.bam
python3 "$gen" ref.fa 20 7 0 0 --cases > cases.sam
samtools sort -o cases.bam cases.sam 2>/dev/null
samtools index cases.bam
