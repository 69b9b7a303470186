#!/usr/bin/python3
"""Small tumor/normal reads for TNsnv's per-locus counting cases (fixed seed).

Writes into the folder given (default: this script's): ref.fa (contig c1 of
12,000 random bases with an N run, an IUPAC code and soft-masked bases; c2 of
500), tumor.sam and normal.sam (read group tumor / normal, SM TUMOR / NORMAL)
with their sorted, indexed BAMs, norg.sam/bam (a read without read group at
10200), and dbsnp.vcf.gz / cosmic.vcf.gz with tabix
indexes. Needs samtools, bgzip and tabix. The cases, 0-based positions:
  1000 forward read, insert size 80: counts its first 80 bases
  2000 forward read, insert size 150: not clipped
  3000 reverse read, insert size -200, mate at 3020: nothing before 3020
  4000 overlapping tumor mates, same bases; quality 3 on one mate at 4060
       and 4070, on both at 4080
  5000 overlapping tumor mates that disagree at 5060 (second shows the
       alternate) and 5070 (first shows it)
  6000 overlapping normal mates: as at 5000, plus first-mate deletions at
       6080 (second shows the reference) and 6090 (second shows an
       alternate), a second-mate deletion at 6100
  7000 the reads of 6000 in the tumor
  8000 mapping quality 0
  8450 a read over reference N at 8500-8509, R at 8520 and lower case at
       8530-8539; its own base at 8460 is N
  9000 depths: tumor 14 to 9075 then 13; normal 19 to 9012, 18 to 9025,
       8 to 9075, then 7; an alternate base in one tumor read at 9060;
       dbSNP at 9005 (two records), 9015, 9030, 9040 (also COSMIC) and 9080
  9500 rows with a one-base gap at 9510
  10000 mapping quality 255; 10400 SEQ "*";
  10600 an all-soft-clip CIGAR; 10800 insert size 0; 11000 a reverse read
  with insert size -2^31 and its mate at 11050; 11300 a read of 500 bases
  c2: tumor reads at 0 and 400, a normal read at 400
"""
import os
import random
import subprocess
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
rng = random.Random(112)
c1 = [rng.choice("ACGT") for _ in range(12000)]
for p in range(8500, 8510):
    c1[p] = "N"
c1[8520] = "R"
for p in range(8530, 8540):
    c1[p] = c1[p].lower()
c1 = "".join(c1)
c2 = "".join(rng.choice("ACGT") for _ in range(500))
REF = {"c1": c1, "c2": c2}


def alt_of(b):
    return "ACGT"[("ACGT".index(b.upper()) + 1) % 4]


def bases(contig, pos, cigar):
    """Read bases that match the reference along the CIGAR (list of (len, op))."""
    s, p = [], pos
    for n, op in cigar:
        if op in "M=X":
            s += [b.upper() for b in REF[contig][p:p + n]]
            p += n
        elif op in "IS":
            s += ["A"] * n
        elif op in "DN":
            p += n
    return s


def parse(cigar):
    out, num = [], ""
    for ch in cigar:
        if ch.isdigit():
            num += ch
        else:
            out.append((int(num), ch))
            num = ""
    return out


def qpos(pos, cigar, ref):
    """Query offset of reference position ref."""
    q, p = 0, pos
    for n, op in parse(cigar):
        if op in "M=X":
            if p <= ref < p + n:
                return q + ref - p
            q, p = q + n, p + n
        elif op in "IS":
            q += n
        elif op in "DN":
            p += n
    raise ValueError(ref)


class Sam:
    def __init__(self, rg):
        self.rg, self.rows = rg, []

    def add(self, name, flag, pos, cigar, mpos=-1, isize=0, mapq=60, contig="c1", edits=(), quals=(),
            seq=None, rg=True):
        s = bases(contig, pos, parse(cigar))
        q = [30] * len(s)
        for ref, b in edits:
            s[qpos(pos, cigar, ref)] = b
        for ref, v in quals:
            q[qpos(pos, cigar, ref)] = v
        text = "".join(s) if seq is None else seq
        qual = "".join(chr(v + 33) for v in q) if seq is None else "*"
        mate = "=" if mpos >= 0 else "*"
        row = [name, flag, contig, pos + 1, mapq, cigar, mate, mpos + 1, isize, text, qual]
        if rg:
            row.append("RG:Z:" + self.rg)
        self.rows.append("\t".join(map(str, row)))

    def write(self, stem, sm):
        path = os.path.join(out, stem + ".sam")
        with open(path, "w") as f:
            f.write("@HD\tVN:1.6\tSO:coordinate\n")
            for c, s in REF.items():
                f.write("@SQ\tSN:%s\tLN:%d\n" % (c, len(s)))
            f.write("@RG\tID:%s\tSM:%s\tLB:lib_%s\tPL:ILLUMINA\n" % (self.rg, sm, sm))
            f.write("\n".join(self.rows) + "\n")
        bam = os.path.join(out, stem + ".bam")
        subprocess.run(["samtools", "sort", "--no-PG", "-o", bam, path], check=True)
        subprocess.run(["samtools", "index", bam], check=True)


t, n = Sam("tumor"), Sam("normal")
t.add("clip80", 97, 1000, "100M", 1000, 80)
t.add("clip150", 97, 2000, "100M", 2050, 150)
t.add("clipneg", 145, 3000, "100M", 3020, -200)
t.add("same", 99, 4000, "100M", 4050, 150, quals=[(4060, 3), (4080, 3)])
t.add("same", 147, 4050, "100M", 4000, -150, quals=[(4070, 3), (4080, 3)])
t.add("differ", 99, 5000, "100M", 5050, 150, edits=[(5070, alt_of(c1[5070]))])
t.add("differ", 147, 5050, "100M", 5000, -150, edits=[(5060, alt_of(c1[5060]))])
for sam, at, name in ((n, 6000, "ndel"), (t, 7000, "tdel")):
    sam.add(name, 99, at, "80M1D9M1D10M", at + 50, 150, edits=[(at + 70, alt_of(c1[at + 70]))])
    sam.add(name, 147, at + 50, "50M1D49M", at, -150,
            edits=[(at + 60, alt_of(c1[at + 60])), (at + 90, alt_of(c1[at + 90]))])
t.add("mapq0", 0, 8000, "100M", mapq=0)
t.add("nref", 0, 8450, "100M", edits=[(8460, "N")])
for i in range(13):
    t.add("td%02d" % i, 0, 9000, "100M", edits=[(9060, alt_of(c1[9060]))] if i == 0 else ())
t.add("td75", 0, 9000, "75M")
for i in range(7):
    n.add("nd%02d" % i, 0, 9000, "100M")
n.add("nd75", 0, 9000, "75M")
for i in range(10):
    n.add("nd25_%02d" % i, 0, 9000, "25M")
n.add("nd12", 0, 9000, "12M")
t.add("gap1", 0, 9500, "10M")
t.add("gap2", 0, 9511, "10M")
t.add("mapq255", 0, 10000, "100M", mapq=255)
t.add("noseq", 0, 10400, "100M", seq="*")
t.add("allclip", 0, 10600, "100S")
t.add("isize0", 97, 10800, "100M", 10800, 0)
t.add("isizemin", 145, 11000, "100M", 11050, -2147483648)
t.add("long", 0, 11300, "500M")
t.add("c2start", 0, 0, "100M", contig="c2")
t.add("c2end", 0, 400, "100M", contig="c2")
n.add("c2end", 0, 400, "100M", contig="c2")
t.write("tumor", "TUMOR")
n.write("normal", "NORMAL")
# The read layer refuses a read without read group: its own file.
norg = Sam("tumor")
norg.add("norg", 0, 10200, "100M", rg=False)
norg.write("norg", "TUMOR")

with open(os.path.join(out, "ref.fa"), "w") as f:
    for c, s in REF.items():
        f.write(">%s\n" % c)
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")
subprocess.run(["samtools", "faidx", os.path.join(out, "ref.fa")], check=True)


def vcf(stem, rows):
    path = os.path.join(out, stem + ".vcf")
    with open(path, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for c, s in REF.items():
            f.write("##contig=<ID=%s,length=%d>\n" % (c, len(s)))
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for pos, ident in rows:
            ref = c1[pos].upper()
            f.write("c1\t%d\t%s\t%s\t%s\t.\tPASS\t.\n" % (pos + 1, ident, ref, alt_of(ref)))
    subprocess.run(["bgzip", "-f", path], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", path + ".gz"], check=True)


vcf("dbsnp", [(9005, "rs9005a"), (9005, "rs9005b"), (9015, "rs9015"), (9030, "rs9030"), (9040, "rs9040"),
              (9080, "rs9080")])
vcf("cosmic", [(9040, "COSM9040")])
