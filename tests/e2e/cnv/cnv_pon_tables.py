#!/usr/bin/env python3
"""Coverage tables for the panel-of-normals cases, made from F-cov's normals.

Usage: cnv_pon_tables.py NORMALS.tsv OUT.tsv COUNT [--double K] [--zero K] [--targets N]
COUNT samples s00, s01, ...: the first 12 are F-cov's normals, the others
Poisson draws around them (numpy default_rng(7)). --double K doubles sample
K's counts on the first half of contig 2's targets; --zero K sets sample K's
counts on the first half of contig 1's targets to 0; --targets N keeps the
first N targets.
"""
import argparse

import numpy as np

ap = argparse.ArgumentParser()
ap.add_argument("normals")
ap.add_argument("out")
ap.add_argument("count", type=int)
ap.add_argument("--double", type=int, default=-1)
ap.add_argument("--zero", type=int, default=-1)
ap.add_argument("--targets", type=int, default=0)
a = ap.parse_args()
rng = np.random.default_rng(7)
head, rows = [], []
for line in open(a.normals):
    if line.startswith("##"):
        head.append(line)
        continue
    f = line.rstrip("\n").split("\t")
    if f[0] != "contig":
        rows.append(f)
if a.targets:
    rows = rows[: a.targets]
counts = np.array([[float(v) for v in r[4:]] for r in rows])
k = counts.shape[1]
cols = [counts[:, j] if j < k else rng.poisson(counts[:, j % k]).astype(float) for j in range(a.count)]


def first_half(contig):
    idx = [i for i, r in enumerate(rows) if r[0] == contig]
    return idx[: len(idx) // 2]


if a.double >= 0:
    cols[a.double] = cols[a.double].copy()
    cols[a.double][first_half("2")] *= 2
if a.zero >= 0:
    cols[a.zero] = cols[a.zero].copy()
    cols[a.zero][first_half("1")] = 0
with open(a.out, "w") as f:
    f.writelines(head)
    f.write("\t".join(["contig", "start", "stop", "name"] + ["s%02d" % j for j in range(a.count)]) + "\n")
    for i, r in enumerate(rows):
        f.write("\t".join(r[:4] + ["%g" % c[i] for c in cols]) + "\n")
