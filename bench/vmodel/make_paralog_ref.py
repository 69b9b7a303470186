#!/usr/bin/env python3
"""A chr20 FASTA whose window carries diverged copies of some of its own
segments after its end, for bench/germline/simulate.sh --ref: reads simulated
from the copies and aligned to the window alone land on their source segments
and make false calls there, as unreferenced paralogs do.

Usage: make_paralog_ref.py REF START LENGTH OUT [--per-mb N] [--copy LO-HI]
                           [--divergence LO-HI] [--seed N]
  REF      bgzipped chr20 FASTA (samtools faidx-able), contig "20"
  OUT      contig "20": N up to START - 1, the window, then the copies
  --per-mb copies per Mb of window (default 4)
  --copy   copy length range in bases (default 2000-4000)
  --divergence  substitution rate range per copy (default 0.005-0.025);
           insertions of 1-3 b and one-base deletions at a tenth of it each
  --seed   (default 1)
Prints the block's length (add it to simulate.sh's --length) and one line per
copy (source start, length, divergence) on stderr."""
import argparse
import random
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('ref')
    ap.add_argument('start', type=int)
    ap.add_argument('length', type=int)
    ap.add_argument('out')
    ap.add_argument('--per-mb', type=float, default=4)
    ap.add_argument('--copy', default='2000-4000')
    ap.add_argument('--divergence', default='0.005-0.025')
    ap.add_argument('--seed', type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    end = a.start + a.length - 1
    text = subprocess.run(['samtools', 'faidx', a.ref, '20:%d-%d' % (a.start, end)], check=True,
                          capture_output=True, text=True).stdout
    window = ''.join(text.splitlines()[1:]).upper()
    lo, hi = (int(x) for x in a.copy.split('-'))
    dlo, dhi = (float(x) for x in a.divergence.split('-'))
    block = []
    for _ in range(max(1, round(a.per_mb * a.length / 1e6))):
        n = rng.randint(lo, hi)
        # A source without N, so every copy maps somewhere.
        while True:
            s = rng.randrange(0, a.length - n)
            seg = window[s:s + n]
            if 'N' not in seg:
                break
        d = rng.uniform(dlo, dhi)
        out = []
        for b in seg:
            x = rng.random()
            if x < d:
                out.append(rng.choice([c for c in 'ACGT' if c != b]))
            elif x < d * 1.1:
                out.append(b + ''.join(rng.choice('ACGT') for _ in range(rng.randint(1, 3))))
            elif x < d * 1.2:
                pass  # a one-base deletion
            else:
                out.append(b)
        block.append(''.join(out))
        print('copy of %d-%d divergence %.4f' % (a.start + s, a.start + s + n - 1, d), file=sys.stderr)
    extra = ''.join(block)
    seq = 'N' * (a.start - 1) + window + extra
    with open(a.out, 'w') as f:
        f.write('>20\n')
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + '\n')
    print(len(extra))


if __name__ == '__main__':
    main()
