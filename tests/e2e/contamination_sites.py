#!/usr/bin/env python3
"""Hand-made sites and reads for ContaminationModel's site selection and read
counting. Usage: contamination_sites.py REF OUTDIR. Writes OUTDIR/pop.vcf,
OUTDIR/reads.sam and OUTDIR/expected.tsv (the pileup table the model must write
for sample TUMOR)."""
import sys

ref_path, out = sys.argv[1:3]
name, seq = None, []
for line in open(ref_path):
    if line.startswith('>'):
        name = line[1:].split()[0]
    else:
        seq.append(line.strip())
ref = ''.join(seq).upper()
R = lambda p: ref[p - 1]  # 1-based
other = lambda b, *not_: next(x for x in 'ACGT' if x != b and x not in not_)

sites = []  # (pos, REF, ALT, INFO)
s1 = 10000
alt1 = other(R(s1))
sites.append((s1, R(s1), alt1, 'AF=0.1'))
sites.append((12000, R(12000), other(R(12000)), 'AF=0.1'))           # low-MAPQ read only
sites.append((14000, R(14000), other(R(14000)), 'AF=0.1'))           # two records here
sites.append((14000, R(14000), other(R(14000), other(R(14000))), 'AF=0.1'))
sites.append((16000, R(16000), 'A,C' if R(16000) not in 'AC' else 'G,T', 'AF=0.1'))  # multi-allelic
sites.append((18000, ref[17999:18001], R(18000), 'AF=0.1'))          # deletion
sites.append((20000, R(20000), other(R(20000)), 'AF=0.01'))          # at min_af
sites.append((22000, R(22000), other(R(22000)), 'AF=0.2'))           # at max_af
sites.append((24000, ref[23999:24001], other(R(24000)) + other(R(24001)), 'AF=0.1'))  # MNP: used
sites.append((26000, R(26000), other(R(26000)), 'AF=.'))             # no frequency
sites.append((28000, R(28000), other(R(28000)), 'DP=3'))             # no AF key
sites.append((30000, R(30000), '.', 'AF=0.1'))                       # no ALT
sites.append((32000, R(32000), other(R(32000)), 'AF=0.15abc'))       # leading number counts
with open(out + '/pop.vcf', 'w') as f:
    f.write('##fileformat=VCFv4.2\n##contig=<ID=%s,length=%d>\n' % (name, len(ref)))
    f.write('##INFO=<ID=AF,Number=A,Type=Float,Description="AF">\n')
    f.write('##INFO=<ID=DP,Number=1,Type=Integer,Description="DP">\n')
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n')
    for p, r, a, info in sites:
        f.write('%s\t%d\t.\t%s\t%s\t.\t.\t%s\n' % (name, p, r, a, info))

reads = []


def read(qname, flag, pos, mapq=60, cigar='101M', tlen=0, mpos=0, at=None, base=None):
    """pos 1-based; base replaces the read's base at reference position at."""
    span = 101 if cigar == '101M' else None
    if cigar == '101M':
        s = list(ref[pos - 1:pos - 1 + 101])
        if at is not None:
            s[at - pos] = base
    else:  # 30M5D71M
        s = list(ref[pos - 1:pos - 1 + 30] + ref[pos - 1 + 35:pos - 1 + 35 + 71])
    rnext = '=' if flag & 1 else '*'
    reads.append((qname, flag, pos, mapq, cigar, rnext, mpos if flag & 1 else 0, tlen, ''.join(s)))


read('r1', 99, s1 - 49, tlen=150, mpos=s1 + 50)                 # counted: ref
read('r2', 99, s1 - 89, tlen=80, mpos=s1 - 89)                  # site past start + 80: trimmed
read('r3', 99, s1 - 89, tlen=150, mpos=s1 - 89)                 # 150: not trimmed, ref
read('r4', 147, s1 - 40, tlen=-80, mpos=s1 + 5)                 # site before the mate: trimmed
read('r5', 0, s1 - 49, mapq=20)                                 # filtered
read('r6', 0, s1 - 30, cigar='30M5D71M')                        # deletion over the site: filtered
read('r7', 0, s1 - 49, at=s1, base='N')                         # N: nowhere
read('r8', 0, s1 - 48, at=s1, base=alt1)                        # alt
read('r9', 0, s1 - 47, at=s1, base=other(R(s1), alt1))          # other
read('r10', 0, 12000 - 50, mapq=10)                             # filtered only: a line of zeros
for p, r, a, info in sites[2:]:
    read('c%d' % p, 0, p - 50)
reads.sort(key=lambda r: r[2])
with open(out + '/reads.sam', 'w') as f:
    f.write('@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:%s\tLN:%d\n@RG\tID:t\tSM:TUMOR\n' % (name, len(ref)))
    for q, flag, pos, mapq, cigar, rnext, mpos, tlen, s in reads:
        f.write('%s\t%d\t%s\t%d\t%d\t%s\t%s\t%d\t%d\t%s\t%s\tRG:Z:t\n'
                % (q, flag, name, pos, mapq, cigar, rnext, mpos, tlen, s, 'I' * len(s)))
with open(out + '/expected.tsv', 'w') as f:
    f.write('#<METADATA>SAMPLE=TUMOR\ncontig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n')
    f.write('%s\t%d\t2\t1\t1\t0.1\n' % (name, s1))
    f.write('%s\t12000\t0\t0\t0\t0.1\n' % name)
    f.write('%s\t24000\t1\t0\t0\t0.1\n' % name)
    f.write('%s\t32000\t1\t0\t0\t0.15\n' % name)
