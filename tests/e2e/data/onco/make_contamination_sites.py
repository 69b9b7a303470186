#!/usr/bin/env python3
"""Population SNVs and two individuals for the contamination data.

Sites every ~200 b (uniform gap 150-250) on the one contig of REF; the
population frequency is drawn in [0.02, 0.19], one site in ten outside that
band (0.25-0.5). Individual A (the patient) and B (the contaminant) draw
Hardy-Weinberg genotypes. Writes into OUT: pop.vcf (AF and a CEU={R*=..,A=..}
entry per site), truth.tsv (position, AF, A's and B's alternate copies) and
the haplotype FASTAs A.hap1.fa, A.hap2.fa, B.hap1.fa, B.hap2.fa. With --loh
START-END (1-based), A.hap2 is also cut into A.hap2.out.fa (outside) and
A.hap2.loh.fa (inside), so that the caller can sample the region's copy at a
lower depth.
"""
import argparse
import random


def read_fasta(path):
    name, seq = None, []
    with open(path) as f:
        for line in f:
            if line.startswith('>'):
                name = line[1:].split()[0]
            else:
                seq.append(line.strip())
    return name, ''.join(seq).upper()


def write_fasta(path, records):
    with open(path, 'w') as f:
        for name, seq in records:
            f.write('>%s\n' % name)
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + '\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('ref')
    ap.add_argument('out')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--loh', default='')
    a = ap.parse_args()
    rng = random.Random(a.seed)
    contig, ref = read_fasta(a.ref)
    pos = 500
    sites = []
    while pos < len(ref) - 500:
        base = ref[pos]
        if base in 'ACGT':
            alt = rng.choice([b for b in 'ACGT' if b != base])
            af = rng.uniform(0.25, 0.5) if rng.random() < 0.1 else rng.uniform(0.02, 0.19)
            gA = (rng.random() < af) + (rng.random() < af)
            gB = (rng.random() < af) + (rng.random() < af)
            # Phase: a single copy goes to either haplotype.
            hA = [0, 0] if gA == 0 else [1, 1] if gA == 2 else ([1, 0] if rng.random() < 0.5 else [0, 1])
            hB = [0, 0] if gB == 0 else [1, 1] if gB == 2 else ([1, 0] if rng.random() < 0.5 else [0, 1])
            sites.append((pos, base, alt, round(af, 4), hA, hB))
        pos += rng.randint(150, 250)
    with open(a.out + '/pop.vcf', 'w') as f:
        f.write('##fileformat=VCFv4.2\n')
        f.write('##contig=<ID=%s,length=%d>\n' % (contig, len(ref)))
        f.write('##INFO=<ID=AF,Number=A,Type=Float,Description="Population allele frequency">\n')
        f.write('##INFO=<ID=CEU,Number=.,Type=String,Description="Allele frequencies in CEU">\n')
        f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n')
        for p, r, alt, af, _, _ in sites:
            f.write('%s\t%d\t.\t%s\t%s\t.\t.\tAF=%g;CEU={%s*=%g,%s=%g}\n'
                    % (contig, p + 1, r, alt, af, r, round(1 - af, 4), alt, af))
    with open(a.out + '/truth.tsv', 'w') as f:
        f.write('position\taf\tA\tB\n')
        for p, _, _, af, hA, hB in sites:
            f.write('%d\t%g\t%d\t%d\n' % (p + 1, af, sum(hA), sum(hB)))
    for who, h in (('A', 4), ('B', 5)):
        for k in (0, 1):
            seq = list(ref)
            for s in sites:
                if s[h][k]:
                    seq[s[0]] = s[2]
            seq = ''.join(seq)
            write_fasta('%s/%s.hap%d.fa' % (a.out, who, k + 1), [(contig, seq)])
            if who == 'A' and k == 1 and a.loh:
                lo, hi = (int(x) for x in a.loh.split('-'))
                write_fasta(a.out + '/A.hap2.out.fa', [('left', seq[:lo - 1]), ('right', seq[hi:])])
                write_fasta(a.out + '/A.hap2.loh.fa', [('loh', seq[lo - 1:hi])])


if __name__ == '__main__':
    main()
