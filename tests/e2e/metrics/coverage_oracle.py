#!/usr/bin/env python3
"""Independent recomputation of CoverageMetrics' summary files from per-read-group
depths (`samtools depth -a` over one BAM per read group, one column each), the
reference, the read groups, the region list and a RefSeq gene list.

Only the default depth histogram (one bin per depth 0..499, one for 500 and up)
is modelled. Writes <out>.<label>_<kind> for the seven file kinds.

Usage: coverage_oracle.py --depth D --groups G --ref FA --out PREFIX
         [--regions BED] [--partition P]... [--thresh T]... [--genes G [--multiple]]
G: one line per depth column: ID, SM, LB, PL, CN (tab-separated, "" when absent),
   in header order.
"""
import argparse
import bisect

FIELDS = ["sample", "readgroup", "library", "platform", "center"]
ABBREV = ["sm", "rg", "lb", "pl", "cn"]
HIGH = 500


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
                parts.append(line)
    if name is not None:
        seqs[name] = "".join(parts)
    return seqs


def partition_mask(text):
    mask = 0
    for piece in text.split(","):
        mask |= 1 << FIELDS.index(piece)
    return mask


class Groups:
    """The groups of one partition over the header's read groups."""

    def __init__(self, mask, rgs):
        # A value's index is its first appearance in header order, per field.
        index = [dict() for _ in FIELDS]
        tuples = []
        for rg in rgs:
            values = [rg["SM"], rg["ID"], rg["LB"], rg["PL"], rg["CN"]]
            t = []
            for f, v in enumerate(values):
                if v == "":
                    t.append(-1)
                else:
                    t.append(index[f].setdefault(v, len(index[f])))
            tuples.append((t, values))
        fields = [f for f in range(5) if mask >> f & 1]
        keys = {}
        for i, (t, values) in enumerate(tuples):
            key = tuple(t[f] for f in fields)
            keys.setdefault(key, (i, values))
        self.order = sorted(keys)
        self.members = {k: [] for k in self.order}
        for i, (t, _) in enumerate(tuples):
            self.members[tuple(t[f] for f in fields)].append(i)
        self.names = []
        for k in self.order:
            values = keys[k][1]
            name = values[0] or "null"
            for f in fields:
                if f != 0:
                    name += "_%s_%s" % (ABBREV[f], values[f] or "null")
            self.names.append(name)
        self.label = "_".join(FIELDS[f] for f in range(5) if mask >> f & 1)


def label(depths, f):
    """Upper bound of the bin holding the f-quantile (one-depth bins)."""
    if not depths:
        return "1"
    hist = histogram(depths)
    target = len(depths) * min(1.0, f)
    j = 1
    if target > 0:
        total = 0
        for k, n in enumerate(hist):
            total += n
            if total >= target:
                j = k + 1
                break
    return ">%d" % HIGH if j >= HIGH + 1 else str(j)


def histogram(depths):
    hist = [0] * (HIGH + 1)
    for d in depths:
        hist[min(d, HIGH)] += 1
    return hist


def median_bin(depths):
    hist = histogram(depths)
    target = len(depths) * 0.5
    if target <= 0:
        return 0
    total = 0
    for k, n in enumerate(hist):
        total += n
        if total >= target:
            return k
    return HIGH


def above(depths, t):
    if not depths:
        return 0.0
    t = max(0, min(t, HIGH))
    return 100.0 * sum(1 for d in depths if d >= t) / len(depths)


def at_least(values):
    """Per depth i from 0 to HIGH, how many values are >= i (capped at HIGH)."""
    out, running = [0] * (HIGH + 1), 0
    hist = histogram(values)
    for i in range(HIGH, -1, -1):
        running += hist[i]
        out[i] = running
    return out


def load_genes(path, multiple):
    """Gene names in table order and the exon lists of the kept transcripts."""
    genes, transcripts = [], []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            c = line.rstrip("\n").split("\t")
            if c[13] not in ("cmpl", "incmpl") or c[14] not in ("cmpl", "incmpl") or c[6] == c[7]:
                continue
            if c[12] not in genes:
                genes.append(c[12])
            starts = [int(x) for x in c[9].rstrip(",").split(",")]
            ends = [int(x) for x in c[10].rstrip(",").split(",")]
            transcripts.append((c[2], c[12], list(zip(starts, ends))))
    return genes, transcripts


def genes_of(transcripts, contig, start, end, multiple):
    hits = []
    for chrom, gene, exons in transcripts:
        if chrom == contig and any(s < end and start < e for s, e in exons):
            if multiple or gene not in hits:
                hits.append(gene)
    return hits


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--depth", required=True)
    ap.add_argument("--groups", required=True)
    ap.add_argument("--ref", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--regions")
    ap.add_argument("--partition", action="append")
    ap.add_argument("--thresh", action="append", type=int)
    ap.add_argument("--genes")
    ap.add_argument("--multiple", action="store_true")
    a = ap.parse_args()
    thresholds = a.thresh or [15]
    masks = sorted({partition_mask(p) for p in (a.partition or ["sample"])})
    ref = read_fasta(a.ref)
    rgs = []
    with open(a.groups) as f:
        for line in f:
            v = line.rstrip("\n").split("\t")
            rgs.append(dict(zip(["ID", "SM", "LB", "PL", "CN"], v)))
    depth = {}
    with open(a.depth) as f:
        for line in f:
            c = line.split()
            depth.setdefault(c[0], {})[int(c[1]) - 1] = [int(x) for x in c[2:]]
    if a.regions:
        regions = []
        with open(a.regions) as f:
            for line in f:
                c = line.split()
                regions.append((c[0], int(c[1]), int(c[2])))
    else:
        regions = [(name, 0, len(seq)) for name, seq in ref.items()]

    parts = [(m, Groups(m, rgs)) for m in masks]
    run = {m: [[] for _ in g.order] for m, g in parts}  # per group, its depth at every counted locus
    interval_rows = {m: [] for m, _ in parts}
    interval_medians = {m: [] for m, _ in parts}  # per interval, medians sorted descending
    if a.genes:
        genes, transcripts = load_genes(a.genes, a.multiple)
        gene_depths = {name: {m: [[] for _ in g.order] for m, g in parts} for name in ["UNKNOWN"] + genes}
    for contig, start, end in regions:
        seq = ref[contig]
        cols = depth.get(contig, {})
        per = {m: [[] for _ in g.order] for m, g in parts}
        for p in range(start, end):
            if seq[p] not in "ACGTacgt":
                continue
            d = cols.get(p, [0] * len(rgs))
            for m, g in parts:
                for k, key in enumerate(g.order):
                    per[m][k].append(sum(d[i] for i in g.members[key]))
        loci = len(per[masks[0]][0]) if per[masks[0]] else 0
        if a.genes:
            hits = genes_of(transcripts, contig, start, end, a.multiple) or ["UNKNOWN"]
            for name in hits:
                for m, _ in parts:
                    for k in range(len(per[m])):
                        gene_depths[name][m][k].extend(per[m][k])
        if loci == 0:
            continue
        for m, g in parts:
            # The total depth is the same sum whatever the partition.
            total = sum(sum(x) for x in per[masks[0]])
            row = "%s:%d-%d\t%d\t%.2f" % (contig, start + 1, end, total, total / loci + 1e-12)
            for k in range(len(g.order)):
                ds = per[m][k]
                s = sum(ds)
                row += "\t%d\t%.2f\t%s\t%s\t%s" % (s, 0 if s == 0 else s / loci + 1e-12, label(ds, 0.25),
                                                 label(ds, 0.5), label(ds, 0.75))
                for t in thresholds:
                    row += "\t%.1f" % (above(ds, t) + 1e-12)
            interval_rows[m].append(row)
            interval_medians[m].append(sorted((median_bin(ds) for ds in per[m]), reverse=True))
            for k in range(len(g.order)):
                run[m][k].extend(per[m][k])

    def write(m, kind, lines):
        g = dict(parts)[m]
        with open("%s.%s_%s" % (a.out, g.label, kind), "w") as f:
            for line in lines:
                f.write(line + "\n")

    def group_header(names):
        h = ""
        for n in names:
            h += "\t%s_total_cvg\t%s_mean_cvg\t%s_granular_Q1\t%s_granular_median\t%s_granular_Q3" % ((n,) * 5)
            for t in thresholds:
                h += "\t%s_%%_above_%d" % (n, t)
        return h

    bounds = range(HIGH + 1)
    for m, g in parts:
        groups = run[m]
        loci = len(groups[0])
        if loci:
            total = sum(sum(x) for x in run[masks[0]])
            lines = ["sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3" +
                     "".join("\t%%_bases_above_%d" % t for t in thresholds)]
            for k, ds in enumerate(groups):
                s = sum(ds)
                line = "%s\t%d\t%.2f\t%s\t%s\t%s" % (g.names[k], s, 0 if s == 0 else s / loci + 1e-12, label(ds, 0.25),
                                                     label(ds, 0.5), label(ds, 0.75))
                lines.append(line + "".join("\t%.1f" % (above(ds, t) + 1e-12) for t in thresholds))
            lines.append("Total\t%d\t%.2f\tN/A\tN/A\tN/A" % (total, total / loci + 1e-12))
            write(m, "summary", lines)
            lines = ["Source_of_reads" + "".join("\tfrom_%d_to_%d)" % (i - 1, i) for i in range(1, HIGH + 1)) +
                     "\tfrom_%d_to_inf" % HIGH]
            for k, ds in enumerate(groups):
                lines.append("sample_" + g.names[k] + "".join("\t%d" % n for n in histogram(ds)))
            write(m, "statistics", lines)
            ranks = [sorted(col, reverse=True) for col in zip(*groups)]
            lines = ["".join("\tgte_%d" % i for i in bounds)]
            for k in range(len(groups)):
                lines.append("NSamples_%d" % (k + 1) + "".join("\t%d" % n for n in at_least([r[k] for r in ranks])))
            write(m, "cumulative_coverage_counts", lines)
            lines = ["".join("\tgte_%d" % i for i in bounds)]
            for k, ds in enumerate(groups):
                lines.append(g.names[k] + "".join("\t%.2f" % (n / len(ds)) for n in at_least(ds)))
            write(m, "cumulative_coverage_proportions", lines)
        if interval_rows[m]:
            write(m, "interval_summary",
                  ["Target\ttotal_coverage\taverage_coverage" + group_header(g.names)] + interval_rows[m])
            lines = ["".join("\tdepth>=%d" % i for i in bounds)]
            for k in range(len(g.order)):
                lines.append("At_least_%d_samples" % (k + 1) +
                             "".join("\t%d" % n for n in at_least([r[k] for r in interval_medians[m]])))
            write(m, "interval_statistics", lines)
        if a.genes:
            lines = ["Gene\ttotal_coverage\taverage_coverage" + group_header(g.names)]
            for name in ["UNKNOWN"] + genes:
                per = gene_depths[name][m]
                loci = len(per[0])
                total = sum(sum(x) for x in gene_depths[name][masks[0]])
                line = "%s\t%d\t%.2f" % (name, total, 0 if total == 0 else total / loci + 1e-12)
                for ds in per:
                    s = sum(ds)
                    line += "\t%d\t%.2f\t%s\t%s\t%s" % (s, (0 if s == 0 else s / len(ds)) + 1e-12, label(ds, 0.25),
                                                     label(ds, 0.5), label(ds, 0.75))
                    line += "".join("\t%.1f" % (above(ds, t) + 1e-12) for t in thresholds)
                lines.append(line)
            write(m, "gene_summary", lines)


if __name__ == "__main__":
    main()
