#!/usr/bin/env python3
"""Writes copies of the fixture's tumor and normal BAMs with odd inputs for
TNsnv (Debian's python3 with pysam), at 1-based loci of contig w20:
DEEP   5,000 extra tumor reads over the locus, a fifth of them with an alternate;
XTM    every tumor read over the locus carries XT:A:M and an alternate;
NOSEQ  tumor reads over the locus lose their bases (SEQ and QUAL '*');
TRI    tumor reads over the locus show the three alternates in turn (and the reference);
MAPQ0  seven in eight tumor reads over the locus get mapping quality 0; the others and a third of all
       show an alternate;
NONORMAL  no normal read covers the locus; tumor reads show an alternate in one of three.
Usage: tnsnv_bad_reads.py TUMOR.bam NORMAL.bam REF.fa OUT_TUMOR.bam OUT_NORMAL.bam DEEP XTM NOSEQ TRI MAPQ0 NONORMAL
"""
import sys
import zlib
import pysam

tumor, normal, ref_path, out_t, out_n = sys.argv[1:6]
deep, xtm, noseq, tri, mapq0, nonormal = (int(x) - 1 for x in sys.argv[6:12])
ref = pysam.FastaFile(ref_path)


def alt(base, i):
    return [b for b in "ACGT" if b != base][i % 3]


def over(r, pos):
    return r.reference_start + 5 <= pos < r.reference_end - 5 and r.cigarstring == "%dM" % r.query_length


def with_base(r, pos, b):
    q = r.query_qualities
    a = pos - r.reference_start
    r.query_sequence = r.query_sequence[:a] + b + r.query_sequence[a + 1:]
    r.query_qualities = q


src = pysam.AlignmentFile(tumor)
out = pysam.AlignmentFile(out_t + ".tmp.bam", "wb", template=src)
k = 0
for r in src.fetch():
    if over(r, deep) and k < 1:
        k += 1
        for i in range(5000):
            c = pysam.AlignedSegment.fromstring(r.to_string(), src.header)
            c.query_name = "deep%d" % i
            c.flag = 0x10 if i % 2 else 0
            c.mapping_quality = 60
            if i % 5 == 0:
                with_base(c, deep, alt(ref.fetch("w20", deep, deep + 1).upper(), 0))
            out.write(c)
    for pos, what in ((xtm, "xtm"), (noseq, "noseq"), (tri, "tri"), (mapq0, "mapq0"), (nonormal, "nonormal")):
        if not over(r, pos):
            continue
        base = ref.fetch("w20", pos, pos + 1).upper()
        n = zlib.crc32(r.query_name.encode())
        if what == "xtm":
            with_base(r, pos, alt(base, 0))
            r.set_tag("XT", "M", "A")
        elif what == "noseq":
            r.query_sequence = None
        elif what == "tri":
            if n % 4:
                with_base(r, pos, alt(base, n % 4))
        elif what == "mapq0":
            if n % 8:
                r.mapping_quality = 0
            if n % 8 == 0 or n % 3 == 0:
                with_base(r, pos, alt(base, 1))
        elif n % 3 == 0:
            with_base(r, pos, alt(base, 2))
    out.write(r)
out.close()
pysam.sort("-o", out_t, out_t + ".tmp.bam")
pysam.index(out_t)
src = pysam.AlignmentFile(normal)
out = pysam.AlignmentFile(out_n, "wb", template=src)
for r in src.fetch():
    if not (r.reference_start <= nonormal < r.reference_end):
        out.write(r)
out.close()
pysam.index(out_n)
