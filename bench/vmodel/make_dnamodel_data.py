#!/usr/bin/python3
"""Data of bench_dnamodel_apply: a reference of four 25 Mb contigs and N
random germline calls along them (the DNAModelApply oracle's call generator:
SNPs, two-ALT SNPs, indels, two-ALT indels with repeat units, some sharing a
position; clusters and sparse stretches), bgzipped and tabixed.

Usage: make_dnamodel_data.py N DIR   (seed fixed)
Writes DIR/ref.fa(.fai) and DIR/calls.vcf.gz(.tbi).
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import vmodel_apply_oracle as oracle  # noqa: E402

import numpy as np  # noqa: E402

CONTIGS = [("chr%d" % i, 25_000_000) for i in range(1, 5)]


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(1130)
    with open(os.path.join(out, "ref.fa"), "w") as f:
        line = "ACGTTGCA" * 7 + "ACGT"
        for name, length in CONTIGS:
            f.write(">%s\n" % name)
            f.write((line + "\n") * (length // 60) + line[:length % 60] + "\n")
    subprocess.check_call(["samtools", "faidx", os.path.join(out, "ref.fa")])

    vcf = os.path.join(out, "calls.vcf")
    per = n // len(CONTIGS)
    with open(vcf, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for name, length in CONTIGS:
            f.write("##contig=<ID=%s,length=%d>\n" % (name, length))
        with open(os.path.join(os.path.dirname(oracle.__file__), "data", "vmodel", "synthetic.vcf")) as s:
            f.write("".join(l for l in s if l.startswith("##INFO") or l.startswith("##FORMAT")))
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
        kinds = ["snp", "snp2", "indel", "indel2"]
        for name, length in CONTIGS:
            # Half in clusters of neighbours, half spread out.
            centres = rng.integers(1000, length - 5000, per // 20)
            pos = np.concatenate([np.repeat(centres, 10) + rng.integers(-1500, 1500, len(centres) * 10),
                                  rng.integers(1000, length - 5000, per - len(centres) * 10)])
            pos.sort()
            kind = rng.choice(4, len(pos), p=[0.5, 0.05, 0.25, 0.2])
            for p, k in zip(pos, kind):
                f.write("\t".join(oracle.random_record(rng, name, int(p), kinds[k], "ACGT",
                                                       ["A", "T", "AC", "AG", "CAG", "ACGT", "ACGTA"])) + "\n")
    subprocess.check_call("bgzip -f -@ 4 %s && tabix -f -p vcf %s.gz" % (vcf, vcf), shell=True)


if __name__ == "__main__":
    main()
