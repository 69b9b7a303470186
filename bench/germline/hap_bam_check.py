#!/usr/bin/env python3
"""Planted variants carried by the assembled haplotypes of a haplotype BAM.

Every HAPLOTYPE record is turned back into its events against the reference
(CIGAR and SEQ), indels left-normalised; a planted variant (truth normalised
with `bcftools norm -m -any`) that lies inside a haplotype's span counts as
carried when some haplotype of that span has it.

The realigned reads are checked too: of the reads whose CIGAR holds an indel
of a planted indel's kind and length within 10 b of it, the share that show
it exactly at its left-normalised position is printed.

Usage: hap_bam_check.py ref.fa truth.vcf.gz hap.bam [--require snp=0.98,indel=0.95]
Exits 1 when a floor given with --require is missed.
"""
import argparse
import subprocess
import sys

import pysam


def left_normalised(ref, pos, rlen, alt):
    """pos: 0-based start of the replaced reference bases (rlen of them),
    alt: the bases put there. Returns (pos, REF, ALT) of the VCF form."""
    if rlen > 0 and len(alt) == 0:  # deletion of ref[pos:pos+rlen]
        while pos > 0 and ref[pos - 1] == ref[pos + rlen - 1]:
            pos -= 1
        return pos - 1, ref[pos - 1:pos + rlen], ref[pos - 1]
    if rlen == 0:  # insertion of alt before pos
        while pos > 0 and ref[pos - 1] == alt[-1]:
            alt = ref[pos - 1] + alt[:-1]
            pos -= 1
        return pos - 1, ref[pos - 1], ref[pos - 1] + alt
    return pos, ref[pos:pos + rlen], alt


def events(rec, ref):
    out = set()
    rpos, qpos = rec.reference_start, 0
    seq = rec.query_sequence
    for op, n in rec.cigartuples:
        if op in (0, 7, 8):
            for k in range(n):
                if seq[qpos + k] != ref[rpos + k]:
                    out.add((rpos + k, ref[rpos + k], seq[qpos + k]))
            rpos += n
            qpos += n
        elif op == 1:
            out.add(left_normalised(ref, rpos, 0, seq[qpos:qpos + n]))
            qpos += n
        elif op == 2:
            out.add(left_normalised(ref, rpos, n, ""))
            rpos += n
        elif op == 4:
            qpos += n
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("truth")
    ap.add_argument("bam")
    ap.add_argument("--require", default="")
    args = ap.parse_args()
    fasta = pysam.FastaFile(args.ref)
    spans = {}  # (contig, start, end) -> events of its haplotypes
    read_indels = []  # (contig, pos, REF, ALT) of every read indel
    with pysam.AlignmentFile(args.bam) as bam:
        for rec in bam:
            if rec.query_name != "HAPLOTYPE":
                if rec.cigartuples and any(op in (1, 2) for op, _ in rec.cigartuples):
                    ref = fasta.fetch(rec.reference_name)
                    for ev in events(rec, ref):
                        if len(ev[1]) != len(ev[2]):
                            read_indels.append((rec.reference_name,) + ev)
                continue
            contig = rec.reference_name
            ref = fasta.fetch(contig)
            key = (contig, rec.get_tag("ZH").rsplit("_H", 1)[0])
            entry = spans.setdefault(key, [contig, rec.reference_start, rec.reference_end, set()])
            entry[1] = min(entry[1], rec.reference_start)
            entry[2] = max(entry[2], rec.reference_end)
            entry[3] |= events(rec, ref)
    norm = subprocess.run(["bcftools", "norm", "-m", "-any", "-f", args.ref, args.truth],
                          capture_output=True, text=True, check=True).stdout
    counts = {"snp": [0, 0], "indel": [0, 0]}
    by_contig = {}
    for contig, pos, r, a in read_indels:
        by_contig.setdefault(contig, []).append((pos, r, a))
    for v in by_contig.values():
        v.sort()
    import bisect
    placed = [0, 0]
    for line in norm.splitlines():
        if line.startswith("#"):
            continue
        f = line.split("\t")
        contig, pos, r, a = f[0], int(f[1]) - 1, f[3], f[4]
        inside = [s for s in spans.values() if s[0] == contig and s[1] <= pos and pos + len(r) <= s[2]]
        if not inside:
            continue
        kind = "snp" if len(r) == len(a) else "indel"
        if kind == "indel":
            near = by_contig.get(contig, [])
            lo = bisect.bisect_left(near, (pos - 10, "", ""))
            for p2, r2, a2 in near[lo:]:
                if p2 > pos + 10:
                    break
                if len(r2) - len(a2) == len(r) - len(a):
                    placed[1] += 1
                    placed[0] += (p2, r2, a2) == (pos, r, a)
        counts[kind][1] += 1
        if any((pos, r, a) in s[3] for s in inside):
            counts[kind][0] += 1
    ok = True
    if placed[1]:
        print("reads with a planted indel at its left-normalised position: %d of %d (%.4f)"
              % (placed[0], placed[1], placed[0] / placed[1]))
    floors = dict(item.split("=") for item in args.require.split(",") if item)
    for kind, (carried, total) in counts.items():
        frac = carried / total if total else float("nan")
        print("%s carried by haplotypes: %d of %d (%.4f)" % (kind, carried, total, frac))
        if kind in floors and not frac >= float(floors[kind]):
            ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
