"""The somatic filter's clustering model and model-based filters, written
again with numpy and scipy for tnfilter_oracle.py.

The allele-fraction mixture (scipy.special gammaln, betaln, digamma), its
accumulation from calls, cluster discovery from weighted allele-fraction
quantiles, the EM steps with prior updates; and the contamination,
weak-evidence, germline, normal-artifact and slippage probabilities
(binomial terms by scipy.special gammaln, xlogy and xlog1py,
scipy.stats.binom.sf, scipy.special.betainc). Logarithms are natural unless a
name says log10.
"""
import math

import numpy as np
from scipy import special, stats

LOG10E = 0.4342944819032518
LN3 = math.log(3.0)
LN2 = math.log(2.0)
INF = float("inf")
MAX_INDEL = 10
SYMBOLIC = {"<NON_REF>", "<*:DEL>"}


def indel_length(r, i):
    """ALT i's length less REF's; a symbolic ALT is held as one code byte."""
    return (1 if r.alts[i] in SYMBOLIC else len(r.alts[i])) - len(r.ref)


def log10_sum(values):
    """log10 of the sum of 10^v; -inf when empty or all -inf."""
    values = [float(v) for v in values]
    if not values:
        return -INF
    m = max(values)
    if m == -INF:
        return -INF
    return m + math.log10(sum(10.0 ** (v - m) for v in values))


def normalize_log10(values):
    """Probabilities from log10 values (largest subtracted first)."""
    m = values[0]
    for v in values:
        if v > m:
            m = v
    total = m + math.log10(sum(10.0 ** (v - m) for v in values))
    return [10.0 ** (v - total) for v in values]


def posterior_error(log_odds, log_prior):
    """(1 - e^b) / (1 - e^b + e^(a + b)); 0 for infinite odds."""
    if log_odds + log_prior == INF:
        return 0.0
    return normalize_log10([(log_odds + log_prior) * LOG10E, math.log10(1 - math.exp(log_prior))])[1]


def binom_log10(n, k, p):
    """log10 of the binomial probability of k in n at probability p (arrays
    welcome); 0 x log 0 counts as 0."""
    n = np.asarray(n, dtype=float)
    k = np.asarray(k, dtype=float)
    p = np.asarray(p, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        v = (special.gammaln(n + 1) - special.gammaln(k + 1) - special.gammaln(n - k + 1) +
             special.xlogy(k, p) + special.xlog1py(n - k, -p))
    return v * LOG10E


def binom_logpmf(k, n, p):
    """ln of the binomial probability of k in n at probability p; 0 x log 0
    counts as 0 (scipy.special's xlogy and xlog1py)."""
    return float(special.gammaln(n + 1.0) - special.gammaln(k + 1.0) - special.gammaln(n - k + 1.0) +
                 special.xlogy(k, p) + special.xlog1py(n - k, -p))


class Cluster:
    def __init__(self, kind, alpha, beta, log_weight, mean=0.0):
        self.kind, self.log_weight, self.mean = kind, log_weight, mean
        self.set_shape(alpha, beta)

    @staticmethod
    def binomial(mean, log_weight):
        mean = min(mean, 0.99)
        total = (1 - mean) / (mean * 0.01 * 0.01) - 1
        a = mean * total
        return Cluster("binomial", a, total - a, log_weight, mean)

    def set_shape(self, alpha, beta):
        self.alpha, self.beta = alpha, beta
        self.log_norm = special.gammaln(alpha + beta) - special.gammaln(alpha) - special.gammaln(beta)


class Datum:
    __slots__ = ("tlo", "k", "n", "art", "length", "nons")

    def __init__(self, tlo, k, n, art, length, nons):
        self.tlo, self.k, self.n, self.art, self.length, self.nons = tlo, k, n, art, length, nons


class Model:
    def __init__(self, callable_sites):
        self.priors = {length: math.log(1e-7) for length in range(-MAX_INDEL, MAX_INDEL + 1)}
        self.priors[0] = math.log(1e-6)
        self.variant_vs_artifact = math.log(0.1)
        self.clusters = [Cluster("beta", 1.0, 1.0, math.log(1.01)), Cluster("beta", 10.0, 1.0, math.log(0.01))]
        self.callable = callable_sites
        self.artifacts = 0
        self.data = {}
        self.learned = False

    # The prior of an indel length; an absent one takes the smallest prior,
    # entered into the dict given (a filter's own copy, or the model's).
    def log_variant_prior(self, length, priors=None):
        priors = self.priors if priors is None else priors
        if length in priors:
            v = priors[length]
        else:
            v = min([1.0] + list(priors.values()))
            priors[length] = v
        return v - LN3 if length == 0 else v

    def cluster_ll(self, k, n):
        """Per datum (rows) and cluster (columns): log weight + log beta-binomial."""
        k = np.asarray(k, dtype=float)[:, None]
        n = np.asarray(n, dtype=float)[:, None]
        a = np.array([c.alpha for c in self.clusters])[None, :]
        b = np.array([c.beta for c in self.clusters])[None, :]
        lw = np.array([c.log_weight for c in self.clusters])[None, :]
        ln = np.array([c.log_norm for c in self.clusters])[None, :]
        choose = special.gammaln(n + 1) - special.gammaln(k + 1) - special.gammaln(n - k + 1)
        return lw + choose + special.gammaln(a + k) + special.gammaln(b + n - k) - special.gammaln(a + b + n) + ln

    def responsibilities(self, k, n):
        x = self.cluster_ll(k, n) * LOG10E
        m = x.max(axis=1, keepdims=True)
        total = m + np.log10(np.power(10.0, x - m).sum(axis=1, keepdims=True))
        return np.power(10.0, x - total)

    def log_likelihood_given_somatic(self, k, n):
        return log10_sum(self.cluster_ll([k], [n])[0] * LOG10E) / LOG10E

    def sequencing_error(self, data, priors=None):
        """Per datum: the probability that its evidence is a sequencing error."""
        k = np.array([d.k for d in data], dtype=float)[:, None]
        n = np.array([d.n for d in data], dtype=float)[:, None]
        a = np.array([c.alpha for c in self.clusters])[None, :]
        b = np.array([c.beta for c in self.clusters])[None, :]
        lw = np.array([c.log_weight for c in self.clusters])[None, :]
        flat = special.betaln(1 + k, 1 + n - k) - special.betaln(1.0, 1.0)
        parts = (special.betaln(a + k, b + n - k) - special.betaln(a, b)) - flat
        tlo = np.array([d.tlo for d in data])[:, None]
        x = (parts + tlo + lw) * LOG10E
        out = []
        for i, d in enumerate(data):
            r = log10_sum(x[i])
            p = self.log_variant_prior(d.length, priors)
            out.append(normalize_log10([(r / LOG10E + p) * LOG10E, math.log10(1 - math.exp(p))])[1])
        return np.array(out)

    def accumulate(self, r, tumor, artifact, non_somatic):
        ad = r.format_ints(tumor, "AD")
        tlods = r.info_doubles("TLOD")
        if not ad or not tlods:
            return
        m = len(tlods)
        if len(ad) != m + 1 or len(r.alts) != m:
            raise ValueError("Invalid VCF format with inconsistent number of fields at %s:%d" % (r.chrom, r.pos))
        depth = ad[0] + sum(ad[i + 1] for i in range(m) if r.alts[i] not in SYMBOLIC)
        for i in range(m):
            if r.alts[i] in SYMBOLIC or not math.isfinite(tlods[i]):
                continue
            if artifact[i] > 0.9:
                self.artifacts += 1
            elif non_somatic[i] <= 0.9:
                d = Datum(tlods[i] / LOG10E, ad[i + 1], depth, artifact[i], indel_length(r, i),
                          1 - (1 - non_somatic[i]) * (1 - artifact[i]))
                self.data.setdefault(r.chrom, {}).setdefault(r.pos, []).append(d)

    def walk(self, contigs):
        out = []
        for contig in contigs:
            for pos in sorted(self.data.get(contig, {})):
                out.extend(self.data[contig][pos])
        return out

    def learn(self, contigs):
        if not self.data:
            return
        data = self.walk(contigs)
        if not self.learned:
            self.learn_clusters(data)
        for _ in range(5):
            self.em_step(data, True)
        self.artifacts = 0
        self.data = {}

    def weights(self, data):
        e = self.sequencing_error(data)
        return [(1 - e[i]) * (1 - d.nons) * (1 - d.art) for i, d in enumerate(data)]

    def quantiles(self, data, count=50):
        w = self.weights(data)
        entries = []
        total = 0.0
        for d, x in zip(data, w):
            if d.n <= 0:
                continue
            entries.append((d.k / d.n, x))
            total += x
        if not total > 0:
            return []
        entries.sort(key=lambda e: e[0])  # stable: equal fractions in walk order
        step = total / count
        cumulative, nxt, out = 0.0, step, []
        for fraction, weight in entries:
            cumulative += weight
            if cumulative > nxt:
                if not out or abs(fraction - out[-1]) > 1e-10:
                    out.append(fraction)
                while cumulative > nxt:
                    nxt += step
        largest = entries[-1][0]
        if not out or abs(largest - out[-1]) > 1e-10:
            out.append(largest)
        if out[-1] >= 1:
            out[-1] = 0.9999999999
        return out

    @staticmethod
    def peaks(xs, ys):
        out = []
        top = fraction = area = 0.0
        n = len(xs)
        for i in range(n):
            x, y = xs[i], ys[i]
            prev = ys[i - 1] if i else 0.0
            nxt = ys[i + 1] if i + 1 < n else 0.0
            area += (prev + y) * (x - (xs[i - 1] if i else 0.0)) / 2
            cand, cand_x = (y, x) if y > top else (top, fraction)
            if i > 0 and (i + 1 == n or (prev >= y and nxt > y) or (prev > y and nxt >= y)):
                out.append((cand_x, area))
                area, top, fraction = 0.0, y, x
            else:
                top, fraction = cand, cand_x
        return out

    def learn_clusters(self, data):
        w = self.weights(data)
        total = 0.0
        for x in w:
            total += x
        k = np.array([d.k for d in data], dtype=float)
        n = np.array([d.n for d in data], dtype=float)
        best = -1e10
        for _ in range(5):
            q = self.quantiles(data)
            saved = [c.log_weight for c in self.clusters]
            r0 = self.responsibilities(k, n)[:, 0]
            if q:
                pmf = np.power(10.0, binom_log10(n[:, None], k[:, None], np.power(10.0, np.log10(q))[None, :]))
                density = ((np.array(w) * r0 * (n + 1))[:, None] * pmf).sum(axis=0)
            else:
                density = np.zeros(0)
            peaks = self.peaks(q, list(density))
            if not peaks:
                break
            peak_f = peak_w = peak_sum = 0.0
            for f, wt in peaks:
                peak_sum += wt
                if wt > peak_w:
                    peak_w, peak_f = wt, f
            index = min(5, len(q) - 1)
            if q[index] > peak_f or not peak_w > 0:
                break
            f = min(peak_w / peak_sum, 0.9)
            self.clusters.append(Cluster.binomial(min(peak_f, 0.99), math.log(f) + self.clusters[0].log_weight))
            self.clusters[0].log_weight += math.log(1 + f)
            for _ in range(5):
                self.em_step(data, False)
            ll = self.cluster_ll(k, n) * LOG10E
            score = sum(w[i] * log10_sum(ll[i]) / LOG10E for i in range(len(data)))
            score -= len(self.clusters) * math.log(total)
            if best > score:
                self.clusters.pop()
                for c, lw in zip(self.clusters, saved):
                    c.log_weight = lw
                break
            best = score
        self.learned = True

    def em_step(self, data, update_priors):
        k = np.array([d.k for d in data], dtype=float)
        n = np.array([d.n for d in data], dtype=float)
        e = self.sequencing_error(data)
        s = np.array([(1 - d.art) * (1 - d.nons) * (1 - e[i]) for i, d in enumerate(data)])
        counts = {length: 0.0 for length in range(-MAX_INDEL, MAX_INDEL + 1)}
        for d, x in zip(data, s):
            counts[d.length] = counts.get(d.length, 0.0) + x
        resp = self.responsibilities(k, n) * s[:, None]
        totals = 1.0 + resp.sum(axis=0)
        artifacts = self.artifacts + sum(d.art for d in data)
        whole = totals.sum()
        for c, cluster in enumerate(self.clusters):
            cluster.log_weight = math.log(totals[c] / whole)
            if cluster.kind == "binomial":
                depths = 1e-4 + float((n * resp[:, c]).sum())
                alts = 1e-4 + float((k * resp[:, c]).sum())
                fitted = Cluster.binomial(alts / depths, cluster.log_weight)
                cluster.mean = fitted.mean
                cluster.set_shape(fitted.alpha, fitted.beta)
            else:
                self.fit_beta_binomial(cluster, data, resp[:, c])
        if not update_priors:
            return
        variants = sum(counts[length] for length in sorted(counts))
        self.variant_vs_artifact = math.log((variants + 1) / (2 + artifacts + variants))
        if self.callable == 0:
            return
        for length in range(-MAX_INDEL, MAX_INDEL + 1):
            floor = 1e-8 if length == 0 else 1e-9
            self.priors[length] = math.log(max(floor, counts[length] / self.callable))

    @staticmethod
    def fit_beta_binomial(cluster, data, resp):
        """Gradient steps datum by datum, 10 passes, rate 0.01."""
        alpha, beta = cluster.alpha, cluster.beta
        psi = special.digamma
        shape = None
        for _ in range(10):
            for d, c in zip(data, resp.tolist()):
                if c == 0.0:
                    continue  # a zero step moves neither
                if shape != (alpha, beta):
                    shape = (alpha, beta)
                    pa, pb, pab = psi(alpha), psi(beta), psi(alpha + beta)
                g = psi(d.n + alpha + beta) - pab
                na = max(1.0, alpha + 0.01 * c * (psi(d.k + alpha) - pa - g))
                nb = max(0.5, beta + 0.01 * c * (psi(d.n - d.k + beta) - pb - g))
                alpha, beta = float(na), float(nb)
        cluster.set_shape(alpha, beta)

    def prior_lines(self):
        out = []
        for length in range(-MAX_INDEL, MAX_INDEL + 1):
            v = self.priors.setdefault(length, 0.0)
            if length < 0:
                out.append("#<METADATA>Ln prior of deletion of length %d=%.10g" % (length, v))
            elif length == 0:
                out.append("#<METADATA>Ln prior of SNV=%.10g" % v)
            else:
                out.append("#<METADATA>Ln prior of insertion of length %d=%.10g" % (length, v))
        for i, c in enumerate(self.clusters):
            w = math.exp(c.log_weight)
            if i == 0:
                out.append("#<METADATA>Background beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f"
                           % (w, c.alpha, c.beta))
            elif i == 1:
                out.append("#<METADATA>High-AF beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f"
                           % (w, c.alpha, c.beta))
            else:
                out.append("#<METADATA>Binomial cluster=weight = %.4f, mean = %.3f" % (w, c.mean))
        return out


# ---- The filters that ask the model ----

def read_contamination(path, tumor):
    with open(path) as f:
        lines = f.read().split("\n")
    table = {}
    for line in lines[1:]:
        cols = line.split("\t")
        if len(cols) >= 3 and cols[0] not in table:
            table[cols[0]] = float(cols[1])
    return table.get(tumor, 0.0)


def read_segments(path):
    out = []
    with open(path) as f:
        for line in f.read().splitlines():
            cols = line.split("\t")
            if line.startswith("#") or cols[0] == "contig":
                continue
            out.append((cols[0], int(cols[1]) - 1, int(cols[2]), float(cols[3])))
    return out


def strongest(tlod):
    i = 0
    for j in range(1, len(tlod)):
        if tlod[j] > tlod[i]:
            i = j
    return i


def contamination(r, tumor, c, model, priors):
    if c < 1e-10:
        return []
    m = len(r.alts)
    popaf = r.info_doubles("POPAF") or [INF] * m
    ad = r.format_ints(tumor, "AD")
    if not ad:
        return [0.0] * m
    if len(popaf) < m or len(ad) != m + 1:
        return []
    n = sum(ad)
    out = []
    for i in range(m):
        k = ad[i + 1]
        pa = INF if math.isnan(popaf[i]) else popaf[i]
        f = 10.0 ** -pa
        mix = f * f * math.exp(binom_logpmf(k, n, c)) + 2 * f * (1 - f) * math.exp(binom_logpmf(k, n, c / 2))
        single = math.log(mix) if mix > 0 else -INF
        many = binom_logpmf(k, n, c * f) if f > 0 else -INF
        worst = max(x for x in (single, many) if not math.isnan(x)) if not (
            math.isnan(single) and math.isnan(many)) else float("nan")
        lo = model.log_likelihood_given_somatic(k, n) - worst
        out.append(posterior_error(lo, model.log_variant_prior(indel_length(r, i), priors)))
    return out


def weak_evidence(r, tumor, model, priors):
    tlod = r.info_doubles("TLOD")
    ad = r.format_ints(tumor, "AD")
    if not tlod or not ad or len(ad) != len(tlod) + 1 or len(tlod) != len(r.alts):
        return []
    if any(not math.isfinite(x) for x in tlod):
        return []
    n = sum(ad)
    data = [Datum(x / LOG10E, ad[i + 1], n, 0.0, indel_length(r, i), 0.0) for i, x in enumerate(tlod)]
    return [float(x) for x in model.sequencing_error(data, priors)]


def germline(r, tumor, segments, model, priors):
    tlod = r.info_doubles("TLOD")
    if not tlod:
        return []
    i = strongest(tlod)
    popaf = r.info_doubles("POPAF")
    if len(popaf) <= i or i >= len(r.alts) or math.isnan(popaf[i]):
        return []
    m = len(r.alts)
    f = 10.0 ** -popaf[i]
    if f < 1e-10:
        return []
    if f > 0.9999999999:
        return [1.0] * m
    nlods = r.info_doubles("NLOD")
    if nlods and len(nlods) <= i:
        return []
    nlod = 0.0 if not nlods or math.isnan(nlods[i]) else nlods[i] / LOG10E
    ad = r.format_ints(tumor, "AD")
    n = sum(ad)
    if n == 0 or len(ad) <= i + 1:
        return []
    k = ad[i + 1]
    af = r.format_doubles(tumor, "AF")
    if len(af) <= i:
        return []
    maf = 0.5
    for contig, start, end, fraction in segments:
        if contig == r.chrom and end > r.pos and start < r.pos + len(r.ref):
            maf = fraction
            break
    het = log10_sum([binom_logpmf(k, n, maf) * LOG10E, binom_logpmf(k, n, 1 - maf) * LOG10E])
    het = het / LOG10E - LN2
    s = model.log_likelihood_given_somatic(k, n)
    p = model.log_variant_prior(indel_length(r, i), priors)
    not_somatic = math.log(1 - math.exp(p))
    lh = not_somatic + LN2 + math.log(f) + math.log(1 - f) + het - s - nlod
    la = not_somatic + 2 * math.log(f) - nlod if af[i] >= 0.9 else -INF
    ls = p + 2 * math.log(1 - f)
    g = log10_sum([lh * LOG10E, la * LOG10E])
    return [normalize_log10([g, ls * LOG10E])[0]] * m


def normal_artifact(r, tumor, normal, p_value, model):
    if not normal:
        return []
    tlod = r.info_doubles("TLOD")
    nalod = r.info_doubles("NALOD")
    if not tlod or not nalod:
        return []
    i = strongest(tlod)
    tad = r.format_ints(tumor, "AD")
    nad = r.format_ints(normal, "AD")
    if len(nalod) <= i or len(tad) <= i + 1 or len(nad) <= i + 1:
        return []
    m = len(r.alts)
    c, e = tad[i + 1], nad[i + 1]
    td, nd = sum(tad), sum(nad)

    def ratio(a, b):
        if b == 0:
            return float("nan") if a == 0 else math.copysign(INF, a)
        return a / b
    if ratio(c, td) * 0.1 > ratio(e, nd):
        return [0.0] * m
    artifact = posterior_error(nalod[i] / LOG10E, model.variant_vs_artifact)
    mbq = r.info_ints("MBQ")
    q = max(mbq[0], 0) if mbq else 30
    if e <= 0:
        pv = 1.0
    elif e > nd:
        pv = 0.0
    else:
        pv = float(stats.binom.sf(e - 1, nd, 10.0 ** (-q / 10.0)))
    return [1.0 if pv < p_value else artifact] * m


def slippage(r, tumor, min_length, rate, model, priors):
    rpa = r.info_ints("RPA")
    ru = ",".join(r.info.get("RU") or [])
    if not rpa or not ru:
        return []
    m = len(r.alts)
    if len(rpa) < 2 or len(ru) * rpa[0] < min_length or abs(rpa[0] - rpa[1]) != 1:
        return [0.0] * m
    ad = r.format_ints(tumor, "AD")
    if len(ad) < 2 or m == 0 or ad[0] < 0 or ad[1] < 0:
        return [0.0] * m
    depth = sum(ad)
    s = model.log_likelihood_given_somatic(depth - ad[0], depth)
    b = float(special.betainc(ad[1] + 1.0, ad[0] + 1.0, rate))
    if b == 0:
        return [0.0] * m
    p = model.log_variant_prior(indel_length(r, 0), priors)
    return [posterior_error(s - math.log(b), p)] * m


def phred(probs):
    p = probs[0] if probs else 0.0
    q = INF if p == 0 else -10 * math.log10(p) if p > 0 else float("nan")
    if q > 93:
        return 93
    if not q > 0:
        return 1
    return max(1, int(math.floor(q + 0.5)))
