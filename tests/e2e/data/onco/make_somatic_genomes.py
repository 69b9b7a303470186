#!/usr/bin/python3
"""Genomes and truth VCFs of the somatic fixture (called by make_somatic_data.sh).
Usage: make_somatic_genomes.py ref.fa work_dir out_dir [--sv [--realign]] [--phased-pair].
Fixed seed. With --sv the reference holds two contigs and the genomes carry
structural variants instead of small somatic variants (make_sv_genomes.py).
--phased-pair adds two somatic SNVs 30 bases apart on the same tumor
haplotype at fraction 0.3 (the last two truth records)."""
import random
import sys

ref_path, work, out = sys.argv[1:4]
if "--sv" in sys.argv[4:]:
    import make_sv_genomes
    make_sv_genomes.main(ref_path, work, out, "--realign" in sys.argv[4:])
    sys.exit(0)
seq = "".join(l.strip() for l in open(ref_path) if not l.startswith(">")).upper()
n = len(seq)
rng = random.Random(20261214)
BASES = "ACGT"
used = set()


def free(pos, span=30):
    return all(p not in used for p in range(pos - span, pos + span))


def pick(lo=200, hi=None):
    hi = hi or n - 200
    # A short window that earlier picks left without a free base widens (it
    # looped for ever on the 10-Mb set); the check draws nothing, so the sets
    # that never needed it come out as before.
    while hi - lo < 1000 and not any(free(p) and seq[p] in BASES for p in range(lo, hi)):
        lo, hi = max(200, lo - 100), min(n - 200, hi + 100)
    while True:
        p = rng.randrange(lo, hi)
        if free(p) and seq[p] in BASES:
            for q in range(p - 30, p + 30):
                used.add(q)
            return p


def make_variant(pos, kind):
    """(pos, ref, alt) in 0-based coordinates; indels keep the base before."""
    if kind == "snv":
        return pos, seq[pos], rng.choice([b for b in BASES if b != seq[pos]])
    length = rng.randint(1, 20)
    if rng.random() < 0.5:  # deletion
        return pos, seq[pos:pos + length + 1], seq[pos]
    return pos, seq[pos], seq[pos] + "".join(rng.choice(BASES) for _ in range(length))


def apply(variants):
    # One pass (the variants never overlap): a copy of the genome per variant
    # took hours on the 10-Mb set.
    pieces, last = [], 0
    for pos, ref, alt in sorted(variants):
        assert seq[pos:pos + len(ref)] == ref and pos >= last
        pieces += [seq[last:pos], alt]
        last = pos + len(ref)
    return "".join(pieces) + seq[last:]


def write_fa(path, s):
    with open(path, "w") as f:
        f.write(">w20\n")
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")


HEADER = ("##fileformat=VCFv4.2\n##contig=<ID=w20,length=%d>\n" % n)


def write_vcf(path, rows, info_lines="", samples=""):
    with open(path, "w") as f:
        f.write(HEADER + info_lines)
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO" + samples + "\n")
        for r in sorted(rows, key=lambda r: r[0]):
            f.write("\t".join(["w20", str(r[0] + 1), ".", r[1], r[2], ".", "PASS"] + list(r[3:])) + "\n")


# Germline: about 1 per kb, 80% SNPs; two thirds heterozygous.
germline = []
for _ in range(max(1, n // 1000)):
    v = make_variant(pick(), "snv" if rng.random() < 0.8 else "indel")
    germline.append(v + (rng.choice(["0/1", "0/1", "1/1"]),))
h1 = [g[:3] for g in germline if g[3] in ("0/1", "1/1") and rng.random() < 0.5 or g[3] == "1/1"]
h2 = [g[:3] for g in germline if g[:3] not in h1 or g[3] == "1/1"]
# Somatic sets 1..4 (nested clones: set k is in clones k..4): fractions 0.5, 0.3, 0.15, 0.05.
n_snv, n_indel = max(25, n // 5000), max(8, n // 20000)
kinds = ["snv"] * n_snv + ["indel"] * n_indel
rng.shuffle(kinds)
fractions = [0.5, 0.3, 0.15, 0.05]
somatic = []
near = n > 50100
for i, kind in enumerate(kinds):
    pos = pick(49910, 49990) if near and i == 0 else pick()
    v = make_variant(pos, kind)
    somatic.append(v + (i % 4,))
if "--phased-pair" in sys.argv[4:]:
    # Both on haplotype 1 in clones 2..4 (fraction 0.3); 30 bases apart, so
    # the second sits just past the first one's reserved window.
    while True:
        p = pick()
        q = p + 30
        if seq[q] in BASES and all(x not in used for x in range(q + 1, q + 31)):
            for x in range(q, q + 31):
                used.add(x)
            break
    somatic += [make_variant(p, "snv") + (1,), make_variant(q, "snv") + (1,)]
normal_h1 = apply(h1)
write_fa(work + "/normal_h1.fa", normal_h1)
write_fa(work + "/normal_h2.fa", apply(h2))
for k in range(1, 5):
    write_fa(work + "/tumor_k%d.fa" % k, apply(h1 + [s[:3] for s in somatic if s[3] < k]))
write_vcf(out + "/somatic_truth.vcf", [s[:3] + ("EAF=%.2f" % fractions[s[3]],) for s in somatic],
          '##INFO=<ID=EAF,Number=1,Type=Float,Description="Expected allele fraction in the tumor">\n')
write_vcf(out + "/germline_truth.vcf", [g[:3] + (".", "GT", g[3]) for g in germline],
          '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n', "\tFORMAT\tNORMAL")
af_info = '##INFO=<ID=AF,Number=A,Type=Float,Description="Allele frequency">\n'
resource = [g[:3] + ("AF=%.4f" % rng.uniform(0.01, 0.6),) for g in germline]
for _ in range(max(5, n // 4000)):  # population sites absent from the normal
    resource.append(make_variant(pick(), "snv") + ("AF=%.4f" % rng.uniform(0.0001, 0.05),))
write_vcf(out + "/germline_resource.vcf", resource, af_info)
pon = [g[:3] + (".",) for g in germline[:3]] + [make_variant(pick(), "snv") + (".",) for _ in range(2)]
write_vcf(out + "/pon.vcf", pon)
given = [s[:3] + (".",) for s in somatic[:4]] + [make_variant(pick(), "snv") + (".",) for _ in range(2)]
write_vcf(out + "/given.vcf", given)
print("germline %d somatic %d (snv %d indel %d)" % (len(germline), len(somatic), n_snv, n_indel), file=sys.stderr)
