#!/usr/bin/env bash
# Makes the realigner's end-to-end fixture beside this script (see
# SOURCES.md): a random three-contig reference with a repeat, a diploid
# sample with planted indels and SNPs (truth in truth.vcf.gz), 2x150 pairs
# simulated by art_illumina and aligned by bwa mem -a, with pairs edited to
# give unmapped mates, mates on other contigs, chimeric reads (supplementary)
# and repeat reads (secondary). Needs python3, art_illumina, bwa, samtools,
# bgzip and tabix.
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PY'
import random, sys
tmp = sys.argv[1]
rng = random.Random(4101)
lengths = (("chrA", 20000), ("chrB", 12000), ("chrC", 8000))
ref = {n: [rng.choice("ACGT") for _ in range(l)] for n, l in lengths}
# A 400-base repeat: reads inside it align twice (secondary alignments).
ref["chrB"][6000:6400] = ref["chrA"][3000:3400]
# Homopolymer and tandem-repeat stretches where indels align ambiguously.
def put(contig, pos, text):
    ref[contig][pos:pos + len(text)] = list(text)
put("chrA", 5000, "AAAAAAAAAAAA")
put("chrA", 9000, "CACACACACACACACA")
put("chrA", 14000, "TTTTTTTTT")
put("chrB", 2000, "GATGATGATGATGAT")
put("chrC", 4000, "GGGGGGGGGG")
with open("ref.fa", "w") as f:
    for n, _ in lengths:
        f.write(">%s\n" % n)
        s = "".join(ref[n])
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")
# Variants: (contig, 0-based pos, ref allele, alt allele, genotype).
variants = [
    ("chrA", 1500, None, 12, "1/1"),   # 12-base deletion
    ("chrA", 2500, None, -8, "0/1"),   # 8-base insertion
    ("chrA", 5003, None, 2, "1/1"),    # deletion inside the poly-A
    ("chrA", 7000, None, 25, "0/1"),   # 25-base deletion
    ("chrA", 9004, None, -4, "1/1"),   # CA insertion in the CA repeat
    ("chrA", 11000, None, 1, "0/1"),   # 1-base deletion
    ("chrA", 14002, None, -1, "1/1"),  # T insertion in the poly-T
    ("chrA", 17000, None, -15, "1/1"), # 15-base insertion
    ("chrB", 1000, None, 6, "1/1"),
    ("chrB", 2003, None, 3, "0/1"),    # GAT deletion in the repeat
    ("chrB", 9000, None, -5, "0/1"),
    ("chrC", 2000, None, 18, "1/1"),
    ("chrC", 4002, None, -2, "1/1"),
]
for i in range(40):
    n, l = rng.choice(lengths)
    p = rng.randrange(200, l - 200)
    variants.append((n, p, None, 0, rng.choice(["0/1", "1/1"])))
variants.sort(key=lambda v: ([x[0] for x in lengths].index(v[0]), v[1]))
# Keep variants apart so that haplotypes stay simple.
kept, last = [], {}
for v in variants:
    if v[1] - last.get(v[0], -100) > 60:
        kept.append(v)
        last[v[0]] = v[1]
records = []
haps = [{n: list(ref[n]) for n, _ in lengths} for _ in range(2)]
for n, p, _, kind, gt in reversed(kept):
    r = ref[n]
    if kind == 0:
        ra = r[p]
        aa = rng.choice([b for b in "ACGT" if b != ra])
        refal, altal = ra, aa
    elif kind > 0:
        refal, altal = "".join(r[p:p + kind + 1]), r[p]
    else:
        ins = "".join(rng.choice("ACGT") for _ in range(-kind))
        if n == "chrA" and p == 9004:
            ins = "CACA"
        if n == "chrA" and p == 14002:
            ins = "T"
        if n == "chrC" and p == 4002:
            ins = "GG"
        refal, altal = r[p], r[p] + ins
    for h, allele in enumerate(gt.split("/")):
        if allele == "1":
            haps[h][n][p:p + len(refal)] = list(altal)
    records.append((n, p + 1, refal, altal, gt))
records.reverse()
with open("truth.vcf", "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for n, l in lengths:
        f.write("##contig=<ID=%s,length=%d>\n" % (n, l))
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tSAMPLE\n")
    for n, p, ra, aa, gt in records:
        f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (n, p, ra, aa, gt))
for h in range(2):
    with open("%s/hap%d.fa" % (tmp, h), "w") as f:
        for n, _ in lengths:
            f.write(">%s\n%s\n" % (n, "".join(haps[h][n])))
PY

samtools faidx ref.fa
for h in 0 1; do
  art_illumina -ss HS25 -i "$tmp/hap$h.fa" -p -l 150 -f 12 -m 350 -s 40 -rs $((4101 + h)) -na \
    -o "$tmp/h${h}_" >/dev/null
  for m in 1 2; do sed "s/^@\(.*\)\/$m$/@h${h}_\1\/$m/" "$tmp/h${h}_$m.fq" >>"$tmp/r$m.fq"; done
done

# Edited pairs: every 40th pair's second read becomes random (an unmapped
# mate), every 40th (offset 13) takes a read of another contig, every 50th
# first read is made chimeric (its second half from chrC), every 97th pair
# (offset 50) gets two random reads (unplaced). After alignment
# every 29th record is flagged as a duplicate.
python3 - "$tmp" <<'PY'
import random, sys
tmp = sys.argv[1]
rng = random.Random(4102)
def reads(path):
    with open(path) as f:
        lines = f.read().split("\n")
    return [lines[i:i + 4] for i in range(0, len(lines) - 3, 4)]
r1, r2 = reads(tmp + "/r1.fq"), reads(tmp + "/r2.fq")
chrc = "".join(l.strip() for l in open("ref.fa").read().split(">chrC")[1].split("\n")[1:])
for i in range(len(r1)):
    if i % 40 == 0:
        r2[i][1] = "".join(rng.choice("ACGT") for _ in range(150))
    elif i % 40 == 13:
        j = (i + len(r1) // 2) % len(r1)
        r2[i][1], r2[i][3] = r2[j][1], r2[j][3]
    elif i % 97 == 50:
        r1[i][1] = "".join(rng.choice("ACGT") for _ in range(150))
        r2[i][1] = "".join(rng.choice("ACGT") for _ in range(150))
    elif i % 50 == 7:
        p = rng.randrange(100, len(chrc) - 200)
        r1[i][1] = r1[i][1][:80] + chrc[p:p + 70]
for name, rs in (("r1", r1), ("r2", r2)):
    with open("%s/%s.e.fq" % (tmp, name), "w") as f:
        for r in rs:
            f.write("\n".join(r) + "\n")
PY

bwa index -p "$tmp/ref" ref.fa >/dev/null 2>&1
bwa mem -a -t 2 -R '@RG\tID:rg1\tSM:S1\tLB:lib1\tPL:ILLUMINA' "$tmp/ref" "$tmp/r1.e.fq" "$tmp/r2.e.fq" 2>/dev/null |
  awk 'BEGIN { FS = OFS = "\t" } /^@/ { print; next } ++n % 29 == 0 { $2 += 1024 } { print }' |
  samtools sort -o reads.bam - 2>/dev/null
samtools index reads.bam
bgzip -f truth.vcf
tabix -f -p vcf truth.vcf.gz
