#!/usr/bin/env python3
"""The SV core's breakend pairs on the SV fixture against its truth, with a
peer's calls reported beside them.

Usage: sv_breakend_check.py TRUTH.vcf.gz CALLS.vcf.gz [PEER.vcf.gz]

Every breakend record of CALLS belongs to a pair bnd_n/bnd_n+1 (n even),
each naming the other as MATEID, whose brackets give the same junction (the
ends as sv_truth_match.py's breakend_ends derives them). Each somatic junction
of the truth (DEL, DUP, both of an INV, both of a translocation; see
sv_truth_match.py --junctions) has exactly one pair with both ends within
10 b and the same sides, and no pair has an end within 10 b of an end of a
germline junction. Prints one line per somatic junction with our pair and
the peer's matching calls (DEL, DUP, INV and breakends as junctions); exits 1
on the first failure.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sv_truth_match as stm  # noqa: E402

WINDOW = 10


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def show(ends):
    return "-".join("%s:%d%s" % e for e in ends)


def breakend_pairs(path):
    """(ids, junction) per pair of breakend records."""
    recs = {}
    for chrom, pos, rid, alt, info_text in stm.records(path, "%CHROM\t%POS\t%ID\t%ALT\t%INFO\n"):
        if "[" not in alt and "]" not in alt:
            continue
        info = stm.info_of(info_text)
        recs[rid] = (tuple(sorted(stm.breakend_ends(chrom, int(pos), alt, info))), info.get("MATEID", ""))
    pairs = []
    for rid, (ends, mate) in sorted(recs.items()):
        m = re.fullmatch(r"bnd_(\d+)", rid)
        if m is None:
            fail("breakend ID %s" % rid)
        n = int(m.group(1))
        if n % 2 == 1:
            continue
        want = "bnd_%d" % (n + 1)
        if mate != want or want not in recs or recs[want][1] != rid:
            fail("%s names %s as its mate, %s names %s" % (rid, mate, want, recs.get(want, (0, "nothing"))[1]))
        if recs[want][0] != ends:
            fail("%s and %s give different junctions: %s, %s" % (rid, want, show(ends), show(recs[want][0])))
        pairs.append(("%s/%s" % (rid, want), ends))
    if 2 * len(pairs) != len(recs):
        fail("breakend records without a pair: %d records, %d pairs" % (len(recs), len(pairs)))
    return pairs


def main():
    truth_path, calls_path = sys.argv[1:3]
    peer = stm.junction_events(sys.argv[3]) if len(sys.argv) > 3 else []
    somatic = [t for t in stm.junction_events(truth_path, True) if t[0] == "BND"]
    germline = [t for t in stm.junction_events(truth_path) if t[0] == "BND" and t not in somatic]
    pairs = breakend_pairs(calls_path)
    for t in somatic:
        near = [p for p in pairs if stm.same_junction(p[1], t[3], WINDOW)]
        if len(near) != 1:
            fail("%s junction %s has %d pairs" % (t[4], show(t[3]), len(near)))
        theirs = [show(c[3]) for c in peer if c[0] == "BND" and stm.same_junction(c[3], t[3], WINDOW)]
        print("%s %s: ours %s %s; peer %s" % (t[4], show(t[3]), near[0][0], show(near[0][1]),
                                               ", ".join(theirs) if theirs else "none"))
    for t in germline:
        for ids, ends in pairs:
            if any(e[0] == g[0] and abs(e[1] - g[1]) <= WINDOW for e in ends for g in t[3]):
                fail("pair %s %s near germline %s %s" % (ids, show(ends), t[4], show(t[3])))
    print("%d pairs, %d somatic junctions; no pair within %d b of %d germline junctions" %
          (len(pairs), len(somatic), WINDOW, len(germline)))


if __name__ == "__main__":
    main()
