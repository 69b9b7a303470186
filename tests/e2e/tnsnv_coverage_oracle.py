#!/usr/bin/env python3
"""The five TNsnv coverage tracks computed apart from the driver (pysam, numpy,
scipy), then compared with the driver's.

Rules, per reference position of each contig:
- Reads: mapped, not secondary, QC-failed or duplicate, with a read group of
  the header, bases, mapping quality not 255, no N operation, not past the
  contig end. Tumor reads are those whose read group has the tumor SM; all
  others are normal.
- Insert-size clip of a read's span: insert size not 0 and at most 100 (any
  negative one), paired with both ends mapped, mates on opposite strands: a
  forward read ends |insert| after its start when mate start + insert >= its
  start; a reverse read starts at its mate when its end > mate start + 1.
- Touched: an aligned (M = X) or deleted position of any kept read inside its
  clipped span.
- Counted: a base A/C/G/T of a read of mapping quality > 0: tumor count when
  its quality >= min_base_qual, tumor q20 when >= 20; the same for the normal.
- Overlapping mates (same name, each one's mate fields pointing at the other,
  the later starting before the earlier ends; first = the earlier in file
  order) give one base per position: same base, the higher quality (first on
  a tie); different bases, none unless preferring non-reference (normal
  pairs, tumor pairs with --detect-pon): the second unless it shows the
  reference, then the first; one shows a base: it, unless the other has a
  deletion there (for the second mate's base over a first-mate deletion:
  only when preferring non-reference and it is not the reference base).
- Rows: touched positions whose reference base is A/C/G/T; covered when tumor
  depth >= 14 and (no normal, or normal depth >= 19 at a dbSNP site not in
  COSMIC, >= 8 elsewhere); q20cov when both q20 counts >= 20; power = tumor
  power (x normal power with a normal) from scipy.stats.binom.
- fixedStep lines before the first row, on a new contig, after a gap, and
  before every row with --verbose.

Usage: tnsnv_coverage_oracle.py REF TUMOR.bam [NORMAL.bam] --tumor SM [--normal SM]
         [--dbsnp VCF] [--cosmic VCF] [--min-base-qual 5] [--detect-pon] [--verbose]
         --out DIR [--compare DIR]
With --compare, each track of DIR (stdcov.wig q20cov.wig power.wig
tumor_depth.wig normal_depth.wig) must equal ours: every line, power within
1e-6. Exits 1 on a difference, 77 without pysam or scipy.
"""
import argparse
import gzip
import os
import sys

try:
    import numpy as np
    import pysam
    from scipy.stats import binom
except ImportError as e:
    print("%s: skipped" % e, file=sys.stderr)
    sys.exit(77)

TRACKS = ("stdcov", "q20cov", "power", "tumor_depth", "normal_depth")
CODE = np.full(256, 4, dtype=np.int8)
for i, b in enumerate(b"ACGT"):
    CODE[b] = i


def f32(x):
    return float(np.float32(x))


# The caller's settings, held in single precision.
ERROR = f32(0.001)
TUMOR_LOD = f32(6.3)
NULL_CAP = f32(0.02)
POWER_AF = f32(0.3)
NORMAL_LOD = f32(2.2)
DBSNP_NORMAL_LOD = f32(5.5)


def xlog(n, v):
    return 0.0 if n == 0 else n * np.log10(v)


def tumor_power(d, cache={}):
    if d in cache:
        return cache[d]
    e = ERROR

    def ll(k, f):
        return xlog(k, f * (1 - e) + (1 - f) * e) + xlog(d - k, f * e + (1 - f) * (1 - e))

    power, prev = 0.0, 0.0
    for k in range(d + 1) if d > 0 else ():
        f = k / d
        lod = ll(k, f) - ll(k, min(NULL_CAP, f))
        if lod >= TUMOR_LOD:
            edge = 1 - (TUMOR_LOD - prev) / (lod - prev)
            p = (1 - e) * POWER_AF + e * (1 - POWER_AF)
            power = binom.sf(k - 1, d, p) + (edge * binom.pmf(k - 1, d, p) if k > 0 else 0)
            break
        prev = lod
    cache[d] = power
    return power


def normal_power(n, threshold, cache={}):
    key = (n, threshold)
    if key in cache:
        return cache[key]
    e = ERROR

    def lod(i):
        return xlog(i, 1 - e) + xlog(n - i, e) - n * np.log10(0.5)

    power = 0.0
    for m in range(n + 1):
        if lod(m) >= threshold:
            power = binom.cdf(n - m, n, e)
            if m > 0:
                power += (1 - (threshold - lod(m - 1)) / (lod(m) - lod(m - 1))) * binom.pmf(n - m + 1, n, e)
            break
    cache[key] = power
    return power


def sites(path):
    out = set()
    if not path:
        return out
    with gzip.open(path, "rt") if path.endswith(".gz") else open(path) as f:
        for line in f:
            if not line.startswith("#"):
                c, p = line.split("\t", 2)[:2]
                out.add((c, int(p) - 1))
    return out


def kept(read, length, groups):
    if read.flag & 0x704 or read.mapping_quality == 255 or not read.query_sequence:
        return False
    if not read.has_tag("RG") or read.get_tag("RG") not in groups:
        return False
    if any(op == 3 for op, _ in read.cigartuples or ()):
        return False
    return read.reference_end is not None and read.reference_end <= length


def clipped_span(r):
    lo, hi = r.reference_start, r.reference_end
    isize, flag = r.template_length, r.flag
    if isize != 0 and isize <= 100 and flag & 1 and not flag & 0xC and bool(flag & 0x10) != bool(flag & 0x20):
        mate = r.next_reference_start
        if not flag & 0x10:
            if mate + isize >= r.reference_start:
                hi = min(hi, r.reference_start + abs(isize))
        elif r.reference_end > mate + 1:
            lo = max(lo, mate)
    return lo, hi


def blocks(r, lo, hi):
    """(kind, ref start, ref end, query start) of M/=/X and D operations inside [lo, hi)."""
    ref, q = r.reference_start, 0
    for op, n in r.cigartuples:
        if op in (0, 7, 8) or op == 2:
            a, b = max(ref, lo), min(ref + n, hi)
            if a < b:
                yield ("D" if op == 2 else "M"), a, b, (q + a - ref if op != 2 else q)
            ref += n
            if op != 2:
                q += n
        elif op in (1, 4):
            q += n
        elif op == 3:
            ref += n


class Contig:
    def __init__(self, name, bases):
        self.name = name
        self.ref = CODE[np.frombuffer(bases.upper().encode(), dtype=np.uint8)]
        n = len(bases)
        self.touched = np.zeros(n, bool)
        self.tcount = np.zeros((4, n), np.int64)
        self.tq20 = np.zeros(n, np.int64)
        self.ndepth = np.zeros(n, np.int64)
        self.nq20 = np.zeros(n, np.int64)

    def count(self, tumor, pos, base, qual, min_qual):
        ok = base < 4
        pos, base, qual = pos[ok], base[ok], qual[ok]
        passes = (qual >= min_qual).astype(np.int64)
        q20 = (qual >= 20).astype(np.int64)
        if tumor:
            np.add.at(self.tcount, (base, pos), passes)
            np.add.at(self.tq20, pos, q20)
        else:
            np.add.at(self.ndepth, pos, passes)
            np.add.at(self.nq20, pos, q20)


def read_arrays(r):
    """Aligned positions, base codes, qualities and deleted positions of the clipped span."""
    lo, hi = clipped_span(r)
    seq = CODE[np.frombuffer(r.query_sequence.encode(), dtype=np.uint8)]
    quals = r.query_qualities
    qual = np.full(len(seq), 255, np.int64) if quals is None else np.asarray(quals, dtype=np.int64)
    pos, base, q, deleted = [], [], [], []
    for kind, a, b, qs in blocks(r, lo, hi):
        if kind == "D":
            deleted.append(np.arange(a, b))
        else:
            pos.append(np.arange(a, b))
            base.append(seq[qs:qs + b - a])
            q.append(qual[qs:qs + b - a])
    cat = lambda v, t: np.concatenate(v) if v else np.zeros(0, t)
    return cat(pos, np.int64), cat(base, np.int8), cat(q, np.int64), cat(deleted, np.int64)


def count_single(c, r, tumor, min_qual):
    pos, base, qual, deleted = read_arrays(r)
    c.touched[pos] = True
    c.touched[deleted] = True
    if r.mapping_quality != 0:
        c.count(tumor, pos, base, qual, min_qual)


def count_pair(c, first, second, tumor, prefer_non_ref, min_qual):
    lo = min(first.reference_start, second.reference_start)
    hi = max(first.reference_end, second.reference_end)
    n = hi - lo
    base = np.full((2, n), 4, np.int8)
    qual = np.zeros((2, n), np.int64)
    shows = np.zeros((2, n), bool)
    dele = np.zeros((2, n), bool)
    for k, r in enumerate((first, second)):
        pos, b, q, deleted = read_arrays(r)
        c.touched[pos] = True
        c.touched[deleted] = True
        base[k, pos - lo], qual[k, pos - lo] = b, q
        shows[k, pos - lo] = b < 4
        dele[k, deleted - lo] = True
    ref = c.ref[lo:hi]
    both = shows[0] & shows[1]
    same = both & (base[0] == base[1])
    choose = np.full(n, -1)
    choose[same] = np.where(qual[1, same] > qual[0, same], 1, 0)
    if prefer_non_ref:
        differ = both & ~same
        choose[differ] = np.where(base[1, differ] == ref[differ], 0, 1)
    only1 = shows[0] & ~shows[1] & ~dele[1]
    choose[only1] = 0
    only2 = shows[1] & ~shows[0] & (~dele[0] | (prefer_non_ref & (base[1] != ref)))
    choose[only2] = 1
    for k, r in enumerate((first, second)):
        at = np.nonzero(choose == k)[0]
        if r.mapping_quality != 0 and len(at):
            c.count(tumor, at + lo, base[k, at], qual[k, at], min_qual)


def count_file(path, contigs, tumor_sm, args):
    bam = pysam.AlignmentFile(path)
    groups = {g["ID"]: g.get("SM") for g in bam.header.to_dict().get("RG", [])}
    for c in contigs.values():
        length = len(c.ref)
        reads = [r for r in bam.fetch(c.name) if kept(r, length, groups)]
        # Mates: by name, each pointing at the other, overlapping.
        by_name = {}
        for i, r in enumerate(reads):
            by_name.setdefault(r.query_name, []).append(i)
        partner = {}
        for idx in by_name.values():
            for i in idx:
                a = reads[i]
                for j in idx:
                    b = reads[j]
                    if j <= i or i in partner or j in partner or not (a.flag & 1 and b.flag & 1):
                        continue
                    if (b.reference_start == a.next_reference_start and a.reference_start == b.next_reference_start
                            and b.reference_id == a.next_reference_id and a.reference_id == b.next_reference_id
                            and a.reference_end > b.reference_start):
                        partner[i], partner[j] = j, i
        for i, r in enumerate(reads):
            tumor = groups[r.get_tag("RG")] == tumor_sm
            if i not in partner:
                count_single(c, r, tumor, args.min_base_qual)
            elif partner[i] > i:
                count_pair(c, r, reads[partner[i]], tumor, not tumor or args.detect_pon, args.min_base_qual)


def write_tracks(contigs, args, dbsnp, cosmic):
    out = {t: open(os.path.join(args.out, t + ".wig"), "w") for t in TRACKS}
    for f in out.values():
        f.write("track type=wiggle_0 name=SomaticCoverage\n")
    expected = None  # (contig, position) of the next contiguous row
    for c in contigs.values():
        tdepth = c.tcount.sum(axis=0)
        for p in np.nonzero(c.touched & (c.ref < 4))[0]:
            p = int(p)
            germline = (c.name, p) in dbsnp and (c.name, p) not in cosmic
            td, nd = int(tdepth[p]), int(c.ndepth[p])
            covered = td >= 14 and (not args.normal or nd >= (19 if germline else 8))
            power = tumor_power(td)
            if args.normal:
                power *= normal_power(nd, DBSNP_NORMAL_LOD if germline else NORMAL_LOD)
            values = ("1" if covered else "0", "1" if c.tq20[p] >= 20 and c.nq20[p] >= 20 else "0",
                      "%.6f" % power, str(td), str(nd))
            step = args.verbose or expected != (c.name, p)
            for t, v in zip(TRACKS, values):
                if step:
                    out[t].write("fixedStep chrom=%s start=%d step=1\n" % (c.name, p + 1))
                out[t].write(v + "\n")
            expected = (c.name, p + 1)
    for f in out.values():
        f.close()


def compare(ours, theirs):
    bad = 0
    for t in TRACKS:
        a = open(os.path.join(ours, t + ".wig")).read().splitlines()
        b = open(os.path.join(theirs, t + ".wig")).read().splitlines()
        diffs = []
        for i, (x, y) in enumerate(zip(a, b)):
            if x == y:
                continue
            if t == "power" and not x.startswith(("f", "t")) and not y.startswith(("f", "t")):
                if abs(float(x) - float(y)) <= 1e-6 + 1e-12:
                    continue
            diffs.append((i + 1, x, y))
        if len(a) != len(b):
            diffs.append((min(len(a), len(b)) + 1, "%d lines" % len(a), "%d lines" % len(b)))
        rows = sum(1 for x in a if not x.startswith(("f", "t")))
        print("%-13s %7d rows %5d fixedStep lines: %s" % (
            t, rows, sum(1 for x in a if x.startswith("f")), "equal" if not diffs else "%d differ" % len(diffs)))
        for line, x, y in diffs[:5]:
            print("  line %d: oracle %r, driver %r" % (line, x, y))
        bad += len(diffs)
    return bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("bams", nargs="+")
    ap.add_argument("--tumor", required=True)
    ap.add_argument("--normal")
    ap.add_argument("--dbsnp")
    ap.add_argument("--cosmic")
    ap.add_argument("--min-base-qual", type=int, default=5)
    ap.add_argument("--detect-pon", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--out", required=True)
    ap.add_argument("--compare")
    args = ap.parse_args()
    fasta = pysam.FastaFile(args.ref)
    contigs = {name: Contig(name, fasta.fetch(name)) for name in fasta.references}
    for path in args.bams:
        count_file(path, contigs, args.tumor, args)
    os.makedirs(args.out, exist_ok=True)
    write_tracks(contigs, args, sites(args.dbsnp), sites(args.cosmic))
    if args.compare:
        sys.exit(1 if compare(args.out, args.compare) else 0)


if __name__ == "__main__":
    main()
