#!/usr/bin/env python3
"""Benchmark data for CoverageMetrics (fixed seed): a random reference with an
N run and simulated 2x150 pairs in two read groups with base errors, 2-base
deletions, low mapping and base qualities and duplicate flags, written as SAM
on standard output (pipe it into samtools sort).

Usage: make_coverage_data.py DIR [MBASES] [DEPTH]   (writes DIR/ref.fa, .fai; SAM to stdout)
"""
import random
import sys

out, mbases, depth = sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 5, int(sys.argv[3]) if len(sys.argv) > 3 else 30
rnd = random.Random(57)
length = int(mbases * 1e6)
ref = bytearray(rnd.choice(b"ACGT") for _ in range(length))
ref[length // 3:length // 3 + 5000] = b"N" * 5000
with open(out + "/ref.fa", "w") as f:
    f.write(">b1\n")
    for i in range(0, length, 60):
        f.write(ref[i:i + 60].decode() + "\n")
with open(out + "/ref.fa.fai", "w") as f:
    f.write("b1\t%d\t4\t60\t61\n" % length)
comp = bytes.maketrans(b"ACGTN", b"TGCAN")
w = sys.stdout.write
w("@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:b1\tLN:%d\n" % length)
w("@RG\tID:g1\tSM:S1\tLB:L1\tPL:ILLUMINA\n@RG\tID:g2\tSM:S2\tLB:L2\tPL:ILLUMINA\n")
pairs = length * depth // 300
qchars = [chr(33 + q) for q in range(41)]


def mate(pos, rev):
    seq = bytearray(ref[pos:pos + 152])
    cigar = "150M"
    if rnd.random() < 0.005:
        k = rnd.randrange(20, 130)
        del seq[k:k + 2]
        cigar = "%dM2D%dM" % (k, 150 - k)
        span = 152
    else:
        span = 150
    seq = seq[:150]
    for _ in range(rnd.choice((0, 0, 1, 2))):
        k = rnd.randrange(150)
        seq[k] = rnd.choice(b"ACGT")
    qual = "".join(qchars[rnd.randrange(2, 41)] if rnd.random() < 0.1 else "?" for _ in range(150))
    return seq.decode(), qual, cigar, span


for i in range(pairs):
    frag = max(160, int(rnd.gauss(350, 40)))
    p1 = rnd.randrange(0, length - frag - 2)
    p2 = p1 + frag - 150
    rg = "g1" if i % 3 else "g2"
    dup = 0x400 if rnd.random() < 0.05 else 0
    mapq = rnd.choice((60, 60, 60, 60, 20, 0))
    s1, q1, c1, _ = mate(p1, False)
    s2, q2, c2, span2 = mate(p2, True)
    name = "r%d" % i
    w("%s\t%d\tb1\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\n" % (name, 0x63 | dup, p1 + 1, mapq, c1, p2 + 1, frag, s1, q1, rg))
    w("%s\t%d\tb1\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\n" % (name, 0x93 | dup, p2 + 1, mapq, c2, p1 + 1, -frag, s2, q2, rg))
