#!/usr/bin/env python3
"""Simulated data for the Python algo benchmark (fixed seed 11): a random
reference of two contigs and coordinate-sorted paired 150-base reads with
random mismatches and qualities, written as SAM on standard output.
Usage: make_data.py REF.fa READS [CHR1_LEN CHR2_LEN] > reads.sam"""
import sys

import numpy as np

ref_path, n_reads = sys.argv[1], int(sys.argv[2])
lengths = [int(x) for x in sys.argv[3:5]] or [30_000_000, 10_000_000]
rng = np.random.default_rng(11)
letters = np.frombuffer(b"ACGT", dtype=np.uint8)
contigs = []
with open(ref_path, "w") as out:
    for i, length in enumerate(lengths):
        seq = letters[rng.integers(0, 4, length)]
        contigs.append(("chr%d" % (i + 1), seq))
        out.write(">chr%d\n" % (i + 1))
        text = seq.tobytes().decode()
        for k in range(0, length, 60):
            out.write(text[k:k + 60] + "\n")

L = 150
w = sys.stdout.write
w("@HD\tVN:1.6\tSO:coordinate\n")
for name, seq in contigs:
    w("@SQ\tSN:%s\tLN:%d\n" % (name, len(seq)))
w("@RG\tID:bench\tSM:bench\tPL:ILLUMINA\n")
total = sum(len(s) for _, s in contigs)
for name, seq in contigs:
    n = n_reads * len(seq) // total
    starts = np.sort(rng.integers(0, len(seq) - L, n))
    reverse = rng.random(n) < 0.5
    chunk = 100_000
    for c in range(0, n, chunk):
        s = starts[c:c + chunk]
        m = len(s)
        idx = s[:, None] + np.arange(L)[None, :]
        bases = seq[idx].copy()
        flip = rng.random((m, L)) < 0.01
        bases[flip] = letters[rng.integers(0, 4, flip.sum())]
        quals = (rng.integers(2, 41, (m, L)) + 33).astype(np.uint8)
        for k in range(m):
            pos = int(s[k]) + 1
            flag = 16 if reverse[c + k] else 0
            w("r%s_%d\t%d\t%s\t%d\t60\t150M\t*\t0\t0\t%s\t%s\tRG:Z:bench\n" % (
                name, c + k, flag, name, pos, bases[k].tobytes().decode(), quals[k].tobytes().decode()))
