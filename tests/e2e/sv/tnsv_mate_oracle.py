#!/usr/bin/env python3
"""The mate evidence lines TNsv must write, worked out from `samtools view -F 0x604` of its inputs.

Usage: tnsv_mate_oracle.py TUMOR_SAMPLE BAM... > expected.txt
       tnsv_mate_oracle.py --query MATE.vcf.gz > written.txt
A read qualifies with MAPQ >= 6 and != 255 and paired, mapped (flags AND 5 = 1).
AR 2: mate unmapped; 1: mates on the same strand; 0: on opposite strands with
a mate distance <= -500 or >= 1000 (mate minus own position for a forward
read, own minus mate for a reverse one), or with the mate on another contig.
Prints, sorted, one line per qualifying read: mate contig, mate position
(1-based), name, AR, TN (1 for the tumor sample's read groups), OR (1 forward),
aprpos (0-based own position), aprend (0-based end).
With --query FILE it prints the same columns of the mate file as `bcftools
query -f '%CHROM\\t%POS\\t%ID\\t%INFO\\n'` reads them (the file defines
no INFO keys, so its INFO text is split here).
Reads whose mate contig is unknown ("*") are left out: the sorted file keeps
only lines on the reference's contigs.
"""
import re
import subprocess
import sys

MIN_GAP, MAX_GAP, MIN_MAPQ = -500, 1000, 6


def samtools(*args):
    return subprocess.run(["samtools", *args], check=True, capture_output=True, text=True).stdout


def queried(path):
    rows = []
    for line in subprocess.run(["bcftools", "query", "-f", "%CHROM\t%POS\t%ID\t%INFO\n", path], check=True,
                               capture_output=True, text=True).stdout.splitlines():
        chrom, pos, name, info = line.split("\t")
        kv = dict(item.split("=", 1) for item in info.split(";"))
        rows.append("\t".join([chrom, pos, name] + [kv[k] for k in ("AR", "TN", "OR", "aprpos", "aprend")]))
    return rows


def main():
    if sys.argv[1] == "--query":
        sys.stdout.write("".join(line + "\n" for line in sorted(queried(sys.argv[2]))))
        return
    tumor, bams = sys.argv[1], sys.argv[2:]
    out = []
    for bam in bams:
        samples = {}
        for line in samtools("view", "-H", bam).splitlines():
            if line.startswith("@RG"):
                tags = dict(t.split(":", 1) for t in line.split("\t")[1:] if ":" in t)
                samples[tags.get("ID")] = tags.get("SM", "")
        for line in samtools("view", "-F", "0x604", bam).splitlines():
            f = line.split("\t")
            flag, chrom, pos, mapq, cigar, rnext, pnext = int(f[1]), f[2], int(f[3]) - 1, int(f[4]), f[5], f[6], f[7]
            if mapq < MIN_MAPQ or mapq == 255 or flag & 5 != 1:
                continue
            mate = chrom if rnext == "=" else rnext
            if mate == "*":
                continue
            forward = flag & 0x10 == 0
            if flag & 8:
                ar = 2
            elif forward == (flag & 0x20 == 0):
                ar = 1
            elif mate != chrom:
                ar = 0
            else:
                mpos = int(pnext) - 1
                distance = mpos - pos if forward else pos - mpos
                if MIN_GAP < distance < MAX_GAP:
                    continue
                ar = 0
            span = sum(int(n) for n, op in re.findall(r"(\d+)([MIDNSHP=X])", cigar) if op in "MDN=X")
            rg = next((t[5:] for t in f[11:] if t.startswith("RG:Z:")), None)
            tn = 1 if samples.get(rg) == tumor else 0
            out.append("\t".join(map(str, (mate, pnext, f[0], ar, tn, 1 if forward else 0, pos, pos + span))))
    sys.stdout.write("".join(line + "\n" for line in sorted(out)))


if __name__ == "__main__":
    main()
