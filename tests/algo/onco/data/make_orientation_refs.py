#!/usr/bin/python3
"""Reference values of the read-orientation model (orientation_refs.inc) and
the 64-line orientation prior table they use (orientation_priors.tsv).

The table: random priors for the 32 canonical contexts (a context not greater
than its reverse complement; 0 in the two artifact columns of its own middle
base), each non-canonical context showing its reverse complement's values
with the artifact columns re-ordered (its f1r2_a..t are the complement's
f2r1_t..a, its f2r1_a..t the complement's f1r2_t..a), priors printed "%g".
The references: the beta-binomial log probability for 200 random (n, k,
alpha, beta), and for 200 random (context, alt base, alt count, alt F1R2
count, depth, exclude hom_ref) the 12 state posteriors from the printed
priors: ln prior + logpmf(alt, depth, af) + logpmf(f1r2, alt, f1r2 fraction)
for the computed states, -1e6 for the others, times log10(e), hom_ref -inf
when excluded, normalised (10^(v - max) / sum). The log probabilities are
mpmath's at 50 digits: scipy.stats.betabinom.logpmf, checked against them
here within 1e-9, is off by up to 3e-11 where a parameter is 10000 (0 of 5 at
(3, 10000): scipy -0.00149947525642, exact -0.00149947522489); numpy does the
normalisation in float64.
Run: /usr/bin/python3 make_orientation_refs.py orientation_priors.tsv > orientation_refs.inc
"""
import itertools
import math
import random
import sys

import mpmath as mp
import numpy as np
from scipy import stats

mp.mp.dps = 50

SEED = 20261216
LOG10E = 0.4342944819032518
BASES = "ACGT"
COMP = {"A": "T", "C": "G", "G": "C", "T": "A"}
NAMES = ["f1r2_a", "f1r2_c", "f1r2_g", "f1r2_t", "f2r1_a", "f2r1_c", "f2r1_g", "f2r1_t",
         "hom_ref", "germline_het", "somatic_het", "hom_var"]
# (alpha, beta) per state: allele fraction, F1R2 fraction.
AF = [(1.0, 9.0)] * 8 + [(3.0, 10000.0), (5.0, 5.0), (2.0, 5.0), (10000.0, 3.0)]
F1R2 = [(100.0, 1.0)] * 4 + [(1.0, 100.0)] * 4 + [(10.0, 10.0)] * 4


def logpmf(k, n, a, b):
    """ln of the beta-binomial probability, 50 digits, checked against scipy."""
    a, b = mp.mpf(a), mp.mpf(b)
    v = (mp.log(mp.binomial(n, k)) + mp.loggamma(k + a) + mp.loggamma(n - k + b) - mp.loggamma(n + a + b) -
         mp.loggamma(a) - mp.loggamma(b) + mp.loggamma(a + b))
    v = float(v)
    s = float(stats.betabinom.logpmf(k, n, float(a), float(b)))
    assert abs(s - v) <= 1e-9 * max(1.0, abs(v)), (k, n, a, b, s, v)
    return v


def rev_comp(c):
    return "".join(COMP[b] for b in reversed(c))


def canonical_priors(rng, context):
    p = [0.0] * 12
    for i, b in enumerate(BASES):
        if b != context[1]:
            p[i] = 10 ** rng.uniform(-5, -1.3)
            p[i + 4] = 10 ** rng.uniform(-5, -1.3)
    p[9], p[10], p[11] = 10 ** rng.uniform(-4, -2), 10 ** rng.uniform(-5, -3), 10 ** rng.uniform(-4, -2.5)
    p[8] = 1 - sum(p)
    return p


def table(rng):
    rows = {}
    for context in ("".join(t) for t in itertools.product(BASES, repeat=3)):
        if context <= rev_comp(context):
            rows[context] = (canonical_priors(rng, context), rng.randint(1000, 90000))
    lines = ["#<METADATA>SAMPLE=TUMOR", "context\trev_comp\t" + "\t".join(NAMES) + "\tnum_examples\tnum_alt_examples"]
    priors = {}
    for context in ("".join(t) for t in itertools.product(BASES, repeat=3)):
        r = rev_comp(context)
        if context in rows:
            p, n = rows[context]
        else:
            q, n = rows[r]
            p = [q[4 + BASES.index(COMP[b])] for b in BASES] + [q[BASES.index(COMP[b])] for b in BASES] + q[8:]
        text = ["%g" % x for x in p]
        priors[context] = [float(x) for x in text]
        lines.append("\t".join([context, r] + text + [str(n), str(n // 37)]))
    return lines, priors


def base_index(c):
    return "ACGT".find(c.upper()) if c and c.upper() in "ACGT" else -1


def posteriors(priors, context, alt, k, f1, n, exclude):
    v = [-1000000.0] * 12
    with np.errstate(divide="ignore"):
        lp = np.log(np.array(priors[context]))
    r, a = base_index(context[1]), base_index(alt)
    states = ([a, a + 4] if 0 <= a != r else []) + [8, 9, 10, 11]
    for s in states:
        v[s] = lp[s] + logpmf(k, n, *AF[s]) + logpmf(f1, k, *F1R2[s])
    v = np.array(v) * LOG10E
    if exclude:
        v[8] = -np.inf
    w = 10.0 ** (v - v.max())
    return w / w.sum()


def main():
    rng = random.Random(SEED)
    lines, priors = table(rng)
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")
    print("// Made by make_orientation_refs.py; do not edit.")
    print("struct BetaBinomialRef {\n  int n, k;\n  double alpha, beta, value;\n};")
    print("static const BetaBinomialRef kBetaBinomialRefs[] = {")
    for _ in range(200):
        n = rng.choice([rng.randint(0, 20), rng.randint(0, 400)])
        k = rng.randint(0, n)
        alpha, beta = rng.choice(AF + F1R2) if rng.random() < 0.5 else (rng.uniform(0.1, 50), rng.uniform(0.1, 50))
        print("  {%d, %d, %r, %r, %r}," % (n, k, alpha, beta, logpmf(k, n, alpha, beta)))
    print("};")
    print("struct PosteriorRef {\n  const char* context;\n  char alt;\n  int altCount, altF1r2, depth;\n"
          "  bool excludeHomRef;\n  double p[12];\n};")
    print("static const PosteriorRef kPosteriorRefs[] = {")
    contexts = sorted(priors)
    for _ in range(200):
        context = rng.choice(contexts)
        alt = rng.choice("ACGTACGTACGTNa")
        n = rng.randint(0, 300)
        k = rng.choice([0, rng.randint(0, n), rng.randint(0, min(n, 12))])
        f1 = rng.choice([rng.randint(0, k), k, 0])
        exclude = rng.random() < 0.7
        p = posteriors(priors, context, alt, k, f1, n, exclude)
        print('  {"%s", \'%s\', %d, %d, %d, %s, {%s}},' % (context, alt, k, f1, n, "true" if exclude else "false",
                                                          ", ".join(repr(float(x)) for x in p)))
    print("};")


if __name__ == "__main__":
    main()
