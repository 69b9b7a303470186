#!/usr/bin/python3
"""The hand-made het-site fixture of TNcnv (Python random.Random(135)):

  ref.fa      contigs h1 (400 b) and h2 (300 b) of random ACGT; h1 has an N at
              0-based 245 and the IUPAC code R at 270
  targets.bed h1 100-300, h1 360-390, h2 50-150 (t1-t3)
  tn.tsv      a tangent-normalized table of those targets (1-based starts),
              columns T, X and T again (the later T is the tumour's)
  cnv.seg     the segment table of sample T over them (one segment per contig)
  reads.sam   11 b reads of samples N (normal), T (tumour) and X (neither),
              each centred on one site, the site cases below, read groups
              N, T and X

Sites (0-based, 25 b apart so that no read reaches another site): 120 a
plain het site, with a duplicate, a secondary, a deletion over the site and a
soft-clipped read; 145 all reference (k = 0); 170 depth 15 only with one base
of quality exactly 20 (another at 19 is dropped); 195 a tumour of 14 reads
(no tumour record); 220 a het normal with reads of sample X and of MAPQ 29
that must not count; 245 (reference N) and 270 (reference R) with read bases
N, R and "="; 295 N-dominated; 330 het reads off the targets; h2:100 a het
site on the second contig.
"""
import random

rng = random.Random(135)
BASES = "ACGT"
ref = {"h1": [rng.choice(BASES) for _ in range(400)], "h2": [rng.choice(BASES) for _ in range(300)]}
ref["h1"][245] = "N"
ref["h1"][270] = "R"
LEN, MID = 11, 5
reads = []


def other(b):
    return "ACGT"[("ACGT".index(b) + 1) % 4] if b in "ACGT" else "C"


def add(sample, contig, site, base, n, qual="I", mapq=60, flag=0, cigar=None):
    """n reads of sample with base at site, reference bases elsewhere."""
    for _ in range(n):
        start = site - MID
        seq = ref[contig][start:start + LEN]
        seq = ["A" if b not in "ACGT" else b for b in seq]
        seq[MID] = base
        q = ["I"] * LEN
        q[MID] = qual
        c = cigar or "%dM" % LEN
        if cigar == "5M1D5M":
            # The site falls in the deletion: the read's bases skip it.
            seq = seq[:MID] + seq[MID + 1:]
            q = ["I"] * 10
        elif cigar == "3S8M":
            start = site - MID + 3
        reads.append((contig, start, sample, "".join(seq), "".join(q), mapq, flag, c))


def het(sample, contig, site, nref, nalt, **kw):
    r = ref[contig][site]
    add(sample, contig, site, r, nref, **kw)
    add(sample, contig, site, other(r), nalt, **kw)


het("N", "h1", 120, 10, 8)
het("T", "h1", 120, 12, 5)
add("N", "h1", 120, other(ref["h1"][120]), 1, flag=1024)
add("N", "h1", 120, other(ref["h1"][120]), 1, flag=256)
add("N", "h1", 120, "A", 2, cigar="5M1D5M")
add("N", "h1", 120, other(ref["h1"][120]), 1, cigar="3S8M")
het("N", "h1", 145, 18, 0)
het("T", "h1", 145, 16, 4)
het("N", "h1", 170, 8, 6)
add("N", "h1", 170, other(ref["h1"][170]), 1, qual="5")
add("N", "h1", 170, other(ref["h1"][170]), 1, qual="4")
het("T", "h1", 170, 10, 10)
het("N", "h1", 195, 9, 9)
het("T", "h1", 195, 8, 6)
het("N", "h1", 220, 9, 9)
het("T", "h1", 220, 9, 9)
add("X", "h1", 220, other(ref["h1"][220]), 10)
add("N", "h1", 220, other(ref["h1"][220]), 5, mapq=29)
for site in (245, 270):
    add("N", "h1", site, "A", 9)
    add("N", "h1", site, "G", 8)
    add("N", "h1", site, "N", 1)
    add("N", "h1", site, "R" if site == 270 else "=", 1)
    add("T", "h1", site, "A", 10)
    add("T", "h1", site, "G", 10)
add("N", "h1", 295, "N", 20)
add("N", "h1", 295, "A", 5)
add("N", "h1", 295, "C", 3)
het("N", "h1", 330, 10, 10)
het("T", "h1", 330, 10, 10)
het("N", "h2", 100, 12, 12)
het("T", "h2", 100, 5, 20)

with open("ref.fa", "w") as f:
    for c in ("h1", "h2"):
        s = "".join(ref[c])
        f.write(">%s\n" % c)
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")
targets = [("h1", 100, 300, "t1"), ("h1", 360, 390, "t2"), ("h2", 50, 150, "t3")]
with open("targets.bed", "w") as f:
    for t in targets:
        f.write("%s\t%d\t%d\t%s\n" % t)
with open("tn.tsv", "w") as f:
    f.write("contig\tstart\tstop\tname\tT\tX\tT\n")
    for i, (c, s, e, n) in enumerate(targets):
        f.write("%s\t%d\t%d\t%s\t%.1f\t%.1f\t%.1f\n" % (c, s + 1, e, n, 0.1 * i, 0.5, -0.2 * i))
with open("cnv.seg", "w") as f:
    f.write("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n")
    f.write("T\th1\t101\t390\t2\t-0.1\t0\nT\th2\t51\t150\t1\t-0.4\t0\n")
with open("reads.sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:h1\tLN:400\n@SQ\tSN:h2\tLN:300\n")
    for s in "NTX":
        f.write("@RG\tID:%s\tSM:%s\n" % (s, s))
    order = sorted(range(len(reads)), key=lambda i: (reads[i][0], reads[i][1], i))
    for k, i in enumerate(order):
        contig, start, sample, seq, qual, mapq, flag, cigar = reads[i]
        f.write("r%d\t%d\t%s\t%d\t%d\t%s\t*\t0\t0\t%s\t%s\tRG:Z:%s\n"
                % (k, flag, contig, start + 1, mapq, cigar, seq, qual, sample))
