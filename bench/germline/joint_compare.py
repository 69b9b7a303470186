#!/usr/bin/env python3
"""Site and genotype agreement of two multi-sample VCFs (same samples).

Both are split to one ALT per record and left-aligned (bcftools norm -m -any
-f REF); sites are (CHROM, POS, REF, ALT). Prints the site Jaccard index and
the per-sample GT agreement over the shared sites (phase ignored).

  joint_compare.py --ref ref.fa a.vcf.gz b.vcf.gz [--require jaccard=X,gt=Y]
"""
import argparse
import subprocess
import sys


def load(path, ref):
    norm = subprocess.run(["bcftools", "norm", "-m", "-any", "-f", ref, path], check=True, capture_output=True)
    out = subprocess.run(["bcftools", "query", "-H", "-f", "%CHROM\t%POS\t%REF\t%ALT[\t%GT]\n", "-"],
                         input=norm.stdout, check=True, capture_output=True).stdout.decode()
    sites, samples = {}, []
    for line in out.splitlines():
        f = line.split("\t")
        if line.startswith("#"):
            samples = [c.split("]")[-1].split(":")[0] for c in f[4:]]
            continue
        if f[3] in (".", "*"):
            continue
        gts = [tuple(sorted(g.replace("|", "/").split("/"))) for g in f[4:]]
        sites[tuple(f[:4])] = gts
    return samples, sites


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ref", required=True)
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("--require", default="")
    args = ap.parse_args()
    sa, a = load(args.a, args.ref)
    sb, b = load(args.b, args.ref)
    if sa != sb:
        sys.exit("sample lists differ: %s vs %s" % (sa, sb))
    shared = set(a) & set(b)
    union = set(a) | set(b)
    jaccard = len(shared) / len(union) if union else 1.0
    agree = total = 0
    for k in shared:
        for x, y in zip(a[k], b[k]):
            total += 1
            agree += x == y
    gt = agree / total if total else 1.0
    print("sites %d vs %d, shared %d: jaccard %.4f; GT agreement %d/%d = %.4f" %
          (len(a), len(b), len(shared), jaccard, agree, total, gt))
    for k in sorted(set(a) ^ set(b), key=lambda s: (s[0], int(s[1])))[:10]:
        print("  only in %s: %s" % ("first" if k in a else "second", " ".join(k)))
    need = dict(item.split("=") for item in args.require.split(",") if item)
    bad = [n for n, v in (("jaccard", jaccard), ("gt", gt)) if n in need and v < float(need[n])]
    if bad:
        sys.exit("below the floor: " + ", ".join(bad))


if __name__ == "__main__":
    main()
