#!/usr/bin/python3
"""Reference values for the somatic clustering tests (somatic_clustering_refs.inc).

Independent scipy computations, for 50 random cases (alt count k, depth n,
TLOD, indel length, a mixture of 2 to 4 allele-fraction clusters), of: the
per-cluster log-likelihoods (scipy.stats.betabinom.logpmf plus the log
weight), the responsibilities and the mixture log-likelihood (logsumexp),
the probability that the evidence is a sequencing error (betaln, logsumexp,
with the model's initial priors), the posterior probability of error, and
one beta-binomial gradient fit (digamma) over a fixed set of 20 counts.
Run: /usr/bin/python3 make_somatic_clustering_refs.py > somatic_clustering_refs.inc
"""
import math
import random

import numpy as np
from scipy import special, stats

SEED = 20260120
REL_SD = 0.01
LEARNING_RATE = 0.01
ITERATIONS = 10


def binomial_shape(mean):
    m = min(mean, 1 - REL_SD)
    total = (1 - m) / (m * REL_SD * REL_SD) - 1
    a = m * total
    return a, total - a


def random_cluster(rng):
    """(kind, alpha, beta, logWeight, mean); kind 0 beta-binomial, 1 binomial."""
    log_weight = math.log(rng.uniform(0.02, 1.0))
    if rng.random() < 0.5:
        return (0, rng.uniform(1.0, 40.0), rng.uniform(0.5, 40.0), log_weight, 0.0)
    mean = rng.uniform(0.02, 0.98)
    a, b = binomial_shape(mean)
    return (1, a, b, log_weight, mean)


def initial_prior(indel):
    # Fresh priors: SNV ln 1e-6 (less ln 3 when asked), indels ln 1e-7; an
    # unknown length takes the smallest.
    if indel == 0:
        return math.log(1e-6) - math.log(3.0)
    return math.log(1e-7)


def log_prob_error(log_odds, log_prior):
    """ln of (1 - e^b) / (1 - e^b + e^(a + b))."""
    not_variant = math.log1p(-math.exp(log_prior))
    return not_variant - np.logaddexp(log_odds + log_prior, not_variant)


def fit_beta_binomial(alpha, beta, data, resp):
    for _ in range(ITERATIONS):
        for (k, n), c in zip(data, resp):
            g = special.digamma(n + alpha + beta) - special.digamma(alpha + beta)
            na = max(1.0, alpha + LEARNING_RATE * c * (special.digamma(k + alpha) - special.digamma(alpha) - g))
            nb = max(0.5, beta + LEARNING_RATE * c * (special.digamma(n - k + beta) - special.digamma(beta) - g))
            alpha, beta = na, nb
    return alpha, beta, -special.betaln(alpha, beta)


def main():
    rng = random.Random(SEED)
    out = ["// Made by make_somatic_clustering_refs.py; do not edit."]
    out.append("struct ClusterRef {\n  int kind;\n  double alpha, beta, logWeight, mean;\n};")
    out.append("struct ClusteringCaseRef {\n  int k, n;\n  double tlod;\n  int indel;\n  int numClusters;\n"
               "  ClusterRef clusters[4];\n  double logLikelihoods[4];\n  double responsibilities[4];\n"
               "  double logLikelihoodGivenSomatic;\n  double sequencingError;\n"
               "  double logOdds, logPrior, posteriorError;\n"
               "  double termScale;  // largest log-gamma term of a binomial cluster, 0 without one\n};")
    out.append("static const ClusteringCaseRef kClusteringCases[] = {")
    for _ in range(50):
        n = rng.randint(0, 300)
        k = rng.randint(0, n)
        tlod = rng.uniform(-2.0, 40.0)
        indel = rng.randint(-14, 14)
        clusters = [(0, 1.0, 1.0, math.log(rng.uniform(0.05, 1.0)), 0.0),
                    (0, 10.0, 1.0, math.log(rng.uniform(0.005, 0.5)), 0.0)]
        clusters += [random_cluster(rng) for _ in range(rng.randint(0, 2))]
        ll = np.array([lw + stats.betabinom.logpmf(k, n, a, b) for (_, a, b, lw, _) in clusters])
        total = special.logsumexp(ll)
        resp = np.exp(ll - total)
        flat = special.betaln(1 + k, 1 + n - k)
        lnat = tlod / math.log10(math.e)
        x = [special.betaln(a + k, b + n - k) - special.betaln(a, b) - flat + lnat + lw
             for (_, a, b, lw, _) in clusters]
        r = special.logsumexp(x)
        seq_error = math.exp(log_prob_error(r, initial_prior(indel)))
        a_odds = rng.uniform(-10.0, 30.0)
        b_prior = math.log(rng.uniform(1e-8, 0.5))
        post = math.exp(log_prob_error(a_odds, b_prior))
        # Binomial clusters have alpha + beta in the thousands: their
        # log-likelihood is a difference of log-gamma terms that large, which
        # no double evaluation (scipy's included) gets closer than a few ulps
        # of the largest term.
        scale = max([max(abs(special.gammaln(v)) for v in (a + k, b + n - k, a + b + n, a + b, a, b))
                     for (kind, a, b, _, _) in clusters if kind == 1] + [0.0])
        pad = 4 - len(clusters)
        cl_text = ", ".join("{%d, %r, %r, %r, %r}" % c for c in clusters + [(0, 0.0, 0.0, 0.0, 0.0)] * pad)
        out.append("  {%d, %d, %r, %d, %d,\n   {%s},\n   {%s},\n   {%s},\n   %r, %r, %r, %r, %r, %r}," % (
            k, n, tlod, indel, len(clusters), cl_text,
            ", ".join(repr(float(v)) for v in list(ll) + [0.0] * pad),
            ", ".join(repr(float(v)) for v in list(resp) + [0.0] * pad),
            float(total), seq_error, a_odds, b_prior, post, float(scale)))
    out.append("};")

    data = []
    for _ in range(20):
        n = rng.randint(1, 200)
        data.append((rng.randint(0, n), n))
    out.append("// (k, n) of the fitted data, in walk order.")
    out.append("static const int kFitData[20][2] = {%s};" % ", ".join("{%d, %d}" % d for d in data))
    out.append("struct FitRef {\n  double alpha, beta;\n  double responsibilities[20];\n"
               "  double fittedAlpha, fittedBeta, fittedLogNormalizer;\n};")
    out.append("static const FitRef kFitCases[] = {")
    for _ in range(50):
        alpha = rng.uniform(1.0, 30.0)
        beta = rng.uniform(0.5, 30.0)
        resp = [rng.random() for _ in range(20)]
        fa, fb, fln = fit_beta_binomial(alpha, beta, data, resp)
        out.append("  {%r, %r,\n   {%s},\n   %r, %r, %r}," % (
            alpha, beta, ", ".join(repr(c) for c in resp), float(fa), float(fb), float(fln)))
    out.append("};")
    print("\n".join(out))


if __name__ == "__main__":
    main()
