#!/usr/bin/python3
"""Reference values for the somatic statistics tests (somatic_model_refs.inc).

Independent numpy/scipy computations of: digamma (scipy.special.digamma), the
mean-field allele-fraction fit and its evidence and odds on matrices drawn from
a splitmix64 stream that the C++ test reproduces, the power tables
(scipy.stats.binom), and the allele-fraction diploid model by brute force over
true bases. Run: /usr/bin/python3 make_somatic_refs.py > somatic_model_refs.inc
"""
import math

import sys
from pathlib import Path

import numpy as np
from scipy import special, stats

sys.path.insert(0, str(Path(__file__).resolve().parents[3]))  # tests/splitmix64.py
from splitmix64 import SplitMix64


def random_matrix(g):
    """Same draws as randomMatrix() in the C++ test."""
    n_read = g.next() % 301
    n_allele = 1 + g.next() % 4
    m = np.empty((n_read, n_allele))
    for r in range(n_read):
        fav = g.next() % n_allele
        keep = g.next() % 2
        for a in range(n_allele):
            m[r, a] = -float(g.next() % 2000) / 100.0
        if keep:
            m[r, fav] = 0.0
    return m


def psi(x):
    # The model's own digamma form (checked against scipy separately).
    if x <= 1e-5:
        return -1.0 / x - 0.5772156649015329
    acc = 0.0
    while x < 49:
        acc += 1.0 / x
        x += 1.0
    b = 1.0 / (x * x)
    return math.log(x) - 0.5 / x - b * (1.0 / 12 - b * (1.0 / 120 - b / 252)) - acc


def weights(alpha):
    t = psi(alpha.sum())
    return np.exp(np.array([psi(a) for a in alpha]) - t)


def posterior(lin, prior):
    post = np.ones(lin.shape[1])
    while True:
        t = lin * weights(post)
        new = (t / t.sum(axis=1, keepdims=True)).sum(axis=0) + prior
        d = np.abs(new - post).sum()
        post = new
        if d < 0.001 * new.sum():
            return post


def log10_dirichlet(alpha):
    return (special.gammaln(alpha.sum()) - special.gammaln(alpha).sum()) / math.log(10)


def evidence(log10m, prior):
    lin = np.power(10.0, log10m)
    post = posterior(lin, prior)
    t = lin * weights(post)
    rho = t / t.sum(axis=1, keepdims=True)
    ent = np.where(rho >= 1e-8, rho * np.log10(np.where(rho > 0, rho, 1.0)), 0.0)
    return log10_dirichlet(prior) - log10_dirichlet(post) + (rho * log10m).sum() - ent.sum()


def odds(log10m):
    k = log10m.shape[1]
    e_all = evidence(log10m, np.ones(k))
    return [e_all - evidence(np.delete(log10m, i, axis=1), np.ones(k - 1)) for i in range(1, k)]


def lod_tumor(k, d, e, cap):
    def ll(f):
        return k * math.log10(f * (1 - e) + (1 - f) * e) + (d - k) * math.log10(f * e + (1 - f) * (1 - e))
    f = k / d
    return ll(f) - ll(min(cap, f))


def min_alt(d, e, cap, t):
    prev = 0.0
    for k in range(d + 1):
        lod = lod_tumor(k, d, e, cap)
        if lod >= t:
            return k, 1 - (t - prev) / (lod - prev)
        prev = lod
    return -1, 0.0


def tail(k, edge, d, p):
    if k < 0:
        return 0.0
    s = stats.binom.sf(k - 1, d, p) if k > 0 else 1.0
    if k > 0:
        s += edge * stats.binom.pmf(k - 1, d, p)
    return s


def normal_power(n, e, t):
    lod = [i * math.log10(1 - e) + (n - i) * math.log10(e) - n * math.log10(0.5) for i in range(n + 1)]
    m = next((i for i in range(n + 1) if lod[i] >= t), None)
    if m is None:
        return 0.0
    # at least m reference reads = at most n - m errors
    s = stats.binom.cdf(n - m, n, e)
    if m > 0:
        s += (1 - (t - lod[m - 1]) / (lod[m] - lod[m - 1])) * stats.binom.pmf(n - m + 1, n, e)
    return s


GENOTYPES = [(0, 0), (0, 1), (1, 1), (0, 2), (1, 2), (2, 2), (0, 3), (1, 3), (2, 3), (3, 3)]


def diploid(r, o, q, x, theta):
    out = []
    for g1, g2 in GENOTYPES:
        if (g1 == r) != (g2 == r):
            w = [(1 - x) if g == r else x for g in (g1, g2)]
        else:
            w = [0.5, 0.5]
        total = 0.0
        for g, wg in zip((g1, g2), w):
            if q == 0:
                lik = 1.0
            else:
                err = 10.0 ** (-q / 10.0)
                lik = sum(((1 - err) if u == o else err / 3) * ((1 - theta) if u == g else theta / 3)
                          for u in range(4))
            total += wg * lik
        out.append(math.log10(total))
    return out


def fmt(v):
    if math.isinf(v):
        return "-INFINITY" if v < 0 else "INFINITY"
    return repr(float(v))


def main():
    print("// Made by make_somatic_refs.py; do not edit.")
    xs = np.logspace(-5, 6, 500)
    print("static const double kDigammaRefs[][2] = {")
    for x in xs:
        print("  {%s, %s}," % (fmt(x), fmt(special.digamma(x))))
    print("};")

    g = SplitMix64(20261213)
    print("// Per matrix: nRead, nAllele, posterior[nAllele], evidence, odds[nAllele - 1].")
    print("static const double kFitRefs[] = {")
    for _ in range(300):
        m = random_matrix(g)
        k = m.shape[1]
        post = posterior(np.power(10.0, m), np.ones(k)) if m.shape[0] else np.ones(k)
        ev = evidence(m, np.ones(k)) if m.shape[0] else 0.0
        od = odds(m) if m.shape[0] else [0.0] * (k - 1)
        vals = [m.shape[0], k] + list(post) + [ev] + list(od)
        print("  " + ", ".join(fmt(v) for v in vals) + ",")
    print("};")

    e = 1e-3
    depths = list(range(0, 41)) + list(range(41, 501, 23)) + [500]
    print("static const int kPowerDepths[] = {" + ", ".join(str(d) for d in depths) + "};")
    print("// Per threshold 2..10 and depth: normal, tumor (cap 0.01, af 0.2, error term),")
    print("// strand minAltReads and edge (cap 0), strand power at x = 0.25 with weights 0 and 1.")
    print("static const double kPowerRefs[][6] = {")
    for t in range(2, 11):
        for d in depths:
            nrm = normal_power(d, e, t)
            k, edge = min_alt(d, e, 0.01, t) if d else (-1, 0.0)
            tum = tail(k, edge, d, (1 - e) * 0.2 + e * 0.8)
            ks, es = min_alt(d, e, 0.0, t) if d else (-1, 0.0)
            s0 = tail(ks, es, d, (1 - e) * 0.25)
            s1 = tail(ks, es, d, (1 - e) * 0.25 + e * 0.75)
            print("  {%s, %s, %d, %s, %s, %s}," % (fmt(nrm), fmt(tum), ks, fmt(es if ks >= 0 else 0.0),
                                                   fmt(s0), fmt(s1)))
    print("};")

    print("// Per (x, theta, r, o, q): the ten genotype log10 likelihoods.")
    print("static const double kDiploidRefs[][15] = {")
    for x in (0.5, 0.2, 0.0, 1.0):
        for theta in (0.0, 0.01):
            for r in (0, 2):
                for o in range(4):
                    for q in (0, 1, 20, 45, 255):
                        vals = [x, theta, r, o, q] + diploid(r, o, q, x, theta)
                        print("  {" + ", ".join(fmt(v) for v in vals) + "},")
    print("};")


if __name__ == "__main__":
    main()
