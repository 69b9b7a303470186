#!/usr/bin/python3
"""Independent recount of a calibration table: from a BAM, its reference and
known sites, counts per read group, event, quality and covariate the
observed bases and their BAQ-weighted errors, following the written rules of
calibration counting (not the C++ code), and compares the observations and
printed errors with a table written by QualCal.

    qcal_recount.py REF.fa IN.bam TABLE [--known sites.vcf[.gz] ...]

Exits 1 when a row differs or exists on one side only.
"""
import argparse
import math
import sys

import pysam

from qcal_model import contexts, discrete_cycles, high_quality_span, load_table, platform_class

SCALE = 16777216.0
CODE = {"A": 0, "C": 1, "G": 2, "T": 3, "a": 0, "c": 1, "g": 2, "t": 3, "*": 0}
MAXQ = 93
M, I, D = 0, 1, 2
LETTER = "MID"


def code(b):
    return CODE.get(b, 4)


# --- BAQ: banded glocal pair HMM, forward-backward with per-row scaling ------------

EMISSION = []
for q in range(94):
    e = 10 ** (-max(q, 4) / 10.0)
    EMISSION.append((e * 0.33333333333, 1 - e))


def baq_base(c):
    return {"a": 0, "c": 1, "g": 2, "t": 3}.get(c.lower(), 4)


def baq(ref, query, quals):
    lr, lq = len(ref), len(query)
    bw = min(7, max(lr, lq))
    bw = max(bw, abs(lr - lq))
    d, ext = 1e-4, 0.1
    s_end = 1.0 / (2 * lq + 2)
    mMM, mMI, mMD = (1 - 2 * d) * (1 - s_end), d * (1 - s_end), d * (1 - s_end)
    mIM, mII = (1 - ext) * (1 - s_end), ext * (1 - s_end)
    mDM, mDD = 1 - ext, ext
    bM, bI = (1 - d) / lr, d / lr
    rb = [baq_base(c) for c in ref]
    qb = [baq_base(c) for c in query]

    def emit(i, k):
        r, q = rb[k - 1], qb[i - 1]
        if r > 3 or q > 3:
            return 1.0
        em = EMISSION[min(quals[i - 1], 93)]
        return em[1] if r == q else em[0]

    def band(i):
        return range(max(1, i - bw), min(lr, i + bw) + 1)

    f = [dict() for _ in range(lq + 2)]
    b = [dict() for _ in range(lq + 2)]
    s = [0.0] * (lq + 2)
    for i in range(1, lq + 1):
        total = 0.0
        for k in band(i):
            if i == 1:
                cell = [emit(i, k) * bM, 0.25 * bI, 0.0]
            else:
                diag = f[i - 1].get(k - 1)
                up = f[i - 1].get(k)
                left = f[i].get(k - 1)
                cell = [emit(i, k) * (mMM * diag[0] + mIM * diag[1] + mDM * diag[2]) if diag else 0.0,
                        0.25 * (mMI * up[0] + mII * up[1]) if up else 0.0,
                        mMD * left[0] + mDD * left[2] if left else 0.0]
            f[i][k] = cell
            total += cell[0] + cell[1] + cell[2]
        s[i] = total
        y = 1.0 / total
        for cell in f[i].values():
            for t in range(3):
                cell[t] *= y
    end = 0.0
    for k in band(lq):
        end += f[lq][k][0] * s_end + f[lq][k][1] * s_end
    s[lq + 1] = end
    for k in band(lq):
        b[lq][k] = [s_end / s[lq] / end, s_end / s[lq] / end, 0.0]
    for i in range(lq - 1, 0, -1):
        not_first = 1.0 if i > 1 else 0.0
        for k in reversed(band(i)):
            nxt = b[i + 1].get(k + 1)
            diag = emit(i + 1, k + 1) * nxt[0] if nxt else 0.0
            up = b[i + 1].get(k)
            up_i = up[1] if up else 0.0
            right = b[i].get(k + 1)
            right_d = right[2] if right else 0.0
            b[i][k] = [diag * mMM + 0.25 * mMI * up_i + mMD * right_d,
                       diag * mIM + 0.25 * mII * up_i,
                       (diag * mDM + mDD * right_d) * not_first]
        y = 1.0 / s[i]
        for cell in b[i].values():
            for t in range(3):
                cell[t] *= y
    states, quals_out = [], []
    for i in range(1, lq + 1):
        total, best, best_state = 0.0, 0.0, -1
        for k in band(i):
            z = f[i][k][0] * b[i][k][0]
            if z > best:
                best, best_state = z, (k - 1) << 2
            total += z
            z = f[i][k][1] * b[i][k][1]
            if z > best:
                best, best_state = z, (k - 1) << 2 | 1
            total += z
        q = 4
        if best_state >= 0 and total > 0 and math.isfinite(best / total):
            rest = 1.0 - best / total
            v = -4.343 * math.log(rest) + 0.499 if rest > 0 else 1e9
            q = 99 if v >= 1e9 else int(v)
            if q > 100:
                q = 99
            q = max(q, 4)
        else:
            best_state = -1
        states.append(best_state)
        quals_out.append(q)
    return states, quals_out


def spread(flags, drops):
    n = len(flags)
    out = [0.0] * n
    i = 0
    while i < n:
        if drops[i] == 0:
            out[i] = float(flags[i])
            i += 1
            continue
        j = i
        while j < n and drops[j] != 0:
            j += 1
        lo = max(i - 1, 0)
        hi = j + 1 if j < n else n
        mean = sum(flags[lo:hi]) / float(hi - lo)
        for p in range(lo, hi):
            out[p] = mean
        i = hi
    return out


# --- One read ------------------------------------------------------------------------

def reduce_read(read, contig_len):
    """The counted part of a read: (offset, length, ops, first_ref, last_ref,
    baq_start, baq_end, trailing_soft), or None when nothing is counted."""
    pos, end = read.reference_start, read.reference_end
    ws, we = pos, end
    fl = read.flag
    rev = bool(fl & 0x10)
    if read.template_length != 0 and fl & 1 and not fl & 4 and not fl & 8 and rev != bool(fl & 0x20):
        span = abs(read.template_length)
        if not rev:
            if read.next_reference_start + read.template_length >= pos:
                we = min(we, pos + span)
        elif end > read.next_reference_start + 1:
            ws = max(ws, read.next_reference_start)
    blocks = []
    r, q = pos, 0
    for op, ln in read.cigartuples:
        if op in (0, 7, 8):
            lo, hi = max(r, ws), min(r + ln, we)
            if lo < hi:
                blocks.append(["M", lo, hi, q + (lo - r), q + (hi - r)])
            r += ln
            q += ln
        elif op == 1:
            if ws <= r <= we:
                blocks.append(["I", r, r, q, q + ln])
            q += ln
        elif op == 2:
            lo, hi = max(r, ws), min(r + ln, we)
            if lo < hi:
                blocks.append(["D", lo, hi, q, q])
            r += ln
        elif op == 3:
            lo, hi = max(r, ws), min(r + ln, we)
            if lo < hi:
                return None  # a reference gap: never counted
            r += ln
        elif op == 4:
            q += ln
    if not blocks:
        return None
    qlen = read.query_length
    lead_drop = lead_soft = trail_soft = 0
    o = blocks[0][3]
    lead_adj = o > 0
    if o > 0:
        if blocks[0][1] > pos:
            lead_drop = o
            qlen -= o
        else:
            lead_soft = o
    ops = [(k, (q2 - q1) if k == "I" else (r2 - r1)) for k, r1, r2, q1, q2 in blocks]
    first_ref, last_ref = blocks[0][1], blocks[-1][2]
    bases = lead_soft + sum(n for k, n in ops if k != "D")
    trail_adj = False
    if bases != qlen:
        trail_adj = True
        if last_ref < end:
            qlen = bases
            if ops[-1][0] == "D":
                last_ref -= ops[-1][1]
                ops.pop()
        else:
            trail_soft = qlen - bases
    first_ins = ops[0][1] if ops[0][0] == "I" and not lead_adj else 0
    if ops[0][0] == "D":
        first_ref += ops[0][1]
        ops = ops[1:]
    last_ins = ops[-1][1] if ops and ops[-1][0] == "I" and not trail_adj else 0
    baq_start = max(0, first_ref - 3 - first_ins)
    baq_end = min(contig_len, last_ref + 3 + last_ins)
    length = qlen - lead_soft - trail_soft
    if length <= 0 or not ops:
        return None
    return lead_drop + lead_soft, length, ops, first_ref, last_ref, baq_start, baq_end, trail_soft > 0


def read_pos(ops, first_ref, x, length):
    t, r = 0, first_ref
    for k, n in ops:
        if k == "M":
            if x < r + n:
                return t + (x - r)
            t += n
            r += n
        elif k == "I":
            t += n
        else:
            if x < r + n:
                return max(t - 1, 0)
            r += n
    return max(length - 1, 0)


class Counts:
    def __init__(self, max_cycle):
        self.max_cycle = max_cycle
        self.cells = {}  # (key, event, table, q, covariate) -> [obs, errors24]

    def add(self, k, f_scaled):
        c = self.cells.setdefault(k, [0, 0])
        c[0] += 1
        c[1] += f_scaled

    def add_group(self, k, obs, err):
        c = self.cells.setdefault(k, [0, 0])
        c[0] += obs
        c[1] += err


def count_read(counts, read, ref, sites, key, cls):
    red = reduce_read(read, len(ref))
    if red is None:
        return
    offset, L, ops, first_ref, last_ref, baq_start, baq_end, trailing_soft = red
    seq = read.query_sequence[offset:offset + L]
    quals = list(read.query_qualities)[offset:offset + L]
    bi = read.get_tag("BI")[offset:offset + L] if read.has_tag("BI") else None
    bd = read.get_tag("BD")[offset:offset + L] if read.has_tag("BD") else None
    rev = read.is_reverse
    window = ref[baq_start:baq_end]
    u0 = first_ref - baq_start
    flags = [[0] * L for _ in range(3)]
    t, u, qs, qe, final_ins = 0, u0, -1, 0, 0
    for idx, (k, n) in enumerate(ops):
        if k == "M":
            for j in range(n):
                if u + j < len(window) and code(seq[t + j]) != code(window[u + j]):
                    flags[M][t + j] = 1
            if qs < 0:
                qs = t
            t += n
            u += n
            qe = t
            final_ins = 0
        elif k == "I":
            p = t + n if rev else t - 1
            if 0 <= p < L:
                flags[I][p] = 1
            if qs < 0:
                qs = t
            t += n
            qe = t
            final_ins = n
        else:
            p = t if rev else t - 1
            if idx > 0 and 0 <= p < L:
                flags[D][p] = 1
            u += n
            final_ins = 0
    has = [any(f) for f in flags]
    frac = [None, None, None]
    if any(has):
        refused = last_ref + 3 + (0 if trailing_soft else final_ins) > len(ref)
        if refused or qs < 0 or qe - qs <= 1:
            return
        states, bq = baq(window, seq[qs:qe], quals[qs:qe])
        drops = [0] * L
        t, ro = 0, u0
        for k, n in ops:
            if k == "M":
                for j in range(n):
                    p = t + j
                    st, b = states[p - qs], bq[p - qs]
                    drops[p] = (quals[p] - min(quals[p], b)) if st == (ro + j) << 2 else (quals[p] - 4) & 0xff
                t += n
                ro += n
            elif k == "I":
                t += n
            else:
                ro += n
        if t != L:
            drops = [0] * L
        for e in range(3):
            if has[e]:
                frac[e] = spread(flags[e], drops)
    # Cycles of a discrete platform over the reduced read.
    if cls > 3:
        raise SystemExit("flow platforms are not recounted here")
    if L > counts.max_cycle:
        raise SystemExit("read longer than the cycle bound")
    cyc, icyc = discrete_cycles(L, rev, read.is_paired and read.is_read2)
    span = high_quality_span(quals)
    # Known sites and skipped bases.
    mask = [False] * L
    for s, e in sites:
        if e <= first_ref or s >= last_ref:
            continue
        a = 0 if s < first_ref else read_pos(ops, first_ref, s, L)
        b = L - 1 if e > last_ref else read_pos(ops, first_ref, e - 1, L)
        for p in range(a, min(b, L - 1) + 1):
            mask[p] = True
    skip = [mask[p] or quals[p] < 6 or code(seq[p]) == 4 for p in range(L)]
    for ev in range(3):
        ctx = contexts(seq, span, 2 if ev == M else 3, rev)
        qv = quals if ev == M else [ord(c) for c in (bi if ev == I else bd)] if (bi if ev == I else bd) else None
        cycles = cyc if ev == M else icyc
        obs, err_sum = 0, 0.0
        for p in range(L):
            if skip[p]:
                continue
            obs += 1
            f = frac[ev][p] if frac[ev] else 0.0
            err_sum += f
            b = qv[p] if qv else 78
            if b > MAXQ or (ev != M and b < 33):
                continue
            fs = int(round_half_even(f * SCALE)) if frac[ev] else 0
            counts.add((key, ev, 1, b, None), fs)
            counts.add((key, ev, 2, b, ctx[p]), fs)   # None = the missing context
            counts.add((key, ev, 3, b, cycles[p]), fs)  # None = the missing cycle
        counts.add_group((key, ev, 0, None, None), obs, int(round_half_even(err_sum * SCALE)))


def round_half_even(x):
    return round(x)  # Python rounds halves to even, as rint does by default


def load_sites(paths, contig):
    """[start, end) of every record of the contig: POS - 1 to INFO END, or to POS - 1 + len(REF)."""
    import gzip
    sites = []
    for path in paths:
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt") as f:
            for line in f:
                if line.startswith("#"):
                    continue
                col = line.rstrip("\n").split("\t")
                if col[0] != contig:
                    continue
                start = int(col[1]) - 1
                end = start + len(col[3])
                for item in col[7].split(";") if len(col) > 7 else []:
                    if item.startswith("END="):
                        end = int(item[4:])
                sites.append((start, end))
    return sites


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("bam")
    ap.add_argument("table")
    ap.add_argument("--known", action="append", default=[])
    ap.add_argument("--max-cycle", type=int, default=500)
    a = ap.parse_args()
    fasta = pysam.FastaFile(a.ref)
    bam = pysam.AlignmentFile(a.bam)
    groups = {}
    names = {}
    for rg in bam.header.to_dict().get("RG", []):
        pl = rg.get("PL")
        if pl is None:
            continue
        cls = platform_class(pl)
        if cls == 1:
            cls = -1
        key = rg["ID"] if cls == 2 else ("PU" + rg["PU"] if "PU" in rg else "RG" + rg["ID"])
        groups[rg["ID"]] = (key, cls)
        if cls != 2:
            names.setdefault(key, []).append(rg["ID"])
        else:
            names.setdefault(key, [key])
    counts = Counts(a.max_cycle)
    for contig in bam.references:
        ref = fasta.fetch(contig).upper() if contig in fasta.references else ""
        sites = load_sites(a.known, contig)
        for read in bam.fetch(contig):
            fl = read.flag
            if fl & 0x704 or read.mapping_quality in (0, 255):
                continue
            if any(op == 3 for op, _ in read.cigartuples):
                continue
            rg = read.get_tag("RG")
            if rg not in groups or groups[rg][1] < 0:
                continue
            count_read(counts, read, ref, sites, groups[rg][0], groups[rg][1])
    # Rows as the table prints them: once per read-group name.
    expected = {}
    for (key, ev, kind, b, cov), (obs, err) in counts.cells.items():
        if obs == 0 or (kind in (2, 3) and cov is None):
            continue
        q = b if ev == M or b is None else b - 33
        for name in names.get(key, [key]):
            if kind == 0:
                k = ("RecalTable0", name, LETTER[ev])
            elif kind == 1:
                k = ("RecalTable1", name, str(q), LETTER[ev])
            else:
                k = ("RecalTable2", name, str(q), cov if kind == 2 else str(cov), "Context" if kind == 2 else "Cycle",
                     LETTER[ev])
            expected[k] = (str(obs), "%.2f" % (err / SCALE))
    table = load_table(a.table)
    got = {}
    for r in table["RecalTable0"]:
        got[("RecalTable0", r[0], r[1])] = (r[4], r[5])
    for r in table["RecalTable1"]:
        got[("RecalTable1", r[0], r[1], r[2])] = (r[4], r[5])
    for r in table["RecalTable2"]:
        got[("RecalTable2", r[0], r[1], r[2], r[3], r[4])] = (r[6], r[7])
    bad = 0
    for k in sorted(set(expected) | set(got)):
        if expected.get(k) != got.get(k):
            bad += 1
            if bad <= 10:
                print("differs: %s recount %s table %s" % (k, expected.get(k), got.get(k)), file=sys.stderr)
    print("qcal_recount: %d rows, %d differ" % (len(set(expected) | set(got)), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
