#!/usr/bin/env python3
"""Why Zurudurev misses the indels it misses: replays its CIGAR discovery at each one.

Usage: missed_indels.py --ref ref.fa --truth truth.vcf.gz --bam sim.bam CALLS.vcf.gz [--min-mapq 17]

Truth and calls are matched exactly as bench/germline/score.py does (same
normalisation). For every true indel the calls lack, the reads of the BAM
(one sample; flags 0x704 off, mapping quality >= --min-mapq, as the caller
fetches them) are walked the way discovery walks them: adaptor-clipped span,
indels at a span's first base ignored, an insertion right after a deletion
ignored, a read-end-cut insertion merged into a longer one with the same
start. At every anchor within the event's length + 10 b where some read
carries an indel of the same type and length, it counts the coverage, all
indel events, the support of each exact allele and the step-wide count of
the type, and names the first rule that drops the best-supported one:

  no CIGAR    no read's CIGAR carries it (soft-clipped or aligned around)
  support<5   fewer than 5 reads carry an indel of its type and length there
  25% rule    coverage x 0.25 exceeds the events at the anchor
  split       5 or more carry it, but no one allele (exact bases) has 5
  edge        within 80 b of a contig end
  kept        discovery keeps it: genotyping lost it

Then lists the false calls with the nearest true indel within 20 b.
Needs samtools and bcftools on PATH.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "germline"))
import score  # noqa: E402

MIN_SUPPORT = 5
EDGE = 80
CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")


def contig_lengths(ref):
    with open(ref + ".fai") as f:
        return {t[0]: int(t[1]) for t in (line.split("\t") for line in f)}


def fetch(ref, chrom, lo, hi):
    out = subprocess.run(["samtools", "faidx", ref, "%s:%d-%d" % (chrom, lo + 1, hi)], check=True,
                         capture_output=True, text=True).stdout
    return "".join(out.splitlines()[1:])


class Read:
    def __init__(self, f):
        self.flag, self.pos, self.mapq = int(f[1]), int(f[3]) - 1, int(f[4])
        self.cigar = [(int(n), op) for n, op in CIGAR.findall(f[5])]
        self.mpos, self.isize, self.seq = int(f[7]) - 1, int(f[8]), f[9]
        self.end = self.pos + sum(n for n, op in self.cigar if op in "MDN=X")
        # Adaptor clipping of short fragments, as the pileup does.
        s, e, fl = self.pos, self.end, self.flag
        if (self.isize != 0 and self.isize <= 100 and fl & 1 and not fl & 4 and not fl & 8 and
                bool(fl & 0x10) != bool(fl & 0x20)):
            if fl & 0x10:
                if e > self.mpos + 1 and self.mpos > s:
                    s = self.mpos
            elif self.mpos + self.isize >= self.pos:
                e = min(e, self.pos + abs(self.isize))
        self.span = (s, max(e, s))

    def indels(self):
        """(o, op, length, query offset, after a deletion, at the span end) of the blocks discovery sees."""
        ref, query, prev = self.pos, 0, None
        s, e = self.span
        for n, op in self.cigar:
            if op in "ID" and s < ref <= e:
                yield ref, op, n, query, prev == "D", op == "I" and ref == e
            if op in "MDN=X":
                ref += n
            if op in "MIS=X":
                query += n
            if ref > e:
                break
            prev = op


def replay(bam, ref, chrom, c, kind, length, min_mapq, contig_len):
    """(verdict, detail) for a true indel of kind 'I'/'D' anchored at 0-based c."""
    w = length + 10
    lo, hi = max(0, c - w), c + w + 1
    region = "%s:%d-%d" % (chrom, lo + 1, hi + 1)
    rows = subprocess.run(["samtools", "view", "-F", "0x704", "-q", str(min_mapq), bam, region], check=True,
                          capture_output=True, text=True).stdout.splitlines()
    reads = [Read(r.split("\t")) for r in rows]
    bases = fetch(ref, chrom, lo, hi + length + 1)
    cov, events, step = collections.Counter(), collections.Counter(), collections.Counter()
    for r in reads:
        for p in range(max(r.span[0], lo), min(r.span[1], hi)):
            cov[p] += 1
        for o, op, n, _, _, _ in r.indels():
            events[o - 1] += 1
    found = collections.defaultdict(collections.Counter)  # anchor -> (deleted, inserted) -> support
    for r in reads:
        for o, op, n, q, after_del, at_end in r.indels():
            a = o - 1
            if not lo <= a < hi:
                continue
            step[(a, op)] += 1  # the 25% rule is judged apart, so the support shows past it
            cands = found[a]
            if op == "D":
                cands[(bases[o - lo:o - lo + n], "")] += 1
                continue
            if after_del:
                continue
            ins, support = r.seq[q:q + n], 1
            if at_end:  # cut short by the read end: extends or joins a candidate with the same start
                for key in sorted(k for k in cands if k[0] == ""):
                    other = key[1]
                    k = min(len(other), len(ins))
                    if other[:k] != ins[:k]:
                        continue
                    if len(other) >= len(ins):
                        cands[key] += 1
                        support = 0
                        continue
                    support += cands.pop(key)
                    break
            if support:
                cands[("", ins)] += support
    # The best anchor: most reads carrying an indel of this type and length.
    carried = collections.Counter()
    for r in reads:
        for o, op, n, _, _, _ in r.indels():
            if op == kind and n == length and lo <= o - 1 < hi:
                carried[o - 1] += 1
    if not carried:
        return "no CIGAR", "coverage %d" % cov[c]
    a = max(carried, key=lambda x: (carried[x], -abs(x - c)))
    same = [s for (d, i), s in found[a].items() if len(d if kind == "D" else i) == length and not (d and i)]
    best = max(same, default=0)
    detail = "anchor %+d: %d reads carry it, coverage %d, events %d, best allele support %d" % (
        a - c, carried[a], cov[a], events[a], best)
    if carried[a] < MIN_SUPPORT:
        return "support<5", detail
    if cov[a] * 0.25 > events[a]:
        return "25% rule", detail
    if best < MIN_SUPPORT or step[(a, kind)] < MIN_SUPPORT:
        return "split", detail
    if a < EDGE or a >= contig_len - EDGE:
        return "edge", detail
    return "kept", detail


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ref", required=True)
    ap.add_argument("--truth", required=True)
    ap.add_argument("--bam", required=True)
    ap.add_argument("--min-mapq", type=int, default=17)
    ap.add_argument("calls")
    a = ap.parse_args()
    lengths = contig_lengths(a.ref)
    tsamples, trecs = score.normalised_records(a.truth, a.ref, False, None, False)
    csamples, crecs = score.normalised_records(a.calls, a.ref, False, None, True)
    if len(csamples) == 1 and tsamples and csamples[0] not in tsamples:
        csamples = [tsamples[0]]
    truth = score.keyed(tsamples, trecs, tsamples[0] if tsamples else None)
    calls = score.keyed(csamples, crecs, tsamples[0] if tsamples else None)
    tally = collections.Counter()
    missed = sorted((k for k in truth if not score.is_snp(k) and k not in calls), key=lambda k: (k[1], k[2]))
    print("missed indels: %d" % len(missed))
    for k in missed:
        d = len(k[4]) - len(k[3])
        kind = "I" if d > 0 else "D"
        verdict, detail = replay(a.bam, a.ref, k[1], k[2] - 1, kind, abs(d), a.min_mapq, lengths[k[1]])
        tally[verdict] += 1
        print("%s:%d %s %d b (%d copies)  %-9s %s" % (k[1], k[2], "INS" if d > 0 else "DEL", abs(d), truth[k],
                                                        verdict, detail))
    print("by rule: " + ", ".join("%s %d" % kv for kv in tally.most_common()))
    false = sorted((k for k in calls if not score.is_snp(k) and k not in truth), key=lambda k: (k[1], k[2]))
    print("false indel calls: %d" % len(false))
    for k in false:
        near = [t for t in truth if t[1] == k[1] and abs(t[2] - k[2]) <= 20 and not score.is_snp(t)]
        print("%s:%d %s>%s  nearest truth: %s" % (k[1], k[2], k[3], k[4],
                                                  ", ".join("%d %s>%s" % (t[2], t[3], t[4]) for t in near) or "-"))


if __name__ == "__main__":
    main()
