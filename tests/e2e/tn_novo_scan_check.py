#!/usr/bin/python3
"""Independent active-locus scan of the Somavix small-variant caller at
isolated fixture sites, from pysam pileups of both BAMs, compared with the
driver's dbgloc "At locus" and "is active" lines.

The rules, applied position by position: reads masked by 0x360704 are gone
(unmapped, secondary, QC-fail, duplicate; MAPQ 255; N in the CIGAR); a
read's counted span is cut to the fragment of a short pair (insert size at
most 100, not 0, both mates mapped on opposite strands); tumor reads (read
group SM TUMOR) need MAPQ >= 20, every other read (a read without a read
group too) is normal and needs nothing; an aligned base counts when its
quality is above 15, as reference when it equals the reference base and is
not at a block edge next to an insertion, deletion or soft clip; a deletion
counts as a non-reference base of quality 30. Likelihoods use the
quality-30 model. RErovivududa's check (rerovivududa_scan_check.py) sets
its own thresholds and sites and calls check().

  tn_novo_scan_check.py TUMOR_BAM NORMAL_BAM REF_FA SOMATIC_TRUTH GERMLINE_TRUTH DBG_LOG [SITES]
Checks the first SITES (default 30) variants with no other variant within
150 bases. Exits 77 when pysam is missing.
"""
import gzip
import math
import re
import sys

try:
    import pysam
except ImportError:
    sys.exit(77)

TUMOR_SAMPLE = "TUMOR"
MIN_BASE_QUAL = 15
MIN_MAP_QUAL = 20
MIN_FRACTION = 0.029999999329447746  # 0.03 as a float
MIN_INIT_TUMOR_LOD = 4.0
MIN_NORMAL_LOD = 1.0
MAX_NORMAL_ALT = 4

E = 10 ** -3.0
C = 1 - E
LM = math.log10(C)
LX = -30 / 10 - 0.47712125471966244
HX = math.log10(2 * C / 3)


def approx_log10_sum(a, b):
    """The table form the caller uses for log10(10^a + 10^b)."""
    hi, lo = max(a, b), min(a, b)
    diff = hi - lo
    if not diff < 8.0:
        return hi
    i = int(diff * 10000.0 + 0.5)
    return hi + math.log10(1 + 10 ** -(i * 0.0001))


HM = approx_log10_sum(LM + math.log10(0.5), math.log10(E / 3) + math.log10(0.5))
ALIGN, INS, DEL, SKIP, SOFT = (0, 7, 8), 1, 2, 3, 4
EDGES = (INS, DEL, SOFT)


def usable(read):
    if read.flag & 0x704 or read.mapping_quality == 255:
        return False
    return not any(op == SKIP for op, _ in read.cigartuples or [])


def counted_span(read):
    start, end = read.reference_start, read.reference_end
    t = read.template_length
    reverse = read.is_reverse
    if t != 0 and t <= 100 and read.flag & 0xD == 1 and reverse != read.mate_is_reverse:
        mate = read.next_reference_start
        if not reverse and mate + t >= start:
            end = min(end, start + abs(t))
        elif reverse and end > mate + 1:
            start = max(start, mate)
    return start, end


def observe(read, p, ref):
    """None when the read adds nothing at 0-based p, else (reference?, counted?)."""
    start, end = counted_span(read)
    if not start <= p < end:
        return None
    ops = read.cigartuples
    pos, q = read.reference_start, 0
    for k, (op, n) in enumerate(ops):
        prev = ops[k - 1][0] if k > 0 else None
        nxt = ops[k + 1][0] if k + 1 < len(ops) else None
        if op in ALIGN:
            if pos <= p < pos + n:
                qi = q + p - pos
                counted = read.query_qualities[qi] > MIN_BASE_QUAL
                same = read.query_sequence[qi] == ref[p]
                edge = (p == pos and prev in EDGES) or (p == pos + n - 1 and nxt in EDGES)
                return same and not edge, counted
            pos += n
            q += n
        elif op == DEL:
            if pos <= p < pos + n:
                return False, MIN_BASE_QUAL < 30
            pos += n
        elif op in (INS, SOFT):
            q += n
        elif op == SKIP:
            pos += n
    return None


SAMPLES = {}  # BAM path: {read group ID: SM}


def sample_of(bam, read):
    """SM of the read's read group, None without one."""
    if bam.filename not in SAMPLES:
        SAMPLES[bam.filename] = {g.get("ID"): g.get("SM") for g in bam.header.to_dict().get("RG", [])}
    return SAMPLES[bam.filename].get(read.get_tag("RG")) if read.has_tag("RG") else None


def split_samples(bams, contig, p):
    """The usable reads over p of all BAMs: (tumor, normal)."""
    tumor, normal = [], []
    for bam in bams:
        for read in bam.fetch(contig, p, p + 1):
            if usable(read):
                (tumor if sample_of(bam, read) == TUMOR_SAMPLE else normal).append(read)
    return tumor, normal


def scan(bams, contig, p, ref):
    """The caller's evidence at p, or None when p is no candidate."""
    if ref[p] not in "ACGT":
        return None
    tumor, normal = split_samples(bams, contig, p)
    obs = []
    for read in tumor:
        if read.mapping_quality >= MIN_MAP_QUAL:
            o = observe(read, p, ref)
            if o is not None and o[1]:
                obs.append(o[0])
    if not obs:
        return None
    ev = {"tref": sum(obs), "talt": len(obs) - sum(obs)}
    f = ev["talt"] / len(obs)
    if f < MIN_FRACTION:
        return None
    ev["f"] = f
    ev["tref_ll"] = sum(LM if r else LX for r in obs)
    ev["talt_ll"] = sum(math.log10(f * E / 3 + (1 - f) * C) if r else math.log10(f * C + (1 - f) * C / 3) for r in obs)
    ev["tlod"] = ev["talt_ll"] - ev["tref_ll"]
    if not ev["tlod"] > MIN_INIT_TUMOR_LOD:
        return ev
    covered, nref, nalt, ref_ll, het_ll = False, 0, 0, 0.0, 0.0
    for read in normal:
        o = observe(read, p, ref)
        if o is None:
            continue
        covered = True
        if not o[1]:
            continue
        nref += o[0]
        nalt += not o[0]
        ref_ll += LM if o[0] else LX
        het_ll += HM if o[0] else HX
    ev.update(nref=nref, nalt=nalt, nref_ll=ref_ll, nhet_ll=het_ll, nlod=ref_ll - het_ll, covered=covered)
    return ev


def variants(paths):
    """(contig, POS, REF length, first ALT length) of every record, by POS."""
    out = []
    for path in paths:
        with gzip.open(path, "rt") as f:
            for line in f:
                if not line.startswith("#"):
                    c = line.split("\t")
                    out.append((c[0], int(c[1]), len(c[3]), len(c[4].split(",")[0])))
    return sorted(out, key=lambda v: v[1])


def printed(log):
    tumor, normal, active = {}, {}, {}
    t = re.compile(r"^At locus (\S+):(\d+) tumorRefCnt=(\d+) tumorAltCnt=(\d+) tumorf=\S+ tumorLOD=(\S+) - (\S+)=(\S+)$")
    n = re.compile(r"^At locus (\S+):(\d+) normalRefCnt=(\d+) normalAltCnt=(\d+) normalLOD=(\S+) - (\S+)=(\S+)$")
    a = re.compile(r"^Locus (\S+):(\d+) is active (after check|without) normal\.$")
    with open(log) as f:
        for line in f:
            line = line.rstrip("\n")
            for pattern, into in ((t, tumor), (n, normal)):
                m = pattern.match(line)
                if m:
                    into[(m.group(1), int(m.group(2)))] = (int(m.group(3)), int(m.group(4))) + tuple(
                        float(x) for x in m.group(5, 6, 7))
            m = a.match(line)
            if m:
                active[(m.group(1), int(m.group(2)))] = m.group(3)
    return tumor, normal, active


def isolated(all_variants, distance):
    """The variants with no other within distance bases."""
    return [v for v in all_variants if all(w is v or abs(w[1] - v[1]) >= distance for w in all_variants)]


def main():
    tumor_path, normal_path, fa, somatic, germline, log = sys.argv[1:7]
    count = int(sys.argv[7]) if len(sys.argv) > 7 else 30
    sites = isolated(variants([somatic, germline]), 150)[:count]
    if len(sites) < count:
        sys.exit("only %d isolated sites" % len(sites))
    sys.exit(check([tumor_path, normal_path], fa, sites, log, count))


def check(bam_paths, fa, sites, log, min_candidates):
    """0 when the printed lines at the sites equal the rules, else 1."""
    tumor_lines, normal_lines, active_lines = printed(log)
    bams = [pysam.AlignmentFile(b) for b in bam_paths]
    fasta = pysam.FastaFile(fa)
    bad, checked, candidates = 0, 0, 0

    def differ(what, got, want):
        nonlocal bad
        bad += 1
        print("%s: printed %s, expected %s" % (what, got, want), file=sys.stderr)

    for contig, pos, ref_len, _ in sites:
        ref = fasta.fetch(contig).upper()
        for p in range(pos - 3, pos + ref_len + 2):
            key = (contig, p + 1)
            ev = scan(bams, contig, p, ref)
            checked += 1
            got = tumor_lines.get(key)
            if ev is None:
                if got is not None:
                    differ("%s:%d tumor line" % key, got, "none")
                continue
            candidates += 1
            want = (ev["tref"], ev["talt"], ev["talt_ll"], ev["tref_ll"], ev["tlod"])
            if got is None or got[:2] != want[:2] or any(abs(x - y) > 1e-6 for x, y in zip(got[2:], want[2:])):
                differ("%s:%d tumor line" % key, got, want)
            got = normal_lines.get(key)
            if "nlod" not in ev:
                if got is not None:
                    differ("%s:%d normal line" % key, got, "none")
                continue
            want = (ev["nref"], ev["nalt"], ev["nref_ll"], ev["nhet_ll"], ev["nlod"])
            if got is None or got[:2] != want[:2] or any(abs(x - y) > 1e-6 for x, y in zip(got[2:], want[2:])):
                differ("%s:%d normal line" % key, got, want)
            shows = ev["nlod"] <= MIN_NORMAL_LOD or ev["nalt"] >= MAX_NORMAL_ALT
            want = None if shows and ev["covered"] else ("after check" if ev["covered"] else "without")
            if active_lines.get(key) != want:
                differ("%s:%d activity" % key, active_lines.get(key), want)
    print("%d positions at %d sites, %d candidates, %d differences" % (checked, len(sites), candidates, bad))
    if candidates < min_candidates:
        print("too few candidate positions: %d" % candidates, file=sys.stderr)
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    main()
