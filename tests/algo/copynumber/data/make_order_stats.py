#!/usr/bin/env python3
"""Random arrays with repeated values and numpy's median and percentiles of
them (method "weibull": position (n + 1) p / 100, interpolated), the oracle
of the copy-number order statistics.

Usage: make_order_stats.py > order_stats.txt   (seed 131, numpy 1.24)
Each line: n, the n values, then the median and 5 pairs "p value", all
tab-separated and printed with repr (round-trip exact).
"""
import random

import numpy as np

rng = random.Random(131)
out = []
for _ in range(1000):
    n = rng.randint(1, 60)
    spread = rng.choice([1, 3, 10, 1000])
    values = [rng.randint(0, spread) * rng.choice([1.0, 0.5, -0.25]) for _ in range(n)]
    ps = [rng.choice([0.0, 100.0, 50.0, 25.0]), rng.uniform(0, 100), rng.uniform(0, 100), rng.uniform(0, 5),
          rng.uniform(95, 100)]
    a = np.array(values)
    fields = [str(n)] + [repr(v) for v in values] + [repr(float(np.median(a)))]
    for p in ps:
        fields += [repr(p), repr(float(np.percentile(a, p, method="weibull")))]
    out.append("\t".join(fields))
print("\n".join(out))
