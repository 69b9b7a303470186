#!/usr/bin/python3
"""Accuracy of somatic calls against planted truth, from VCFs normalised with
`bcftools norm -f REF -m -both` (alleles matched exactly, as bcftools isec does).

  onco_genotyping_eval.py CALLS TRUTH GERMLINE [--min-snv R] [--min-indel R]
      [--min-precision P] [--max-germline F] [--af-at MIN] [--ad PILEUP_AD]
      [--max-af-error E] [--regions TRIMMED] [--pass]

TRUTH carries INFO EAF (the expected fraction). Recall counts truth alleles with
EAF >= --af-at (0.1); precision counts records with TLOD >= 6.3, or with --pass
only PASS records, which then are the only calls recall and germline count. --ad names a
"POS REF ALT AD" table (bcftools query of an mpileup at the call sites): the mean
|FORMAT AF - alt/(ref+alt)| of the tumor column must stay within --max-af-error.
--regions names "start stop" lines (1-based, inclusive) of the trimmed regions:
every record's ECNT must equal the records inside its region.
--pass also scores the records whose FILTER is PASS: their precision (no TLOD
cut; floor --min-pass-precision) and their recall at EAF >= --af-at, with its
loss in points against all records (ceiling --max-recall-loss).
Prints one line per figure; exits 1 when a floor is missed.
"""
import argparse
import collections
import sys


def read_vcf(path):
    """List of (pos, ref, alt, info dict, sample dicts) of one VCF text."""
    out = []
    samples = []
    with open(path) as f:
        for line in f:
            if line.startswith("##"):
                continue
            cols = line.rstrip("\n").split("\t")
            if line.startswith("#"):
                samples = cols[9:]
                continue
            info = {}
            for item in cols[7].split(";"):
                k, _, v = item.partition("=")
                info[k] = v
            fmt = {}
            if len(cols) > 9:
                keys = cols[8].split(":")
                for name, col in zip(samples, cols[9:]):
                    fmt[name] = dict(zip(keys, col.split(":")))
            info[" FILTER"] = cols[6]
            out.append((int(cols[1]), cols[3], cols[4], info, fmt))
    return out


def passed_keys(path):
    """(pos, ref, alt) of the records whose FILTER is PASS."""
    out = set()
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            cols = line.split("\t", 7)
            if cols[6] == "PASS":
                out.add((int(cols[1]), cols[3], cols[4]))
    return out


def kind(ref, alt):
    return "snv" if len(ref) == len(alt) == 1 else "indel"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("calls")
    ap.add_argument("truth")
    ap.add_argument("germline")
    ap.add_argument("--min-snv", type=float, default=0)
    ap.add_argument("--min-indel", type=float, default=0)
    ap.add_argument("--min-precision", type=float, default=0)
    ap.add_argument("--max-germline", type=float, default=1)
    ap.add_argument("--af-at", type=float, default=0.1)
    ap.add_argument("--ad")
    ap.add_argument("--max-af-error", type=float, default=1)
    ap.add_argument("--tumor", default="TUMOR")
    ap.add_argument("--regions")
    # --pass-only: every figure from the PASS records alone; --pass: the
    # PASS records' precision and recall loss beside the figures of all.
    ap.add_argument("--pass-only", dest="pass_only", action="store_true")
    ap.add_argument("--pass", dest="passed", action="store_true")
    ap.add_argument("--min-pass-precision", type=float, default=0)
    ap.add_argument("--max-recall-loss", type=float, default=100)
    a = ap.parse_args()

    calls = read_vcf(a.calls)
    if a.pass_only:
        calls = [c for c in calls if c[3][" FILTER"] == "PASS"]
    called = {(p, r, x) for p, r, x, _, _ in calls}
    truth = read_vcf(a.truth)
    germline = {(p, r, x) for p, r, x, _, _ in read_vcf(a.germline)}
    ok = True

    levels = collections.defaultdict(lambda: [0, 0])
    floor = {"snv": [0, 0], "indel": [0, 0]}
    for p, r, x, info, _ in truth:
        eaf = float(info.get("EAF", "1"))
        key = (kind(r, x), eaf)
        hit = (p, r, x) in called
        levels[key][0] += hit
        levels[key][1] += 1
        if eaf >= a.af_at:
            floor[kind(r, x)][0] += hit
            floor[kind(r, x)][1] += 1
    for (k, eaf), (hit, n) in sorted(levels.items()):
        print("recall %s AF %.2f: %d/%d" % (k, eaf, hit, n))
    for k, want in (("snv", a.min_snv), ("indel", a.min_indel)):
        hit, n = floor[k]
        r = hit / n if n else 1.0
        print("recall %s AF >= %.2f: %.3f (%d/%d, floor %.2f)" % (k, a.af_at, r, hit, n, want))
        ok &= r >= want

    somatic = {(p, r, x) for p, r, x, _, _ in truth}
    confident = [(p, r, x) for p, r, x, info, _ in calls
                 if a.pass_only or float(info.get("TLOD", "0").split(",")[0]) >= 6.3]
    tp = sum(1 for c in confident if c in somatic)
    precision = tp / len(confident) if confident else 1.0
    print("precision %s: %.3f (%d/%d, floor %.2f)" %
          ("PASS" if a.pass_only else "TLOD >= 6.3", precision, tp, len(confident), a.min_precision))
    ok &= precision >= a.min_precision
    # Per kind: precision of the confident calls and F1 with the recall at EAF >= --af-at.
    for k in ("snv", "indel"):
        mine = [c for c in confident if kind(c[1], c[2]) == k]
        p_k = sum(1 for c in mine if c in somatic) / len(mine) if mine else 1.0
        hit, n = floor[k]
        r_k = hit / n if n else 1.0
        f1 = 2 * p_k * r_k / (p_k + r_k) if p_k + r_k > 0 else 0.0
        print("%s precision %.3f (%d calls), F1 %.3f" % (k, p_k, len(mine), f1))

    if a.passed:
        passed = passed_keys(a.calls)
        tp = len(passed & somatic)
        precision = tp / len(passed) if passed else 1.0
        print("PASS precision: %.3f (%d/%d, floor %.3f)" % (precision, tp, len(passed), a.min_pass_precision))
        ok &= precision >= a.min_pass_precision
        wanted = [(p, r, x) for p, r, x, info, _ in truth if float(info.get("EAF", "1")) >= a.af_at]
        hit_all = sum(1 for t in wanted if t in called)
        hit_pass = sum(1 for t in wanted if t in passed)
        n = len(wanted)
        loss = 100.0 * (hit_all - hit_pass) / n if n else 0.0
        print("recall AF >= %.2f: all records %.3f (%d/%d), PASS %.3f (%d/%d), loss %.1f points (ceiling %.1f)" %
              (a.af_at, hit_all / n if n else 1.0, hit_all, n, hit_pass / n if n else 1.0, hit_pass, n, loss,
               a.max_recall_loss))
        ok &= loss <= a.max_recall_loss

    emitted = len(germline & called)
    frac = emitted / len(germline) if germline else 0.0
    print("germline emitted: %.3f (%d/%d, ceiling %.3f)" % (frac, emitted, len(germline), a.max_germline))
    ok &= frac <= a.max_germline

    if a.ad:
        pileup = {}
        with open(a.ad) as f:
            for line in f:
                pos, ref, alt, ad = line.split()
                counts = [int(c) if c != "." else 0 for c in ad.split(",")]
                pileup[(int(pos), ref, alt.split(",")[0])] = counts
        errors = []
        for p, r, x, _, fmt in calls:
            counts = pileup.get((p, r, x))
            af = fmt.get(a.tumor, {}).get("AF", ".")
            if counts is None or len(counts) < 2 or sum(counts[:2]) == 0 or af == ".":
                continue
            errors.append(abs(float(af.split(",")[0]) - counts[1] / (counts[0] + counts[1])))
        mean = sum(errors) / len(errors) if errors else 0.0
        print("tumor AF mean error: %.4f over %d SNVs (ceiling %.3f)" % (mean, len(errors), a.max_af_error))
        ok &= mean <= a.max_af_error

    if a.regions:
        regions = []
        with open(a.regions) as f:
            for line in f:
                s, e = line.split()
                regions.append((int(s), int(e)))
        for p, r, x, info, _ in calls:
            inside = [(s, e) for s, e in regions if s <= p <= e]
            if not inside:
                print("ECNT: record at %d in no trimmed region" % p)
                ok = False
                continue
            s, e = inside[0]
            n = sum(1 for q, _, _, _, _ in calls if s <= q <= e)
            if info.get("ECNT") != str(n):
                print("ECNT at %d is %s, region %d-%d holds %d" % (p, info.get("ECNT"), s, e, n))
                ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
