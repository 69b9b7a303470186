#!/usr/bin/env python3
"""Writes edge_cases.sam over the C. elegans reference head.

usage: make_edge_cases.py REF_BASES_1001_1040 > edge_cases.sam
where the argument is `samtools faidx ce_head.fa CHROMOSOME_I:1001-1040`
without its header line.
"""
import sys

ref = sys.argv[1]
q = "I" * 20


def rec(name, flag, pos, cigar, seq, qual, rnext="*", pnext=0, tlen=0, tags=(), chrom="CHROMOSOME_I"):
    return "\t".join([name, str(flag), chrom, str(pos), "60", cigar, rnext, str(pnext), str(tlen), seq, qual]
                     + list(tags))


s = ref[:20]
lines = ["@HD\tVN:1.6\tSO:coordinate", "@RG\tID:grp1\tSM:s1", "@CO\tedge cases of the CRAM record encoder"]
alltags = ["XA:A:x", "Xc:i:-5", "XC:i:200", "Xs:i:-300", "XS:i:40000", "Xi:i:-70000", "XI:i:3000000000", "Xf:f:1.5",
           "XZ:Z:hello world", "XH:H:1AE301", "Bc:B:c,-1,2", "BC:B:C,1,255", "Bs:B:s,-300,5", "BS:B:S,65535",
           "Bi:B:i,-70000,1", "BI:B:I,4000000000", "Bf:B:f,1.5,2.5,-3", "FZ:B:S,1,2,3", "OQ:Z:" + "#" * 20,
           "BQ:Z:" + "@" * 20, "CQ:Z:xyz", "BC:Z:ACGT", "RG:Z:grp1"]
lines.append(rec("alltags", 0, 1001, "20M", s, q, tags=alltags))
# MD/NM that disagree with the reference come back verbatim; equal ones are made again.
lines.append(rec("md_wrong", 0, 1001, "20M", s, q, tags=["MD:Z:5A14", "NM:i:3"]))
lines.append(rec("md_right", 0, 1001, "20M", s, q, tags=["NM:i:0", "MD:Z:20"]))
lines.append(rec("rg_unknown", 0, 1002, "20M", ref[1:21], q, tags=["RG:Z:nosuch"]))
lines.append(rec("n_vs_ref", 0, 1003, "20M", ref[2:7] + "N" + ref[8:22], q))
lines.append(rec("iupac", 0, 1004, "20M", ref[3:8] + "R" + ref[9:23], "ABCDEFGHIJKLMNOPQRST"))
lines.append(rec("indels", 0, 1005, "3S5M2I4M3D6M", "NN" + ref[4:30][:18], q, tags=["OQ:H:1A"]))
lines.append(rec("noseq", 0, 1006, "10M2D10M", "*", "*"))
# Mates: an attachable pair, equal starts, a supplementary alignment.
lines.append(rec("pair", 99, 1010, "20M", ref[9:29], q, "=", 1015, 25))
lines.append(rec("pair", 147, 1015, "20M", ref[14:34], q, "=", 1010, -25))
lines.append(rec("same", 67, 1012, "20M", ref[11:31], q, "=", 1012, 20))
lines.append(rec("same", 131, 1012, "20M", ref[11:31], q, "=", 1012, -20))
lines.append(rec("supp", 97, 1013, "20M", ref[12:32], q, "=", 1013, 20))
lines.append(rec("supp", 2193, 1013, "20M", ref[12:32], q, "=", 1013, -20))
# Past the end of the reference (CHROMOSOME_IV of the head is 60 long).
lines.append(rec("overhang", 0, 50, "20M", "ACGTACGTACGTACGTACGT", q, chrom="CHROMOSOME_IV"))
lines.append(rec("unmapped", 4, 0, "*", "ACGTN", "IIIII", chrom="*"))
sys.stdout.write("\n".join(lines) + "\n")
