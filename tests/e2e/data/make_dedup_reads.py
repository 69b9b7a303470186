#!/usr/bin/env python3
"""Simulated 2x150 read pairs with PCR and optical copies, far and
cross-contig mates, for the duplicate-marking cases. Writes unsorted SAM on
standard output. Fixed seed; alignments are the simulated truth."""
import random
import sys

SEED = 20261213
READ = 150


def load_fasta(path):
    seqs, name, parts = {}, None, []
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            if name:
                seqs[name] = "".join(parts)
            name, parts = line[1:].split()[0], []
        else:
            parts.append(line.upper())
    if name:
        seqs[name] = "".join(parts)
    return seqs


COMP = str.maketrans("ACGTN", "TGCAN")


def main():
    ref_path, pairs = sys.argv[1], int(sys.argv[2])
    rnd = random.Random(SEED)
    ref = load_fasta(ref_path)
    contigs = list(ref)
    groups = [("rgA", "libA"), ("rgB", "libA"), ("rgC", "libB")]
    print("@HD\tVN:1.6\tSO:unsorted")
    for c in contigs:
        print("@SQ\tSN:%s\tLN:%d" % (c, len(ref[c])))
    for rg, lb in groups:
        print("@RG\tID:%s\tSM:sample1\tLB:%s\tPU:FC.%s\tPL:ILLUMINA" % (rg, lb, rg))
    out = []
    used = set()

    def new_name(tile=None, near=None):
        while True:
            lane = 1
            t = tile if tile is not None else rnd.randint(1101, 1116)
            if near:
                x = near[0] + rnd.choice((-1, 1)) * rnd.randint(10, 90)
                y = near[1] + rnd.choice((-1, 1)) * rnd.randint(10, 90)
            else:
                x, y = rnd.randint(1000, 30000), rnd.randint(1000, 30000)
            key = (lane, t, x, y)
            if key not in used:
                used.add(key)
                return "SIM:1:FC:%d:%d:%d:%d" % key, (t, x, y)

    def read_bases(contig, pos, reverse):
        s = ref[contig][pos:pos + READ]
        b = []
        for ch in s:
            b.append(rnd.choice("ACGT") if ch == "N" or rnd.random() < 0.004 else ch)
        return "".join(b)

    def make_pair():
        contig = rnd.choice(contigs)
        size = len(ref[contig])
        kind = rnd.random()
        frag = max(200, int(rnd.gauss(350, 50)))
        p1 = rnd.randint(100, size - 25000)
        c2 = contig
        if kind < 0.03:  # mates 2-20 kb apart
            p2 = p1 + rnd.randint(2000, 20000)
        elif kind < 0.04:  # mate on the other contig
            c2 = contigs[1 - contigs.index(contig)]
            p2 = rnd.randint(100, len(ref[c2]) - READ - 100)
        else:
            p2 = p1 + frag - READ
        r1rev = rnd.random() < 0.5
        unmapped2 = kind > 0.995
        ends = []
        for contig_i, pos, rev in ((contig, p1, r1rev), (c2, p2, not r1rev)):
            bases = read_bases(contig_i, pos, rev)
            cigar = "%dM" % READ
            clip = rnd.random() < 0.05
            if clip:  # a 5' soft clip of 5 mismatching bases
                if not rev:
                    bases = "".join(rnd.choice("ACGT") for _ in range(5)) + bases[5:]
                    cigar, pos = "5S%dM" % (READ - 5), pos + 5
                else:
                    bases = bases[:-5] + "".join(rnd.choice("ACGT") for _ in range(5))
                    cigar = "%dM5S" % (READ - 5)
            quals = [rnd.randint(26, 40) for _ in range(READ)]
            ends.append([contig_i, pos, rev, cigar, bases, quals])
        if unmapped2:
            ends[1][0], ends[1][1], ends[1][3] = ends[0][0], ends[0][1], "*"
        return ends, unmapped2

    def emit(name, ends, unmapped2, rg):
        def span(e):
            n = 0
            for num, op in __import__("re").findall(r"(\d+)([MS])", e[3]):
                if op == "M":
                    n += int(num)
            return n
        five = []
        for e in ends:
            five.append(e[1] + span(e) - 1 if e[2] else e[1])
        for i, e in enumerate(ends):
            m = ends[1 - i]
            flag = 0x1 | (0x40 if i == 0 else 0x80)
            unm = unmapped2 and i == 1
            munm = unmapped2 and i == 0
            if unm:
                flag |= 0x4
            if munm:
                flag |= 0x8
            if e[2] and not unm:
                flag |= 0x10
            if m[2] and not munm:
                flag |= 0x20
            tlen = 0
            if not unmapped2 and e[0] == m[0]:
                d = five[1 - i] - five[i]
                tlen = d + 1 if d > 0 else d - 1 if d < 0 else 0
                if abs(tlen) < 1000:
                    flag |= 0x2
            seq, qual = e[4], e[5]
            if flag & 0x10:
                seq = seq.translate(COMP)[::-1]
                qual = qual[::-1]
            mq = 0 if unm else 60
            rname = e[0]
            rnext = "=" if m[0] == e[0] else m[0]
            cigar = "*" if unm else e[3]
            out.append("\t".join(map(str, [name, flag, rname, e[1] + 1, mq, cigar, rnext, m[1] + 1, tlen, seq,
                                           "".join(chr(q + 33) for q in qual), "RG:Z:" + rg])))

    for _ in range(pairs):
        ends, unmapped2 = make_pair()
        rg = rnd.choice(groups)[0]
        name, spot = new_name()
        emit(name, ends, unmapped2, rg)
        if rnd.random() < 0.15:
            # Copies of this pair: PCR copies anywhere, optical ones next to
            # the original on its tile; each with its own quality loss so
            # that no two copies tie in summed score.
            ncopies = rnd.choice((1, 1, 1, 2, 3))
            deltas = rnd.sample(range(1, 11), ncopies)
            for k in range(ncopies):
                optical = rnd.random() < 0.4
                cname, _ = new_name(spot[0], spot[1:]) if optical else new_name()
                copy = []
                for e in ends:
                    quals = list(e[5])
                    for j in rnd.sample(range(READ), 3):
                        quals[j] -= deltas[k]
                    copy.append([e[0], e[1], e[2], e[3], e[4], quals])
                emit(cname, copy, unmapped2, rg)
    # A few fragments (single-end reads) over the same spots.
    for _ in range(pairs // 100):
        contig = rnd.choice(contigs)
        pos = rnd.randint(100, len(ref[contig]) - 400)
        rev = rnd.random() < 0.5
        bases = read_bases(contig, pos, rev)
        quals = [rnd.randint(26, 40) for _ in range(READ)]
        name, _ = new_name()
        flag = 0x10 if rev else 0
        if rev:
            bases, quals = bases.translate(COMP)[::-1], quals[::-1]
        out.append("\t".join(map(str, [name, flag, contig, pos + 1, 60, "%dM" % READ, "*", 0, 0, bases,
                                       "".join(chr(q + 33) for q in quals), "RG:Z:" + rnd.choice(groups)[0]])))
    for line in out:
        print(line)


if __name__ == "__main__":
    main()
