#!/usr/bin/python3
"""cnvkit's inputs from the data of a TNcnv run, and the comparison of the two.

  tncnv_peer.py inputs TN_TSV SAMPLE TUMOR_HET NORMAL_HET OUT
      OUT.cnr: the tumour's tangent-normalized log2 ratios (the column SAMPLE)
      as cnvkit bins; OUT.vcf: the normal's het sites (GT 0/1) with both
      samples' counts as AD, tumour first (sample names TU and MN).
  tncnv_peer.py compare SEG CALL_CNS EVENTS
      Per planted event and per segment of ours that overlaps none (by over
      a tenth): our segment and cnvkit's segment that overlap it most, their
      minor-allele fractions (cnvkit's min(baf, 1 - baf)) and
      log2 ratios beside the truth; exits 1 when a MAF differs by more than
      0.05 from cnvkit's.
"""
import math
import sys


def table(path):
    with open(path) as f:
        return [l.rstrip('\n').split('\t') for l in f if l.strip() and not l.startswith('#')]


def het(path):
    out = {}
    for r in table(path):
        if r[0] == 'CONTIG':
            continue
        out[(r[0], int(r[1]))] = (int(r[2]), int(r[3]))
    return out


def inputs(tn, sample, tumor_het, normal_het, out):
    rows = table(tn)
    col = rows[0].index(sample)
    with open(out + '.cnr', 'w') as f:
        f.write('chromosome\tstart\tend\tgene\tdepth\tlog2\tweight\n')
        for r in rows[1:]:
            f.write('%s\t%d\t%s\t%s\t30\t%s\t1\n' % (r[0], int(r[1]) - 1, r[2], r[3], r[col]))
    tumor, normal = het(tumor_het), het(normal_het)
    contigs = []
    for c, _ in normal:
        if c not in contigs:
            contigs.append(c)
    with open(out + '.vcf', 'w') as f:
        f.write('##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
                '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">\n'
                '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
        for c in contigs:
            f.write('##contig=<ID=%s>\n' % c)
        f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTU\tMN\n')
        for (c, pos), (nr, na) in normal.items():
            if (c, pos) not in tumor:
                continue
            tr, ta = tumor[(c, pos)]
            f.write('%s\t%d\t.\tA\tC\t50\tPASS\t.\tGT:AD:DP\t0/1:%d,%d:%d\t0/1:%d,%d:%d\n' %
                    (c, pos, tr, ta, tr + ta, nr, na, nr + na))


def overlapping(rows, contig, start, end, c_col, s_col, e_col):
    """The row that overlaps [start, end) most, or None."""
    best, most = None, 0
    for r in rows:
        if r[c_col] != contig:
            continue
        overlap = min(end, int(r[e_col])) - max(start, int(r[s_col]))
        if overlap > most:
            best, most = r, overlap
    return best


def compare(seg, call, events_path):
    ours = table(seg)[1:]
    theirs_all = table(call)
    head = theirs_all[0]
    theirs = theirs_all[1:]
    ci, si, ei, li, bi = (head.index(k) for k in ('chromosome', 'start', 'end', 'log2', 'baf'))
    rows = table(events_path)
    events = [(e[0], int(e[1]), int(e[2]), e[5], int(e[3]), int(e[4])) for e in rows]
    points = []
    for r in ours:
        c, s, e = r[1], int(r[2]), int(r[3])
        if not any(ev[0] == c and min(e, ev[2]) - max(s, ev[1]) > 0.1 * (e - s) for ev in events):
            points.append((c, s, e, 'neutral', 0.5, 0.0))
    for c, s, e, k, h1, h2 in events:
        maf = min(h1, h2) / (h1 + h2) if h1 + h2 else 0.0
        points.append((c, s, e, k, maf, math.log2((h1 + h2) / 2) if h1 + h2 else -10))
    bad = ours_maf = their_maf = ours_l2 = their_l2 = 0
    print('%-6s %10s %-7s %6s %8s %8s %8s %8s' % ('contig', 'midpoint', 'kind', 'MAF', 'ours', 'cnvkit', 'ours_l2',
                                                  'cnvkit_l2'))
    for c, start, end, kind, maf, l2 in points:
        pos = (start + end) // 2
        o = overlapping(ours, c, start, end, 1, 2, 3)
        t = overlapping(theirs, c, start, end, ci, si, ei)
        om = float(o[18]) if o else float('nan')
        tb = float(t[bi]) if t and t[bi] not in ('', 'nan') else float('nan')
        tm = min(tb, 1 - tb)
        print('%-6s %10d %-7s %6.3f %8.3f %8.3f %8.3f %8.3f' %
              (c, pos, kind, maf, om, tm, float(o[6]) if o else float('nan'), float(t[li]) if t else float('nan')))
        if not abs(om - tm) <= 0.05:
            bad += 1
        ours_maf += abs(om - maf) <= 0.05
        their_maf += abs(tm - maf) <= 0.05
        ours_l2 += bool(o) and abs(float(o[6]) - l2) <= 0.15
        their_l2 += bool(t) and abs(float(t[li]) - l2) <= 0.15
    n = len(points)
    print('MAF within 0.05 of the truth: ours %d of %d, cnvkit %d of %d; log2 within 0.15: ours %d, cnvkit %d' %
          (ours_maf, n, their_maf, n, ours_l2, their_l2))
    print('MAF within 0.05 of cnvkit\'s BAF: %d of %d' % (n - bad, n))
    return 1 if bad else 0


if __name__ == '__main__':
    if sys.argv[1] == 'inputs':
        inputs(*sys.argv[2:7])
    else:
        sys.exit(compare(*sys.argv[2:5]))
