#!/usr/bin/env python3
"""F-cov: synthetic coverage tables of CNV's layout with a known truth.

3,000 targets on contigs 1, 2 and 3; 12 normals whose count per target is a
shared capture bias x the sample's depth x a per-sample trend in a GC-like
target property, drawn from a Poisson; tumours drawn the same way with
planted gains (log2 +0.58, x1.5) and losses (log2 -1, x0.5); edge tables and
malformed tables for the reader.

Usage: make_cov_tables.py OUTDIR [--seed 131]
Writes OUTDIR/normals.tsv (n01..n12), tumor1.tsv, tumor2.tsv (one sample
each), events.tsv (the planted events), targets.bed, contigs.txt (name and
length of each contig, for make_cov_ref.sh), edge_*.tsv and bad_*.tsv.
"""
import argparse
import math
import os

import numpy as np

HEAD = "##fileFormat  = tsv\n##title= Read counts per target and sample\n"
CONTIGS = ["1", "2", "3"]
PER_CONTIG = 1000

# Tumour events: (sample, contig, first target, last target, log2 ratio).
EVENTS = [
    ("tumor1", "1", 200, 299, 0.58),
    ("tumor1", "2", 500, 579, -1.0),
    ("tumor1", "3", 700, 739, 0.58),
    ("tumor2", "1", 50, 129, -1.0),
    ("tumor2", "3", 300, 419, 0.58),
    ("tumor2", "3", 900, 929, -1.0),
]


def g(v):
    """C's "%g"."""
    return "%g" % v


def table(path, targets, names, columns, head=HEAD):
    with open(path, "w") as f:
        f.write(head)
        f.write("\t".join(["contig", "start", "stop", "name"] + names) + "\n")
        for i, (c, s, e, n) in enumerate(targets):
            f.write("%s\t%d\t%d\t%s\t%s\n" % (c, s, e, n, "\t".join(g(col[i]) for col in columns)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--seed", type=int, default=131)
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    os.makedirs(a.outdir, exist_ok=True)

    targets, lengths = [], []
    for c in CONTIGS:
        pos = 1000
        for i in range(PER_CONTIG):
            pos += int(rng.integers(50, 400))
            length = int(rng.integers(100, 251))
            targets.append((c, pos, pos + length, "c%s_t%04d" % (c, i)))
            pos += length
        lengths.append((c, pos + 1000))
    n = len(targets)
    gc = rng.uniform(0.3, 0.7, n)
    bias = rng.lognormal(0.0, 0.35, n)

    def sample(depth, beta, factor):
        lam = depth * bias * np.exp(beta * (gc - 0.5)) * factor
        return rng.poisson(lam).astype(float)

    normals = []
    for _ in range(12):
        normals.append(sample(rng.uniform(150, 400), rng.normal(0, 1.2), 1.0))
    table(os.path.join(a.outdir, "normals.tsv"), targets, ["n%02d" % (i + 1) for i in range(12)], normals)

    index = {(c, i): k for k, (c, _, _, name) in enumerate(targets) for i in [int(name.split("_t")[1])]}
    with open(os.path.join(a.outdir, "events.tsv"), "w") as f:
        f.write("sample\tcontig\tstart\tstop\tfirst_target\tlast_target\tlog2\n")
        for s, c, lo, hi, l2 in EVENTS:
            first, last = targets[index[(c, lo)]], targets[index[(c, hi)]]
            f.write("%s\t%s\t%d\t%d\t%s\t%s\t%g\n" % (s, c, first[1], last[2], first[3], last[3], l2))
    for s in ("tumor1", "tumor2"):
        factor = np.ones(n)
        for es, c, lo, hi, l2 in EVENTS:
            if es == s:
                factor[index[(c, lo)]:index[(c, hi)] + 1] = 2.0 ** l2
        col = sample(rng.uniform(150, 400), rng.normal(0, 1.2), factor)
        table(os.path.join(a.outdir, s + ".tsv"), targets, [s], [col])

    with open(os.path.join(a.outdir, "targets.bed"), "w") as f:
        for c, s, e, name in targets:
            f.write("%s\t%d\t%d\t%s\n" % (c, s, e, name))
    with open(os.path.join(a.outdir, "contigs.txt"), "w") as f:
        for c, length in lengths:
            f.write("%s\t%d\n" % (c, length))

    # Edge tables: six targets, so that CNV takes them.
    few = targets[:6]
    # Written by hand, not with "%g": the first rewrite turns 1234567 into 1.23457e+06.
    with open(os.path.join(a.outdir, "edge_large.tsv"), "w") as f:
        f.write(HEAD + "contig\tstart\tstop\tname\tbig\n")
        for (c, s, e, name), v in zip(few, [1234567, 0, 17, 3, 250, 9]):
            f.write("%s\t%d\t%d\t%s\t%d\n" % (c, s, e, name, v))
    two = [[float(x) for x in normals[0][:6]], [float(x) for x in normals[1][:6]]]
    table(os.path.join(a.outdir, "edge_two.tsv"), few, ["n01", "n02"], two)
    with open(os.path.join(a.outdir, "edge_blank.tsv"), "w") as f:
        f.write(HEAD + "contig\tstart\tstop\tname\tn01\tn02\n")
        for i, (c, s, e, name) in enumerate(few):
            f.write("%s\t%d\t%d\t%s\t%s\t%s\n" % (c, s, e, name, g(two[0][i]), g(two[1][i])))
            if i == 1:
                f.write("\n")  # blank after the header: skipped
            if i == 3:
                f.write("1\t99\t199\tshort\t5\n")  # one value short: skipped
    rows = "".join("%s\t%d\t%d\t%s\t%d\n" % (c, s, e, name, 7) for c, s, e, name in few)
    bad = {
        "bad_data_before_header.tsv": HEAD + rows + "contig\tstart\tstop\tname\tx\n" + rows,
        "bad_four_field_header.tsv": HEAD + "contig\tstart\tstop\tname\n" + rows,
        "bad_no_data.tsv": HEAD + "contig\tstart\tstop\tname\tx\n",
        "bad_empty.tsv": "",
        "bad_header_after_data.tsv": HEAD + "contig\tstart\tstop\tname\tx\n" + rows +
                                     "contig\tstart\tstop\tname\ty\n" + rows.replace("\t7\n", "\t7\t8\n"),
    }
    for name, text in bad.items():
        with open(os.path.join(a.outdir, name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
