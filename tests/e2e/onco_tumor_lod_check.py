#!/usr/bin/python3
"""Independent tumor log-odds of the somatic activity pass at isolated SNV
sites, from a pysam pileup of the tumor BAM and scipy's special functions,
compared with the driver's dbgloc lines.

  onco_tumor_lod_check.py TUMOR_BAM REF_FA SOMATIC_TRUTH GERMLINE_TRUTH DBG_LOG
Exits 77 when pysam or scipy is missing.
"""
import gzip
import math
import re
import sys

try:
    import pysam
    from scipy.special import digamma, gammaln
except ImportError:
    sys.exit(77)

ALIGN = (0, 7, 8)


def code(base):
    return "ACGT".find(base.upper()) if base.upper() in "ACGT" else 4


def evidence(read, p, ref):
    """(covers p, list of (allele, quality)) of one read at 0-based p."""
    quals = read.query_qualities
    seq = read.query_sequence
    ops = read.cigartuples
    pos, q = read.reference_start, 0
    covers, ev = False, []
    for k, (op, n) in enumerate(ops):
        prev = ops[k - 1][0] if k > 0 else None
        nxt = ops[k + 1][0] if k + 1 < len(ops) else None
        if op in ALIGN:
            if pos <= p < pos + n:
                covers = True
                qi = q + p - pos
                last, first = p == pos + n - 1, p == pos
                if last and nxt in (1, 2):
                    pass
                elif last and nxt == 4 and quals[qi] >= 7 and quals[qi + 1] >= 7:
                    ev.append((5, 30))
                elif first and prev == 4 and quals[qi] >= 7 and quals[qi - 1] >= 7:
                    ev.append((5, 30))
                elif seq[qi].upper() != ref[p].upper() and quals[qi] >= 7:
                    Q = quals[qi]
                    mate = read.is_paired and not read.mate_is_unmapped
                    if mate and read.next_reference_start <= p < read.next_reference_start + read.query_length:
                        Q = min(Q, 20)
                    c = code(seq[qi])
                    ev.append((c, Q if c == 4 else Q + 5))
            pos += n
            q += n
        elif op == 1:
            if pos == p + 1 and prev in ALIGN:
                ev.append((5, min(10 * n + 20, 127)))
            q += n
        elif op == 2:
            qual = min(10 * n + 20, 127)
            if pos == p + 1 and prev in ALIGN:
                ev.append((5, qual))
            if pos <= p < pos + n:
                covers = True
                ev.append((5, qual))
            pos += n
        elif op == 4:
            q += n
        elif op == 3:
            pos += n
    return covers, ev


def tumor_lod(bam, contig, p, ref):
    depth, codes = 0, []
    for read in bam.fetch(contig, p, p + 1):
        if read.flag & 0x704 or read.mapping_quality < 20 or read.query_length < 30:
            continue
        covers, ev = evidence(read, p, ref)
        depth += covers
        codes += ev
    if not codes or depth == 0:
        return 0.0
    qsum = [0] * 6
    for c, q in codes:
        qsum[c] += q
    best = max(range(6), key=lambda c: (qsum[c], -c))
    quals = [q for c, q in codes if c == best]
    a = len(quals)
    r = max(1, depth - a + 1)
    log_beta = gammaln(a + 1) + gammaln(r) - gammaln(r + a + 1)
    f = 1 - math.exp(digamma(r) - digamma(a + 1))
    ent = reads = 0.0
    for q in quals:
        e = math.exp(-q * 2.302585092994046 * 0.1)
        z = (1 - e) / (1 - f * e)
        t = z * (1 - z)
        ent += t * (33 * t + 11) / (20 * t + 2)
        reads += z * (math.log1p(-e) - math.log(e))
    return log_beta + reads + ent


def snvs(path):
    out = []
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.split("\t")
            out.append((c[0], int(c[1]), len(c[3]) == 1 and len(c[4]) == 1))
    return out


def main():
    bam_path, fa, somatic, germline, log = sys.argv[1:6]
    variants = sorted(snvs(somatic) + snvs(germline), key=lambda v: v[1])
    sites = []
    for i, (contig, pos, snv) in enumerate(variants):
        near = [v for j, v in enumerate(variants) if j != i and abs(v[1] - pos) < 150]
        if snv and not near:
            sites.append((contig, pos))
    sites = sites[:20]
    if len(sites) < 20:
        sys.exit("only %d isolated SNV sites" % len(sites))
    printed = {}
    pattern = re.compile(r"^At locus (\d+) tumorAltCount=\d+ tumorRefCount=-?\d+ tumorQualSum=\d+ tumorLOD=(\S+)$")
    with open(log) as f:
        for line in f:
            m = pattern.match(line)
            if m:
                printed[int(m.group(1))] = float(m.group(2))
    bam = pysam.AlignmentFile(bam_path)
    ref = pysam.FastaFile(fa)
    bad = 0
    for contig, pos in sites:
        seq = ref.fetch(contig)
        want = tumor_lod(bam, contig, pos - 1, seq)
        got = printed.get(pos)
        if got is None or abs(got - want) > 1e-5:
            print("site %s:%d tumorLOD %s, expected %.6f" % (contig, pos, got, want), file=sys.stderr)
            bad += 1
    sys.exit(1 if bad else 0)


main()
