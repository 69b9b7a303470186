#!/usr/bin/env python3
"""Independent pileup counts at the contamination model's sites.

Usage: contamination_pileup_oracle.py REF POP_VCF BAM SAMPLE TABLE [MIN_AF MAX_AF]

Picks the sites as the model does (one ALT, REF and ALT of one length, no
other record at the position, AF strictly inside the band), pileups them with
samtools mpileup (no BAQ, no overlap removal, no quality floor, the model's
default flag mask, MAPQ per read) and counts per site: REF and ALT bases
(first base of each), other bases but N, and filtered reads (MAPQ below 50 or
a deletion). Reads of MAPQ 0 and 255 are left out, as the driver's default
read filter does. Prints the differences with TABLE, the model's pileup table
of SAMPLE, and exits 1 on any.
"""
import collections
import os
import subprocess
import sys
import tempfile


def sites(vcf, lo, hi):
    out = subprocess.run(['bcftools', 'query', '-f', '%CHROM\t%POS\t%REF\t%ALT\t%INFO/AF\n', vcf],
                         check=True, capture_output=True, text=True).stdout
    rows = [l.split('\t') for l in out.splitlines()]
    at = collections.Counter((r[0], r[1]) for r in rows)
    kept = {}
    for c, p, ref, alt, af in rows:
        if at[(c, p)] > 1 or ',' in alt or len(ref) != len(alt) or af in ('.', ''):
            continue
        f = float(af.split(',')[0])
        if lo < f < hi:
            kept[(c, int(p))] = (ref[0], alt[0], f)
    return kept


def parse_bases(bases, mapqs):
    """Per read: (base or '*', mapq)."""
    reads, i, k = [], 0, 0
    while i < len(bases):
        ch = bases[i]
        if ch == '^':
            i += 2
            continue
        if ch == '$':
            i += 1
            continue
        if ch in '+-':
            j = i + 1
            while bases[j].isdigit():
                j += 1
            i = j + int(bases[i + 1:j])
            continue
        reads.append((ch, ord(mapqs[k]) - 33))
        k += 1
        i += 1
    return reads


def main():
    ref, vcf, bam, sample, table = sys.argv[1:6]
    lo, hi = (float(x) for x in sys.argv[6:8]) if len(sys.argv) > 7 else (0.01, 0.2)
    kept = sites(vcf, lo, hi)
    with tempfile.NamedTemporaryFile('w', suffix='.bed', delete=False) as bed:
        for c, p in sorted(kept):
            bed.write('%s\t%d\t%d\n' % (c, p - 1, p))
    try:
        out = subprocess.run(['samtools', 'mpileup', '-A', '-B', '-x', '-Q', '0', '-q', '0', '-d', '0', '--ff',
                              'UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY', '-s', '-l', bed.name, '-f', ref,
                              bam], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(bed.name)
    expected = {}
    for line in out.splitlines():
        f = line.split('\t')
        key = (f[0], int(f[1]))
        if key not in kept:
            continue
        rb, ab, af = kept[key]
        counts = [0, 0, 0, 0]
        for base, mapq in parse_bases(f[4], f[6]):
            if mapq in (0, 255):
                continue
            if mapq < 50 or base == '*':
                counts[3] += 1
                continue
            b = rb if base in '.,' else base.upper()
            if b == rb:
                counts[0] += 1
            elif b == ab:
                counts[1] += 1
            elif b != 'N':
                counts[2] += 1
        if sum(counts):
            expected[key] = '%d\t%d\t%d\t%.3g' % (counts[0], counts[1], counts[2], af)
    got = {}
    with open(table) as t:
        lines = t.read().splitlines()
    if lines[0] != '#<METADATA>SAMPLE=' + sample or \
            lines[1] != 'contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency':
        print('%s: bad header' % table)
        return 1
    for line in lines[2:]:
        f = line.split('\t')
        got[(f[0], int(f[1]))] = '\t'.join(f[2:])
    bad = 0
    for key in sorted(set(expected) | set(got)):
        if expected.get(key) != got.get(key):
            bad += 1
            if bad <= 10:
                print('%s:%d expected %s got %s' % (key[0], key[1], expected.get(key), got.get(key)))
    print('%d sites, %d differ' % (len(expected), bad))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
