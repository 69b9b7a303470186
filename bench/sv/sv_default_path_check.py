#!/usr/bin/env python3
"""PASS calls of the SV core's default path against the bench set's germline
events and its events at the 1,000,000-base chunk edges.

Usage: sv_default_path_check.py TRUTH.vcf.gz PASS_CALLS.vcf.gz [--edge 1000000] [--near 100]

Every end of a germline event (junction ends of DEL, DUP and INV as
tests/e2e/sv/sv_truth_match.py --junctions makes them, INS positions) is
listed with the PASS records within 10 b of it (a breakend record counts at
both its ends, an insertion record at POS); exits 1 when there is any. Then
each somatic event with an end within --near b of a multiple of --edge is
listed with the nearest PASS record to each end; exits 1 when one is farther
than 10 b.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e/sv"))
import sv_truth_match as stm  # noqa: E402

WINDOW = 10


def event_points(events):
    """(label, [(contig, pos)]) per event."""
    out = []
    for kind, _size, chrom, key, label in events:
        if kind == "BND":
            out.append((label, [(e[0], e[1]) for e in key]))
        else:
            out.append((label, [(chrom, key[0])]))
    return out


def call_points(path):
    pts = []
    for chrom, pos, rid, alt, info_text in stm.records(path, "%CHROM\t%POS\t%ID\t%ALT\t%INFO\n"):
        pos = int(pos)
        if "[" in alt or "]" in alt:
            for e in stm.breakend_ends(chrom, pos, alt, stm.info_of(info_text)):
                pts.append((rid, e[0], e[1]))
        else:
            pts.append((rid, chrom, pos))
    return pts


def nearest(points, contig, pos):
    best = None
    for rid, c, p in points:
        if c == contig and (best is None or abs(p - pos) < abs(best[1] - pos)):
            best = (rid, p)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("truth")
    ap.add_argument("calls")
    ap.add_argument("--edge", type=int, default=1000000)
    ap.add_argument("--near", type=int, default=100)
    a = ap.parse_args()
    everything = stm.junction_events(a.truth)
    somatic = stm.junction_events(a.truth, True)
    germline = [e for e in everything if e not in somatic]
    calls = call_points(a.calls)
    ok = True
    hits = 0
    for label, pts in event_points(germline):
        for contig, pos in pts:
            near = [rid for rid, c, p in calls if c == contig and abs(p - pos) <= WINDOW]
            hits += len(near)
            if near:
                print("germline %s end %s:%d: PASS %s" % (label, contig, pos, ", ".join(near)))
    print("PASS records within %d b of %d germline events: %d" % (WINDOW, len(germline), hits))
    ok &= hits == 0
    for label, pts in event_points(somatic):
        if not any(abs(p - round(p / a.edge) * a.edge) <= a.near and p > a.near for _c, p in pts):
            continue
        line = []
        for contig, pos in pts:
            n = nearest(calls, contig, pos)
            d = None if n is None else abs(n[1] - pos)
            ok &= d is not None and d <= WINDOW
            line.append("%s:%d nearest PASS %s" % (contig, pos, "none" if n is None else "%s at %d (%d b)" % (n[0], n[1], d)))
        print("chunk edge %s: %s" % (label, "; ".join(line)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
