#!/usr/bin/env python3
"""End-to-end checks of primer trimming while reads are read, on the
simulated amplicon fixture (tests/e2e/data/amplicon).

The oracle below is written from the trimming rules (fragment ends within
align_tol of an amplicon's PCR ends; primer bases soft-clipped; position
moved to the first kept aligned base), over `samtools view` text only.

usage: amplicon_check.py DRIVER DATA_DIR WORK_DIR MODE
"""
import os
import re
import shutil
import subprocess
import sys

TOL = 5


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=isinstance(cmd, str), check=True, capture_output=True, text=True, **kw)


def view(path, extra=""):
    out = sh(f"samtools view {extra} {path}").stdout
    return [line.split("\t") for line in out.splitlines()]


def load_bed(path):
    amps = []
    for i, line in enumerate(open(path)):
        f = line.split()
        amps.append({"id": i, "contig": f[0], "ps": int(f[1]), "pe": int(f[2]), "is": int(f[6]), "ie": int(f[7])})
    return amps


def parse_cigar(text):
    return [(int(n), op) for n, op in re.findall(r"(\d+)([MIDNSHP=X])", text)] if text != "*" else []


def cigar_text(ops):
    return "".join(f"{n}{op}" for n, op in ops) or "*"


def ref_len(ops):
    return sum(n for n, op in ops if op in "MDN=X")


def fragment(r):
    """(lo, hi, paired_known, paired) of a read, 0-based half-open."""
    flag, pos = int(r[1]), int(r[3]) - 1
    end = pos + max(ref_len(parse_cigar(r[5])), 1)
    if not flag & 1:
        return pos, end, True, False
    known = not flag & 8 and bool(flag & 16) != bool(flag & 32) and r[6] == "="
    if flag & 16:
        return int(r[7]) - 1, end, known, True
    return pos, pos + int(r[8]), known, True


def exact_match(r, amps):
    lo, hi, known, paired = fragment(r)
    if paired and not (known and lo < hi):
        return None
    best = None
    for a in amps:
        if a["contig"] != r[2]:
            continue
        ds, de = abs(a["ps"] - lo), abs(a["pe"] - hi)
        if ds <= TOL and de <= TOL:
            key = (ds + de, a["ps"], a["id"])
            if best is None or key < best[0]:
                best = (key, a)
    return best[1] if best else None


def soft_trim(r, a):
    """Expected (POS 1-based, CIGAR) of a read trimmed to the insert of a."""
    ops = parse_cigar(r[5])
    pos = int(r[3]) - 1
    L = sum(n for n, op in ops if op in "MIS=X")
    lead = 0
    for n, op in ops:
        if op == "H":
            continue
        if op != "S":
            break
        lead += n
    # Reference position of every query base, leading clip counted as aligned.
    g = pos - lead
    qs = qe = 0
    for n, op in ops:
        if op == "I":
            if g < a["is"]:
                qs += n
            elif g >= a["ie"]:
                qe += n
        elif op in "SM=X":
            for k in range(n):
                if g + k < a["is"]:
                    qs += 1
                elif g + k >= a["ie"]:
                    qe += 1
        if op == "S" or op in "MDN=X":
            g += n
    if qs == 0 and qe == 0:
        return r[3], r[5]
    if qs + qe >= L:
        return r[3], "*"
    kept, m, newpos = [], 0, pos
    for n, op in ops:
        if op in "MIS=X":
            lo, hi = max(m, qs), min(m + n, L - qe)
            if hi > lo:
                kept.append([hi - lo, op])
            if op in "M=X":
                newpos += min(max(qs - m, 0), n)
            m += n
        elif m < qs:
            if op in "DN":
                newpos += n
        elif m < L - qe:
            kept.append([n, op])
    if qs:
        if kept[0][1] == "S":
            kept[0][0] += qs
        else:
            kept.insert(0, [qs, "S"])
    if qe:
        if kept[-1][1] == "S":
            kept[-1][0] += qe
        else:
            kept.append([qe, "S"])
    if not any(op in "MIDN=X" for _, op in kept):
        return r[3], "*"
    return str(newpos + 1), cigar_text(kept)


def run_driver(driver, data, out, options="clip=soft", threads=8, extra=(), env=None):
    cmd = [driver, "-r", f"{data}/amp.fa", "-i", f"{data}/amp.bam", "-t", str(threads), *extra, "--read_filter",
           f"TrimPrimerReadTransform,amplicon_table={data}/amp.bed" + ("," + options if options else ""),
           "--algo", "ReadWriter", out]
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if p.returncode != 0:
        sys.exit(f"driver failed ({p.returncode}): {' '.join(cmd)}\n{p.stderr}")
    return p.stderr


def key(r):
    return (r[0], int(r[1]) & 0xC0)


def tag(r, name):
    for f in r[11:]:
        if f.startswith(name + ":"):
            return f[5:]
    return None


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    return ok


def mode_truth(driver, data, work):
    out = f"{work}/o.bam"
    run_driver(driver, data, out)
    reads = view(out)
    good = [r for r in reads if r[0].startswith("a") and tag(r, "ZA") == r[0][1:].split("_")[0]]
    bad = [r for r in reads if r not in good]
    # The simulator soft-clips a mutated primer whole: only the rescue keeps these.
    clipped = {key(r) for r in view(f"{data}/amp.bam") if re.match(r"^(1[89]|2\d)S", r[5])}
    rescued = sum(1 for r in good if key(r) in clipped)
    print(f"kept {len(reads)}, right ZA {len(good)} ({len(good) / max(len(reads), 1):.4f}), "
          f"rescued {rescued} of {len(clipped)} reads with a clipped primer")
    for r in bad[:20]:
        print("  other:", r[0], r[1], r[3], r[5], tag(r, "ZA"))
    return check(len(reads) > 0 and len(good) >= 0.99 * len(reads), "at least 99 % of kept reads carry their amplicon")


def mode_oracle(driver, data, work):
    amps = load_bed(f"{data}/amp.bed")
    out = f"{work}/o.bam"
    run_driver(driver, data, out)
    ours = {key(r): r for r in view(out)}
    checked = same = absent_ok = absent_total = 0
    for r in view(f"{data}/amp.bam"):
        if int(r[1]) & 0x904:
            continue
        a = exact_match(r, amps)
        if a is None:
            clipped = any(op == "S" and n >= 4 for n, op in parse_cigar(r[5]))
            if not clipped:
                absent_total += 1
                absent_ok += key(r) not in ours
            continue
        checked += 1
        pos, cigar = soft_trim(r, a)
        o = ours.get(key(r))
        got = (o[3], o[5], tag(o, "ZA")) if o else None
        want = (pos, cigar, str(a["id"])) if cigar != "*" else (r[3], "*", str(a["id"]))
        if got == want:
            same += 1
        elif checked - same <= 20:
            print("  differs:", r[0], r[1], r[3], r[5], "want", want, "got", got)
    print(f"oracle reads {checked}, equal {same}; unmatched without a clip {absent_total}, absent {absent_ok}")
    return check(checked > 0 and same == checked and absent_ok == absent_total, "ours equal the oracle")


def mode_ampliconclip(driver, data, work):
    ok = True
    for clip in ("soft", "hard"):
        ours_path, theirs_path = f"{work}/ours_{clip}.bam", f"{work}/theirs_{clip}.bam"
        run_driver(driver, data, ours_path, options=f"clip={clip}")
        sh(["samtools", "ampliconclip", "--both-ends", f"--{clip}-clip", "-b", f"{data}/amp_primers.bed", "-o",
            theirs_path, f"{data}/amp.bam"])
        src = {key(r): r for r in view(f"{data}/amp.bam")}
        theirs = {key(r): r for r in view(theirs_path)}
        both = agree = 0
        for k, o in ((key(r), r) for r in view(ours_path)):
            t, s = theirs.get(k), src[k]
            if t is None or int(o[1]) & 4 or int(t[1]) & 4:
                continue
            if t[5] == s[5] or o[5] == s[5]:
                continue  # not clipped by both
            both += 1
            if (o[3], o[5]) == (t[3], t[5]):
                agree += 1
            elif both - agree <= 10:
                print(f"  {clip}:", k, "source", s[3], s[5], "ours", o[3], o[5], "theirs", t[3], t[5])
        print(f"{clip}: clipped by both and mapped {both}, POS and CIGAR agree {agree}")
        ok &= check(both > 0 and agree >= 0.99 * both, f"ampliconclip agrees on 99 % ({clip})")
    return ok


def records_without_pg(path):
    header = [l for l in sh(f"samtools view -H {path}").stdout.splitlines() if not l.startswith("@PG")]
    return header, sh(f"samtools view {path}").stdout


def mode_order(driver, data, work):
    ok = True
    total = int(sh(f"samtools view -c {data}/amp.bam").stdout)
    outs = {}
    summaries = {}
    runs = (("t1", 1, ()), ("t8", 8, ()), ("shards", 8, ("--traverse_param", "20000")),
            ("small_shards", 8, ("--traverse_param", "1000")))
    for name, threads, extra in runs:
        out = f"{work}/{name}.bam"
        err = run_driver(driver, data, out, threads=threads, extra=extra)
        summaries[name] = re.search(r"Amplicon stat:\n(?:\w+ : \d+\n){7}", err).group(0)
        unmatched = int(re.search(r"unmatched : (\d+)", err).group(1))
        reads = view(out)
        ok &= check(subprocess.run(["samtools", "index", out]).returncode == 0, f"{name}: samtools index accepts it")
        positions = [(int(r[3])) for r in reads]
        ok &= check(positions == sorted(positions), f"{name}: sorted")
        print(f"{name}: input {total}, kept {len(reads)}, unmatched {unmatched}")
        ok &= check(len(reads) == total - unmatched, f"{name}: records = input - dropped")
        outs[name] = records_without_pg(out)
    ok &= check(all(outs[n] == outs["t1"] for n, _, _ in runs), "-t 1, -t 8, 20 kb and 1 kb shards give the same records")
    # A read overlapping two shards is filtered by both; it counts once.
    ok &= check(all(summaries[n] == summaries["t1"] for n, _, _ in runs), "the same statistics for every shard size")
    return ok


def mode_matrix(driver, data, work):
    ok = True
    src = {key(r): r for r in view(f"{data}/amp.bam")}
    base = f"{work}/base.bam"
    run_driver(driver, data, base, options="discard_unmatched=1,clip=soft")
    matched = len(view(base))
    for discard in ("", "0", "1"):
        for clip in ("", "low_bq", "soft", "hard"):
            opts = ",".join(x for x in (f"discard_unmatched={discard}" if discard else "",
                                         f"clip={clip}" if clip else "") if x)
            out = f"{work}/m.bam"
            run_driver(driver, data, out, options=opts)
            reads = view(out)
            tagged = [r for r in reads if tag(r, "ZA") is not None]
            untagged = [r for r in reads if tag(r, "ZA") is None]
            what = f"discard_unmatched={discard or 'unset'} clip={clip or 'unset'}"
            ok &= check(len(tagged) == matched, f"{what}: {len(tagged)} matched reads kept")
            ok &= check(len(untagged) == (len(src) - matched if discard == "0" else 0),
                        f"{what}: {len(untagged)} unmatched reads kept")
            ok &= check(all(r[5] == src[key(r)][5] and r[3] == src[key(r)][3] for r in untagged),
                        f"{what}: unmatched reads unchanged")
            letter = {"": None, "low_bq": None, "soft": "S", "hard": "H"}[clip]
            if letter is None:
                ok &= check(all(r[5] == src[key(r)][5] for r in tagged), f"{what}: CIGARs unchanged (low_bq)")
                ok &= check(any(r[10].startswith("!!!") for r in tagged), f"{what}: primer qualities masked")
            else:
                ok &= check(any(letter in r[5] for r in tagged), f"{what}: primers clipped with {letter}")
    return ok


def mode_metrics(driver, data, work):
    ok = True
    metrics = f"{work}/m.txt"
    err = run_driver(driver, data, f"{work}/o.bam", options=f"clip=soft,metrics={metrics}")
    text = open(metrics).read()
    summary = re.search(r"Amplicon stat:\n(?:\w+ : \d+\n){7}", err).group(0)
    ok &= check(text.startswith(summary), "the metrics file starts with the summary of standard error")
    ok &= check("-" * 67 + "\nid total_matches" in text and "-" * 67 not in err, "details only in the file")
    ok &= check(len([l for l in text.splitlines() if re.match(r"^\d+ \d+ \d+ \d+ \d+ chr17 ", l)]) == 60,
                "one line per amplicon")
    # A run that fails after the options were read keeps an existing file.
    with open(metrics, "w") as f:
        f.write("old\n")
    p = subprocess.run([driver, "-r", f"{data}/amp.fa", "-i", f"{data}/amp.bam", "--read_filter",
                        f"TrimPrimerReadTransform,amplicon_table={work}/none.bed,metrics={metrics}", "--algo",
                        "ReadWriter", f"{work}/o2.bam"], capture_output=True, text=True)
    ok &= check(p.returncode == 1 and open(metrics).read() == "old\n", "a failed run leaves the old metrics file")
    return ok


def main():
    driver, data, work, mode = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if shutil.which("samtools") is None:
        print("samtools not on PATH")
        sys.exit(77)
    ok = globals()["mode_" + mode](driver, data, work)
    if ok:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
