#!/usr/bin/env python3
"""ContaminationAssessment's debug listings (environment variable dbglevel) on
hand-made reads at two sites.
  contamination_debug.py make REF OUTDIR
      writes OUTDIR/pop.vcf, gt.vcf and reads.sam: site 1 (5,000) holds 6 minor
      and 1 major good bases, an N, a base of quality 10 and a read of mapping
      quality 10; site 2 (6,000) holds 10 major and 1 minor base (het-looking,
      trimmed with --trim_frac 0.5).
  contamination_debug.py check REF LEVEL STDERR TABLE
      checks the listings of bit 0 (per site) and bit 1 (the trimming and the
      sum), present or absent as LEVEL says, against values computed here
      (run with --precision 10, --trim_frac 0.5, --min_basecount 1, -t 1)."""
import math
import sys

S1, S2, F = 5000, 6000, 0.1
N_BINS = 11  # precision 10


def load_ref(path):
    name, seq = None, []
    for line in open(path):
        if line.startswith('>'):
            name = line[1:].split()[0]
        else:
            seq.append(line.strip())
    return name, ''.join(seq).upper()


def other(b):
    return next(x for x in 'ACGT' if x != b)


def reads(ref):
    """(name, pos, mapq, base at the site, quality at the site); 50 b reads starting 20 b before the site."""
    rows = []
    for i in range(6):
        rows.append(('s1minor%d' % i, S1, 60, 'minor', 35))
    rows += [('s1major', S1, 60, 'major', 30), ('s1n', S1, 60, 'N', 40), ('s1lowq', S1, 60, 'minor', 10),
             ('s1lowmq', S1, 10, 'minor', 40)]
    for i in range(10):
        rows.append(('s2major%d' % i, S2, 60, 'major', 40))
    rows.append(('s2minor', S2, 60, 'minor', 40))
    return rows


def make(ref_path, out):
    name, ref = load_ref(ref_path)
    with open(out + '/pop.vcf', 'w') as f, open(out + '/gt.vcf', 'w') as g:
        head = '##fileformat=VCFv4.2\n##contig=<ID=%s,length=%d>\n' % (name, len(ref))
        f.write(head + '##INFO=<ID=CEU,Number=.,Type=String,Description="CEU">\n'
                '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n')
        g.write(head + '##FORMAT=<ID=GT,Number=1,Type=String,Description="GT">\n'
                '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n')
        for p in (S1, S2):
            r = ref[p - 1]
            f.write('%s\t%d\t.\t%s\t%s\t.\t.\tCEU={%s*=%g,%s=%g}\n' % (name, p, r, other(r), r, 1 - F, other(r), F))
            g.write('%s\t%d\t.\t%s\t%s\t50\t.\t.\tGT\t1/1\n' % (name, p, r, other(r)))
    with open(out + '/reads.sam', 'w') as f:
        f.write('@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:%s\tLN:%d\n@RG\tID:rg1\tSM:S1\n' % (name, len(ref)))
        for qname, site, mapq, kind, q in reads(ref):
            start = site - 20
            seq = list(ref[start - 1:start - 1 + 50])
            r = ref[site - 1]
            seq[20] = {'minor': other(r), 'major': r, 'N': 'N'}[kind]
            qual = ['I'] * 50
            qual[20] = chr(q + 33)
            f.write('%s\t0\t%s\t%d\t%d\t50M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n'
                    % (qname, name, start, mapq, ''.join(seq), ''.join(qual)))


def fail(msg):
    sys.exit('FAILED: ' + msg)


def site_bins(elements):
    """Log-likelihood bins of the selected minor/major bases (bin j: contamination 1 - j/n)."""
    bins = [0.0] * N_BINS
    for kind, q in elements:
        e = 10 ** (-q / 10)
        for j in range(N_BINS):
            w = 1 - j / N_BINS
            if kind == 'minor':
                x = w * (F * (1 - e) + (1 - F) * e / 3) + (1 - w) * (1 - e)
            else:
                x = w * ((1 - F) * (1 - e) + F * e / 3) + (1 - w) * e / 3
            bins[j] += math.log(x)
    return bins


def floats(text, sep):
    return [float(v) for v in text.strip().strip(sep).split(sep)]


def check(ref_path, level, log_path, table_path):
    level = int(level)
    name, ref = load_ref(ref_path)
    log = open(log_path).read().splitlines()
    rows = reads(ref)
    code = lambda kind, site: ord({'minor': other(ref[site - 1]), 'major': ref[site - 1], 'N': 'N'}[kind])
    # Bit 0: per site the whole pileup, the category's selected bases, the base report line, pop fit, bins.
    expect = []
    for site in (S1, S2):
        here = [r for r in rows if r[1] == site]
        listing = lambda rs: sorted('%s %d %d %d' % (r[0], r[2], code(r[3], site), r[4]) for r in rs)
        chosen = [r for r in here if r[2] >= 20 and r[4] >= 20 and r[3] != 'N']
        t = sum(r[3] == 'major' for r in chosen)
        u = sum(r[3] == 'minor' for r in chosen)
        r, m = ref[site - 1], other(ref[site - 1])
        counts = ['%d' % sum(x[3] != 'N' and (m if x[3] == 'minor' else r) == b for x in chosen) for b in 'ACGT']
        expect += ['Locus: %d' % site, 'org pileup:'] + listing(here) + ['Total cnt = %d' % len(here)]
        expect += ['Category: META', 'filtered pileup:'] + listing(chosen) + ['Total cnt = %d' % len(chosen)]
        expect += ['META\t%s\t%d\t\t%s\t%s\t%s\t%s%s\t%1.4f\t%d\t%d\t%s' % (name, site, r, r, m, m, m, F, t, u,
                                                                          '\t'.join(counts))]
        expect += ['pop fit: %1.4f' % (u / len(chosen)), (site, site_bins([(x[3], x[4]) for x in chosen]))]
    got = [l for l in log if not l.startswith('progress ') and l.strip()]  # the progress line may come anywhere
    start = next((i for i, l in enumerate(got) if l.startswith('Locus: ')), None)
    if not level & 1:
        if start is not None:
            fail('dbglevel %d printed the site listings' % level)
    else:
        if start is None:
            fail('no site listing with dbglevel %d' % level)
        for k, want in enumerate(expect):
            line = got[start + k] if start + k < len(got) else '<end>'
            if isinstance(want, tuple):
                bins = floats(line, ',')
                if len(bins) != N_BINS or any(abs(a - b) > 1.5e-4 for a, b in zip(bins, want[1])):
                    fail('bins of site %d: %s, not %s' % (want[0], line, ['%1.4f' % v for v in want[1]]))
            elif line != want:
                fail('debug line %d: %r, not %r' % (k, line, want))
    # Bit 1: the records with p(f>=0.5), the trimmed het-looking site, the sum, the result line.
    # 1 - I_0.5(t + 1, u + 1); whole parameters: a binomial tail.
    p = lambda t, u: sum(math.comb(t + u + 1, j) for j in range(t + 1)) / 2 ** (t + u + 1)
    p1, p2 = p(1, 6), p(10, 1)
    i = next((i for i, l in enumerate(got) if l == 'site_results:'), None)
    if not level & 2:
        if i is not None or any(l.startswith(('Trimming ', 'accumulate ')) for l in got):
            fail('dbglevel %d printed the sum listings' % level)
        return
    if i is None:
        fail('no site_results with dbglevel %d' % level)
    head = lambda site, match, mismatch: 'site=%s:%d, basesMatching=%d, basesMismatching=%d' % (name, site, match,
                                                                                                mismatch)
    fixed = [('{%s, p=' % head(S1, 6, 1), p1), ('{%s, p=' % head(S2, 1, 10), p2),
             ('Trimming ContaminationData{%s, mismatchFraction=0.9, p=' % head(S2, 1, 10), p2),
             ('accumulate {%s, p=' % head(S1, 6, 1), p1)]
    for k, (prefix, value) in enumerate(fixed):
        line = got[i + 1 + k]
        if not line.startswith(prefix):
            fail('sum listing line %d: %r, not %r...' % (k, line, prefix))
        if abs(float(line[len(prefix):].split('}')[0]) - value) > 1e-12:
            fail('p in %r is not %.13f' % (line, value))
        if k == 2 and not line.endswith('} with p(f>=0.5) >= 0.95 with a value of  %1.13f' % float(
                line[len(prefix):].split('}')[0])):
            fail('trimming line %r' % line)
    total = site_bins([('minor', 35)] * 6 + [('major', 30)])
    best = max(range(N_BINS), key=lambda j: (total[j], -j))
    post = [math.exp(v - total[best]) for v in total]
    line = got[i + 5]
    want = 'total=%3.6f maxIndex=%d normalized bins:' % (sum(post), best)
    if abs(float(line.split()[0][6:]) - sum(post)) > 2e-6 or line.split()[1:] != want.split()[1:]:
        fail('%r, not %r' % (line, want))
    norm = floats(got[i + 6], '\t')
    if len(norm) != N_BINS or any(abs(a - b / sum(post)) > 2e-6 for a, b in zip(norm, post)):
        fail('normalized bins %r' % got[i + 6])
    result = open(table_path).read().splitlines()[1]
    if got[i + 7] != result:
        fail('result line %r, table %r' % (got[i + 7], result))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(*sys.argv[2:4])
    else:
        check(*sys.argv[2:6])
