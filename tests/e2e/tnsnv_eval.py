#!/usr/bin/python3
"""Accuracy of TNsnv's PASS records against the planted truth of the somatic
fixture (SNVs only; alleles matched exactly by position, REF and ALT).

  tnsnv_eval.py CALLS.vcf[.gz] SOMATIC_TRUTH GERMLINE_TRUTH [--min-recall-20 R]
      [--min-recall-10 R] [--min-precision P] [--max-germline F]

Prints recall per expected-fraction level, recall at EAF >= 0.2 and >= 0.1,
precision of the PASS records, and the share of germline truth SNVs with a
PASS record. Exits 1 when a floor is missed.
"""
import argparse
import collections
import gzip
import sys


def records(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            info = dict(i.partition("=")[::2] for i in c[7].split(";"))
            for alt in c[4].split(","):
                yield int(c[1]), c[3], alt, c[6], info


def snv(ref, alt):
    return len(ref) == 1 and len(alt) == 1 and alt != "*"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("calls")
    ap.add_argument("truth")
    ap.add_argument("germline")
    ap.add_argument("--min-recall-20", type=float, default=0)
    ap.add_argument("--min-recall-10", type=float, default=0)
    ap.add_argument("--min-precision", type=float, default=0)
    ap.add_argument("--max-germline", type=float, default=1)
    ap.add_argument("--label", default="TNsnv")
    a = ap.parse_args()
    passed = {(p, r, x) for p, r, x, f, _ in records(a.calls) if f == "PASS" and snv(r, x)}
    truth = {(p, r, x): float(i.get("EAF", "1")) for p, r, x, _, i in records(a.truth) if snv(r, x)}
    germline = {(p, r, x) for p, r, x, _, _ in records(a.germline) if snv(r, x)}
    ok = True
    levels = collections.defaultdict(lambda: [0, 0])
    for key, eaf in truth.items():
        levels[eaf][0] += key in passed
        levels[eaf][1] += 1
    for eaf, (hit, n) in sorted(levels.items()):
        print("%s recall AF %.2f: %d/%d" % (a.label, eaf, hit, n))
    for at, want in ((0.2, a.min_recall_20), (0.1, a.min_recall_10)):
        hit = sum(1 for k, e in truth.items() if e >= at and k in passed)
        n = sum(1 for e in truth.values() if e >= at)
        r = hit / n if n else 1.0
        print("%s recall AF >= %.2f: %.3f (%d/%d, floor %.2f)" % (a.label, at, r, hit, n, want))
        ok &= r >= want
    tp = len(passed & set(truth))
    precision = tp / len(passed) if passed else 1.0
    print("%s precision: %.3f (%d/%d, floor %.2f)" % (a.label, precision, tp, len(passed), a.min_precision))
    ok &= precision >= a.min_precision
    g = len(passed & germline)
    frac = g / len(germline) if germline else 0.0
    print("%s germline PASS: %.4f (%d/%d, ceiling %.3f)" % (a.label, frac, g, len(germline), a.max_germline))
    ok &= frac <= a.max_germline
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
