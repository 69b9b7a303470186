#!/usr/bin/env python3
"""Independent oracle of DNAModelApply, over the library's own Python binding.

  make DIR         (needs python3-xgboost) writes DIR/apply.vcf, a synthetic
                   call set carrying a model ID (the hand-written edge records
                   of data/vmodel/synthetic.vcf, then random calls), trains
                   small 4-class models (multi:softprob, hist, 30 rounds) on
                   jittered copies of its feature rows, packages them as model
                   files and writes their predictions of the rows:
                     oracle.model      default feature lists (71 SNP, 74 indel
                                       names): no mirrored rows
                     oracle_rpa.model  the same SNP booster; an indel booster
                                       over all 79 indel names in a shuffled
                                       order, RPA_0 among them: mirrored rows
                     <model>.predictions.tsv
  predict MODEL DUMP OUT
                   (needs python3-xgboost) the model's predictions of the rows
                   the driver's TestVModelFeatures algo dumped.
  check VCF MODEL PREDICTIONS OUT
                   applies the scoring table to the predictions and compares
                   every record of DNAModelApply's output OUT (plain VCF) with
                   the input VCF: ML_PROB, FILTER, GT, everything else kept.
  bench-model SNP.f32 INDEL.f32 OUT ROUNDS
                   (needs python3-xgboost) a model of ROUNDS rounds and depth
                   6 trained on jittered rows of float32 row files (first 8
                   bytes: rows, columns; default feature lists), the
                   benchmark's.
  bench-predict MODEL SNP.f32 INDEL.f32 THREADS
                   (needs python3-xgboost) seconds python takes to predict
                   the row files.

Predictions are rows of CHROM, POS, 0 (own row) or 1 (mirrored), then the
four class probabilities as the hexadecimal bits of their floats.
"""
import base64
import json
import os
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmodel_features as vf  # noqa: E402

SEED = 20261215
MODEL_ID = "oracle-1"
ROUNDS = 30
FLT_MAX = 3.4028234663852886e38
SNP_DEFAULT = vf.COMMON[:69] + ["REF_ALT_inter", "AC_MLEAF_inter"]
INDEL_DEFAULT = vf.COMMON[:69] + ["RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"]
SNP_ALL = vf.COMMON + ["REF_ALT_inter", "AC_MLEAF_inter"]
INDEL_ALL = vf.COMMON + ["RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU", "RPA_0", "RPA_1_d", "RPA_2_d"]


# ---- model files ------------------------------------------------------------

def read_model(path):
    """The model JSON of a model file: "#" lines, then base64 of zlib."""
    payload = []
    header = True
    with open(path) as f:
        for line in f:
            if header and line.startswith("#"):
                continue
            header = False
            payload.append(line.strip())
    return json.loads(zlib.decompress(base64.b64decode("".join(payload))))


def write_model(path, doc):
    data = base64.b64encode(zlib.compress(json.dumps(doc).encode())).decode()
    with open(path, "w") as f:
        f.write("#QuorvaleModel written by vmodel_apply_oracle.py\n")
        for i in range(0, len(data), 64):
            f.write(data[i:i + 64] + "\n")


def feature_lists(doc):
    return (doc.get("SNP_features", SNP_DEFAULT) or SNP_ALL,
            doc.get("INDEL_features", INDEL_DEFAULT) or INDEL_ALL)


# ---- values and predictions -------------------------------------------------

def to_booster(matrix):
    """toBoosterValue of every value: float32, NaN kept, the rest clipped."""
    import numpy as np
    return np.clip(np.asarray(matrix, dtype=np.float64), -FLT_MAX, FLT_MAX).astype(np.float32)


def booster(text):
    import xgboost as xgb
    b = xgb.Booster()
    b.load_model(bytearray(text.encode()))
    return b


def predict_rows(doc, rows):
    """rows: (chrom, pos, mirrored, type, {name: value}); their predictions."""
    import numpy as np
    import xgboost as xgb
    snp_names, indel_names = feature_lists(doc)
    out = [None] * len(rows)
    for indel, text, names in ((False, doc["SNP_model"], snp_names), (True, doc["INDEL_model"], indel_names)):
        picked = [i for i, r in enumerate(rows) if (r[3] != 0) == indel]
        if not picked:
            continue
        x = to_booster([[rows[i][4][n] for n in names] for i in picked])
        p = booster(text).predict(xgb.DMatrix(x, missing=np.nan))
        for i, probs in zip(picked, p):
            out[i] = [float(v) for v in probs.astype(np.float32)]
    return out


def f32_bits(v):
    return "%08x" % struct.unpack("<I", struct.pack("<f", v))[0]


def write_predictions(path, rows, predictions):
    with open(path, "w") as f:
        for r, p in zip(rows, predictions):
            f.write("%s\t%d\t%d\t%s\n" % (r[0], r[1], r[2], "\t".join(f32_bits(v) for v in p)))


def read_predictions(path):
    out = []
    with open(path) as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            probs = [struct.unpack("<f", struct.pack("<I", int(h, 16)))[0] for h in c[3:7]]
            out.append((c[0], int(c[1]), int(c[2]), probs))
    return out


def dump_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            values = {}
            for item in c[4:]:
                name, bits = item.split("=")
                values[name] = struct.unpack("<d", struct.pack("<Q", int(bits, 16)))[0]
            rows.append((c[0], int(c[1]), int(c[2]), int(c[3]), values))
    return rows


def oracle_rows(vcf):
    return [(c, p, m, t, dict(row)) for c, p, m, t, row in vf.oracle_rows(vcf)]


# ---- the scoring table --------------------------------------------------------

FIRST = [None, "0/1", "1/1", "1/2"]
SECOND = [None, "0/2", "2/2", "1/2"]


def first_largest(p):
    best = 0
    for i in range(1, len(p)):
        if p[i] > p[best]:
            best = i
    return best


def score(gt, own, mirrored):
    """(ML_PROB, rejected, new GT or None) of a record."""
    c, p = first_largest(own), own[0]
    if mirrored is None:
        new = None if gt == "1/2" else {1: "0/1", 2: "1/1"}.get(c)
        return p, c == 0, new
    if gt != "1/2":
        return 0.0, False, None
    c2, p2 = first_largest(mirrored), mirrored[0]
    g, g2 = FIRST[c], SECOND[c2]
    if g and g2:
        return min(p, p2), False, g if p <= p2 else g2
    if g:
        return p, False, g
    if g2:
        return p2, False, g2
    return 1.0, True, None


# ---- check ----------------------------------------------------------------------

def vcf_records(path):
    samples, records = [], []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("##"):
                continue
            if line.startswith("#"):
                samples = line.split("\t")[9:]
                continue
            records.append(line.split("\t"))
    return samples, records


def info_map(text):
    out = {}
    if text != ".":
        for item in text.split(";"):
            k, eq, v = item.partition("=")
            out[k] = v if eq else None
    return out


def sample_map(cols):
    """The first sample's FORMAT values; "." is no value."""
    if len(cols) < 10:
        return {}
    return {k: v for k, v in zip(cols[8].split(":"), cols[9].split(":")) if v != "."}


def check(vcf, model, predictions, output):
    doc = read_model(model)
    mirrors = "RPA_0" in feature_lists(doc)[1]
    preds = read_predictions(predictions)
    _, inputs = vcf_records(vcf)
    _, outputs = vcf_records(output)
    bad = []
    if len(inputs) != len(outputs):
        bad.append("records: input %d, output %d" % (len(inputs), len(outputs)))
    at = 0
    tally = {"rejected": 0, "gt": 0, "mirrored": 0}
    sites = [(r[0], r[1]) for r in inputs]
    shared = sum(sites.count(x) > 1 for x in sites)
    for rec, out in zip(inputs, outputs):
        where = "%s:%s %s>%s" % (rec[0], rec[1], rec[3], rec[4])
        own = preds[at]
        at += 1
        mirrored = None
        if at < len(preds) and preds[at][2] == 1:
            if mirrors:
                mirrored = preds[at][3]
            at += 1
        if own[:2] != (rec[0], int(rec[1])):
            bad.append("%s: prediction rows out of step at %s" % (where, own[:2]))
            break
        gt = sample_map(rec).get("GT", "./.")
        prob, rejected, new = score(gt, own[3], mirrored)
        tally["rejected"] += rejected
        tally["gt"] += new is not None and new != gt
        tally["mirrored"] += mirrored is not None and gt == "1/2"
        want_info = info_map(rec[7])
        want_info["ML_PROB"] = "%.2f" % prob
        filters = set() if rec[6] == "." else set(rec[6].split(";"))
        if rejected:
            filters.discard("PASS")
            filters.add("MLrejected")
        want_fmt = sample_map(rec)
        if new is not None:
            want_fmt["GT"] = new
        if (rec[5] == ".") != (out[5] == ".") or (rec[5] != "." and abs(float(rec[5]) - float(out[5])) > 0.005):
            bad.append("%s: QUAL %s" % (where, out[5]))
        for label, want, got in (("CHROM/POS/ID", rec[:3], out[:3]),
                                 ("ALT", rec[4], out[4]),
                                 ("INFO", want_info, info_map(out[7])),
                                 ("FILTER", filters, set() if out[6] == "." else set(out[6].split(";"))),
                                 ("FORMAT", want_fmt, sample_map(out))):
            if want != got:
                bad.append("%s: %s expected %s, got %s" % (where, label, want, got))
        if rec[3].upper() != out[3] and not set(rec[3].upper()) - set("ACGT"):
            bad.append("%s: REF %s" % (where, out[3]))
    if at != len(preds) and not bad:
        bad.append("predictions left over: %d of %d used" % (at, len(preds)))
    for b in bad[:30]:
        print(b)
    print("%d records (%d sharing a position), %d rejected, %d genotypes rewritten, %d scored by mirrored rows, "
          "%d differences" % (len(outputs), shared, tally["rejected"], tally["gt"], tally["mirrored"], len(bad)))
    return 1 if bad else 0


# ---- make -------------------------------------------------------------------------

HEADER = """##fileformat=VCFv4.2
##QuorvaleModelID=%s
##contig=<ID=c1,length=300000>
##contig=<ID=c2,length=60000>
""" % MODEL_ID


def synthetic_parts(path):
    """The INFO/FORMAT lines and data lines of the hand-written edge cases."""
    meta, data = [], []
    with open(path) as f:
        for line in f:
            if line.startswith("##INFO") or line.startswith("##FORMAT"):
                meta.append(line)
            elif not line.startswith("#"):
                data.append(line.rstrip("\n").split("\t"))
    return meta, data


def random_records(rng):
    bases = "ACGT"
    units = ["A", "T", "AC", "AG", "CAG", "ACGT", "ACGTA"]
    out = []

    def positions(length, clusters, spread, sparse, lo):
        p = set()
        for centre in rng.integers(lo, length - 2000, clusters):
            for d in rng.integers(-spread, spread, int(rng.integers(3, 14))):
                p.add(int(centre + d))
        p.update(int(x) for x in rng.integers(lo, length - 10, sparse))
        return sorted(x for x in p if lo <= x < length - 10)

    c1 = positions(300000, 30, 1500, 120, 5000)
    # Shard and step borders of the determinism cases.
    c1 += [49998, 49999, 50000, 50001, 99000, 99999, 100000, 149999, 150000, 150999, 151000]
    c2 = positions(60000, 6, 800, 30, 200)
    for chrom, ps in (("c1", sorted(set(c1))), ("c2", c2)):
        for pos in ps:
            kinds = ["snp"]
            u = rng.random()
            if u < 0.05:
                kinds = ["snp2"]
            elif u < 0.30:
                kinds = ["indel"]
            elif u < 0.50:
                kinds = ["indel2"]
            elif u < 0.55:
                kinds = ["snp", "indel"]  # two records at one position
            for kind in kinds:
                out.append(random_record(rng, chrom, pos, kind, bases, units))
    return out


def random_record(rng, chrom, pos, kind, bases, units):
    def f(lo, hi, nd=2):
        return "%.*f" % (nd, rng.uniform(lo, hi))

    ref = bases[rng.integers(4)]
    info = {}
    two = kind in ("snp2", "indel2")
    if kind == "snp":
        alt = rng.choice([b for b in bases if b != ref])
    elif kind == "snp2":
        a, b = rng.choice([x for x in bases if x != ref], 2, replace=False)
        alt = a + "," + b
    else:
        unit = units[rng.integers(len(units))]
        info["RU"] = unit
        r0 = int(rng.integers(1, 12))
        if kind == "indel":
            ins = rng.random() < 0.5
            alt = ref + unit if ins else ref
            ref = ref if ins else ref + unit
            info["RPA"] = "%d,%d" % (r0, r0 + (1 if ins else -1))
        else:
            alt = ref + "," + ref + unit + unit
            ref = ref + unit
            info["RPA"] = "%d,%d,%d" % (r0, r0 - 1, r0 + 1)
    if two:
        gt = "1/2" if rng.random() < 0.8 else "0/1"
    else:
        u = rng.random()
        gt = "0/1" if u < 0.6 else "1/1" if u < 0.95 else "0|1"
    dp = int(rng.integers(3, 120))
    info["AC"] = "1,1" if two else ("2" if gt == "1/1" else "1")
    info["MLEAF"] = "0.5,0.5" if two else ("1.00" if gt == "1/1" else "0.5")
    info["DP"] = str(dp)
    info["MQ"] = f(20, 60)
    for key, lo, hi in (("MQRankSum", -3, 3), ("FS", 0, 30), ("SOR", 0, 4), ("QD", 0.5, 35), ("NBQ", 15, 40),
                        ("ReadPosEndDist", 5, 50), ("Entropy", 0, 2), ("GC", 20, 80)):
        if rng.random() < 0.92:
            info[key] = f(lo, hi)
        elif rng.random() < 0.5:
            info[key] = "."
    info["UDP"] = str(dp + int(rng.integers(0, 10)))
    if rng.random() < 0.15:
        info["DB"] = None
    qual = "." if rng.random() < 0.01 else "%.2f" % rng.exponential(300)
    # Depths and likelihoods roughly as the genotype has them.
    ref_d = int(rng.integers(0, dp // 2 + 1)) if gt in ("1/1", "1/2") else int(rng.integers(dp // 4, dp))
    a1 = int(rng.integers(0, max(1, dp - ref_d) + 1))
    ad = [ref_d, a1] + ([max(0, dp - ref_d - a1)] if two else [])
    pls = [int(x) for x in rng.integers(0, 900, 6 if two else 3)]
    pls[{"0/1": 1, "0|1": 1, "1/1": 2, "1/2": 4}[gt]] = 0
    gq = int(rng.integers(0, 100))
    fmt = "GT:AD:DP:GQ:PL"
    sample = "%s:%s:%d:%d:%s" % (gt, ",".join(map(str, ad)), dp, gq, ",".join(map(str, pls)))
    if rng.random() < 0.03:
        fmt, sample = "GT:GQ", "%s:%d" % (gt, gq)
    info_text = ";".join(k if v is None else k + "=" + v for k, v in sorted(info.items()))
    filt = "PASS" if rng.random() < 0.7 else "."
    return [chrom, str(pos + 1), ".", ref, alt, qual, filt, info_text, fmt, sample]


def label(row, rng):
    """A class that depends on a few features, with some noise."""
    if rng.random() < 0.12:
        return int(rng.integers(4))
    q, gq = row["QUAL"], row["GQ"]
    if q != q or q < 150 or gq < 20:
        return 0
    if row["AD_2"] > 3:
        return 3
    if row["AD_0"] < 8:
        return 2
    return 1


def jittered(rows, copies, rng):
    """(rows, labels): copies of each row with every value scaled by ~1 +/- 15%."""
    import numpy as np
    xs, ys = [], []
    for r in rows:
        base = np.array(list(r.values()), dtype=np.float64)
        for _ in range(copies):
            with np.errstate(all="ignore"):
                x = base * (1 + 0.15 * rng.standard_normal(base.shape))
            row = dict(zip(r.keys(), x))
            xs.append(row)
            ys.append(label(row, rng))
    return xs, ys


def train(rows, names, rng, rounds, depth, copies=30, nthread=1):
    import numpy as np
    import xgboost as xgb
    xs, ys = jittered(rows, copies, rng)
    x = to_booster([[r[n] for n in names] for r in xs])
    d = xgb.DMatrix(x, label=np.array(ys), missing=np.nan)
    params = {"objective": "multi:softprob", "num_class": 4, "tree_method": "hist", "max_depth": depth,
              "eta": 0.3, "seed": 7, "nthread": nthread}
    return bytes(xgb.train(params, d, rounds).save_raw("json")).decode()


def make(out):
    import numpy as np
    rng = np.random.default_rng(SEED)
    here = os.path.dirname(os.path.abspath(__file__))
    meta, edge = synthetic_parts(os.path.join(here, "data", "vmodel", "synthetic.vcf"))
    records = edge + random_records(rng)
    order = {"c1": 0, "c2": 1}
    records.sort(key=lambda r: (order[r[0]], int(r[1])))  # stable: edge records first at a position
    vcf = os.path.join(out, "apply.vcf")
    with open(vcf, "w") as f:
        f.write(HEADER + "".join(meta))
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
        for r in records:
            f.write("\t".join(r) + "\n")
    rows = oracle_rows(vcf)
    snp_rows = [r[4] for r in rows if r[3] == 0]
    indel_rows = [r[4] for r in rows if r[3] != 0]
    snp = train(snp_rows, SNP_DEFAULT, rng, ROUNDS, 3)
    indel = train(indel_rows, INDEL_DEFAULT, rng, ROUNDS, 3)
    shuffled = list(INDEL_ALL)
    rng.shuffle(shuffled)
    indel_rpa = train(indel_rows, shuffled, rng, ROUNDS, 3)
    common = {"model_ID": MODEL_ID, "algo_name": "Germlane", "algo_param": ""}
    docs = {"oracle": dict(common, SNP_model=snp, INDEL_model=indel),
            "oracle_rpa": dict(common, SNP_model=snp, INDEL_model=indel_rpa, INDEL_features=shuffled)}
    for name, doc in docs.items():
        write_model(os.path.join(out, name + ".model"), doc)
        write_predictions(os.path.join(out, name + ".predictions.tsv"), rows, predict_rows(doc, rows))
    print("%d records, %d SNP rows, %d indel rows" % (len(records), len(snp_rows), len(indel_rows)))


# ---- benchmark helpers ---------------------------------------------------------------

def read_f32(path):
    import numpy as np
    with open(path, "rb") as f:
        rows, cols = struct.unpack("<II", f.read(8))
        return np.frombuffer(f.read(), dtype=np.float32).reshape(rows, cols)


def bench_model(snp_path, indel_path, out, rounds):
    """Boosters of depth 6 on 30,000 rows of each kind (default lists)."""
    import numpy as np
    rng = np.random.default_rng(SEED)
    boosters = []
    for path, names in ((snp_path, SNP_DEFAULT), (indel_path, INDEL_DEFAULT)):
        x = read_f32(path)
        pick = rng.choice(len(x), min(len(x), 30000), replace=False)
        rows = [dict(zip(names, map(float, x[i]))) for i in pick]
        boosters.append(train(rows, names, rng, rounds, 6, copies=1, nthread=4))
    write_model(out, {"model_ID": "", "algo_name": "Germlane", "algo_param": "", "SNP_model": boosters[0],
                      "INDEL_model": boosters[1]})


def bench_predict(model, snp_path, indel_path, threads):
    import numpy as np
    import xgboost as xgb
    doc = read_model(model)
    total = 0.0
    for path, text in ((snp_path, doc["SNP_model"]), (indel_path, doc["INDEL_model"])):
        x = read_f32(path)
        b = booster(text)
        b.set_param({"nthread": threads})
        t0 = time.perf_counter()
        b.predict(xgb.DMatrix(x, missing=np.nan, nthread=threads))
        total += time.perf_counter() - t0
    print("%.3f" % total)


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    a = sys.argv[2:]
    if cmd == "make" and len(a) == 1:
        make(a[0])
    elif cmd == "predict" and len(a) == 3:
        doc = read_model(a[0])
        rows = dump_rows(a[1])
        write_predictions(a[2], rows, predict_rows(doc, rows))
    elif cmd == "check" and len(a) == 4:
        return check(*a)
    elif cmd == "bench-model" and len(a) == 4:
        bench_model(a[0], a[1], a[2], int(a[3]))
    elif cmd == "bench-predict" and len(a) == 4:
        bench_predict(a[0], a[1], a[2], int(a[3]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
