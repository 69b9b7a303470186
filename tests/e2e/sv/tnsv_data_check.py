#!/usr/bin/env python3
"""TNsv data evidence lines against known junctions and read counts of `samtools view -F 0x604`.

Usage: tnsv_data_check.py DATA.vcf.gz TUMOR.bam [--truth sv_truth.tsv] [--expect CONTIG:POS:SIDE ...]
         [--normal NORMAL.bam] [--window 10] [--ratio 0.8] [--floor 0.7]
Ends to find: both ends of every somatic junction of the truth (an end is the
1-based position of the base right of the breakpoint and its side: "R" when
the kept sequence lies left of it, "L" when right), and each --expect end.
Each needs a line of its side within --window bases. For each such line, at
its own position and side, the tumor reads soft-clipped there by 10 bases or
more, with a clip shorter than 1.5 times the rest of the read (the clip rule
of the caller), are counted; rct must not exceed the tumor reads clipped there
or overlapping the junction, and must reach --ratio times the clipped reads
summed over all ends and --floor times them at every end. --normal: no normal
read may be clipped at an expected end. Germline ends of the truth must have
no line within the window. Prints one row per end; exits 1 on a failure.
"""
import argparse
import gzip
import re
import subprocess
import sys


def data_lines(path):
    out = []
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            chrom, pos, *_rest, info = line.rstrip("\n").split("\t")
            kv = dict(item.split("=", 1) for item in info.split(";"))
            out.append((chrom, int(pos), kv["type"], int(kv["rct"])))
    return out


def clip_counts(bam, chrom, pos, side):
    """Reads clipped >= 10 b at the junction before 1-based pos (the caller's rule), and those clipped there
    or overlapping it."""
    s = pos - 1  # 0-based first base right of the breakpoint
    text = subprocess.run(["samtools", "view", "-F", "0x604", bam, "%s:%d-%d" % (chrom, max(1, s - 300), s + 1)],
                          check=True, capture_output=True, text=True).stdout
    clipped = near = 0
    for line in text.splitlines():
        f = line.split("\t")
        start = int(f[3]) - 1
        ops = [(int(n), op) for n, op in re.findall(r"(\d+)([MIDNSHP=X])", f[5]) if op != "H"]
        end = start + sum(n for n, op in ops if op in "MDN=X")
        length = len(f[9])
        at = (side == "R" and end == s) or (side == "L" and start == s)
        edge = ops[-1] if side == "R" else ops[0]
        if at and edge[1] == "S" and edge[0] >= 10 and edge[0] < 1.5 * (length - edge[0]):
            clipped += 1
        if at or start <= s < end:
            near += 1
    return clipped, near


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("tumor")
    ap.add_argument("--truth")
    ap.add_argument("--expect", nargs="*", default=[])
    ap.add_argument("--normal")
    ap.add_argument("--window", type=int, default=10)
    ap.add_argument("--ratio", type=float, default=0.8)
    ap.add_argument("--floor", type=float, default=0.7)
    a = ap.parse_args()
    want, germline = [], []
    if a.truth:
        for row in open(a.truth):
            if row.startswith("#"):
                continue
            f = row.rstrip("\n").split("\t")
            ends = [(f[4], int(f[5]), f[6]), (f[7], int(f[8]), f[9])]
            (want if f[3] == "somatic" else germline).extend((f[0],) + e for e in ends)
    for e in a.expect:
        chrom, pos, side = e.rsplit(":", 2)
        want.append(("expected", chrom, int(pos.replace(",", "")), side))
    lines = data_lines(a.data)
    failed = []
    total_rct = total_clipped = 0
    print("%-12s %-24s %-24s %5s %8s %6s %6s" % ("event", "end", "line", "rct", "clipped", "near", "ratio"))
    for ident, chrom, pos, side in want:
        near_lines = [l for l in lines if l[0] == chrom and l[2] == side and abs(l[1] - pos) <= a.window]
        end = "%s:%d:%s" % (chrom, pos, side)
        if not near_lines:
            print("%-12s %-24s %-24s" % (ident, end, "none"))
            failed.append("no %s line within %d b of %s" % (side, a.window, end))
            continue
        line = min(near_lines, key=lambda l: abs(l[1] - pos))
        clipped, near = clip_counts(a.tumor, chrom, line[1], side)
        rct = line[3]
        ratio = rct / clipped if clipped else float("inf")
        total_rct += rct
        total_clipped += clipped
        print("%-12s %-24s %-24s %5d %8d %6d %6.2f" % (ident, end, "%s:%d:%s" % line[:3], rct, clipped, near, ratio))
        if rct > near:
            failed.append("%s: rct %d above the %d reads clipped there or overlapping" % (end, rct, near))
        if rct < a.floor * clipped:
            failed.append("%s: rct %d below %.2f x %d clipped reads" % (end, rct, a.floor, clipped))
        if a.normal and clip_counts(a.normal, chrom, line[1], side)[0] > 0:
            failed.append("%s: normal reads clipped there" % end)
    if total_clipped and total_rct < a.ratio * total_clipped:
        failed.append("rct %d in all below %.2f x %d clipped reads" % (total_rct, a.ratio, total_clipped))
    found = len(want) - sum(1 for f in failed if f.startswith("no "))
    germline_hits = 0
    for ident, chrom, pos, side in germline:
        hits = [l for l in lines if l[0] == chrom and abs(l[1] - pos) <= a.window]
        if hits:
            germline_hits += 1
            failed.append("germline %s %s:%d has a line: %s" % (ident, chrom, pos, hits))
    print("ends with a line: %d/%d; rct %d over %d clipped reads; germline ends with a line: %d/%d" %
          (found, len(want), total_rct, total_clipped, germline_hits, len(germline)))
    for f in failed:
        print("FAILED: " + f, file=sys.stderr)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
