#!/usr/bin/python3
"""Vectorised numpy allele log10 odds over many loci at once (the peer of
bench/somatic_model_bench.cpp). Reads loci x 200 x 3 doubles from a file,
prints its own seconds and the sum of the odds."""
import sys
import time

import numpy as np
from scipy import special

LOG10E = 0.4342944819032518


def fit(lin):
    """Mean-field posterior pseudocounts per locus (flat prior), each locus
    frozen at its own stopping round."""
    loci, _, k = lin.shape
    post = np.ones((loci, k))
    active = np.ones(loci, dtype=bool)
    while active.any():
        p = post[active]
        w = np.exp(special.digamma(p) - special.digamma(p.sum(axis=1, keepdims=True)))
        t = lin[active] * w[:, None, :]
        new = (t / t.sum(axis=2, keepdims=True)).sum(axis=1) + 1.0
        done = np.abs(new - p).sum(axis=1) < 0.001 * new.sum(axis=1)
        post[active] = new
        idx = np.flatnonzero(active)
        active[idx[done]] = False
    return post


def evidence(log10m):
    lin = np.power(10.0, log10m - log10m.max(axis=2, keepdims=True))
    post = fit(lin)
    k = log10m.shape[2]
    prior = (special.gammaln(k) - 0.0) * LOG10E
    postc = (special.gammaln(post.sum(axis=1)) - special.gammaln(post).sum(axis=1)) * LOG10E
    w = np.exp(special.digamma(post) - special.digamma(post.sum(axis=1, keepdims=True)))
    t = lin * w[:, None, :]
    rho = t / t.sum(axis=2, keepdims=True)
    ent = np.where(rho >= 1e-8, rho * np.log10(np.maximum(rho, 1e-300)), 0.0)
    return prior - postc + (rho * log10m).sum(axis=(1, 2)) - ent.sum(axis=(1, 2))


def main():
    loci = int(sys.argv[2])
    m = np.fromfile(sys.argv[1], dtype=np.float64).reshape(loci, 200, 3)
    t0 = time.perf_counter()
    e_all = evidence(m)
    odds = [e_all - evidence(np.delete(m, i, axis=2)) for i in range(1, 3)]
    seconds = time.perf_counter() - t0
    print(seconds, float(sum(o.sum() for o in odds)))


if __name__ == "__main__":
    main()
