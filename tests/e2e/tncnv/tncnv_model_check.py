#!/usr/bin/python3
"""Checks TNcnv's segment file against the planted events of F-bam's tumour.

Usage: tncnv_model_check.py SEG EVENTS CNV_TABLE [MIN_COVERED]

Per segment the truth is that of the planted event holding most of it (MAF
1/3 for the one-haplotype gain, 0 for the loss and the copy-neutral LOH, 0.5
elsewhere; log2 ratio log2(3/2), -1, 0, 0). MAF_Post_Mode must be within
0.05 of the truth and Segment_Mean_Post_Mode within 0.15, except for the gain
whose copy ratio is checked within 0.05 of the CNV table's own segment mean
(the tangent normalization of the input attenuates it; the model can only
follow its input). The truths must lie inside [Post_Lo, Post_Hi] (a MAF of 0
or 0.5 within 0.005 of the interval's end) for at least MIN_COVERED (default 0.9) of the
checks. Prints one line per segment.
"""
import math
import sys


def rows(path):
    with open(path) as f:
        lines = [l.rstrip('\n').split('\t') for l in f if l.strip()]
    return [l for l in lines if not l[0].startswith('#')]


def main():
    seg_path, events_path, cnv_path = sys.argv[1:4]
    min_covered = float(sys.argv[4]) if len(sys.argv) > 4 else 0.9
    events = [(e[0], int(e[1]), int(e[2]), e[5]) for e in rows(events_path)]
    cnv = rows(cnv_path)[1:]
    seg = rows(seg_path)
    if len(seg[0]) != 30 or any(len(r) != 30 for r in seg):
        sys.exit('segment file rows are not 30 columns')
    truth = {'gain': (math.log2(1.5), 1 / 3), 'cnloh': (0.0, 0.0), 'loss': (-1.0, 0.0)}
    failures, covered, checks = [], 0, 0
    for r in seg[1:]:
        contig, start, end = r[1], int(r[2]), int(r[3])
        best, kind = 0, None
        for c, s, e, k in events:
            overlap = min(end, e) - max(start, s)
            if c == contig and overlap > best and overlap > 0.5 * (end - start):
                best, kind = overlap, k
        mean_truth, maf_truth = truth.get(kind, (0.0, 0.5))
        mode, lo, hi = float(r[6]), float(r[7]), float(r[8])
        maf, maf_lo, maf_hi = float(r[18]), float(r[19]), float(r[20])
        mean_ref, mean_tol = mean_truth, 0.15
        if kind == 'gain':
            inside = [c for c in cnv if c[1] == contig and int(c[2]) - 1 < end and int(c[3]) > start]
            mean_ref, mean_tol = math.log2(float(inside[0][5])), 0.05
        print('%s:%d-%d %s mean %.3f (truth %.3f) maf %.3f (truth %.3f)' %
              (contig, start, end, kind or 'neutral', mode, mean_truth, maf, maf_truth))
        if abs(mode - mean_ref) > mean_tol:
            failures.append('%s:%d mean %.3f vs %.3f' % (contig, start, mode, mean_ref))
        if abs(maf - maf_truth) > 0.05:
            failures.append('%s:%d maf %.3f vs %.3f' % (contig, start, maf, maf_truth))
        checks += 2
        # 0 and 0.5 are the ends of the MAF's range, which a sampled
        # interval only approaches.
        edge = 0.005 if maf_truth in (0.0, 0.5) else 0.0
        mean_in, maf_in = lo <= mean_ref <= hi, maf_lo - edge <= maf_truth <= maf_hi + edge
        covered += mean_in + maf_in
        print('  mean [%.3f, %.3f] %s  maf [%.4f, %.4f] %s' % (lo, hi, mean_in, maf_lo, maf_hi, maf_in))
    print('truth inside the interval: %d of %d' % (covered, checks))
    if covered < min_covered * checks:
        failures.append('only %d of %d truths inside the intervals' % (covered, checks))
    if failures:
        sys.exit('\n'.join(failures))


main()
