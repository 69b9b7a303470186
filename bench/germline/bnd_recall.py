#!/usr/bin/env python3
"""Breakpoint recall and precision of breakend calls against a truth with structural sites.

Usage: bnd_recall.py TRUTH.vcf.gz CALLS.vcf.gz [--window 10] [--sample NAME]
       [--require R]
Planted breakpoints: a deletion of 60 b or more gives two (the bases after
its anchor and after its last deleted base), an insertion one (after its
anchor); with --sample only sites carried by that sample count. A breakpoint
is found when a call with a breakend ALT (a text beginning or ending with
".") lies within --window b of it; a breakend record is true when it lies
within the window of some breakpoint. Prints, per deletion and insertion
breakpoints, the breakend recall and precision, then the same when
resolved deletions and insertions of 60 b or more also count (a haplotype
that spans a whole insertion yields the insertion, not a breakend; a
structural caller's symbolic records count here: <DEL> at POS and END,
others at POS; such a record is true when one of its points is near).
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
    points = []  # (chrom, pos, "del" or "ins")
    for chrom, pos, ref, alt, g in rows:
        pos = int(pos)
        if a.sample is not None and all(x in "0|/." for x in g):
            continue
        for al in alt.split(","):
            d = len(al) - len(ref)
            if d <= -60:
                points += [(chrom, pos + 1, "del"), (chrom, pos + len(ref), "del")]
            elif d >= 60:
                points.append((chrom, pos + 1, "ins"))
    # Each call is the set of points it places: one per breakend record
    # position, one or two per resolved or symbolic record.
    breakends, resolved = set(), []
    for chrom, pos, ref, alt, end in records(a.calls, "%CHROM\t%POS\t%REF\t%ALT\t%END\n"):
        pos = int(pos)
        for x in alt.split(","):
            if x.startswith("<"):  # a structural caller's symbolic record
                resolved.append(((chrom, pos), (chrom, int(end))) if x == "<DEL>" else ((chrom, pos),))
            elif x.startswith(".") or x.endswith("."):
                breakends.add((chrom, pos))
            elif len(x) - len(ref) >= 60:
                resolved.append(((chrom, pos + 1),))
            elif len(ref) - len(x) >= 60:
                resolved.append(((chrom, pos + 1), (chrom, pos + len(ref))))
    breakend_calls = [(b,) for b in sorted(breakends)]

    def near(c, p, where):
        return any(c == cc and abs(p - pp) <= a.window for cc, pp in where)

    def score(calls):
        placed = [pt for call in calls for pt in call]
        found = {k: sum(1 for c, p, kk in points if kk == k and near(c, p, placed)) for k in ("del", "ins")}
        planted = {k: sum(1 for _, _, kk in points if kk == k) for k in ("del", "ins")}
        true = sum(1 for call in calls if any(near(c, p, [(pc, pp) for pc, pp, _ in points]) for c, p in call))
        n = found["del"] + found["ins"]
        return ("%d/%d recall %.3f (deletions %d/%d, insertions %d/%d); %d records, %d far from every breakpoint, "
                "precision %.3f" % (n, len(points), n / len(points) if points else 0.0, found["del"],
                                    planted["del"], found["ins"], planted["ins"], len(calls), len(calls) - true,
                                    true / len(calls) if calls else 0.0)), n

    text, found = score(breakend_calls)
    either, _ = score(breakend_calls + resolved)
    print("breakend alleles: %s\nwith resolved alleles of 60 b or more: %s" % (text, either))
    recall = found / len(points) if points else 0.0
    if a.require is not None and recall < a.require:
        sys.exit(1)


if __name__ == "__main__":
    main()
