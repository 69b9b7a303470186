#!/usr/bin/env python3
"""Independent count of GC windows: for every contig of a FASTA, the windows
of 100 bases starting at 0-based positions 1 .. length - 100 with at most 4
'N', binned by their number of C and G. Prints "bin<TAB>count" for the bins
that have windows. Usage: gc_windows.py ref.fa"""
import sys

counts = [0] * 101


def scan(seq):
    for p in range(1, len(seq) - 100 + 1):
        w = seq[p:p + 100]
        if w.count("N") <= 4:
            counts[w.count("C") + w.count("G")] += 1


name, parts = None, []
for line in open(sys.argv[1]):
    if line.startswith(">"):
        if name is not None:
            scan("".join(parts))
        name, parts = line[1:].split()[0], []
    else:
        parts.append(line.strip())
if name is not None:
    scan("".join(parts))
for b, c in enumerate(counts):
    if c:
        print("%d\t%d" % (b, c))
