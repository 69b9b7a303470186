#!/usr/bin/env python3
"""Synthetic somatic calls for the somatic filter's tests and benchmark.

Usage: make_tnfilter_synthetic.py SIZE OUTDIR [--tumor-only] [--consistent] [--seed=N]
       make_tnfilter_synthetic.py SIZE OUTDIR --learning [--seed=N]

Writes OUTDIR/ref.fa (+.fai): contigs syn1 (2,500,000 bases) and syn2
(600,000 bases) of random bases, and OUTDIR/calls.vcf (plain text; bgzip and
tabix it) with SIZE records, plus calls.vcf.gz.stats with a callable count.

The calls carry what the caller never or rarely writes: NCount,
AS_UNIQ_ALT_READ_COUNT, PON, two and three ALTs, symbolic ALTs, records that
begin before a 1,000-base step border and end after it (also across the
1,000,000-base chunk borders), several records at one position, "."
elements, PID/PGT phasing groups, one-strand counts in AS_SB_TABLE (also in
its bracketed form), ALT reads of one orientation only in F1R2/F2R1, and per-allele lists whose length disagrees with the ALT
count (MBQ, MPOS, AF, AS_SB_TABLE; not with --consistent). TLOD and AD always have the lengths the
clustering model needs. The model-based filters' annotations (POPAF, NALOD,
RPA and RU, alt reads in the normal now and then) come from a second random
stream, so that the other columns are those of the calls without them.
With --learning the SIZE tumor/normal calls are clean SNVs of depth 60 with 8
to 20 alt reads, labelled in ID for the learning filters' checks:
"sb_artifact" (every alt read on one strand in AS_SB_TABLE), "sb_deep" (the
same at depth 120 to 250, where the start model sees the artifact), "sb_true"
(strands balanced by chance), and phased triples of one PID: "hap_anchor" (a
substitution of a G whose alt reads all face one way, an orientation
artifact with the G-centred priors of tnfilter_oracle_orientation.py),
"hap_near" 50 bases after it and "hap_far" 150 bases before it.
Fixed seed: the same arguments give the same bytes.
"""
import os
import random
import sys

CONTIGS = [("syn1", 2500000), ("syn2", 600000)]
BASES = "ACGT"
CONSISTENT = False


def write_reference(path, rng):
    seqs = {}
    with open(path, "w") as out:
        for name, length in CONTIGS:
            seq = "".join(rng.choices(BASES, k=length))
            seqs[name] = seq
            out.write(">%s\n" % name)
            for i in range(0, length, 60):
                out.write(seq[i:i + 60] + "\n")
    with open(path + ".fai", "w") as fai:
        offset = 0
        for name, length in CONTIGS:
            offset += len(name) + 2
            fai.write("%s\t%d\t%d\t60\t61\n" % (name, length, offset))
            offset += length + (length + 59) // 60
    return seqs


def positions(rng, size):
    """Sorted (contig, 0-based pos), with clusters near step and chunk borders."""
    total = sum(length for _, length in CONTIGS)
    out = []
    for _ in range(size):
        r = rng.random()
        if r < 0.05:  # just before a step border, so that a deletion spans it
            contig, length = CONTIGS[0] if rng.random() < 0.8 else CONTIGS[1]
            border = rng.randrange(1, length // 1000) * 1000
            pos = border - rng.randint(1, 8)
        elif r < 0.06:  # the chunk borders
            contig, length = CONTIGS[0]
            pos = rng.choice([999990, 999998, 1999995, 999999, 1999999])
        else:
            x = rng.randrange(total - 200)
            contig, length = CONTIGS[0]
            if x >= CONTIGS[0][1] - 100:
                contig, length = CONTIGS[1]
                x = min(x - CONTIGS[0][1], length - 100)
            pos = x
        out.append((contig, max(pos, 0)))
    # A step that starts below 5 and one that ends at the contig's end.
    out += [("syn1", 2), ("syn2", CONTIGS[1][1] - 15)]
    order = {name: i for i, (name, _) in enumerate(CONTIGS)}
    out.sort(key=lambda cp: (order[cp[0]], cp[1]))
    return out


def fmt_list(values):
    return ",".join(values)


def num(rng, value, dot_rate=0.02):
    return "." if rng.random() < dot_rate else str(value)


def make_alts(rng, seq, pos):
    n = rng.choices([1, 2, 3], weights=[85, 12, 3])[0]
    ref_len = 1
    kinds = []
    for _ in range(n):
        r = rng.random()
        if r < 0.7:
            kinds.append(("snv", 0))
        elif r < 0.82:
            kinds.append(("ins", rng.choice([1, 2, 3, 5, 6, 9, 15])))
        elif r < 0.95:
            d = rng.choice([1, 2, 4, 7, 12])
            kinds.append(("del", d))
            ref_len = max(ref_len, d + 1)
        else:
            kinds.append(("sym", 0))
    ref = seq[pos:pos + ref_len]
    alts = []
    for kind, length in kinds:
        if kind == "snv":
            b = rng.choice([x for x in BASES if x != ref[0]])
            alt = b + ref[1:]
        elif kind == "ins":
            alt = ref[0] + "".join(rng.choice(BASES) for _ in range(length)) + ref[1:]
        elif kind == "del":
            alt = ref[0] + ref[1 + length:]
        else:
            alt = rng.choice(["<NON_REF>", "<*:DEL>"])
        if alt in alts or alt == ref:
            alt = ref[0] + "".join(rng.choice(BASES) for _ in range(len(alts) + 2)) + ref[1:]
        alts.append(alt)
    return ref, alts


def wrong_length(rng, values, rate=0.02):
    """Occasionally one element too many or too few."""
    if rng.random() >= rate or CONSISTENT:
        return values
    if rng.random() < 0.5 and len(values) > 1:
        return values[:-1]
    return values + values[-1:]


def model_annotations(rng2, ref, alts, tumor_only):
    """POPAF (a germline-like frequency now and then), NALOD and STR repeat
    counts; "." elements and one-unit and two-unit repeat changes."""
    n = len(alts)
    info = []
    if rng2.random() < 0.85:
        popaf = [rng2.choice(["6.00", "6.00", "7.30", "%.2f" % rng2.uniform(0.1, 4), "0.30", "0.30"])
                 for _ in range(n)]
        if rng2.random() < 0.01:
            popaf[rng2.randrange(n)] = rng2.choice([".", "0", "11.00", "10.00"])
        info.append("POPAF=" + fmt_list(popaf))
    if not tumor_only and rng2.random() < 0.9:
        info.append("NALOD=" + fmt_list(["%.2f" % rng2.uniform(-2.5, 3) for _ in range(n)]))
    if rng2.random() < 0.12:
        unit = "".join(rng2.choice(BASES) for _ in range(rng2.choice([1, 1, 2, 2, 3, 4])))
        r = rng2.randint(2, 12)
        info.append("RPA=" + fmt_list([str(r)] + [str(max(1, r + rng2.choice([-1, 1, 1, 2]))) for _ in range(n)]))
        if rng2.random() < 0.95:
            info.append("RU=" + unit)
    return info


def record(rng, seq, contig, pos, tumor_only, phase, rng2):
    ref, alts = make_alts(rng, seq, pos)
    n = len(alts)
    depth = rng.randint(8, 120)
    afs = []
    ad = []
    ref_reads = depth
    for _ in range(n):
        af = min(0.95, max(0.0, rng.betavariate(1.2, 6)))
        k = int(round(af * depth))
        afs.append(af)
        ad.append(k)
        ref_reads -= k
    ref_reads = max(ref_reads, 0)
    info = []
    if rng.random() < 0.03:
        info.append("DP=%d" % depth)
    else:
        info.append("DP=%s" % num(rng, depth))
    if rng.random() < 0.95:
        info.append("ECNT=%s" % num(rng, rng.choice([1, 1, 1, 2, 2, 3, 4, 6])))
    if rng.random() < 0.9:
        mbq = [num(rng, rng.randint(15, 40)) for _ in range(n + 1)]
        info.append("MBQ=" + fmt_list(wrong_length(rng, mbq)))
    if rng.random() < 0.9:
        base = rng.randint(250, 450)
        mfrl = [str(base)] + [str(base + rng.choice([0, -40, 25, 12000, -11000, 50]) if rng.random() < 0.3 else base
                                   + rng.randint(-60, 60)) for _ in range(n)]
        info.append("MFRL=" + fmt_list(mfrl))
    if rng.random() < 0.9:
        mmq = [num(rng, rng.choice([60, 60, 60, 45, 29, 20, 25])) for _ in range(n + 1)]
        if rng.random() < 0.03:
            mmq = mmq[:max(1, n)]  # shorter than REF plus the ALTs
        info.append("MMQ=" + fmt_list(mmq))
    if rng.random() < 0.9:
        mpos = [num(rng, rng.choice([-1, 0, 0, 1, 2, 5, 12, 25, 40])) for _ in range(n)]
        info.append("MPOS=" + fmt_list(wrong_length(rng, mpos)))
    tlod = ["%.2f" % rng.choice([rng.uniform(0.5, 2.1), rng.uniform(2.2, 6), rng.uniform(6.3, 80)]) for _ in range(n)]
    info.append("TLOD=" + fmt_list(tlod))
    if not tumor_only:
        info.append("NLOD=" + fmt_list(["%.2f" % rng.uniform(0, 15) for _ in range(n)]))
    if rng.random() < 0.3:
        info.append("AS_UNIQ_ALT_READ_COUNT=" + fmt_list([num(rng, rng.randint(0, 6)) for _ in range(n)]))
    if rng.random() < 0.85:
        groups = [[rng.randint(0, 30), rng.randint(0, 30)] for _ in range(n + 1)]
        for g in groups[1:]:
            if rng.random() < 0.25:
                g[rng.randint(0, 1)] = 0  # one strand only
        groups = wrong_length(rng, groups)
        if rng.random() < 0.3:
            text = "|".join("[%d,%d]" % tuple(g) for g in groups)
        else:
            text = "|".join("%d,%d" % tuple(g) for g in groups)
        info.append("AS_SB_TABLE=" + text)
    if rng.random() < 0.1:
        info.append("NCount=%d" % rng.choice([0, 1, 2, 5, 10, 40]))
    if rng.random() < 0.05:
        info.append("PON")
    if rng.random() < 0.05:
        info.append("STR")
    info += model_annotations(rng2, ref, alts, tumor_only)
    normal_alt = rng2.randint(1, 6) if rng2.random() < 0.1 else 0
    info.sort()
    keys = ["GT", "AD", "AF", "DP", "F1R2", "F2R1"]
    phased = phase is not None
    if phased:
        keys += ["PGT", "PID"]
    def sample(is_tumor):
        if is_tumor:
            sad = [str(ref_reads)] + [str(k) for k in ad]
            if rng.random() < 0.01:
                sad[rng.randrange(len(sad))] = "."
            saf = ["%.3f" % a for a in afs]
            if rng.random() < 0.02:
                saf[rng.randrange(len(saf))] = "."
            saf = wrong_length(rng, saf)
            gt = "0/" + "/".join(str(i + 1) for i in range(n))
            dp = depth
        else:
            ndepth = rng.randint(5, 80)
            sad = [str(ndepth)] + [str(normal_alt)] + ["0"] * (n - 1)
            saf = ["%.3f" % (1.0 / (ndepth + 2)) for _ in range(n)]
            gt = "0/0"
            dp = ndepth
        # Read orientations per allele; now and then an ALT seen in one only.
        f1 = [str(int(x) // 2) if x != "." else "." for x in sad]
        f2 = [str(int(x) - int(x) // 2) if x != "." else "." for x in sad]
        for i in range(1, len(sad)):
            if sad[i] != "." and rng.random() < 0.15:
                if rng.random() < 0.5:
                    f1[i], f2[i] = sad[i], "0"
                else:
                    f1[i], f2[i] = "0", sad[i]
        vals = [gt, fmt_list(sad), fmt_list(saf), str(dp), fmt_list(f1), fmt_list(f2)]
        if phased:
            vals += ["0|1", phase]
        return ":".join(vals)
    samples = [sample(True)] if tumor_only else [sample(False), sample(True)]
    qual = "." if rng.random() < 0.9 else "%.1f" % rng.uniform(1, 90)
    ident = "." if rng.random() < 0.95 else "rs%d" % rng.randint(1, 10 ** 7)
    filt = "." if rng.random() < 0.9 else rng.choice(["PASS", "old_filter", "germline;old_filter"])
    return "\t".join([contig, str(pos + 1), ident, ref, ",".join(alts), qual, filt, ";".join(info), ":".join(keys)]
                     + samples)


HEADER = """##fileformat=VCFv4.2
##FILTER=<ID=PASS,Description="All filters passed">
##FILTER=<ID=old_filter,Description="A filter of an earlier run">
##FILTER=<ID=germline,Description="An earlier germline mark">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">
##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fractions">
##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">
##FORMAT=<ID=F1R2,Number=R,Type=Integer,Description="Reads in F1R2 orientation per allele">
##FORMAT=<ID=F2R1,Number=R,Type=Integer,Description="Reads in F2R1 orientation per allele">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=PGT,Number=1,Type=String,Description="Physical phasing haplotype">
##FORMAT=<ID=PID,Number=1,Type=String,Description="Physical phasing ID">
##INFO=<ID=AS_SB_TABLE,Number=1,Type=String,Description="Allele-specific strand counts">
##INFO=<ID=AS_UNIQ_ALT_READ_COUNT,Number=A,Type=Integer,Description="Unique alt reads">
##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">
##INFO=<ID=ECNT,Number=1,Type=Integer,Description="Events in the haplotype">
##INFO=<ID=MBQ,Number=R,Type=Integer,Description="median base quality">
##INFO=<ID=MFRL,Number=R,Type=Integer,Description="median fragment length">
##INFO=<ID=MMQ,Number=R,Type=Integer,Description="median mapping quality">
##INFO=<ID=MPOS,Number=A,Type=Integer,Description="median distance from end of read">
##INFO=<ID=NCount,Number=1,Type=Integer,Description="N bases at the site">
##INFO=<ID=NALOD,Number=A,Type=Float,Description="Normal artifact LOD">
##INFO=<ID=NLOD,Number=A,Type=Float,Description="Normal LOD">
##INFO=<ID=PON,Number=0,Type=Flag,Description="In the panel of normals">
##INFO=<ID=POPAF,Number=A,Type=Float,Description="Negative log10 population allele frequency">
##INFO=<ID=RPA,Number=R,Type=Integer,Description="Tandem repeat counts">
##INFO=<ID=RU,Number=1,Type=String,Description="Tandem repeat unit">
##INFO=<ID=STR,Number=0,Type=Flag,Description="Tandem repeat">
##INFO=<ID=TLOD,Number=A,Type=Float,Description="Tumor LOD">
"""


def learning_record(rng, seq, contig, pos, label, phase):
    """One clean call of the --learning set; label decides the strands."""
    depth = rng.randint(120, 250) if label == "sb_deep" else 60
    k = rng.randint(8, 20)
    ref_reads = depth - k
    ref_f = ref_reads // 2
    if label in ("sb_artifact", "sb_deep"):
        alt_f = k if rng.random() < 0.5 else 0
    else:
        alt_f = sum(rng.random() < 0.5 for _ in range(k))
    ref = seq[pos]
    alt = rng.choice([b for b in BASES if b != ref and b != "N"])
    f1_alt = k if label == "hap_anchor" else k // 2
    info = ["AS_SB_TABLE=%d,%d|%d,%d" % (ref_f, ref_reads - ref_f, alt_f, k - alt_f), "DP=%d" % depth, "ECNT=1",
            "MBQ=30,30", "MFRL=300,300", "MMQ=60,60", "MPOS=20", "NALOD=2.50", "NLOD=10.00", "POPAF=6.00",
            "TLOD=%.2f" % (2.5 * k)]
    keys = ["GT", "AD", "AF", "DP", "F1R2", "F2R1"]
    normal = ["0/0", "40,0", "0.024", "40", "20,0", "20,0"]
    tumor = ["0/1", "%d,%d" % (ref_reads, k), "%.3f" % (k / depth), str(depth), "%d,%d" % (ref_f, f1_alt),
             "%d,%d" % (ref_reads - ref_f, k - f1_alt)]
    if phase:
        keys += ["PGT", "PID"]
        normal += ["0|1", phase]
        tumor += ["0|1", phase]
    return "\t".join([contig, str(pos + 1), label, ref, alt, ".", ".", ";".join(info), ":".join(keys),
                      ":".join(normal), ":".join(tumor)])


def learning_calls(rng, seqs, size, out):
    """Calls 500 to 700 bases apart; a phased triple now and then, its anchor
    on a G whose neighbours are no N."""
    written = 0
    for contig, length in CONTIGS:
        seq = seqs[contig]
        pos = 1000
        while written < size and pos + 1000 < length:
            r = rng.random()
            if r < 0.1 and written + 3 <= size:
                anchor = seq.find("G", pos)
                phase = "%d_G_T" % (anchor + 1)
                for at, label in ((anchor - 150, "hap_far"), (anchor, "hap_anchor"), (anchor + 50, "hap_near")):
                    if label != "hap_anchor" and seq[at] == "G":
                        at += 1  # no orientation context for the partners
                    out.write(learning_record(rng, seq, contig, at, label, phase) + "\n")
                written += 3
                pos = anchor + 50
            else:
                label = "sb_deep" if r < 0.2 else "sb_artifact" if r < 0.45 else "sb_true"
                if seq[pos] == "G":
                    pos += 1
                out.write(learning_record(rng, seq, contig, pos, label, None) + "\n")
                written += 1
            pos += rng.randint(500, 700)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    tumor_only = "--tumor-only" in sys.argv
    global CONSISTENT
    CONSISTENT = "--consistent" in sys.argv
    seed = 121
    for a in sys.argv[1:]:
        if a.startswith("--seed="):
            seed = int(a.split("=", 1)[1])
    if len(args) != 2:
        sys.exit(__doc__)
    size, outdir = int(args[0]), args[1]
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(seed)
    rng2 = random.Random(seed * 7919 + 1)
    seqs = write_reference(os.path.join(outdir, "ref.fa"), rng)
    with open(os.path.join(outdir, "calls.vcf"), "w") as out:
        out.write(HEADER)
        for name, length in CONTIGS:
            out.write("##contig=<ID=%s,length=%d>\n" % (name, length))
        cols = ["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"]
        cols += ["TUMOR"] if tumor_only else ["NORMAL", "TUMOR"]
        out.write("\t".join(cols) + "\n")
        phase = None
        phase_left = 0
        if "--learning" in sys.argv:
            learning_calls(rng, seqs, size, out)
            size = 0
        for contig, pos in (positions(rng, size) if size else []):
            if phase_left == 0 and rng.random() < 0.05:
                phase, phase_left = "%d_X_Y" % (pos + 1), rng.randint(2, 4)
            out.write(record(rng, seqs[contig], contig, pos, tumor_only, phase if phase_left else None, rng2) + "\n")
            if phase_left:
                phase_left -= 1
    with open(os.path.join(outdir, "calls.vcf.gz.stats"), "w") as out:
        out.write("statistic\tvalue\ncallable\t%d\n" % (sum(l for _, l in CONTIGS) * 9 // 10))


if __name__ == "__main__":
    main()
