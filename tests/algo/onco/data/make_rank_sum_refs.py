#!/usr/bin/python3
"""Reference z-scores of the per-sample rank-sum test (rank_sum_refs.inc).

Both sizes up to 9: the exact mid-p quantile from enumerating every labelling
of the pooled values. Otherwise: the normal approximation with tie correction
and the continuity correction for direction -1 (one half added to
U - n1*n2/2); U is cross-checked with scipy.stats.mannwhitneyu.
Run: /usr/bin/python3 make_rank_sum_refs.py > rank_sum_refs.inc
"""
import itertools
import math
import random

from scipy import stats


def mann_whitney_u(a, b):
    return sum(1.0 if x > y else 0.5 if x == y else 0.0 for x in a for y in b)


def exact(a, b):
    pooled = a + b
    n1 = len(a)
    u_obs = mann_whitney_u(a, b)
    below = equal = total = 0
    for idx in itertools.combinations(range(len(pooled)), n1):
        s = set(idx)
        first = [pooled[i] for i in idx]
        second = [pooled[i] for i in range(len(pooled)) if i not in s]
        u = mann_whitney_u(first, second)
        total += 1
        if u < u_obs:
            below += 1
        elif u == u_obs:
            equal += 1
    return stats.norm.ppf((below + 0.5 * equal) / total)


def normal(a, b):
    n1, n2 = len(a), len(b)
    u = mann_whitney_u(a, b)
    assert abs(u - stats.mannwhitneyu(a, b, alternative="two-sided").statistic) < 1e-9
    n = n1 + n2
    counts = {}
    for v in a + b:
        counts[v] = counts.get(v, 0) + 1
    ties = sum(t * (t * t - 1) for t in counts.values())
    if ties == n * (n * n - 1):
        return 0.0
    var = n1 * n2 / 12.0 * ((n + 1) - ties / (n * (n - 1)))
    return (u - n1 * n2 / 2.0 + 0.5) / math.sqrt(var)


def main():
    rng = random.Random(71)
    cases = [([30.0], [20.0]), ([20.0], [30.0]), ([5.0, 5.0, 5.0], [5.0, 5.0]), ([1.0, 2.0], [2.0, 3.0])]
    for _ in range(60):
        n1, n2 = rng.randint(1, 9), rng.randint(1, 9)
        cases.append(([float(rng.randint(0, 6)) for _ in range(n1)], [float(rng.randint(0, 6)) for _ in range(n2)]))
    for _ in range(60):
        n1, n2 = rng.randint(1, 40), rng.randint(10, 40)
        if rng.random() < 0.5:
            n1, n2 = n2, n1
        cases.append(([float(rng.randint(0, 40)) for _ in range(n1)],
                      [float(rng.randint(0, 40)) + 0.5 * rng.randint(0, 1) for _ in range(n2)]))
    cases.append(([7.0] * 12, [7.0] * 15))
    print("// Made by make_rank_sum_refs.py; do not edit.")
    print("struct RankSumRef { std::vector<double> first, second; double z; };")
    print("static const RankSumRef kRankSumRefs[] = {")
    for a, b in cases:
        z = exact(a, b) if len(a) <= 9 and len(b) <= 9 else normal(a, b)
        print("  {{%s}, {%s}, %r}," % (", ".join(repr(x) for x in a), ", ".join(repr(x) for x in b), float(z)))
    print("};")


if __name__ == "__main__":
    main()
