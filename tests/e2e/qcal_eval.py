#!/usr/bin/python3
"""Independent evaluation of a calibration table on reads, for the
end-to-end checks of base-quality recalibration. Written from the file
format and the recalibration rules, not from the C++ code.

    qcal_eval.py check TABLE IN.bam OUT.bam [--prior P] [--min-qual Q]
                 [--levels 10/20/30] [--round-down] [--no-indel]
        Recomputes every read's base, BI and BD qualities from IN.bam and the
        table and compares them with OUT.bam; exits 1 on any difference.
    qcal_eval.py agree OUT.bam PEER.bam
        Prints the share of equal base qualities of two recalibrated BAMs.
"""
import argparse
import math
import sys

import pysam

from qcal_model import contexts, discrete_cycles, high_quality_span, platform_class

EVENTS = {"M": 0, "I": 1, "D": 2}
MAXQ = 93
LOWEST = -1.7976931348623157e308


def log10_choose(n, k):
    return (math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)) / math.log(10)


def prior_log(d):
    d = min(abs(math.trunc(d)), 40)
    v = math.log10(0.9) - 2.0 * d * d * math.log10(math.e)
    return v if d < 20 else LOWEST  # e^(-2 d^2) underflows to 0 from 20 on


def estimate(obs, errors24, prior):
    """Bayesian quality 0..60 of a cell with obs observations and errors
    given in 1/2^24 units, under a prior centred on prior."""
    n = obs + 2
    k = math.floor(errors24 / 16777216.0 + 0.5) + 1
    if obs >= 2147483645:
        k = math.trunc(k * 2147483646 / (obs + 2) + 0.5)
        n = 2147483646
    c = log10_choose(n, k)
    best, best_q = LOWEST, 0
    for q in range(61):
        err = -q / 10.0
        ok = math.log10(1 - 10 ** (-q / 10.0)) if q > 0 else -math.inf
        lik = err * k + c + ok * (n - k) if q > 0 or n - k > 0 else math.nan
        if q == 0:
            lik = LOWEST
        elif not math.isfinite(lik):
            lik = LOWEST
        post = prior_log(q - prior) + lik
        if post > best:
            best, best_q = post, q
    return min(MAXQ, best_q)


class Table:
    def __init__(self, path):
        self.args = {}
        self.rg = {}       # (rg, event) -> (reported, obs, errors24)
        self.qual = {}     # (rg, event, byte) -> cell
        self.ctx = {}      # (rg, event, byte, text) -> cell
        self.cyc = {}      # (rg, event, byte, cycle) -> cell
        self.range = {}    # (rg, event) -> [lo, hi]
        lines = open(path).read().split("\n")
        count = int(lines[0].split(":")[2])
        i = 1
        for t in range(count):
            rows = int(lines[i].split(":")[3].rstrip(";"))
            name = lines[i + 1].split(":")[2]
            for line in lines[i + 3:i + 3 + rows]:
                self.row(name, line.split("\t"))
            i += 3 + rows + 1

    @staticmethod
    def cell(reported, obs, errors):
        return (float(reported), int(obs), int(round(float(errors) * 16777216)))

    def widen(self, rg, ev, b):
        r = self.range.setdefault((rg, ev), [255, 0])
        r[0], r[1] = min(r[0], b), max(r[1], b)

    def row(self, table, f):
        if table == "Arguments":
            self.args[f[0]] = f[1]
        elif table == "RecalTable0":
            self.rg[(f[0], EVENTS[f[1]])] = self.cell(f[3], f[4], f[5])
        elif table in ("RecalTable1", "RecalTable2"):
            ev = EVENTS[f[2] if table == "RecalTable1" else f[4]]
            b = int(f[1]) + (0 if ev == 0 else 33)
            if b > MAXQ:
                return
            self.widen(f[0], ev, b)
            if table == "RecalTable1":
                self.qual[(f[0], ev, b)] = self.cell(f[1], f[4], f[5])
            elif f[3] == "Context":
                self.ctx[(f[0], ev, b, f[2])] = self.cell(f[1], f[6], f[7])
            elif f[3] == "Cycle":
                if abs(int(f[2])) <= int(self.args.get("maximum_cycle_value", 500)):
                    self.cyc[(f[0], ev, b, int(f[2]))] = self.cell(f[1], f[6], f[7])


def static_remap(levels, round_down):
    r = list(range(254))
    if not levels:
        return r
    if len(levels) == 1:
        return [q if q < 6 else levels[0] for q in r]
    levels = sorted(levels)
    acc = lambda q: 1 - 10 ** (-q / 10.0)
    a = 6
    for b in levels:
        for q in range(max(a, 6), b):
            up = not round_down and acc(q) - acc(a) > acc(b) - acc(q)
            r[q] = b if up else a
        a = b
    for q in range(max(a, 6), 254):
        r[q] = a
    return r


def main_check(a):
    table = Table(a.table)
    ksize = [int(table.args.get("mismatches_context_size", 2)), int(table.args.get("indels_context_size", 3))]
    ksize.append(ksize[1])
    remap = static_remap([int(x) for x in a.levels.split("/")] if a.levels else [], a.round_down) \
        if a.levels is not None else list(range(254))
    cache = {}

    def est(key, cell, prior):
        k = (key, prior)
        if k not in cache:
            cache[k] = estimate(cell[1], cell[2], prior)
        return cache[k]

    def to_byte(x, ev):
        c = min(max(int(math.floor(x + 0.5)), 1), MAXQ)
        return remap[c] + (0 if ev == 0 else 33)

    inp = pysam.AlignmentFile(a.input, "rb")
    out = pysam.AlignmentFile(a.output, "rb")
    platforms = {rg["ID"]: rg.get("PL") for rg in inp.header.to_dict().get("RG", [])}
    expected = {}
    for read in inp.fetch(until_eof=True):
        quals = list(read.query_qualities) if read.query_qualities is not None else []
        seq = read.query_sequence or ""
        L = len(quals)
        bi = read.get_tag("BI") if read.has_tag("BI") else None
        bd = read.get_tag("BD") if read.has_tag("BD") else None
        rg = read.get_tag("RG")
        pl = platforms.get(rg)
        arrays = [quals, [ord(c) for c in bi] if bi else None, [ord(c) for c in bd] if bd else None]
        served = pl is not None and any((rg, e) in table.rg for e in range(3)) and platform_class(pl) >= 0
        if served and not a.no_indel:
            arrays[1] = arrays[1] or [78] * L
            arrays[2] = arrays[2] or [78] * L
        if served:
            rev, paired, second = read.is_reverse, read.is_paired, read.is_read2
            cls = platform_class(pl)
            assert cls <= 3, "flow platforms are not evaluated here"
            cyc, icyc = discrete_cycles(L, rev, paired and second)
            span = high_quality_span(quals)
            for ev in range(3):
                if arrays[ev] is None or (rg, ev) not in table.rg:
                    continue
                ctx = contexts(seq, span, ksize[ev], rev)
                rgcell = table.rg[(rg, ev)]
                prior = a.prior if ev == 0 and a.prior is not None and a.prior > 0 else rgcell[0]
                qrg = est(("rg", rg, ev), rgcell, prior)
                lo, hi = table.range.get((rg, ev), [255, 0])
                cycles = cyc if ev == 0 else icyc
                new = []
                for p, b in enumerate(arrays[ev]):
                    if b < a.min_qual:
                        new.append(b)
                        continue
                    if not lo <= b <= hi:
                        new.append(to_byte(qrg, ev))
                        continue
                    qc = table.qual.get((rg, ev, b))
                    gq = est(("q", rg, ev, b), qc, qrg) if qc else qrg
                    cc = table.ctx.get((rg, ev, b, ctx[p])) if ctx[p] else None
                    yc = table.cyc.get((rg, ev, b, cycles[p])) if cycles[p] is not None else None
                    ec = est(("c", rg, ev, b, ctx[p]), cc, gq) if cc else None
                    ey = est(("y", rg, ev, b, cycles[p]), yc, gq) if yc else None
                    if cc and yc:
                        x = gq + (ec - gq) + (ey - gq)
                    elif yc:
                        x = ey
                    elif cc:
                        x = ec
                    else:
                        x = gq
                    new.append(to_byte(x, ev))
                arrays[ev] = new
        expected[(read.query_name, read.flag)] = arrays
    bad = checked = 0
    for read in out.fetch(until_eof=True):
        want = expected.pop((read.query_name, read.flag))
        got = [list(read.query_qualities) if read.query_qualities is not None else [],
               [ord(c) for c in read.get_tag("BI")] if read.has_tag("BI") else None,
               [ord(c) for c in read.get_tag("BD")] if read.has_tag("BD") else None]
        for ev in range(3):
            checked += 1
            if want[ev] != got[ev]:
                bad += 1
                if bad <= 5:
                    print("differs: %s flag %d event %d\n  want %s\n  got  %s" %
                          (read.query_name, read.flag, ev, want[ev], got[ev]), file=sys.stderr)
    if expected:
        print("reads missing from the output: %d" % len(expected), file=sys.stderr)
        return 1
    print("qcal_eval: %d of %d quality arrays equal (%.2f %%)" % (checked - bad, checked,
                                                                100.0 * (checked - bad) / max(checked, 1)))
    return 1 if bad else 0


def main_agree(a):
    ours = {(r.query_name, r.flag): list(r.query_qualities) for r in pysam.AlignmentFile(a.ours).fetch(until_eof=True)}
    equal = total = 0
    for r in pysam.AlignmentFile(a.peer).fetch(until_eof=True):
        mine = ours.get((r.query_name, r.flag))
        if mine is None:
            continue
        for x, y in zip(mine, r.query_qualities):
            total += 1
            equal += x == y
    print("equal base qualities: %d of %d (%.2f %%)" % (equal, total, 100.0 * equal / max(total, 1)))
    return 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("check")
    c.add_argument("table")
    c.add_argument("input")
    c.add_argument("output")
    c.add_argument("--prior", type=float)
    c.add_argument("--min-qual", type=int, default=6)
    c.add_argument("--levels")
    c.add_argument("--round-down", action="store_true")
    c.add_argument("--no-indel", action="store_true")
    g = sub.add_parser("agree")
    g.add_argument("ours")
    g.add_argument("peer")
    a = ap.parse_args()
    sys.exit(main_check(a) if a.cmd == "check" else main_agree(a))


if __name__ == "__main__":
    main()
