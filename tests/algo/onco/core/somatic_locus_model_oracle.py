#!/usr/bin/env python3
"""Independent recomputation of the Somavix locus model (computeTNInfo and
calcAltRefCnt, both forms) for the cases the C++ test writes.

Two passes: with a port of the log10-sum table (steps of 1e-4, cut-off 8)
the sums must agree within 1e-9 and the counters exactly; with exact log10
sums within 1e-4 per taking-part read. Exit status 0 when everything agrees.
"""
import json
import math
import sys

H = -0.30102999566398120
NEG_INF = float("-inf")
TABLE = [math.log10(1 + math.pow(10.0, -(i * 0.0001))) for i in range(80001)]


def sum_table(a, b):
    if math.isnan(a) or math.isnan(b):
        return float("nan")
    hi, lo = (b, a) if a < b else (a, b)
    if lo == NEG_INF:
        return hi
    d = hi - lo
    if not d < 8.0:
        return hi
    x = d * 10000.0
    return hi + TABLE[int(x + 0.5) if x > 0 else int(x - 0.5)]


def sum_exact(a, b):
    if math.isnan(a) or math.isnan(b):
        return float("nan")
    hi, lo = (b, a) if a < b else (a, b)
    if lo == NEG_INF:
        return hi
    if hi == float("inf"):
        return hi
    return hi + math.log10(1 + 10.0 ** (lo - hi))


def log10(x):
    return math.log10(x) if x > 0 else NEG_INF


def best_second(row, tol):
    best = second = -1
    for a, v in enumerate(row):
        if best < 0 or v > row[best] + tol:
            second, best = best, a
        elif second < 0 or v > row[second] + tol:
            second = a
    return best, second


def tn_info(c, tri, s10):
    n1 = c["nAllele"]
    n = n1 - 1
    rows = [c["L"][i * n1:(i + 1) * n1] for i in range(len(c["sample"]))]
    part = [(st & 64) == 64 for st in c["status"]]
    tumor = [s == 0 for s in c["sample"]]
    M = [[0.0] * n1 for _ in range(n1)]
    for r, p, t in zip(rows, part, tumor):
        if p and not t:
            for j in range(n1):
                for k in range(j, n1):
                    M[j][k] += s10(r[j] + H, r[k] + H)
    bi = bj = 0
    bl = M[0][0]
    for j in range(n1):
        for k in range(j, n1):
            if M[j][k] > bl:
                bl, bi, bj = M[j][k], j, k
    D = []
    for r, p, t in zip(rows, part, tumor):
        d = r[0]
        if (bi, bj) != (0, 0) and p and t:
            d = r[bi] if bi == bj else s10(r[bi] + H, r[bj] + H)
        D.append(d)
    ref, alt, depth = [0] * n, [0] * n, 0
    for r, p, t, d in zip(rows, part, tumor, D):
        if not (p and t):
            continue
        if not tri:
            for a in range(1, n1):
                if abs(d - r[a]) >= 0.1:
                    if d > r[a]:
                        ref[a - 1] += 1
                    else:
                        alt[a - 1] += 1
            continue
        b, s = best_second(r, 1e-6)
        if b < 0 or s < 0 or not (r[b] - r[s] > 0.2):
            continue
        depth += 1
        if b > 0 and r[b] > d:
            alt[b - 1] += 1
    af = [0.0] * n
    for a in range(n):
        if depth > 0:
            af[a] = alt[a] / depth
        elif alt[a] + ref[a] > 0:
            af[a] = alt[a] / (alt[a] + ref[a])
    tg, ng, nf = [0.0] * n1, [0.0] * n1, [0.0] * n1
    reads = 0
    for r, p, t, d, mq in zip(rows, part, tumor, D, c["mapq"]):
        if not p:
            continue
        reads += 1
        if t:
            tg[0] += d
            for a in range(1, n1):
                f = max(af[a - 1], c["tumorFloor"])
                tg[a] += s10(log10(f) + r[a], log10(1 - f) + d)
            continue
        if mq > 0:
            ng[0] += d
        nf[0] += d
        for a in range(1, n1):
            if mq > 0:
                ng[a] += s10(r[a], d) + H
            f = max(af[a - 1], c["nlodfFloor"])
            nf[a] += s10(log10(f) + r[a], log10(1 - f) + d)
    return dict(besti=bi, bestj=bj, depth=depth, af=af, refCount=ref, altCount=alt, tumorGLs=tg, normalGLs=ng,
                normalGLFs=nf), reads


def alt_ref(c, a0, tri):
    n1 = c["nAllele"]
    rows = [c["L"][i * n1:(i + 1) * n1] for i in range(len(c["sample"]))]
    cc = a0 + 1
    out = [0] * 9
    tum = [r for r, s in zip(rows, c["sample"]) if s == 0]
    tot = cnt = 0
    for r in tum:
        if tri:
            b, s = best_second(r, 1e-6)
            if b != cc or s < 0:
                continue
            g = r[b] - r[s]
            if not g > 0.2:
                continue
        else:
            g = r[cc] - r[0]
            if not g >= 0.1:
                continue
        tot += g
        cnt += 1
    sig = max(0.1, c["hcSig"] * (tot / cnt if cnt else 0.0))
    for r in tum:
        if tri:
            b, s = best_second(r, 1e-6)
            if b < 0 or s < 0 or not (r[b] - r[s] >= sig):
                continue
            out[6] += 1
            out[1] += b == 0
            out[0] += b == cc
        elif abs(r[cc] - r[0]) >= sig:
            out[6] += 1
            if r[cc] > r[0]:
                out[0] += 1
            else:
                out[1] += 1
    if c["normal"] == -1:
        return out
    for r, s, st in zip(rows, c["sample"], c["status"]):
        if s == 0 or (st & 64) != 64:
            continue
        if tri:
            b, s2 = best_second(r, 1e-6)
            if b < 0 or s2 < 0:
                continue
            g = r[b] - r[s2]
            if not g > 0.2:
                continue
            out[7] += 1
            out[3] += b == 0
            out[2] += b == cc
            if g >= sig:
                out[8] += 1
                out[5] += b == 0
                out[4] += b == cc
            continue
        if abs(r[0] - r[cc]) >= 0.1:
            out[7] += 1
            if r[0] > r[cc]:
                out[3] += 1
            else:
                out[2] += 1
        if abs(r[cc] - r[0]) >= sig:
            out[8] += 1
            if r[cc] > r[0]:
                out[4] += 1
            else:
                out[5] += 1
    return out


def close(a, b, tol):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    if math.isinf(a) or math.isinf(b):
        return a == b
    return abs(a - b) <= tol


def main():
    cases = json.load(open(sys.argv[1]))
    bad = 0
    compared = {"table": 0, "exact": 0}
    for k, c in enumerate(cases):
        for form in ("normal", "tri"):
            got = c[form]
            tri = form == "tri"
            for mode, s10 in (("table", sum_table), ("exact", sum_exact)):
                want, reads = tn_info(c, tri, s10)
                ints = ("besti", "bestj", "depth", "refCount", "altCount")
                same_counts = all(got[f] == want[f] for f in ints)
                if mode == "table" and not same_counts:
                    print(f"case {k} {form}: counters {[(f, got[f], want[f]) for f in ints if got[f] != want[f]]}")
                    bad += 1
                    continue
                if not same_counts:
                    continue  # a comparison the table approximation flips; the table pass holds the counters
                tol = 1e-9 if mode == "table" else 1e-4 * max(1, reads)
                for f in ("af", "tumorGLs", "normalGLs", "normalGLFs"):
                    for i, (x, y) in enumerate(zip(got[f], want[f])):
                        if not close(x, y, tol if f != "af" else 1e-12):
                            print(f"case {k} {form} {mode}: {f}[{i}] {x!r} != {y!r}")
                            bad += 1
                compared[mode] += 1
            for a, counts in enumerate(got["counts"]):
                want = alt_ref(c, a, tri)
                if counts != want:
                    print(f"case {k} {form} calcAltRefCnt alt {a}: {counts} != {want}")
                    bad += 1
    print(f"{len(cases)} cases; records compared: table {compared['table']}, exact {compared['exact']}; mismatches {bad}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
