#!/usr/bin/env python3
"""Paired reads of a capture run: fragments drawn on padded targets with a
per-target depth, from the haplotypes of one sample, each haplotype with its
own copy number per target.

Usage: sim_capture_reads.py --ref REF.fa --targets TARGETS.bed --hap A.fa [--hap B.fa]
         --depth D --trend BETA --bias-seed K [--pad 150] [--events EVENTS.tsv] --seed N --name S OUT_PREFIX
REF.fa gives each capture region's GC share; A.fa and B.fa hold the sample's
two haplotypes (the same contig names and coordinates as REF.fa; one FASTA
given twice for a sample without variants). Each target, padded by --pad
bases, is a capture region with a capture bias drawn from lognormal(0, 0.35)
by a generator seeded with K (the same K gives every sample the same
biases); targets on contigs REF.fa lacks are skipped. The expected pairs of a
region are D x bias x exp(BETA x (GC - 0.45)) x (region length + 200) / 200,
split over the haplotypes in proportion to their copy number (1 each unless
EVENTS.tsv, lines "contig start stop copies_hap1 copies_hap2", says
otherwise). Fragments are 200 +- 25 b, reads 2 x 100 b with 0.2 %
substitutions (quality 10 there, 40 elsewhere). Writes OUT_PREFIX.1.fq and
OUT_PREFIX.2.fq.
"""
import argparse
import math

import numpy as np

COMP = str.maketrans("ACGTN", "TGCAN")
READ = 100


def read_fasta(path):
    seqs, name, chunks = {}, None, []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                if name:
                    seqs[name] = "".join(chunks)
                name, chunks = line[1:].split()[0], []
            else:
                chunks.append(line.strip().upper())
    if name:
        seqs[name] = "".join(chunks)
    return seqs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ref", required=True)
    ap.add_argument("--targets", required=True)
    ap.add_argument("--hap", action="append", required=True)
    ap.add_argument("--depth", type=float, required=True)
    ap.add_argument("--trend", type=float, required=True)
    ap.add_argument("--bias-seed", type=int, required=True)
    ap.add_argument("--pad", type=int, default=150)
    ap.add_argument("--events")
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("out")
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    ref = read_fasta(a.ref)
    haps = [read_fasta(h) for h in a.hap]
    if len(haps) == 1:
        haps.append(haps[0])
    events = []
    if a.events:
        for line in open(a.events):
            f = line.split()
            if f and not line.startswith("#"):
                events.append((f[0], int(f[1]), int(f[2]), float(f[3]), float(f[4])))
    targets = [l.split()[:3] for l in open(a.targets) if l.strip() and not l.startswith("#")]
    bias = np.random.default_rng(a.bias_seed).lognormal(0.0, 0.35, len(targets))
    n = 0
    with open(a.out + ".1.fq", "w") as f1, open(a.out + ".2.fq", "w") as f2:
        for (contig, s, e), b in zip(targets, bias):
            s, e = max(0, int(s) - a.pad), int(e) + a.pad
            if contig not in ref:
                continue
            region = ref[contig][s:e]
            gc = sum(region.count(x) for x in "GC") / max(1, len(region))
            pairs = a.depth * b * math.exp(a.trend * (gc - 0.45)) * (e - s + 200) / 200
            copies = [1.0, 1.0]
            for ec, es, ee, c1, c2 in events:
                if ec == contig and s < ee and e > es:
                    copies = [c1, c2]
            for h in (0, 1):
                seq = haps[h][contig]
                for _ in range(rng.poisson(pairs * copies[h] / 2)):
                    length = int(min(300, max(130, rng.normal(200, 25))))
                    start = int(rng.integers(max(0, s - length + 30), max(1, e - 30)))
                    frag = seq[start:start + length]
                    if len(frag) < READ or "N" in frag:
                        continue
                    r1, r2 = frag[:READ], frag[-READ:].translate(COMP)[::-1]
                    if rng.random() < 0.5:
                        r1, r2 = r2, r1
                    n += 1
                    for out, r in ((f1, r1), (f2, r2)):
                        bases, qual = list(r), ["I"] * READ
                        for k in np.nonzero(rng.random(READ) < 0.002)[0]:
                            bases[k] = "ACGT"[("ACGT".index(bases[k]) + int(rng.integers(1, 4))) % 4]
                            qual[k] = "+"
                        out.write("@%s_%d\n%s\n+\n%s\n" % (a.name, n, "".join(bases), "".join(qual)))


if __name__ == "__main__":
    main()
