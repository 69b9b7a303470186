#!/usr/bin/python3
"""Reference values of the somatic filters' Boost.Math calls (tn_filter_math_refs.inc).

For 200 random cases each, scipy's binomial survival function
P(X >= e) = scipy.stats.binom.sf(e - 1, n, p) (the normal artifact filter's
p-value; n up to 500, p a Phred error rate 10^(-q/10) for q in 0..60 or any
fraction) and the regularised incomplete beta function
scipy.special.betainc(a, b, x) (the slippage filter's I_x(alt + 1, ref + 1),
counts up to 300, x in [0, 1]). Cases whose value is below 1e-250 are
drawn again: near the underflow scipy's survival function loses digits
(200 of 211 at p = 0.0251: scipy 5.448e-303, Boost and a 50-digit sum
5.369e-303).
Run: /usr/bin/python3 make_tn_filter_math_refs.py > tn_filter_math_refs.inc
"""
import random

from scipy import special, stats

SEED = 20261215


def main():
    rng = random.Random(SEED)
    print("// Made by make_tn_filter_math_refs.py; do not edit.")
    print("struct BinomialAtLeastRef {\n  int e, n;\n  double p, value;\n};")
    print("static const BinomialAtLeastRef kBinomialAtLeast[] = {")
    made = 0
    while made < 200:
        n = rng.choice([rng.randint(0, 40), rng.randint(0, 500)])
        e = rng.randint(0, n) if n else 0
        p = 10 ** (-rng.randint(0, 60) / 10) if rng.random() < 0.6 else rng.random()
        value = float(stats.binom.sf(e - 1, n, p)) if e > 0 else 1.0
        if value < 1e-250:
            continue
        print("  {%d, %d, %r, %r}," % (e, n, p, value))
        made += 1
    print("};")
    print("struct IncompleteBetaRef {\n  double a, b, x, value;\n};")
    print("static const IncompleteBetaRef kIncompleteBeta[] = {")
    made = 0
    while made < 200:
        a = rng.randint(0, 300) + 1.0
        b = rng.randint(0, 300) + 1.0
        x = rng.choice([rng.random(), 0.1, 0.05, 0.5, rng.random() * 0.01])
        value = float(special.betainc(a, b, x))
        if value < 1e-250:
            continue
        print("  {%r, %r, %r, %r}," % (a, b, x, value))
        made += 1
    print("};")


if __name__ == "__main__":
    main()
