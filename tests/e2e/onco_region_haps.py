#!/usr/bin/env python3
"""Checks that every planted somatic event of fraction >= 0.1 is carried by a
haplotype of the dbgloc level-4 dump of the region window covering it: the
dumped bases equal the reference window with the event applied.

Usage: onco_region_haps.py REF.FA TRUTH.VCF.GZ LOG MIN_FRACTION [SKIP_POS ...]
(records without EAF or AF count as fraction 1)
Prints one line per event; exits 1 when one is missing."""
import gzip
import re
import sys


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


def windows(log_path):
    """(contig, start 1-based, end, [haplotype bases]) per dumped region."""
    out, current = [], None
    region = re.compile(r"^extened active region (\S+):(\d+)-(\d+)$")
    hap = re.compile(r"^\d+ : bases=([ACGTN]*),")
    with open(log_path, errors="replace") as f:
        for line in f:
            m = region.match(line.rstrip("\n"))
            if m:
                current = (m.group(1), int(m.group(2)), int(m.group(3)), [])
                out.append(current)
                continue
            m = hap.match(line)
            if m and current is not None:
                current[3].append(m.group(1))
    return out


def main():
    ref_path, truth_path, log_path = sys.argv[1:4]
    min_fraction = float(sys.argv[4])
    skip = set(int(p) for p in sys.argv[5:])
    ref = read_fasta(ref_path)
    dumped = windows(log_path)
    missing = 0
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
            found, covered = False, False
            for c, s, e, haps in dumped:
                if c != contig or pos < s or pos + len(r) - 1 > e:
                    continue
                covered = True
                seq = ref[c]
                want = seq[s - 1:pos - 1] + a + seq[pos - 1 + len(r):e]
                if want in haps:
                    found = True
                    break
            print("%s:%d %s>%s %s" % (contig, pos, r, a, "carried" if found else ("MISSING" if covered else "NO REGION")))
            missing += 0 if found else 1
    sys.exit(1 if missing else 0)


if __name__ == "__main__":
    main()
