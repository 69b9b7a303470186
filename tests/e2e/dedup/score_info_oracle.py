#!/usr/bin/env python3
"""Independent expectation of the score-info lines from `samtools view` text.
Usage: score_info_oracle.py SAM_TEXT SCORE_VCF_TEXT MODE (reduce0|fixmate|default)
Prints differences and exits 1 when the sets differ."""
import re
import sys

CIG = re.compile(r"(\d+)([MIDNSHP=X])")


def unclipped(flag, pos0, cigar):
    ops = CIG.findall(cigar) if cigar != "*" else []
    lead = trail = 0
    for n, op in ops:
        if op == "H":
            continue
        if op != "S":
            break
        lead += int(n)
    for n, op in reversed(ops):
        if op == "H":
            continue
        if op != "S":
            break
        trail += int(n)
    ref = sum(int(n) for n, op in ops if op in "MDN=X")
    end = pos0 + (ref if ref else 1)
    return (end - 1 + trail if flag & 0x10 else pos0 - lead), end


def score(qual):
    return sum(q - 33 for q in map(ord, qual) if q - 33 >= 15) if qual != "*" else 0


def main():
    sam, vcf, mode = sys.argv[1:4]
    recs = []
    for line in open(sam):
        f = line.rstrip("\n").split("\t")
        flag, pos0 = int(f[1]), int(f[3]) - 1
        mcontig = f[2] if f[6] == "=" else f[6]
        u, end = unclipped(flag, pos0, f[5])
        recs.append((f[0], flag, f[2], pos0, mcontig, int(f[7]) - 1, u, end, score(f[10])))
    shared = {}
    for r in recs:
        key = (r[2], r[6], (r[1] >> 4) & 3, r[4])
        shared[key] = shared.get(key, 0) + 1
    mask = 0x900 if mode == "fixmate" else 0xB04
    want = {}
    for name, flag, contig, pos0, mcontig, mpos0, u, end, sc in recs:
        if not flag & 1 or flag & mask or mcontig == "*":
            continue
        if mcontig == contig and abs(pos0 - mpos0) < 600:
            continue
        if mode == "default" and shared[(contig, u, (flag >> 4) & 3, mcontig)] < 2:
            continue
        want[(name, flag, mcontig, mpos0 + 1)] = (u, end, sc, flag)
    got = {}
    for line in open(vcf):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        info = f[7].split(";", 5)
        flag = int(info[3]) & 0xFFFF
        got[(info[5], flag, f[0], int(f[1]))] = (int(info[0]), int(info[1]), int(info[2]), flag)
    bad = 0
    for k in sorted(set(want) | set(got)):
        if want.get(k) != got.get(k):
            bad += 1
            if bad <= 10:
                print("differs:", k, "expected", want.get(k), "written", got.get(k))
    print("%s: %d expected, %d written, %d differ" % (mode, len(want), len(got), bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
