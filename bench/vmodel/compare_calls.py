#!/usr/bin/env python3
"""Makes the comparison VCF that DNAModelTrain --truth labels calls with.

One record per call of CALLS, at the call's position with its REF and ALT
alleles, and two samples:
  TRUTH  GT: the truth genotype there, in the call's ALT indexes ("0/0" when
         the truth carries none of them; "1/2" when it carries one copy of
         each of two ALTs)
  QUERY  BD: "TP" when the truth holds every ALT of the call with the call's
         own number of copies, else "FP"
The truth must give its sample a genotype in every record (the script
refuses a truth without GT, whose calls would all be FP).
Alleles are matched after normalisation as bench/germline/score.py does
(`bcftools norm -m -any -f REF`: split, left-aligned, trimmed): each ALT of
a call is normalised on its own and looked up among the truth sample's
normalised alleles. The call's copies are those of its first sample's GT.

Usage: compare_calls.py --ref ref.fa --truth truth.vcf.gz --calls calls.vcf.gz
                        --out cmp.vcf.gz [--sample NAME]
Writes OUT bgzip-compressed with its tabix index. Needs bcftools and pysam.
"""
import argparse
import os
import subprocess
import sys

import pysam

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "germline"))
import score  # noqa: E402  (the shared normalisation)


def normalised_alts(calls, ref):
    """{(call index, ALT index): (chrom, pos, REF, ALT)} after bcftools norm."""
    lines = ["##fileformat=VCFv4.2\n"]
    with open(ref + ".fai") as fai:
        for line in fai:
            name, length = line.split("\t")[:2]
            lines.append("##contig=<ID=%s,length=%s>\n" % (name, length))
    lines.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for i, (chrom, pos, ref_a, alts, _) in enumerate(calls):
        for k, alt in enumerate(alts):
            if alt in (".", "*") or alt.startswith("<") or "[" in alt or "]" in alt:
                continue
            lines.append("%s\t%d\t%d_%d\t%s\t%s\t.\t.\t.\n" % (chrom, pos, i, k, ref_a, alt))
    out = subprocess.run(["bcftools", "norm", "-f", ref, "-c", "w", "-Ov", "--no-version", "-"],
                         input="".join(lines), capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("compare_calls.py: bcftools norm failed:\n" + out.stderr)
    keys = {}
    for line in out.stdout.splitlines():
        if line.startswith("#"):
            continue
        f = line.split("\t")
        i, k = map(int, f[2].split("_"))
        keys[(i, k)] = (f[0], int(f[1]), f[3].upper(), f[4].upper())
    return keys


def check_genotypes(path, sample):
    """The truth sample whose genotypes label the calls (SAMPLE, or the first
    one); exits unless every record of the truth gives it a called GT, since
    a truth without readable genotypes (no sample column, no GT in FORMAT, a
    FORMAT of ".") labels every call FP and trains a model of one class."""
    with pysam.VariantFile(path) as vf:
        samples = list(vf.header.samples)
    if not samples:
        sys.exit("compare_calls.py: the truth %s has no sample column: it holds no genotypes, and every call "
                 "would be labelled FP; give a truth VCF with the sample's GT" % path)
    pick = sample or samples[0]
    if pick not in samples:
        sys.exit("compare_calls.py: the truth %s has no sample %s (its samples: %s)" % (path, pick, ", ".join(samples)))
    out = subprocess.run(["bcftools", "query", "-s", pick, "-f", "%CHROM:%POS\t[%GT]\n", path],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("compare_calls.py: bcftools query failed on %s:\n%s" % (path, out.stderr))
    records, missing, first = 0, 0, None
    for line in out.stdout.splitlines():
        records += 1
        where, gt = line.split("\t")
        if not any(c.isdigit() for c in gt):
            missing += 1
            first = first or where
    if missing:
        sys.exit("compare_calls.py: %d of the %d records of the truth %s have no genotype (GT) for sample %s, "
                 "the first at %s: their calls would be labelled FP; give a truth VCF with the sample's GT in "
                 "every record" % (missing, records, path, pick, first))
    return pick


def genotype(copies):
    """The GT text of per-ALT copy counts: "0/0", "0/1", "1/1", "1/2", ..."""
    alleles = [k + 1 for k, c in enumerate(copies) for _ in range(c)]
    alleles = [0] * max(0, 2 - len(alleles)) + alleles
    return "/".join(map(str, alleles))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ref", required=True)
    ap.add_argument("--truth", required=True)
    ap.add_argument("--calls", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--sample")
    a = ap.parse_args()
    if not a.out.endswith(".gz"):
        sys.exit("compare_calls.py: --out must end with .gz")

    pick = check_genotypes(a.truth, a.sample)
    samples, records = score.normalised_records(a.truth, a.ref, False, None, False)
    truth = {k[1:]: v for k, v in score.keyed(samples, records, pick).items()}

    vf = pysam.VariantFile(a.calls)
    calls = []
    for rec in vf:
        gt = rec.samples[0].get("GT") if len(rec.samples) else None
        calls.append((rec.chrom, rec.pos, rec.ref, list(rec.alts or ()), gt or ()))
    keys = normalised_alts(calls, a.ref)

    text = a.out[:-3]
    with open(text, "w") as out:
        out.write("##fileformat=VCFv4.2\n")
        for name, contig in vf.header.contigs.items():
            out.write("##contig=<ID=%s%s>\n" % (name, ",length=%d" % contig.length if contig.length else ""))
        out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        out.write('##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision: TP or FP">\n')
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n")
        for i, (chrom, pos, ref_a, alts, gt) in enumerate(calls):
            held = [truth.get(keys.get((i, k)), 0) for k in range(len(alts))]
            called = [sum(1 for x in gt if x == k + 1) for k in range(len(alts))]
            tp = bool(alts) and all(h > 0 for h in held) and held == called
            out.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT:BD\t%s:.\t.:%s\n" %
                      (chrom, pos, ref_a, ",".join(alts) or ".", genotype(held), "TP" if tp else "FP"))
    pysam.tabix_index(text, preset="vcf", force=True)


if __name__ == "__main__":
    main()
