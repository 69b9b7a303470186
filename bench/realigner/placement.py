#!/usr/bin/env python3
"""How reads place the planted indels, by script over their CIGARs.

Truth indels are normalised with `bcftools norm -m -any -f REF` (left-aligned,
one ALT per record). For every BAM and every truth indel:
  carriers   reads with an indel of the same kind and length within 20 bases
             (or the indel's length) of the truth position;
  exact      the share of carriers whose CIGAR puts it at the normalised
             position (the first base after the VCF anchor);
  spanning   reads of a haplotype that carries the indel (the simulator names
             reads s1_hap1-N / s1_hap2-N; the truth is phased) whose aligned
             span covers it with 10 bases on each side; hap_exact is the share
             of them that carry it at the normalised position;
  split      truth indels whose carriers show more than one placement.
Rows are per indel size (1-4 b, >=5 b). Only primary, mapped reads count.
With --list-split, every split indel of every BAM is listed after the table
with its carriers away from the majority placement (name, flag, position,
CIGAR).

Usage: placement.py --ref ref.fa --truth truth.vcf.gz NAME=reads.bam [NAME=reads.bam ...] [--json FILE]
                    [--list-split]
"""
import argparse
import bisect
import collections
import json
import re
import subprocess
import sys

CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")
HAP = re.compile(r"_hap(\d+)-")


def truth_indels(ref, truth):
    cmd = "bcftools norm -m -any -f %s -Ov %s 2>/dev/null" % (ref, truth)
    out = subprocess.run(cmd, shell=True, capture_output=True, text=True, check=True).stdout
    indels = collections.defaultdict(list)
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        f = line.split("\t")
        r, a = f[3], f[4]
        if len(r) == len(a) or "," in a or a.startswith("<"):
            continue
        alleles = re.split(r"[|/]", f[9].split(":")[0])
        kind = "D" if len(r) > len(a) else "I"
        # (anchor, kind, length, haplotypes carrying it)
        carried = {i + 1 for i, x in enumerate(alleles) if x == "1"}
        indels[f[0]].append((int(f[1]), kind, abs(len(r) - len(a)), carried))
    for v in indels.values():
        v.sort()
    return indels


def read_indels(pos, cigar):
    """(anchor, kind, length) of a read's indels; its reference end."""
    out = []
    ref = pos  # 0-based next reference base
    for length, op in CIGAR.findall(cigar):
        length = int(length)
        if op in "M=X":
            ref += length
        elif op == "D":
            out.append((ref, "D", length))  # anchor (1-based) = base before = ref
            ref += length
        elif op == "N":
            ref += length
        elif op == "I":
            out.append((ref, "I", length))
    return out, ref


def score(bam, indels):
    stats = {c: collections.Counter() for c in ("1-4", ">=5")}
    # (contig, anchor, kind, length) -> {placement: [(name, flag, pos, cigar)]}
    placements = collections.defaultdict(lambda: collections.defaultdict(list))
    cmd = ["samtools", "view", "-F", "0x904", bam]
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True) as p:
        for line in p.stdout:
            f = line.split("\t", 7)
            contig, pos, cigar = f[2], int(f[3]) - 1, f[5]
            if cigar == "*" or contig not in indels:
                continue
            own, end = read_indels(pos, cigar)
            m = HAP.search(f[0])
            hap = int(m.group(1)) if m else 0
            sites = indels[contig]
            i = bisect.bisect_left(sites, (pos - 60,))
            for anchor, kind, length, carried in sites[i:]:
                if anchor > end + 60:
                    break
                cls = stats["1-4" if length < 5 else ">=5"]
                near = [o for o in own if o[1] == kind and o[2] == length and abs(o[0] - anchor) <= max(20, length)]
                if near:
                    cls["carriers"] += 1
                    exact = any(o[0] == anchor for o in near)
                    cls["exact"] += exact
                    placements[(contig, anchor, kind, length)][near[0][0]].append(
                        (f[0], int(f[1]), pos + 1, cigar))
                span_end = anchor + (length if kind == "D" else 0)
                if hap in carried and pos <= anchor - 10 and end >= span_end + 10:
                    cls["spanning"] += 1
                    cls["hap_exact"] += any(o == (anchor, kind, length) for o in own)
    for key, where in placements.items():
        cls = stats["1-4" if key[3] < 5 else ">=5"]
        cls["indels"] += 1
        cls["split"] += len(where) > 1
    split = {k: v for k, v in placements.items() if len(v) > 1}
    return stats, split


def list_split(name, split):
    """Each split indel, then its carriers away from the majority placement."""
    print()
    print("Split indels of %s (1-based anchor of the truth; carriers not at the majority placement)" % name)
    for (contig, anchor, kind, length), where in sorted(split.items()):
        major = max(where, key=lambda p: (len(where[p]), p == anchor))
        counts = " ".join("%d:%d" % (p, len(r)) for p, r in sorted(where.items()))
        print("%s:%d %s%d  placements %s" % (contig, anchor, kind, length, counts))
        for p, reads in sorted(where.items()):
            if p == major:
                continue
            for qname, flag, pos, cigar in reads:
                print("    %s\t%d\t%d\t%s\tat %d" % (qname, flag, pos, cigar, p))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--ref", required=True)
    ap.add_argument("--truth", required=True)
    ap.add_argument("--json")
    ap.add_argument("--list-split", action="store_true")
    ap.add_argument("bams", nargs="+", metavar="NAME=reads.bam")
    a = ap.parse_args()
    indels = truth_indels(a.ref, a.truth)
    print("%-12s %-5s %9s %7s %9s %9s %7s %7s" % ("bam", "size", "carriers", "exact", "spanning", "hap_exact",
                                                  "indels", "split"))
    figures = {}
    splits = []
    for item in a.bams:
        name, bam = item.split("=", 1)
        stats, split = score(bam, indels)
        splits.append((name, split))
        figures[name] = {}
        for cls, c in stats.items():
            exact = c["exact"] / c["carriers"] if c["carriers"] else 0.0
            hap = c["hap_exact"] / c["spanning"] if c["spanning"] else 0.0
            figures[name][cls] = {"carriers": c["carriers"], "exact": exact, "spanning": c["spanning"],
                                  "hap_exact": hap, "indels": c["indels"], "split": c["split"]}
            print("%-12s %-5s %9d %7.4f %9d %9.4f %7d %7d" % (name, cls, c["carriers"], exact, c["spanning"], hap,
                                                           c["indels"], c["split"]))
    if a.list_split:
        for name, split in splits:
            list_split(name, split)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(figures, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
