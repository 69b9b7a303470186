#!/usr/bin/env python3
"""TNsnv's depth track against `samtools depth -a -s -q 5 -Q 1 -r CONTIG BAM`.

Every row of the track (fixedStep wiggle) is looked up in samtools' output;
the share of rows within 1 must reach --min-share (default 0.99). Each row
further apart is put down to a cause, found with pysam at that position:
  disagreeing mates   an overlapping pair with different bases there (TNsnv
                      counts neither for the tumor; samtools keeps one)
  N bases             reads showing N there (samtools counts them)
  shared names        a read there whose name other templates of the file
                      share (samtools -s pairs its reads by name alone)
  low-quality mates   an overlapping pair whose qualities are below 5 alone
                      but not summed (samtools sums them)
  unexplained         none of these
Usage: tnsnv_depth_check.py BAM TRACK CONTIG [--min-share 0.99]
Exits 1 below the share or with an unexplained row, 77 without pysam.
"""
import argparse
import collections
import subprocess
import sys

try:
    import pysam
except ImportError:
    print("pysam missing: skipped", file=sys.stderr)
    sys.exit(77)


def track_rows(path):
    pos = None
    for line in open(path):
        if line.startswith("track"):
            continue
        if line.startswith("fixedStep"):
            pos = int(line.split()[2].split("=")[1])
            continue
        yield pos, int(line)
        pos += 1


def causes_at(bam, contig, pos, name_count):
    """The causes found at 1-based pos."""
    names = collections.defaultdict(list)
    found = set()
    for col in bam.pileup(contig, pos - 1, pos, truncate=True, stepper="nofilter", ignore_overlaps=False,
                          min_base_quality=0, max_depth=100000):
        for pr in col.pileups:
            r = pr.alignment
            if r.flag & 0x704 or r.mapping_quality == 0:
                continue
            if pr.is_del or pr.is_refskip:
                continue
            base = r.query_sequence[pr.query_position]
            names[r.query_name].append((base, r.query_qualities[pr.query_position]))
            if name_count[r.query_name] > 2:
                found.add("shared names")
            if base == "N":
                found.add("N bases")
    for entries in names.values():
        if len(entries) == 2:
            (b1, q1), (b2, q2) = entries
            if b1 != b2:
                found.add("disagreeing mates")
            elif max(q1, q2) < 5 <= q1 + q2:
                found.add("low-quality mates")
    return found or {"unexplained"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bam")
    ap.add_argument("track")
    ap.add_argument("contig")
    ap.add_argument("--min-share", type=float, default=0.99)
    args = ap.parse_args()
    depth = {}
    out = subprocess.run(["samtools", "depth", "-a", "-s", "-q", "5", "-Q", "1", "-r", args.contig, args.bam],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        _, p, d = line.split("\t")
        depth[int(p)] = int(d)
    bam = pysam.AlignmentFile(args.bam)
    name_count = collections.Counter(r.query_name for r in bam.fetch(args.contig) if not r.flag & 0x904)
    rows = within = 0
    causes = collections.Counter()
    unexplained = []
    for pos, ours in track_rows(args.track):
        rows += 1
        theirs = depth.get(pos, 0)
        if abs(ours - theirs) <= 1:
            within += 1
            continue
        found = causes_at(bam, args.contig, pos, name_count)
        for c in found:
            causes[c] += 1
        if "unexplained" in found:
            unexplained.append((pos, ours, theirs))
    share = within / rows if rows else 0
    print("%s: %d rows, %d within 1 of samtools depth (%.4f); further apart: %s" % (
        args.track, rows, within, share,
        ", ".join("%s %d" % kv for kv in sorted(causes.items())) or "none"))
    for pos, ours, theirs in unexplained[:10]:
        print("  unexplained at %s:%d: TNsnv %d, samtools %d" % (args.contig, pos, ours, theirs))
    sys.exit(0 if share >= args.min_share and not unexplained else 1)


main()
