#!/bin/sh
# Makes the amplicon fixture (fixed seeds) next to this script:
#   amp.fa(.fai)          200 kb slice of the GRCh37 chr17 test reference
#   amp.bed               60 amplicons (BED8: PCR range, insert as thick range)
#   amp_primers.bed       the primers as BED6, for samtools ampliconclip
#   amp.bam(.bai)         simulated pairs, true alignments, sorted and indexed
# With --bench DIR, a large set (same model, about 7 M records) in DIR.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
fasta=${QV_CHR17_FASTA:-/work/shared/testdata/gatk/human_g1k_v37.chr17_1Mb.fasta}
if [ "${1:-}" = "--bench" ]; then
  out=$2
  mkdir -p "$out"
  python3 "$here/simulate_amplicons.py" --fasta "$fasta" --start 400000 --length 600000 --amplicons 1500 \
    --fold 4000 --seed 11 --out "$out/bench"
  samtools faidx "$out/bench.fa"
  samtools sort -@4 -l 6 -o "$out/bench.bam" "$out/bench.sam"
  samtools index "$out/bench.bam"
  rm -f "$out/bench.sam"
  exit 0
fi
python3 "$here/simulate_amplicons.py" --fasta "$fasta" --seed 7 --out "$here/amp"
samtools faidx "$here/amp.fa"
samtools sort -o "$here/amp.bam" "$here/amp.sam"
samtools index "$here/amp.bam"
rm -f "$here/amp.sam"
