"""Structural-variant genomes and truth of the SV sets (make_somatic_genomes.py --sv).

The reference holds two contigs. Germline SNPs (about 1 per kb, heterozygous
or homozygous) go on both haplotypes as drawn; germline structural events go
on haplotype 2 of both genomes; somatic events go on tumor haplotype 1 only.
Writes work/normal_h1.fa, normal_h2.fa, tumor_h1.fa (tumor haplotype 2 is
normal_h2.fa) and out/sv_truth.tsv, out/sv_truth.vcf.

Genomes under 200 kb get the fixture's events: somatic DEL 2 kb, tandem DUP
1 kb, INV 1.5 kb, a 500 b novel insertion and a balanced translocation
between the contigs; germline DEL 1 kb and INV 2 kb. Larger ones get the
bench set: about 60 somatic events of 50 b-50 kb of all five types (one
deletion starting 50 b before the 1,000,000 chunk edge of the first contig)
and 12 germline ones.

The realignment set (realign=True) gets one somatic 1 kb deletion on the
first contig and no SNPs; a copy of the 800 bases left of its breakpoint
(more than a read pair spans) is planted into the middle of the second
contig of the reference (ref.fa is rewritten), so the reads of that flank
and their mates map ambiguously (MAPQ < 5).

Truth junctions (sv_truth.tsv): one row per junction with both ends; an end
is the 1-based position of the base right of the breakpoint and a side, "R"
when the sequence kept at that end lies left of the breakpoint, "L" when it
lies right of it.
"""
import random
import sys

BASES = "ACGT"
COMPLEMENT = str.maketrans("ACGTN", "TGCAN")
EDGE = 1000000  # the driver's default shard size


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def read_fasta(path):
    contigs, name, parts = [], None, []
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            if name is not None:
                contigs.append((name, "".join(parts).upper()))
            name, parts = line[1:].split()[0], []
        else:
            parts.append(line)
    contigs.append((name, "".join(parts).upper()))
    return contigs


def write_fasta(path, seqs):
    with open(path, "w") as f:
        for name, s in seqs:
            f.write(">%s\n" % name)
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")


class Event:
    """kind DEL/DUP/INV/INS/BND; start 0-based; size in reference bases (INS: inserted length)."""

    def __init__(self, kind, cls, contig, start, size, contig2=None, start2=None, seq=""):
        self.kind, self.cls, self.contig, self.start, self.size = kind, cls, contig, start, size
        self.contig2, self.start2, self.seq = contig2, start2, seq

    def span(self):
        return (self.start, self.start) if self.kind == "INS" else (self.start, self.start + self.size)


class Layout:
    """Occupied reference ranges per contig, kept pad bases apart (beyond a read pair's reach)."""

    def __init__(self, lengths, pad):
        self.lengths, self.pad, self.used = lengths, pad, [[] for _ in lengths]

    def free(self, c, lo, hi):
        if lo < self.pad or hi + self.pad > self.lengths[c]:
            return False
        return all(hi + self.pad <= a or b + self.pad <= lo for a, b in self.used[c])

    def take(self, c, lo, hi):
        assert self.free(c, lo, hi), (c, lo, hi)
        self.used[c].append((lo, hi))


def fixture_events(rng, lengths):
    layout = Layout(lengths, 1000)
    out = []

    def put(kind, cls, fraction, size, c=0):
        start = int(lengths[c] * fraction) + rng.randint(-100, 100)
        e = Event(kind, cls, c, start, size)
        if kind == "INS":
            e.seq = "".join(rng.choice(BASES) for _ in range(size))
        layout.take(c, *e.span())
        out.append(e)

    put("DEL", "somatic", 0.07, 2000)
    put("DUP", "somatic", 0.20, 1000)
    put("INV", "somatic", 0.32, 1500)
    put("INS", "somatic", 0.47, 500)
    put("DEL", "germline", 0.56, 1000)
    put("INV", "germline", 0.68, 2000)
    a = int(lengths[0] * 0.88) + rng.randint(-100, 100)
    b = int(lengths[1] * 0.5) + rng.randint(-100, 100)
    layout.take(0, a, a)
    layout.take(1, b, b)
    out.append(Event("BND", "somatic", 0, a, 0, 1, b))
    return out


def bench_events(rng, lengths):
    pad = 2000
    layout = Layout(lengths, pad)
    out = []

    def size_of(kind):
        if kind == "INS":
            return int(round(10 ** rng.uniform(1.7, 2.7)))  # 50-500 b
        return int(round(10 ** rng.uniform(1.7, 4.7)))  # 50 b-50 kb

    def place(kind, cls, size, start=None, c=None):
        for _ in range(10000):
            cc = c if c is not None else (0 if rng.random() < lengths[0] / sum(lengths) else 1)
            s = start if start is not None else rng.randrange(pad, lengths[cc] - size - pad)
            e = Event(kind, cls, cc, s, size)
            if layout.free(cc, *e.span()):
                if kind == "INS":
                    e.seq = "".join(rng.choice(BASES) for _ in range(size))
                layout.take(cc, *e.span())
                out.append(e)
                return
        raise SystemExit("no room for a %s of %d b" % (kind, size))

    if lengths[0] > EDGE + 60000:
        place("DEL", "somatic", size_of("DEL"), start=EDGE - 50, c=0)
    for kind, n in (("DEL", 13), ("DUP", 12), ("INV", 12), ("INS", 12)):
        for _ in range(n):
            place(kind, "somatic", size_of(kind))
    for kind, n in (("DEL", 5), ("INV", 3), ("DUP", 2), ("INS", 2)):
        for _ in range(n):
            place(kind, "germline", size_of(kind))
    # Balanced translocations: pairs taken in order on both contigs, so the
    # exchanges nest into two derivative chromosomes.
    points = []
    for c in (0, 1):
        got = []
        while len(got) < 10:
            x = rng.randrange(pad, lengths[c] - pad)
            if layout.free(c, x, x):
                layout.take(c, x, x)
                got.append(x)
        points.append(sorted(got))
    for a, b in zip(*points):
        out.append(Event("BND", "somatic", 0, a, 0, 1, b))
    return out


def pieces_of(c, length, events):
    """The contig as pieces (c, start, end, strand) or ("seq", text) after its events."""
    pieces, at = [], 0
    for e in sorted(events, key=lambda e: e.start):
        if e.kind == "DEL":
            pieces.append((c, at, e.start, "+"))
            at = e.start + e.size
        elif e.kind == "DUP":
            pieces.append((c, at, e.start + e.size, "+"))
            at = e.start
        elif e.kind == "INV":
            pieces += [(c, at, e.start, "+"), (c, e.start, e.start + e.size, "-")]
            at = e.start + e.size
        elif e.kind == "INS":
            pieces += [(c, at, e.start, "+"), ("seq", e.seq)]
            at = e.start
    pieces.append((c, at, length, "+"))
    return pieces


def cut(pieces, points):
    """The pieces split into len(points) + 1 runs at the reference points (inside plain pieces)."""
    runs, run, points = [], [], sorted(points)
    for p in pieces:
        while points and p[0] != "seq" and p[1] < points[0] < p[2]:
            run.append((p[0], p[1], points[0], p[3]))
            runs.append(run)
            run, p = [], (p[0], points.pop(0), p[2], p[3])
        run.append(p)
    runs.append(run)
    assert not points
    return runs


def assemble(pieces, seqs):
    parts = []
    for p in pieces:
        if p[0] == "seq":
            parts.append(p[1])
        else:
            s = seqs[p[0]][p[1]:p[2]]
            parts.append(s if p[3] == "+" else revcomp(s))
    return "".join(parts)


def haplotype(names, seqs, events):
    """The two chromosomes of one haplotype after its events."""
    lengths = [len(s) for s in seqs]
    pieces = [pieces_of(c, lengths[c], [e for e in events if e.kind != "BND" and e.contig == c]) for c in (0, 1)]
    bnds = sorted((e for e in events if e.kind == "BND"), key=lambda e: e.start)
    if bnds:
        r0 = cut(pieces[0], [e.start for e in bnds])
        r1 = cut(pieces[1], [e.start2 for e in bnds])
        a, b = [], []
        for i in range(len(r0)):
            (a if i % 2 == 0 else b).extend(r0[i])
            (b if i % 2 == 0 else a).extend(r1[i])
        pieces = [a, b]
    return [(names[c] + "_h", assemble(pieces[c], seqs)) for c in (0, 1)]


def junctions(e, names):
    """(end, end) pairs of an event; an end is (contig name, 1-based base right of the breakpoint, side)."""
    c, x, n = names[e.contig], e.start, e.size
    if e.kind == "DEL":
        return [((c, x + 1, "R"), (c, x + n + 1, "L"))]
    if e.kind == "DUP":
        return [((c, x + n + 1, "R"), (c, x + 1, "L"))]
    if e.kind == "INV":
        return [((c, x + 1, "R"), (c, x + n + 1, "R")), ((c, x + 1, "L"), (c, x + n + 1, "L"))]
    if e.kind == "INS":
        return [((c, x + 1, "R"), (c, x + 1, "L"))]
    c2, y = names[e.contig2], e.start2
    return [((c, x + 1, "R"), (c2, y + 1, "L")), ((c2, y + 1, "R"), (c, x + 1, "L"))]


def vcf_rows(e, names, seqs, ident):
    """Symbolic records; a translocation as two breakend pairs (VCF 4.2)."""
    c, x, n = names[e.contig], e.start, e.size
    base = seqs[e.contig][x - 1]
    flag = ";SOMATIC" if e.cls == "somatic" else ""
    if e.kind in ("DEL", "DUP", "INV"):
        svlen = -n if e.kind == "DEL" else n
        return [(e.contig, x, [c, str(x), ident, base, "<%s>" % e.kind, ".", "PASS",
                               "SVTYPE=%s;END=%d;SVLEN=%d%s" % (e.kind, x + n, svlen, flag)])]
    if e.kind == "INS":
        return [(e.contig, x, [c, str(x), ident, base, "<INS>", ".", "PASS",
                               "SVTYPE=INS;END=%d;SVLEN=%d%s" % (x, n, flag)])]
    c2, y = names[e.contig2], e.start2
    b_before, b_at = seqs[e.contig2][y - 1], seqs[e.contig2][y]
    a_at = seqs[e.contig][x]
    rows = []
    for k, (pc, pi, pos, ref, alt, mate) in enumerate((
            (c, e.contig, x, base, "%s[%s:%d[" % (base, c2, y + 1), "b"),
            (c2, e.contig2, y + 1, b_at, "]%s:%d]%s" % (c, x, b_at), "a"),
            (c2, e.contig2, y, b_before, "%s[%s:%d[" % (b_before, c, x + 1), "d"),
            (c, e.contig, x + 1, a_at, "]%s:%d]%s" % (c2, y, a_at), "c"))):
        me = "%s_%s" % (ident, "abcd"[k])
        rows.append((pi, pos, [pc, str(pos), me, ref, alt, ".", "PASS",
                               "SVTYPE=BND;MATEID=%s_%s;EVENT=%s%s" % (ident, mate, ident, flag)]))
    return rows


PLANT = 800  # flank bases copied by the realignment set: beyond a read pair


def realign_events(ref):
    """One deletion in the middle of contig 0; its left flank planted into contig 1 (ref changed in place)."""
    start = len(ref[0]) // 2 - 500
    mid = len(ref[1]) // 2
    ref[1] = ref[1][:mid] + ref[0][start - PLANT:start] + ref[1][mid + PLANT:]
    return [Event("DEL", "somatic", 0, start, 1000)]


def main(ref_path, work, out, realign=False):
    contigs = read_fasta(ref_path)
    assert len(contigs) == 2, "the SV sets need two contigs"
    names = [c[0] for c in contigs]
    ref = [c[1] for c in contigs]
    lengths = [len(s) for s in ref]
    rng = random.Random(20261215)
    if realign:
        events = realign_events(ref)
        write_fasta(ref_path, list(zip(names, ref)))
    else:
        events = (fixture_events if sum(lengths) < 200000 else bench_events)(rng, lengths)

    # Germline SNPs, two thirds heterozygous, on their own stream.
    snp_rng = random.Random(20261216)
    h1, h2 = [list(s) for s in ref], [list(s) for s in ref]
    for c in (0, 1):
        for _ in range(0 if realign else lengths[c] // 1000):
            p = snp_rng.randrange(lengths[c])
            alt = snp_rng.choice([b for b in BASES if b != ref[c][p]])
            gt = snp_rng.choice(["0/1", "0/1", "1/1"])
            on1 = gt == "1/1" or snp_rng.random() < 0.5
            if on1:
                h1[c][p] = alt
            if gt == "1/1" or not on1:
                h2[c][p] = alt
    h1, h2 = ["".join(s) for s in h1], ["".join(s) for s in h2]

    somatic = [e for e in events if e.cls == "somatic"]
    germline = [e for e in events if e.cls == "germline"]
    write_fasta(work + "/normal_h1.fa", [(names[c] + "_h", h1[c]) for c in (0, 1)])
    write_fasta(work + "/normal_h2.fa", haplotype(names, h2, germline))
    write_fasta(work + "/tumor_h1.fa", haplotype(names, h1, somatic))

    counters = {}
    rows_tsv, rows_vcf = [], []
    order = sorted(events, key=lambda e: (e.contig, e.start))
    for e in order:
        key = (e.cls, e.kind)
        counters[key] = counters.get(key, 0) + 1
        ident = "%s_%s_%d" % ("som" if e.cls == "somatic" else "germ", e.kind.lower(), counters[key])
        for x, y in junctions(e, names):
            rows_tsv.append("\t".join([ident, e.kind, str(e.size), e.cls, x[0], str(x[1]), x[2], y[0], str(y[1]),
                                       y[2]]))
        rows_vcf += vcf_rows(e, names, ref, ident)
    with open(out + "/sv_truth.tsv", "w") as f:
        f.write("#id\ttype\tsize\tclass\tchrom1\tpos1\tside1\tchrom2\tpos2\tside2\n")
        f.write("".join(r + "\n" for r in rows_tsv))
    with open(out + "/sv_truth.vcf", "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for c in (0, 1):
            f.write("##contig=<ID=%s,length=%d>\n" % (names[c], lengths[c]))
        f.write('##ALT=<ID=DEL,Description="Deletion">\n##ALT=<ID=DUP,Description="Tandem duplication">\n'
                '##ALT=<ID=INV,Description="Inversion">\n##ALT=<ID=INS,Description="Novel insertion">\n'
                '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type of structural variant">\n'
                '##INFO=<ID=END,Number=1,Type=Integer,Description="End position of the variant">\n'
                '##INFO=<ID=SVLEN,Number=1,Type=Integer,Description="Length of the variant">\n'
                '##INFO=<ID=MATEID,Number=1,Type=String,Description="ID of the mate breakend">\n'
                '##INFO=<ID=EVENT,Number=1,Type=String,Description="ID of the event">\n'
                '##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description="Somatic (tumor haplotype 1 only)">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for _, _, r in sorted(rows_vcf, key=lambda r: (r[0], r[1])):
            f.write("\t".join(r) + "\n")
    kinds = {}
    for e in events:
        kinds[(e.cls, e.kind)] = kinds.get((e.cls, e.kind), 0) + 1
    print("SV events: " + ", ".join("%s %s %d" % (k[0], k[1], v) for k, v in sorted(kinds.items())),
          file=sys.stderr)
