#!/usr/bin/env python3
"""A tiny reference and BAM with one contig per edge case of the orientation
evidence, each at depths no other case uses, so that a histogram row tells the
case apart (all bases quality 30, MAPQ 60, unpaired unless stated):
  first   300 b, 5 reads over the whole contig: its first and last base get no site
  mates   4 pairs, mates overlapping 50 b (template 150): both mates count (depth 8)
  short   one pair of template 80 (reads of 100 aligned bases): only 80 positions
  tie     4 C reads, 3 A and 3 G at a C (depth 10): alt A; OTHER-sample reads with T
          everywhere add nothing
  indel   99 reads, one with a deletion (one indel mark at depth 99), and 100 reads
          with the same on indel100
  nctx    7 reads over a stretch holding N: contexts with N never pass
  single  one F2R1 alt read at depth 12 and one F1R2 alt read at depth 13
Usage: make_orientation_cases.py DIR (writes DIR/ref.fa, DIR/cases.bam).
"""
import os
import random
import sys

import pysam

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(125)


def rand_seq(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


contigs = {name: rand_seq(n) for name, n in
           [("first", 300), ("mates", 400), ("short", 300), ("tie", 200), ("indel99", 200),
            ("indel100", 200), ("nctx", 200), ("single", 200)]}
s = list(contigs["nctx"])
s[50] = "N"   # contexts ?N?, N??, ??N
s[60:63] = "NNN"
contigs["nctx"] = "".join(s)
s = list(contigs["tie"])
s[100] = "C"
contigs["tie"] = "".join(s)
for name in ("single",):
    s = list(contigs[name])
    s[50] = "A"
    s[150] = "A"
    contigs[name] = "".join(s)

with open(os.path.join(out, "ref.fa"), "w") as f:
    for name, seq in contigs.items():
        f.write(">%s\n" % name)
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")
pysam.faidx(os.path.join(out, "ref.fa"))

names = list(contigs)
header = {"HD": {"VN": "1.6", "SO": "coordinate"},
          "SQ": [{"SN": n, "LN": len(contigs[n])} for n in names],
          "RG": [{"ID": "t", "SM": "TUMOR"}, {"ID": "o", "SM": "OTHER"}]}
reads = []
serial = [0]


def add(contig, pos, seq, cigar, flag=0, rg="t", mpos=-1, tlen=0, name=None):
    a = pysam.AlignedSegment()
    serial[0] += 1
    a.query_name = name or "r%d" % serial[0]
    a.flag = flag
    a.reference_id = names.index(contig)
    a.reference_start = pos
    a.mapping_quality = 60
    a.cigarstring = cigar
    a.query_sequence = seq
    a.query_qualities = pysam.qualitystring_to_array("?" * len(seq))
    if flag & 1:
        a.next_reference_id = a.reference_id
        a.next_reference_start = mpos
        a.template_length = tlen
    a.set_tag("RG", rg)
    reads.append(a)


def ref(contig, pos, n):
    return contigs[contig][pos:pos + n]


for i in range(5):
    add("first", 0, ref("first", 0, 300), "300M", flag=16 if i % 2 else 0)
for i in range(4):
    n = "m%d" % i
    add("mates", 100, ref("mates", 100, 100), "100M", flag=0x1 | 0x2 | 0x20 | 0x40, mpos=150, tlen=150, name=n)
    add("mates", 150, ref("mates", 150, 100), "100M", flag=0x1 | 0x2 | 0x10 | 0x80, mpos=100, tlen=-150, name=n)
# Forward read at 100, its mate 20 b before it: template 80.
add("short", 100, ref("short", 100, 100), "100M", flag=0x1 | 0x2 | 0x20 | 0x40, mpos=80, tlen=80, name="s")
add("short", 80, ref("short", 80, 100), "100M", flag=0x1 | 0x2 | 0x10 | 0x80, mpos=100, tlen=-80, name="s")
for i, b in enumerate("CCCCAAAGGG"):
    seq = ref("tie", 70, 60)
    seq = seq[:30] + b + seq[31:]
    add("tie", 70, seq, "60M", flag=16 if i % 2 else 0)
for i in range(6):
    add("tie", 70, "T" * 60, "60M", rg="o")
for contig, depth in (("indel99", 99), ("indel100", 100)):
    for i in range(depth - 1):
        add(contig, 50, ref(contig, 50, 60), "60M")
    add(contig, 50, ref(contig, 50, 30) + ref(contig, 81, 29), "30M1D29M")
for i in range(7):
    add("nctx", 30, ref("nctx", 30, 60), "60M")
for contig, depth, pos, flag in (("single", 12, 50, 0), ("single", 13, 150, 16)):
    for i in range(depth):
        seq = ref(contig, pos - 20, 40)
        if i == 0:
            seq = seq[:20] + "G" + seq[21:]
        # The alt read: forward unpaired is F2R1, reverse unpaired F1R2.
        add(contig, pos - 20, seq, "40M", flag=flag if i == 0 else 0)

reads.sort(key=lambda a: (a.reference_id, a.reference_start))
path = os.path.join(out, "cases.bam")
with pysam.AlignmentFile(path, "wb", header=header) as bam:
    for a in reads:
        bam.write(a)
pysam.index(path)
