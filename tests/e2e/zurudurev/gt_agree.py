#!/usr/bin/env python3
"""Share of the peer's sites whose genotype we match: each record's called
ALT alleles are reduced to their minimal (pos, ref, alt) form and their copy
numbers compared. Usage: gt_agree.py PEER.vcf.gz OURS.vcf.gz MIN_SHARE"""
import gzip
import sys


def minimal(pos, ref, alt):
    while len(ref) > 1 and len(alt) > 1 and ref[-1] == alt[-1]:
        ref, alt = ref[:-1], alt[:-1]
    while len(ref) > 1 and len(alt) > 1 and ref[0] == alt[0]:
        ref, alt, pos = ref[1:], alt[1:], pos + 1
    return (pos, ref, alt)


def load(path):
    sites, dosage = [], {}
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            pos, ref, alts = int(c[1]), c[3], [a for a in c[4].split(",")]
            gt = c[9].split(":")[0].replace("|", "/").split("/")
            keys = [minimal(pos, ref, a) for a in alts if a not in (".", "*")]
            sites.append((keys, "." in gt))
            for g in gt:
                if g not in (".", "0"):
                    k = minimal(pos, ref, alts[int(g) - 1])
                    dosage[k] = dosage.get(k, 0) + 1
    return sites, dosage


peer_sites, peer = load(sys.argv[1])
_, ours = load(sys.argv[2])
need = float(sys.argv[3])
scored = [keys for keys, nocall in peer_sites if keys and not nocall]
agree = sum(all(peer.get(k, 0) == ours.get(k, 0) for k in keys) for keys in scored)
share = agree / len(scored) if scored else 0.0
print(f"genotypes agree at {agree} of {len(scored)} sites ({share:.4f})")
sys.exit(0 if share >= need else 1)
