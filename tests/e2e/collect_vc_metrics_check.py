#!/usr/bin/env python3
"""Compares CollectVCMetrics tables with Picard's CollectVariantCallingMetrics.

  collect_vc_metrics_check.py OURS_PREFIX PEER_PREFIX
    every column both tables share, summary and each sample's detail row (by
    SAMPLE_ALIAS): integers equal, ratios within 1e-5.
  collect_vc_metrics_check.py field PREFIX TABLE ROW COLUMN  prints one value
    (TABLE summary|detail, ROW the data row index).
"""
import sys


def table(path):
    with open(path) as f:
        lines = [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]
    header = lines[0].split("\t")
    return [dict(zip(header, l.split("\t"))) for l in lines[1:]]


def same(a, b):
    try:
        x, y = float(a), float(b)
    except ValueError:
        return a == b
    return abs(x - y) <= 1e-5 * max(1.0, abs(y))


def main():
    if sys.argv[1] == "field":
        rows = table("%s.variant_calling_%s_metrics" % (sys.argv[2], sys.argv[3]))
        print(rows[int(sys.argv[4])][sys.argv[5]])
        return 0
    ours, peer = sys.argv[1], sys.argv[2]
    bad = 0
    for t in ("summary", "detail"):
        a = table("%s.variant_calling_%s_metrics" % (ours, t))
        b = table("%s.variant_calling_%s_metrics" % (peer, t))
        if t == "detail":
            a = sorted(a, key=lambda r: r["SAMPLE_ALIAS"])
            b = sorted(b, key=lambda r: r["SAMPLE_ALIAS"])
        assert len(a) == len(b), (t, len(a), len(b))
        for ra, rb in zip(a, b):
            for col in ra:
                if col in rb and not same(ra[col], rb[col]):
                    print("%s %s %s: ours %s, peer %s" % (t, ra.get("SAMPLE_ALIAS", ""), col, ra[col], rb[col]))
                    bad += 1
    return 1 if bad else 0


sys.exit(main())
