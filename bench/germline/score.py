#!/usr/bin/env python3
"""Scores variant calls against a truth VCF by exact allele match.

Truth and calls are both normalised with `bcftools norm -m -any -f REF`
(split into one ALT per record, indels left-aligned and trimmed). A call is
a PASS (or unfiltered) record whose sample genotype carries its ALT; a truth
record counts for each sample whose genotype carries it. A call matches when
sample, contig, position, REF and ALT are equal. Records whose REF and ALT
have the same length count as SNPs (MNPs too, unless --atomize splits them),
all others as indels. GT concordance is over true positives: the called
number of ALT copies equals the truth's (phase ignored). 1/2_both: of the
sites where a sample carries two different SNP alleles, those with both
alleles called.

Usage:
  score.py --ref ref.fa --truth truth.vcf.gz NAME=calls.vcf.gz [NAME=calls.vcf.gz ...]
           [--sample S] [--regions-file BED] [--atomize] [--json FILE]
           [--require snp_f1=0.99,indel_f1=0.95,gt=0.99]
Prints one table row per call set. With --require, exits 1 when the first
call set misses a floor (keys snp_p, snp_r, snp_f1, indel_p, indel_r,
indel_f1, gt). Samples are matched by name; calls of a one-sample VCF whose
name is not in the truth are scored against the truth's first sample.
"""
import argparse
import gzip
import json
import subprocess
import sys


def sanitised(path, ref):
    """The records of path with only what scoring reads (CHROM to FILTER and
    GT), contig lines from the reference index, so that truth sets with
    loose headers pass through bcftools."""
    opener = gzip.open if path.endswith(".gz") else open
    lines = ["##fileformat=VCFv4.2\n"]
    with open(ref + ".fai") as fai:
        for line in fai:
            name, length = line.split("\t")[:2]
            lines.append("##contig=<ID=%s,length=%s>\n" % (name, length))
    lines.append('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    filters = set()
    body = []
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("##"):
                continue
            cols = line.rstrip("\n").split("\t")
            if line.startswith("#"):
                header = cols[:8] + (["FORMAT"] + cols[9:] if len(cols) > 9 else [])
                continue
            for name in cols[6].split(";"):
                if name not in (".", "PASS"):
                    filters.add(name)
            out = cols[:7] + ["."]
            if len(cols) > 9:
                keys = cols[8].split(":")
                gi = keys.index("GT") if "GT" in keys else -1
                out.append("GT")
                for sample in cols[9:]:
                    vals = sample.split(":")
                    out.append(vals[gi] if 0 <= gi < len(vals) else ".")
            body.append("\t".join(out) + "\n")
    lines += ['##FILTER=<ID=%s,Description="%s">\n' % (n, n) for n in sorted(filters)]
    lines.append("\t".join(header) + "\n")
    return "".join(lines + body)


def normalised_records(path, ref, atomize, regions_file, pass_only):
    """(samples, records): records are (chrom, pos, REF, ALT, [alt copies per sample])."""
    view = ["bcftools", "view", "-Ou"]
    if pass_only:
        view += ["-f", "PASS,."]
    if regions_file:
        view += ["-T", regions_file]
    view.append("-")
    norm = ["bcftools", "norm", "-m", "-any", "-f", ref, "-c", "w", "-Ov", "--no-version"]
    if atomize:
        norm.append("-a")
    p1 = subprocess.Popen(view, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p2 = subprocess.Popen(norm + ["-"], stdin=p1.stdout, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    p1.stdout.close()
    text = sanitised(path, ref)

    def feed():
        p1.stdin.write(text.encode())
        p1.stdin.close()

    import threading
    writer = threading.Thread(target=feed)
    writer.start()
    out, err2 = p2.communicate()
    writer.join()
    err1 = p1.stderr.read().decode()
    p1.wait()
    if p1.returncode != 0 or p2.returncode != 0:
        sys.exit("score.py: bcftools failed on %s:\n%s%s" % (path, err1, err2))
    samples, records = [], []
    for line in out.splitlines():
        if line.startswith("##"):
            continue
        f = line.split("\t")
        if line.startswith("#"):
            samples = f[9:]
            continue
        ref_a, alt = f[3].upper(), f[4].upper()
        if alt in (".", "*") or alt.startswith("<") or "[" in alt or "]" in alt:
            continue
        copies = []
        if len(f) > 9:
            for col in f[9:]:
                gt = col.split(":")[0]
                copies.append(sum(1 for a in gt.replace("|", "/").split("/") if a == "1"))
        else:
            copies = [1]
        records.append((f[0], int(f[1]), ref_a, alt, copies))
    return samples, records


def keyed(samples, records, pick):
    """Map (sample, chrom, pos, ref, alt) -> alt copies, for records whose sample carries the ALT."""
    out = {}
    for chrom, pos, r, a, copies in records:
        for i, c in enumerate(copies):
            name = samples[i] if i < len(samples) else ""
            if pick is not None and name != pick:
                continue
            if c > 0:
                out[(name, chrom, pos, r, a)] = c
    return out


def is_snp(key):
    return len(key[3]) == len(key[4])


def ratio(a, b):
    return a / b if b else float("nan")


def f1(p, r):
    return 2 * p * r / (p + r) if p + r > 0 else float("nan")


def score(truth, calls):
    res = {}
    for kind, want in (("snp", True), ("indel", False)):
        t = {k: v for k, v in truth.items() if is_snp(k) == want}
        c = {k: v for k, v in calls.items() if is_snp(k) == want}
        tp = sum(1 for k in c if k in t)
        p, r = ratio(tp, len(c)), ratio(tp, len(t))
        res[kind] = {"tp": tp, "fp": len(c) - tp, "fn": len(t) - tp, "precision": p, "recall": r, "f1": f1(p, r)}
    both = [k for k in calls if k in truth]
    res["gt"] = ratio(sum(1 for k in both if calls[k] == truth[k]), len(both))
    res["gt_tp"] = len(both)
    # Sites where a sample carries two different SNP alleles (1/2): how many
    # have both alleles called, how many only one.
    sites = {}
    for k in truth:
        if is_snp(k) and len(k[3]) == 1:
            sites.setdefault(k[:3], []).append(k)
    multi = [keys for keys in sites.values() if len(keys) >= 2]
    found = [sum(1 for k in keys if k in calls) for keys in multi]
    res["multi_snp"] = {"sites": len(multi), "both": sum(1 for n, keys in zip(found, multi) if n == len(keys)),
                        "one": sum(1 for n, keys in zip(found, multi) if 0 < n < len(keys))}
    return res


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ref", required=True)
    ap.add_argument("--truth", required=True)
    ap.add_argument("--sample")
    ap.add_argument("--regions-file")
    ap.add_argument("--atomize", action="store_true")
    ap.add_argument("--json")
    ap.add_argument("--require", default="")
    ap.add_argument("calls", nargs="+", metavar="NAME=calls.vcf.gz")
    a = ap.parse_args()

    tsamples, trecs = normalised_records(a.truth, a.ref, a.atomize, a.regions_file, False)
    results = []
    for item in a.calls:
        name, _, path = item.rpartition("=")
        name = name or path
        csamples, crecs = normalised_records(path, a.ref, a.atomize, a.regions_file, True)
        if len(csamples) == 1 and tsamples and csamples[0] not in tsamples:
            csamples = [tsamples[0]]
        truth = keyed(tsamples, trecs, a.sample)
        calls = keyed(csamples, crecs, a.sample)
        if a.sample is None:  # only the samples the calls have
            truth = {k: v for k, v in truth.items() if k[0] in set(csamples)}
        results.append((name, score(truth, calls)))

    print("%-12s %8s %8s %8s %8s %8s %8s %8s %6s %6s %6s %6s %6s %6s %9s" %
          ("calls", "snp_P", "snp_R", "snp_F1", "indel_P", "indel_R", "indel_F1", "GT_conc", "snpTP", "snpFP",
           "snpFN", "indTP", "indFP", "indFN", "1/2_both"))
    for name, r in results:
        s, i, m = r["snp"], r["indel"], r["multi_snp"]
        print("%-12s %8.4f %8.4f %8.4f %8.4f %8.4f %8.4f %8.4f %6d %6d %6d %6d %6d %6d %9s" %
              (name, s["precision"], s["recall"], s["f1"], i["precision"], i["recall"], i["f1"], r["gt"], s["tp"],
               s["fp"], s["fn"], i["tp"], i["fp"], i["fn"], "%d/%d" % (m["both"], m["sites"])))
    if a.json:
        with open(a.json, "w") as f:
            json.dump({n: r for n, r in results}, f, indent=1)

    if a.require:
        r = results[0][1]
        values = {"snp_p": r["snp"]["precision"], "snp_r": r["snp"]["recall"], "snp_f1": r["snp"]["f1"],
                  "indel_p": r["indel"]["precision"], "indel_r": r["indel"]["recall"], "indel_f1": r["indel"]["f1"],
                  "gt": r["gt"]}
        bad = []
        for item in a.require.split(","):
            key, _, floor = item.partition("=")
            if key not in values:
                sys.exit("score.py: unknown --require key %s" % key)
            if not values[key] >= float(floor):  # NaN fails too
                bad.append("%s %.4f < %s" % (key, values[key], floor))
        if bad:
            print("score.py: %s: %s" % (results[0][0], "; ".join(bad)), file=sys.stderr)
            sys.exit(1)


if __name__ == "__main__":
    main()
