#!/usr/bin/env python3
"""Pairs of heterozygous calls in one PID group of a GVCF against the phased
truth: their PGT values must relate as the truth phases do in at least 0.95
of the pairs (or the floor given).  Usage: zovidudiru_phase_check.py calls.g.vcf.gz truth.vcf.gz [floor]"""
import gzip, subprocess, sys, itertools
calls, truth = sys.argv[1], sys.argv[2]
floor = float(sys.argv[3]) if len(sys.argv) > 3 else 0.95
t = {}
for line in gzip.open(truth, "rt"):
    if line.startswith("#"): continue
    f = line.rstrip("\n").split("\t")
    gt = f[9].split(":")[0]
    if "|" in gt: t[int(f[1])] = gt
out = subprocess.run(["bcftools", "query", "-i", 'FMT/PID!="."', "-f", "%POS\t[%GT\t%PID\t%PGT]\n", calls],
                     capture_output=True, text=True, check=True).stdout
groups = {}
for line in out.splitlines():
    pos, gt, pid, pgt = line.split("\t")
    if gt.replace("|", "/") not in ("0/1", "1/0") or int(pos) not in t: continue
    groups.setdefault(pid, []).append((int(pos), pgt))
agree = total = 0
for members in groups.values():
    for (p1, g1), (p2, g2) in itertools.combinations(members, 2):
        tg1, tg2 = t[p1], t[p2]
        if tg1 not in ("0|1", "1|0") or tg2 not in ("0|1", "1|0"): continue
        total += 1
        agree += (g1 == g2) == (tg1 == tg2)
print("phase pairs agreeing: %d of %d" % (agree, total))
if total and agree / total < floor: sys.exit(1)
