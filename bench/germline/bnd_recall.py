#!/usr/bin/env python3
"""Breakpoint recall of breakend calls against a truth with structural sites.

Usage: bnd_recall.py TRUTH.vcf.gz CALLS.vcf.gz [--window 10] [--sample NAME]
       [--require R]
Planted breakpoints: a deletion of 60 b or more gives two (the bases after
its anchor and after its last deleted base), an insertion one (after its
anchor); with --sample only sites carried by that sample count. A breakpoint
is found when a call with a breakend ALT (a text beginning or ending with
".") lies within --window b of it. Prints "found/planted recall", the
breakend records far from every planted breakpoint, and the recall when
resolved deletions and insertions of 60 b or more also count (a haplotype
that spans a whole insertion yields the insertion, not a breakend; a
structural caller's symbolic records count here: <DEL> at POS and END,
others at POS);
--require R exits 1 when the breakend recall is below R.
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
    calls, resolved = [], []
    for chrom, pos, ref, alt, end in records(a.calls, "%CHROM\t%POS\t%REF\t%ALT\t%END\n"):
        pos = int(pos)
        for x in alt.split(","):
            if x.startswith("<"):  # a structural caller's symbolic record
                resolved += [(chrom, pos), (chrom, int(end))] if x == "<DEL>" else [(chrom, pos)]
            elif x.startswith(".") or x.endswith("."):
                calls.append((chrom, pos))
            elif len(x) - len(ref) >= 60:
                resolved.append((chrom, pos + 1))
            elif len(ref) - len(x) >= 60:
                resolved += [(chrom, pos + 1), (chrom, pos + len(ref))]

    def near(c, p, where):
        return any(c == cc and abs(p - pp) <= a.window for cc, pp in where)

    found = sum(1 for c, p in points if near(c, p, calls))
    either = sum(1 for c, p in points if near(c, p, calls) or near(c, p, resolved))
    far = sum(1 for cc, pp in set(calls) if not near(cc, pp, points))
    recall = found / len(points) if points else 0.0
    print("breakpoints %d/%d recall %.3f; breakend records %d, %d far from every breakpoint; "
          "with resolved alleles of 60 b or more %d/%d recall %.3f"
          % (found, len(points), recall, len(set(calls)), far, either, len(points),
             either / len(points) if points else 0.0))
    if a.require is not None and recall < a.require:
        sys.exit(1)


if __name__ == "__main__":
    main()
