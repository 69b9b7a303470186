#!/usr/bin/env python3
"""Writes strand_artifact_expected.txt: for 50 seeded read counts
(nF, nR, xF, xR) the posteriors of a forward artifact, a reverse artifact and
no artifact, by scipy's adaptive double integration of the three integrals
(allele fraction f and artifact rate e uniform on [0, 1], e weighted by its
Beta(1, 6) prior; priors 0.025, 0.025, 0.95), independent of any quadrature
rule. Run: strand_artifact_quadrature.py > strand_artifact_expected.txt"""
import random

from scipy import integrate
from scipy.stats import beta, binom

rng = random.Random(20261214)
print("nF\tnR\txF\txR\tforward\treverse\tnone")
for _ in range(50):
    nF, nR = rng.randint(0, 60), rng.randint(0, 60)
    xF, xR = rng.randint(0, nF), rng.randint(0, nR)
    g = lambda f, e: f + e * (1 - f)
    prior = beta(1, 6).pdf
    opts = dict(epsabs=1e-14, epsrel=1e-12)
    z, _ = integrate.quad(lambda f: binom.pmf(xF, nF, f) * binom.pmf(xR, nR, f), 0, 1, **opts)
    x, _ = integrate.dblquad(lambda e, f: binom.pmf(xF, nF, g(f, e)) * binom.pmf(xR, nR, f) * prior(e), 0, 1, 0, 1,
                             **opts)
    y, _ = integrate.dblquad(lambda e, f: binom.pmf(xF, nF, f) * binom.pmf(xR, nR, g(f, e)) * prior(e), 0, 1, 0, 1,
                             **opts)
    x, y, z = 0.025 * x, 0.025 * y, 0.95 * z
    t = x + y + z
    print(f"{nF}\t{nR}\t{xF}\t{xR}\t{x / t:.12g}\t{y / t:.12g}\t{z / t:.12g}")
