#!/usr/bin/python3
"""Singular values of 50 matrices by numpy.linalg.svd (svd_refs.inc).

Entries are integers in [-1024, 1024] over 1024 from a splitmix64 stream
(seed 20261126) that the C++ test replays, filled column by column. Kinds:
square (some symmetric), tall, wide, and rank-deficient ones made exactly as
B C with integer coefficients (B: m x r entries as above, C: r x n in [-3, 3]),
so their rank is exact.
Run: /usr/bin/python3 make_svd_refs.py > svd_refs.inc
"""
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))  # tests/splitmix64.py
from splitmix64 import SplitMix64


def entry(rng):
    return rng.next() % 2049 - 1024


def coefficient(rng):
    return rng.next() % 7 - 3


# (kind, m, n, rank); rank is used by "deficient" only.
CASES = (
    [("square", k, k, 0) for k in (1, 2, 3, 4, 5, 7, 8, 13, 31, 50)]
    + [("symmetric", k, k, 0) for k in (2, 6, 20, 100)]
    + [("tall", m, n, 0) for m, n in ((2, 1), (3, 2), (5, 1), (7, 3), (9, 8), (20, 4), (40, 11), (64, 30),
                                      (100, 50), (120, 7), (33, 32), (6, 5))]
    + [("wide", m, n, 0) for m, n in ((1, 2), (2, 3), (1, 5), (3, 7), (8, 9), (4, 20), (11, 40), (30, 64),
                                      (50, 100), (7, 120), (32, 33), (5, 6))]
    + [("deficient", m, n, r) for m, n, r in ((3, 3, 0), (4, 4, 1), (6, 6, 3), (10, 10, 9), (30, 30, 12),
                                              (8, 5, 2), (40, 20, 10), (5, 8, 2), (20, 40, 10), (50, 50, 25),
                                              (9, 4, 1), (4, 9, 3))]
)


def matrix(rng, kind, m, n, r):
    a = np.zeros((m, n))
    if kind == "symmetric":
        for j in range(n):
            for i in range(j, m):
                a[i, j] = a[j, i] = entry(rng) / 1024.0
    elif kind == "deficient":
        b = [[0] * r for _ in range(m)]
        for k in range(r):
            for i in range(m):
                b[i][k] = entry(rng)
        c = [[0] * n for _ in range(r)]
        for j in range(n):
            for k in range(r):
                c[k][j] = coefficient(rng)
        for j in range(n):
            for i in range(m):
                a[i, j] = sum(b[i][k] * c[k][j] for k in range(r)) / 1024.0
    else:
        for j in range(n):
            for i in range(m):
                a[i, j] = entry(rng) / 1024.0
    return a


def main():
    rng = SplitMix64(20261126)
    print("// Made by make_svd_refs.py (numpy %s); do not edit." % np.__version__)
    print("struct SvdRef { const char* kind; int m; int n; int rank; std::vector<double> s; };")
    print("const SvdRef kSvdRefs[] = {")
    for kind, m, n, r in CASES:
        s = np.linalg.svd(matrix(rng, kind, m, n, r), compute_uv=False)
        print('    {"%s", %d, %d, %d, {%s}},' % (kind, m, n, r, ", ".join(repr(float(v)) for v in s)))
    print("};")


if __name__ == "__main__":
    main()
