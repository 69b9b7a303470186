#!/usr/bin/env python3
"""Synthetic data for the memory bench: one contig of random bases, a normal
and a tumor BAM of perfectly placed 2x150 pairs, and the side files the algos
want (population sites, CNV targets and tables, calls for the model apply).

Usage: make_data.py OUTDIR [--length N] [--depth D] [--seed S] [--reads-in W]

Writes into OUTDIR: ref.fa (+ .fai, .dict; contig "b1" of N bases, default
10,000,000), normal.bam and tumor.bam (+ .bai; samples NORMAL and TUMOR,
depth D, default 30), pop.vcf.gz (+ .tbi; population sites with AF),
targets.bed (a 200-base target every 1,000 bases), tn.tsv and cnv.seg (a flat
tangent-normal table and one segment per Mb for TNcnv), calls.vcf.gz (+ .tbi;
one call per 1,000 bases with the features the model reads). The normal
carries a het SNP every ~1,000 bases; the tumor carries them too and a
somatic SNV every ~20,000 bases at about 30 %. About 2 % of the pairs are
duplicated. With --reads-in W the pairs cover only the first W bases (a
whole-chromosome reference with reads in a window). Same arguments, same
bytes (fixed seed).
"""
import os
import random
import subprocess
import sys

READ = 150
QUAL = "F" * READ
COMP = str.maketrans("ACGT", "TGCA")


def args():
    a = sys.argv[1:]
    out, length, depth, seed, window = None, 10_000_000, 30, 7, None
    i = 0
    while i < len(a):
        if a[i] == "--length":
            length = int(a[i + 1]); i += 2
        elif a[i] == "--depth":
            depth = int(a[i + 1]); i += 2
        elif a[i] == "--reads-in":
            window = int(a[i + 1]); i += 2
        elif a[i] == "--seed":
            seed = int(a[i + 1]); i += 2
        else:
            out = a[i]; i += 1
    if out is None:
        sys.exit(__doc__)
    return out, length, depth, seed, window


def other(rng, base):
    return rng.choice([b for b in "ACGT" if b != base])


def write_bam(path, sample, haps, weights, length, depth, rng, window):
    """Pairs from the haplotypes (chosen by weight), sorted by samtools."""
    header = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:b1\tLN:%d\n@RG\tID:%s\tSM:%s\tPL:ILLUMINA\tLB:%s\n" % (
        length, sample, sample, sample)
    sort = subprocess.Popen(["samtools", "sort", "-@", "4", "-m", "512M", "-l", "1", "-o", path, "-"],
                            stdin=subprocess.PIPE, text=True)
    w = sort.stdin
    w.write(header)
    span = window or length
    pairs = span * depth // (2 * READ)
    step = span / pairs
    cum = []
    total = 0
    for x in weights:
        total += x
        cum.append(total)
    rg = "\tRG:Z:" + sample + "\n"
    pos = 0.0
    n = 0
    buf = []
    while True:
        pos += rng.random() * 2 * step
        frag = int(rng.gauss(350, 30))
        a = int(pos)
        if a + frag > span:
            break
        r = rng.random() * total
        h = haps[next(i for i, c in enumerate(cum) if r < c)]
        b = a + frag - READ
        s1 = h[a:a + READ]
        s2 = h[b:b + READ]
        copies = 2 if rng.random() < 0.02 else 1
        for c in range(copies):
            name = "p%d_%d" % (n, c)
            # First mate forward at a, second reverse at b.
            buf.append("%s\t99\tb1\t%d\t60\t150M\t=\t%d\t%d\t%s\t%s%s" % (name, a + 1, b + 1, frag, s1, QUAL, rg))
            buf.append("%s\t147\tb1\t%d\t60\t150M\t=\t%d\t%d\t%s\t%s%s" % (name, b + 1, a + 1, -frag, s2, QUAL, rg))
        n += 1
        if len(buf) > 20000:
            w.write("".join(buf))
            buf.clear()
    w.write("".join(buf))
    w.close()
    if sort.wait() != 0:
        sys.exit("samtools sort failed for " + path)
    subprocess.check_call(["samtools", "index", path])


def main():
    out, length, depth, seed, window = args()
    os.makedirs(out, exist_ok=True)
    rng = random.Random(seed)
    ref = "".join(rng.choices("ACGT", k=length))
    with open(os.path.join(out, "ref.fa"), "w") as f:
        f.write(">b1\n")
        for i in range(0, length, 60):
            f.write(ref[i:i + 60] + "\n")
    subprocess.check_call(["samtools", "faidx", os.path.join(out, "ref.fa")])
    subprocess.check_call(["samtools", "dict", "-o", os.path.join(out, "ref.dict"), os.path.join(out, "ref.fa")])

    hap_a = bytearray(ref, "ascii")
    hap_b = bytearray(ref, "ascii")
    germline = []
    p = 500
    while p < length - 500:
        alt = other(rng, ref[p])
        (hap_a if rng.random() < 0.5 else hap_b)[p] = ord(alt)
        germline.append((p, ref[p], alt))
        p += rng.randint(500, 1500)
    somatic = bytearray(hap_a)
    p = 10000
    while p < length - 500:
        somatic[p] = ord(other(rng, ref[p]))
        p += rng.randint(10000, 30000)
    a, b, t = hap_a.decode(), hap_b.decode(), somatic.decode()
    write_bam(os.path.join(out, "normal.bam"), "NORMAL", [a, b], [1, 1], length, depth, random.Random(seed + 1),
              window)
    write_bam(os.path.join(out, "tumor.bam"), "TUMOR", [a, b, t], [0.35, 0.35, 0.3], length, depth,
              random.Random(seed + 2), window)

    vhead = "##fileformat=VCFv4.2\n##contig=<ID=b1,length=%d>\n" % length
    with open(os.path.join(out, "pop.vcf"), "w") as f:
        f.write(vhead + '##INFO=<ID=AF,Number=A,Type=Float,Description="Allele frequency">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for pos, r, alt in germline:
            f.write("b1\t%d\t.\t%s\t%s\t.\t.\tAF=%.3f\n" % (pos + 1, r, alt, rng.uniform(0.02, 0.19)))
    with open(os.path.join(out, "calls.vcf"), "w") as f:
        # The test model's ID (tests/e2e/data/vmodel/oracle.model).
        f.write(vhead + "##QuorvaleModelID=oracle-1\n")
        for key, num, typ in [("AC", "A", "Integer"), ("AF", "A", "Float"), ("DP", "1", "Integer"),
                              ("FS", "1", "Float"), ("GC", "1", "Float"), ("MLEAF", "A", "Float"),
                              ("MQ", "1", "Float"), ("MQRankSum", "1", "Float"), ("NBQ", "1", "Float"),
                              ("QD", "1", "Float"), ("ReadPosEndDist", "1", "Float"), ("SOR", "1", "Float")]:
            f.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, num, typ, key))
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
                '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Depths">\n'
                '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n'
                '##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="GQ">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
        for pos, r, alt in germline:
            dp = rng.randint(20, 40)
            ad = rng.randint(5, dp - 5)
            f.write("b1\t%d\t.\t%s\t%s\t%.2f\tPASS\tAC=1;AF=0.5;DP=%d;FS=%.1f;GC=%.1f;MLEAF=0.5;MQ=60;"
                    "MQRankSum=%.2f;NBQ=%.1f;QD=%.1f;ReadPosEndDist=%.1f;SOR=%.2f\tGT:AD:DP:GQ\t0/1:%d,%d:%d:99\n"
                    % (pos + 1, r, alt, rng.uniform(20, 500), dp, rng.uniform(0, 10), rng.uniform(30, 60),
                       rng.uniform(-2, 2), rng.uniform(25, 38), rng.uniform(2, 30), rng.uniform(5, 40),
                       rng.uniform(0.3, 2), dp - ad, ad, dp))
    for name in ("pop.vcf", "calls.vcf"):
        path = os.path.join(out, name)
        subprocess.check_call(["bgzip", "-f", path])
        subprocess.check_call(["tabix", "-f", "-p", "vcf", path + ".gz"])
    targets = list(range(400, length - 600, 1000))
    with open(os.path.join(out, "targets.bed"), "w") as bed, open(os.path.join(out, "tn.tsv"), "w") as tn:
        tn.write("contig\tstart\tstop\tname\tTUMOR\n")
        for i, s in enumerate(targets):
            bed.write("b1\t%d\t%d\tt%d\n" % (s, s + 200, i))
            tn.write("b1\t%d\t%d\tt%d\t%.3f\n" % (s + 1, s + 200, i, rng.gauss(0, 0.1)))
    # One segment per Mb, from its first target's start to its last one's end.
    with open(os.path.join(out, "cnv.seg"), "w") as seg:
        seg.write("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n")
        for m in range(0, length, 1_000_000):
            inside = [s for s in targets if m <= s and s + 200 <= m + 1_000_000]
            if inside:
                seg.write("TUMOR\tb1\t%d\t%d\t%d\t0.0\t0\n" % (inside[0] + 1, inside[-1] + 200, len(inside)))


if __name__ == "__main__":
    main()
