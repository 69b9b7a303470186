#!/usr/bin/env python3
"""Every algo's merge of cluster-job parts against the unsharded run, over
seeded contiguous job layouts.

A family is one pass over one data set with several algos (the run a cluster
job makes), run once unsharded and then as the jobs of each layout: 2 to 7
contiguous --shard ranges, spanning contigs where a range reaches a contig's
end, NO_COOR in the last job. The cuts are drawn from the unsharded outputs:
inside a contig after the first, between an indel's POS and its end (after
the anchor base of an insertion), strictly inside a GVCF reference block,
between the two breakends of a structural variant on one contig, and at
random. The jobs of a layout are run once and their parts merged:
  one step  every part, named shuffled (TNsnv's text parts, which name no
            contig order, shuffled within each job's first contig); in the
            first layout, run again over its own outputs;
  groups    a contiguous run of parts first, then that output with the rest,
            shuffled (merges whose output is itself a part kind: VCF, GVCF,
            evidence, TNsnv's text parts; a QualCal table and Dedup's
            metrics are final files that no merge takes again). A merged
            TNsnv text carries no ranges: the second merge warns that the
            group's could not be checked, and only for it.
The jobs' --shard texts carry seeded blanks, tabs and CRs before their
commas (blanks only where a BAM part records the command line): the parts
record the ranges the jobs read. Each part list that is not one complete
layout is refused, naming the parts, and leaves no output:
  left out  every part but a middle job's (the gap names that job's range);
  a copy    every part and a copy of one in another folder (they overlap);
  output    (the first layout; VCF, GVCF and evidence merges) the first
            job's part named as the output, the other parts after it (a
            glob's order): refused, the part and its companions kept; and
            for every merge kind, the first job's part of every kind (its
            BAM part too) and a group of another kind named as the output:
            refused, the file and its companions kept;
  a .stats  (VEverazerava2) the last part without its .stats while the
            others have theirs;
  lost      a VCF-kind part (VCF, GVCF, evidence) with a seeded record
            removed or cut after a seeded line, compressed and indexed again:
            its last line's count, or that line missing, names it;
  damaged   a table part (Dedup's metrics, QualCal's counts, TNsnv's text)
            cut at each line or byte offset, empty, a folder, with two rows
            glued or one bit flipped; a TNsnv text part (call statistics and
            a track) also with seeded lines removed, cuts at line ends and
            bit flips. An empty TNsnv text part, or one cut to its header
            lines, is merged with a warning: no file tells it from a part of
            no rows without ranges (a merged group's).
The first or the last job left out (the first layout; VCF, GVCF and
evidence merges) leaves no gap: the merge warns, naming the job's range
(but NO_COOR, from which no VCF takes anything).
A merge of a complete layout never warns that a part's ranges could not be
checked.
Each merge equals the unsharded output: the same text but the run's command
line lines (a merged header is its first part's, so it names that job's
command; no part's ranges line or end line among them), the same table
bytes, Dedup's metrics but the command line. A GVCF
merged in groups holds the same bases, each in one record, and the same
variant records (its blocks may be cut elsewhere). bcftools reads each VCF
without a word and the index finds each contig's records and a seeded
region's. Somavix's merged parts go through the solver run, which gives the
unsharded output; given the first job's evidence for the merged, the merged
evidence as --pre_output or the first job's part as --pre_output (the first
layout), it is refused naming the file. Dedup's BAM parts joined by samtools
cat give its records.

One driver run merges every algo's parts of a step (the algo groups are
independent); when it fails, each merge is run alone to name the one that
fails. Every difference is reported (with the seed, the layout and the merge
order) before the case fails.

usage: merge_sweep.py DRIVER ROOT WORKDIR FAMILY SEED LAYOUTS
(QV_MERGE_SWEEP_SEED and QV_MERGE_SWEEP_LAYOUTS in the environment replace
the last two.) Exits 77 without bcftools, tabix or samtools.
"""
import glob
import gzip
import os
import shutil
import subprocess
import sys

# The source tree gets no __pycache__ from the import.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from splitmix64 import SplitMix64  # noqa: E402

CMDLINE = ("##QuorvaleCommandLine", "#QuorvaleCommandLine")


class Rng:
    """Seeded choices over the splitmix64 stream."""

    def __init__(self, seed):
        self.g = SplitMix64(seed)

    def below(self, n):
        return self.g.next() % n

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)

    def pick(self, items):
        return items[self.below(len(items))]

    def shuffled(self, items):
        out = list(items)
        for i in range(len(out) - 1, 0, -1):
            j = self.below(i + 1)
            out[i], out[j] = out[j], out[i]
        # Never the genome order: the merge must sort them itself.
        if len(out) > 1 and out == list(items):
            out.reverse()
        return out


class Output:
    """One output of a family's pass.

    kind: vcf, gvcf, evidence (Somavix's SV evidence), text (TNsnv's text
    parts, QualCal's table: the same bytes), metrics (Dedup's: the same but
    the command line), bam (joined by samtools cat, not by the driver).
    merge: the driver arguments before the output of the merge run.
    """

    def __init__(self, key, ext, kind, merge, groups=None, side=()):
        self.key, self.ext, self.kind, self.merge, self.side = key, ext, kind, merge, side
        self.groups = kind in ("vcf", "gvcf", "evidence", "text") if groups is None else groups

    def name(self, stem):
        return f"{stem}.{self.key}.{self.ext}"


def families(root):
    data = os.path.join(root, "tests/e2e/data")
    sv = os.path.join(data, "sv")
    tumor = ["--tumor_sample", "TUMOR"]
    pair = tumor + ["--normal_sample", "NORMAL"]
    zv = ["--algo", "Zovidudiru", "--merge"]
    return {
        # One sample on the demo reference: the germline callers, QualCal and
        # GVCFtyper (jobs over the unsharded run's GVCF). The intervals hold
        # chr1's deletion, reads on both contigs and chr1's read-less end.
        "germline": dict(
            ref=os.path.join(root, "demo/ref.fa"), inputs=[os.path.join(data, "demo_subset.bam")],
            interval="chr1:6001-12000,chr1:295001-300000,chr2:1-4000",
            outputs=[Output("zv", "vcf.gz", "vcf", zv), Output("zg", "g.vcf.gz", "gvcf", zv),
                     Output("gl", "vcf.gz", "vcf", ["--algo", "Germlane", "--merge"]),
                     Output("zr", "vcf.gz", "vcf", ["--algo", "Zurudurev", "--merge"]),
                     Output("qc", "table", "text", ["--algo", "QualCal", "--merge"], groups=False),
                     Output("gt", "vcf.gz", "vcf", ["--algo", "GVCFtyper", "--merge"])],
            args=lambda o, w: ["--algo", "Zovidudiru", o["zv"], "--algo", "Zovidudiru", "--emit_mode", "gvcf", o["zg"],
                               "--algo", "Germlane", o["gl"], "--algo", "Zurudurev", "--var_type", "both", o["zr"],
                               "--algo", "QualCal", o["qc"]]
            + (["--algo", "GVCFtyper", "-v", w["zg"], o["gt"]] if "gt" in o else []),
            # GVCFtyper types the finished GVCF: its own unsharded run, after the pass.
            after=["gt"], cuts=["contig", "indel", "block"]),
        # The tumour alone on the SV fixture: the somatic small-variant callers
        # call its germline SNPs and a few insertions on both contigs.
        "somatic": dict(
            ref=os.path.join(sv, "ref.fa"), inputs=[os.path.join(sv, "tumor.bam")],
            interval="w20:5001-10000,x20:1-5000",
            # VEverazerava2's callable-bases file (TNfilter reads it) is merged too.
            outputs=[Output("ve", "vcf.gz", "vcf", ["--algo", "VEverazerava2", "--merge"], side=[".stats"]),
                     Output("rr", "vcf.gz", "vcf", ["--algo", "RErovivududa", "--merge"]),
                     Output("tn", "vcf.gz", "vcf", ["--algo", "TNsnv", "--merge"]),
                     Output("cs", "txt", "text", ["--algo", "TNsnv", "--merge", "--merge_txt"]),
                     Output("cov", "wig", "text", ["--algo", "TNsnv", "--merge", "--merge_txt"]),
                     Output("sn", "vcf.gz", "vcf", ["--algo", "Somavix", "--merge"])],
            args=lambda o, w: ["--algo", "VEverazerava2", *tumor, o["ve"], "--algo", "RErovivududa", *tumor, o["rr"],
                               "--algo", "TNsnv", *tumor, "--call_stats_out", o["cs"], "--stdcov_out", o["cov"],
                               o["tn"],
                               "--algo", "Somavix", *tumor, "--disable_detector", "sv", o["sn"]],
            cuts=["contig", "indel"]),
        # The tumour/normal pair with structural variants: Somavix's three
        # merges, then the solver over the merged parts.
        "somavix": dict(
            ref=os.path.join(sv, "ref.fa"), inputs=[os.path.join(sv, "tumor.bam"), os.path.join(sv, "normal.bam")],
            outputs=[Output("sp", "vcf.gz", "vcf", ["--algo", "Somavix", "--merge"]),
                     Output("sd", "vcf.gz", "evidence", ["--algo", "Somavix", "--merge_sv_data"]),
                     Output("sm", "vcf.gz", "evidence", ["--algo", "Somavix", "--merge_sv_mate"])],
            args=lambda o, w: ["--algo", "Somavix", *pair, "--sv_data_tmp_output", o["sd"],
                               "--sv_mate_tmp_output", o["sm"], o["sp"]],
            solver=pair, cuts=["contig", "indel", "sv"]),
        # Dedup on the duplicate fixture (two libraries), with the score file
        # of LocusCollector over the whole input.
        "dedup": dict(
            ref=os.path.join(data, "dedup/ref.fa"), inputs=[os.path.join(data, "dedup/dup.bam")],
            outputs=[Output("dm", "txt", "metrics", ["--algo", "Dedup", "--merge"]), Output("db", "bam", "bam", None)],
            args=lambda o, w: ["--algo", "Dedup", "--score_info", "score.vcf.gz", "--metrics", o["dm"], o["db"]],
            prepare=["--algo", "LocusCollector", "score.vcf.gz"], cuts=["contig"]),
    }


class Sweep:
    def __init__(self, driver, root, work, family, seed, layouts):
        self.driver, self.work, self.name, self.seed, self.layouts = driver, work, family, seed, layouts
        self.f = families(root)[family]
        self.rng = Rng(seed)
        # The job counts (2 to 7; a lone layout has room for a cut of each
        # kind, and of several the first is small) and each job's threads.
        least = len(self.f["cuts"]) + 1
        sizes = [self.rng.between(2, 3) if i == 0 and layouts > 1 else self.rng.between(least, 7)
                 for i in range(layouts)]
        self.sizes = sizes, [[self.rng.between(1, 2) for _ in range(n)] for n in sizes]
        # The checks' region queries draw from a stream of their own, and each
        # layout from its own: what a merge gives never moves a later layout.
        self.check_rng = Rng(seed ^ 0x5EED)
        # Blanks, tabs and CRs before the commas of a job's --shard text
        # (only blanks where a BAM's header records the command line): the
        # parts record the ranges the job read. A stream of its own too.
        self.blank_rng = Rng(seed ^ 0xB1A4C)
        self.blanks = [" "] if any(o.kind == "bam" for o in self.f["outputs"]) else [" ", "\t", "\r", " \t"]
        self.failures = []
        self.merges = 0
        self.contigs = [(l.split("\t")[0], int(l.split("\t")[1])) for l in open(self.f["ref"] + ".fai")]
        self.ctx = ""
        self.descs = []

    # --- running ---------------------------------------------------------
    def run(self, args, log):
        with open(os.path.join(self.work, log), "w") as err:
            return subprocess.run([self.driver] + args, cwd=self.work, stderr=err, stdout=subprocess.DEVNULL).returncode

    def must(self, args, log):
        if self.run(args, log) != 0:
            sys.stderr.write(self.tail(log))
            sys.exit(f"FAILED: {self.ctx}driver {' '.join(args)}")

    def tail(self, log, n=15):
        """The run's error lines, or its last lines."""
        with open(os.path.join(self.work, log), errors="replace") as f:
            lines = f.readlines()
        errors = [l for l in lines if "rror" in l or "Sanitizer" in l or "runtime error" in l]
        return "".join(errors[-n:] or lines[-n:])

    def fail(self, what):
        self.failures.append(self.ctx + what)
        print(f"DIFFERS: {self.ctx}{what}", flush=True)

    def inputs(self):
        args = ["-r", self.f["ref"]]
        for i in self.f["inputs"]:
            args += ["-i", i]
        if self.f.get("interval"):
            args += ["--interval", self.f["interval"]]
        return args

    def outputs(self, stem):
        return {o.key: o.name(stem) for o in self.f["outputs"]}

    # --- reading outputs ---------------------------------------------------
    def lines(self, path):
        p = os.path.join(self.work, path)
        opener = gzip.open if path.endswith(".gz") else open
        # Lines end at LF only: a CR a --shard text gave the command line stays.
        with opener(p, "rt", errors="replace", newline="") as f:
            return f.read().split("\n")

    def body(self, path):
        return [l for l in self.lines(path) if l and not l.startswith("#")]

    @staticmethod
    def end(rec):
        f = rec.split("\t")
        end = int(f[1]) + max(len(f[3]), 1) - 1
        for kv in f[7].split(";") if len(f) > 7 else []:
            if kv.startswith("END="):
                end = int(kv[4:])
        return end

    def unsharded_points(self, whole):
        """Cut candidates of each kind from the unsharded outputs."""
        pts = {"indel": [], "block": [], "sv": [], "near": []}
        span = {}
        order = {c: i for i, (c, _) in enumerate(self.contigs)}
        files = [(o.key, o.kind, whole[o.key]) for o in self.f["outputs"] if o.kind in ("vcf", "gvcf")]
        if "solver" in self.f:
            files.append(("final", "vcf", "whole.final.vcf.gz"))
        for key, kind, path in files:
            mates = {}
            for rec in self.body(path):
                f = rec.split("\t")
                c, pos, end = f[0], int(f[1]), self.end(rec)
                lo, hi = span.get(c, (pos, end))
                span[c] = (min(lo, pos), max(hi, end))
                pts["near"].append((c, pos, "random"))
                alts = [a for a in f[4].split(",") if a != "<NON_REF>"]
                if kind == "gvcf" and not alts and end > pos:
                    pts["block"].append((c, self.rng.between(pos + 1, end), f"block {c}:{pos}-{end}"))
                elif any(a and a[0] not in "[]<." and a[-1] not in "[]." and len(a) != len(f[3]) for a in alts):
                    if len(f[3]) > 1:
                        cut = self.rng.between(pos + 1, pos + len(f[3]) - 1)
                    else:
                        cut = pos + 1  # after an insertion's anchor base
                    pts["indel"].append((c, cut, f"{key} indel {c}:{pos} {f[3][:12]}>{f[4][:12]}"))
                info = dict(kv.split("=", 1) for kv in f[7].split(";") if "=" in kv)
                if info.get("SVTYPE") == "BND" and "MATEID" in info:
                    mates[f[2]] = (c, pos, info["MATEID"])
            for c, pos, mate in mates.values():
                if mate in mates and mates[mate][0] == c and mates[mate][1] > pos + 1:
                    other = mates[mate][1]
                    pts["sv"].append((c, self.rng.between(pos + 1, other), f"breakends {c}:{pos}-{other}"))
        for k in pts:
            pts[k].sort(key=lambda p: (order[p[0]], p[1]))
        return pts, span

    # --- layouts -----------------------------------------------------------
    def layout(self, n, pts, span):
        """n contiguous jobs: each job's --shard list and the cuts' reasons."""
        order = {c: i for i, (c, _) in enumerate(self.contigs)}
        lengths = dict(self.contigs)
        later = [c for c, _ in self.contigs[1:]]
        cuts = {}
        kinds = self.rng.shuffled(self.f["cuts"])
        for kind in kinds:
            if len(cuts) == n - 1:
                break
            if kind == "contig":
                c = self.rng.pick(later)
                lo, hi = span.get(c, (1, lengths[c]))
                pos = self.rng.between(max(lo, 2), max(min(hi + 1, lengths[c]), 2))
                cuts.setdefault((c, pos), f"inside {c}")
            elif pts.get(kind):
                c, pos, why = self.rng.pick(pts[kind])
                cuts.setdefault((c, pos), why)
        while len(cuts) < n - 1:
            c, length = self.rng.pick(self.contigs)
            if order[c] > 0 and self.rng.below(4) == 0:
                pos, why = 1, f"at {c}'s start"
            elif pts["near"]:
                # Near a record: where the parts hold something.
                c, pos, why = self.rng.pick(pts["near"])
                pos = min(max(pos + self.rng.between(-300, 300), 1), lengths[c])
            else:
                pos, why = self.rng.between(1, length), "random"
            if (c, pos) != (self.contigs[0][0], 1):
                cuts.setdefault((c, pos), why)
        starts = [((self.contigs[0][0], 1), "")] + sorted(cuts.items(), key=lambda kv: (order[kv[0][0]], kv[0][1]))
        jobs = []
        for j, ((c, pos), why) in enumerate(starts):
            if j + 1 < len(starts):
                ec, epos = starts[j + 1][0]
                if epos == 1:
                    ec, epos = self.contigs[order[ec] - 1][0], lengths[self.contigs[order[ec] - 1][0]]
                else:
                    epos -= 1
            else:
                ec, epos = self.contigs[-1][0], self.contigs[-1][1]
            pieces = []
            for k in range(order[c], order[ec] + 1):
                name, length = self.contigs[k]
                a = pos if k == order[c] else 1
                b = epos if k == order[ec] else length
                pieces.append(name if (a, b) == (1, length) else f"{name}:{a}-{b}")
            if j + 1 == len(starts):
                pieces.append("NO_COOR")
            jobs.append((",".join(pieces), why))
        return jobs

    # --- checks -------------------------------------------------------------
    def same_text(self, a, b, what, drop=CMDLINE):
        la = [l for l in self.lines(a) if not l.startswith(drop)]
        lb = [l for l in self.lines(b) if not l.startswith(drop)]
        if la != lb:
            i = next((k for k in range(min(len(la), len(lb))) if la[k] != lb[k]), min(len(la), len(lb)))
            self.fail(f"{what}: {b} differs from the unsharded {a} from line {i + 1} "
                      f"(of {len(la)} and {len(lb)} compared): unsharded {la[i][:100] if i < len(la) else 'EOF'!r}, "
                      f"merged {lb[i][:100] if i < len(lb) else 'EOF'!r}")
            return False
        return True

    def coverage(self, path):
        """Per contig, the bases covered and how often; the variant records."""
        segs, variants = {}, []
        for rec in self.body(path):
            f = rec.split("\t")
            segs.setdefault(f[0], []).append((int(f[1]), self.end(rec)))
            if [a for a in f[4].split(",") if a != "<NON_REF>"]:
                variants.append(rec)
        runs = {}
        for c, ivs in segs.items():
            ev = {}
            for a, b in ivs:
                ev[a] = ev.get(a, 0) + 1
                ev[b + 1] = ev.get(b + 1, 0) - 1
            depth, out, last = 0, [], None
            for p in sorted(ev):
                if last is not None and depth and p > last:
                    if out and out[-1][1] == last - 1 and out[-1][2] == depth:
                        out[-1] = (out[-1][0], p - 1, depth)
                    else:
                        out.append((last, p - 1, depth))
                depth += ev[p]
                last = p
            runs[c] = out
        return runs, variants

    def same_cover(self, a, b, what):
        ra, va = self.coverage(a)
        rb, vb = self.coverage(b)
        if ra != rb:
            for c in sorted(set(ra) | set(rb)):
                if ra.get(c) != rb.get(c):
                    xa, xb = ra.get(c, []), rb.get(c, [])
                    k = next((i for i in range(min(len(xa), len(xb))) if xa[i] != xb[i]), min(len(xa), len(xb)))
                    self.fail(f"{what}: {b} covers other bases than the unsharded {a} on {c}: "
                              f"unsharded {xa[k:k + 2]}, merged {xb[k:k + 2]} (start, end, records)")
                    break
        if va != vb:
            self.fail(f"{what}: {b} has other variant records than the unsharded {a}: "
                      f"only unsharded {sorted(set(va) - set(vb))[:2]}, only merged {sorted(set(vb) - set(va))[:2]}")

    def indexed(self, path, what, bcf=True):
        """bcftools reads it without a word; the index finds every contig's
        records and a seeded region's."""
        p = os.path.join(self.work, path)
        if bcf:
            r = subprocess.run(["bcftools", "view", p], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if r.returncode or r.stderr:
                self.fail(f"{what}: bcftools view {path}: {r.stderr.strip()[:300]}")
        body = self.body(path)
        contigs = list(dict.fromkeys(rec.split("\t")[0] for rec in body))
        r = subprocess.run(["tabix", "-l", p], capture_output=True, text=True)
        if r.returncode or r.stdout.split() != contigs:
            self.fail(f"{what}: tabix -l {path} gives {r.stdout.split()} {r.stderr.strip()[:200]}, "
                      f"records on {contigs}")
            return
        for c in contigs:
            got = subprocess.run(["tabix", p, c], capture_output=True, text=True).stdout.splitlines()
            if got != [rec for rec in body if rec.split("\t")[0] == c]:
                self.fail(f"{what}: tabix {path} {c} gives {len(got)} records of its {c} records")
        if body:
            rec = self.check_rng.pick(body).split("\t")
            a = max(1, int(rec[1]) - self.check_rng.below(3000))
            b = a + self.check_rng.below(6000)
            want = [x for x in body if x.split("\t")[0] == rec[0] and int(x.split("\t")[1]) <= b and self.end(x) >= a]
            got = subprocess.run(["tabix", p, f"{rec[0]}:{a}-{b}"], capture_output=True, text=True).stdout.splitlines()
            if got != want:
                self.fail(f"{what}: tabix {path} {rec[0]}:{a}-{b} gives {len(got)} records, {len(want)} overlap it")

    def check(self, o, whole, merged, what, grouped=False):
        if o.kind == "gvcf" and grouped:
            self.same_cover(whole, merged, what)
        elif o.kind == "metrics":
            self.same_text(whole, merged, what, drop=("#QuorvaleCommandLine",))
        elif o.kind == "text":
            self.same_text(whole, merged, what, drop=())
        else:
            self.same_text(whole, merged, what)
        if o.kind in ("vcf", "gvcf", "evidence"):
            self.indexed(merged, what, bcf=o.kind != "evidence")
            # What a merge writes is no job's part (the comparisons leave
            # command-line lines out).
            own = [l for l in self.lines(merged) if l.startswith(("##QuorvaleCommandLine.ShardJob=", "#JOBEND"))]
            if own:
                self.fail(f"{what}: {merged} holds a job part's own line {own[0][:80]!r}")
        for ext in o.side:
            self.same_text(whole + ext, merged + ext, what + ext, drop=())

    # --- merging ------------------------------------------------------------
    def merge(self, todo, log, unranged=()):
        """todo: (output, merged name, parts). One driver run for all; alone
        each when it fails. Returns the outputs merged. unranged: the parts
        that carry no ranges (merged TNsnv texts), which the merge warns
        about, and only about them."""
        args = []
        for o, out, parts in todo:
            args += o.merge + [out] + parts
        self.merges += len(todo)
        if self.run(args, log) == 0:
            said = [line for line in self.lines_of(log) if "no shard ranges" in line]
            for line in said:
                if not any(f" {u} " in line for u in unranged):
                    self.fail(f"a complete layout's merge warns: {line.strip()[:300]}")
            for u in unranged:
                if not any(f"partial file {u} carries no shard ranges" in line for line in said):
                    self.fail(f"the merge of the group {u} does not warn that it carries no ranges")
            return [t[0] for t in todo]
        done = []
        for o, out, parts in todo:
            for f in glob.glob(os.path.join(self.work, out + "*")):
                os.remove(f)
            if self.run(o.merge + [out] + parts, log) == 0:
                done.append(o)
            else:
                self.fail(f"{' '.join(o.merge)} {out} {' '.join(parts)} failed: {self.tail(log, 3).strip()}")
        return done

    def lines_of(self, log):
        with open(os.path.join(self.work, log), errors="replace") as f:
            return f.readlines()

    def refused(self, o, parts, wants, what, warned=None):
        """The merge of parts is refused saying each of wants, and leaves no
        output; or, with warned, merges saying it."""
        out = f"refused.{o.key}.{o.ext}"
        log = f"refused.{o.key}.log"
        self.merges += 1
        rc = self.run(o.merge + [out] + parts, log)
        text = "".join(self.lines_of(log))
        left = [os.path.basename(p) for p in glob.glob(os.path.join(self.work, out + "*"))]
        for p in left:
            os.remove(os.path.join(self.work, p))
        if warned is not None:
            if rc != 0 or warned not in text:
                self.fail(f"{what}: exit {rc}, expected a merge that warns {warned!r}: {self.tail(log, 3).strip()}")
            return
        self.said(what, rc, text, log, wants, " ".join(parts))
        if left:
            self.fail(f"{what}: the refused merge left {' '.join(left)}")

    def said(self, what, rc, text, log, wants, merged):
        """A refusal: exit status not 0, no sanitizer report, each of wants in
        the messages."""
        if rc == 0:
            self.fail(f"{what}: merged with exit 0 ({merged})")
        elif "Sanitizer" in text or "runtime error" in text:
            self.fail(f"{what}: {self.tail(log, 3).strip()}")
        else:
            for want in wants:
                if want not in text:
                    self.fail(f"{what}: the refusal does not say {want!r}: {self.tail(log, 3).strip()[:400]}")
                    break

    def explicit(self, shard, unplaced=True):
        """A job's --shard text as the merge names a range (without NO_COOR
        where the output takes nothing from unplaced reads)."""
        lengths = dict(self.contigs)
        return ",".join(p if ":" in p or p == "NO_COOR" else f"{p}:1-{lengths[p]}" for p in shard.split(",")
                        if unplaced or p != "NO_COOR")

    def damaged(self, o, path):
        """(name, bytes or None for a folder, what) of damaged copies of a
        table part."""
        with open(os.path.join(self.work, path), "rb") as f:
            data = f.read()
        out = [("empty", b"", "0 bytes"), ("folder", None, "a folder")]
        if o.kind == "metrics":
            lines = data.split(b"\n")[:-1]
            out += [(f"cut{k}", b"".join(l + b"\n" for l in lines[:k]), f"cut after line {k}")
                    for k in range(1, len(lines))]
            counts = [i for i, l in enumerate(lines) if l[:1].isdigit()]
            if len(counts) >= 2:
                i = self.drng.pick(counts[:-1])
                glued = lines[:i] + [lines[i] + lines[i + 1]] + lines[i + 2:]
                out.append(("glued", b"".join(l + b"\n" for l in glued), f"lines {i + 1} and {i + 2} glued"))
        elif o.ext == "table":
            for _ in range(6):
                k = self.drng.between(1, len(data) - 1)
                out.append((f"cut{k}", data[:k], f"cut at byte {k}"))
            for _ in range(6):
                bit = self.drng.below(len(data) * 8)
                flipped = bytearray(data)
                flipped[bit // 8] ^= 1 << (bit % 8)
                out.append((f"flip{bit}", bytes(flipped), f"bit {bit} flipped"))
        else:  # TNsnv's call statistics or a track
            lines = data.split(b"\n")[:-1]
            if len(lines) >= 4:
                i = self.drng.between(2, len(lines) - 2)
                glued = lines[:i] + [lines[i] + lines[i + 1]] + lines[i + 2:]
                out.append(("glued", b"".join(l + b"\n" for l in glued), f"rows {i + 1} and {i + 2} glued"))
            out.append(("cut", data[:-1], "its last line end cut"))
            # Past its header lines (a cut there leaves a part of no rows and
            # no ranges, merged with a warning: the empty part's case).
            first = 2 if o.ext == "txt" else 1
            for _ in range(3):
                k = self.drng.below(len(lines))
                out.append((f"gone{k}", b"".join(l + b"\n" for i, l in enumerate(lines) if i != k),
                            f"line {k + 1} removed"))
                if len(lines) > first + 1:
                    k = self.drng.between(first + 1, len(lines) - 1)
                    out.append((f"cut{k}", b"".join(l + b"\n" for l in lines[:k]), f"cut after line {k}"))
            for _ in range(6):
                bit = self.drng.below(len(data) * 8)
                flipped = bytearray(data)
                flipped[bit // 8] ^= 1 << (bit % 8)
                out.append((f"flip{bit}", bytes(flipped), f"bit {bit} flipped"))
        return out

    def cut_vcf(self, lines):
        """(name, text, what, the refusal's words) of a VCF-kind part's text
        that lost lines: a seeded record removed, or cut after a seeded line
        (its last line, the one that counts the records, with it)."""
        lines = lines[:-1] if lines and lines[-1] == "" else lines
        chrom = next(i for i, l in enumerate(lines) if l.startswith("#CHROM"))
        records = [i for i, l in enumerate(lines) if i > chrom and not l.startswith("#")]
        text = lambda kept: "".join(l + "\n" for l in kept)  # noqa: E731
        k = self.drng.between(chrom, len(lines) - 2)
        cut = ("cut", text(lines[:k + 1]), f"cut after line {k + 1}", ['without the "#JOBEND" line'])
        if not records or self.drng.below(2):
            return [cut]
        r = self.drng.pick(records)
        return [("gone", text(lines[:r] + lines[r + 1:]), f"record at line {r + 1} removed",
                 [f"it counts {len(records)} records, and {len(records) - 1} lie before it"])]

    def kept(self, o, parts, output, wants, what):
        """The merge of parts into output, an existing file, is refused saying
        each of wants, and the file and its companions keep their bytes."""
        files = sorted(glob.glob(os.path.join(self.work, glob.escape(output) + "*")))
        before = {f: open(f, "rb").read() for f in files}
        log = f"kept.{o.key}.log"
        self.merges += 1
        rc = self.run(o.merge + [output] + parts, log)
        self.said(what, rc, "".join(self.lines_of(log)), log, wants, "over " + output)
        after = sorted(glob.glob(os.path.join(self.work, glob.escape(output) + "*")))
        if after != files or any(open(f, "rb").read() != before[f] for f in files):
            self.fail(f"{what}: the refused merge changed {output} or its companions "
                      f"({' '.join(os.path.basename(f) for f in after)})")

    def ends(self, jobs, stems, outs):
        """The VCF-kind merges (evidence too): the first job's part taken as
        the output (part*.vcf.gz) refused, it and its companions kept; the
        first or the last job left out merged with a warning naming its range;
        a part without the .stats the others have refused."""
        ctx = self.ctx
        n = len(jobs)
        vcfs = [o for o in outs if o.kind in ("vcf", "gvcf", "evidence")]
        self.ctx = ctx + "[p1 named as the output] "
        for o in vcfs:
            first = o.name(stems[0])
            self.kept(o, [o.name(s) for s in stems[1:]], first,
                      [f"Output file {first} holds {self.explicit(jobs[0][0])} of a sharded run",
                       "Name the merged output first"], o.key)
        for k, which in ((0, "first"), (n - 1, "last")):
            self.ctx = ctx + f"[the {which} job p{k + 1} left out] "
            for o in vcfs:
                parts = [o.name(stems[i]) for i in range(n) if i != k]
                self.refused(o, parts, [], o.key, warned=f"no part holds {self.explicit(jobs[k][0], False)}:")
        for o in vcfs:
            if ".stats" not in o.side:
                continue
            k = n - 1
            self.ctx = ctx + f"[p{k + 1} without its .stats] "
            folder = os.path.join(self.work, "nostats")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            for s in stems:
                for f in glob.glob(os.path.join(self.work, glob.escape(o.name(s)) + "*")):
                    shutil.copy(f, folder)
            os.remove(os.path.join(folder, o.name(stems[k]) + ".stats"))
            lacking = os.path.join("nostats", o.name(stems[k]))
            self.refused(o, [os.path.join("nostats", o.name(s)) for s in stems],
                         [f"Cannot merge file {lacking}: its statistics file {lacking}.stats is missing"], o.key)
        self.ctx = ctx

    def overwrites(self, stems, outs, group):
        """Every merge kind over the parts of jobs 2 on, its output named as
        the first job's part of each kind (its BAM part too) and as a group
        of another kind: refused, the file and its companions kept. group:
        (output, the group's file, its jobs) of the groups step, or None. (A
        group of jobs 2 on made by the same algo in another mode, a GVCF
        where a VCF merge writes, is that merge's own output.)"""
        ctx = self.ctx
        victims = [(v, v.name(stems[0])) for v in self.f["outputs"]]
        for o in outs:
            parts = [o.name(s) for s in stems[1:]]
            others = []
            if group and group[0] is not o and not (
                    group[2] == list(range(1, len(stems))) and group[0].merge == o.merge and o.kind in ("vcf", "gvcf")):
                others = [group[:2]]
            for v, path in victims + others:
                if v is o and o.kind in ("vcf", "gvcf", "evidence"):
                    continue  # ends() names it
                self.ctx = ctx + f"[{path} named as the output] "
                self.kept(o, parts, path, [f"Output file {path} ", "Name the merged output first"], o.key)
        self.ctx = ctx

    def solver_refusals(self, stems, outs, one):
        """The solver run given the first job's evidence for the merged one,
        the merged evidence as --pre_output, or the first job's small-variant
        part as --pre_output: refused naming the file, no output left."""
        ctx = self.ctx
        sp, sd, sm = (o.name(one) for o in outs)
        p1 = [o.name(stems[0]) for o in outs]
        rows = [("the first job's data evidence", (sp, p1[1], sm),
                 [f"Evidence file {p1[1]} (--sv_data_tmp_output) holds the evidence of", f"which --pre_output file {sp}"]),
                ("the first job's mate evidence", (sp, sd, p1[2]),
                 [f"Evidence file {p1[2]} (--sv_mate_tmp_output) holds the evidence of"]),
                ("the data evidence as --pre_output", (sd, sp, sm),
                 [f"File {sd} given as --pre_output holds data evidence lines, not small-variant calls"]),
                ("the first job's part as --pre_output", (p1[0], sd, sm),
                 [f"File {p1[0]} given as --pre_output is a --shard job's part"])]
        for what, (pre, data, mate), wants in rows:
            self.ctx = ctx + f"[the solver given {what}] "
            fin = f"{one}.refused.vcf.gz"
            log = f"{one}.refused.log"
            self.merges += 1
            rc = self.run(["-t", "2", *self.inputs(), "--algo", "Somavix", *self.f["solver"], "--sv_solver",
                           "--pre_output", pre, "--sv_data_tmp_output", data, "--sv_mate_tmp_output", mate, fin], log)
            self.said(what, rc, "".join(self.lines_of(log)), log, wants, fin)
            if glob.glob(os.path.join(self.work, fin + "*")):
                self.fail(f"{what}: the refused solver run left {fin}")
        self.ctx = ctx

    def refusals(self, li, jobs, stems, outs):
        """Part lists that are not one complete layout: a middle job left out,
        a copy of a part, damaged table parts. Drawn from a stream of their
        own."""
        self.drng = Rng(((self.seed << 16) | li) ^ 0xDA3A6E)
        ctx = self.ctx
        n = len(jobs)
        if n >= 3:
            m = self.drng.between(1, n - 2)
            self.ctx = ctx + f"[p{m + 1} left out] "
            for o in outs:
                parts = [o.name(stems[i]) for i in range(n) if i != m]
                self.refused(o, parts, ["leave a gap", f"no part holds {self.explicit(jobs[m][0])}",
                                        o.name(stems[m - 1]), o.name(stems[m + 1])], o.key)
        k = self.drng.below(n)
        self.ctx = ctx + f"[a copy of p{k + 1}] "
        os.makedirs(os.path.join(self.work, "copy"), exist_ok=True)
        for o in outs:
            name = o.name(stems[k])
            for f in glob.glob(os.path.join(self.work, name + "*")):
                shutil.copy(f, os.path.join(self.work, "copy"))
            parts = [o.name(s) for s in stems] + [os.path.join("copy", name)]
            self.refused(o, parts, ["overlap (both hold", os.path.join("copy", name)], o.key)
        for o in outs:
            if o.kind not in ("vcf", "gvcf", "evidence"):
                continue
            # A part that holds records: the one of the most lines.
            k = max(range(n), key=lambda i: len(self.lines(o.name(stems[i]))))
            for tag, text, why, wants in self.cut_vcf(self.lines(o.name(stems[k]))):
                self.ctx = ctx + f"[p{k + 1} {why}, compressed and indexed again] "
                bad = os.path.join("damaged", tag, o.name(stems[k]))
                full = os.path.join(self.work, bad)
                shutil.rmtree(os.path.dirname(full), ignore_errors=True)
                os.makedirs(os.path.dirname(full))
                with open(full, "wb") as f:
                    f.write(subprocess.run(["bgzip", "-c"], input=text.encode(), capture_output=True,
                                           check=True).stdout)
                subprocess.run(["tabix", "-p", "vcf", full], check=True)
                for ext in o.side:
                    shutil.copy(os.path.join(self.work, o.name(stems[k]) + ext), full + ext)
                parts = [bad if i == k else o.name(stems[i]) for i in range(n)]
                self.refused(o, parts, [f"Cannot merge file {bad}: "] + wants, o.key)
        for o in outs:
            if o.ext not in ("txt", "table", "wig") or o.kind == "bam":
                continue
            # A part that holds something: the largest.
            k = max(range(n), key=lambda i: os.path.getsize(os.path.join(self.work, o.name(stems[i]))))
            for tag, data, why in self.damaged(o, o.name(stems[k])):
                self.ctx = ctx + f"[p{k + 1} {why}] "
                bad = os.path.join("damaged", tag, o.name(stems[k]))
                full = os.path.join(self.work, bad)
                shutil.rmtree(os.path.dirname(full), ignore_errors=True)
                os.makedirs(os.path.dirname(full))
                if data is None:
                    os.makedirs(full)
                else:
                    with open(full, "wb") as f:
                        f.write(data)
                parts = [bad if i == k else o.name(stems[i]) for i in range(n)]
                if "--merge_txt" in o.merge:
                    parts = sorted(parts, key=lambda p: stems.index(os.path.basename(p).split(".")[0]))
                warned = "is empty" if tag == "empty" and "--merge_txt" in o.merge else None
                self.refused(o, parts, [bad], o.key, warned=warned)
        self.ctx = ctx

    # --- the sweep ----------------------------------------------------------
    def sweep(self):
        f = self.f
        print(f"merge sweep {self.name}: seed {self.seed}, {self.layouts} layouts", flush=True)
        if f.get("prepare"):
            self.must(["-t", "2"] + self.inputs() + f["prepare"], "prepare.log")
        # The unsharded run (Somavix's small-variant calls and evidence kept).
        after = f.get("after", [])
        whole = self.outputs("whole")
        pass_args = f["args"]({k: v for k, v in whole.items() if k not in after}, whole)
        if "solver" in f:
            pass_args = pass_args[:-1] + ["--keep_tmp_output", "whole.final.vcf.gz"]
        self.must(["-t", "2"] + self.inputs() + pass_args, "whole.log")
        if "solver" in f:
            pre = glob.glob(os.path.join(self.work, "whole.final.vcf.gz_pre_*.vcf.gz"))
            whole["sp"] = os.path.basename(pre[0])
        for key in after:
            self.must(["-t", "2"] + self.inputs() + ["--algo", "GVCFtyper", "-v", whole["zg"], whole[key]], "after.log")
        # The records the merges are about: none missing, on two contigs.
        seen = set()
        for o in f["outputs"]:
            if o.kind in ("vcf", "gvcf", "evidence"):
                contigs = [rec.split("\t")[0] for rec in self.body(whole[o.key])]
                seen.update(contigs)
                print(f"  unsharded {o.key}: {len(contigs)} records on {' '.join(dict.fromkeys(contigs))}")
                if not contigs:
                    sys.exit(f"FAILED: the unsharded {whole[o.key]} holds no record")
        if seen and len(seen) < 2:
            sys.exit(f"FAILED: the unsharded outputs hold records on {len(seen)} contig only")
        pts, span = self.unsharded_points(whole)
        sizes, threads = self.sizes
        print("  cut candidates: " + ", ".join(f"{k} {len(v)}" for k, v in pts.items() if k != "near"), flush=True)
        for li in range(1, self.layouts + 1):
            n = sizes[li - 1]
            self.rng = Rng((self.seed << 16) | li)
            jobs = self.layout(n, pts, span)
            desc = f"layout {li}: " + " | ".join(f"p{j + 1} -t {threads[li - 1][j]} --shard {s}"
                                                  for j, (s, _) in enumerate(jobs))
            desc += "\n    cuts: " + "; ".join(why for _, why in jobs[1:])
            self.descs.append(desc)
            print("  " + desc, flush=True)
            self.ctx = f"layout {li} "
            stems = [f"L{li}p{j + 1}" for j in range(n)]
            for j, (shard, _) in enumerate(jobs):
                t = str(threads[li - 1][j])
                spaced = "".join(self.blank_rng.pick([""] + self.blanks) + "," if c == "," else c for c in shard)
                self.must(["-t", t] + self.inputs() + ["--shard", spaced] + f["args"](self.outputs(stems[j]), whole),
                          f"L{li}p{j + 1}.log")
            outs = [o for o in f["outputs"] if o.kind != "bam"]
            # TNsnv's text parts carry no contig order: parts that each hold
            # whole contigs are written in the order named, so there the
            # shuffle stays within each job's first contig.
            ranks = {}
            for shard, _ in jobs:
                for item in shard.split(","):
                    ranks.setdefault(item.split(":")[0], len(ranks))

            def rank(o, i):
                # The contig of the part's first row (a job's range may
                # reach into a contig its rows begin on).
                shard = jobs[i][0]
                contig = shard.split(",")[0].split(":")[0]
                with open(os.path.join(self.work, o.name(stems[i]))) as fh:
                    for k, line in enumerate(fh):
                        if line.startswith("fixedStep chrom="):
                            contig = line.split()[1][len("chrom="):]
                            break
                        # After the header lines and the job's ranges and checksum.
                        if o.ext == "txt" and k >= 2 and not line.startswith("#"):
                            contig = line.split("\t")[0]
                            break
                return ranks.get(contig, len(ranks))

            def named(o, idx, first=None):
                if "--merge_txt" in o.merge:
                    idx = sorted(idx, key=lambda i: rank(o, first if i == "g" else i))
                return idx

            # One step, every part named shuffled.
            order = self.rng.shuffled(range(n))
            ctx = self.ctx
            self.ctx = ctx + f"[one step: {' '.join(f'p{i + 1}' for i in order)}] "
            one = f"L{li}one"
            todo = [(o, o.name(one), [o.name(stems[i]) for i in named(o, order)]) for o in outs]
            for o in self.merge(todo, f"{one}.log"):
                self.check(o, whole[o.key], o.name(one), o.key)
            if li == 1:
                # The same merges again, over their own outputs.
                self.ctx = ctx + "[one step again over its outputs] "
                for o in self.merge(todo, f"{one}.again.log"):
                    self.check(o, whole[o.key], o.name(one), o.key)
                self.ctx = ctx + f"[one step: {' '.join(f'p{i + 1}' for i in order)}] "
            if "solver" in f and all(os.path.exists(os.path.join(self.work, o.name(one))) for o in outs):
                fin = f"{one}.final.vcf.gz"
                if self.run(["-t", "2", *self.inputs(), "--algo", "Somavix", *f["solver"], "--sv_solver",
                             "--pre_output", outs[0].name(one), "--sv_data_tmp_output", outs[1].name(one),
                             "--sv_mate_tmp_output", outs[2].name(one), fin], f"{one}.solver.log") != 0:
                    why = self.tail(f"{one}.solver.log", 3).strip()
                    self.fail(f"the solver run over the merged parts failed: {why}")
                else:
                    self.check(outs[0], "whole.final.vcf.gz", fin, "solver")
                if li == 1:
                    self.solver_refusals(stems, outs, one)
            for o in f["outputs"]:
                if o.kind == "bam":
                    joined = f"{one}.{o.key}.bam"
                    subprocess.run(["samtools", "cat", "-o", os.path.join(self.work, joined)]
                                   + [os.path.join(self.work, o.name(s)) for s in stems], check=True)
                    recs = [subprocess.run(["samtools", "view", os.path.join(self.work, p)], capture_output=True,
                                           text=True, check=True).stdout for p in (whole[o.key], joined)]
                    if recs[0] != recs[1]:
                        self.fail(f"{o.key}: samtools cat of the job BAMs holds other records than the unsharded BAM")
            # Two groups: a contiguous run of parts, then it with the rest.
            grouped = [o for o in outs if o.groups]
            if grouped:
                size = self.rng.between(1, n - 1)
                first = self.rng.between(0, n - size)
                group = self.rng.shuffled(range(first, first + size)) if size > 1 else [first]
                self.group_jobs = list(range(first, first + size))
                rest = self.rng.shuffled(["g"] + [i for i in range(n) if not first <= i < first + size])
                names = lambda idx: " ".join("G" if i == "g" else f"p{i + 1}" for i in idx)  # noqa: E731
                self.ctx = ctx + f"[groups: {names(group)} to G, then {names(rest)}] "
                g1, g2 = f"L{li}g1", f"L{li}g2"
                done = self.merge([(o, o.name(g1), [o.name(stems[i]) for i in named(o, group)]) for o in grouped],
                                  f"{g1}.log")
                todo = [(o, o.name(g2), [o.name(g1) if i == "g" else o.name(stems[i]) for i in named(o, rest, first)])
                        for o in done]
                texts = [o.name(g1) for o in done if "--merge_txt" in o.merge]
                for o in self.merge(todo, f"{g2}.log", unranged=texts):
                    self.check(o, whole[o.key], o.name(g2), o.key, grouped=True)
            self.ctx = ctx
            self.refusals(li, jobs, stems, outs)
            if li == 1:
                self.ends(jobs, stems, outs)
                groups = [(o, o.name(f"L{li}g1"), self.group_jobs) for o in outs if o.groups
                          and os.path.exists(os.path.join(self.work, o.name(f"L{li}g1")))]
                self.overwrites(stems, outs, self.drng.pick(groups) if groups else None)
            self.ctx = ""
        print(f"merge sweep {self.name}: {self.layouts} layouts, {self.merges} merges, "
              f"{len(self.failures)} differences")
        if self.failures:
            print(f"FAILED: {len(self.failures)} merges differ from the unsharded run (family {self.name}, "
                  f"seed {self.seed}, QV_MERGE_SWEEP_SEED={self.seed} repeats it):")
            for d in self.descs:
                print("  " + d)
            for x in self.failures:
                print(f"  {x.splitlines()[0]}")
            return 1
        return 0


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    driver, root, work, family, seed, layouts = sys.argv[1:]
    for tool in ("bcftools", "tabix", "samtools"):
        if not shutil.which(tool):
            return 77
    seed = int(os.environ.get("QV_MERGE_SWEEP_SEED", seed), 0)
    layouts = os.environ.get("QV_MERGE_SWEEP_LAYOUTS", layouts)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    status = Sweep(os.path.abspath(driver), root, work, family, seed, int(layouts)).sweep()
    if status == 0:
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
