#!/usr/bin/python3
"""Independent het files of a tumour/normal pair, for TNcnv's end-to-end
checks: base counts at every target position from pysam's alignments or from
samtools mpileup, and the het rules applied with scipy's binomial
distribution. Defaults: flags UNMAP, SECONDARY, QCFAIL, DUP, SUPPLEMENTARY
dropped, MAPQ >= 30, base quality >= 20, 15 reads, p-value threshold 0.05.

  tncnv_oracle.py pysam REF.fa TARGETS.bed BAM NORMAL TUMOR PREFIX
      counts with pysam (one BAM holding both samples' read groups)
  tncnv_oracle.py mpileup REF.fa TARGETS.bed NORMAL.bam TUMOR.bam PREFIX
      counts from `samtools mpileup -A -B -x -d 0 -q 30 -Q 20 --ff ... -l
      TARGETS.bed -f REF.fa` of each BAM
Both write PREFIX_normal.het and PREFIX_tumor.het as TNcnv does.

  tncnv_oracle.py sensitivity TRUTH.vcf.gz NORMAL.bam REF.fa TARGETS.bed HET MIN_RECALL MIN_PRECISION
      the planted het SNPs on targets with 30 or more normal reads (mpileup
      depth) found in HET, and HET's sites that are planted; fails below
      either bound
"""
import gzip
import re
import subprocess
import sys

from scipy.stats import binom

FLAGS = "UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY"
DROP = 0x4 | 0x100 | 0x200 | 0x400 | 0x800
MIN_MAPQ, MIN_BQ, MIN_RAW, P_THRESH = 30, 20, 15, 0.05


def base_class(b):
    i = "ACGT".find(b.upper())
    return 4 if i < 0 else i


def target_positions(bed):
    pos = {}
    for line in open(bed):
        f = line.split("\t")
        if len(f) < 3 or line.startswith(("#", "track", "browser")):
            continue
        pos.setdefault(f[0], set()).update(range(int(f[1]), int(f[2])))
    return pos


def normal_het(c, refc):
    total = sum(c[:4])
    if total + c[4] < MIN_RAW:
        return None
    ref, top = c[refc], max(c)
    k = total - top
    if top == 0 or k <= 0:
        return None
    return (ref, total - ref) if 2 * binom.cdf(k, total, 0.5) > P_THRESH else None


def het_reference(c, refc):
    """Two non-reference alleles (reference A, C, G or T below two others):
    the larger of them (first in ACGT order on a tie) stands for the reference."""
    if refc > 3:
        return refc
    above = [b for b in range(4) if b != refc and c[b] > c[refc]]
    return max(above, key=lambda b: (c[b], -b)) if len(above) >= 2 else refc


def tumor_counts(c, refc):
    total = sum(c[:4])
    if total + c[4] < MIN_RAW:
        return None
    ref = c[refc]
    return (ref, total - ref) if ref or total - ref else None


def write_het(prefix, ref, counts_n, counts_t):
    import pysam
    fasta = pysam.FastaFile(ref)
    seqs = {c: fasta.fetch(c).upper() for c in fasta.references}
    with open(prefix + "_normal.het", "w") as fn, open(prefix + "_tumor.het", "w") as ft:
        fn.write("CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n")
        for contig in fasta.references:
            for p in sorted(counts_n.get(contig, {})):
                refc = het_reference(counts_n[contig][p], base_class(seqs[contig][p]))
                h = normal_het(counts_n[contig][p], refc)
                if not h:
                    continue
                fn.write("%s\t%d\t%d\t%d\n" % (contig, p + 1, h[0], h[1]))
                t = tumor_counts(counts_t.get(contig, {}).get(p, [0] * 5), refc)
                if t:
                    ft.write("%s\t%d\t%d\t%d\n" % (contig, p + 1, t[0], t[1]))


def pysam_counts(ref, bed, bam, normal, tumor):
    import pysam
    targets = target_positions(bed)
    counts = {normal: {}, tumor: {}}
    with pysam.AlignmentFile(bam) as f:
        sample_of = {rg["ID"]: rg.get("SM") for rg in f.header.to_dict().get("RG", [])}
        for read in f.fetch(until_eof=True):
            if read.flag & DROP or read.mapping_quality < MIN_MAPQ or not read.query_sequence:
                continue
            if read.reference_start == read.reference_end:
                continue
            sample = sample_of.get(read.get_tag("RG")) if read.has_tag("RG") else None
            # One name for both samples counts as the normal.
            who = normal if sample == normal else tumor if sample == tumor else None
            if who is None:
                continue
            on = targets.get(read.reference_name, set())
            seq, qual = read.query_sequence, read.query_qualities
            for q, r in read.get_aligned_pairs(matches_only=True):
                if r in on and qual[q] >= MIN_BQ:
                    counts[who].setdefault(read.reference_name, {}).setdefault(r, [0] * 5)[base_class(seq[q])] += 1
    return counts[normal], counts[tumor]


START = re.compile(r"\^.")
INDEL = re.compile(r"[+-](\d+)")


def column_counts(bases, refc):
    """The five class counts of one mpileup column of read bases."""
    bases = START.sub("", bases).replace("$", "")
    if "+" in bases or "-" in bases:
        kept, at = [], 0
        for m in INDEL.finditer(bases):
            if m.start() < at:
                continue
            kept.append(bases[at:m.start()])
            at = m.end() + int(m.group(1))
        kept.append(bases[at:])
        bases = "".join(kept)
    c = [bases.count(b) + bases.count(b.lower()) for b in "ACGT"]
    skipped = sum(bases.count(b) for b in "*#<>")
    matches = bases.count(".") + bases.count(",")
    # Every other letter (N, IUPAC codes) is N.
    c.append(len(bases) - sum(c) - skipped - matches)
    c[refc] += matches
    return c


def mpileup_counts(ref, bed, bam):
    cmd = ["samtools", "mpileup", "-A", "-B", "-x", "-d", "0", "-q", str(MIN_MAPQ), "-Q", str(MIN_BQ), "--ff", FLAGS,
           "-l", bed, "-f", ref, bam]
    counts = {}
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) as p:
        for line in p.stdout:
            contig, pos, refb, _, bases = line.split("\t")[:5]
            counts.setdefault(contig, {})[int(pos) - 1] = column_counts(bases, base_class(refb))
    if p.returncode:
        sys.exit("samtools mpileup failed on %s" % bam)
    return counts


def sensitivity(truth, bam, ref, bed, het, min_recall, min_precision):
    targets = target_positions(bed)
    depth = mpileup_counts(ref, bed, bam)
    planted = set()
    with gzip.open(truth, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c, p, _, r, a, *_, gt = line.rstrip("\n").split("\t")
            g = gt.split(":")[0].replace("|", "/").split("/")
            # Heterozygous SNPs, a second alternate allele included (1/2).
            if len(r) == 1 and all(len(x) == 1 for x in a.split(",")) and len(set(g)) == 2:
                planted.add((c, int(p) - 1))
    found = set()
    for line in open(het):
        if not line.startswith("CONTIG"):
            c, p = line.split("\t")[:2]
            found.add((c, int(p) - 1))
    deep = {s for s in planted
            if s[1] in targets.get(s[0], ()) and sum(depth.get(s[0], {}).get(s[1], [0])) >= 30}
    recall = len(deep & found) / max(1, len(deep))
    precision = len(found & planted) / max(1, len(found))
    print("sensitivity: %d planted het SNPs at 30x or more on targets, %.4f found; %d sites, %.4f planted"
          % (len(deep), recall, len(found), precision))
    if not deep or recall < min_recall or precision < min_precision:
        sys.exit("sensitivity below %.2f / %.2f" % (min_recall, min_precision))


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "pysam":
        ref, bed, bam, normal, tumor, prefix = args
        n, t = pysam_counts(ref, bed, bam, normal, tumor)
        write_het(prefix, ref, n, t)
    elif mode == "mpileup":
        ref, bed, nbam, tbam, prefix = args
        write_het(prefix, ref, mpileup_counts(ref, bed, nbam), mpileup_counts(ref, bed, tbam))
    elif mode == "sensitivity":
        truth, bam, ref, bed, het, lo_r, lo_p = args
        sensitivity(truth, bam, ref, bed, het, float(lo_r), float(lo_p))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
