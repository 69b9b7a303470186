#!/usr/bin/env python3
"""The panel-of-normals bench set: 40 normals over the 200,000 tiles of the
count set (DIR/count/tiles.bed of make_cnv_bench.sh), as one coverage table
for CNV and as per-sample .cnn files for cnvkit's reference.

Usage: make_pon_bench.py DIR   (numpy default_rng(133))
Writes DIR/pon/normals.tsv and DIR/pon/cnn/nNN.targetcoverage.cnn with
DIR/pon/cnn/nNN.antitargetcoverage.cnn (no bins). Counts are Poisson draws
of depth x capture bias x a per-sample trend in a GC-like target property,
as F-cov's normals (tests/e2e/data/cnv/make_cov_tables.py); the .cnn depth is
count x 150 / tile length and its log2 that of the depth (-20 for none).
"""
import os
import sys

import numpy as np

d = sys.argv[1]
out = os.path.join(d, "pon")
os.makedirs(os.path.join(out, "cnn"), exist_ok=True)
tiles = [l.split("\t")[:4] for l in open(os.path.join(d, "count", "tiles.bed")) if l.strip()]
tiles = [(c, int(s), int(e), n.strip()) for c, s, e, n in tiles]
rng = np.random.default_rng(133)
n = len(tiles)
gc = rng.uniform(0.3, 0.7, n)
bias = rng.lognormal(0.0, 0.35, n)
names = ["n%02d" % (i + 1) for i in range(40)]
cols = []
for _ in names:
    lam = rng.uniform(15, 40) * bias * np.exp(rng.normal(0, 1.2) * (gc - 0.5))
    cols.append(rng.poisson(lam))
counts = np.array(cols).T
labels = ["%s\t%d\t%d\t%s" % t for t in tiles]
with open(os.path.join(out, "normals.tsv"), "w") as f:
    f.write("##fileFormat  = tsv\n##title= Read counts per target and sample\n")
    f.write("\t".join(["contig", "start", "stop", "name"] + names) + "\n")
    for i in range(n):
        f.write(labels[i] + "\t" + "\t".join(map(str, counts[i])) + "\n")
length = np.array([e - s for _, s, e, _ in tiles], dtype=float)
for j, name in enumerate(names):
    depth = counts[:, j] * 150.0 / length
    log2 = np.where(depth > 0, np.log2(np.maximum(depth, 1e-300)), -20.0)
    with open(os.path.join(out, "cnn", name + ".targetcoverage.cnn"), "w") as f:
        f.write("chromosome\tstart\tend\tgene\tlog2\tdepth\n")
        for i in range(n):
            f.write("%s\t%g\t%g\n" % (labels[i], log2[i], depth[i]))
    with open(os.path.join(out, "cnn", name + ".antitargetcoverage.cnn"), "w") as f:
        f.write("chromosome\tstart\tend\tgene\tlog2\tdepth\n")
