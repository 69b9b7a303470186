#!/usr/bin/python3
"""Independent reference values for the annotator tests.

Run once with Debian's python3-scipy (1.10) and commit the outputs; the tests
only read the files:

    /usr/bin/python3 make_reference_values.py   (in this directory)

fisher_exact.txt   table cells a b c d, then FS: -10 log10 of scipy's
                   two-sided Fisher exact p-value of the table scaled to a
                   total of at most 400 (every cell times 200 / total, cut to
                   an integer, when the total exceeds 400), 0 when not positive.
rank_sum.txt       per case the two samples (ALT values; REF values) and the
                   tie-corrected Mann-Whitney z-score of ALT against REF with
                   a continuity correction of +0.5: scipy's asymptotic test
                   (from its p-value in the tail that holds the statistic) and
                   its tie-corrected standard deviation.
fisher_one_sided.txt  table cells a b c d, then the one-sided Fisher exact
                   p-value: the smaller of scipy's "less" and "greater"
                   p-values of the table scaled as for FS, at most 1 (its own
                   random stream, so the other files stay as they were).
excess_het.txt     genotype counts hom-ref het hom-var, the exact mid-p value
                   of heterozygote excess (Levene's distribution, exact
                   rationals) as -10 log10 P, and the inbreeding coefficient
                   1 - het / (2 n p (1 - p)) with p the REF allele frequency.
"""
import math
import random
from fractions import Fraction

from scipy import stats

random.seed(20261213)
CAP = 200


def fisher_cases(out):
    for i in range(500):
        kind = i % 4
        top = [12, 60, 250, 600][kind]
        t = [random.randint(0, top) for _ in range(4)]
        n = sum(t)
        s = list(t)
        if n > 2 * CAP:
            scale = CAP / n
            s = [int(c * scale) for c in t]
        p = stats.fisher_exact([[s[0], s[1]], [s[2], s[3]]], alternative='two-sided')[1]
        p = min(1.0, p)
        fs = -10 * math.log10(p) if p > 0 else float('inf')
        if not fs > 0:
            fs = 0.0
        out.write('%d %d %d %d %.12g\n' % (t[0], t[1], t[2], t[3], fs))


def rank_sum_cases(out):
    for i in range(200):
        na = random.randint(10, 60)
        nr = random.randint(10, 60)
        spread = random.choice([3, 10, 40, 60])
        shift = random.randint(-3, 3)
        alt = [max(0, random.randint(0, spread) + shift) for _ in range(na)]
        ref = [random.randint(0, spread) for _ in range(nr)]
        if len(set(alt + ref)) < 2:
            continue
        # The z-score without continuity correction from the tail that holds
        # it (isf of a p-value near 1 loses the digits), then the correction.
        u1 = stats.mannwhitneyu(alt, ref, method='asymptotic').statistic
        tail = 'greater' if u1 >= na * nr / 2 else 'less'
        p = stats.mannwhitneyu(alt, ref, use_continuity=False, alternative=tail, method='asymptotic').pvalue
        z0 = stats.norm.isf(p) if tail == 'greater' else -stats.norm.isf(p)
        ranks = stats.rankdata(alt + ref)
        s = math.sqrt(stats.tiecorrect(ranks) * na * nr * (na + nr + 1) / 12.0)
        z = z0 + 0.5 / s
        out.write('%s;%s;%.12g\n' % (' '.join(map(str, alt)), ' '.join(map(str, ref)), z))


def levene_pvalue(hom_ref, het, hom_var):
    n = hom_ref + het + hom_var
    n_a = 2 * hom_ref + het
    n_b = 2 * hom_var + het
    rare, common = min(n_a, n_b), max(n_a, n_b)
    total = Fraction(0)
    probs = {}
    for h in range(rare % 2, rare + 1, 2):
        aa = (rare - h) // 2
        bb = (common - h) // 2
        probs[h] = Fraction(2 ** h * math.factorial(n) * math.factorial(rare) * math.factorial(common),
                            math.factorial(aa) * math.factorial(h) * math.factorial(bb) * math.factorial(2 * n))
        total += probs[h]
    assert total == 1
    tail = probs[het] / 2 + sum(v for h, v in probs.items() if h > het)
    return tail


def excess_het_cases(out):
    for i in range(300):
        n = random.randint(1, 150) if i % 3 else random.randint(10, 60)
        f = random.random()
        het_bias = random.choice([0.5, 1.0, 1.5, 2.0])
        hom_ref = het = hom_var = 0
        for _ in range(n):
            r = random.random()
            p_het = min(0.95, 2 * f * (1 - f) * het_bias)
            if r < p_het:
                het += 1
            elif r < p_het + (1 - p_het) * f * f / (f * f + (1 - f) * (1 - f)):
                hom_ref += 1
            else:
                hom_var += 1
        p = levene_pvalue(hom_ref, het, hom_var)
        excess = -10 * math.log10(p)
        freq = (Fraction(het, 2) + hom_ref) / n
        if 0 < freq < 1:
            ic = 1 - Fraction(het) / (2 * n * freq * (1 - freq))
            ic_text = '%.12g' % float(ic)
        else:
            ic_text = 'nan'
        out.write('%d %d %d %.12g %s\n' % (hom_ref, het, hom_var, excess, ic_text))


def fisher_one_sided_cases(out):
    rng = random.Random(20261214)
    for i in range(500):
        top = [12, 60, 250, 600][i % 4]
        t = [rng.randint(0, top) for _ in range(4)]
        n = sum(t)
        s = list(t)
        if n > 2 * CAP:
            s = [int(c * CAP / n) for c in t]
        table = [[s[0], s[1]], [s[2], s[3]]]
        p = min(stats.fisher_exact(table, alternative='less')[1], stats.fisher_exact(table, alternative='greater')[1])
        out.write('%d %d %d %d %.17g\n' % (t[0], t[1], t[2], t[3], min(1.0, p)))


with open('fisher_exact.txt', 'w') as out:
    fisher_cases(out)
with open('rank_sum.txt', 'w') as out:
    rank_sum_cases(out)
with open('excess_het.txt', 'w') as out:
    excess_het_cases(out)
with open('fisher_one_sided.txt', 'w') as out:
    fisher_one_sided_cases(out)
