#!/usr/bin/env python3
"""numpy transcription of the panel-of-normals creation on F-cov's normals
(tests/e2e/data/cnv/cov/normals.tsv), the oracle of the panel tests.

Usage: make_pon_oracle.py NORMALS.tsv > pon_oracle.txt   (numpy 1.24)
Steps: each column over its total (summed as integers, rounded to single
precision); target factors (values rounded to 4 significant digits below 1,
3 decimals from 1; targets below the 25th percentile of the target medians
removed; rows divided by their medians); filters and centred log2 (zero
limits 2 % and 5 %, extreme medians 2.5 %, zero imputation, truncation at
0.1 %); numpy.linalg.svd and numpy.linalg.pinv; the reduced panel U_K S_K
(K: singular values above 0.7 times their mean) and its pinv; tangent
normalization of every normal on the panel's targets; target variances
var(ddof=1). Percentiles are numpy's "weibull" method.
Output lines, tab-separated, values printed with repr: "shape n s T S K",
"rows_kept" (row of each panel target in the normalized matrix), "singular",
and for each of factors, variances, fnt (n x s), log_normals (T x S),
pinv (S x T), reduced (T x K, up to each column's sign), reduced_pinv
(K x T, up to each row's sign), tangent (T x s): 400 entries drawn with
numpy's default_rng(133) as "name row col value" (col 0 for vectors).
"""
import math
import sys

import numpy as np


def read_table(path):
    names, values = [], []
    samples = None
    with open(path) as f:
        for line in f:
            if line.startswith("##"):
                continue
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "contig":
                samples = fields[4:]
                continue
            names.append(fields[3])
            values.append([float(v) for v in fields[4:]])
    return names, samples, np.array(values)


def pct(a, p):
    return float(np.percentile(np.asarray(a, dtype=float), p, method="weibull"))


def round_value(v):
    w, p = v, 0
    if 1e-10 < v < 1:
        while w < 1:
            w *= 10
            p += 1
    x = w * 1000
    r = math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)
    return r / 1000 / 10.0**p


def fractions(x):
    x = x.copy()
    for c in range(x.shape[1]):
        total = 0
        for v in x[:, c]:
            total = int(total + v)
        x[:, c] /= float(np.float32(total))
    return x


def target_factors(x, min_pct=25.0):
    x = np.vectorize(round_value)(x)
    med = np.median(x, axis=1)
    threshold = pct(med, min_pct)
    keep = ~((med - threshold) / threshold < -1e-5)
    rows = np.nonzero(keep)[0]
    x, med = x[keep], med[keep]
    x = np.where(med[:, None] == 0, 0.0, x / np.where(med == 0, 1, med)[:, None])
    return x, med, rows


def filter_and_normalize(x, rows, zs=2.0, zt=5.0, outlier=2.5, trunc=0.1):
    zero = np.abs(x) < 1e-10
    limit = int(math.ceil(zs * x.shape[0] / 100))
    cols = zero.sum(axis=0) <= limit
    x = x[:, cols]
    zero = np.abs(x) < 1e-10
    limit = int(math.ceil(x.shape[1] * zt / 100))
    keep = zero.sum(axis=1) <= limit
    x, rows = x[keep], rows[keep]
    med = np.median(x, axis=0)
    hi, lo = pct(med, 100 - outlier), pct(med, outlier)
    keep = ~((med < lo) | (med > hi))
    x = x[:, keep]
    keep_rows = np.ones(x.shape[0], dtype=bool)
    for r in range(x.shape[0]):
        z = np.abs(x[r]) < 1e-10
        if not z.any():
            continue
        if z.all():
            keep_rows[r] = False
            continue
        x[r, z] = np.median(x[r, ~z])
    x, rows = x[keep_rows], rows[keep_rows]
    lo, hi = pct(x.ravel(), trunc), pct(x.ravel(), 100 - trunc)
    x = np.clip(x, lo, hi)
    x = np.log2(x / np.median(x, axis=0))
    x = x - float(np.median(np.median(x, axis=0)))
    return x, rows


def tangent(m, reduced, reduced_pinv):
    p = m / m.mean(axis=0)
    p = np.where(p < 1e-9, -29.897352853986263, np.log2(np.maximum(p, 1e-300)))
    p = p - np.median(p, axis=0)
    q = np.where(p <= -28.897352853986263, 0.0, p)
    return p - reduced @ (reduced_pinv @ q)


def main():
    _, _, counts = read_table(sys.argv[1])
    n_mat, factors, _ = target_factors(fractions(counts))
    rows = np.arange(n_mat.shape[0])
    log_normals, rows = filter_and_normalize(n_mat.copy(), rows)
    u, s, _ = np.linalg.svd(log_normals, full_matrices=False)
    pinv = np.linalg.pinv(log_normals)
    k = 0
    while k < len(s) and s[k] > 0.7 * (s.sum() / len(s)):
        k += 1
    reduced = u[:, :k] * s[:k]
    reduced_pinv = np.linalg.pinv(reduced)
    tn = tangent(n_mat[rows], reduced, reduced_pinv)
    variances = tn.var(axis=1, ddof=1)

    out = sys.stdout
    out.write("shape\t%d\t%d\t%d\t%d\t%d\n" % (n_mat.shape + log_normals.shape + (k,)))
    out.write("rows_kept\t" + "\t".join(str(int(r)) for r in rows) + "\n")
    out.write("singular\t" + "\t".join(repr(float(v)) for v in s) + "\n")
    rng = np.random.default_rng(133)
    for name, a in [("factors", factors[:, None]), ("variances", variances[:, None]), ("fnt", n_mat),
                    ("log_normals", log_normals), ("pinv", pinv), ("reduced", reduced),
                    ("reduced_pinv", reduced_pinv), ("tangent", tn)]:
        for _ in range(400):
            r, c = int(rng.integers(a.shape[0])), int(rng.integers(a.shape[1]))
            out.write("%s\t%d\t%d\t%r\n" % (name, r, c, float(a[r, c])))


main()
