#!/usr/bin/env python3
"""The read orientation filter written again for tnfilter_oracle.py: the
prior table, the twelve-state posteriors (scipy.stats.betabinom.logpmf,
normalised from log10) and the filter's per-record probability from the
tumor's F1R2/F2R1 counts and the reference around each changed base.

Run as a script it writes a synthetic prior table:
  tnfilter_oracle_orientation.py SAMPLE G_PRIOR OTHER_PRIOR [SKIPPED,CONTEXTS] > priors.tsv
every context's artifact priors G_PRIOR around a G and OTHER_PRIOR elsewhere
(0 for the middle base's own two columns), germline_het, somatic_het and
hom_var 0.001 each, hom_ref the rest.
"""
import itertools
import math
import sys

import numpy as np
from scipy import stats

LOG10E = 0.4342944819032518
BASES = "ACGT"
NAMES = ["f1r2_a", "f1r2_c", "f1r2_g", "f1r2_t", "f2r1_a", "f2r1_c", "f2r1_g", "f2r1_t",
         "hom_ref", "germline_het", "somatic_het", "hom_var"]
AF = [(1.0, 9.0)] * 8 + [(3.0, 10000.0), (5.0, 5.0), (2.0, 5.0), (10000.0, 3.0)]
F1R2 = [(100.0, 1.0)] * 4 + [(1.0, 100.0)] * 4 + [(10.0, 10.0)] * 4
SYMBOLIC = {"<NON_REF>", "<*:DEL>"}


def read_fasta(path):
    seqs, name, parts = {}, None, []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                if name is not None:
                    seqs[name] = "".join(parts).upper()
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line.strip())
    if name is not None:
        seqs[name] = "".join(parts).upper()
    return seqs


def read_priors(path):
    """Context -> 12 priors; the sample is the driver's to check."""
    priors = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#") or "context" in line or "\t" not in line:
                continue
            fields = line.split("\t")
            priors[fields[0]] = [float(x) for x in fields[2:14]]
    return priors


def posteriors(priors, context, alt, k, f1, n):
    """The 12 state posteriors with hom_ref excluded."""
    v = np.full(12, -1000000.0)
    with np.errstate(divide="ignore"):
        lp = np.log(np.array(priors[context]))
    r, a = BASES.find(context[1]), BASES.find(alt.upper()) if alt.upper() in BASES else -1
    for s in ([a, a + 4] if 0 <= a != r else []) + [8, 9, 10, 11]:
        v[s] = lp[s] + stats.betabinom.logpmf(k, n, *AF[s]) + stats.betabinom.logpmf(f1, k, *F1R2[s])
    v = v * LOG10E
    v[8] = -np.inf
    w = 10.0 ** (v - v.max())
    return w / w.sum()


def predict(r, tumor, seqs, priors, strongest):
    """One equal probability per ALT, or [] for no opinion. A base counts when
    both neighbours lie on the contig (the driver's window holds them for
    substitutions shorter than 100 bases)."""
    if not r.alts or not r.alts[0]:
        return []
    if any(len(x) != len(r.ref) or x in SYMBOLIC or x.startswith("<") for x in r.alts):
        return []
    if len(r.alts) == 1 and r.alts[0] == r.ref:
        return []
    tlod = r.info_doubles("TLOD")
    if not tlod:
        return []
    i = strongest(tlod)
    f1r2, f2r1 = r.format_ints(tumor, "F1R2"), r.format_ints(tumor, "F2R1")
    if i >= len(r.alts) or len(f1r2) <= i + 1 or len(f2r1) <= i + 1:
        return []
    alt_f1, alt_f2 = f1r2[i + 1], f2r1[i + 1]
    k, n = alt_f1 + alt_f2, f1r2[0] + f2r1[0] + alt_f1 + alt_f2
    seq = seqs[r.chrom]
    best = 0.0
    for j, base in enumerate(r.alts[i]):
        g = r.pos + j
        if not 0 < g < len(seq) - 1:
            continue
        context = seq[g - 1:g + 2]
        if "N" in context:
            continue
        if context not in priors:
            return []
        if base not in BASES:
            continue
        p = posteriors(priors, context, base, k, alt_f1, n)
        b = BASES.index(base)
        best = max(best, p[b], p[b + 4])
    return [best] * len(r.alts)


def main():
    sample, g_prior, other = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    skipped = set(sys.argv[4].split(",")) if len(sys.argv) > 4 else set()
    print("#<METADATA>SAMPLE=" + sample)
    print("context\trev_comp\t" + "\t".join(NAMES) + "\tnum_examples\tnum_alt_examples")
    comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
    for t in itertools.product(BASES, repeat=3):
        context = "".join(t)
        if context in skipped:
            continue
        x = g_prior if context[1] == "G" else other
        art = [0.0 if b == context[1] else x for b in BASES]
        p = art + art + [1 - 2 * sum(art) - 0.003, 0.001, 0.001, 0.001]
        rc = "".join(comp[b] for b in reversed(context))
        print("\t".join([context, rc] + ["%g" % v for v in p] + ["1000", "100"]))


if __name__ == "__main__":
    main()
