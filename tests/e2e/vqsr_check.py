#!/usr/bin/env python3
"""Independent checks of VarCal's outputs, from bcftools query texts.

  vqsr_check.py tranches CALLS RECAL TRUTHRES KNOWNRES TRANCHES
      CALLS: CHROM POS REF ALT of the input; RECAL: CHROM POS END VQSLOD of the
      recalibration VCF; TRUTHRES, KNOWNRES: CHROM POS REF ALT FILTER of the
      truth and known resources. Recomputes every tranche line's counts and
      Ti/Tv from its minVQSLod and compares them with the file.
  vqsr_check.py ranking CALLS_Q RECAL TP TRANCHES LEVEL
      CALLS_Q: CHROM POS QUAL; TP: CHROM POS of the calls that match the planted
      truth. Prints the precision of VQSLOD >= minVQSLod at LEVEL and of the QUAL
      cut with the same recall.
  vqsr_check.py header HEADER FIELD...
      HEADER: `bcftools view -h` of an output. FIELD: INFO/ID/Number/Type or
      FILTER/ID (each must be declared), or FILTERS/ID,ID,... (exactly these
      FILTER IDs besides PASS), or COUNT/PREFIX/N (N lines start with ##PREFIX).
"""
import sys


def rows(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def type_bits(ref, alt):
    bits = 0
    for a in alt.split(","):
        if a == "" or a == ref:
            continue
        bits |= 2 if len(a) != len(ref) else (1 if len(a) == 1 else 4)
    return bits


def labelled(resource):
    """(chrom, pos) -> set of classes (True = indel) of qualifying records."""
    out = {}
    for chrom, pos, ref, alt, flt in resource:
        bits = type_bits(ref, alt)
        if bits == 0 or alt == "." or flt not in ("", ".", "PASS"):
            continue
        out.setdefault((chrom, pos), set()).add(bool(bits & 2))
    return out


def tranches(calls, recal, truth_res, known_res, tranche_file):
    calls, recal = rows(calls), rows(recal)
    truth, known = labelled(rows(truth_res)), labelled(rows(known_res))
    by_pos = {}
    for c in calls:
        by_pos.setdefault((c[0], c[1]), []).append(c)
    data = []
    used = {}
    for chrom, pos, end, lod in recal:
        k = used.get((chrom, pos), 0)
        used[(chrom, pos)] = k + 1
        c = by_pos[(chrom, pos)][k]
        assert int(end) == int(pos) + len(c[2]) - 1, (chrom, pos, end)
        bits = type_bits(c[2], c[3])
        indel = bool(bits & 2)
        snp = bits == 1 and "," not in c[3]
        ti = snp and abs(ord(c[2][0]) - ord(c[3][0])) in (6, 17)
        data.append((float(lod), indel in truth.get((chrom, pos), ()), indel in known.get((chrom, pos), ()), snp, ti))
    bad = 0
    with open(tranche_file) as f:
        lines = [l.strip() for l in f if l.strip() and not l.startswith("#") and not l.startswith("target")]
    for line in lines:
        fs = line.split(",")
        target, min_lod = float(fs[0]), float(fs[5])
        kept = [d for d in data if d[0] >= min_lod]
        known_calls = [d for d in kept if d[2]]
        novel_calls = [d for d in kept if not d[2]]
        kti = sum(1 for d in known_calls if d[3] and d[4])
        ktv = sum(1 for d in known_calls if d[3] and not d[4])
        nti = sum(1 for d in novel_calls if d[4])
        ntv = sum(1 for d in novel_calls if not d[4])
        accessible = sum(1 for d in data if d[1])
        at_truth = sum(1 for d in kept if d[1])
        want = [len(known_calls), len(novel_calls), round(kti / ktv if ktv else 0, 4), round(nti / ntv if ntv else 0, 4),
                accessible, at_truth]
        got = [int(fs[1]), int(fs[2]), float(fs[3]), float(fs[4]), int(fs[8]), int(fs[9])]
        if want != got:
            print("tranche %s: file %s, recomputed %s" % (fs[0], got, want))
            bad += 1
        # The cutoff keeps at most the target share; one truth site less at most.
        sens = float(fs[10])
        if accessible and sens < target / 100 - 1.0 / accessible - 1e-4:
            print("tranche %s: sensitivity %s below the target" % (fs[0], sens))
            bad += 1
    return bad


def ranking(calls_q, recal, tp, tranche_file, level):
    qual = {(c[0], c[1]): float(c[2]) if c[2] != "." else 0.0 for c in rows(calls_q)}
    lods = {(r[0], r[1]): float(r[3]) for r in rows(recal)}
    true = {(t[0], t[1]) for t in rows(tp)}
    with open(tranche_file) as f:
        min_lod = [float(l.split(",")[5]) for l in f if l.split(",")[0] == "%.2f" % float(level)][0]
    keys = list(lods)
    kept = [k for k in keys if lods[k] >= min_lod]
    tp_kept = sum(1 for k in kept if k in true)
    precision = tp_kept / len(kept)
    # The QUAL cut that keeps as many true calls.
    ranked = sorted(keys, key=lambda k: -qual[k])
    n_true, n_all = 0, 0
    for k in ranked:
        if n_true >= tp_kept:
            break
        n_all += 1
        n_true += k in true
    print("%.4f %.4f %d %d" % (precision, n_true / n_all, tp_kept, len(kept)))


def header(path, fields):
    lines = open(path).read().splitlines()
    declared = {}
    for l in lines:
        for kind in ("INFO", "FILTER"):
            if l.startswith("##%s=<" % kind):
                body = dict(kv.split("=", 1) for kv in l[len(kind) + 4:-1].split(",") if "=" in kv)
                declared[(kind, body["ID"])] = body
    bad = 0
    for f in fields:
        parts = f.split("/")
        if parts[0] == "INFO":
            got = declared.get(("INFO", parts[1]))
            ok = got is not None and got.get("Number") == parts[2] and got.get("Type") == parts[3]
        elif parts[0] == "FILTER":
            ok = ("FILTER", parts[1]) in declared
        elif parts[0] == "FILTERS":
            ids = {k[1] for k in declared if k[0] == "FILTER"} - {"PASS"}
            ok = ids == set(x for x in parts[1].split(",") if x)
            if not ok:
                print("FILTER IDs", sorted(ids), file=sys.stderr)
        else:
            ok = sum(l.startswith("##" + parts[1]) for l in lines) == int(parts[2])
        if not ok:
            print("header: %s not as declared" % f, file=sys.stderr)
            bad += 1
    if not lines or lines[-1].split("\t")[:8] != "#CHROM POS ID REF ALT QUAL FILTER INFO".split():
        print("header: no column line", file=sys.stderr)
        bad += 1
    return bad


if __name__ == "__main__":
    if sys.argv[1] == "tranches":
        sys.exit(1 if tranches(*sys.argv[2:7]) else 0)
    elif sys.argv[1] == "ranking":
        ranking(*sys.argv[2:7])
    elif sys.argv[1] == "header":
        sys.exit(1 if header(sys.argv[2], sys.argv[3:]) else 0)
