#!/usr/bin/env python3
"""Checks of a VariantEvaluator report.

  variant_evaluator_check.py format REPORT
      the version line declares the tables; per table the declared column count
      equals the header's and every row's field count, the declared row count
      the rows.
  variant_evaluator_check.py stats REPORT STATS COMP ISEC_N
      REPORT's rows (CompRod COMP, Novelty all) against `bcftools stats -s -`
      (STATS): SN, PSC, TSTV and IDD; ISEC_N: the comp overlap count.
  variant_evaluator_check.py table REPORT TABLE FIELD... prints a table's rows.
"""
import sys


def tables(path):
    with open(path) as f:
        lines = f.read().split("\n")
    head = lines[0]
    assert head.startswith("#:GATKReport.v1.1:"), head
    n = int(head.split(":")[2])
    out, i = {}, 1
    for _ in range(n):
        decl = lines[i].split(":")
        assert decl[1] == "GATKTable", lines[i]
        ncols, nrows = int(decl[2]), int(decl[3])
        formats = decl[4:-1]
        assert len(formats) == ncols and decl[-1] == ";", lines[i]
        name = lines[i + 1].split(":")[2]
        header = lines[i + 2].split("\t")
        assert len(header) == ncols, (name, len(header), ncols)
        rows = []
        j = i + 3
        while lines[j] != "":
            fields = lines[j].split("\t")
            assert len(fields) == ncols, (name, lines[j])
            rows.append(dict(zip(header, fields)))
            j += 1
        assert len(rows) == nrows, (name, len(rows), nrows)
        out[name] = rows
        i = j + 1
    assert lines[i:] in ([], [""]), lines[i:]
    return out


def stats(report, stats_path, comp, isec_n):
    t = tables(report)
    sn, psc, psi, tstv, idd = {}, None, None, None, {}
    with open(stats_path) as f:
        for line in f:
            fs = line.rstrip("\n").split("\t")
            if fs[0] == "SN":
                sn[fs[2]] = int(fs[3])
            elif fs[0] == "PSC":
                psc = fs
            elif fs[0] == "PSI":
                psi = fs
            elif fs[0] == "TSTV":
                tstv = fs
            elif fs[0] == "IDD":
                idd[int(fs[2])] = int(fs[3])
    row = lambda name: [r for r in t[name] if r["CompRod"] == comp and r["Novelty"] == "all"][0]
    cv, tt, co = row("CountVariants"), row("TiTvVariantEvaluator"), row("CompOverlap")
    bad = []
    want = {
        "nSNPs": sn["number of SNPs:"], "nMNPs": sn["number of MNPs:"],
        "indels": sn["number of indels:"], # PSC counts SNP genotypes only, PSI the indels'.
        "nHets": int(psc[5]) + int(psi[7]) + int(psi[8]), "nHomVar": int(psc[4]) + int(psi[9]) + int(psi[10]),
        "nTi": int(tstv[2]), "nTv": int(tstv[3]), "nVariantsAtComp": int(isec_n),
    }
    got = {
        "nSNPs": int(cv["nSNPs"]), "nMNPs": int(cv["nMNPs"]),
        "indels": int(cv["nInsertions"]) + int(cv["nDeletions"]), "nHets": int(cv["nHets"]),
        "nHomVar": int(cv["nHomVar"]), "nTi": int(tt["nTi"]), "nTv": int(tt["nTv"]),
        "nVariantsAtComp": int(co["nVariantsAtComp"]),
    }
    for k in want:
        if want[k] != got[k]:
            bad.append("%s: report %d, peer %d" % (k, got[k], want[k]))
    hist = [r for r in t["IndelLengthHistogram"] if r["CompRod"] == comp and r["Novelty"] == "all"]
    total = sum(v for d, v in idd.items() if 1 <= abs(d) <= 10)
    for r in hist:
        d = int(r["Length"])
        want_f = "%.2f" % (idd.get(d, 0) / total if total else 0)
        if r["Freq"] != want_f:
            bad.append("IDD %d: report %s, peer %s" % (d, r["Freq"], want_f))
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1] == "format":
        tables(sys.argv[2])
    elif sys.argv[1] == "stats":
        sys.exit(stats(*sys.argv[2:6]))
    elif sys.argv[1] == "table":
        for r in tables(sys.argv[2])[sys.argv[3]]:
            print("\t".join(r[f] for f in sys.argv[4:]))
