#!/usr/bin/python3
"""QUAL and the Fisher p-values of Somavix records, recomputed.

  tn_novo_calls_check.py VALUES

VALUES: "POS QUAL TLOD NLOD PV PV2 AFDP AF ALTHC AFDP AF ALTHC" lines (tumor,
then normal). QUAL = -10 log10((A + B) / (1 + A + B)) with A = 10^-(TLOD - 6.3)
and B = 10^-(NLOD - 2.2), or 10 (TLOD - 6.3) when that is 0; PV and PV2 are
scipy's one-sided Fisher test (the smaller tail) of (AFDP_t, AFDP_n,
round(AFDP_t AF_t), round(AFDP_n AF_n)) and (AFDP_t, AFDP_n, ALTHC_t, ALTHC_n).
Exits 1 on a difference beyond the printed precision.
"""
import math
import sys

from scipy.stats import fisher_exact


def qual(tlod, nlod):
    x = tlod - 6.3
    a = 10 ** -x if x > -300 else math.inf
    b = 10 ** -(nlod - 2.2)
    p = (a + b) / (1 + a + b)
    return 10 * x if p == 0 else -10 * math.log10(p)


def one_sided(a, b, c, d):
    t = [[a, b], [c, d]]
    return min(1.0, min(fisher_exact(t, alternative="less")[1], fisher_exact(t, alternative="greater")[1]))


def main():
    bad = 0
    n = 0
    for line in open(sys.argv[1]):
        f = line.split()
        pos, q, tlod, nlod, pv, pv2 = f[0], float(f[1]), float(f[2]), float(f[3]), float(f[4]), float(f[5])
        dt, aft, ht, dn, afn, hn = int(f[6]), float(f[7]), int(f[8]), int(f[9]), float(f[10]), int(f[11])
        want = qual(tlod, nlod)
        # TLOD and NLOD carry two decimals: QUAL moves by at most 10 x 0.005 per margin.
        if abs(q - want) > 0.11:
            print("QUAL at %s: %.2f, recomputed %.2f" % (pos, q, want))
            bad += 1
        for name, got, want in (("PV", pv, one_sided(dt, dn, round(dt * aft), round(dn * afn))),
                                ("PV2", pv2, one_sided(dt, dn, ht, hn))):
            if abs(got - want) > 6e-5:
                print("%s at %s: %.4f, scipy %.6f" % (name, pos, got, want))
                bad += 1
        n += 1
    print("%d records, %d differences" % (n, bad))
    return 1 if bad or n == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
