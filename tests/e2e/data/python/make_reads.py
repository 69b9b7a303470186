#!/usr/bin/env python3
"""Writes reads.sam, the hand-made reads of the Python algo's read-dump case:
every aux type, an unplaced mate, a 5H10S50M2I20M read, a read without bases,
deletions, skips, pads, duplicate, secondary and unmapped flags. Seed 7."""
import random

random.seed(7)


def seq(n):
    return "".join(random.choice("ACGT") for _ in range(n))


def qual(n):
    return "".join(chr(33 + random.randint(2, 40)) for _ in range(n))


hdr = ["@HD\tVN:1.6\tSO:coordinate", "@SQ\tSN:chr1\tLN:300000", "@SQ\tSN:chr2\tLN:120000",
       "@RG\tID:g1\tSM:s1\tLB:l1\tPL:ILLUMINA", "@RG\tID:g2\tSM:s2\tCN:c2"]
recs = [
    ["clip1", 73, "chr1", 1001, 60, "5H10S50M2I20M", "*", 0, 0, seq(82), qual(82),
     "RG:Z:g1", "XA:A:q", "Xc:i:-5", "XC:i:200", "Xs:i:-300", "XS:i:40000", "Xi:i:-70000", "XI:i:3000000000",
     "Xf:f:1.5", "XZ:Z:some text", "XH:H:1AE301", "XB:B:S,1,2,65535", "Xb:B:c,-1,0,1", "Xq:B:f,0.25,-2"],
    ["pair1", 99, "chr1", 1101, 30, "40M10D60M", "=", 1301, 300, seq(100), qual(100), "RG:Z:g2", "NM:i:10"],
    ["unq1", 137, "chr1", 1150, 0, "30M", "chr2", 501, 0, seq(30), "*", "RG:Z:g1"],
    ["noseq", 0, "chr1", 1200, 12, "20M", "*", 0, 0, "*", "*", "RG:Z:g1"],
    ["dup1", 1024 + 16, "chr1", 1250, 40, "25M3N25M", "*", 0, 0, seq(50), qual(50), "RG:Z:g2"],
    ["pair1", 147, "chr1", 1301, 30, "100M", "=", 1101, -300, seq(100), qual(100), "RG:Z:g2"],
    ["unmapped1", 4 | 1 | 128, "chr1", 1301, 0, "*", "=", 1301, 0, seq(40), qual(40), "RG:Z:g1"],
    ["sec1", 256, "chr1", 1400, 5, "10M1P2I10M", "*", 0, 0, seq(22), qual(22), "RG:Z:g2"],
]
with open("reads.sam", "w") as f:
    f.write("\n".join(hdr) + "\n")
    for r in recs:
        f.write("\t".join(str(x) for x in r) + "\n")
