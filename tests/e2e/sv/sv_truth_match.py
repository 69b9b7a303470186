#!/usr/bin/env python3
"""Structural-variant calls against a truth: recall and precision by type and size, or, for a
small-variant truth, breakpoint recall of breakend calls.

Usage: sv_truth_match.py TRUTH.vcf.gz CALLS.(vcf.gz|bcf) [--window 10] [--sample NAME]
       [--somatic] [--require R] [--apart N]

A truth with structural records (symbolic <DEL>, <DUP>, <INV>, <INS>, or
breakends) is scored event by event (tests/e2e/data/onco/make_sv_genomes.py
writes one; --somatic keeps its SOMATIC records only). A call matches a truth
event of its own type: DEL, DUP and INV when POS and END both lie within
--window b, INS when POS does; a junction when both its ends lie within the
window of a truth junction's ends with the same sides, as VCF 4.2's breakend
rules give them (t[p[ and t]p] keep the sequence left of their own position,
]p]t and [p[t right of it; the mate's side follows the bracket). Calls are
this program's VCFs or delly's (delly 1.1.6: SVTYPE, END, CT, CHR2/POS2 for
breakends; a breakend without brackets takes its sides from CT). Sequence-
resolved alleles of 50 b or more count as DEL or INS. Prints recall and
precision per type and size bin, then overall; --require R exits 1 when the
overall recall is below R. --apart N takes truth events (other than junctions)
shorter than N b out of the table and lists them apart with whether a call
found them; calls near them still count as true.

Otherwise (the germline breakend benchmark):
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


# --- Structural truth ---------------------------------------------------------------------------

SIZE_BINS = ((50, 300), (300, 1000), (1000, 10000), (10000, 100000000))


def size_bin(kind, size):
    if kind == "BND":
        return "-"
    for lo, hi in SIZE_BINS:
        if lo <= size < hi:
            return "%s-%s" % (short(lo), short(hi)) if hi < 100000000 else ">=%s" % short(lo)
    return "<50"


def short(n):
    return "%dk" % (n // 1000) if n >= 1000 else str(n)


def info_of(text):
    out = {}
    for item in text.split(";"):
        k, _, v = item.partition("=")
        out[k] = v
    return out


def breakend_ends(chrom, pos, alt, info):
    """The two ends (contig, 1-based base right of the breakpoint, side) of a breakend record."""
    if "[" in alt or "]" in alt:
        bracket = "[" if "[" in alt else "]"
        first, mate, _last = alt.split(bracket)
        mchrom, mpos = mate.rsplit(":", 1)
        mpos = int(mpos)
        own = (chrom, pos + 1, "R") if first else (chrom, pos, "L")
        far = (mchrom, mpos, "L") if bracket == "[" else (mchrom, mpos + 1, "R")
        return own, far
    ct = info.get("CT", "3to5")
    mchrom, mpos = info.get("CHR2", chrom), int(info.get("POS2", info.get("END", pos)))
    own = (chrom, pos + 1, "R") if ct.startswith("3") else (chrom, pos, "L")
    far = (mchrom, mpos + 1, "R") if ct.endswith("3") else (mchrom, mpos, "L")
    return own, far


def sv_events(path, somatic_only=False):
    """(type, size, key) per event: key (pos, end) for DEL/DUP/INV, (pos,) for INS, (end, end) for a junction."""
    events, junctions = [], []
    for chrom, pos, alt_text, ref, info_text in records(path, "%CHROM\t%POS\t%ALT\t%REF\t%INFO\n"):
        info = info_of(info_text)
        if somatic_only and "SOMATIC" not in info:
            continue
        pos = int(pos)
        for alt in alt_text.split(","):
            kind = info.get("SVTYPE", "")
            if "[" in alt or "]" in alt or kind == "BND":
                ends = tuple(sorted(breakend_ends(chrom, pos, alt, info)))
                if not any(same_junction(ends, j, 0) for j in junctions):
                    junctions.append(ends)
                continue
            if alt.startswith("<"):
                kind = kind or alt.strip("<>").split(":")[0]
                end = int(info["END"]) if info.get("END", "") not in ("", ".") else pos
                if kind in ("DEL", "DUP", "INV"):
                    events.append((kind, end - pos, chrom, (pos, end)))
                elif kind == "INS":
                    size = abs(int(info.get("SVLEN", info.get("INSLEN", "0")) or 0))
                    events.append(("INS", size, chrom, (pos,)))
                continue
            d = len(alt) - len(ref)
            if d <= -50:
                events.append(("DEL", -d, chrom, (pos, pos + len(ref) - 1)))
            elif d >= 50:
                events.append(("INS", d, chrom, (pos,)))
    events += [("BND", 0, None, j) for j in junctions]
    return events


def same_junction(a, b, window):
    def near(x, y):
        return x[0] == y[0] and x[2] == y[2] and abs(x[1] - y[1]) <= window
    return (near(a[0], b[0]) and near(a[1], b[1])) or (near(a[0], b[1]) and near(a[1], b[0]))


def matches(call, truth, window):
    if call[0] != truth[0]:
        return False
    if call[0] == "BND":
        return same_junction(call[3], truth[3], window)
    return call[2] == truth[2] and all(abs(x - y) <= window for x, y in zip(call[3], truth[3]))


def score_sv(a):
    everything = sv_events(a.truth, a.somatic)
    apart = [t for t in everything if a.apart is not None and t[0] != "BND" and t[1] < a.apart]
    truth = [t for t in everything if t not in apart]
    calls = sv_events(a.calls)
    rows = {}
    for t in truth:
        r = rows.setdefault((t[0], size_bin(t[0], t[1])), [0, 0, 0, 0])
        r[0] += 1
        r[1] += any(matches(c, t, a.window) for c in calls)
    for c in calls:
        r = rows.setdefault((c[0], size_bin(c[0], c[1])), [0, 0, 0, 0])
        r[2] += 1
        r[3] += any(matches(c, t, a.window) for t in everything)
    print("%-5s %-9s %6s %6s %7s %6s %6s %9s" % ("type", "size", "truth", "found", "recall", "calls", "true",
                                                 "precision"))
    order = {k: i for i, k in enumerate(("DEL", "DUP", "INV", "INS", "BND"))}
    binorder = {"<50": 0, "50-300": 1, "300-1k": 2, "1k-10k": 3, ">=10k": 4, "-": 5}
    total = [0, 0, 0, 0]
    for (kind, b), r in sorted(rows.items(), key=lambda kv: (order.get(kv[0][0], 9), binorder.get(kv[0][1], 9))):
        total = [x + y for x, y in zip(total, r)]
        print("%-5s %-9s %6d %6d %7s %6d %6d %9s" % (kind, b, r[0], r[1], ratio(r[1], r[0]), r[2], r[3],
                                                     ratio(r[3], r[2])))
    print("%-15s %6d %6d %7s %6d %6d %9s" % ("all", total[0], total[1], ratio(total[1], total[0]), total[2],
                                            total[3], ratio(total[3], total[2])))
    for t in apart:
        print("below %d b, apart: %s %d b at %s:%s %s" % (a.apart, t[0], t[1], t[2], t[3][0],
                                                       "found" if any(matches(c, t, a.window) for c in calls)
                                                       else "missed"))
    return total[1] / total[0] if total[0] else 0.0


def ratio(n, d):
    return "%.3f" % (n / d) if d else "-"


def structural(path):
    for _, alt, info in records(path, "%POS\t%ALT\t%INFO\n"):
        if alt.startswith("<") or "[" in alt or "]" in alt or "SVTYPE=" in info:
            return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("truth")
    ap.add_argument("calls")
    ap.add_argument("--window", type=int, default=10)
    ap.add_argument("--sample")
    ap.add_argument("--somatic", action="store_true")
    ap.add_argument("--require", type=float)
    ap.add_argument("--apart", type=int)
    a = ap.parse_args()
    if structural(a.truth):
        recall = score_sv(a)
        if a.require is not None and recall < a.require:
            sys.exit(1)
        return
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
