#!/usr/bin/env python3
"""Every row of a TNsnv call-statistics table recomputed apart from the driver
(pysam, numpy, scipy), from the reads over its position.

Reads are kept and their spans clipped as tnsnv_coverage_oracle.py says. At the
row's position every tumor and normal read whose clipped span holds an aligned
base (A/C/G/T only) or a deletion there gives an entry: the base and its
quality, or a deletion (quality 60, no base). Entry marks: strand, mapping
quality not 0, base quality >= 5, clean read (no XT:A:M, has bases, soft-clipped
share of the CIGAR below 0.3 in single precision, qualities of bases unlike the
reference summing to at most 100 over the whole alignment), and for tumor reads
with an indel: within [offset - 5, offset + 6) of the query offset of an
insertion (first) or deletion. noOverlap: per read name one entry survives
(same letter: the higher quality, the earlier on a tie; different letters: the
non-reference one for the normal, and for the tumor with --detect-pon, else
neither). Stages: final = selected base entries of quality >= 5 and mapping
quality > 0; t2 = final entries of clean reads (near-indel marks only count); the
strand stages of t2 (strand counts, strand fractions and LODs, strand depths)
take entries whether selected or not.
Likelihoods: diploid genotypes with the non-reference allele of a
heterozygous genotype at 0.5 (or 0.02 for contamination), errors spread evenly.

Usage: tnsnv_calls_oracle.py REF TUMOR.bam NORMAL.bam CALL_STATS --tumor SM --normal SM
          [--dbsnp VCF] [--cosmic VCF] [--detect-pon]
Prints the number of rows checked; exits 1 on a difference (counts exactly,
fractions, LODs and the five powers within 1e-5), 77 without pysam.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tnsnv_coverage_oracle as cov  # noqa: E402  (exits 77 without pysam)
from tnsnv_coverage_oracle import np, pysam, f32  # noqa: E402

LOG_HALF = np.log10(0.5)
GENOTYPES = [(0, 0), (0, 1), (1, 1), (0, 2), (1, 2), (2, 2), (0, 3), (1, 3), (2, 3), (3, 3)]
NAMES = ["".join("ACGT"[a] for a in g) for g in GENOTYPES]
NULL_FRAC = f32(0.02)


def genotype_values(entries, r, fraction):
    """Ten log10 genotype likelihoods summed over (observed base, quality)."""
    out = np.zeros(10)
    with np.errstate(divide="ignore"):
        lf, lh = np.log10(fraction), np.log10(1 - fraction)
    for o, q in entries:
        if q == 0:
            allele = np.zeros(4)
        else:
            e = 10 ** (-q / 10)
            allele = np.array([np.log10(1 - e) if u == o else -q / 10 - np.log10(3) for u in range(4)])
        for i, (g1, g2) in enumerate(GENOTYPES):
            if (g1 == r) != (g2 == r):
                w1 = lh if g1 == r else lf
                w2 = lh if g2 == r else lf
            else:
                w1 = w2 = LOG_HALF
            out[i] += np.log10(10 ** (allele[g1] + w1) + 10 ** (allele[g2] + w2))
    return out


def gidx(a, b):
    a, b = min(a, b), max(a, b)
    return GENOTYPES.index((a, b))


def log10sum(x, y):
    return max(x, y) + np.log10(1 + 10 ** (min(x, y) - max(x, y)))


def af_lod(entries, r, k, f):
    lod = 0.0
    for b, q in entries:
        e = 10 ** (-q / 10)
        if b == r:
            lod += np.log10((1 - f) * (1 - e) + f * e / 3) - np.log10(1 - e)
        elif b == k:
            lod += np.log10(f * (1 - e) + (1 - f) * e / 3) - np.log10(e / 3)
    return lod


def median_mad(values):
    if not values:
        return -1.0, -1.0
    v = sorted(values)
    n = len(v)
    med = float(v[n // 2]) if n % 2 else float(np.float32(v[n // 2 - 1] + v[n // 2]) * np.float32(0.5))
    d = sorted(abs(med - x) for x in v)
    return med, (d[n // 2] if n % 2 else (d[n // 2 - 1] + d[n // 2]) * 0.5)


def noisy(r, ref):
    if r.has_tag("XT") and r.get_tag("XT") == "M":
        return True
    if not r.query_sequence:
        return True
    total = sum(n for _, n in r.cigartuples)
    clip = sum(n for op, n in r.cigartuples if op == 4)
    if total and np.float32(clip) / np.float32(total) >= f32(0.3):
        return True
    seq, qual, s = r.query_sequence, r.query_qualities, 0
    for qpos, rpos in r.get_aligned_pairs(matches_only=True):
        if seq[qpos] != ref[rpos]:
            s += qual[qpos]
    return s > 100


def marks(r):
    n = r.query_length
    m = [0] * n
    off = 0
    for op, length in r.cigartuples:
        if op in (1, 2):
            for j in range(max(off - 5, 0), min(off + 6, n)):
                if m[j] == 0:
                    m[j] = 1 if op == 1 else 2
        if op in (0, 1, 4, 7, 8):
            off += length
    return m


class Entry:
    __slots__ = ("name", "base", "qual", "fwd", "mapq", "clean", "near_ins", "near_del", "is_base", "start", "end",
                 "sel")


def pileup(bam, groups, sm, contig, pos, ref, length):
    out = []
    for r in bam.fetch(contig, pos, pos + 1):
        if not cov.kept(r, length, groups) or groups[r.get_tag("RG")] != sm and sm is not None:
            continue
        lo, hi = cov.clipped_span(r)
        for kind, a, b, qs in cov.blocks(r, lo, hi):
            if not a <= pos < b:
                continue
            e = Entry()
            e.name, e.fwd, e.mapq, e.start, e.end = r.query_name, not r.is_reverse, r.mapping_quality, \
                r.reference_start, r.reference_end
            e.clean = not noisy(r, ref)
            e.near_ins = e.near_del = False
            if kind == "D":
                e.is_base, e.base, e.qual = False, 0, 60
            else:
                b_ = "ACGT".find(r.query_sequence[qs + pos - a])
                if b_ < 0:
                    continue
                e.is_base, e.base, e.qual = True, b_, r.query_qualities[qs + pos - a]
                out_tumor = sm is not None
                if out_tumor and any(op in (1, 2) for op, _ in r.cigartuples):
                    m = marks(r)[qs + pos - a]
                    e.near_del, e.near_ins = m == 2, m == 1
            out.append(e)
    return out


def no_overlap(entries, r, prefer):
    seen = {}
    letter = lambda e: e.base if e.is_base else 4
    for i, c in enumerate(entries):
        c.sel = True
        if c.name not in seen:
            seen[c.name] = i
            continue
        e = entries[seen[c.name]]
        if letter(e) == letter(c):
            if e.qual < c.qual:
                e.sel, seen[c.name] = False, i
            else:
                c.sel = False
        elif prefer:
            if letter(c) == r:
                c.sel = False
            else:
                e.sel, seen[c.name] = False, i
        else:
            e.sel = c.sel = False
            del seen[c.name]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("tumor")
    ap.add_argument("normal")
    ap.add_argument("calls")
    ap.add_argument("--tumor-sm", default="TUMOR")
    ap.add_argument("--normal-sm", default="NORMAL")
    ap.add_argument("--dbsnp")
    ap.add_argument("--cosmic")
    ap.add_argument("--detect-pon", action="store_true")
    a = ap.parse_args()
    fasta = pysam.FastaFile(a.ref)
    dbsnp, cosmic = cov.sites(a.dbsnp), cov.sites(a.cosmic)
    bams = {}
    for path in (a.tumor, a.normal):
        bam = pysam.AlignmentFile(path)
        bams[path] = (bam, {g["ID"]: g.get("SM") for g in bam.header.to_dict().get("RG", [])})
    refs = {}
    bad = checked = 0
    with open(a.calls) as f:
        header = None
        for line in f:
            if line.startswith("##"):
                continue
            cols = line.rstrip("\n").split("\t")
            if header is None:
                header = cols
                continue
            row = dict(zip(header, cols))
            contig, pos = row["contig"], int(row["position"]) - 1
            if contig not in refs:
                refs[contig] = fasta.fetch(contig).upper()
            ref = refs[contig]
            length = len(ref)
            r = "ACGT".index(ref[pos])
            k = "ACGT".index(row["alt_allele"])
            tumor = pileup(*bams[a.tumor], a.tumor_sm, contig, pos, ref, length)
            normal = [e for e in pileup(*bams[a.normal], a.normal_sm, contig, pos, ref, length)]
            for e in normal:
                e.near_ins = e.near_del = False
            no_overlap(tumor, r, a.detect_pon)
            no_overlap(normal, r, True)
            qf = lambda e: e.sel and e.is_base and e.qual >= 5
            final = lambda e: qf(e) and e.mapq > 0
            t2 = lambda e: final(e) and e.clean
            want = {}
            tq = [e for e in tumor if qf(e)]
            nq = [e for e in normal if qf(e)]
            want["total_reads"] = len(tq) + len(nq)
            want["map_Q0_reads"] = sum(e.mapq == 0 for e in tq + nq)
            tf = [e for e in tumor if final(e)]
            nf = [e for e in normal if final(e)]
            want["t_q20_count"] = sum(e.qual >= 20 for e in tf)
            want["n_q20_count"] = sum(e.qual >= 20 for e in nf)
            want["t_ins_count"] = sum(e.sel and e.near_ins for e in tumor)
            want["t_del_count"] = sum(e.sel and (not e.is_base or e.near_del) for e in tumor)
            tt = [e for e in tumor if t2(e)]
            alt = [e for e in tt if e.base == k]
            refe = [e for e in tt if e.base == r]
            want["t_ref_count"], want["t_alt_count"] = len(refe), len(alt)
            want["t_ref_sum"], want["t_alt_sum"] = sum(e.qual for e in refe), sum(e.qual for e in alt)
            want["t_ref_max_mapq"] = max([e.mapq for e in refe], default=0)
            want["t_alt_max_mapq"] = max([e.mapq for e in alt], default=0)
            na = [e for e in nq if e.base == k]
            nr = [e for e in nq if e.base == r]
            want["n_ref_count"], want["n_alt_count"] = len(nr), len(na)
            want["n_ref_sum"], want["n_alt_sum"] = sum(e.qual for e in nr), sum(e.qual for e in na)
            # The strand stages leave out the noOverlap mark.
            t2s = [e for e in tumor if e.is_base and e.qual >= 5 and e.mapq > 0 and e.clean]
            fw = [e for e in t2s if e.fwd]
            rv = [e for e in t2s if not e.fwd]
            want["strand_bias_counts"] = "(%d,%d,%d,%d)" % (sum(e.base == r for e in fw), sum(e.base == r for e in rv),
                                                           sum(e.base == k for e in fw), sum(e.base == k for e in rv))
            fm = median_mad([pos - e.start for e in alt])
            rm = median_mad([e.end - 1 - pos for e in alt])
            for name, (m, d) in (("fpir", fm), ("rpir", rm)):
                want["tumor_alt_%s_median" % name] = "n/a" if m < 0 else "%.6f" % m
                want["tumor_alt_%s_mad" % name] = "n/a" if m < 0 else "%.6f" % d
            want["context"] = "".join("-" if pos + o < 0 else ("x" if o == 0 else ref[pos + o]) for o in range(-3, 4))
            site_db, site_co = (contig, pos) in dbsnp, (contig, pos) in cosmic
            want["dbsnp_site"] = ("DBSNP+COSMIC" if site_db and site_co else "COSMIC" if site_co else
                                  "DBSNP" if site_db else "NOVEL")
            germ = site_db and not site_co
            td, nd = len(tf), len(nf)
            covered = td >= 14 and nd >= (19 if germ else 8)
            want["covered"] = "COVERED" if covered else "UNCOVERED"
            nv = genotype_values([(e.base, e.qual) for e in nq], r, 0.5)
            want["normal_best_gt"] = NAMES[max(i for i in range(10) if nv[i] >= max(nv[:i + 1]) - 1e-8)]
            # Numbers.
            frac = lambda x, y: 0.0 if x == 0 else x / (x + y)
            num = {}
            num["tumor_f"] = frac(len(alt), len(refe))
            nfr = frac(len(na), len(nr))
            num["normal_f"] = nfr
            tv = genotype_values([(e.base, e.qual) for e in tt], r, 0.5)
            num["init_t_lod"] = log10sum(tv[gidx(r, k)], tv[gidx(k, k)]) - tv[gidx(r, r)]
            num["init_n_lod"] = nv[gidx(r, r)] - log10sum(nv[gidx(r, k)], nv[gidx(k, k)])
            num["t_lod_fstar"] = af_lod([(e.base, e.qual) for e in tt], r, k, num["tumor_f"])
            ff = frac(sum(e.base == k for e in fw), sum(e.base == r for e in fw))
            rf = frac(sum(e.base == k for e in rv), sum(e.base == r for e in rv))
            num["t_lod_fstar_forward"] = af_lod([(e.base, e.qual) for e in fw], r, k, ff)
            num["t_lod_fstar_reverse"] = af_lod([(e.base, e.qual) for e in rv], r, k, rf)
            # Contamination over final entries, highest quality first.
            f1 = frac(sum(e.base == k for e in tf), sum(e.base == r for e in tf))
            keep = int(float(NULL_FRAC) * td)
            model_f = float(NULL_FRAC) if float(NULL_FRAC) <= f1 else f1
            obs, kept = [], 0
            for e in sorted(tf, key=lambda e: (-e.qual, e.base, -e.mapq)):
                o = e.base
                if o == k:
                    if kept >= keep:
                        o = r
                    kept += 1
                obs.append((o, e.qual))
            cv = genotype_values(obs, r, model_f)
            num["contaminant_lod"] = cv[gidx(r, k)] - cv[gidx(r, r)]
            tp = cov.tumor_power(td)
            nsp, wsp = cov.normal_power(nd, cov.NORMAL_LOD), cov.normal_power(nd, cov.DBSNP_NORMAL_LOD)
            num["tumor_power"], num["normal_power_nsp"], num["normal_power_wsp"] = tp, nsp, wsp
            num["normal_power"] = wsp if germ else nsp
            num["power"] = tp * num["normal_power"]
            checked += 1
            for key, v in want.items():
                if str(v) != row[key]:
                    bad += 1
                    print("%s:%d %s: %s, oracle %s" % (contig, pos + 1, key, row[key], v), file=sys.stderr)
            for key, v in num.items():
                if abs(float(row[key]) - v) > 1e-5:
                    bad += 1
                    print("%s:%d %s: %s, oracle %.6f" % (contig, pos + 1, key, row[key], v), file=sys.stderr)
    print("%d rows checked, %d differences" % (checked, bad))
    return 1 if bad or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
