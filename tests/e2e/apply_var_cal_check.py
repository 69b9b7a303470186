#!/usr/bin/env python3
"""Independent thresholding of ApplyVarCal's output.

  apply_var_cal_check.py INPUT OUTPUT MODEL...
    INPUT: CHROM POS REF ALT FILTER INFO/END(or .) INFO/VQSLOD(or .) of the input
    (bcftools query); OUTPUT: CHROM POS REF ALT FILTER VQSLOD of the output.
    MODEL: TYPE:RECAL:TRANCHES:MODE:VALUE with TYPE SNP|INDEL|BOTH, RECAL a query
    file CHROM POS END VQSLOD, MODE sensitivity|cutoff. Prints mismatches.
"""
import sys

from vqsr_check import rows, type_bits


def tranches(path, level):
    out = []
    with open(path) as f:
        for l in f:
            if l.startswith("#") or l.startswith("target") or not l.strip():
                continue
            fs = l.strip().split(",")
            out.append((float(fs[0]), float(fs[5]), fs[6]))
    out.sort(key=lambda t: -t[0])
    return [t for t in out if t[0] >= level]


def main():
    inp, outp = rows(sys.argv[1]), rows(sys.argv[2])
    models = []
    for spec in sys.argv[3:]:
        kind, recal, tr, mode, value = spec.split(":")
        lods = {}
        for chrom, pos, end, lod in rows(recal):
            lods.setdefault((chrom, int(pos), int(end)), lod)
        code = {"SNP": 1, "INDEL": 2, "BOTH": 3}[kind]
        models.append((code, lods, tranches(tr, float(value)) if mode == "sensitivity" else None, float(value)))
    bad = 0
    assert len(inp) == len(outp), (len(inp), len(outp))
    for r, o in zip(inp, outp):
        chrom, pos, ref, alt, flt, end, lod = r
        filters = [] if flt in (".", "") else flt.split(";")
        end = int(end) if end != "." else int(pos) + len(ref) - 1
        bits = type_bits(ref, alt)
        passing = all(f in ("", ".", "PASS") for f in filters)
        if bits and passing:
            cls = 2 if bits & 2 else 1
            for code, lods, ts, cutoff in models:
                if not code & cls:
                    continue
                if lod == ".":
                    lod = lods.get((chrom, int(pos), end), ".")
                if lod == ".":
                    continue
                x = float(lod)
                if ts is not None and ts:
                    name = None
                    for i in range(len(ts) - 1, -1, -1):
                        if x >= ts[i][1]:
                            name = "PASS" if i == len(ts) - 1 else ts[i][2]
                            break
                    if name is None:
                        name = ts[0][2] + "+"
                else:
                    name = "LOW_VQSLOD" if x < (cutoff if ts is None else 0.0) else "PASS"
                if ts is not None and not ts:
                    name = "PASS"
                if not filters or filters[0] in ("", ".", "PASS"):
                    filters = [name]
                elif name != "PASS" and name not in filters:
                    filters.append(name)
        want = [chrom, pos, ref, alt, ";".join(filters) if filters else "PASS", lod]
        # The output's VQSLOD has six significant digits, the recal file's four decimals.
        same_lod = want[5] == o[5] or ("." not in (want[5], o[5]) and
                                       abs(float(want[5]) - float(o[5])) <= 1e-5 * max(1.0, abs(float(want[5]))))
        if want[:5] != o[:5] or not same_lod:
            print("want %s got %s" % (want, o))
            bad += 1
    print("%d records, %d mismatches" % (len(inp), bad))
    sys.exit(1 if bad else 0)


main()
