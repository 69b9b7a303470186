#!/usr/bin/env python3
"""Undoes what `bcftools norm` does to a VCF: indels shifted right through
their repeat, SNPs padded with the next reference base, every allele lower
case. Adds two records a caller must leave out: one whose ALT is its REF and
one whose REF is not the reference. Prints the count of shifted indels on
standard error.

Usage: given_denormalise.py REF.fa IN.vcf(.gz) OUT.vcf
"""
import gzip
import sys


def read_fasta(path):
    seqs, name = {}, None
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith(">"):
            name = line[1:].split()[0]
            seqs[name] = []
        elif name is not None:
            seqs[name].append(line.upper())
    return {k: "".join(v) for k, v in seqs.items()}


def main():
    ref_path, in_path, out_path = sys.argv[1:4]
    genome = read_fasta(ref_path)
    opener = gzip.open if in_path.endswith(".gz") else open
    shifted = 0
    out = []
    extra = []
    with opener(in_path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                out.append(line)
                continue
            cols = line.rstrip("\n").split("\t")
            chrom, pos, r, a = cols[0], int(cols[1]), cols[3], cols[4]
            seq = genome[chrom]  # 0-based: the base at 1-based p is seq[p - 1]
            if len(r) == 1 and len(a) > 1 and a[0] == r:  # insertion of a[1:]
                s, p, moved = a[1:], pos, False
                while p < len(seq) and seq[p] == s[0]:
                    s, p, moved = s[1:] + s[0], p + 1, True
                r, a, pos = seq[p - 1], seq[p - 1] + s, p
                shifted += moved
            elif len(a) == 1 and len(r) > 1 and r[0] == a:  # deletion of r[1:]
                d, p, moved = r[1:], pos, False
                while p + len(d) < len(seq) and seq[p + len(d)] == d[0]:
                    d, p, moved = d[1:] + d[0], p + 1, True
                r, a, pos = seq[p - 1] + d, seq[p - 1], p
                shifted += moved
            elif len(r) == 1 and len(a) == 1 and pos < len(seq):  # SNP: pad with the next base
                r, a = r + seq[pos], a + seq[pos]
            cols[1], cols[3], cols[4] = str(pos), r.lower(), a.lower()
            out.append("\t".join(cols) + "\n")
            if not extra:
                # Two records to leave out, beside the first one.
                wrong = next(c for c in "ACGT" if c != seq[pos + 1])
                alt = next(c for c in "ACGT" if c != wrong)
                extra.append("\t".join([chrom, str(pos + 1), ".", seq[pos:pos + 2], seq[pos:pos + 2], ".", "PASS", "."]) +
                             "\n")
                extra.append("\t".join([chrom, str(pos + 2), ".", wrong, alt, ".", "PASS", "."]) + "\n")
    body = [l for l in out if not l.startswith("#")] + extra
    body.sort(key=lambda l: (l.split("\t")[0], int(l.split("\t")[1])))
    with open(out_path, "w") as f:
        f.writelines(l for l in out if l.startswith("#"))
        f.writelines(body)
    sys.stderr.write(f"{shifted}\n")


if __name__ == "__main__":
    main()
