#!/usr/bin/python3
"""scipy's two-sided binomial test at p = 0.5 for every depth n of 1 to 300:
the largest minor count c (0 <= c <= n / 2) whose p-value is at or below
0.05, and the same at 0.01 (-1 when none). Since the two-sided p-value grows
with min(k, n - k), a site of n reads with k minor reads passes the test at a
threshold exactly when min(k, n - k) > c.

Usage: /usr/bin/python3 make_binomtest_refs.py > binomtest_refs.txt
"""
import scipy
from scipy.stats import binomtest

print("# scipy %s: n\tc(0.05)\tc(0.01)" % scipy.__version__)
for n in range(1, 301):
    row = [n]
    for thresh in (0.05, 0.01):
        c = -1
        for k in range(0, n // 2 + 1):
            if binomtest(k, n, 0.5).pvalue <= thresh:
                c = k
        row.append(c)
    print("%d\t%d\t%d" % tuple(row))
