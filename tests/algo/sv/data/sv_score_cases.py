#!/usr/bin/env python3
"""Expected SV candidate scores for random feature vectors, from the ten score
segments alone (independent of the C++ scorer).

Usage: sv_score_cases.py [--seed 100] [--n 10000] | gzip -9n > sv_score_cases.tsv.gz
One row per vector, tab-separated: fullWeight, x0..x8 (breakend pair);
counts, supports and distances of both ends, i0..i4 (insertion); then the
breakend and the insertion score.
"""
import argparse
import random

# lo, hi, weight
ROWS = [
    (6, 40, 11 / 34),
    (20, 40, 0.1),
    (10, 20, 1.4),
    (0, 2, -15),
    (0, 10, 3.2),
    (-600, 0, 1 / 60),
    (-1000, -500, 0.02),
    (5, 10, 0.2),
    (0, 20, -1.5),
    (20, 50, 1 / 3),
]
FAR = 2147483647


def term(row, x):
    lo, hi, w = ROWS[row]
    return (min(x, hi) - lo) * w if x > lo else 0.0


def breakend(full, x):
    s = term(0, x[0]) + term(1, x[1]) + term(2, x[2]) + term(3, x[3]) + term(4, x[4])
    s += term(5, -x[5]) + term(6, -x[6])
    s += term(7, x[7])
    s += term(8, x[8]) / (1.0 if full else 10.0)
    return max(s, 0.0)


def insertion(counts, supports, distances, i):
    s = term(0, i[0]) + term(1, i[1]) + term(9, i[2])
    s += term(3, float(counts[0])) + term(3, float(counts[1]))
    ends = [max(term(4, float(supports[e] // 10)), term(5, -float(distances[e]))) for e in (0, 1)]
    s += min(ends)
    s += term(7, i[3])
    s += term(8, i[4]) / 10.0
    return max(s, 0.0)


def feature(rng, lo, hi, far=False, integer=False):
    """Values at and around a segment's ends, inside it and beyond it."""
    r = rng.random()
    if far and r < 0.1:
        return FAR
    if r < 0.2:
        v = lo
    elif r < 0.3:
        v = hi
    else:
        span = hi - lo
        v = rng.uniform(lo - span / 2, hi + span / 2)
    return int(round(v)) if integer else round(v, 3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=100)
    ap.add_argument("--n", type=int, default=10000)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    for _ in range(a.n):
        full = rng.choice([0, 0, 1, 7])
        x = [
            feature(rng, 6, 40),
            feature(rng, 20, 40, integer=True),
            feature(rng, 10, 20, integer=True),
            feature(rng, 0, 4, integer=True),
            feature(rng, 0, 12, far=True, integer=True),
            feature(rng, 0, 700, far=True, integer=True),
            feature(rng, 400, 1100, far=True, integer=True),
            feature(rng, 5, 10, integer=True),
            feature(rng, -10, 25, integer=True),
        ]
        counts = [rng.choice([0, 0, 0, 0, 0, 1, 2, 3]) for _ in (0, 1)]
        supports = [max(0, feature(rng, 0, 120, far=True, integer=True)) for _ in (0, 1)]
        distances = [max(0, feature(rng, 0, 700, far=True, integer=True)) for _ in (0, 1)]
        i = [
            feature(rng, 6, 40),
            feature(rng, 20, 40, integer=True),
            feature(rng, 20, 50, integer=True),
            feature(rng, 5, 10, integer=True),
            feature(rng, 0, 25, integer=True),
        ]
        cols = [full] + x + counts + supports + distances + i
        cols += ["%.12g" % breakend(full, x), "%.12g" % insertion(counts, supports, distances, i)]
        print("\t".join(str(c) for c in cols))


if __name__ == "__main__":
    main()
