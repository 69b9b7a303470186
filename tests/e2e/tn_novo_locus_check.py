#!/usr/bin/env python3
"""Recomputes the Somavix per-locus model from its dbgloc 256 dump.

Usage: tn_novo_locus_check.py LOG TUMOR.sam NORMAL.sam [--truth SOMATIC.vcf.gz GERMLINE.vcf.gz]
                              [--tumor-frac F --mode M]

Per locus: the likelihood rows, the downsampling and overlap lines give the
evidence class; the MAPQ comes from the reads' records (looked up by name).
The TNInfo lines of the class and numPass must agree (sums within 1e-4 per
read). With --tumor-frac the removed tumor reads must be the ones the
downsampling's targets and generator choose. With --truth: at least 95% of the
planted somatic sites of AF >= 0.1 reach numPass >= 1, and at least 95% of the
germline heterozygous sites that reach the locus loop fail the NLOD test.
"""
import gzip
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "algo", "onco", "core"))
from somatic_locus_model_oracle import best_second, sum_table, tn_info  # noqa: E402

MIN_INIT_TUMOR_LOD = 4.0
MIN_INIT_NORMAL_LOD = 0.5


def mapq_by_name(paths):
    out = {}
    for p in paths:
        with open(p) as f:
            for line in f:
                c = line.split("\t", 5)
                out.setdefault(c[0], set()).add(int(c[4]))
    return out


def read_line_id(line):
    return int(line.split(" ", 1)[0][1:])


def parse(log):
    loci, cur, section = [], None, None
    with open(log) as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        ln = lines[i]
        i += 1
        if ln.startswith("Events at loc "):
            cur = {"pos": int(ln.split()[-1]), "rows": {}, "names": {}, "tn": {}, "ds": set(), "ov": set(),
                   "numPass": None, "recalc": None, "alleles": lines[i]}
            loci.append(cur)
            section = None
            continue
        if cur is None:
            continue
        if ln == "org read likelihoods per allele":
            section = "org"
        elif ln == "read filtered by contamination downsample":
            section = "ds"
        elif ln.endswith("read filtered by overlapping reads"):
            section = "ov"
        elif ln.startswith("Calculat TNInfo for "):
            key = ln[len("Calculat TNInfo for "):-1]
            section = None
            vals = {}
            b = lines[i].split()
            vals["besti"] = int(b[0].split("=")[1])
            vals["bestj"] = int(b[1].split("=")[1])
            for k, name in enumerate(("af", "tumorGLs", "normalGLs", "normalGLFs")):
                vals[name] = [float(x) for x in lines[i + 1 + k].split("\t")[1:]]
            cur["tn"][key] = vals
            i += 5
        elif ln.startswith("numPass "):
            cur["numPass"] = int(ln.split()[1])
            section = None
        elif ln.startswith("Recalc at triallelic sites"):
            cur["recalc"] = int(ln.split()[6])
        elif ln.startswith("R") and section in ("org", "ds", "ov"):
            r = read_line_id(ln)
            fields = ln.split("\t")
            if section == "org":
                cur["rows"][r] = [float(x) for x in lines[i].split("\t")[1:]]
                cur["names"][r] = (fields[0].split(" ", 1)[1], fields[-1])
                i += 1
            else:
                cur[section].add(r)
        elif not ln.startswith("\t"):
            section = None if not ln.startswith("R") else section
    return loci


def labels(alleles_line):
    body = alleles_line[1:-1]
    parts = body.split(", ")
    ref = parts[0].rstrip("*")
    alts = parts[1:]
    return [(ref, 0)] + sorted([(a, k + 1) for k, a in enumerate(alts)])


def downsample_choice(rows, order, names, frac, mode):
    """The reads of one sample the downsampling removes (read ids)."""
    n1 = len(names)
    counts, assigned, total = [0] * n1, {}, 0
    for r in order:
        row = rows[r]
        best = second = -1
        for a, v in enumerate(row):
            if best < 0 or v > row[best] + 1e-6:
                second, best = best, a
            elif second < 0 or v > row[second] + 1e-6:
                second = a
        if row[best] - row[second] > 0.2:
            counts[best] += 1
            total += 1
            assigned[r] = best
    remove_n = int(total * frac)
    target = list(counts)

    def score(t, n):
        s = sorted(t)
        return min(n - s[-1], n - 2 * (s[-2] if len(s) > 1 else 0))

    if remove_n > 0:
        best = score(counts, total)
        for _, a in names:
            for _, b in names:
                t = list(counts)
                if a == b:
                    t[a] = max(0, t[a] - remove_n)
                    n = t[a] + total - counts[a]
                else:
                    h = remove_n // 2
                    t[a] = max(0, t[a] - h)
                    t[b] = max(0, t[b] - h)
                    n = t[a] + t[b] + total - counts[a] - counts[b]
                sc = score(t, n)
                if sc < best:
                    best, target = sc, t
    rem = [counts[a] - target[a] for a in range(n1)]
    out = set()
    if mode == 0:
        done = [0] * n1
        for r in order:
            a = assigned.get(r)
            if a is not None and done[a] < rem[a]:
                done[a] += 1
                out.add(r)
        return out

    def i32(x):
        x &= 0xFFFFFFFF
        return x - (1 << 32) if x >= 1 << 31 else x

    def crem(x, y):  # C's truncating remainder
        return int(math.fmod(x, y))

    state = [i32(counts[a] * 32719 + rem[a]) for a in range(n1)]
    left = list(counts)
    for r in order:
        a = assigned.get(r)
        if a is None:
            continue
        if rem[a] <= 0:
            left[a] -= 1
            continue
        x = crem(i32(i32(state[a] * 32719) + 32722), 32749)
        y = crem(x, left[a])
        state[a] = y
        left[a] -= 1
        if y < rem[a]:
            out.add(r)
            rem[a] -= 1
    return out


def main():
    args = sys.argv[1:]
    log, tsam, nsam = args[:3]
    opts = {}
    k = 3
    while k < len(args):
        if args[k] == "--truth":
            opts["truth"] = (args[k + 1], args[k + 2])
            k += 3
        else:
            opts[args[k][2:]] = args[k + 1]
            k += 2
    mq = mapq_by_name([tsam, nsam])
    loci = parse(log)
    bad = 0
    passed, nlod, ref, alts = {}, {}, {}, {}
    for L in loci:
        if "CLIP_ALLELE_PASS_OVERLAP" not in L["tn"]:
            continue
        ids = sorted(L["rows"])
        keep = [r for r in ids if r not in L["ds"] and r not in L["ov"]]
        n1 = len(L["rows"][ids[0]]) if ids else len(L["tn"]["CLIP_ALLELE_PASS_OVERLAP"]["tumorGLs"])
        flat, sample, mapq, status = [], [], [], []
        for r in keep:
            flat += L["rows"][r]
            name, s = L["names"][r]
            sample.append(0 if s == "T" else 1)
            mapq.append(min(mq.get(name, {60})))
            status.append(64)
        case = {"nAllele": n1, "L": flat, "sample": sample, "mapq": mapq, "status": status, "tumorFloor": 0.0,
                "nlodfFloor": 0.2, "normal": 1}
        want, reads = tn_info(case, False, sum_table)
        got = L["tn"]["CLIP_ALLELE_PASS_OVERLAP"]
        tol = 1e-4 * max(1, reads)
        if (got["besti"], got["bestj"]) != (want["besti"], want["bestj"]):
            print(f"locus {L['pos']}: genotype {got['besti'], got['bestj']} != {want['besti'], want['bestj']}")
            bad += 1
        for f in ("tumorGLs", "normalGLs", "normalGLFs"):
            for x, y in zip(got[f], want[f]):
                if abs(x - y) > tol:
                    print(f"locus {L['pos']}: {f} {got[f]} != {want[f]}")
                    bad += 1
                    break
        for x, y in zip(got["af"], want["af"]):
            if abs(x - y) > 1e-6:
                print(f"locus {L['pos']}: af {got['af']} != {want['af']}")
                bad += 1
                break
        n = n1 - 1
        num = sum(1 for a in range(n)
                  if want["tumorGLs"][a + 1] - want["tumorGLs"][0] >= MIN_INIT_TUMOR_LOD
                  and want["normalGLs"][0] - want["normalGLs"][a + 1] >= MIN_INIT_NORMAL_LOD)
        if L["numPass"] != num:
            print(f"locus {L['pos']}: numPass {L['numPass']} != {num}")
            bad += 1
        final = L["recalc"] if L["recalc"] is not None else L["numPass"]
        passed[L["pos"]] = final
        lab = labels(L["alleles"])
        ref[L["pos"]] = lab[0][0]
        alts[L["pos"]] = [t for t, _ in lab[1:]]
        nlod[L["pos"]] = [want["normalGLs"][0] - want["normalGLs"][a + 1] for a in range(n)]
        if "tumor-frac" in opts:
            order = [r for r in ids if L["names"][r][1] == "T"]
            choice = downsample_choice(L["rows"], order, labels(L["alleles"]), float(opts["tumor-frac"]),
                                       int(opts.get("mode", "1")))
            got_ds = {r for r in L["ds"] if L["names"].get(r, ("", ""))[1] == "T"}
            if got_ds != choice:
                print(f"locus {L['pos']}: downsampled {sorted(got_ds)} != {sorted(choice)}")
                bad += 1
    print(f"{len(loci)} loci checked, {bad} mismatches")
    if "tumor-frac" in opts:
        removed = sum(1 for L in loci for r in L["ds"] if L["names"].get(r, ("", ""))[1] == "T")
        print(f"tumor reads removed by the downsampling: {removed}")
        if removed == 0:
            bad += 1
    if "truth" in opts:
        som, germ = opts["truth"]
        planted = []
        with gzip.open(som, "rt") as f:
            for line in f:
                if line.startswith("#"):
                    continue
                c = line.split("\t")
                af = float(c[7].split("EAF=")[1].split(";")[0])
                if af >= 0.1:
                    planted.append((int(c[1]), len(c[4]) - len(c[3])))

        # An indel may be called left-aligned: a passing locus up to 20 bases
        # before it with an alternate of the same length change.
        def reaches(p, diff):
            if diff == 0:
                return passed.get(p, 0) >= 1
            for q in range(p - 20, p + 1):
                if passed.get(q, 0) >= 1 and any(len(a) - len(ref[q]) == diff for a in alts[q]):
                    return True
            return False

        reached = [p for p, d in planted if reaches(p, d)]
        print(f"planted somatic AF >= 0.1: {len(reached)} of {len(planted)} reach numPass >= 1")
        if len(reached) < 0.95 * len(planted):
            print("missed: " + " ".join(str(p) for p, _ in planted if p not in reached))
            bad += 1
        hets = []
        with gzip.open(germ, "rt") as f:
            for line in f:
                if not line.startswith("#"):
                    c = line.rstrip("\n").split("\t")
                    gt = c[9].split(":")[0] if len(c) > 9 else "0/1"
                    if gt.replace("|", "/") in ("0/1", "1/0"):
                        hets.append(int(c[1]))
        at = [p for p in hets if p in nlod]
        fail = [p for p in at if all(v < MIN_INIT_NORMAL_LOD for v in nlod[p])]
        print(f"germline heterozygous sites at the locus loop: {len(fail)} of {len(at)} fail the NLOD test")
        if at and len(fail) < 0.95 * len(at):
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
