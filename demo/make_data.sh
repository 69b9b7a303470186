#!/usr/bin/env bash
# Makes the small synthetic demo dataset committed beside this script:
# a random two-contig reference, simulated read pairs with a read group,
# aligned with bwa and coordinate-sorted. Needs python3, dwgsim, bwa, samtools.
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

python3 - <<'PY'
import random
random.seed(20201002)
with open("ref.fa", "w") as f:
    for name, length in (("chr1", 300000), ("chr2", 120000)):
        f.write(">%s\n" % name)
        seq = "".join(random.choice("ACGT") for _ in range(length))
        for i in range(0, length, 60):
            f.write(seq[i:i + 60] + "\n")
PY
samtools faidx ref.fa
samtools dict -o ref.dict ref.fa
# 0.1% SNVs/indels against the reference; 2% of pairs are random (unplaced).
dwgsim -z 7 -N 20000 -1 101 -2 101 -d 350 -s 30 -r 0.001 -y 0.02 ref.fa "$tmp/sim" >/dev/null 2>&1
bwa index -p "$tmp/ref" ref.fa >/dev/null 2>&1
bwa mem -t 2 -R '@RG\tID:demo1\tSM:DEMO\tLB:lib1\tPL:ILLUMINA' "$tmp/ref" \
  "$tmp/sim.bwa.read1.fastq.gz" "$tmp/sim.bwa.read2.fastq.gz" 2>/dev/null |
  samtools sort -o reads.bam - 2>/dev/null
samtools index reads.bam
