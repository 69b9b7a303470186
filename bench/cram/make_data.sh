#!/usr/bin/env bash
# Makes the CRAM benchmark data once (not committed): 2x150 reads simulated
# with a fixed seed from GRCh37 chr20 (Debian's vt-examples), aligned with
# bwa mem, sorted, and written as CRAM 3.0 by samtools.
#   bench/cram/make_data.sh [OUT_DIR (bench_data)] [PAIRS (500000)]
# wgsim stands in for dwgsim, which Debian 12 does not ship.
set -euo pipefail
out=${1:-bench_data}
pairs=${2:-500000}
threads=${THREADS:-3}
mkdir -p "$out"
cd "$out"
if [[ ! -s chr20.fa ]]; then
  zcat /usr/share/doc/vt/examples/ref/20.fa.gz | sed 's/^>.*/>20/' >chr20.fa
  samtools faidx chr20.fa
fi
[[ -s chr20.fa.bwt ]] || bwa index chr20.fa 2>bwa_index.log
if [[ ! -s reads.bam ]]; then
  wgsim -S 11 -N "$pairs" -1 150 -2 150 -e 0.002 -r 0.001 chr20.fa r1.fq r2.fq >/dev/null
  bwa mem -t "$threads" -R '@RG\tID:sim\tSM:sim\tPL:ILLUMINA' chr20.fa r1.fq r2.fq 2>bwa_mem.log |
    samtools sort -@ "$threads" -o reads.bam -
  rm -f r1.fq r2.fq
fi
[[ -s reads.cram ]] || samtools view -C -T chr20.fa -o reads.cram reads.bam
samtools view -c reads.cram
