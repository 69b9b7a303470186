#!/usr/bin/python3
"""Query offsets of reads at chosen sites, computed with pysam on
tests/e2e/data/onco/tumor.bam (offset_refs.inc).

Per primary mapped read and site (its first, middle and last aligned base):
the query offset o of the site counting soft-clipped bases (-2 when the site
is deleted in the read), L - o - 1, and the read-position value of the rank
sums: the query offset in the read's aligned span cut at the mate for
short-insert pairs facing each other (the base before a deletion), folded to
the nearer end; -1 when the site lies outside that span.
Run: /usr/bin/python3 make_offset_refs.py > offset_refs.inc
"""
import os

import pysam

BAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../e2e/data/onco/tumor.bam")


def rank_sum_position(read, site):
    start, end = read.reference_start, read.reference_end
    t = read.template_length
    if t != 0 and t <= 100 and (read.flag & 0xD) == 0x1 and read.is_reverse != read.mate_is_reverse:
        if read.is_reverse and end > read.next_reference_start + 1:
            start = max(start, read.next_reference_start)
        elif not read.is_reverse and read.next_reference_start + t >= read.reference_start:
            end = min(end, read.reference_start + abs(t))
    if not start <= site < end:
        return -1
    last_q = None
    for q, r in read.get_aligned_pairs():
        if r is None:
            continue
        if r == site:
            qq = q if q is not None else (last_q if last_q is not None else -1)
            if qq < 0:
                return -1
            n = read.query_length
            return qq if qq < n // 2 else n - 1 - qq
        if q is not None:
            last_q = q
    return -1


def main():
    print("// Made by make_offset_refs.py; do not edit.")
    print("struct OffsetRef { const char* name; int flag; int site; int left; int right; int readPos; };")
    print("static const OffsetRef kOffsetRefs[] = {")
    with pysam.AlignmentFile(BAM) as bam:
        for read in bam.fetch("chr1", 0, 4000):
            if read.flag & 0x904 or read.is_unmapped:
                continue
            pairs = {r: q for q, r in read.get_aligned_pairs() if r is not None}
            aligned = sorted(r for r, q in pairs.items() if q is not None)
            for site in (aligned[0], (read.reference_start + read.reference_end) // 2, aligned[-1]):
                q = pairs.get(site)
                left = q if q is not None else -2
                right = read.query_length - q - 1 if q is not None else -2
                print('  {"%s", %d, %d, %d, %d, %d},' % (read.query_name, read.flag, site, left, right,
                                                        rank_sum_position(read, site)))
    print("};")


if __name__ == "__main__":
    main()
