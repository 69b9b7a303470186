#!/usr/bin/env python3
"""Checks the somatic caller's haplotype BAM (as SAM text) against the planted
events: every event of fraction >= MIN_FRACTION is in the sequence of a
HAPLOTYPE record (reference context with the event applied), and at least
MIN_SHARE of the tumor reads showing a planted SNV's alternate base (base
quality >= 10 in the input alignment) are realigned, in the region covering
the SNV, to a haplotype that carries it.

Usage: onco_hapbam_check.py REF.FA TRUTH.VCF.GZ HAP.SAM TUMOR.SAM MIN_FRACTION MIN_SHARE [SKIP_POS ...]
Prints one line per event and the totals; exits 1 when a check fails."""
import gzip
import re
import sys

CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")


def read_fasta(path):
    seqs, name, parts = {}, None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                if name is not None:
                    seqs[name] = "".join(parts)
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line.upper())
    if name is not None:
        seqs[name] = "".join(parts)
    return seqs


def base_at(pos0, start0, cigar, seq, quals=None):
    """The read base aligned to 0-based reference pos0 and its quality, or None."""
    r, q = start0, 0
    for n, op in CIGAR.findall(cigar):
        n = int(n)
        if op in "M=X":
            if r <= pos0 < r + n:
                k = q + pos0 - r
                return seq[k], (ord(quals[k]) - 33 if quals and quals != "*" else 40)
            r, q = r + n, q + n
        elif op in "DN":
            if r <= pos0 < r + n:
                return None
            r += n
        elif op in "IS":
            q += n
    return None


def tag(cols, key):
    for c in cols[11:]:
        if c.startswith(key + ":"):
            return c.split(":", 2)[2]
    return None


def main():
    ref_path, truth_path, hap_path, tumor_path = sys.argv[1:5]
    min_fraction, min_share = float(sys.argv[5]), float(sys.argv[6])
    skip = set(int(p) for p in sys.argv[7:])
    ref = read_fasta(ref_path)
    haps = {}  # "A<s>_<e>_H<i>" -> (contig, pos0, cigar, seq)
    reads = {}  # (name, first/second) -> [(contig, region s, e, hap index)]
    with open(hap_path) as f:
        for line in f:
            if line.startswith("@"):
                continue
            cols = line.rstrip("\n").split("\t")
            zh = tag(cols, "ZH")
            if cols[0] == "HAPLOTYPE":
                haps[zh] = (cols[2], int(cols[3]) - 1, cols[5], cols[9])
            else:
                m = re.match(r"A(\d+)_(\d+)_H(-?\d+)$", zh)
                key = (cols[0], int(cols[1]) & 0xC0)
                reads.setdefault(key, []).append((cols[2], int(m.group(1)), int(m.group(2)), int(m.group(3))))
    tumor = []
    with open(tumor_path) as f:
        for line in f:
            if not line.startswith("@"):
                cols = line.rstrip("\n").split("\t")
                if int(cols[1]) & 0x904 == 0:
                    tumor.append((cols[0], int(cols[1]) & 0xC0, cols[2], int(cols[3]) - 1, cols[5], cols[9], cols[10]))
    failed = False
    shown = carried = 0
    with gzip.open(truth_path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t")
            info = dict(kv.split("=", 1) for kv in cols[7].split(";") if "=" in kv)
            if float(info.get("EAF", info.get("AF", "1"))) < min_fraction:
                continue
            contig, pos, r, a = cols[0], int(cols[1]), cols[3], cols[4]
            if pos in skip:
                continue
            seq = ref[contig]
            p0 = pos - 1
            found = False
            for flank in (10, 6, 3):
                want = seq[max(0, p0 - flank):p0] + a + seq[p0 + len(r):p0 + len(r) + flank]
                if any(h[0] == contig and want in h[3] for h in haps.values()):
                    found = True
                    break
            line_out = "%s:%d %s>%s %s" % (contig, pos, r, a, "in a haplotype" if found else "MISSING")
            failed |= not found
            if len(r) == 1 and len(a) == 1:
                n = good = 0
                for name, mate, c, start, cigar, bases, quals in tumor:
                    if c != contig:
                        continue
                    b = base_at(p0, start, cigar, bases, quals)
                    if b is None or b[0] != a or b[1] < 10:
                        continue
                    n += 1
                    for rc, s, e, h in reads.get((name, mate), []):
                        if rc != contig or not (s <= p0 < e) or h < 0:
                            continue
                        hap = haps.get("A%d_%d_H%d" % (s, e, h))
                        hb = hap and base_at(p0, hap[1], hap[2], hap[3])
                        if hb and hb[0] == a:
                            good += 1
                            break
                shown += n
                carried += good
                line_out += " reads %d/%d" % (good, n)
            print(line_out)
    share = carried / shown if shown else 1.0
    print("alternate reads realigned to a carrying haplotype: %d/%d = %.4f" % (carried, shown, share))
    sys.exit(1 if failed or share < min_share else 0)


if __name__ == "__main__":
    main()
