#!/usr/bin/env python3
"""Writes a copy of the simulated tumor BAM with three odd inputs (Debian's python3 with pysam):
six alternates at one locus (three bases, a 1- and a 2-base deletion, a 2-base insertion),
every read around a second locus with MAPQ 255, and three reads around a third locus sharing
one name. Usage: onco_bad_reads.py TUMOR.bam REF.fa OUT.bam MULTI MAPQ255 TRIPLE (1-based)."""
import sys
import pysam

src, ref_path, out, multi, m255, triple = sys.argv[1], sys.argv[2], sys.argv[3], *map(int, sys.argv[4:7])
ref = pysam.FastaFile(ref_path)
bam = pysam.AlignmentFile(src)
k = 0
named = []
reads = []
for r in bam.fetch():
    cig = r.cigartuples
    plain = cig is not None and len(cig) == 1 and cig[0][0] == 0
    L = r.query_length
    a = multi - 1 - r.reference_start
    if plain and 10 <= a < L - 10:
        seq, qual = r.query_sequence, list(r.query_qualities)
        kind = k % 7
        k += 1
        base = ref.fetch(r.reference_name, multi - 1, multi).upper()
        if 1 <= kind <= 3:
            seq = seq[:a] + [b for b in "ACGT" if b != base][kind - 1] + seq[a + 1:]
            cig = [(0, L)]
        elif kind in (4, 5):  # deletion of kind - 3 bases after the anchor
            d = kind - 3
            seq = seq[:a + 1] + ref.fetch(r.reference_name, multi + d, multi + d + L - a - 1).upper()
            cig = [(0, a + 1), (2, d), (0, L - a - 1)]
        elif kind == 6:  # two inserted bases after the anchor
            seq = seq[:a + 1] + "TT" + seq[a + 1:L - 2]
            cig = [(0, a + 1), (1, 2), (0, L - a - 3)]
        r.query_sequence = seq
        r.query_qualities = qual
        r.cigartuples = cig
        r.set_tag("NM", None)
        r.set_tag("MD", None)
    if r.reference_start <= m255 - 1 < r.reference_end:
        r.mapping_quality = 255
    if r.reference_start <= triple - 1 < r.reference_end and len(named) < 3 and r.is_paired:
        named.append(r)
    reads.append(r)
for r in named:
    r.query_name = named[0].query_name
tmp = out + ".unsorted.bam"
with pysam.AlignmentFile(tmp, "wb", header=bam.header) as w:
    for r in reads:
        w.write(r)
pysam.sort("-o", out, tmp)
pysam.index(out)
print("six alternates on %d reads, %d reads named %s" % (k, len(named), named[0].query_name if named else "-"))
