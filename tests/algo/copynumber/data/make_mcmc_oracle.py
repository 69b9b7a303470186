#!/usr/bin/python3
"""Reference values of the modellers' random source and summaries for
tests/algo/copynumber/mcmc_test.cpp, written to mcmc_oracle.inc.

An independent transcription of the 48-bit generator (checked first against
tests/base/data/java_random_refs.inc), of the exponential variate (algorithm
SA) and of the slice sampler (doubling, shrinkage); numpy for the kernel
density and the "weibull" percentiles; scipy's kstest on the thinned chains.
Run: /usr/bin/python3 make_mcmc_oracle.py  (numpy, scipy)
"""
import math
import os
import re
import struct

import numpy as np
from scipy import stats

MASK = (1 << 48) - 1
HERE = os.path.dirname(os.path.abspath(__file__))


class Rng:
    def __init__(self, seed):
        self.s = (seed ^ 0x5DEECE66D) & MASK

    def next(self, bits):
        self.s = (self.s * 0x5DEECE66D + 0xB) & MASK
        v = self.s >> (48 - bits)
        return v - (1 << 32) if v >= (1 << 31) and bits == 32 else v

    def double(self):
        return ((self.next(26) << 27) + self.next(27)) * 2.0 ** -53

    def boolean(self):
        return self.next(1) != 0


def bits(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def fnv(values):
    h = 0xcbf29ce484222325
    for v in values:
        h = ((h ^ v) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def check_generator():
    text = open(os.path.join(HERE, '../../../base/data/java_random_refs.inc')).read()
    for seed, op in ((42, 'nextDouble'), (42, 'nextBoolean'), (0, 'nextDouble')):
        m = re.search(r'\{%dll, "%s", \{([^}]*)\}, (0x[0-9a-f]+)ull\}' % (seed, op), text)
        first = [int(v.replace('ull', ''), 16) for v in m.group(1).split(', ')]
        r = Rng(seed)
        draws = [bits(r.double()) if op == 'nextDouble' else int(r.boolean()) for _ in range(10000)]
        assert draws[:8] == first and fnv(draws) == int(m.group(2), 16), (seed, op)


LN2 = 0.6931471805599453
Q = []
fact = 1.0
for k in range(1, 20):
    fact *= k
    Q.append((Q[-1] if Q else 0.0) + math.pow(LN2, k) / fact)
    if not Q[-1] < 1.0:
        break


def exponential(r):
    u = r.double()
    while u == 0.0:
        u = r.double()
    a = 0.0
    while u < 0.5:
        a += Q[0]
        u += u
    u += u - 1
    if u <= Q[0]:
        return a + u
    umin = r.double()
    k = 1
    while True:
        umin = min(umin, r.double())
        if not u > Q[k]:
            break
        k += 1
    return a + umin * Q[0]


def slice_sample(r, g, a, b, x0, w):
    lo, hi = a + 1e-10, b - 1e-10
    x = min(hi, max(lo, x0))
    e = exponential(r)
    fx = g(x)
    L = x - r.double() * w
    R = L + w
    fl = g(L) if L > a else -math.inf
    fr = g(R) if R < b else -math.inf
    y = fx - e
    counter = 17
    while fl > y or fr > y:
        width = R - L
        if r.boolean():
            L -= width
            fl = g(L) if L > a else -math.inf
        else:
            R += width
            fr = g(R) if R < b else -math.inf
        counter -= 1
        if counter == 1:
            break
    x1 = L + r.double() * (R - L)
    for _ in range(100):
        f1 = g(x1) if a < x1 < b else -math.inf
        if f1 > y:
            break
        if x1 < x:
            L = x1
        else:
            R = x1
        x1 = L + r.double() * (R - L)
    return min(hi, max(lo, x1))


def normal_log(x):
    return -0.5 * x * x


def beta_log(x):
    return 4.0 * math.log(x) + 94.0 * math.log(1.0 - x)


def chain(g, a, b, x0, w, n):
    r = Rng(42)
    out = []
    x = x0
    for _ in range(n):
        x = slice_sample(r, g, a, b, x, w)
        out.append(x)
    return out, r.s


def hexs(values):
    return ', '.join('0x%016xull' % bits(v) for v in values)


def main():
    check_generator()
    lines = ['// Made by make_mcmc_oracle.py (numpy %s, scipy %s); do not edit.' % (np.__version__, stats.__name__ and
                                                                                       __import__('scipy').__version__)]
    lines.append('const unsigned long long kQTable[] = {%s};' % hexs(Q))
    r = Rng(42)
    ev = [exponential(r) for _ in range(10000)]
    lines.append('// 10,000 exponential variates from seed 42: first 8, hash of the bits, final state.')
    lines.append('const unsigned long long kExpFirst[] = {%s};' % hexs(ev[:8]))
    lines.append('const unsigned long long kExpHash = 0x%016xull, kExpState = 0x%012xull;' %
                 (fnv(bits(v) for v in ev), r.s))
    for name, g, a, b, x0, w, cdf in (('Normal', normal_log, -10.0, 10.0, 0.0, 1.0, 'norm'),
                                      ('Beta', beta_log, 0.0, 1.0, 0.05, 0.02, 'beta')):
        draws, state = chain(g, a, b, x0, w, 20000)
        first, _ = chain(g, a, b, x0, w, 10000)
        assert first == draws[:10000]
        thinned = draws[9::10]
        p = stats.kstest(thinned, 'norm').pvalue if cdf == 'norm' else stats.kstest(thinned, 'beta', (5, 95)).pvalue
        lines.append('// %s chain from seed 42: 20,000 draws, KS p-value after thinning by 10: %.4f' % (name, p))
        lines.append('const unsigned long long k%sFirst[] = {%s};' % (name, hexs(draws[:8])))
        lines.append('const unsigned long long k%sHash10k = 0x%016xull, k%sHash20k = 0x%016xull, k%sState = 0x%012xull;'
                     % (name, fnv(bits(v) for v in draws[:10000]), name, fnv(bits(v) for v in draws), name, state))
    rng = np.random.default_rng(7)
    kde = rng.normal(0.3, 0.8, 40)
    h = 0.3
    xs = [-1.0, 0.0, 0.45, 2.5]
    dens = [float(np.sum(stats.norm.pdf((x - kde) / h) / h) / len(kde)) for x in xs]
    lines.append('const double kKdeSamples[] = {%s};' % ', '.join(repr(float(v)) for v in kde))
    lines.append('const double kKdeBandwidth = %r;' % h)
    lines.append('const double kKdeX[] = {%s};' % ', '.join(repr(v) for v in xs))
    lines.append('const double kKdeDensity[] = {%s};' % ', '.join(repr(v) for v in dens))
    sets = [list(rng.normal(0, 1, 100)), [3.0, 1.0, 2.0, 2.0, 5.0, 1.0, 4.0], [0.25], list(rng.uniform(0, 1, 13))]
    lines.append('struct DecileCase { int n; double samples[100]; double deciles[9]; };')
    lines.append('const DecileCase kDecileCases[] = {')
    for s in sets:
        d = np.percentile(np.array(s), np.arange(10, 100, 10), method='weibull')
        lines.append('    {%d, {%s}, {%s}},' % (len(s), ', '.join(repr(float(v)) for v in s),
                                                ', '.join(repr(float(v)) for v in d)))
    lines.append('};')
    with open(os.path.join(HERE, 'mcmc_oracle.inc'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


main()
