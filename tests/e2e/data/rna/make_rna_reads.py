#!/usr/bin/env python3
"""Simulated spliced RNA alignments over a reference slice, as SAM text.

Usage: make_rna_reads.py REF.fa CONTIG SEED PAIRS GENES [--cases]

Genes of 3-8 exons (introns 80 b to 5 kb) are laid along CONTIG; 2x100 pairs
are drawn from their transcripts with 0.5 % substitutions and mapped back to
the genome with their true spliced alignment (M and N operations). Like an
aligner, a read whose end reaches at most 8 bases into the next exon is, with
probability 1/2, aligned straight on into the intron instead: those ends are
the overhangs the splitter clips. A few pairs carry MAPQ 255 or 1, a few are
left unplaced. With --cases the hand-made records of the CIGAR cases are
written instead (see cases() below).
"""
import random
import sys


def read_fasta(path, name):
    seq, on = [], False
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                on = line[1:].split()[0] == name
            elif on:
                seq.append(line.strip().upper())
    return "".join(seq)


COMP = str.maketrans("ACGTN", "TGCAN")


def revcomp(s):
    return s.translate(COMP)[::-1]


def header(ref_lens):
    out = ["@HD\tVN:1.6\tSO:coordinate"]
    for name, length in ref_lens:
        out.append("@SQ\tSN:%s\tLN:%d" % (name, length))
    out.append("@RG\tID:rna1\tSM:sample1\tPL:ILLUMINA")
    return out


def cigar_text(ops):
    merged = []
    for op, n in ops:
        if n <= 0:
            continue
        if merged and merged[-1][0] == op:
            merged[-1][1] += n
        else:
            merged.append([op, n])
    return "".join("%d%s" % (n, op) for op, n in merged)


def ref_span(ops):
    return sum(n for op, n in ops if op in "MDN=X")


def make_genes(rng, length, count):
    genes, pos = [], 500
    while len(genes) < count and pos < length - 2000:
        exons = []
        p = pos
        for _ in range(rng.randint(3, 8)):
            size = rng.randint(60, 250)
            if p + size > length - 500:
                break
            exons.append((p, p + size))
            p += size + rng.choice([rng.randint(80, 400), rng.randint(400, 5000)])
        if len(exons) >= 2:
            genes.append(exons)
            pos = exons[-1][1] + rng.randint(200, 1500)
        else:
            break
    return genes


def align(rng, exons, tstart, tlen, ref):
    """Genome alignment of transcript bases [tstart, tstart + tlen)."""
    ops, pos, t, left = [], None, 0, tlen
    blocks = []
    for s, e in exons:
        size = e - s
        if t + size <= tstart:
            t += size
            continue
        a = max(tstart - t, 0)
        b = min(size, tstart + tlen - t)
        if b > a:
            blocks.append((s + a, s + b))
        t += size
        if t >= tstart + tlen:
            break
    # Aligner artefact: a short last / first block is aligned on into the intron.
    if len(blocks) >= 2 and blocks[-1][1] - blocks[-1][0] <= 8 and rng.random() < 0.5:
        n = blocks[-1][1] - blocks[-1][0]
        blocks.pop()
        blocks[-1] = (blocks[-1][0], blocks[-1][1] + n)
    if len(blocks) >= 2 and blocks[0][1] - blocks[0][0] <= 8 and rng.random() < 0.5:
        n = blocks[0][1] - blocks[0][0]
        blocks.pop(0)
        blocks[0] = (blocks[0][0] - n, blocks[0][1])
    pos = blocks[0][0]
    prev = None
    for s, e in blocks:
        if prev is not None:
            ops.append(("N", s - prev))
        ops.append(("M", e - s))
        prev = e
    return pos, ops


def simulate(ref, contig, rng, pairs, gene_count):
    genes = make_genes(rng, len(ref), gene_count)
    records = []
    for i in range(pairs):
        exons = rng.choice(genes)
        tx = "".join(ref[s:e] for s, e in exons)
        if len(tx) < 220:
            continue
        frag = rng.randint(min(200, len(tx)), min(400, len(tx)))
        fstart = rng.randint(0, len(tx) - frag)
        name = "r%05d" % i
        mapq = 255 if rng.random() < 0.1 else (1 if rng.random() < 0.05 else 60)
        ends = []
        for tstart in (fstart, fstart + frag - 100):
            pos, ops = align(rng, exons, tstart, 100, ref)
            # The transcript's bases, whatever the alignment says.
            seq = list(tx[tstart:tstart + 100])
            for k in range(len(seq)):
                if rng.random() < 0.005:
                    seq[k] = rng.choice([b for b in "ACGT" if b != seq[k]])
            qual = "".join(chr(33 + rng.randint(20, 40)) for _ in seq)
            ends.append([pos, ops, "".join(seq), qual])
        reverse_first = rng.random() < 0.5
        tlen = ends[1][0] + ref_span(ends[1][1]) - ends[0][0]
        for k, (pos, ops, seq, qual) in enumerate(ends):
            rev = (k == 1) != reverse_first
            flag = 1 | 2 | (0x40 if k == 0 else 0x80) | (0x10 if rev else 0) | (0x20 if not rev else 0)
            mate = ends[1 - k]
            records.append((name, flag, contig, pos + 1, mapq, cigar_text(ops), "=", mate[0] + 1,
                            tlen if k == 0 else -tlen, seq, qual, "RG:Z:rna1\tXS:A:+"))
    for i in range(pairs // 100):
        seq = "".join(rng.choice("ACGT") for _ in range(100))
        qual = "I" * 100
        name = "u%04d" % i
        records.append((name, 77, "*", 0, 0, "*", "*", 0, 0, seq, qual, "RG:Z:rna1"))
        records.append((name, 141, "*", 0, 0, "*", "*", 0, 0, revcomp(seq), qual, "RG:Z:rna1"))
    return records


def cases(ref, contig):
    """Hand-made records for the CIGAR cases and the tag rules.

    Positions below are 0-based; SAM columns are 1-based."""
    rng = random.Random(7)
    recs = []

    def qual_of(n):
        return "".join(chr(33 + 20 + (k % 20)) for k in range(n))

    def add(name, pos, cigar, seq, flag=0, mapq=60, tags="RG:Z:rna1"):
        recs.append((name, flag, contig, pos + 1, mapq, cigar, "*", 0, 0, seq, qual_of(len(seq)), tags))

    def bases_for(pos, ops, soft_base="A"):
        out, gp = [], pos
        for op, n in ops:
            if op in "M=X":
                out.append(ref[gp:gp + n])
            elif op in "IS":
                out.append(soft_base * n)
            if op in "MDN=X":
                gp += n
        return "".join(out)

    def parse(cigar):
        import re
        return [(op, int(n)) for n, op in re.findall(r"(\d+)([MIDNSHP=X])", cigar)]

    def mismatch(seq, idx):
        s = list(seq)
        s[idx] = "A" if s[idx] != "A" else "C"
        return "".join(s)

    # The two splitting examples.
    for name, pos, cig in (("split_plain", 1000, "50M1000N50M"), ("split_soft", 100, "10S40M500N50M5S")):
        add(name, pos, cig, bases_for(pos, parse(cig)))
    # A junction (3097, 4000) carried by one read, and 100M pieces ending 3
    # bases into it with 0 to 3 mismatches there.
    add("junction_a", 3050, "47M903N53M", bases_for(3050, parse("47M903N53M")))
    for k in range(4):
        seq = bases_for(3000, [("M", 100)])
        for idx in range(97, 97 + k):
            seq = mismatch(seq, idx)
        add("tail_mm%d" % k, 3000, "100M", seq)
    # Head overhang: a 100M starting 3 bases before the junction end, 2 mismatches.
    seq = bases_for(3997, [("M", 100)])
    seq = mismatch(mismatch(seq, 0), 1)
    add("head_mm2", 3997, "100M", seq)
    # Junction (6000, 6800): 2-base overhang with one mismatch (clipped), 4-base
    # with one (kept); a 45-base overhang of a 100-base read and a 16-base
    # one of a 30-base read, all mismatches (never clipped).
    add("junction_b", 5950, "50M800N50M", bases_for(5950, parse("50M800N50M")))
    add("over2_mm1", 5902, "100M", mismatch(bases_for(5902, [("M", 100)]), 99))
    add("over4_mm1", 5904, "100M", mismatch(bases_for(5904, [("M", 100)]), 99))
    seq = bases_for(5945, [("M", 100)])
    for idx in range(55, 100):
        seq = mismatch(seq, idx)
    add("over45", 5945, "100M", seq)
    seq = bases_for(5986, [("M", 30)])
    for idx in range(14, 30):
        seq = mismatch(seq, idx)
    add("over16_of30", 5986, "30M", seq)
    # Pieces without an aligned base are not made.
    for name, pos, cig in (("lead_n", 7000, "10N50M"), ("trail_n", 7100, "50M10N"),
                           ("adjacent_n", 7200, "20M10N10N20M"), ("soft_n", 7300, "5S10N50M"),
                           ("del_next_to_n", 7400, "30M5D100N5D30M"), ("ins_piece", 7600, "30M50N5I50N30M")):
        add(name, pos, cig, bases_for(pos, parse(cig)))
    # Per-base tags cut to the pieces, NM and MD dropped; an unsplit read keeps them.
    cig = "30M200N20M"
    seq = bases_for(8000, parse(cig))
    bi = "".join(chr(ord("A") + k % 26) for k in range(50))
    bd = "".join(chr(ord("a") + k % 26) for k in range(50))
    oq = "".join(chr(33 + 10 + k % 30) for k in range(50))
    tags = "RG:Z:rna1\tBI:Z:%s\tBD:Z:%s\tOQ:Z:%s\tNM:i:0\tMD:Z:50\tXS:A:-" % (bi, bd, oq)
    add("tags_split", 8000, cig, seq, tags=tags)
    add("tags_whole", 8500, "50M", bases_for(8500, [("M", 50)]), tags=tags)
    return recs


def main():
    ref_path, contig, seed, pairs, genes = sys.argv[1:6]
    ref = read_fasta(ref_path, contig)
    rng = random.Random(int(seed))
    lens = []
    with open(ref_path + ".fai") as f:
        for line in f:
            fields = line.split("\t")
            lens.append((fields[0], int(fields[1])))
    if "--cases" in sys.argv:
        recs = cases(ref, contig)
    else:
        recs = simulate(ref, contig, rng, int(pairs), int(genes))
    out = sys.stdout
    for line in header(lens):
        out.write(line + "\n")
    for r in recs:
        out.write("\t".join(str(x) for x in r) + "\n")


if __name__ == "__main__":
    main()
