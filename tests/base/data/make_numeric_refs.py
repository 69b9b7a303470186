#!/usr/bin/env python3
"""Reference values for the numeric helpers, from independent implementations.

  make_numeric_refs.py refs > numeric_refs.inc      (test tables)
  make_numeric_refs.py coefficients                  (inverse error series, C++ text)

Digamma, the inverse error functions and the normal quantile come from mpmath at
60 digits; the exact rank-sum p-values from a brute-force enumeration of every
labelling; the Mersenne-Twister words from CPython's own MT19937 core, whose
state is loaded with our seeding (a 69069 congruential sequence, 51 words
discarded), also with the read position at 0 (a refill that kept it).  Needs python3 with mpmath (Debian: python3-mpmath).
"""
import itertools
import random
import sys

import mpmath as mp

mp.mp.dps = 60


def erfcinv(c):
    c = mp.mpf(c)
    if c >= mp.mpf('0.5'):
        return mp.erfinv(1 - c)
    y0 = mp.sqrt(-mp.log(c))
    return mp.findroot(lambda y: mp.log(mp.erfc(y)) - mp.log(c), y0)


# ---- inverse error function series (Chebyshev coefficients, first at full weight)

def central(t):
    x = mp.sqrt((t + 1) / mp.mpf('3.125'))
    return mp.erfinv(x) / x


def tail(scale, shift, inv_sqrt=False):
    def f(t):
        s = (scale / (t - shift)) ** 2 if inv_sqrt else (t - shift) / scale
        e = mp.exp(-s * s)              # c (2 - c)
        c = e / (1 + mp.sqrt(1 - e))    # the smaller root, without cancellation
        return erfcinv(c) / s
    return f


SERIES = [  # in storage order: name, function, number of coefficients kept
    ('tail 2', tail(mp.mpf('-0.5594576313298323'), mp.mpf('2.2879157162633574')), 38),
    ('tail 1', tail(mp.mpf('-1.5488130423732616'), mp.mpf('2.565490123147816')), 27),
    ('tail 3', tail(mp.mpf('-9.199992358830151'), mp.mpf('2.7949908201245997'), True), 26),
    ('central', central, 39),
]


def chebyshev(f, nodes=100):
    ts = [mp.cos(mp.pi * (j + mp.mpf('0.5')) / nodes) for j in range(nodes)]
    vals = [f(t) for t in ts]
    cs = []
    for k in range(nodes):
        s = mp.fsum(v * mp.cos(mp.pi * k * (j + mp.mpf('0.5')) / nodes) for j, v in enumerate(vals))
        cs.append(2 * s / nodes)
    cs[0] /= 2
    return cs


def print_coefficients():
    for name, f, count in SERIES:
        cs = chebyshev(f)[:count]
        print(f'    // {name}')
        for i in range(0, count, 3):
            print('    ' + ' '.join(f'{float(c)!r},' for c in cs[i:i + 3]))


# ---- test tables

def cdbl(x):
    return repr(float(x))


PSI_POINTS = [1e-12, 1e-3, 0.1, 0.25, 0.5, 0.75, 1.0, 1.25, 1.75, 2.0, 2.5, 3.0, 5.5, 9.75, 10.0,
              10.5, 11.0, 25.0, 123.456, 1e4, 1e8, 1e12, 1e300,
              -0.5, -0.25, -0.9, -1.5, -2.75, -3.3, -7.5, -9.999, -10.5, -11.25, -123.5]

ERFCINV_POINTS = [2.0e-308, 4.9e-324, 1e-300, 1e-100, 1e-20, 4.9e-16, 5.1e-16, 1e-10, 1e-5, 0.0024, 0.0026,
                  0.01, 0.1, 0.19, 0.21, 0.25, 0.5, 0.75, 0.9, 0.99, 1.0 - 2.0 ** -30, 1.01, 1.2, 1.5,
                  1.79, 1.81, 1.9, 1.99, 1.9975, 1.999, 2.0 - 1e-12, 2.0 - 2.0 ** -40]

ERFINV_POINTS = [1e-300, 1e-8, 0.1, 0.5, 0.79, 0.81, 0.9, 0.99, 0.9974, 0.9976, 0.999999, 1.0 - 2.0 ** -40,
                 -0.3, -0.95, -0.99999]


def rank_sum_exact(n1, n2, groups):
    """Mid-p normal quantile of the exact Mann-Whitney distribution."""
    doubled = []
    e = 0
    d_obs = -n1 * (n1 + 1)
    for c1, c2 in groups:
        g = c1 + c2
        doubled += [2 * e + g + 1] * g
        d_obs += c1 * (2 * e + g + 1)
        e += g
    below = equal = total = 0
    for chosen in itertools.combinations(range(n1 + n2), n1):
        d = -n1 * (n1 + 1) + sum(doubled[i] for i in chosen)
        below += d < d_obs
        equal += d == d_obs
        total += 1
    p = mp.mpf(2 * below + equal) / total
    return -mp.sqrt(2) * erfcinv(p)


RANK_SUM_CASES = [
    (1, 1, [(1, 0), (0, 1)]),
    (1, 1, [(0, 1), (1, 0)]),
    (3, 4, [(1, 0), (0, 2), (1, 1), (1, 0), (0, 1)]),
    (5, 5, [(0, 1), (1, 1), (2, 0), (0, 2), (1, 0), (1, 1)]),
    (9, 9, [(1, 0), (2, 3), (0, 1), (3, 1), (1, 2), (2, 2)]),
    (9, 2, [(4, 1), (5, 1)]),
    (2, 7, [(0, 3), (1, 0), (0, 4), (1, 0)]),
    (6, 8, [(1, 1)] * 6 + [(0, 2)]),
]


def mt_words(seed, count, position=624):
    """Words drawn from the seeded state with the read position at position:
    624 regenerates first (a fresh generator); a smaller one first tempers
    the seeding words themselves from there (a refill that kept the position)."""
    x = seed & 0xffffffff
    state = []
    for i in range(51 + 624):
        x = (x * 69069 + 1) & 0xffffffff
        if i >= 51:
            state.append(x)
    gen = random.Random()
    gen.setstate((3, tuple(state) + (position,), None))
    return [gen.getrandbits(32) for _ in range(count)]


def check_mt_core():
    # The published first output of MT19937 seeded 5489 by its authors' init_genrand.
    s = [5489]
    for i in range(1, 624):
        s.append((1812433253 * (s[-1] ^ (s[-1] >> 30)) + i) & 0xffffffff)
    gen = random.Random()
    gen.setstate((3, tuple(s) + (624,), None))
    assert gen.getrandbits(32) == 3499211612


def print_refs():
    print('// Made by make_numeric_refs.py (mpmath %s); do not edit.' % mp.__version__)
    print('struct RefPoint { double x; double value; };')
    print('const RefPoint kDigammaRefs[] = {')
    for x in PSI_POINTS:
        print(f'    {{{cdbl(x)}, {cdbl(mp.digamma(mp.mpf(x)))}}},')
    print('};')
    print('const RefPoint kErfcinvRefs[] = {')
    for x in ERFCINV_POINTS:
        print(f'    {{{cdbl(x)}, {cdbl(erfcinv(mp.mpf(x)))}}},')
    print('};')
    print('const RefPoint kErfinvRefs[] = {')
    for x in ERFINV_POINTS:
        print(f'    {{{cdbl(x)}, {cdbl(mp.erfinv(mp.mpf(x)))}}},')
    print('};')
    print('struct RankSumRef { int n1; int n2; std::vector<std::pair<int, int>> groups; double z; };')
    print('const RankSumRef kRankSumRefs[] = {')
    for n1, n2, groups in RANK_SUM_CASES:
        gs = ', '.join(f'{{{a}, {b}}}' for a, b in groups)
        print(f'    {{{n1}, {n2}, {{{gs}}}, {cdbl(rank_sum_exact(n1, n2, groups))}}},')
    print('};')
    check_mt_core()
    for name, seed, count, position in (('kMtSeed25', 25, 2000, 624), ('kMtSeedMinus7', -7, 8, 624),
                                        ('kMtRefill25', 25, 624, 0)):
        words = mt_words(seed, count, position)
        print(f'const unsigned {name}[] = {{')
        for i in range(0, count, 8):
            print('    ' + ' '.join(f'{w}u,' for w in words[i:i + 8]))
        print('};')


if __name__ == '__main__':
    if sys.argv[1:] == ['coefficients']:
        print_coefficients()
    elif sys.argv[1:] == ['refs']:
        print_refs()
    else:
        sys.exit(__doc__)
