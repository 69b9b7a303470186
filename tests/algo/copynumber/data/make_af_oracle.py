#!/usr/bin/python3
"""Reference values for the allele-fraction likelihood, the count-based
initial fractions, the per-site estimates and the Kolmogorov-Smirnov distance,
and a fixed-seed set of het sites simulated from the model for the fit.

Run from this directory: /usr/bin/python3 make_af_oracle.py (Debian's numpy and scipy)
Writes af_oracle.txt and af_fit_sites.txt (numpy's default_rng, seed 136).
"""
import math

import numpy as np
from scipy import integrate, optimize, special, stats


def het_site_ll(o, r, lam, f):
    n = o + r
    a = o * math.log(f) + r * (math.log(lam) + math.log(1 - f)) - n * math.log((1 - f) * lam + f)
    b = r * (math.log(lam) + math.log(f)) + o * math.log(1 - f) - n * math.log(lam * f + (1 - f))
    hi, lo = max(a, b), min(a, b)
    return hi + math.log(1 + math.exp(lo - hi))


def placement(o, r, alpha, beta, pi, f, g):
    n = o + r
    a1 = alpha + r - 1
    p = (o - alpha + 1) * g + beta * f
    lam = (math.sqrt(4 * beta * f * g * a1 + p * p) - p) / (2 * beta * g)
    d = g * lam + f
    s = g / d
    rho = lam * (n * s * s - a1 / (lam * lam))
    tau = 1 - lam * rho
    return (math.log((1 - pi) * 0.5) + alpha * math.log(beta) - math.lgamma(alpha) + o * math.log(f)
            + r * math.log(g) + (alpha + r - tau) * math.log(lam) + (-rho - beta) * lam - n * math.log(d)
            + math.lgamma(tau) - tau * math.log(-rho))


def site_term(o, r, mu, var, pi, f):
    """The saddle-point site term, transcribed."""
    alpha, beta = mu * mu / var, mu / var
    hout = math.log(pi) + math.lgamma(o + 1) + math.lgamma(r + 1) - math.lgamma(o + r + 2)
    h1 = placement(o, r, alpha, beta, pi, f, 1 - f)
    h2 = placement(o, r, alpha, beta, pi, 1 - f, 1 - (1 - f))
    m = max(max(h1, hout), h2)
    return m + math.log((math.exp(h1 - m) + math.exp(hout - m)) + math.exp(h2 - m))


def site_term_quad(o, r, mu, var, pi, f):
    """The same site likelihood with the bias integrated numerically."""
    alpha, beta = mu * mu / var, mu / var
    n = o + r

    def log_integrand(lam, fo, fr):
        # fo: the other allele's share, fr: the reference's, before the bias.
        return (alpha * math.log(beta) - math.lgamma(alpha) + (alpha - 1) * math.log(lam) - beta * lam
                + o * math.log(fo) + r * (math.log(fr) + math.log(lam)) - n * math.log(fr * lam + fo))

    parts = []
    for fo, fr in ((f, 1 - f), (1 - f, f)):
        grid = np.linspace(1e-6, mu + 60 * math.sqrt(var), 4001)
        logs = np.array([log_integrand(x, fo, fr) for x in grid])
        peak = float(logs.max())
        top = float(grid[int(logs.argmax())])
        val, _ = integrate.quad(lambda x: math.exp(log_integrand(x, fo, fr) - peak), 1e-12, grid[-1],
                                points=[top], limit=500, epsabs=0, epsrel=1e-12)
        parts.append(math.log(val) + peak + math.log((1 - pi) * 0.5))
    hout = math.log(pi) + math.lgamma(o + 1) + math.lgamma(r + 1) - math.lgamma(n + 2)
    terms = parts + [hout]
    m = max(terms)
    return m + math.log(sum(math.exp(t - m) for t in terms))


def initial_fraction(sites):
    if not sites:
        return 0.5
    t = m = 0.0
    for o, r in sites:
        h = float(special.betainc(o + 1, r + 1, 0.5))
        t += r + o
        m += r * (1 - h) + o * h
    return (m + 1) / (t + 2)


def estimate(o, r, lam):
    res = optimize.minimize_scalar(lambda f: -het_site_ll(o, r, lam, f), bounds=(1e-12, 0.5), method="bounded",
                                   options={"xatol": 1e-10})
    return res.x


def main():
    rng = np.random.default_rng(136)
    out = []
    # Likelihood of one site at several biases.
    for o, r, lam, f in [(3, 7, 1.0, 0.3), (10, 10, 1.2, 0.45), (0, 25, 0.9, 0.01), (40, 2, 1.05, 0.2),
                         (17, 33, 2.5, 0.5), (1, 1, 0.5, 0.1)]:
        out.append("H %d %d %.17g %.17g %.17g" % (o, r, lam, f, het_site_ll(o, r, lam, f)))
    # One-site segments: transcription and the numerical integral.
    for o, r in [(4, 6), (9, 11), (12, 28), (30, 30), (45, 75), (80, 120), (150, 250)]:
        for mu, var, pi, f in [(1.0, 0.1, 0.01, 0.3), (1.05, 0.01, 0.02, 0.45), (1.1, 0.05, 0.001, 0.2)]:
            out.append("S %d %d %.17g %.17g %.17g %.17g %.17g %.17g" % (
                o, r, mu, var, pi, f, site_term(o, r, mu, var, pi, f), site_term_quad(o, r, mu, var, pi, f)))
    # Multi-site segments: the sum in site order, and the initial fraction.
    for seg in range(4):
        k = int(rng.integers(1, 30))
        sites = [(int(rng.integers(0, 60)), int(rng.integers(1, 60))) for _ in range(k)]
        mu, var, pi, f = 0.9 + 0.05 * seg, 0.02 + 0.03 * seg, 0.005 * (seg + 1), 0.1 + 0.1 * seg
        total = 0.0
        for o, r in sites:
            total += site_term(o, r, mu, var, pi, f)
        out.append("M %.17g %.17g %.17g %.17g %.17g %.17g %s" % (
            mu, var, pi, f, total, initial_fraction(sites), " ".join("%d,%d" % s for s in sites)))
    # Per-site estimates (the optimizer's tolerance is 1e-3).
    for o, r, lam in [(5, 15, 1.0), (10, 10, 1.0), (2, 38, 1.1), (33, 17, 0.95), (0, 30, 1.0), (7, 0, 1.0)]:
        out.append("E %d %d %.17g %.17g" % (o, r, lam, estimate(o, r, lam)))
    # Kolmogorov-Smirnov distance on lists of distinct values.
    for na, nb in [(5, 7), (20, 20), (13, 40), (1, 9)]:
        a = rng.normal(0, 1, na)
        b = rng.normal(0.5, 1.3, nb)
        out.append("K %.17g %s | %s" % (stats.ks_2samp(a, b).statistic, " ".join("%.17g" % x for x in a),
                                         " ".join("%.17g" % x for x in b)))
    with open("af_oracle.txt", "w") as fh:
        fh.write("\n".join(out) + "\n")

    # Sites from the model: 200 per segment, depth 40 to 80, a gamma bias of
    # mean 1.05 and variance 0.01, either allele minor with probability 1/2.
    lines = []
    mean, var = 1.05, 0.01
    lams_all = []
    for f in (0.5, 1 / 3, 0.25, 0.0):
        for _ in range(200):
            n = int(rng.integers(40, 81))
            lam = float(rng.gamma(mean * mean / var, var / mean))
            lams_all.append(lam)
            if rng.random() < 0.5:
                p_other = f / (f + (1 - f) * lam)
            else:
                p_other = (1 - f) / ((1 - f) + f * lam)
            o = int(rng.binomial(n, p_other))
            lines.append("%.17g %d %d" % (f, o, n - o))
    with open("af_fit_sites.txt", "w") as fh:
        fh.write("# minor fraction, other count, reference count; simulated bias mean %.17g\n" % np.mean(lams_all))
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
