#!/usr/bin/env python3
"""Why the stray carriers of split indels were left where they are.

Reads the 0x2 trace of a one-thread Realigner run (`dbglevel=2 driver -t 1 ...
2>trace.txt`) and the `placement.py --list-split` listing of its output, and
for each stray carrier prints the cleaned event that held it, whether it went
to the reads left as they are or was scored, its mismatch-quality sum at its
own start (`mismatchScore`) and along its own alignment (`alignedScore`), its
best sum and shift on each consensus (the best one marked *), the bases where
it mismatches the best consensus but not its own alignment, and whether the
scoring put it in the realigned list. The consensus totals are recomputed from
the traced reads with the scoring rules (best shift, a read counting for a
consensus only when its best sum is at most its alignedScore and below its
mismatchScore, duplicates not voting) and checked against the traced
improvement.

Usage: strays.py TRACE LISTING [--bam NAME]   (NAME: the listing's BAM, default out)
"""
import argparse
import re
import sys

CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")
CONSENSUS = re.compile(r"Consensus\((\d+):([A-Za-z]*):([^:]*):(-?\d+)\)")


def parse_listing(path, bam):
    """[(truth text, [name, flag, pos, cigar])] of the listing's section for bam."""
    out = []
    truth = None
    section = False
    for line in open(path):
        if line.startswith("Split indels of "):
            section = line.split()[3] == bam
            continue
        if not section:
            continue
        m = re.match(r"(\S+:\d+ [ID]\d+)  placements", line)
        if m:
            truth = m.group(1)
        elif line.startswith("    ") and truth:
            out.append((truth, line.split()[:4]))
    return out


def parse_trace(path):
    """The cleaned events of a 0x2 trace, each a dict."""
    events = []
    ev = None
    section = None
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("clean reads for "):
            ev = dict(head=line[len("clean reads for "):], reads=[], cons=[], ref=set(), alt=[], realigned={},
                      improve=None, best=None, reduce="")
            events.append(ev)
            section = "reads"
            continue
        if ev is None:
            continue
        if section == "reads":
            if line == "-----":
                section = None
            else:
                ev["reads"].append(line.split("\t"))
        elif line.startswith("leftMostIndex="):
            ev["w"] = int(line.split()[0].split("=")[1]) - 1
            ev["text"] = line.split("ref=", 1)[1]
        elif line in ("altConsenses:", "refReads:", "altReads:"):
            section = line[:-1]
        elif line.startswith("bestConsensus:"):
            section = None
            ev["best"] = CONSENSUS.match(line[len("bestConsensus:"):]).group(2)
        elif line.startswith("readIdx"):
            ev["realigned"] = dict(tuple(map(int, x.split("-"))) for x in line.split(":")[1:])
        elif line.startswith("realign improve:"):
            ev["improve"] = int(line.split(":")[1].split("*")[0]) / 1000
        elif line.startswith("nOrgMismatch"):
            ev["reduce"] = line
        elif line.startswith("readsNotToClean:"):
            ev = None
        elif section == "altConsenses" and line.startswith("Consensus("):
            m = CONSENSUS.match(line)
            ev["cons"].append((int(m.group(1)), m.group(2), m.group(3)))
        elif section == "refReads":
            f = line.split("\t")
            ev["ref"].add((f[0], f[3]))
        elif section == "altReads" and line.startswith("ns="):
            m = re.match(r"ns=-?\d+ mismatchScore=(\d+) alignedScore=(\d+)", line)
            ev["alt"].append((line.split("\t")[1], int(m.group(1)), int(m.group(2))))
    return events


def clips(cigar):
    ops = CIGAR.findall(cigar)
    lead = trail = 0
    i = 0
    while i < len(ops) and ops[i][1] in "SHP":
        lead += int(ops[i][0]) if ops[i][1] == "S" else 0
        i += 1
    j = len(ops) - 1
    while j >= i and ops[j][1] in "SHP":
        trail += int(ops[j][0]) if ops[j][1] == "S" else 0
        j -= 1
    return lead, trail


class Read:
    def __init__(self, rec):
        self.name, self.flag, self.pos, self.cigar = rec[0], int(rec[1]), int(rec[3]) - 1, rec[5]
        self.seq, self.qual = rec[9], [ord(c) - 33 for c in rec[10]]
        self.lead, self.trail = clips(self.cigar)

    def mismatches(self, cons, w, shift):
        """(read index, quality) of the clipped bases that differ from cons (A, C, G, T only), and the
        sum with 99 per base off cons."""
        n = len(self.seq) - self.lead - self.trail
        o = self.pos + shift - w
        out, off = [], 0
        for i in range(n):
            p = o + i
            if p < 0 or p >= len(cons):
                off += 99
                continue
            a, c = self.seq[self.lead + i], cons[p]
            if a != c and a in "ACGT" and c in "ACGT":
                out.append((self.lead + i, self.qual[self.lead + i]))
        return out, off + sum(q for _, q in out)

    def best(self, cons, w):
        n = len(self.seq) - self.lead - self.trail
        best = self.mismatches(cons, w, 0)[1]
        shift = 0
        if n > len(cons) or best == 0:
            return best, 0
        first = w - self.pos
        for k in range(first, first + len(cons) - n + 1):
            if k == 0:
                continue
            s = self.mismatches(cons, w, k)[1]
            if s < best:
                best, shift = s, k
                if best == 0:
                    break
        return best, shift

    def own(self, text, w):
        """Read indices that mismatch the reference along the read's CIGAR."""
        out = set()
        r, q = self.pos - w, 0
        for length, op in CIGAR.findall(self.cigar):
            length = int(length)
            if op in "M=X":
                out.update(q + k for k in range(length) if 0 <= r + k < len(text) and self.seq[q + k] != text[r + k])
                r, q = r + length, q + length
            elif op in "IS":
                q += length
            elif op in "DN":
                r += length
        return out


def totals(ev):
    """Recomputed total of every consensus, and the raw mismatch sum."""
    alt = [Read(r) for r in ev["reads"] if (r[0], r[3]) not in ev["ref"]]
    raw = sum(ms for (_, ms, _), a in zip(ev["alt"], alt) if not a.flag & 0x400)
    out = []
    for _, seq, _ in ev["cons"]:
        total = 0
        for (_, ms, al), a in zip(ev["alt"], alt):
            b = a.best(seq, ev["w"])[0]
            total += 0 if a.flag & 0x400 else (b if b <= al and b < ms else ms)
        out.append(total)
    return raw, out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("trace")
    ap.add_argument("listing")
    ap.add_argument("--bam", default="out")
    a = ap.parse_args()
    events = parse_trace(a.trace)
    for truth, (name, flag, pos, cigar) in parse_listing(a.listing, a.bam):
        print("%s  stray %s %s %s %s" % (truth, name, flag, pos, cigar))
        found = False
        for ev in events:
            recs = [r for r in ev["reads"] if r[0] == name and r[3] == pos]
            if not recs:
                continue
            found = True
            read = Read(recs[0])
            raw, tot = totals(ev)
            best = min(tot) if tot else None
            check = "" if best is None or abs((raw - best) * 0.1 - ev["improve"]) < 0.05 else "  RECOMPUTED DIFFERS"
            print("  event %s: improvement %s, %s%s" % (ev["head"], ev["improve"], ev["reduce"], check))
            if (recs[0][0], recs[0][3]) in ev["ref"]:
                print("  left as it is (fits the reference ungapped)")
                continue
            alt = [r for r in ev["reads"] if (r[0], r[3]) not in ev["ref"]]
            i = alt.index(recs[0])
            _, ms, al = ev["alt"][i]
            print("  altReads[%d] mismatchScore=%d alignedScore=%d realigned=%s" %
                  (i, ms, al, "no" if i not in ev["realigned"] else "at offset %d" % ev["realigned"][i]))
            own = read.own(ev["text"], ev["w"])
            for (off, seq, cg), t in zip(ev["cons"], tot):
                b, k = read.best(seq, ev["w"])
                mark = "*" if seq == ev["best"] else " "
                print("   %s consensus %d:%s total %d: read's best %d at shift %d" % (mark, off, cg, t, b, k))
                if mark == "*":
                    extra = [(j, q) for j, q in read.mismatches(seq, ev["w"], k)[0] if j not in own]
                    print("      mismatches not in its own alignment (read base, Q): %s" %
                          (" ".join("%d,Q%d" % x for x in extra) if len(extra) <= 5 else "%d bases" % len(extra)))
        if not found:
            print("  in no cleaned event")


if __name__ == "__main__":
    sys.exit(main())
