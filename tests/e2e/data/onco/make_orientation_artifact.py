#!/usr/bin/env python3
"""Reads with a planted read-orientation artifact like 8-oxoguanine damage, and the
judge of the prior tables learned from them.

Usage: make_orientation_artifact.py DIR LENGTH DEPTH R SEED
  DIR/ref.fa: one random contig "p1" of LENGTH bases (GC 0.42); DIR/clean.bam and
  DIR/planted.bam (sample TUMOR): the same perfectly aligned 2x100 pairs (insert
  300 +- 30, MAPQ 60, base quality 30, substitution errors 0.001) at DEPTH; in
  planted.bam a fraction R of the G positions changes G>T in F1R2 reads and a fraction
  R of the C positions C>A in F2R1 reads, each site with a ~ Beta(1, 9) and each read
  of the damaged orientation changed with probability 2a.
       make_orientation_artifact.py --judge CLEAN.tsv PLANTED.tsv R
  The planted column (f1r2_t of G-centred lines, f2r1_a of C-centred lines) minus the
  clean one: mean weighted by num_examples within +-25% of R, every line within a
  factor 2; every other artifact column moves by less than 0.1 R. Prints the figures;
  exits 1 when a bound fails.
"""
import bisect
import os
import random
import sys

STATES = ["f1r2_a", "f1r2_c", "f1r2_g", "f1r2_t", "f2r1_a", "f2r1_c", "f2r1_g", "f2r1_t"]


def make(out, length, depth, r, seed):
    import pysam
    rng = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    seq = "".join(rng.choices("ACGT", weights=[29, 21, 21, 29], k=length))
    with open(os.path.join(out, "ref.fa"), "w") as f:
        f.write(">p1\n")
        for i in range(0, length, 60):
            f.write(seq[i:i + 60] + "\n")
    pysam.faidx(os.path.join(out, "ref.fa"))
    # Planted sites: position -> (damaged base, new base, orientation is F1R2, 2a).
    sites = {}
    for p, b in enumerate(seq):
        if b in "GC" and rng.random() < r:
            a = rng.betavariate(1, 9)
            sites[p] = ("T", True, 2 * a) if b == "G" else ("A", False, 2 * a)
    planted = sorted(sites)
    n_pairs = length * depth // 200
    reads = []
    for i in range(n_pairs):
        insert = max(100, int(rng.gauss(300, 30)))
        start = rng.randrange(0, length - insert)
        first_forward = rng.random() < 0.5
        for mate, (pos, reverse) in enumerate(((start, False), (start + insert - 100, True))):
            first = (mate == 0) == first_forward
            bases = list(seq[pos:pos + 100])
            for k in range(100):
                if rng.random() < 0.001:
                    bases[k] = rng.choice([c for c in "ACGT" if c != bases[k]])
            clean = "".join(bases)
            f1r2 = first != reverse
            lo, hi = bisect.bisect_left(planted, pos), bisect.bisect_left(planted, pos + 100)
            for p in planted[lo:hi]:
                new, damaged_f1r2, prob = sites[p]
                if damaged_f1r2 == f1r2 and rng.random() < prob:
                    bases[p - pos] = new
            flag = 0x1 | 0x2 | (0x40 if first else 0x80) | (0x10 if reverse else 0x20)
            tlen = insert if not reverse else -insert
            reads.append((pos, "q%d" % i, flag, start + insert - 100 if not reverse else start, tlen, clean,
                          "".join(bases)))
    reads.sort()
    header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "p1", "LN": length}],
              "RG": [{"ID": "t", "SM": "TUMOR"}]}
    quals = pysam.qualitystring_to_array("?" * 100)
    for which, col in (("clean", 5), ("planted", 6)):
        path = os.path.join(out, which + ".bam")
        with pysam.AlignmentFile(path, "wb", header=header) as bam:
            for rd in reads:
                a = pysam.AlignedSegment()
                a.query_name, a.flag, a.reference_id, a.reference_start = rd[1], rd[2], 0, rd[0]
                a.mapping_quality, a.cigarstring = 60, "100M"
                a.next_reference_id, a.next_reference_start, a.template_length = 0, rd[3], rd[4]
                a.query_sequence, a.query_qualities = rd[col], quals
                a.set_tag("RG", "t")
                bam.write(a)
        pysam.index(path)
    print("%d pairs, %d planted sites" % (n_pairs, len(sites)))


def table(path):
    rows = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or line.startswith("context"):
                continue
            v = line.rstrip("\n").split("\t")
            rows[v[0]] = ([float(x) for x in v[2:14]], int(v[14]))
    return rows


def judge(clean_path, planted_path, r):
    clean, planted = table(clean_path), table(planted_path)
    ok = True
    num = den = 0.0
    worst_line = worst_other = 0.0
    for ctx, (p, n) in planted.items():
        c = clean[ctx][0]
        target = {"G": 3, "C": 4}.get(ctx[1])
        for s in range(8):
            d = p[s] - c[s]
            if s == target:
                if ctx[1] == "G":
                    num += d * n
                    den += n
                ratio = d / r
                worst_line = max(worst_line, max(ratio, 1 / ratio) if ratio > 0 else float("inf"))
                if not (r / 2 <= d <= 2 * r):
                    print("%s %s moved %.4g (r %g)" % (ctx, STATES[s], d, r))
                    ok = False
            else:
                worst_other = max(worst_other, abs(d))
                if abs(d) >= 0.1 * r:
                    print("%s %s moved %.4g (other column)" % (ctx, STATES[s], d))
                    ok = False
    mean = num / den if den else 0
    print("r %g: weighted mean change of f1r2_t over G-centred lines %.5f (%.1f%% of r); worst line factor %.2f; "
          "largest other change %.2g (%.2f r)" % (r, mean, 100 * mean / r, worst_line, worst_other, worst_other / r))
    if not (0.75 * r <= mean <= 1.25 * r):
        ok = False
    return ok


if __name__ == "__main__":
    if sys.argv[1] == "--judge":
        sys.exit(0 if judge(sys.argv[2], sys.argv[3], float(sys.argv[4])) else 1)
    make(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]))
