#!/usr/bin/env python3
"""Recomputes AT_DROPOUT and GC_DROPOUT of every unit of a GCBias summary
from the unit's detail rows: the sum over bins (GC <= 50, resp. >= 50) of the
positive (windows share - read-start share) x 100. Exit status 1 when a value
differs from the summary's by more than its printed precision.
Usage: gc_dropout.py detail.txt summary.txt"""
import sys


def table(path):
    lines = open(path).read().split("\n")[1:]
    head = lines[0].split("\t")
    rows = []
    for line in lines[1:]:
        if not line:
            break
        rows.append(dict(zip(head, line.split("\t"))))
    return rows


def unit(r):
    return (r["ACCUMULATION_LEVEL"], r["READS_USED"], r["SAMPLE"], r["LIBRARY"], r["READ_GROUP"])


detail = {}
for r in table(sys.argv[1]):
    detail.setdefault(unit(r), []).append((int(r["GC"]), int(r["WINDOWS"]), int(r["READ_STARTS"])))
bad = 0
for r in table(sys.argv[2]):
    rows = detail.get(unit(r), [])
    tw = sum(w for _, w, _ in rows)
    tr = sum(x for _, _, x in rows)
    at = gc = 0.0
    for g, w, x in rows:
        d = (w / tw - x / tr) * 100
        if d > 0:
            at += d if g <= 50 else 0
            gc += d if g >= 50 else 0
    for name, value in (("AT_DROPOUT", at), ("GC_DROPOUT", gc)):
        if abs(float(r[name]) - value) > 1.5e-6:
            print("gc_dropout: %s %s: summary %s, detail rows give %f" % (unit(r), name, r[name], value), file=sys.stderr)
            bad = 1
sys.exit(bad)
