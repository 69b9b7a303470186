#!/usr/bin/env python3
"""Reference values for the recalibration mixture-model tests.

  make_gmm_refs.py components > component_refs.inc
      200 random SPD matrices (D = 1..8, numpy seed 20201002): log10 densities from
      scipy.stats.multivariate_normal.logpdf / ln 10, inverses from numpy.linalg.inv,
      variational normalisers from scipy.special.digamma.
  make_gmm_refs.py mlstep > mlstep_refs.inc
      data and responsibilities (N = 200, D = 3, K = 2, numpy seed 7) with numpy's
      weighted means and covariances (the final maximum-likelihood step).
  make_gmm_refs.py sklearn DUMP > sklearn_refs.inc
      DUMP is written by test_algo_vqsr with QV_GMM_DUMP=DUMP
      (--gtest_filter='GaussianMixtureModel.AgreesWithSklearn*'): per D the standardised
      data and our state after k-means. sklearn's GaussianMixture (full covariance,
      reg_covar 0, tol 1e-8) starts from that state and its fit is printed.
"""
import math
import sys

import numpy as np


def arr(values):
    return "{" + ", ".join(repr(float(v)) for v in values) + "}"


def components():
    from scipy.special import digamma
    from scipy.stats import multivariate_normal
    rng = np.random.default_rng(20201002)
    print("// Made by make_gmm_refs.py components; do not edit.")
    print("struct ComponentRef { int d; std::vector<double> mu, sigma, x, inverse;"
          " double logpdf10; double hpA, hpB, hpLambda, sumLambda, variational; };")
    print("const ComponentRef kComponentRefs[] = {")
    for i in range(200):
        d = 1 + i % 8
        b = rng.normal(size=(d, d))
        sigma = b @ b.T + d * 0.5 * np.eye(d)
        mu = rng.normal(size=d)
        x = mu + rng.normal(size=d)
        logpdf10 = multivariate_normal(mean=mu, cov=sigma).logpdf(x) / math.log(10)
        inv = np.linalg.inv(sigma)
        hp_a = d + 1 + rng.uniform(0, 50)
        hp_b = rng.uniform(0.5, 100)
        hp_l = rng.uniform(0.01, 100)
        sum_l = hp_l + rng.uniform(0.01, 300)
        # E[ln|Lambda|] with W = sigma^-1 and the expected log weight, in log10.
        s = sum(digamma((hp_a - j) * 0.5) for j in range(d))
        lndet = np.linalg.slogdet(sigma)[1]
        half = (d * math.log(2) + (s - lndet)) * 0.5
        variational = (-d / (2 * hp_b) + (digamma(hp_l) - digamma(sum_l) + half)) / math.log(10)
        print("    {%d, %s, %s, %s, %s, %r, %r, %r, %r, %r, %r}," % (
            d, arr(mu), arr(sigma.ravel()), arr(x), arr(inv.ravel()), float(logpdf10),
            float(hp_a), float(hp_b), float(hp_l), float(sum_l), float(variational)))
    print("};")


def mlstep():
    rng = np.random.default_rng(7)
    n, d, k = 200, 3, 2
    x = rng.normal(size=(n, d)) * np.array([1.0, 2.0, 0.5]) + np.array([0.3, -1.0, 2.0])
    r0 = rng.uniform(size=n)
    resp = np.stack([r0, 1 - r0])
    print("// Made by make_gmm_refs.py mlstep; do not edit.")
    print("const int kMlN = %d, kMlD = %d, kMlK = %d;" % (n, d, k))
    print("const double kMlData[] = %s;" % arr(x.ravel()))
    print("const double kMlResp[] = %s;" % arr(resp.ravel()))
    means, covs, sums = [], [], []
    for j in range(k):
        w = resp[j]
        m = np.average(x, axis=0, weights=w)
        c = np.cov(x.T, aweights=w, bias=True)
        means.extend(m)
        covs.extend(np.atleast_2d(c).ravel())
        sums.append(w.sum())
    print("const double kMlMeans[] = %s;" % arr(means))
    print("const double kMlCovs[] = %s;" % arr(covs))
    print("const double kMlProbSums[] = %s;" % arr(sums))


def sklearn_fit(dump):
    from sklearn.mixture import GaussianMixture
    blocks = {}
    with open(dump) as f:
        lines = [line.split() for line in f if line.strip()]
    i = 0
    while i < len(lines):
        tag = lines[i]
        assert tag[0] == "D"
        d, n, k = int(tag[1]), int(tag[2]), int(tag[3])
        i += 1
        data = np.array([[float(v) for v in lines[i + r]] for r in range(n)])
        i += n
        means = np.array([[float(v) for v in lines[i + r]] for r in range(k)])
        i += k
        sigmas = []
        for _ in range(k):
            sigmas.append(np.array([[float(v) for v in lines[i + r]] for r in range(d)]))
            i += d
        blocks[d] = (data, means, sigmas)
    print("// Made by make_gmm_refs.py sklearn (scikit-learn %s); do not edit." % __import__("sklearn").__version__)
    print("struct SklearnRef { int d; std::vector<double> means, covariances, weights; };")
    print("const SklearnRef kSklearnRefs[] = {")
    for d, (data, means, sigmas) in sorted(blocks.items()):
        k = len(means)
        gm = GaussianMixture(n_components=k, covariance_type="full", reg_covar=0, tol=1e-8, max_iter=1000,
                             weights_init=np.full(k, 1.0 / k), means_init=means,
                             precisions_init=np.array([np.linalg.inv(s) for s in sigmas]))
        gm.fit(data)
        print("    {%d, %s, %s, %s}," % (d, arr(gm.means_.ravel()), arr(gm.covariances_.ravel()),
                                       arr(gm.weights_)))
    print("};")


if __name__ == "__main__":
    if sys.argv[1] == "components":
        components()
    elif sys.argv[1] == "mlstep":
        mlstep()
    elif sys.argv[1] == "sklearn":
        sklearn_fit(sys.argv[2])
    else:
        sys.exit("usage: make_gmm_refs.py components|mlstep|sklearn DUMP")
