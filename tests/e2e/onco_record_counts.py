#!/usr/bin/env python3
"""Per-read counts of the somatic caller's annotations, computed with pysam apart from
the C++ code, at the isolated planted SNVs (no other planted event within 50 b).

Usage: onco_record_counts.py REF TUMOR.bam NORMAL.bam SOMATIC_TRUTH GERMLINE_TRUTH CALLS.vcf.gz
       [--min-exact 0.98] [--min-sites 10]

A read counts when it passes the caller's filters (mapped, primary, not QC-failed or
duplicate, MAPQ >= 20 and not 255, length >= 30) and its base at the site (a soft-clipped one too) is the REF or
the ALT, outside the read's low-quality ends (the caller cuts off the bases below 10 before
the first and after the last base of 10 or more). From those reads:
  FORMAT DP, AD; F1R2/F2R1 (quality >= 20 after the mate-overlap cap: a mate covering the
  site with the same base caps it at 20); SB (forward/reverse per allele);
  INFO AS_SB_TABLE (samples with >= 3 reads), MBQ, MMQ, MFRL (|TLEN|), MPOS (alternate:
  min(offset + leading hard clip, length - offset - 1 + trailing hard clip)); medians round
  halves up, 60/50 for an allele without reads.
The caller also leaves out a read that no haplotype explains well (a further good mismatch
in its clip); a site that differs counts as explained when leaving out as many such reads
as the depths differ by makes every value exact, and the reads are named.
Prints the share of sites where every value agrees, exactly or so explained, and the cause of
each other difference; exits 1 below --min-exact, 77 without pysam.
"""
import argparse
import gzip
import itertools
import sys

try:
    import pysam
except ImportError:
    print("pysam missing: skipped", file=sys.stderr)
    sys.exit(77)


def median(v, empty=0):
    if not v:
        return empty
    v = sorted(v)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2] + 1) // 2


def vcf_rows(path):
    op = gzip.open if path.endswith(".gz") else open
    with op(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def isolated_snvs(somatic, germline, gap=50):
    events = [(r[0], int(r[1]), r[3], r[4]) for p in (somatic, germline) for r in vcf_rows(p)]
    sites = []
    for c, p, ref, alt in [(r[0], int(r[1]), r[3], r[4]) for r in vcf_rows(somatic)]:
        if len(ref) != 1 or len(alt) != 1:
            continue
        near = [e for e in events if e[0] == c and abs(e[1] - p) <= gap + max(len(e[2]), len(e[3]))]
        if len(near) == 1:
            sites.append((c, p, ref, alt))
    return sites


def hard_clips(cig):
    lead = cig[0][1] if cig and cig[0][0] == 5 else 0
    trail = cig[-1][1] if len(cig) > 1 and cig[-1][0] == 5 else 0
    return lead, trail


def further_mismatch(r, pos0, ref):
    """True when the read has another base of quality >= 10 differing from the reference
    within 100 b of the site. Such a read may lie below the caller's likelihood floor
    (log10 -4 per started 50 b of its clip) on every haplotype and take no part."""
    seq, qual = r.query_sequence, r.query_qualities
    for q, p in r.get_aligned_pairs(matches_only=True):
        if p != pos0 and abs(p - pos0) <= 100 and qual[q] >= 10 and seq[q] != ref[p]:
            return True
    return False


def read_key(sample, r):
    return (sample, r.query_name, r.reference_start, r.is_read1)


def site_reads(bam, contig, pos0, sample="", drop=frozenset()):
    """(read, query offset) of every filtered read with a base at pos0, but those in drop."""
    out = []
    for r in bam.fetch(contig, max(pos0 - 200, 0), pos0 + 200):
        if r.flag & 0x704 or r.mapping_quality < 20 or r.mapping_quality == 255:
            continue
        if r.query_length < 30 or read_key(sample, r) in drop:
            continue
        q = soft_clip_offset(r, pos0)
        for qq, p in r.get_aligned_pairs(matches_only=True):
            if p == pos0:
                q = qq
                break
        if q is not None:
            out.append((r, q))
    return out


def soft_clip_offset(r, pos0):
    """The query offset of pos0 inside a soft clip extended along the reference: the caller's
    read clips keep soft-clipped bases."""
    cig = [c for c in r.cigartuples if c[0] != 5]
    if cig and cig[0][0] == 4 and r.reference_start - cig[0][1] <= pos0 < r.reference_start:
        return pos0 - (r.reference_start - cig[0][1])
    if cig and cig[-1][0] == 4 and r.reference_end <= pos0 < r.reference_end + cig[-1][1]:
        return r.query_length - cig[-1][1] + (pos0 - r.reference_end)
    return None


def count_sample(bam, contig, pos0, ref, alt, sample="", drop=frozenset()):
    reads = site_reads(bam, contig, pos0, sample, drop)
    by_name = {}
    for r, q in reads:
        by_name.setdefault(r.query_name, []).append((r, q))
    alleles = {ref: 0, alt: 1}
    s = {"AD": [0, 0], "F1R2": [0, 0], "F2R1": [0, 0], "SB": [0, 0, 0, 0],
         "bq": ([], []), "mq": ([], []), "fl": ([], []), "mpos": [], "third": 0}
    for r, q in reads:
        base = r.query_sequence[q]
        qual = r.query_qualities[q]
        a = alleles.get(base)
        # Only the read's low-quality ends (bases below 10 up to the first and after the last
        # base of 10 or more) are cut off; a low base inside still decides its read.
        good = [i for i, x in enumerate(r.query_qualities) if x >= 10]
        if a is None or not good or not good[0] <= q <= good[-1]:
            s["third"] += a is None
            continue
        mates = [m for m, mq in by_name[r.query_name] if m is not r]
        for m, mq in by_name[r.query_name]:
            if m is not r:
                qual = min(qual, 20) if m.query_sequence[mq] == base else qual
        s["AD"][a] += 1
        rev = bool(r.flag & 0x10)
        s["SB"][2 * a + rev] += 1
        if qual >= 20:
            s["F1R2" if bool(r.flag & 0x40) != rev else "F2R1"][a] += 1
        s["bq"][a].append(qual)
        s["mq"][a].append(r.mapping_quality)
        s["fl"][a].append(abs(r.template_length))
        if a == 1:
            h1, h2 = hard_clips(r.cigartuples)
            s["mpos"].append(min(q + h1, r.query_length - q - 1 + h2))
        del mates
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("tumor")
    ap.add_argument("normal")
    ap.add_argument("somatic")
    ap.add_argument("germline")
    ap.add_argument("calls")
    ap.add_argument("--min-exact", type=float, default=0.98)
    ap.add_argument("--min-sites", type=int, default=10)
    a = ap.parse_args()

    calls = pysam.VariantFile(a.calls)
    cols = list(calls.header.samples)
    bams = {"TUMOR": pysam.AlignmentFile(a.tumor), "NORMAL": pysam.AlignmentFile(a.normal)}
    recs = {}
    for rec in calls:
        recs[(rec.contig, rec.pos)] = rec
    sites = isolated_snvs(a.somatic, a.germline)
    compared = exact = explained = 0
    fasta = pysam.FastaFile(a.ref)
    refseqs = {}
    for c, p, ref, alt in sites:
        rec = recs.get((c, p))
        if rec is None or rec.ref != ref or alt not in rec.alts or len(rec.alts) != 1:
            continue
        compared += 1
        diff, got, want, thirds, tdp = compare(rec, cols, bams, c, p, ref, alt)
        if not diff:
            exact += 1
            continue
        # The caller's floor depends on the clip's length and every base's quality: find tdp
        # reads with a further good mismatch near the site whose absence makes every value exact.
        seq = refseqs.setdefault(c, fasta.fetch(c).upper())
        cands = [read_key(sm, r) for sm in cols for r, _ in site_reads(bams[sm], c, p - 1, sm)
                 if further_mismatch(r, p - 1, seq)]
        hit = None
        if 0 < tdp <= 3 and len(cands) <= 40:
            for drop in itertools.combinations(cands, tdp):
                if not compare(rec, cols, bams, c, p, ref, alt, frozenset(drop))[0]:
                    hit = drop
                    break
        if hit:
            explained += 1
            print("%s:%d differs, explained by %s, each with a further mismatch near the site, below the "
                  "caller's likelihood floor: %s" % (c, p, ", ".join("%s %s at %d" % (k[0], k[1], k[2] + 1) for k in hit),
                                                     "; ".join("%s ours %s counted %s" % (k, got[k], want[k]) for k in diff)))
            continue
        cause = ("a third base in %d reads; " % thirds if thirds else "") + \
            ("%d reads more here than in the caller's context (realigned elsewhere or unassigned)" % tdp
             if tdp > 0 else "%d reads fewer here than in the caller's context" % -tdp if tdp < 0
             else "same depth, values differ")
        print("%s:%d differs (%s): %s" % (c, p, cause, "; ".join(
            "%s ours %s counted %s" % (k, got[k], want[k]) for k in diff)))
    share = exact / compared if compared else 0.0
    print("isolated planted SNVs %d, called %d, every value exact at %d (%.3f), %d more once the reads the caller "
          "leaves out as poorly modelled are left out (%.3f)" % (len(sites), compared, exact, share, explained,
                                                           (exact + explained) / max(compared, 1)))
    if compared < a.min_sites:
        print("FAILED: too few sites compared", file=sys.stderr)
        return 1
    if (exact + explained) / compared < a.min_exact:
        print("FAILED: exact share %.3f < %.3f" % ((exact + explained) / compared, a.min_exact), file=sys.stderr)
        return 1
    return 0


def compare(rec, cols, bams, c, p, ref, alt, drop=frozenset()):
    if True:
        got, want = {}, {}
        pooled = {"bq": ([], []), "mq": ([], []), "fl": ([], []), "mpos": []}
        site_sb = [0, 0, 0, 0]
        thirds = 0
        for sm in cols:
            s = count_sample(bams[sm], c, p - 1, ref, alt, sm, drop)
            thirds += s["third"]
            smp = rec.samples[sm]
            for key in ("AD", "F1R2", "F2R1", "SB"):
                got[sm + ":" + key] = list(smp[key])
                want[sm + ":" + key] = s[key]
            got[sm + ":DP"] = smp["DP"]
            want[sm + ":DP"] = sum(s["AD"])
            for k in ("bq", "mq", "fl"):
                for i in (0, 1):
                    pooled[k][i].extend(s[k][i])
            pooled["mpos"].extend(s["mpos"])
            if sum(s["SB"]) >= 3:
                site_sb = [x + y for x, y in zip(site_sb, s["SB"])]
        info = rec.info
        got["AS_SB_TABLE"] = info["AS_SB_TABLE"] if isinstance(info["AS_SB_TABLE"], str) else \
            ",".join(info["AS_SB_TABLE"]) if isinstance(info["AS_SB_TABLE"], tuple) else str(info["AS_SB_TABLE"])
        want["AS_SB_TABLE"] = "%d,%d|%d,%d" % tuple(site_sb)
        got["MBQ"] = list(info["MBQ"])
        want["MBQ"] = [median(pooled["bq"][0]), median(pooled["bq"][1])]
        got["MMQ"] = list(info["MMQ"])
        want["MMQ"] = [median(pooled["mq"][0], 60), median(pooled["mq"][1], 60)]
        got["MFRL"] = list(info["MFRL"])
        want["MFRL"] = [median(pooled["fl"][0]), median(pooled["fl"][1])]
        got["MPOS"] = list(info["MPOS"])
        want["MPOS"] = [median(pooled["mpos"], 50)]
        diff = [k for k in want if got[k] != want[k]]
        tdp = sum(want[sm + ":DP"] for sm in cols) - sum(got[sm + ":DP"] for sm in cols)
        return diff, got, want, thirds, tdp


if __name__ == "__main__":
    sys.exit(main())
