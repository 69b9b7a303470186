#!/usr/bin/env python3
"""The SV core's calls on the SV fixture against its truth.

Usage: sv_core_calls_check.py TRUTH.vcf.gz CALLS.vcf.gz symbolic
       sv_core_calls_check.py TRUTH.vcf.gz CALLS.vcf.gz insertion DATA_EVIDENCE.vcf.gz

symbolic: each somatic DEL, DUP and INV of the truth has exactly one call of
its type with POS and END within 10 b, and no call has POS or END within 10 b
of a germline event's.
insertion: each somatic INS has one "ins_" record within 10 b, whose AD is
(max(0, rd1 + rd2 - rct1 - rct2), rct1 + rct2) of the two data evidence lines
(one of each side) within 10 b of it.
Events are read with sv_truth_match.py's parser. Prints what it checked;
exits 1 on the first failure.
"""
import gzip
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sv_truth_match as stm  # noqa: E402

WINDOW = 10


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def main():
    truth_path, calls_path, mode = sys.argv[1:4]
    truth_somatic = stm.sv_events(truth_path, somatic_only=True)
    truth_all = stm.sv_events(truth_path)
    germline = [e for e in truth_all if e not in truth_somatic]
    calls = stm.sv_events(calls_path)
    if mode == "symbolic":
        for kind, size, chrom, key in truth_somatic:
            if kind not in ("DEL", "DUP", "INV"):
                continue
            near = [c for c in calls if stm.matches(c, (kind, size, chrom, key), WINDOW)]
            if len(near) != 1:
                fail("%s %s:%s has %d calls of its type" % (kind, chrom, key, len(near)))
            print("%s %s:%d-%d -> %d-%d" % (kind, chrom, key[0], key[1], near[0][3][0], near[0][3][1]))
        for kind, _, chrom, key in germline:
            for c in calls:
                if c[2] == chrom and any(abs(x - y) <= WINDOW for x in c[3] for y in key):
                    fail("call %s near germline %s %s:%s" % (c, kind, chrom, key))
        print("no call within %d b of %d germline events" % (WINDOW, len(germline)))
        return
    evidence = []  # (chrom, pos, type, rct, rd); the evidence declares no INFO keys for bcftools
    with gzip.open(sys.argv[4], "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            col = line.rstrip("\n").split("\t")
            info = stm.info_of(col[7])
            evidence.append((col[0], col[1], info["type"], info["rct"], info["rd"]))
    ins = stm.records(calls_path, "%CHROM\t%POS\t%ID\t[%AD]\n", ["-s", "TUMOR"])
    for kind, _, chrom, key in truth_somatic:
        if kind != "INS":
            continue
        near = [r for r in ins if r[0] == chrom and r[2].startswith("ins_") and abs(int(r[1]) - key[0]) <= WINDOW]
        if len(near) != 1:
            fail("INS %s:%d has %d insertion records" % (chrom, key[0], len(near)))
        pos = int(near[0][1])
        lines = [e for e in evidence if e[0] == chrom and abs(int(e[1]) - pos) <= WINDOW]
        if sorted(e[2] for e in lines) != ["L", "R"]:
            fail("evidence near %s:%d: %s" % (chrom, pos, lines))
        rct = sum(int(e[3]) for e in lines)
        rd = sum(int(e[4]) for e in lines)
        want = "%d,%d" % (max(0, rd - rct), rct)
        if near[0][3] != want:
            fail("AD %s at %s:%d, expected %s" % (near[0][3], chrom, pos, want))
        print("INS %s:%d -> %s %d AD %s" % (chrom, key[0], near[0][2], pos, want))


if __name__ == "__main__":
    main()
