#!/usr/bin/env python3
"""Exhaustive oracle of the segmentation statistics (numpy), read by
segment_stats_test.cpp.

  cbs_brute_force.py arcs FILE   each line "n min_width kmax y..." (centered values): prints
                                 "B T Bshort Tshort L" per line, L the length of the best arc of
                                 length min_width .. n - min_width
  cbs_brute_force.py tail        the tail probability at fixed points (kmax 25): "b delta n p" per line

The maximal statistic is the largest B over every arc of length min_width .. n - min_width and
the arc between the global extremes of the cumulative sums (maximum and minimum first met, both
starting from the last sum), whatever its length; the short-arc statistic the largest B over
arcs whose length or whose complement's lies in min_width .. kmax. T = B / ((tss - B) / (n - 2))
when tss exceeds B + 1e-4 (the short-arc form: reaches), else (n - 2) B.
"""
import math
import sys

import numpy as np


def statistic(b, tss, n, inclusive):
    converts = tss >= b + 1e-4 if inclusive else tss > b + 1e-4
    return b / ((tss - b) / (n - 2)) if converts else (n - 2) * b


def arcs(path):
    for line in open(path):
        f = line.split()
        n, mw, kmax = int(f[0]), int(f[1]), int(f[2])
        y = np.array([float(v) for v in f[3:]])
        s = np.cumsum(y)
        tss = float(np.sum(y * y))
        i, j = np.triu_indices(n, 1)
        length = j - i
        b = n / (length * (n - length)) * (s[j] - s[i]) ** 2
        full = (length >= mw) & (length <= n - mw)
        best = float(b[full].max()) if full.any() else 0.0
        best_length = int(length[full][np.argmax(b[full])]) if full.any() else 0
        # the starting pair: extremes first met, from S(n - 1)
        hi = lo = s[-1]
        hi_at = lo_at = n - 1
        for k in range(n):
            if s[k] > hi:
                hi, hi_at = s[k], k
            if s[k] < lo:
                lo, lo_at = s[k], k
        if hi != lo:
            a, c = min(hi_at, lo_at), max(hi_at, lo_at)
            best = max(best, n / ((c - a) * (n - c + a)) * (hi - lo) ** 2)
        short = ((length >= mw) & (length <= kmax)) | ((n - length >= mw) & (n - length <= kmax))
        best_short = float(b[short].max()) if short.any() else 0.0
        print(repr(best), repr(statistic(best, tss, n, False)), repr(best_short),
              repr(statistic(best_short, tss, n, True)), best_length)


def phi(x):
    return 0.5 * math.erfc(-x / math.sqrt(2))


def ln_nu(x, tol):
    if x <= 0.01:
        return -0.583 * x
    value = math.log(2) - 2 * math.log(x)
    previous = value
    k, end = 1, 2
    while True:
        while k <= end:
            value -= 2 / k * phi(-x * math.sqrt(k) / 2)
            k += 1
        if not abs((value - previous) / value) > tol:
            return value
        previous = value
        end *= 2


def tail(b, delta, n, ngrid=100, tol=1e-6):
    dincr = (0.5 - delta) / ngrid
    x0 = b / math.sqrt(n)
    total = 0.0

    def f(t):
        y = t - 0.5
        return 8 * y / (1 - 4 * y * y) + 2 * math.log((1 + 2 * y) / (1 - 2 * y))

    for i in range(1, ngrid + 1):
        tl = 0.5 + (i - 1) * dincr
        t = 0.5 + (i - 0.5) * dincr
        x = x0 / math.sqrt(t * (1 - t))
        nu = math.exp(ln_nu(x, tol))
        total += nu * nu * (f(tl + dincr) - f(tl))
    return 0.19947114 * b ** 3 * math.exp(-b * b / 2) * total


if __name__ == '__main__':
    if sys.argv[1:2] == ['arcs']:
        arcs(sys.argv[2])
    elif sys.argv[1:] == ['tail']:
        # Small x0 = b / sqrt(n) needs many terms of nu: the points stay cheap.
        for n, bs in ((201, (0.04, 1.0, 2.0, 3.0, 5.0, 8.0)), (500, (2.0, 3.0, 4.0, 6.5)),
                      (5000, (3.0, 4.0, 5.0, 6.5, 8.0)), (200000, (0.04, 0.5))):
            for b in bs:
                delta = 26 / n
                print(repr(b), repr(delta), n, repr(tail(b, delta, n)))
    else:
        sys.exit(__doc__)
