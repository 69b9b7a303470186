#!/usr/bin/env python3
"""Breakpoint recall of breakend calls against a truth with structural sites.

Usage: bnd_recall.py TRUTH.vcf.gz CALLS.vcf.gz [--window 10] [--sample NAME]
       [--require R]
Planted breakpoints: a deletion of 60 b or more gives two (the bases after
its anchor and after its last deleted base), an insertion one (after its
anchor); with --sample only sites carried by that sample count. A breakpoint
is found when a call with a breakend ALT (a text beginning or ending with
".") lies within --window b of it. Prints "found/planted recall" and the
breakend records far from every planted breakpoint; --require R exits 1
when the recall is below R.
"""
import argparse
import subprocess
import sys


def records(path, fields, extra=()):
    out = subprocess.run(["bcftools", "query", *extra, "-f", fields, path], check=True, capture_output=True,
                         text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("truth")
    ap.add_argument("calls")
    ap.add_argument("--window", type=int, default=10)
    ap.add_argument("--sample")
    ap.add_argument("--require", type=float)
    a = ap.parse_args()
    fields = "%CHROM\t%POS\t%REF\t%ALT\t[%GT]\n"
    rows = records(a.truth, fields, [] if a.sample is None else ["-s", a.sample])
    points = []
    for chrom, pos, ref, alt, g in rows:
        pos = int(pos)
        if a.sample is not None and all(x in "0|/." for x in g):
            continue
        for al in alt.split(","):
            d = len(al) - len(ref)
            if d <= -60:
                points += [(chrom, pos + 1), (chrom, pos + len(ref))]
            elif d >= 60:
                points.append((chrom, pos + 1))
    calls = []
    for chrom, pos, alt in records(a.calls, "%CHROM\t%POS\t%ALT\n"):
        if any(x.startswith(".") or x.endswith(".") for x in alt.split(",")):
            calls.append((chrom, int(pos)))
    found = sum(1 for c, p in points if any(c == cc and abs(p - pp) <= a.window for cc, pp in calls))
    far = sum(1 for cc, pp in calls if not any(c == cc and abs(p - pp) <= a.window for c, p in points))
    recall = found / len(points) if points else 0.0
    print("breakpoints %d/%d recall %.3f; breakend records %d, %d far from every breakpoint"
          % (found, len(points), recall, len(calls), far))
    if a.require is not None and recall < a.require:
        sys.exit(1)


if __name__ == "__main__":
    main()
