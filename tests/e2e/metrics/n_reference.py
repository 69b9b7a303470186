#!/usr/bin/env python3
"""Writes a FASTA of N bases with the contig names and lengths of a SAM
header read from standard input (samtools view -H), and its .fai: a reference
for inputs whose own is not at hand, for metrics that read no base of it.
Usage: samtools view -H in.bam | n_reference.py out.fa"""
import sys

out = sys.argv[1]
contigs = []
for line in sys.stdin:
    if line.startswith("@SQ"):
        tags = dict(f.split(":", 1) for f in line.rstrip("\n").split("\t")[1:] if ":" in f)
        contigs.append((tags["SN"], int(tags["LN"])))
width = 60
offset = 0
with open(out, "w") as fa, open(out + ".fai", "w") as fai:
    for name, length in contigs:
        head = ">%s\n" % name
        fa.write(head)
        offset += len(head)
        fai.write("%s\t%d\t%d\t%d\t%d\n" % (name, length, offset, width, width + 1))
        full, rest = divmod(length, width)
        fa.write(("N" * width + "\n") * full)
        if rest:
            fa.write("N" * rest + "\n")
        offset += full * (width + 1) + (rest + 1 if rest else 0)
