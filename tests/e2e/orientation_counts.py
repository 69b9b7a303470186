#!/usr/bin/env python3
"""Independent counter (pysam) of the orientation-bias evidence, checked against the
statistics files of one OrientationBias run (--f1r2_stats PREFIX).

Usage: orientation_counts.py REF BAM SAMPLE PREFIX [--max-depth 200] [--trim 0|1]
                             [--mpileup] [--min-base-qual 20] [--max-indel-ratio 0.01]

Per reference position (the first and last of a contig excepted) it counts the bases
of SAMPLE's reads with quality > min base quality, split by orientation (F1R2: the
paired-and-first bits 0x1|0x40 both set differ from the reverse bit 0x10), over reads
that pass the flag mask 0x360704 (unmapped, secondary, QC-failed, duplicate, MAPQ 255,
N in the CIGAR), MAPQ >= 20 and length >= 30; pairs with |template| <= 100 on opposite
strands lose the bases past the mate's end. Indel marks: a match block before a D or
after an I with a good base there. A position passes with depth * ratio >= marks (single
precision) and median MAPQ >= 50; it goes to a depth histogram (0 or 1 alt read) or to
the alt table (2 or more). Palindrome clipping (--trim 1) is not modelled: run with
--trim_itr_errors 0.
Checks: every alt-table line in order, both histogram files cell by cell, histogram totals
plus alt lines = passing positions, and with --mpileup the ref and alt counts of every
alt line against samtools mpileup -A -B -x -q 20 -Q 21 -d 0. Exits 1 on a difference, 77
without pysam or samtools.
"""
import argparse
import shutil
import struct
import subprocess
import sys

try:
    import pysam
except ImportError:
    print("pysam missing: skipped", file=sys.stderr)
    sys.exit(77)

BASES = "ACGT"
COMP = {"A": "T", "C": "G", "G": "C", "T": "A"}
MASK = 0x4 | 0x100 | 0x200 | 0x400


def usable(r):
    if r.flag & MASK or r.mapping_quality == 255 or r.mapping_quality < 20:
        return False
    if r.query_length < 30 or r.cigartuples is None:
        return False
    if any(op == 3 for op, _ in r.cigartuples):  # N
        return False
    return r.reference_end is not None and r.reference_end > r.reference_start


def window(r):
    lo, hi = r.reference_start, r.reference_end
    t = r.template_length
    f = r.flag
    rev = bool(f & 0x10)
    if t != 0 and t <= 100 and (f & 0xD) == 0x1 and rev != bool(f & 0x20):
        if not rev:
            if r.next_reference_start + t >= r.reference_start:
                hi = min(hi, r.reference_start + abs(t))
        elif r.reference_end > r.next_reference_start + 1:
            lo = max(lo, r.next_reference_start)
    return lo, hi


def count(ref_seq, reads, n, min_bq):
    bases = [[0] * 4 for _ in range(n)]
    f1r2 = [[0] * 4 for _ in range(n)]
    indels = [0] * n
    mapqs = [[] for _ in range(n)]
    for r in reads:
        lo, hi = window(r)
        if lo >= hi:
            continue
        is_f1r2 = ((r.flag & 0x41) == 0x41) != bool(r.flag & 0x10)
        seq, qual, q = r.query_sequence, r.query_qualities, r.mapping_quality
        cig = r.cigartuples
        rpos, qpos = r.reference_start, 0
        for i, (op, ln) in enumerate(cig):
            if op in (0, 7, 8):
                s, e = max(rpos, lo), min(rpos + ln, hi)
                if s < e:
                    qs = qpos + (s - rpos)
                    qe = qs + (e - s)
                    nxt = cig[i + 1][0] if i + 1 < len(cig) else None
                    prv = cig[i - 1][0] if i > 0 else None
                    marked = False
                    if e == rpos + ln and nxt == 2 and qual[qe - 1] > min_bq:
                        indels[e - 1] += 1
                        marked = True
                    if not (marked and e - s == 1) and s == rpos and prv == 1 and qual[qs] > min_bq:
                        indels[s] += 1
                    for p in range(s, e):
                        o = qs + p - s
                        b = seq[o]
                        if qual[o] > min_bq and b in BASES:
                            k = BASES.index(b)
                            bases[p][k] += 1
                            mapqs[p].append(q)
                            if is_f1r2:
                                f1r2[p][k] += 1
                rpos += ln
                qpos += ln
            elif op == 2:
                if min_bq <= 15:
                    for p in range(max(rpos, lo), min(rpos + ln, hi)):
                        indels[p] += 1
                        mapqs[p].append(q)
                rpos += ln
            elif op == 3:
                rpos += ln
            elif op in (1, 4):
                qpos += ln
    return bases, f1r2, indels, mapqs


def f32(x):
    """x rounded to single precision."""
    return struct.unpack("f", struct.pack("f", x))[0]


def median(v):
    if not v:
        return 0
    v = sorted(v)
    m = len(v) // 2
    return v[m] if len(v) % 2 else (v[m - 1] + v[m]) // 2


def expected(ref, bam, sample, min_bq, ratio):
    """Alt lines (with positions) and histogram cells by (name, depth)."""
    fa = pysam.FastaFile(ref)
    groups = {rg["ID"] for rg in bam.header.to_dict().get("RG", []) if rg.get("SM") == sample}
    alt_lines, ref_hist, alt_hist, passing = [], {}, {}, 0
    for contig, length in zip(fa.references, fa.lengths):
        seq = fa.fetch(contig).upper()
        reads = [r for r in bam.fetch(contig) if r.has_tag("RG") and r.get_tag("RG") in groups and usable(r)]
        bases, f1r2, indels, mapqs = count(seq, reads, length, min_bq)
        for p in range(1, length - 1):
            ctx = seq[p - 1:p + 2]
            if "N" in ctx or ctx[1] not in BASES:
                continue
            depth = sum(bases[p])
            if depth == 0:
                continue
            if not (f32(f32(depth) * f32(ratio)) >= indels[p]):
                continue
            if median(mapqs[p]) < 50:
                continue
            passing += 1
            r = BASES.index(ctx[1])
            alt = -1
            for b in range(4):
                if b != r and bases[p][b] >= 1 and (alt < 0 or bases[p][b] > bases[p][alt]):
                    alt = b
            nalt = int(bases[p][alt]) if alt >= 0 else 0
            if nalt == 0:
                ref_hist[(ctx, depth)] = ref_hist.get((ctx, depth), 0) + 1
            elif nalt == 1:
                name = "%s_%s_%s" % (ctx, BASES[alt], "F1R2" if f1r2[p][alt] >= 1 else "F2R1")
                alt_hist[(name, depth)] = alt_hist.get((name, depth), 0) + 1
            else:
                line = "%s\t%d\t%d\t%d\t%d\t%d\t%s" % (ctx, bases[p][r], nalt, f1r2[p][r], f1r2[p][alt],
                                                       bases[p][r] + nalt, BASES[alt])
                alt_lines.append((contig, p, line))
    return alt_lines, ref_hist, alt_hist, passing


def read_histogram(path, max_depth):
    with open(path) as f:
        rows = f.read().split("\n")
    assert rows[0] == "## htsjdk.samtools.metrics.StringHeader", path
    assert rows[3] == "## HISTOGRAM    java.lang.Integer", path
    names = rows[4].split("\t")[1:]
    cells = {}
    data = [r for r in rows[5:] if r]
    assert len(data) == max_depth, "%s: %d rows" % (path, len(data))
    for row in data:
        f = row.split("\t")
        for name, v in zip(names, f[1:]):
            if int(v):
                cells[(name, int(f[0]))] = int(v)
    return names, cells


def binned(cells, max_depth):
    out = {}
    for (name, d), v in cells.items():
        k = (name, min(d, max_depth))
        out[k] = out.get(k, 0) + v
    return out


def mpileup_counts(ref, bam_path, sites, sample):
    """Base counts of the sites from samtools mpileup, one call per contig."""
    out = {}
    by_contig = {}
    for contig, p, _ in sites:
        by_contig.setdefault(contig, []).append(p)
    for contig, ps in by_contig.items():
        with open("mp_regions.bed", "w") as f:
            for p in sorted(set(ps)):
                f.write("%s\t%d\t%d\n" % (contig, p, p + 1))
        text = subprocess.run(["samtools", "mpileup", "-A", "-B", "-x", "-q", "20", "-Q", "21", "-d", "0",
                               "-f", ref, "-l", "mp_regions.bed", bam_path], check=True, capture_output=True,
                              text=True).stdout
        for row in text.splitlines():
            f = row.split("\t")
            p, refb, pile = int(f[1]) - 1, f[2].upper(), f[4]
            counts = dict.fromkeys(BASES, 0)
            i = 0
            while i < len(pile):
                c = pile[i]
                if c == "^":
                    i += 2
                    continue
                if c in "+-":
                    j = i + 1
                    while j < len(pile) and pile[j].isdigit():
                        j += 1
                    i = j + int(pile[i + 1:j])
                    continue
                if c in ".,":
                    counts[refb] += 1
                elif c.upper() in BASES:
                    counts[c.upper()] += 1
                i += 1
            out[(contig, p)] = counts
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("bam")
    ap.add_argument("sample")
    ap.add_argument("prefix")
    ap.add_argument("--max-depth", type=int, default=200)
    ap.add_argument("--min-base-qual", type=int, default=20)
    ap.add_argument("--max-indel-ratio", type=float, default=0.01)
    ap.add_argument("--mpileup", action="store_true")
    a = ap.parse_args()
    bam = pysam.AlignmentFile(a.bam)
    alt_lines, ref_hist, alt_hist, passing = expected(a.ref, bam, a.sample, a.min_base_qual, a.max_indel_ratio)
    errors = []
    with open(a.prefix + ".alt_table") as f:
        table = f.read().split("\n")
    if table[0] != "#<METADATA>SAMPLE=" + a.sample or table[1] != "context\tref_count\talt_count\tref_f1r2\t" \
            "alt_f1r2\tdepth\talt":
        errors.append("alt table heading: %r" % table[:2])
    got = [t for t in table[2:] if t]
    want = [line for _, _, line in alt_lines]
    if got != want:
        for i, (g, w) in enumerate(zip(got + [""] * len(want), want + [""] * len(got))):
            if g != w:
                errors.append("alt line %d: got %r, want %r (%s)" % (i + 1, g, w,
                                                                     alt_lines[i][:2] if i < len(alt_lines) else ""))
                break
        errors.append("alt lines: %d, want %d" % (len(got), len(want)))
    ref_names, ref_cells = read_histogram(a.prefix + ".ref_histogram", a.max_depth)
    alt_names, alt_cells = read_histogram(a.prefix + ".alt_histogram", a.max_depth)
    if len(ref_names) != 64 or len(alt_names) != 384:
        errors.append("histogram columns %d / %d" % (len(ref_names), len(alt_names)))
    for what, got_cells, want_cells in (("ref", ref_cells, binned(ref_hist, a.max_depth)),
                                        ("alt", alt_cells, binned(alt_hist, a.max_depth))):
        if got_cells != want_cells:
            diff = sorted(set(got_cells.items()) ^ set(want_cells.items()))[:5]
            errors.append("%s histogram differs: %s" % (what, diff))
    total = sum(ref_cells.values()) + sum(alt_cells.values()) + len(got)
    if total != passing:
        errors.append("histogram totals + alt lines %d, passing positions %d" % (total, passing))
    if a.mpileup:
        if shutil.which("samtools") is None:
            print("samtools missing: skipped", file=sys.stderr)
            sys.exit(77)
        pile = mpileup_counts(a.ref, a.bam, alt_lines, a.sample)
        for contig, p, line in alt_lines:
            f = line.split("\t")
            c = pile.get((contig, p), dict.fromkeys(BASES, 0))
            if c[f[0][1]] != int(f[1]) or c[f[6]] != int(f[2]):
                errors.append("mpileup at %s:%d: %s vs %s" % (contig, p + 1, c, line))
    print("positions %d, alt lines %d, reference-only %d, single-alt %d" %
          (passing, len(got), sum(ref_cells.values()), sum(alt_cells.values())))
    for e in errors[:10]:
        print("DIFF " + e, file=sys.stderr)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
