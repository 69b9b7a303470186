#!/usr/bin/env python3
"""Small pileups with a known answer for the Zurudurev caller, one table row
per behaviour: a reference, reads written as SAM (made into a BAM with
samtools), the caller's options, and what the records must show.

Usage: scenarios.py DRIVER WORKDIR [NAME ...]. Exits 77 without samtools."""
import gzip
import os
import random
import re
import shutil
import subprocess
import sys

driver, work = sys.argv[1], sys.argv[2]
only = set(sys.argv[3:])
if shutil.which("samtools") is None:
    sys.exit(77)

rng = random.Random(7)
BASE_REF = "".join(rng.choice("ACGT") for _ in range(2000))


def ref_with(edits):
    s = list(BASE_REF)
    for p, text in edits.items():
        s[p:p + len(text)] = text
    return "".join(s)


def read_seq(ref, pos, cigar, ins="", snps=None):
    """Bases of a read at pos with this CIGAR: reference bases, inserted
    bases taken from ins in order, and snps {ref position: base}."""
    snps = snps or {}
    out, r, k = [], pos, 0
    for n, op in re.findall(r"(\d+)([MIDS])", cigar):
        n = int(n)
        if op == "M":
            out += [snps.get(p, ref[p]) for p in range(r, r + n)]
            r += n
        elif op == "D":
            r += n
        else:
            chunk = ins[k:k + n] if op == "I" else "A" * n
            k += n if op == "I" else 0
            out.append(chunk)
    return "".join(out)


class Reads:
    def __init__(self, ref):
        self.ref, self.lines, self.n = ref, [], 0

    def add(self, pos, cigar, ins="", snps=None, mapq=60, qual=40, flag=0, mpos=0, isize=0, count=1, name=None):
        for _ in range(count):
            self.n += 1
            s = read_seq(self.ref, pos, cigar, ins, snps)
            mate = "=" if flag & 1 else "*"
            self.lines.append(f"{name or 'r' + str(self.n)}\t{flag}\tc1\t{pos + 1}\t{mapq}\t{cigar}\t{mate}\t{mpos + 1 if flag & 1 else 0}"
                              f"\t{isize}\t{s}\t{chr(qual + 33) * len(s)}\tRG:Z:g1")
        return self


def run_case(name, ref, reads, opts, given=None, driver_opts=()):
    d = os.path.join(work, name)
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/ref.fa", "w") as f:
        f.write(">c1\n" + "\n".join(ref[i:i + 60] for i in range(0, len(ref), 60)) + "\n")
    subprocess.run(["samtools", "faidx", f"{d}/ref.fa"], check=True)
    head = f"@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:{len(ref)}\n@RG\tID:g1\tSM:s1\n"
    lines = sorted(reads.lines, key=lambda l: int(l.split("\t")[3]))
    with open(f"{d}/in.sam", "w") as f:
        f.write(head + "".join(l + "\n" for l in lines))
    subprocess.run(["samtools", "view", "-b", "-o", f"{d}/in.bam", f"{d}/in.sam"], check=True)
    subprocess.run(["samtools", "index", f"{d}/in.bam"], check=True)
    args = [driver, "-r", f"{d}/ref.fa", "-i", f"{d}/in.bam", *driver_opts, "--algo", "Zurudurev"] + opts
    if given is not None:
        with open(f"{d}/given.vcf", "w") as f:
            f.write(f"##fileformat=VCFv4.2\n##contig=<ID=c1,length={len(ref)}>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
            for pos, r, a, flt in sorted(given):
                f.write(f"c1\t{pos + 1}\t.\t{r}\t{a}\t.\t{flt}\t.\n")
        subprocess.run(["bgzip", "-f", f"{d}/given.vcf"], check=True)
        subprocess.run(["tabix", "-f", "-p", "vcf", f"{d}/given.vcf.gz"], check=True)
        args += ["--given", f"{d}/given.vcf.gz"]
    out = f"{d}/out.vcf.gz"
    p = subprocess.run(args + [out], capture_output=True, text=True)
    if p.returncode != 0:
        raise AssertionError(f"driver failed: {p.stderr[-2000:]}")
    recs = []
    with gzip.open(out, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            fmt = dict(zip(c[8].split(":"), c[9].split(":"))) if len(c) > 9 else {}
            recs.append({"pos": int(c[1]) - 1, "ref": c[3], "alt": c[4], "qual": c[5], "fmt": fmt})
    return recs


def at(recs, pos):
    return [r for r in recs if r["pos"] == pos]


P = 300  # the site of most cases
failures = []


def case(name):
    def wrap(f):
        if only and name not in only:
            return f
        try:
            f(name)
            print(f"ok {name}")
        except AssertionError as e:
            failures.append(name)
            print(f"FAILED {name}: {e}")
        return f
    return wrap


def hom_alt(ref, n, pos=P, **kw):
    alt = "C" if ref[pos] != "C" else "G"
    r = Reads(ref)
    r.add(pos - 20, "50M", snps={pos: alt}, count=n, **kw)
    return r, alt


@case("deletion_share")
def _(name):
    # 6 aligned + 1 deleted: 1 > 0.05 x 7, no call; 20 + 1: called.
    for n, called in ((6, False), (20, True)):
        r, alt = hom_alt(BASE_REF, n)
        r.add(P - 20, "20M1D29M")
        recs = at(run_case(f"{name}_{n}", BASE_REF, r, []), P)
        assert bool(recs) == called, (n, recs)


@case("n_reference")
def _(name):
    ref = ref_with({P: "N", P + 1: "n"})
    r = Reads(ref)
    r.add(P - 20, "50M", snps={P: "C", P + 1: "C", P + 2: "T" if ref[P + 2] != "T" else "G"}, count=12)
    recs = run_case(name, ref, r, ["--emit_mode", "all"])
    assert not at(recs, P) and not at(recs, P + 1), recs
    assert at(recs, P + 2) and at(recs, P + 2)[0]["alt"] != "."


@case("iupac_and_lower_case")
def _(name):
    # An ambiguity code counts as N; a lower-case base is upper-cased by the
    # reference reader; given ALTs without a base code add no allele.
    ref = ref_with({P: "R", P + 2: "g", P + 4: "C"})
    alt2 = "T"
    r = Reads(ref)
    r.add(P - 20, "50M", snps={P: "C", P + 2: alt2, P + 4: "A"}, count=12)
    recs = run_case(name, ref, r, [])
    assert [(x["pos"], x["ref"], x["alt"]) for x in recs] == [(P + 2, "G", alt2), (P + 4, "C", "A")], recs
    given = [(P + 2, "G", "n", "."), (P + 4, "C", "N,A", ".")]
    recs = run_case(name + "_given", ref, r, ["--emit_mode", "all"], given)
    assert [(x["pos"], x["ref"], x["alt"]) for x in recs] == [(P + 2, "G", "."), (P + 4, "C", "A")], recs


@case("mapq")
def _(name):
    # Base quality 40 capped by mapping quality 10 (< 17): nothing; 0: nothing.
    for mapq, called in ((60, True), (10, False), (0, False)):
        r, alt = hom_alt(BASE_REF, 12, mapq=mapq)
        recs = at(run_case(f"{name}_{mapq}", BASE_REF, r, []), P)
        assert bool(recs) == called, (mapq, recs)


@case("mapq0_pileup")
def _(name):
    # Mapping quality 0 caps every base at 0: with a minimum of 0 those rows
    # count, and a genotype they rule out must not turn the site into NaNs.
    for ploidy in ("1", "2", "3"):
        r, alt = hom_alt(BASE_REF, 8, mapq=0)
        r.add(P - 20, "50M", snps={P: alt}, count=4)
        recs = at(run_case(f"{name}_{ploidy}", BASE_REF, r,
                           ["--ploidy", ploidy, "--min_base_qual", "0", "--emit_mode", "all"]), P)
        assert len(recs) == 1 and "nan" not in str(recs).lower() and recs[0]["alt"] == alt, (ploidy, recs)


@case("locked_mask_bits")
def _(name):
    # pass=all lets duplicates in; unmapped and QC-failed reads stay out.
    for flag, called in ((0x400, True), (0x200, False)):
        r, alt = hom_alt(BASE_REF, 12, flag=flag)
        recs = at(run_case(f"{name}_{flag}", BASE_REF, r, ["--read_flag_mask", "pass=all"]), P)
        assert bool(recs) == called, (flag, recs)
        assert not at(run_case(f"{name}_{flag}_default", BASE_REF, r, []), P)


@case("placeholder")
def _(name):
    r = Reads(BASE_REF)
    r.add(P - 20, "50M", count=12)
    assert not run_case(name + "_variant", BASE_REF, r, [])
    recs = run_case(name + "_confident", BASE_REF, r, ["--emit_mode", "confident", "--annotation", "none"])
    assert len(recs) == 50, len(recs)
    recs = run_case(name + "_all", BASE_REF, r, ["--emit_mode", "all"])
    # The placeholder ALT fails the emit confidence, so the record shows none.
    for rec in at(recs, P) + at(recs, P + 5):
        assert rec["alt"] == "." and rec["fmt"]["GT"] == "0/0", rec


@case("emit_all_every_position")
def _(name):
    ref = ref_with({100: "NNNNN"})
    r = Reads(ref)
    r.add(1500, "50M", count=3)
    recs = run_case(name, ref, r, ["--emit_mode", "all"], driver_opts=("--traverse_param", "500"))
    assert len(recs) == len(ref) - 5, len(recs)
    nodata = at(recs, 10)[0]
    assert nodata["alt"] == "." and nodata["qual"] == "." and nodata["fmt"]["GT"] == "./.", nodata


@case("mate_pair_row")
def _(name):
    # Two overlapping mates with T at P: one fragment, so the het genotype is
    # about 3 phred below the hom-ALT one (6 for two independent reads).
    ref = ref_with({P: "A"})
    for paired, pl in ((True, "3"), (False, "6")):
        r = Reads(ref)
        if paired:
            r.add(P - 20, "50M", snps={P: "T"}, flag=99, mpos=P - 10, isize=60, name="m1")
            r.add(P - 10, "50M", snps={P: "T"}, flag=147, mpos=P - 20, isize=-60, name="m1")
        else:
            r.add(P - 20, "50M", snps={P: "T"})
            r.add(P - 10, "50M", snps={P: "T"})
        rec = at(run_case(f"{name}_{paired}", ref, r, ["--emit_mode", "all"]), P)[0]
        assert rec["alt"] == "T" and rec["fmt"]["PL"].split(",")[1] == pl, rec


@case("fragment_cut")
def _(name):
    # Forward reads at 1000 with insert size 60 and their mates at 1020: no base at or beyond 1060 counts.
    for site, called in ((1070, False), (1050, True)):
        r = Reads(BASE_REF)
        alt = "C" if BASE_REF[site] != "C" else "G"
        for _ in range(10):
            r.add(1000, "100M", snps={site: alt}, flag=99, mpos=1020, isize=60)
            r.add(1020, "40M", flag=147, mpos=1000, isize=-60)
        recs = at(run_case(f"{name}_{site}", BASE_REF, r, []), site)
        assert bool(recs) == called, (site, recs)


@case("given_trimming")
def _(name):
    ref = ref_with({P - 1: "ACGT"})
    r = Reads(ref)
    r.add(P - 20, "50M", snps={P: "G"}, count=12)
    given = [(P - 1, "ACGT", "AGGT", "PASS"), (P + 5, ref[P + 5], "T" if ref[P + 5] != "T" else "A", "LowQual"),
             (P, "C", "T", "."), (P + 10, ref[P + 10], ".", ".")]
    recs = run_case(name, ref, r, ["--emit_mode", "all"], given)
    assert [(x["pos"], x["ref"], x["alt"]) for x in recs] == [(P, "C", "G"), (P + 10, ref[P + 10], ".")], recs
    assert recs[0]["fmt"]["GT"] == "1/1", recs


@case("indel_support")
def _(name):
    # Support below 5, or below a quarter of the coverage at the anchor: no candidate.
    for n, cover, called in ((4, 4, False), (5, 5, True), (5, 21, False), (5, 20, True)):
        r = Reads(BASE_REF)
        r.add(P - 30, "31M2D29M", count=n)
        r.add(P - 30, "60M", count=cover - n)
        recs = at(run_case(f"{name}_{n}_{cover}", BASE_REF, r, ["--var_type", "indel"]), P)
        assert bool(recs) == called, (n, cover, recs)
        if called:
            assert recs[0]["ref"] == BASE_REF[P:P + 3] and recs[0]["alt"] == BASE_REF[P], recs


@case("indel_edges")
def _(name):
    # At the first aligned base: ignored. Insertion right after a deletion:
    # ignored, the deletion kept. Holding N, or near the ends: dropped.
    r = Reads(BASE_REF)
    r.add(P + 1, "3I47M", ins="GGA", count=8)
    assert not run_case(name + "_first", BASE_REF, r, ["--var_type", "indel"])
    r = Reads(BASE_REF)
    r.add(P - 30, "31M2D3I26M", ins="GGA", count=8)
    r.add(P - 30, "31M2D29M", count=8)
    recs = run_case(name + "_insdel", BASE_REF, r, ["--var_type", "indel"])
    assert [(x["ref"], x["alt"]) for x in recs] == [(BASE_REF[P:P + 3], BASE_REF[P])], recs
    r = Reads(BASE_REF)
    r.add(P - 30, "31M2I29M", ins="GN", count=8)
    assert not run_case(name + "_n", BASE_REF, r, ["--var_type", "indel"])
    ref = BASE_REF[:400]
    for site, called in ((79, False), (80, True), (319, True), (320, False)):
        r = Reads(ref)
        r.add(site - 30, "31M2D29M", count=8)
        recs = run_case(f"{name}_{site}", ref, r, ["--var_type", "indel"])
        assert bool(at(recs, site)) == called, (site, recs)



@case("cut_insertions_merge")
def _(name):
    # Three reads carry the whole 6-base insertion, three later ones end inside
    # it: one candidate of support 6.
    r = Reads(BASE_REF)
    r.add(P - 40, "41M6I19M", ins="GATTAC", count=3)
    r.add(P - 30, "31M3I", ins="GAT", count=3)
    recs = at(run_case(name, BASE_REF, r, ["--var_type", "indel"]), P)
    assert [(x["ref"], x["alt"]) for x in recs] == [(BASE_REF[P], BASE_REF[P] + "GATTAC")], recs


@case("allele_conversion")
def _(name):
    r = Reads(BASE_REF)
    r.add(P - 30, "31M3D29M", count=10)
    recs = at(run_case(name + "_del3", BASE_REF, r, ["--var_type", "indel"]), P)
    assert [(x["ref"], x["alt"]) for x in recs] == [(BASE_REF[P:P + 4], BASE_REF[P])], recs
    r = Reads(BASE_REF)
    r.add(P - 30, "31M2I29M", ins="TT", count=8)
    r.add(P - 30, "31M1D29M", count=8)
    recs = at(run_case(name + "_insdel", BASE_REF, r, ["--var_type", "indel"]), P)
    want = sorted([BASE_REF[P] + "TT" + BASE_REF[P + 1], BASE_REF[P]])
    assert len(recs) == 1 and recs[0]["ref"] == BASE_REF[P:P + 2] and sorted(recs[0]["alt"].split(",")) == want, recs


if failures:
    print("failed:", " ".join(failures))
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
