#!/usr/bin/env python3
"""Independent checks of a CNV calling run (numpy only).

  rule  TN SEG LOG OUTLIER THRESHOLD   mu, sigma1, sigma2 (from the debug-2 log) and every call of the
                                       segment table recomputed from the .tn.tsv values
  truth TN SEG EVENTS BED              planted boundaries within 2 targets of a segment boundary, calls
                                       and levels of the events and of the unaffected stretches
  bench TN SEG EVENTS                  the bench set's events (spans, no target names): at least 95% of
                                       them as above, no called segment of 10+ targets outside them
  peer  TN SEG CNR CNS EVENTS BED      cnvkit's .cnr/.cns: Pearson of the per-target log2, class agreement,
                                       planted boundaries of both within 2 targets
Prints the figures; exits 1 with the reasons when a check fails.
"""
import math
import re
import sys

import numpy as np

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def read_tn(path):
    rows = [l.rstrip("\n").split("\t") for l in open(path)][1:]
    return [(r[0], int(r[1]) - 1, int(r[2]), r[3]) for r in rows], np.array([float(r[4]) for r in rows])


def read_seg(path, targets):
    """Segments as (first, last + 1, mean, call) over the target indexes, checking their loci."""
    lines = [l.rstrip("\n").split("\t") for l in open(path)]
    assert lines[0] == ["Sample", "Chromosome", "Start", "End", "Num_Probes", "Segment_Mean", "Segment_Call"], lines[0]
    segs, at = [], 0
    for f in lines[1:]:
        n = int(f[4])
        first, last = targets[at], targets[at + n - 1]
        assert (f[1], int(f[2]) - 1, int(f[3])) == (first[0], first[1], last[2]), f
        segs.append((at, at + n, float(f[5]), f[6]))
        at += n
    assert at == len(targets), "segments cover %d of %d targets" % (at, len(targets))
    return segs


def sample_sd(v):
    return float(np.std(v, ddof=1)) if len(v) >= 2 else float("nan")


def rule(tn, seg, log, outlier, threshold):
    targets, v = read_tn(tn)
    segs = read_seg(seg, targets)
    text = open(log).read()
    m = re.search(r"Neutral count (\d+) with mean (\S+) and variance (\S+)\.", text)
    s2 = float(re.search(r"Filtering threshold to call variant: (\S+)\.", text).group(1))
    # The table's means are 2^(mean of the log2 ratios) over the source values.
    cand = [s for s in segs if math.log2(2 ** float(np.mean(v[s[0]:s[1]]))) < outlier]
    pool = np.concatenate([v[a:b] for a, b, _, _ in cand])
    mu, sd1 = float(np.mean(pool)), sample_sd(pool)
    kept = pool[np.abs(pool - mu) < threshold * sd1]
    sd2 = sample_sd(kept)
    print("rule: count %d mu %.6g sigma1 %.6g sigma2 %.6g (log: %s %s %s, %g)" % (len(pool), mu, sd1, sd2, m.group(1),
                                                                                 m.group(2), m.group(3), s2))
    check(int(m.group(1)) == len(pool), "neutral count")
    for name, ours, want in (("mu", float(m.group(2)), mu), ("sigma1", float(m.group(3)), sd1), ("sigma2", s2, sd2)):
        check(abs(ours - want) <= 1e-4 * max(1.0, abs(want)), "%s %g against %g" % (name, ours, want))
    for a, b, mean, call in segs:
        check(abs(math.log2(mean) - float(np.mean(v[a:b]))) < 1e-5, "segment mean at %d" % a)
        l = math.log2(mean)
        want = "-" if l < -sd2 else "+" if l > sd2 else "0"
        check(call == want, "call of the segment at target %d: %s, numpy %s" % (a, call, want))


def read_bed(path):
    return {f[3]: (f[0], int(f[1]), int(f[2])) for f in (l.split() for l in open(path)) if len(f) >= 4}


def index_of(targets, locus, side=None):
    """The target holding the middle of an original target; for one the
    panel left out, None, or with side "first" the next target and with
    "last" the one before."""
    contig, s, e = locus
    mid = (s + e) // 2
    on = [i for i, t in enumerate(targets) if t[0] == contig]
    for i in on:
        if targets[i][1] <= mid < targets[i][2]:
            return i
    if side == "first":
        return next(i for i in on if targets[i][2] > mid)
    if side == "last":
        return [i for i in on if targets[i][1] <= mid][-1]
    return None


def read_events(path, bed, targets):
    """(kind, first target, last target + 1, copies): by the first and last
    target names when the line has them, else the targets that overlap the
    event's span."""
    out = []
    for l in open(path):
        if l.startswith("#"):
            continue
        f = l.split()
        copies = int(f[3]) + int(f[4])
        if len(f) >= 8:
            out.append((f[5], index_of(targets, bed[f[6]], "first"), index_of(targets, bed[f[7]], "last") + 1, copies))
            continue
        s, e = int(f[1]), int(f[2])
        on = [i for i, t in enumerate(targets) if t[0] == f[0] and t[2] > s and t[1] < e]
        out.append((f[5], on[0], on[-1] + 1, copies))
    return out


def near(boundary, edges):
    return min(abs(boundary - e) for e in edges) <= 2


def truth(tn, seg, events, bed, bench=False):
    """Every event (the bench: at least 95% of them) found, called and at
    its level; outside them every segment neutral at log2 0 +- 0.15 (the
    bench: no called segment of 10 or more targets)."""
    targets, _ = read_tn(tn)
    segs = read_seg(seg, targets)
    ev = read_events(events, read_bed(bed) if bed != "-" else {}, targets)
    edges = sorted({a for a, _, _, _ in segs} | {b for _, b, _, _ in segs})
    inside = np.zeros(len(targets), bool)
    good = 0
    for kind, a, b, copies in ev:
        inside[a:b] = True
        # The segment that holds most of the event.
        s = max(segs, key=lambda s: min(s[1], b) - max(s[0], a))
        planted = math.log2(copies / 2.0) if copies else float("-inf")
        want = "+" if copies > 2 else "-" if copies < 2 else "0"
        tol = 0.15 if bench or kind != "gain" else GAIN_TOLERANCE
        wrong = []
        # A copy-neutral LOH leaves the depth unchanged: no boundary to find.
        if copies != 2 and not (near(a, edges) and near(b, edges)):
            wrong.append("boundaries %d-%d not within 2 targets of a segment boundary" % (a, b))
        if s[3] != want:
            wrong.append("called %s" % s[3])
        if not abs(math.log2(s[2]) - planted) <= tol:
            wrong.append("log2 %.3f, planted %.3f" % (math.log2(s[2]), planted))
        print("truth: %s targets %d-%d, segment %d-%d, log2 %.3f (planted %.3f), call %s%s" % (
            kind, a, b, s[0], s[1], math.log2(s[2]), planted, s[3], ": " + "; ".join(wrong) if wrong else ""))
        good += not wrong
        if not bench:
            for w in wrong:
                check(False, "%s %s" % (kind, w))
    outside = 0
    for a, b, mean, call in segs:
        if inside[a:b].any():
            continue
        if bench:
            if call != "0" and b - a >= 10:
                outside += 1
                print("truth: segment %d-%d of %d targets called %s outside the events" % (a, b, b - a, call))
        else:
            check(call == "0" and abs(math.log2(mean)) <= 0.15, "unaffected segment %d-%d: %s %.3f" % (
                a, b, call, math.log2(mean)))
    print("truth: %d of %d events found, called and at their level; %d called segments of 10+ targets outside" % (
        good, len(ev), outside))
    if bench:
        check(good >= 0.95 * len(ev), "%d of %d events" % (good, len(ev)))
        check(outside == 0, "%d called segments outside the events" % outside)


# The gain of F-bam's tumour reads as log2 0.46-0.47 before tangent
# normalization (cnvkit's segment: 0.463) against the planted 0.585.
GAIN_TOLERANCE = 0.2


def read_cnvkit(path):
    rows = [l.rstrip("\n").split("\t") for l in open(path)]
    h = rows[0]
    return [dict(zip(h, r)) for r in rows[1:]]


def peer(tn, seg, cnr, cns, events, bed):
    targets, v = read_tn(tn)
    segs = read_seg(seg, targets)
    call_of = np.empty(len(targets), object)
    for a, b, _, c in segs:
        call_of[a:b] = c
    k_segs = read_cnvkit(cns)
    # cnvkit's targets fall into ours (padded and merged): their log2 ratios
    # are averaged by cnvkit's weights per target of ours.
    total, weight, k_class = {}, {}, {}
    for r in read_cnvkit(cnr):
        i = index_of(targets, (r["chromosome"], int(r["start"]), int(r["end"])))
        if i is None:
            continue  # left out of the panel
        w = float(r["weight"])
        total[i] = total.get(i, 0.0) + w * float(r["log2"])
        weight[i] = weight.get(i, 0.0) + w
        s = next(s for s in k_segs if s["chromosome"] == r["chromosome"] and int(s["start"]) <= int(r["start"]) < int(s["end"]))
        # cnvkit call's default thresholds (-1.1, -0.25, 0.2, 0.7) on its segment.
        x = float(s["log2"])
        k_class[i] = 1 if x > 0.2 else -1 if x <= -0.25 else 0
    keys = sorted(total)
    ours = [v[i] for i in keys]
    theirs = [total[i] / weight[i] for i in keys]
    cls_ours = [{"+": 1, "-": -1, "0": 0}[call_of[i]] for i in keys]
    cls_theirs = [k_class[i] for i in keys]
    r = float(np.corrcoef(ours, theirs)[0, 1])
    agree = float(np.mean(np.array(cls_ours) == np.array(cls_theirs)))
    print("peer: %d targets, Pearson %.4f, class agreement %.4f" % (len(ours), r, agree))
    check(r >= 0.9, "Pearson %.4f" % r)
    check(agree >= 0.95, "class agreement %.4f" % agree)
    # The planted boundaries in cnvkit's segments, on our targets.
    ev = read_events(events, read_bed(bed), targets)
    k_edges = set()
    for s in k_segs:
        k_edges.add(index_of_start(targets, s["chromosome"], int(s["start"])))
        k_edges.add(index_of_start(targets, s["chromosome"], int(s["end"]) - 1) + 1)
    for kind, a, b, copies in ev:
        if copies == 2:
            continue  # copy-neutral: no level change for either
        check(near(a, k_edges) and near(b, k_edges), "cnvkit's %s boundaries" % kind)


def index_of_start(targets, contig, pos):
    best = None
    for i, t in enumerate(targets):
        if t[0] == contig and t[1] <= pos:
            best = i
    return best


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "rule":
        rule(args[0], args[1], args[2], float(args[3]), float(args[4]))
    elif cmd == "truth":
        truth(*args)
    elif cmd == "bench":
        truth(args[0], args[1], args[2], "-", bench=True)
    elif cmd == "peer":
        peer(*args)
    else:
        raise SystemExit("unknown command " + cmd)
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
