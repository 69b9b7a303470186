#!/usr/bin/env python3
"""Planting and resampling for make_vqsr_data.sh (fixed seeds).

  plant REF WORK SEED: plants about 2,400 SNPs and 300 indels (1-20 b) in the
    window, writes three diploid samples' haplotypes (WORK/sampleS.hapH.fa), the
    truth of sample 0 (WORK/truth.vcf), of all three (WORK/truth3.vcf), a random
    half of sample 0's truth as training resource (WORK/train.vcf) and known
    sites (WORK/known.vcf: 60% of the planted sites plus 200 sites not planted).
  bench CALLS REF N DIR SEED: an N-record call set along the whole reference
    contig with INFO resampled from CALLS, and resources, in DIR.
"""
import gzip
import random
import sys

HEADER = "##fileformat=VCFv4.2\n"


def read_fasta(path):
    name, seq = None, []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                name = line[1:].split()[0]
            else:
                seq.append(line.strip())
    return name, "".join(seq).upper()


def contig_header(name, length):
    return HEADER + "##contig=<ID=%s,length=%d>\n" % (name, length)


def plant(ref_path, work, seed):
    rng = random.Random(seed)
    name, ref = read_fasta(ref_path)
    variants = []  # (pos0, ref, alt)
    pos = 200
    while pos < len(ref) - 200:
        if ref[pos] not in "ACGT":
            pos += 1
            continue
        kind = rng.random()
        if kind < 0.89:
            alt = rng.choice([b for b in "ACGT" if b != ref[pos]])
            variants.append((pos, ref[pos], alt))
            span = 1
        else:
            length = rng.randint(1, 20)
            if rng.random() < 0.5:  # deletion
                r = ref[pos:pos + length + 1]
                if "N" in r:
                    pos += 1
                    continue
                variants.append((pos, r, ref[pos]))
                span = length + 1
            else:
                ins = "".join(rng.choice("ACGT") for _ in range(length))
                variants.append((pos, ref[pos], ref[pos] + ins))
                span = 1
        pos += span + rng.randint(40, 200)
    # Genotypes: sample 0 1/1 at 30%, 0/1 else; samples 1 and 2 draw their own
    # (0/0 included), so the joint call set has all classes.
    genotypes = []
    for _ in variants:
        g0 = (1, 1) if rng.random() < 0.3 else (0, 1)
        g = [g0]
        for _s in (1, 2):
            u = rng.random()
            g.append((0, 0) if u < 0.3 else (1, 1) if u < 0.5 else (0, 1))
        genotypes.append(g)
    for s in range(3):
        for h in range(2):
            seq, last = [], 0
            for (p, r, a), g in zip(variants, genotypes):
                seq.append(ref[last:p])
                seq.append(a if g[s][h] else r)
                last = p + len(r)
            seq.append(ref[last:])
            with open("%s/sample%d.hap%d.fa" % (work, s, h + 1), "w") as f:
                f.write(">%s_s%d_h%d\n" % (name, s, h))
                text = "".join(seq)
                for i in range(0, len(text), 60):
                    f.write(text[i:i + 60] + "\n")
    head = contig_header(name, len(ref))
    fmt = '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
    with open(work + "/truth.vcf", "w") as t, open(work + "/train.vcf", "w") as tr, \
            open(work + "/truth3.vcf", "w") as t3, open(work + "/known.vcf", "w") as kn:
        t.write(head + fmt + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample0\n")
        t3.write(head + fmt + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample0\tsample1\tsample2\n")
        tr.write(head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        kn.write(head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        known = []
        for (p, r, a), g in zip(variants, genotypes):
            gt = ["%d/%d" % x for x in g]
            t.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (name, p + 1, r, a, gt[0]))
            t3.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (name, p + 1, r, a, "\t".join(gt)))
            if rng.random() < 0.5:
                tr.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\n" % (name, p + 1, r, a))
            if rng.random() < 0.6:
                known.append((p, r, a))
        planted = {v[0] for v in variants}
        extra = 0
        while extra < 200:
            p = rng.randint(200, len(ref) - 200)
            if p in planted or ref[p] not in "ACGT":
                continue
            known.append((p, ref[p], rng.choice([b for b in "ACGT" if b != ref[p]])))
            planted.add(p)
            extra += 1
        for i, (p, r, a) in enumerate(sorted(known)):
            kn.write("%s\t%d\trs%d\t%s\t%s\t.\tPASS\t.\n" % (name, p + 1, i + 1, r, a))


def bench(calls_path, ref_path, n, out, seed):
    rng = random.Random(seed)
    import subprocess
    fai = open(ref_path + ".fai").readline().split("\t")
    name, length = fai[0], int(fai[1])
    proc = subprocess.run(["samtools", "faidx", ref_path, name], capture_output=True, text=True, check=True)
    ref = "".join(proc.stdout.split("\n")[1:]).upper()
    header, records = [], []
    with gzip.open(calls_path, "rt") as f:
        for line in f:
            if line.startswith("##contig"):
                continue
            if line.startswith("#"):
                header.append(line)
            else:
                records.append(line.rstrip("\n").split("\t"))
    step = max(3, (length - 100000) // n)
    head = "".join(h for h in header if not h.startswith("#CHROM"))
    head += "##contig=<ID=%s,length=%d>\n" % (name, length)
    chrom_line = [h for h in header if h.startswith("#CHROM")][0]
    fmt = '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
    with open(out + "/calls.vcf", "w") as c, open(out + "/truth.vcf", "w") as t, \
            open(out + "/train.vcf", "w") as tr, open(out + "/known.vcf", "w") as kn, \
            open(out + "/calls3.vcf", "w") as c3, open(out + "/known3.vcf", "w") as k3:
        c.write(head + chrom_line)
        c3.write(head + fmt + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3\n")
        site_head = HEADER + "##contig=<ID=%s,length=%d>\n" % (name, length) + \
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
        for f in (t, tr, kn, k3):
            f.write(site_head)
        pos = 60000
        for i in range(n):
            pos += rng.randint(1, 2 * step - 1)
            if pos + 30 >= length:
                break
            r = rng.choice(records)
            ref_allele, alt = r[3], r[4]
            # Keep the shape of the sampled call, on this reference.
            if len(ref_allele) == 1 and all(len(a) == 1 for a in alt.split(",")):
                ref_allele = ref[pos - 1]
                if ref_allele not in "ACGT":
                    continue
                alt = ",".join(rng.choice([b for b in "ACGT" if b != ref_allele]) for _ in alt.split(","))
            else:
                ref_allele = ref[pos - 1:pos - 1 + len(ref_allele)]
                alt = ref_allele[0] + "A" * max(0, len(alt.split(",")[0]) - 1) if len(alt.split(",")[0]) > len(ref_allele) \
                    else ref_allele[:len(alt.split(",")[0])]
                if alt == ref_allele or "N" in ref_allele:
                    continue
            line = [name, str(pos), ".", ref_allele, alt] + r[5:]
            c.write("\t".join(line) + "\n")
            gts = "\t".join(rng.choice(["0/0", "0/1", "1/1", "0/1"]) for _ in range(3))
            c3.write("\t".join([name, str(pos), ".", ref_allele, alt.split(",")[0], r[5], r[6], r[7], "GT", gts]) + "\n")
            site = "%s\t%d\t.\t%s\t%s\t.\tPASS\t.\n" % (name, pos, ref_allele, alt.split(",")[0])
            good = float(r[5]) > 20 if r[5] != "." else False
            if good:
                t.write(site)
                if rng.random() < 0.5:
                    tr.write(site)
            if rng.random() < 0.4:
                kn.write(site)
                k3.write(site)


if __name__ == "__main__":
    if sys.argv[1] == "plant":
        plant(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif sys.argv[1] == "bench":
        bench(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], int(sys.argv[6]))
    else:
        sys.exit(__doc__)
