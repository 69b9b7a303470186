#!/usr/bin/env python3
"""Independent checks of RNA junction splitting over `samtools view` text.

  rna_split_check.py oracle INPUT.txt OUTPUT.txt [FROM:TO]
      Splits every input record at its N operations by the splitting rules
      (hard clips standing for the rest of the read, D/N next to a clip
      folded into it, no piece without an aligned base), applies the mapping
      quality rewrite to placed records, and requires the multiset of
      (QNAME FLAG RNAME POS MAPQ CIGAR RNEXT PNEXT TLEN SEQ QUAL) of OUTPUT to
      equal it.
  rna_split_check.py overhang INPUT.txt IGNORED.txt CLIPPED.txt
      Each record of CLIPPED differs from its counterpart in IGNORED (the run
      with --ignore_overhang) only by hard clips at its ends, each of at most
      40 bases and at most half the piece, cut at a junction end that another
      input read carries. Prints the number of clipped records.
"""
import collections
import re
import sys

CIGAR_RE = re.compile(r"(\d+)([MIDNSHP=X])")


def parse_cigar(text):
    return [(op, int(n)) for n, op in CIGAR_RE.findall(text)]


def cigar_text(ops):
    return "".join("%d%s" % (n, op) for op, n in ops) or "*"


def records(path):
    out = []
    with open(path) as f:
        for line in f:
            out.append(line.rstrip("\n").split("\t"))
    return out


def ref_len(ops):
    return sum(n for op, n in ops if op in "MDN=X")


def query_len(ops):
    return sum(n for op, n in ops if op in "MIS=X")


def soft(ops, leading):
    seq = ops if leading else ops[::-1]
    i = 0
    while i < len(seq) and seq[i][0] == "H":
        i += 1
    total = 0
    while i < len(seq) and seq[i][0] == "S":
        total += seq[i][1]
        i += 1
    return total


def fold_clips(ops, pos):
    """D and N next to a leading / trailing H join it; the start moves."""
    ops = [list(o) for o in ops]
    if len(ops) > 1 and ops[0][0] == "H":
        while len(ops) > 1 and ops[1][0] in "DN":
            ops[0][1] += ops[1][1]
            pos += ops[1][1]
            del ops[1]
    if len(ops) > 1 and ops[-1][0] == "H":
        while len(ops) > 1 and ops[-2][0] in "DN":
            ops[-1][1] += ops[-2][1]
            del ops[-2]
    return [tuple(o) for o in ops], pos


def split(fields):
    cig = fields[5]
    if fields[2] == "*" or cig == "*" or "N" not in cig:
        return [fields]
    ops = parse_cigar(cig)
    pos0 = int(fields[3]) - 1
    aln_end = pos0 + ref_len(ops)
    lead, trail = soft(ops, True), soft(ops, False)
    n = len(ops)
    cuts = [i for i, (op, _) in enumerate(ops) if op == "N"]
    bounds = []
    first = 0
    for c in cuts:
        bounds.append((first, c))
        first = c + 1
    bounds.append((first, n))
    out = []
    for f, e in bounds:
        part = ops[f:e]
        if not any(op in "M=X" for op, _ in part):
            continue
        start = pos0 + ref_len(ops[:f])
        end = pos0 + ref_len(ops[:e])
        offset = query_len(ops[:f])
        count = query_len(part)
        new = list(part)
        if f > 0 and lead + start - pos0 > 0:
            new.insert(0, ("H", lead + start - pos0))
        if e < n - 1 and trail + aln_end - end > 0:
            new.append(("H", trail + aln_end - end))
        new, start = fold_clips(new, start)
        seq = fields[9] if fields[9] == "*" else fields[9][offset:offset + count]
        qual = fields[10] if fields[10] == "*" else fields[10][offset:offset + count]
        piece = list(fields)
        piece[3] = str(start + 1)
        piece[5] = cigar_text(new)
        piece[9], piece[10] = seq, qual
        out.append(piece)
    return out


def key(fields):
    return tuple(fields[:11])


def oracle(inp, outp, mapq):
    expected = collections.Counter()
    for rec in records(inp):
        for piece in split(rec):
            if mapq and piece[2] != "*" and int(piece[4]) == mapq[0]:
                piece = list(piece)
                piece[4] = str(mapq[1])
            expected[key(piece)] += 1
    got = collections.Counter(key(r) for r in records(outp))
    if got != expected:
        missing = expected - got
        extra = got - expected
        for k in list(missing)[:5]:
            print("missing:", "\t".join(k[:9]), file=sys.stderr)
        for k in list(extra)[:5]:
            print("extra:  ", "\t".join(k[:9]), file=sys.stderr)
        sys.exit("oracle: %d missing, %d extra of %d expected" %
                 (sum(missing.values()), sum(extra.values()), sum(expected.values())))
    print("oracle: %d records equal" % sum(expected.values()))


def junctions(inp):
    """Junction (start, end) -> read names carrying it."""
    out = collections.defaultdict(set)
    for rec in records(inp):
        if rec[5] == "*" or rec[2] == "*":
            continue
        p = int(rec[3]) - 1
        for op, n in parse_cigar(rec[5]):
            if op == "N":
                out[(rec[2], p, p + n)].add(rec[0])
            if op in "MDN=X":
                p += n
    return out


def overhang(inp, ignored, clipped):
    known = junctions(inp)
    starts = collections.defaultdict(set)
    ends = collections.defaultdict(set)
    for (contig, s, e), names in known.items():
        starts[(contig, s)] |= names
        ends[(contig, e)] |= names
    def groups(path):
        g = collections.defaultdict(list)
        for r in records(path):
            g[(r[0], r[1])].append(r)
        for v in g.values():
            v.sort(key=lambda r: (r[2], int(r[3])))
        return g
    a, b = groups(ignored), groups(clipped)
    if set(a) != set(b):
        sys.exit("overhang: the two runs hold other reads")
    count = 0
    for k in a:
        if len(a[k]) != len(b[k]):
            sys.exit("overhang: %s has %d pieces, %d without clipping" % (k[0], len(b[k]), len(a[k])))
        for x, y in zip(a[k], b[k]):
            if x == y:
                continue
            count += 1
            same = [i for i in (0, 1, 2, 4, 6, 7, 8)]
            if any(x[i] != y[i] for i in same):
                sys.exit("overhang: %s: fields other than POS, CIGAR, SEQ, QUAL differ" % x[0])
            n = len(x[9])
            # y's bases are x's without h leading and t trailing ones.
            found = None
            for h in range(0, min(40, n // 2) + 1):
                t = n - h - len(y[9])
                if 0 <= t <= min(40, n // 2) and x[9][h:n - t] == y[9] and x[10][h:n - t] == y[10]:
                    found = (h, t)
                    break
            if not found:
                sys.exit("overhang: %s: %s -> %s is not a clip of at most 40 bases and half the piece" %
                         (x[0], x[5], y[5]))
            h, t = found
            xo, yo = parse_cigar(x[5]), parse_cigar(y[5])
            pos = int(y[3]) - 1
            if h and not starts_or_ends(ends, y[2], pos, x[0]):
                sys.exit("overhang: %s: head cut at %d, no junction ends there" % (x[0], pos + 1))
            end = pos + ref_len(yo)
            if t and not starts_or_ends(starts, y[2], end, x[0]):
                sys.exit("overhang: %s: tail cut at %d, no junction starts there" % (x[0], end))
            if yo[0][0] != "H" and h or yo[-1][0] != "H" and t:
                sys.exit("overhang: %s: %s has no hard clip where bases were cut" % (x[0], y[5]))
    print("overhang: %d records clipped" % count)


def starts_or_ends(table, contig, pos, name):
    return bool(table.get((contig, pos), set()) - {name})


def main():
    mode = sys.argv[1]
    if mode == "oracle":
        mapq = None
        if len(sys.argv) > 4:
            mapq = tuple(int(v) for v in sys.argv[4].split(":"))
        oracle(sys.argv[2], sys.argv[3], mapq)
    elif mode == "overhang":
        overhang(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
