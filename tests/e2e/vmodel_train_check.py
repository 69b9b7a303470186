#!/usr/bin/env python3
"""Independent checks of DNAModelTrain's twelve matrix files (BASE.SNP.train,
BASE.SNP.train.weight, ... BASE.INDEL.test.weight).

  label IN.vcf OUT.vcf
      IN with an INFO LABEL per record: LABEL = POS % 6 - 2, where -2 leaves
      the key out and -1 writes "."; every 41st SNP becomes a two-base MNP.
  rows BASE HOLDOUT QUERY:WEIGHT [QUERY:WEIGHT ...]
      QUERY is `bcftools query -f '%CHROM\\t%POS0\\t%REF\\t%ALT\\t%INFO/LABEL\\n'`
      of one training VCF. Per (group, set, label) the number of rows, and
      per (group, set) the weight lines, equal those the rules give: group
      SNP when every allele is one base, set test on the holdout contig, else
      validation when POS0 % 100 >= 80, else training; no row without LABEL.
  features BASE HOLDOUT QUERY DUMP [PARAM.json]
      The files of one training VCF, byte for byte, from the feature vectors
      that TestVModelFeatures dumped for it: the label, then the values of the
      feature lists (PARAM's, else the built-in ones) with printf's %g.
  truth BASE HOLDOUT CALLS.vcf CMP.vcf [--rpa] [--expect GROUP.SET=L,L,...]
      The label column of every rows file against a transcription of the
      labelling by comparison VCF (one training VCF, weight 1).
"""
import json
import re
import struct
import sys

GROUPS = ("SNP", "INDEL")
SETS = ("train", "valid", "test")

COMMON = [
    "QUAL", "MQRankSum", "FS", "MQ", "SOR", "DP", "QD", "NBQ", "GQ", "Entropy", "ReadPosEndDist", "AC", "DB",
    "REF", "ALT", "AD_0", "AD_2", "PL_1", "PL_2", "PL_3", "PL_1_r", "PL_5_r", "PLdiffOverDP", "DPdiffratio",
    "AD_1_r", "AD_2_r", "AD_diff_DP", "PL_12_diff_r", "AD_12_diff", "PL_12_diff_DP", "MQ_by_NBQ", "MQRS_by_DP",
    "UDP_r", "GQ_by_DP", "PL_34_diff_r", "PL_35_diff_r", "PL_01_diff", "PL_02_diff", "PL_23_diff_DP",
    "PL_13_diff_DP", "mq_prev_diff_r", "mq_after_diff_r", "pos_dist_mean", "mq_diff_mean", "qual_prev_diff_r",
    "qual_after_diff_r", "UDP_diff", "NB_20", "NB_100", "NB_200", "NB_1000", "NB_QUAL_MEAN_100",
    "NB_QUAL_MEAN_200", "NB_QUAL_MEAN_1000", "NB_MQ_MEAN_100", "NB_MQ_MEAN_200", "NB_MQ_MEAN_1000",
    "NB_NBQ_MEAN_100", "NB_NBQ_MEAN_200", "NB_NBQ_MEAN_1000", "NB_GQ_MEAN_100", "NB_GQ_MEAN_200",
    "NB_GQ_MEAN_1000", "NB_ReadPosEndDist_MEAN_100", "NB_ReadPosEndDist_MEAN_200", "NB_ReadPosEndDist_MEAN_1000",
    "NB_AD_diff_DP_MEAN_100", "NB_AD_diff_DP_MEAN_200", "NB_AD_diff_DP_MEAN_1000"]
DEFAULT_LISTS = (COMMON + ["REF_ALT_inter", "AC_MLEAF_inter"], COMMON + ["RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"])


def fail(msg):
    sys.exit("vmodel_train_check.py: " + msg)


def row_set(chrom, pos0, holdout):
    if holdout and chrom == holdout:
        return 2
    return 1 if pos0 % 100 >= 80 else 0


def one_base(ref, alts):
    return len(ref) == 1 and all(len(a) == 1 for a in alts)


def read_files(base):
    """{(group, set): (rows, weight lines)}"""
    out = {}
    for g in GROUPS:
        for s in SETS:
            name = "%s.%s.%s" % (base, g, s)
            with open(name) as f:
                rows = f.read().splitlines()
            with open(name + ".weight") as f:
                weights = f.read().splitlines()
            if len(rows) != len(weights):
                fail("%s: %d rows, %d weights" % (name, len(rows), len(weights)))
            out[(g, SETS.index(s))] = (rows, weights)
    return out


def read_query(path):
    for line in open(path):
        chrom, pos0, ref, alt, label = line.rstrip("\n").split("\t")
        yield chrom, int(pos0), ref, [] if alt == "." else alt.split(","), label


def cmd_label(src, dst):
    snps = 0
    with open(src) as f, open(dst, "w") as out:
        for line in f:
            if line.startswith("#"):
                out.write(line)
                if line.startswith("##INFO=<ID=AC,"):
                    out.write('##INFO=<ID=LABEL,Number=1,Type=Integer,Description="Label">\n')
                continue
            f_ = line.rstrip("\n").split("\t")
            pos = int(f_[1])
            if one_base(f_[3], f_[4].split(",")):
                snps += 1
                if snps % 41 == 0:
                    f_[3], f_[4] = f_[3] + "C", ",".join(a + "T" for a in f_[4].split(","))
            label = pos % 6 - 2
            if label >= -1:
                f_[7] += ";LABEL=" + ("." if label < 0 else str(label))
            out.write("\t".join(f_) + "\n")


def fmt_weight(w):
    return "%g" % struct.unpack("f", struct.pack("f", w))[0]


def cmd_rows(base, holdout, inputs):
    want_counts, want_weights = {}, {}
    for item in inputs:
        path, _, w = item.rpartition(":")
        for chrom, pos0, ref, alts, label in read_query(path):
            if label == ".":
                continue
            key = (GROUPS[0 if one_base(ref, alts) else 1], row_set(chrom, pos0, holdout))
            want_counts[key + (int(label),)] = want_counts.get(key + (int(label),), 0) + 1
            want_weights.setdefault(key, []).append(fmt_weight(float(w)))
    got_counts, got_weights = {}, {}
    for key, (rows, weights) in read_files(base).items():
        for r in rows:
            k = key + (int(r.split(",", 1)[0]),)
            got_counts[k] = got_counts.get(k, 0) + 1
        if weights:
            got_weights[key] = weights
    if got_counts != want_counts:
        fail("rows per (group, set, label): %s, expected %s" % (sorted(got_counts.items()),
                                                                sorted(want_counts.items())))
    for key in set(got_weights) | set(want_weights):
        if sorted(got_weights.get(key, [])) != sorted(want_weights.get(key, [])):
            fail("weight lines of %s.%s differ" % (key[0], SETS[key[1]]))
    print("rows: %d in %d files, as expected" % (sum(got_counts.values()), len(got_weights)))


def parse_dump(path):
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        values = {}
        for item in f[4:]:
            name, bits = item.split("=")
            values[name] = struct.unpack("<d", bytes.fromhex(bits)[::-1])[0]
        yield f[0], int(f[1]) - 1, int(f[2]), int(f[3]), values


def g(v):
    return "nan" if v != v else "%g" % v


def cmd_features(base, holdout, query, dump, param=None):
    lists = DEFAULT_LISTS
    if param:
        p = json.load(open(param))
        lists = (p["SNP_features"], p["INDEL_features"])
    labels = [q[4] for q in read_query(query)]
    records = [d for d in parse_dump(dump) if d[2] == 0]
    if len(labels) != len(records):
        fail("%d query lines, %d dumped records" % (len(labels), len(records)))
    want = {}
    for label, (chrom, pos0, _, typ, values) in zip(labels, records):
        if label == ".":
            continue
        group = 0 if typ == 0 else 1
        names = lists[group] or list(values)
        row = label + "".join("," + g(values[n]) for n in names)
        want.setdefault((GROUPS[group], row_set(chrom, pos0, holdout)), []).append(row)
    n = 0
    for key, (rows, weights) in read_files(base).items():
        # The sign of a NaN is the arithmetic's, not the feature's.
        got = [r.replace("-nan", "nan") for r in rows]
        if got != want.get(key, []):
            for i, (a, b) in enumerate(zip(got, want.get(key, []))):
                if a != b:
                    fail("%s.%s row %d:\n  got      %s\n  expected %s" % (key[0], SETS[key[1]], i + 1, a, b))
            fail("%s.%s: %d rows, expected %d" % (key[0], SETS[key[1]], len(got), len(want.get(key, []))))
        if any(w != "1" for w in weights):
            fail("weights other than 1")
        n += len(rows)
    print("features: %d rows equal the dumped vectors" % n)


# ---- labels against a comparison VCF, from the rules of the labelling ----

class BadGenotype(Exception):
    pass


def parse_vcf(path):
    samples, recs = [], []
    for line in open(path):
        if line.startswith("##"):
            continue
        f = line.rstrip("\n").split("\t")
        if line.startswith("#"):
            samples = f[9:]
            continue
        info = {}
        for item in f[7].split(";"):
            k, _, v = item.partition("=")
            info[k] = v
        fmt = f[8].split(":") if len(f) > 8 else []
        smp = [dict(zip(fmt, s.split(":"))) for s in f[9:]]
        pos = int(f[1]) - 1
        end = int(info["END"]) if "END" in info else pos + len(f[3])
        recs.append({"chrom": f[0], "pos": pos, "end": end, "ref": f[3], "alt_text": f[4],
                     "alts": [] if f[4] == "." else f[4].split(","), "info": info, "samples": smp})
    return samples, recs


def value(rec, k, key):
    if k >= len(rec["samples"]):
        return "."
    v = rec["samples"][k].get(key)
    return "." if v is None or v == "" else v


def add_gt(text, counts):
    """Counts each allele index of text; False when one lies outside."""
    inside, i = True, 0
    while i < len(text):
        m = re.match(r"[ \t\n\v\f\r]*[+-]?[0-9]+", text[i:])
        if not m:
            raise BadGenotype(text)
        a = int(m.group(0).strip())
        if 0 <= a < len(counts):
            counts[a] += 1
        else:
            inside = False
        i += m.end() + 1
    return inside


def same_change(rt, at, rc, ac):
    if len(at) + len(rc) != len(ac) + len(rt):
        return False
    m = min(len(at), len(ac))
    if at[:m] != ac[:m]:
        return False
    if len(ac) < len(at):
        tail = at[len(ac):]
        return rt[len(rc):len(rc) + len(tail)] == tail
    if len(ac) > len(at):
        tail = ac[len(at):]
        return rc[len(rt):len(rt) + len(tail)] == tail
    return True


def call_labels(call, active, rpa):
    """The labels of the call's record(s)."""
    n = len(call["alts"])
    counts = [0] * (n + 1)
    matched = unmatched = 0
    tp = False
    for t in active:
        d = value(t, 1, "BD")
        if d == "TP":
            tp = True
            break
        if d != "FP":
            continue
        tc = [0] * (len(t["alts"]) + 1)
        gt = value(t, 0, "GT")
        if gt != "." and not add_gt(gt, tc):
            return [-1]
        for k, a in enumerate(t["alts"]):
            hits = 0
            for m, b in enumerate(call["alts"]):
                if same_change(t["ref"], a, call["ref"], b):
                    counts[m + 1] += tc[k + 1]
                    hits += 1
            if hits:
                matched += 1
            elif tc[k + 1]:
                unmatched += 1
    if tp:
        if not add_gt(value(call, 0, "GT"), counts) or n == 0:
            return [-1]
        matched, unmatched = 1, 0
    if unmatched or not matched or n > 2 or sum(counts[1:]) > 2:
        return [-1]
    if n == 1:
        return [counts[1]]
    c1, c2 = counts[1], counts[2]
    mirrors = rec_type(call) == 2
    if c1 == 1 and c2 == 1:
        return [3, 3] if rpa and mirrors else [3]
    if rpa:
        return [c1, c2] if mirrors else [c1]
    return [c1 + c2]


def rec_type(rec):
    if one_base(rec["ref"], rec["alts"]):
        return 0
    return 2 if len(rec["alts"]) == 2 and rec["info"].get("RU") else 1


def cmd_truth(base, holdout, calls_path, cmp_path, rpa, expects):
    _, calls = parse_vcf(calls_path)
    _, truths = parse_vcf(cmp_path)
    want = {}
    for chrom in dict.fromkeys(r["chrom"] for r in calls):
        tagged = [(r["pos"], r["end"], 0, r["alt_text"].encode(), r) for r in truths if r["chrom"] == chrom]
        tagged += [(r["pos"], r["end"], 1, r["alt_text"].encode(), r) for r in calls if r["chrom"] == chrom]
        tagged.sort(key=lambda t: t[:4])
        active = []
        for pos, _, kind, _, rec in tagged:
            if active and active[0]["pos"] < pos:
                active = []
            if kind == 0:
                active.append(rec)
            elif active:
                key = (GROUPS[0 if rec_type(rec) == 0 else 1], row_set(chrom, pos, holdout))
                want.setdefault(key, []).extend(str(x) for x in call_labels(rec, active, rpa) if x >= 0)
    for item in expects:
        name, _, labels = item.partition("=")
        g_, s = name.split(".")
        if want.get((g_, SETS.index(s)), []) != [x for x in labels.split(",") if x]:
            fail("the transcription gives %s=%s, the case says %s" % (name, ",".join(want.get((g_, SETS.index(s)), [])),
                                                                      labels))
    n = 0
    for key, (rows, weights) in read_files(base).items():
        got = [r.split(",", 1)[0] for r in rows]
        if got != want.get(key, []):
            fail("%s.%s labels %s, expected %s" % (key[0], SETS[key[1]], ",".join(got), ",".join(want.get(key, []))))
        n += len(rows)
    print("truth: %d labels as the comparison gives" % n)


def main():
    a = sys.argv[1:]
    if not a:
        fail("no command")
    cmd, args = a[0], a[1:]
    if cmd == "label":
        cmd_label(*args)
    elif cmd == "rows":
        cmd_rows(args[0], args[1], args[2:])
    elif cmd == "features":
        cmd_features(*args)
    elif cmd == "truth":
        rpa = "--rpa" in args
        expects = [args[i + 1] for i, x in enumerate(args) if x == "--expect"]
        plain = [x for i, x in enumerate(args) if x != "--rpa" and x != "--expect" and
                 (i == 0 or args[i - 1] != "--expect")]
        cmd_truth(plain[0], plain[1], plain[2], plain[3], rpa, expects)
    else:
        fail("unknown command " + cmd)


if __name__ == "__main__":
    main()
