#!/usr/bin/env python3
"""Single-breakend input for SVSolver and, computed independently, its expected output.

Usage: svsolver_data.py REF.fa OUTDIR

Plants a translocation (w20 -> x20) and an inversion (on w20) in the reference,
writes the single breakends each junction leaves ("G." and ".G" forms, with and
without inner bases) with BNDHAP extensions "bases|CIGAR" and AD supports, plus
decoys, as OUTDIR/in.vcf (unsorted, no index). OUTDIR/expected.vcf is the same
file with every planted pair written in VCF 4.2 mate notation ("t[p[", "t]p]",
"]p]t", "[p[t"), BNDOVL (bases the two haplotypes share) and, where the
junction holds inserted bases, the mate position and CIPOS moved by a direct
walk of the CIGARs. Pairs with inserted bases use CIGARs of every operation.
"""
import random
import sys

COMP = str.maketrans("ACGTNacgtn", "TGCANtgcan")


def rc(s):
    return s.translate(COMP)[::-1]


def read_fasta(path):
    seqs, name = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            seqs[name] = []
        elif name:
            seqs[name].append(line.upper())
    return {k: "".join(v) for k, v in seqs.items()}


QUERY = set("MIS=X")
REFC = set("MDN=X")


def parse_cigar(text):
    ops, num = [], ""
    for ch in text:
        if ch.isdigit():
            num += ch
        else:
            ops.append((int(num), ch))
            num = ""
    return ops


def walk(cigar, direction, a):
    """Reference bases covered by a query bases past the clip (negative for direction 1)."""
    if a <= 0:
        return 0
    ops = parse_cigar(cigar)
    ops = ops[1:] if direction == 0 else list(reversed(ops[:-1]))
    r = 0
    for n, op in ops:
        if a < n and op in QUERY:
            if op in REFC:
                r += a
            break
        if op in QUERY:
            a -= n
        if op in REFC:
            r += n
    return r if direction == 0 else -r


class Bnd:
    """One single breakend: retained reference side and the junction's other side."""

    def __init__(self, contig, pos, direction, t, inner, ext, cigar, ad, mate=None):
        self.contig, self.pos, self.direction = contig, pos, direction  # pos 1-based
        self.t, self.inner, self.ext, self.cigar, self.ad = t, inner, ext, cigar, ad
        self.mate = mate

    def allele(self):
        return self.t + self.inner + "." if self.direction == 1 else "." + self.inner + self.t

    def bndhap(self):
        return self.ext + ("|" + self.cigar if self.cigar is not None else "")


def make_bnd(contig, pos, direction, ref, novel, n_inner, ext_len, ad, ins=0, cigar=None):
    """Breakend at 1-based pos. novel: the derivative sequence beyond the junction,
    read away from the retained side (forward for direction 1, as written left of t
    for direction 0, i.e. novel[-1] is next to t)."""
    t = ref[pos - 1]
    if direction == 1:
        inner = novel[:n_inner]
        ext = ref[pos - ext_len:pos]
        c = cigar or (f"{ext_len}M{n_inner}S" if n_inner else f"{ext_len}M")
    else:
        inner = novel[len(novel) - n_inner:] if n_inner else ""
        ext = ref[pos - 1:pos - 1 + ext_len]
        c = cigar or (f"{n_inner}S{ext_len}M" if n_inner else f"{ext_len}M")
    return Bnd(contig, pos, direction, t, inner, ext, c, ad)


def main():
    ref = read_fasta(sys.argv[1])
    out = sys.argv[2]
    A, B = ref["w20"], ref["x20"]
    rng = random.Random(105)
    E = 80  # extension length
    records = []  # (contig, pos, ref, [alleles], [bnds or None per allele], info, ad_text)

    def single(b, extra_info=""):
        records.append((b.contig, b.pos, b.t, [b.allele()], [b], extra_info, ",".join(map(str, b.ad))))

    # Translocation w20:3000 (left side kept) joined to x20:7001 (right side kept).
    P, Q = 3000, 7001
    right_of_q = B[Q - 1:Q - 1 + 200]
    left_of_p = A[P - 200:P]
    t1 = make_bnd("w20", P, 1, A, right_of_q, 0, E, [0, 6])  # "G." without inner bases
    t2 = make_bnd("x20", Q, 0, B, left_of_p, 25, E, [1, 5])  # inner bases
    t1.mate, t2.mate = t2, t1
    single(t1)
    single(t2)

    # Inversion of w20[6001, 8000]: junction 1 joins 6000 (left kept) to 8000
    # (left kept, reversed); junction 2 joins 6001 (right kept) to 8001 (right kept).
    P, Q = 6000, 8000
    i1 = make_bnd("w20", P, 1, A, rc(A[Q - 200:Q]), 24, E, [0, 4])
    i2 = make_bnd("w20", Q, 1, A, rc(A[P - 200:P]), 0, E, [0, 9])
    i3 = make_bnd("w20", P + 1, 0, A, rc(A[Q:Q + 200]), 0, E, [2, 3, 1])
    i4 = make_bnd("w20", Q + 1, 0, A, rc(A[P:P + 200]), 22, E, [0, 7])
    i1.mate, i2.mate, i3.mate, i4.mate = i2, i1, i4, i3
    single(i1)
    single(i2)
    # i3 shares its record with an unpaired second breakend allele (BNDOVL 0).
    lone = Bnd("w20", P + 1, 1, A[P], "", rc(A[P + 1:P + 1 + E]), None, None)
    records.append(("w20", P + 1, A[P], [i3.allele(), lone.t + "."], [i3, None],
                    "", "2,3,1"))
    i3.bndhap_multi = i3.bndhap() + "," + lone.ext + "|" + f"{E}M"
    single(i4)

    # Translocation with 6 inserted bases: w20:12000 (right kept) after x20:15000
    # (left kept); the derivative reads x20[..15000] + ins + w20[12000..].
    P, Q = 12000, 15000
    ins = "".join(rng.choice("ACGT") for _ in range(6))
    s0 = make_bnd("w20", P, 0, A, B[Q - 200:Q] + ins, 16, E, [0, 8])
    s1 = make_bnd("x20", Q, 1, B, ins + A[P - 1:P - 1 + 200], 14, E, [0, 8])
    s0.mate, s1.mate = s1, s0
    s0.junction = s1.junction = -len(ins)
    s0.novel_ins, s1.novel_ins = ins, ins
    single(s0)
    single(s1)
    # The same with 8 inserted bases and an inner part shorter than them:
    # that side's allele takes the rest of the insertion from its mate.
    P, Q = 16000, 12000
    ins = "".join(rng.choice("ACGT") for _ in range(8))
    u0 = make_bnd("w20", P, 0, A, B[Q - 200:Q] + ins, 4, E, [0, 8])
    u1 = make_bnd("x20", Q, 1, B, ins + A[P - 1:P - 1 + 200], 26, E, [0, 8])
    u0.mate, u1.mate = u1, u0
    u0.junction = u1.junction = -len(ins)
    u0.novel_ins, u1.novel_ins = ins, ins
    single(u0)
    single(u1)
    # Translocation over 5 bases of homology, CIGARs of every operation: the
    # derivative reads w20[..9000 - 5] + x20[Q..], where x20[Q, Q + 5) equals
    # w20(8995, 9000]; each side reports its furthest breakpoint (w20:9000,
    # x20:Q), so the sides overlap by 5.
    P, h = 9000, 5
    Q = B.index(A[P - h:P], 16000) + 1  # x20 from Q starts with the 5 bases w20 ends with at P
    h1 = make_bnd("w20", P, 1, A, B[Q - 1 + h:Q - 1 + h + 200], 12, E, [0, 6],
                  cigar=f"{E - 9}M2N1D2I1X3=12S")
    h2 = make_bnd("x20", Q, 0, B, A[P - h - 200:P - h], 13, E, [0, 6], cigar=f"13S2=1X1I3D2N{E - 4}M")
    h1.mate, h2.mate = h2, h1
    h1.junction = h2.junction = h
    single(h1)
    single(h2)
    # The same over 4 shared bases with one-operation CIGARs: the walk skips
    # the only operation, so the offsets are 0 and there is no CIPOS.
    P, h = 14000, 4
    Q = B.index(A[P - h:P], 9000) + 1
    z1 = make_bnd("w20", P, 1, A, B[Q - 1 + h:Q - 1 + h + 200], 12, E, [0, 6], cigar=f"{E + 12}M")
    z2 = make_bnd("x20", Q, 0, B, A[P - h - 200:P - h], 13, E, [0, 6], cigar=f"{E + 13}M")
    z1.mate, z2.mate = z2, z1
    z1.junction = z2.junction = h
    single(z1)
    single(z2)

    # Decoys.
    # A pair restating the reference junction w20:20000 | 20001.
    single(make_bnd("w20", 20000, 1, A, A[20000:20200], 12, E, [0, 5]))
    single(make_bnd("w20", 20001, 0, A, A[19800:20000], 12, E, [0, 5]))
    # A translocation whose one haplotype starts with a two-base repeat: dropped, so both stay.
    rep = make_bnd("w20", 24000, 0, A, "AC" * 15, 20, E, [0, 9])
    single(rep)
    single(make_bnd("x20", 18000, 1, B, A[23999:24199], 0, E, [0, 9]))
    # A pair with too little support (AD sums to 2).
    P, Q = 26000, 4000
    single(make_bnd("w20", P, 1, A, B[Q - 1:Q + 199], 12, E, [1, 1]))
    single(make_bnd("x20", Q, 0, B, A[P - 200:P], 12, E, [0, 9]))
    # Symbolic, plain and "." ALTs.
    records.append(("w20", 1500, A[1499], ["<DEL>"], [None], "SVTYPE=DEL;END=1600", "0,5"))
    records.append(("w20", 1700, A[1699], ["T" if A[1699] != "T" else "C"], [None], "", "3,4"))
    records.append(("x20", 1200, B[1199], ["."], [None], "", "5"))
    # Sites of the real junction haplotypes with lower-case bases stay unpaired.
    low = make_bnd("x20", 11000, 1, B, B[11000:11200], 0, E, [0, 5])
    low.ext = low.ext.lower()
    single(low)

    header = ["##fileformat=VCFv4.2"]
    for name, seq in (("w20", A), ("x20", B)):
        header.append(f"##contig=<ID={name},length={len(seq)}>")
    header += [
        '##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Breakend haplotype and its CIGAR">',
        '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">',
        '##INFO=<ID=END,Number=1,Type=Integer,Description="End">',
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
        '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">',
    ]
    exp_header = header + [
        '##INFO=<ID=CIPOS,Number=2,Type=Integer,Description="Confidence interval around POS for imprecise variants">',
        '##INFO=<ID=BNDOVL,Number=A,Type=Integer,Description="Overlapped bases between breakend mates">',
    ]
    cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1"
    lines, expected = [], []
    for contig, pos, refb, alleles, bnds, info, ad in records:
        haps = []
        for a, b in zip(alleles, bnds):
            haps.append(b.bndhap() if b is not None else "")
        if bnds[0] is not None and hasattr(bnds[0], "bndhap_multi"):
            haps = [bnds[0].bndhap_multi]
        inf = info
        if any(b is not None for b in bnds):
            inf = (inf + ";" if inf else "") + "BNDHAP=" + ",".join(haps)
        gt = "0/1"
        line = [contig, str(pos), ".", refb, ",".join(alleles), "50", "PASS", inf or ".", "GT:AD", f"{gt}:{ad}"]
        lines.append("\t".join(line))
        new_alleles, ovl, offs, paired = [], [], [], False
        for a, b in zip(alleles, bnds):
            if b is None or b.mate is None:
                new_alleles.append(a)
                ovl.append(0)
                continue
            paired = True
            m = b.mate
            j = getattr(b, "junction", 0)
            # Shared bases move the mate's breakpoint over them, as its CIGAR walks.
            mpos = m.pos + (walk(m.cigar, m.direction, j) if j > 0 else 0)
            if j > 0:
                offs.append(walk(b.cigar, b.direction, j))
            br = "[" if m.direction == 0 else "]"
            mate_text = f"{br}{m.contig}:{mpos}{br}"
            ins = getattr(b, "novel_ins", "")
            new_alleles.append(b.t + ins + mate_text if b.direction == 1 else mate_text + ins + b.t)
            # The haplotypes share both inner parts, less inserted or plus shared bases.
            ovl.append(len(b.inner) + len(m.inner) + j)
        if paired:
            line[4] = ",".join(new_alleles)
            lo, hi = min([0] + offs), max([0] + offs)
            add = (f";CIPOS={lo},{hi}" if lo or hi else "") + ";BNDOVL=" + ",".join(map(str, ovl))
            line[7] = add[1:] if line[7] == "." else line[7] + add
        expected.append("\t".join(line))
    with open(f"{out}/in.vcf", "w") as f:
        f.write("\n".join(header + [cols] + lines) + "\n")
    with open(f"{out}/expected.vcf", "w") as f:
        f.write("\n".join(exp_header + [cols] + expected) + "\n")


if __name__ == "__main__":
    main()
