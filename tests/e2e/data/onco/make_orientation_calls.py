#!/usr/bin/env python3
"""Hand-made calls for the orientation filter's end-to-end case.

Usage: make_orientation_calls.py OUTDIR
Writes OUTDIR/ref.fa (+.fai), one contig "o1" that begins and ends with G and
holds an N, and OUTDIR/calls.vcf (bgzip and tabix it) with one call per
situation; its ID says what the filter must make of it with artifact priors
0.05 around a G, 1e-4 elsewhere, context GCT left out of the table, and a
threshold of 0.5: "fail" (FILTER orientation) or "pass". All ALT reads are in
F1R2 unless the ID says "balanced".
"""
import os
import sys

SEQ = "GAGCATTAGCATTNGATTAGCTTGGTACCAGCAATCAGCCATTGGACCATAGCATTAGACCG"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "ref.fa"), "w") as f:
        f.write(">o1\n%s\n" % SEQ)
    with open(os.path.join(out, "ref.fa.fai"), "w") as f:
        f.write("o1\t%d\t4\t%d\t%d\n" % (len(SEQ), len(SEQ), len(SEQ) + 1))

    def at(pattern, offset, start=0):
        return SEQ.index(pattern, start) + offset  # 0-based

    calls = [
        (0, "G", "T", "pass_first_base"),
        (at("AGCA", 1), "G", "T", "fail_one_orientation"),
        (at("AGCA", 1, 5), "G", "T", "pass_balanced"),
        (at("NGA", 1), "G", "T", "pass_context_with_n"),
        (at("AGCT", 1), "G", "T", "fail_context_agc"),
        (at("CAGCA", 2), "GC", "TA", "fail_two_bases"),
        (at("TAGCT", 2), "GC", "TA", "pass_second_context_missing"),
        (at("TTGG", 2), "G", "GT", "pass_insertion"),
        (at("GGAC", 1), "GA", "G", "pass_deletion"),
        (at("CAGCC", 2), "G", "<NON_REF>", "pass_symbolic"),
        (at("TAGCAT", 2, 40), "G", "G", "pass_alt_equal_to_ref"),
        (at("AGAC", 1), "G", "T,C", "fail_two_alts"),
        (len(SEQ) - 1, "G", "T", "pass_last_base"),
    ]
    calls.sort()
    header = ["##fileformat=VCFv4.2", "##contig=<ID=o1,length=%d>" % len(SEQ),
              '##INFO=<ID=TLOD,Number=A,Type=Float,Description="Tumor LOD">',
              '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
              '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">',
              '##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fractions">',
              '##FORMAT=<ID=F1R2,Number=R,Type=Integer,Description="F1R2 reads">',
              '##FORMAT=<ID=F2R1,Number=R,Type=Integer,Description="F2R1 reads">',
              "\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", "TUMOR"])]
    lines = []
    for pos, ref, alt, ident in calls:
        assert SEQ[pos:pos + len(ref)] == ref, (ident, SEQ[pos:pos + len(ref)], ref)
        n = len(alt.split(","))
        f1 = "5" if "balanced" in ident else "10"
        f2 = "5" if "balanced" in ident else "0"
        tlod = ",".join(["20"] + ["3"] * (n - 1))
        tumor = ":".join(["0/1", ",".join(["40", "10"] + ["1"] * (n - 1)), ",".join(["0.2"] * n),
                          ",".join(["20", f1] + ["1"] * (n - 1)), ",".join(["20", f2] + ["0"] * (n - 1))])
        lines.append("\t".join(["o1", str(pos + 1), ident, ref, alt, ".", ".", "TLOD=" + tlod, "GT:AD:AF:F1R2:F2R1",
                                tumor]))
    with open(os.path.join(out, "calls.vcf"), "w") as f:
        f.write("\n".join(header + lines) + "\n")
    with open(os.path.join(out, "calls.vcf.gz.stats"), "w") as f:
        f.write("statistic\tvalue\ncallable\t%d\n" % len(SEQ))


if __name__ == "__main__":
    main()
