#!/usr/bin/env python3
"""Independent oracle of the variant model's feature vectors.

Reads a VCF with its own parser, computes every record's 73 (SNP) or 79
(indel) named features from the feature catalogue -- extraction, the
neighbourhood over each contig, the codes, and the mirrored row of each
two-ALT indel with a repeat unit -- and compares them bit for bit with the
rows the driver's TestVModelFeatures algo wrote (NaN equals any NaN).

Usage: vmodel_features.py VCF DUMP
"""
import itertools
import re
import struct
import sys

import numpy as np

MISSING = -999
MISSING_DEC = -999.0
INT32_MIN = -2**31


# ---- numbers as the C library reads them ---------------------------------

_SPACE = " \t\n\v\f\r"
_DEC = re.compile(r"[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)")
_HEX = re.compile(r"[+-]?0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?\d+)?")
_INF = re.compile(r"[+-]?(?:infinity|inf)", re.I)
_NAN = re.compile(r"[+-]?nan(?:\([0-9A-Za-z_]*\))?", re.I)
_LONG = re.compile(r"[+-]?\d+")


class BadValue(Exception):
    pass


def strtod_prefix(text):
    """(value, consumed) of the longest numeric prefix; (0.0, 0) when none."""
    s = text.lstrip(_SPACE)
    lead = len(text) - len(s)
    for pat in (_HEX, _INF, _NAN, _DEC):
        m = pat.match(s)
        if not m:
            continue
        t = m.group(0)
        if pat is _HEX:
            v = float.fromhex(t)
        elif pat is _NAN:
            v = float("nan")
        elif pat is _INF:
            v = float("-inf") if t.startswith("-") else float("inf")
        else:
            v = float(t)
        return v, lead + len(t)
    return 0.0, 0


def strtod_range_error(text, v):
    s = text.lstrip(_SPACE)
    if v in (float("inf"), float("-inf")) and not _INF.match(s):
        return True  # overflow
    if v == 0.0 or abs(v) < 2.2250738585072014e-308:
        digits = re.sub(r"[eEpP].*$", "", s)
        if re.search(r"[1-9a-fA-F]", digits.replace("0x", "").replace("0X", "")) and not _NAN.match(s):
            return True  # underflow
    return False


def decimal(text, missing):
    if text is None:
        return missing
    v, n = strtod_prefix(text)
    if n == 0:
        raise BadValue(text)
    if strtod_range_error(text, v):
        raise BadValue(text)
    return v


def integer(text, missing):
    """strtol base 10 into a 64-bit long, the low 32 bits kept."""
    if text is None:
        return missing
    m = _LONG.match(text.lstrip(_SPACE))
    if not m:
        raise BadValue(text)
    v = int(m.group(0))
    if not -2**63 <= v < 2**63:
        raise BadValue(text)
    return int(np.array([v], dtype=np.int64).astype(np.int32)[0])


def i32sub(a, b):
    return int((np.array([a], dtype=np.int32) - np.array([b], dtype=np.int32))[0])


def fdiv(a, b):
    with np.errstate(all="ignore"):
        return float(np.float64(a) / np.float64(b))


def trunc32(x):
    if x != x or not (-2147483649.0 < x < 2147483648.0):
        return INT32_MIN
    return int(x)


def fixed_micro(x):
    return trunc32((x * 1000) * 1000)


# ---- the VCF as text ------------------------------------------------------

def parse_vcf(path):
    samples = []
    has_db = False
    records = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("##"):
                if line.startswith("##INFO=<ID=DB,"):
                    has_db = True
                continue
            if line.startswith("#"):
                samples = line.split("\t")[9:]
                continue
            cols = line.split("\t")
            rec = {"chrom": cols[0], "pos": int(cols[1]) - 1, "ref": cols[3]}
            rec["alts"] = [] if cols[4] == "." else [a for a in cols[4].split(",") if a]
            rec["qual"] = float("nan") if cols[5] == "." else strtod_prefix(cols[5])[0]
            info = {}
            if len(cols) > 7 and cols[7] != ".":
                for seg in cols[7].split(";"):
                    if seg == "":
                        continue
                    key, eq, value = seg.partition("=")
                    if key == ".":
                        continue
                    info[key] = value.split(",") if eq else []
            rec["info"] = info
            fmt = None
            if samples and len(cols) > 9:
                keys = cols[8].split(":")
                values = cols[9].split(":")
                fmt = {}
                for i, k in enumerate(keys):
                    v = values[i] if i < len(values) else ""
                    if v in ("", "."):
                        continue
                    fmt[k] = v.split(",")
            rec["format"] = fmt
            records.append(rec)
    return records, has_db


def pick(fields, key, k):
    if fields is None or key not in fields or k >= len(fields[key]):
        return None
    v = fields[key][k]
    return None if v == "." else v


# ---- extraction -----------------------------------------------------------

def extract(rec):
    r = {}
    info, fmt = rec["info"], rec["format"]
    ri = lambda key, k=0: pick(info, key, k)
    rf = lambda key, k=0: pick(fmt, key, k)

    r["ref"] = rec["ref"]
    r["type"] = 0 if len(rec["ref"]) == 1 and all(len(a) == 1 for a in rec["alts"]) else 1
    r["chrom"], r["pos"], r["QUAL"] = rec["chrom"], rec["pos"], rec["qual"]
    for key in ("MQRankSum", "FS", "MQ", "SOR"):
        r[key] = decimal(ri(key), MISSING_DEC)
    r["DP"] = integer(ri("DP"), MISSING)
    r["QD"] = decimal(ri("QD"), MISSING_DEC)
    r["NBQ"] = decimal(ri("NBQ"), MISSING_DEC)
    r["GQ"] = integer(rf("GQ"), MISSING)
    r["GC"] = decimal(ri("GC"), MISSING_DEC)
    r["sampleDP"] = integer(rf("DP"), MISSING)
    r["UDP"] = integer(ri("UDP"), MISSING)
    r["ReadPosEndDist"] = decimal(ri("ReadPosEndDist"), MISSING_DEC)
    r["Entropy"] = decimal(ri("Entropy"), MISSING_DEC)
    r["db"] = "DB" in info
    r["ac"] = ",".join(info.get("AC", []))
    d = decimal(ri("MLEAF", 0), 0.0) - decimal(ri("MLEAF", 1), 0.0)
    r["mleaf"] = "[0.5, 0.5]" if d == 0 else "[0.5]" if d == 0.5 else "[1.0]"
    r["alt"] = ",".join(rec["alts"])
    r["ru"] = ",".join(info.get("RU", []))
    if r["type"] == 1 and len(rec["alts"]) == 2 and r["ru"]:
        r["type"] = 2
    for k in range(3):
        r["RPA_%d" % k] = integer(ri("RPA", k), 0)
        r["AD_%d" % k] = integer(rf("AD", k), 0)
    r["RPA_1_d"] = i32sub(r["RPA_1"], r["RPA_0"])
    r["RPA_2_d"] = i32sub(r["RPA_2"], r["RPA_0"])
    for k in range(6):
        r["PL_%d" % k] = integer(rf("PL", k), MISSING)
    for k in range(1, 6):
        r["PL_%d_r" % k] = fdiv(r["PL_%d" % k], r["PL_0"])
    dp = float(r["DP"])
    r["DPdiffratio"] = fdiv(float(i32sub(r["DP"], r["sampleDP"])) * 100, dp + 1)
    r["AD_1_r"] = fdiv(r["AD_1"] + 1.0, r["AD_0"] + 1.0)
    r["AD_2_r"] = fdiv(r["AD_2"] + 1.0, r["AD_0"] + 1.0)
    r["AD_diff_DP"] = fdiv(i32sub(max(r["AD_1"], r["AD_2"]), r["AD_0"]), dp)
    r["MQ_by_NBQ"] = fdiv(r["MQ"] + 1, r["NBQ"] + 1)
    r["MQRS_by_DP"] = fdiv(r["MQRankSum"] + 1, dp + 1)
    r["UDP_r"] = fdiv(dp, r["UDP"])
    r["GQ_by_DP"] = fdiv(r["GQ"] + 1.0, dp + 1)
    r["UDP_diff"] = i32sub(r["UDP"], r["DP"])
    allele_features(r)
    return r


def allele_features(r):
    p = [float(r["PL_0"]), float(r["PL_1"]), float(r["PL_2"])]
    r["plMedian"] = sorted(p)[1]
    dp = float(r["DP"])
    r["PLdiffOverDP"] = fdiv(r["plMedian"], dp + 1)
    r["AD_12_diff"] = i32sub(r["AD_1"], r["AD_2"])
    r["PL_12_diff_r"] = r["PL_1_r"] - r["PL_2_r"]
    r["PL_34_diff_r"] = r["PL_3_r"] - r["PL_4_r"]
    r["PL_35_diff_r"] = r["PL_3_r"] - r["PL_5_r"]
    r["PL_12_diff_DP"] = fdiv(i32sub(r["PL_1"], r["PL_2"]), dp)
    r["PL_23_diff_DP"] = fdiv(i32sub(r["PL_2"], r["PL_3"]), dp)
    r["PL_13_diff_DP"] = fdiv(i32sub(r["PL_1"], r["PL_3"]), dp)
    r["PL_01_diff"] = i32sub(r["PL_1"], r["PL_0"])
    r["PL_02_diff"] = i32sub(r["PL_2"], r["PL_0"])


def mirror(r):
    m = dict(r)
    x, y = r["alt"].split(",", 1)
    m["alt"] = y + "," + x
    for a, b in (("RPA_1", "RPA_2"), ("RPA_1_d", "RPA_2_d"), ("AD_1", "AD_2"), ("AD_1_r", "AD_2_r"),
                 ("PL_1", "PL_3"), ("PL_2", "PL_5"), ("PL_1_r", "PL_3_r"), ("PL_2_r", "PL_5_r")):
        m[a], m[b] = r[b], r[a]
    allele_features(m)
    return m


# ---- neighbourhood --------------------------------------------------------

MEANS = ("QUAL", "MQ", "NBQ", "GQ", "ReadPosEndDist", "AD_diff_DP")


def neighbours(rs):
    n = len(rs)
    for c, r in enumerate(rs):
        prev = rs[c - 1] if c > 0 else None
        nxt = rs[c + 1] if c + 1 < n else None
        dp_ = r["pos"] - prev["pos"] if prev else MISSING
        dn = nxt["pos"] - r["pos"] if nxt else MISSING
        if prev and dp_ > 1000:
            prev, dp_ = None, MISSING
        if nxt and dn > 1000:
            nxt, dn = None, MISSING
        r["pos_dist_mean"] = (dp_ + dn) * 0.5

        def diff(field, other):
            theirs = trunc32(other[field]) if other else MISSING
            return r[field] - theirs if theirs != MISSING else MISSING_DEC

        mp, mn = diff("MQ", prev), diff("MQ", nxt)
        r["mq_diff_mean"] = (mp + mn) * 0.5
        r["mq_prev_diff_r"] = fdiv(mp, r["MQ"])
        r["mq_after_diff_r"] = fdiv(mn, r["MQ"])
        r["qual_prev_diff_r"] = fdiv(diff("QUAL", prev), r["QUAL"])
        r["qual_after_diff_r"] = fdiv(diff("QUAL", nxt), r["QUAL"])

    # Window sums over all records at once: int32 arrays wrap as the sums do.
    micro = {f: np.array([fixed_micro(r[f]) if f != "GQ" else r["GQ"] for r in rs], dtype=np.int32)
             for f in MEANS}
    pos = [r["pos"] for r in rs]
    for w in (20, 100, 200, 1000):
        for k, r in enumerate(rs):
            members = [j for j in range(n) if pos[k] - w <= pos[j] <= pos[k] + w]
            r["NB_%d" % w] = len(members) - 1
            if w == 20:
                continue
            count = float(len(members))
            for f in MEANS:
                with np.errstate(over="ignore"):
                    s = int(micro[f][members].sum(dtype=np.int32))
                if f == "GQ":
                    r["NB_GQ_MEAN_%d" % w] = fdiv(float(s), count)
                else:
                    r["NB_%s_MEAN_%d" % (f, w)] = fdiv(fdiv(fdiv(float(s), count), 1000), 1000)


# ---- codes ----------------------------------------------------------------

BASES = "ACGT"


def texts(max_len):
    return ["".join(p) for n in range(1, max_len + 1) for p in itertools.product(BASES, repeat=n)]


INDEL_ALLELES = sorted(t for t in texts(3) if len(t) == 1 or t[0] != t[-1]) + ["multi"]
REPEAT_UNITS = sorted([""] + [str(n) for n in range(4, 15)] +
                      [t for t in texts(3) if not (len(t) > 1 and len(set(t)) == 1)]) + ["multi"]
SNP_ALTS = [x for a in BASES for x in [a] + [a + "," + b for b in BASES if b != a]]
SNP_REF_ALTS = [r + "_" + x + y for r in BASES for a in BASES if a != r
                for x, y in [(a, "")] + [(a, "," + b) for b in BASES if b not in (r, a)]]
ACS = ["1,1", "1", "2"]
AC_MLEAFS = ["1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"]


def code(cats, v):
    return cats.index(v) if v in cats else len(cats)


COMMON = (["QUAL", "MQRankSum", "FS", "MQ", "SOR", "DP", "QD", "NBQ", "GQ", "Entropy", "ReadPosEndDist", "AC",
           "DB", "REF", "ALT", "AD_0", "AD_2", "PL_1", "PL_2", "PL_3", "PL_1_r", "PL_5_r", "PLdiffOverDP",
           "DPdiffratio", "AD_1_r", "AD_2_r", "AD_diff_DP", "PL_12_diff_r", "AD_12_diff", "PL_12_diff_DP",
           "MQ_by_NBQ", "MQRS_by_DP", "UDP_r", "GQ_by_DP", "PL_34_diff_r", "PL_35_diff_r", "PL_01_diff",
           "PL_02_diff", "PL_23_diff_DP", "PL_13_diff_DP", "mq_prev_diff_r", "mq_after_diff_r", "pos_dist_mean",
           "mq_diff_mean", "qual_prev_diff_r", "qual_after_diff_r", "UDP_diff", "NB_20", "NB_100", "NB_200",
           "NB_1000"] +
          ["NB_%s_MEAN_%d" % (f, w) for f in MEANS for w in (100, 200, 1000)] + ["GC", "DB_present"])


def encode(r):
    """The (name, value) row of a record."""
    row = dict(r)
    row["AC"] = code(ACS, r["ac"])
    row["DB"] = 1 if r["db"] else 0
    if r["type"] == 0:
        row["REF"] = code(list(BASES), r["ref"])
        row["ALT"] = code(SNP_ALTS, r["alt"])
        row["REF_ALT_inter"] = code(SNP_REF_ALTS, r["ref"] + "_" + r["alt"])
        row["AC_MLEAF_inter"] = code(AC_MLEAFS, r["ac"] + "_" + r["mleaf"])
        names = COMMON + ["REF_ALT_inter", "AC_MLEAF_inter"]
    else:
        ru = r["ru"]
        for b in BASES:
            row["RU_%s_r" % b] = (ru.count(b) + 0.25) / (len(ru.encode()) + 1)
        unit = ru if len(ru.encode()) <= 3 else str(len(ru.encode())) if len(ru.encode()) <= 14 else "multi"
        cat = lambda t: "multi" if len(t.encode()) > 3 else t
        row["REF"] = code(INDEL_ALLELES, cat(r["ref"]))
        row["ALT"] = code(INDEL_ALLELES, cat(r["alt"]))
        row["RU"] = code(REPEAT_UNITS, unit)
        names = COMMON + ["RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU", "RPA_0", "RPA_1_d", "RPA_2_d"]
    return [(n, float(row[n])) for n in names]


def oracle_rows(path):
    records, has_db = parse_vcf(path)
    by_contig = {}
    for rec in records:
        by_contig.setdefault(rec["chrom"], []).append(extract(rec))
    rows = []
    for chrom, rs in by_contig.items():
        for r in rs:
            r["DB_present"] = 1 if has_db else 0
        neighbours(rs)
        for r in rs:
            rows.append((chrom, r["pos"] + 1, 0, r["type"], encode(r)))
            if r["type"] == 2:
                m = mirror(r)
                rows.append((chrom, r["pos"] + 1, 1, m["type"], encode(m)))
    return rows


# ---- comparison -----------------------------------------------------------

def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def main():
    vcf, dump = sys.argv[1], sys.argv[2]
    want = oracle_rows(vcf)
    got = []
    with open(dump) as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            feats = [(n, int(h, 16)) for n, h in (c.split("=") for c in cols[4:])]
            got.append((cols[0], int(cols[1]), int(cols[2]), int(cols[3]), feats))
    bad = 0
    if len(want) != len(got):
        print("rows: oracle %d, driver %d" % (len(want), len(got)))
        bad += 1
    values = 0
    for w, g in zip(want, got):
        if w[:4] != g[:4]:
            print("row key: oracle %s, driver %s" % (w[:4], g[:4]))
            bad += 1
            continue
        if [n for n, _ in w[4]] != [n for n, _ in g[4]]:
            print("%s:%d names differ" % w[:2])
            bad += 1
            continue
        for (name, v), (_, b) in zip(w[4], g[4]):
            values += 1
            gv = struct.unpack("<d", struct.pack("<Q", b))[0]
            if (v != v and gv != gv) or bits(v) == b:
                continue
            bad += 1
            if bad <= 20:
                print("%s:%d row %d %s: oracle %r, driver %r" % (w[0], w[1], w[2], name, v, gv))
    kinds = sorted({len(w[4]) for w in want})
    print("%d rows (%d mirrored), %d values, feature counts %s, %d differences" %
          (len(want), sum(w[2] for w in want), values, kinds, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
