#!/usr/bin/env python3
"""Plants diploid SNPs and indels into a reference window and writes the
phased truth VCF and the two haplotype sequences of every sample.

One site list serves every sample (a cohort draws its genotypes from it), so
calls of several samples can be joint-genotyped against one truth.

Usage: plant_variants.py REF.fa OUTDIR --seed N --samples N [--snp-rate R]
       [--indel-rate R] [--max-indel 50] [--sv-rate R] [--multi-snp 0.02]
Writes OUTDIR/truth.vcf (unsorted header order is fixed; bgzip it after) and
OUTDIR/<sample>.hap1.fa, OUTDIR/<sample>.hap2.fa.
"""
import argparse
import os
import random
import sys

BASES = "ACGT"


def read_fasta(path):
    name, chunks = None, []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                if name is not None:
                    sys.exit("plant_variants: %s holds more than one sequence" % path)
                name = line[1:].split()[0]
            else:
                chunks.append(line.strip().upper())
    if name is None:
        sys.exit("plant_variants: no sequence in %s" % path)
    return name, "".join(chunks)


def indel_length(rng, longest):
    # Mostly short, with a tail to the longest: half are 1 b, a tenth 20 b or more.
    u = rng.random()
    if u < 0.5:
        return 1
    if u < 0.75:
        return rng.randint(2, 4)
    if u < 0.9:
        return rng.randint(5, 19)
    return rng.randint(20, longest)


def draw_sites(rng, seq, snp_rate, indel_rate, longest, sv_rate=0.0, multi_snp=0.02):
    """Sites as (pos0, ref, [alts]) sorted by position, never overlapping and
    at least 5 b apart, away from N and from the last 200 b. Structural sites
    (sv_rate) are deletions of 100-500 b or insertions of 60-150 random b; a
    share multi_snp of the SNP sites has two alternates."""
    sites = []
    n = len(seq)
    pos = 0
    rate = snp_rate + indel_rate + sv_rate
    while True:
        pos += 1 + int(rng.expovariate(rate))
        if pos >= n - 200:
            break
        if pos < 200:
            continue
        u = rng.random()
        if u >= (snp_rate + indel_rate) / rate:
            if rng.random() < 0.5:
                end = pos + 1 + rng.randint(100, 500)
                ref = seq[pos:end]
                alts = [seq[pos]]
            else:
                ref = seq[pos]
                end = pos + 1
                alts = [ref + "".join(rng.choice(BASES) for _ in range(rng.randint(60, 150)))]
            if end > n - 200:
                continue
        elif u < snp_rate / rate:
            ref = seq[pos]
            if ref not in BASES:
                continue
            others = [b for b in BASES if b != ref]
            alts = [rng.choice(others)]
            if rng.random() < multi_snp:  # triallelic sites
                alts.append(rng.choice([b for b in others if b != alts[0]]))
            end = pos + 1
        else:
            length = indel_length(rng, longest)
            if rng.random() < 0.5:  # deletion of `length` bases after the anchor
                end = pos + 1 + length
                ref = seq[pos:end]
                alts = [seq[pos]]
            else:
                ref = seq[pos]
                end = pos + 1
                if rng.random() < 0.5:  # tandem duplication of the following bases
                    ins = seq[pos + 1:pos + 1 + length]
                else:
                    ins = "".join(rng.choice(BASES) for _ in range(length))
                alts = [ref + ins]
        window = seq[max(0, pos - 5):end + 5]
        if "N" in window or any(c not in BASES for c in ref + "".join(alts)):
            continue
        if sites and pos < sites[-1][0] + len(sites[-1][1]) + 5:
            continue
        sites.append((pos, ref, alts))
        pos = end
    return sites


def draw_genotypes(rng, sites, nsamples):
    """Per site and sample a phased pair of allele indexes. One sample: 2/3
    heterozygous, 1/3 homozygous. A cohort: each site gets an allele frequency
    and samples draw their haplotypes from it."""
    gts = []
    for _, _, alts in sites:
        row = []
        if nsamples == 1:
            if len(alts) == 2:
                row.append((1, 2) if rng.random() < 0.5 else (2, 1))
            else:
                u = rng.random()
                row.append((0, 1) if u < 1 / 3 else (1, 0) if u < 2 / 3 else (1, 1))
        else:
            af = rng.choice([0.05, 0.1, 0.2, 0.3, 0.5, 0.7, 0.9])
            for _ in range(nsamples):
                def one():
                    if rng.random() >= af:
                        return 0
                    return 1 if len(alts) == 1 or rng.random() < 0.7 else 2
                row.append((one(), one()))
            if all(a == 0 and b == 0 for a, b in row):  # every site varies somewhere
                row[rng.randrange(nsamples)] = (0, 1)
        gts.append(row)
    return gts


def apply(seq, sites, gts, sample, hap):
    out, at = [], 0
    for (pos, ref, alts), row in zip(sites, gts):
        allele = row[sample][hap]
        if allele == 0:
            continue
        out.append(seq[at:pos])
        out.append(alts[allele - 1])
        at = pos + len(ref)
    out.append(seq[at:])
    return "".join(out)


def write_fasta(path, name, seq):
    with open(path, "w") as f:
        f.write(">%s\n" % name)
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("outdir")
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--samples", type=int, default=1)
    ap.add_argument("--snp-rate", type=float, default=1e-3)
    ap.add_argument("--indel-rate", type=float, default=4e-4)
    ap.add_argument("--max-indel", type=int, default=50)
    ap.add_argument("--sv-rate", type=float, default=0.0)
    ap.add_argument("--multi-snp", type=float, default=0.02)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    name, seq = read_fasta(a.ref)
    sites = draw_sites(rng, seq, a.snp_rate, a.indel_rate, a.max_indel, a.sv_rate, a.multi_snp)
    gts = draw_genotypes(rng, sites, a.samples)
    samples = ["s%d" % (i + 1) for i in range(a.samples)]
    with open(os.path.join(a.outdir, "truth.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        f.write("##contig=<ID=%s,length=%d>\n" % (name, len(seq)))
        f.write('##INFO=<ID=TYPE,Number=1,Type=String,Description="SNP, INDEL or SV (60 b or longer)">\n')
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Phased genotype">\n')
        f.write("##source=plant_variants.py seed=%d\n" % a.seed)
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\n" % "\t".join(samples))
        for (pos, ref, alts), row in zip(sites, gts):
            kind = "SNP" if len(ref) == 1 and all(len(x) == 1 for x in alts) else "INDEL"
            if max(abs(len(x) - len(ref)) for x in alts) >= 60:
                kind = "SV"
            cols = ["%d|%d" % g for g in row]
            f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\tTYPE=%s\tGT\t%s\n" % (name, pos + 1, ref, ",".join(alts), kind,
                                                                      "\t".join(cols)))
    for i, s in enumerate(samples):
        for hap in (0, 1):
            write_fasta(os.path.join(a.outdir, "%s.hap%d.fa" % (s, hap + 1)), "%s_hap%d" % (s, hap + 1),
                        apply(seq, sites, gts, i, hap))
    snps = sum(1 for _, r, al in sites if len(r) == 1 and all(len(x) == 1 for x in al))
    print("plant_variants: %d sites (%d SNP, %d indel) on %s, %d b" % (len(sites), snps, len(sites) - snps, name,
                                                                    len(seq)), file=sys.stderr)


if __name__ == "__main__":
    main()
