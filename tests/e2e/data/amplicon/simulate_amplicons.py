#!/usr/bin/env python3
"""Simulated amplicon reads with known truth, written as SAM with their true
alignments (read names carry the amplicon id: "a<id>_<n>", off-target pairs
"off_<n>").

Amplicons: non-overlapping PCR products of 250-400 b with primers of 18-28 b
on a slice of a real reference. Per amplicon, read pairs of 150 b from its two
PCR ends (the ends jittered by up to 3 b in a fifth of the pairs), 0.5 %
substitutions, a 1-3 b indel in 5 % of reads. In 5 % of pairs read 1's
primer is mutated in its first two bases and soft-clipped whole, as an
aligner does with a primer it cannot place: only the rescue matches these.
3 % of pairs are off target.
"""
import argparse
import random
import sys

COMP = str.maketrans("ACGTN", "TGCAN")


def revcomp(s):
    return s.translate(COMP)[::-1]


def read_fasta(path):
    name, parts = None, []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                if name:
                    break
                name = line[1:].split()[0]
            else:
                parts.append(line.strip())
    return name, "".join(parts).upper()


def mutate(rng, bases, rate):
    out = list(bases)
    i = int(rng.expovariate(rate))  # gaps between errors, not a draw per base
    while i < len(out):
        out[i] = rng.choice([b for b in "ACGT" if b != out[i]])
        i += 1 + int(rng.expovariate(rate))
    return "".join(out)


def aligned_read(rng, ref, start, length, indel):
    """Bases, CIGAR and reference end of a read from start covering about length bases."""
    if not indel or length < 60:
        return ref[start:start + length], f"{length}M", start + length
    at = rng.randint(30, length - 30)
    n = rng.randint(1, 3)
    if rng.random() < 0.5:  # deletion of n reference bases
        bases = ref[start:start + at] + ref[start + at + n:start + length + n]
        return bases, f"{at}M{n}D{length - at}M", start + length + n
    ins = "".join(rng.choice("ACGT") for _ in range(n))
    bases = ref[start:start + at] + ins + ref[start + at:start + length - n]
    return bases, f"{at}M{n}I{length - at - n}M", start + length - n


def reverse_read(rng, ref, end, length, indel):
    """A read whose alignment ends at end (exclusive)."""
    if not indel or length < 60:
        return ref[end - length:end], f"{length}M", end - length
    at = rng.randint(30, length - 30)
    n = rng.randint(1, 3)
    if rng.random() < 0.5:
        start = end - length - n
        bases = ref[start:start + at] + ref[start + at + n:end]
        return bases, f"{at}M{n}D{length - at}M", start
    start = end - length + n
    ins = "".join(rng.choice("ACGT") for _ in range(n))
    bases = ref[start:start + at] + ins + ref[start + at:end]
    return bases, f"{at}M{n}I{length - at - n}M", start


def cigar_ref_len(cigar):
    n, total = 0, 0
    for c in cigar:
        if c.isdigit():
            n = n * 10 + int(c)
        else:
            if c in "MDN=X":
                total += n
            n = 0
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fasta", required=True)
    ap.add_argument("--start", type=int, default=500000)
    ap.add_argument("--length", type=int, default=200000)
    ap.add_argument("--contig", default="chr17")
    ap.add_argument("--amplicons", type=int, default=60)
    ap.add_argument("--fold", type=float, default=20.0)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--out", required=True, help="prefix of the outputs")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    _, whole = read_fasta(a.fasta)
    ref = whole[a.start:a.start + a.length]
    with open(a.out + ".fa", "w") as f:
        f.write(f">{a.contig}\n")
        for i in range(0, len(ref), 60):
            f.write(ref[i:i + 60] + "\n")

    amplicons = []
    pos = 1000
    step = max(700, (len(ref) - 2000) // a.amplicons)
    while len(amplicons) < a.amplicons and pos + 500 < len(ref):
        size = rng.randint(250, 400)
        if "N" not in ref[pos:pos + size]:
            left, right = rng.randint(18, 28), rng.randint(18, 28)
            amplicons.append((pos, pos + size, pos + left, pos + size - right))
        pos += step
    with open(a.out + ".bed", "w") as f, open(a.out + "_primers.bed", "w") as p:
        for i, (ps, pe, ins, ine) in enumerate(amplicons):
            f.write(f"{a.contig}\t{ps}\t{pe}\tamp{i}\t0\t+\t{ins}\t{ine}\n")
            p.write(f"{a.contig}\t{ps}\t{ins}\tamp{i}_LEFT\t1\t+\n")
            p.write(f"{a.contig}\t{ine}\t{pe}\tamp{i}_RIGHT\t1\t-\n")
    out = sys.stdout if a.out == "-" else open(a.out + ".sam", "w")
    out.write(f"@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:{a.contig}\tLN:{len(ref)}\n@RG\tID:amp\tSM:amp\tPL:ILLUMINA\n")
    n = 0

    pool = ["".join("F" if rng.random() < 0.9 else chr(33 + rng.randint(20, 40)) for _ in range(150))
            for _ in range(997)]

    def qual(k):
        return pool[rng.randrange(len(pool))][:k]

    def emit(name, flag, pos1, cigar, mpos1, tlen, bases, mc, nm):
        out.write(f"{name}\t{flag}\t{a.contig}\t{pos1}\t60\t{cigar}\t=\t{mpos1}\t{tlen}\t{bases}\t{qual(len(bases))}"
                  f"\tNM:i:{nm}\tMC:Z:{mc}\tRG:Z:amp\n")

    def pair(name, frag_start, frag_end, rescue_len=0):
        size = frag_end - frag_start
        length = min(150, size)
        b1, c1, e1 = aligned_read(rng, ref, frag_start, length, rng.random() < 0.05)
        b2, c2, s2 = reverse_read(rng, ref, frag_end, length, rng.random() < 0.05)
        b1m, b2m = mutate(rng, b1, 0.005), mutate(rng, b2, 0.005)
        nm1 = sum(x != y for x, y in zip(b1, b1m))
        nm2 = sum(x != y for x, y in zip(b2, b2m))
        p1 = frag_start
        if rescue_len and c1.endswith("M") and c1[:-1].isdigit():
            # Primer mutated in its first bases: the aligner clips the primer.
            k = rescue_len
            b1m = "".join(rng.choice([c for c in "ACGT" if c != x]) for x in b1m[:2]) + b1m[2:]
            c1 = f"{k}S{length - k}M"
            p1 = frag_start + k
        first_forward = rng.random() < 0.5
        tlen = frag_end - p1
        fwd = (0x1 | 0x2 | 0x20, p1 + 1, c1, s2 + 1, tlen, b1m, c2, nm1)
        rev = (0x1 | 0x2 | 0x10, s2 + 1, c2, p1 + 1, -tlen, b2m, c1, nm2)
        r1, r2 = (fwd, rev) if first_forward else (rev, fwd)
        emit(name, r1[0] | 0x40, r1[1], r1[2], r1[3], r1[4], r1[5], r1[6], r1[7])
        emit(name, r2[0] | 0x80, r2[1], r2[2], r2[3], r2[4], r2[5], r2[6], r2[7])

    for i, (ps, pe, ins, ine) in enumerate(amplicons):
        pairs = max(1, int(round(a.fold * (pe - ps) / 300.0)))
        for k in range(pairs):
            s, e = ps, pe
            if rng.random() < 0.2:
                s += rng.randint(-3, 3)
                e += rng.randint(-3, 3)
            rescue = ins - ps if rng.random() < 0.05 else 0
            if rescue:
                s = ps
            pair(f"a{i}_{k}", s, e, rescue)
            n += 2
    off = max(1, int(n / 2 * 0.03))
    for k in range(off):
        while True:
            s = rng.randint(200, len(ref) - 600)
            e = s + rng.randint(250, 400)
            if all(e + 10 < ps or s > pe + 10 for ps, pe, _, _ in amplicons) and "N" not in ref[s:e]:
                break
        pair(f"off_{k}", s, e)
    if out is not sys.stdout:
        out.close()


if __name__ == "__main__":
    main()
