#!/usr/bin/env python3
"""The somatic filters that learn from the calls, recomputed for
tnfilter_oracle.py: the filtered-haplotype filter (the highest artifact
probability of the other filters on the same phased haplotype within a
distance, from the pass before) and the model-based strand bias filter (three
hypotheses on AS_SB_TABLE's strand counts; the artifact prior and the artifact
allele-fraction shape fitted after each learning pass by a Brent search that
steps as the driver's does, over sums and posteriors computed here from
lgamma)."""
import math
import struct

SYMBOLIC = {"<NON_REF>", "<*:DEL>"}
LOG10E = 0.4342944819032518
GOLDEN = 0.3819659948348999


def _ln_beta(a, b):
    return math.lgamma(a) + math.lgamma(b) - math.lgamma(a + b)


def _ln_choose(n, k):
    return math.lgamma(n + 1.0) - math.lgamma(k + 1.0) - math.lgamma(n - k + 1.0)


def ln_beta_binomial(k, n, a, b):
    return _ln_choose(n, k) + _ln_beta(k + a, n - k + b) - _ln_beta(a, b)


def _bits(x):
    return struct.unpack("<q", struct.pack("<d", x))[0]


def _within_ulp(x, y):
    xi, yi = _bits(x), _bits(y)
    if (xi < 0) == (yi < 0):
        return abs(xi - yi) <= 1
    mask = 0x7FFFFFFFFFFFFFFF
    dx, dy = xi & mask, yi & mask
    return dx <= 1 and dy <= 1 - dx


def brent_maximize(f, lo, hi, start, max_iter=100, rel=0.01, absolute=0.01):
    """Brent's search for a maximum on [lo, hi] from start: the best point
    evaluated (the first of equal values)."""
    a, b = min(lo, hi), max(lo, hi)
    x = w = v = start
    d = e = 0.0
    own = f(x)
    fx = -own
    fv = fw = fx
    best_x, best = x, own
    iteration = 0
    while True:
        m = 0.5 * (a + b)
        tol1 = rel * abs(x) + absolute
        tol2 = 2 * tol1
        if abs(x - m) <= tol2 - 0.5 * (b - a):
            break
        parabolic = False
        if abs(e) > tol1:
            r = (x - w) * (fx - fv)
            q = (x - v) * (fx - fw)
            p = (x - v) * q - (x - w) * r
            q = 2 * (q - r)
            if q > 0:
                p = -p
            else:
                q = -q
            r, e = e, d
            if p > q * (a - x) and p < q * (b - x) and abs(p) < abs(0.5 * q * r):
                parabolic = True
                d = p / q
                u = x + d
                if u - a < tol2 or b - u < tol2:
                    d = tol1 if x <= m else -tol1
        if not parabolic:
            e = b - x if x < m else a - x
            d = GOLDEN * e
        if abs(d) >= tol1:
            u = x + d
        else:
            u = x + tol1 if d >= 0 else x - tol1
        own = f(u)
        fu = -own
        if own > best:
            best_x, best = u, own
        if fu <= fx:
            if u < x:
                b = x
            else:
                a = x
            v, fv, w, fw, x, fx = w, fw, x, fx, u, fu
        else:
            if u < x:
                a = u
            else:
                b = u
            if fu <= fw or _within_ulp(w, x):
                v, fv, w, fw = w, fw, u, fu
            elif fu <= fv or _within_ulp(v, x) or _within_ulp(v, w):
                v, fv = u, fu
        iteration += 1
        if iteration == max_iter:
            break
    return best_x


class Haplotype:
    def __init__(self, tumor, distance):
        self.tumor, self.distance = tumor, distance
        self.learned, self.collecting = {}, {}

    def key(self, r):
        f = r.format.get(self.tumor, {})
        pgt, pid = f.get("PGT"), f.get("PID")
        if not pgt or not pid or pgt[0] in ("", ".") or pid[0] in ("", "."):
            return None
        # PGT has no "," of its own: the first value is the text before one.
        return (pgt[0], pid[0], r.chrom)

    def predict(self, r):
        k = self.key(r)
        pairs = self.learned.get(k) if k else None
        if not pairs:
            return []
        d = max([-1.0] + [p for pos, p in pairs if abs(pos - r.pos) <= self.distance])
        return [d] * len(r.alts) if d > 0 else []

    def collect(self, r, probs, kinds):
        """probs: every filter's list this pass, the filter's own included."""
        k = self.key(r)
        if k is None:
            return
        p = 0.0
        for key, values in probs.items():
            if kinds.get(key, 0) == 2 or key == "haplotype":
                continue
            p = max([p] + list(values))
        self.collecting.setdefault(k, []).append((r.pos, p))

    def finish(self):
        self.learned, self.collecting = self.collecting, {}


class StrandBias:
    def __init__(self):
        self.prior, self.alpha, self.beta = 0.001, 1.0, 20.0
        self.records = []

    def posteriors(self, tf, tr, af, ar, g):
        eb = 1000.0 if g == 0 else 50000.0 if g >= 3 else 5000.0
        half = math.log10(0.5 * self.prior)
        fwd = half + (ln_beta_binomial(af, tf, self.alpha, self.beta) + ln_beta_binomial(ar, tr, 1.0, eb)) * LOG10E
        rev = half + (ln_beta_binomial(af, tf, 1.0, eb) + ln_beta_binomial(ar, tr, self.alpha, self.beta)) * LOG10E
        none = (math.log10(1 - self.prior) + ln_beta_binomial(af + ar, tf + tr, 1.0, 1.0) * LOG10E +
                (_ln_choose(tf, af) + _ln_choose(tr, ar) - _ln_choose(tf + tr, af + ar)) * LOG10E)
        m = max(fwd, rev, none)
        w = [10.0 ** (x - m) for x in (fwd, rev, none)]
        s = sum(w)
        return w[0] / s, w[1] / s

    def extract(self, r):
        """Per ALT: (tf, tr, af, ar, P_fwd, P_rev)."""
        v = r.info.get("AS_SB_TABLE")
        text = ",".join(v) if v else ""
        if not text:
            return []
        groups = []
        for g in text.replace("[", "").replace("]", "").split("|"):
            nums = [int(x) for x in g.split(",") if x]
            if nums:
                groups.append(nums)
        n = len(r.alts)
        if len(groups) < 2 or len(groups) != n + 1:
            return []
        get = lambda g, k: groups[g][k] if k < len(groups[g]) else 0
        real = [i for i in range(n) if r.alts[i] not in SYMBOLIC]
        tf = get(0, 0) + sum(get(i + 1, 0) for i in real)
        tr = get(0, 1) + sum(get(i + 1, 1) for i in real)
        out = []
        for i in range(n):
            if i not in real:
                out.append((0, 0, 0, 0, 0.0, 0.0))
                continue
            af, ar = get(i + 1, 0), get(i + 1, 1)
            g = abs(len(r.alts[i]) - len(r.ref))
            if af + ar == 0 or g > 4:
                out.append((tf, tr, af, ar, 0.0, 0.0))
            else:
                out.append((tf, tr, af, ar) + self.posteriors(tf, tr, af, ar, g))
        return out

    def predict(self, r):
        return [x[4] + x[5] for x in self.extract(r)]

    def collect(self, r):
        self.records.extend(self.extract(r))

    def finish(self):
        non = arts = alt = depth = 0.0
        fit = []
        for rec in self.records:
            c = rec[4] + rec[5]
            non += 1 - c
            if c > 0.1:
                fit.append(rec)
        for tf, tr, af, ar, pf, pr in fit:
            arts += pf + pr
            alt += af * pf + ar * pr
            depth += tf * pf + tr * pr
        self.prior = (arts + 1.0) / (non + arts + 1.0 + 1000.0)
        mean = (alt + 1.0) / (depth + 1.0 + 20.0)

        def objective(x):
            b = (1 / mean - 1) * x
            return sum(pf * ln_beta_binomial(af, tf, x, b) + pr * ln_beta_binomial(ar, tr, x, b)
                       for tf, tr, af, ar, pf, pr in fit)

        self.alpha = brent_maximize(objective, 0.01, 100.0, 1.0) if fit else 1.0
        self.beta = (1 / mean - 1) * self.alpha
        self.records = []
