#!/usr/bin/env python3
"""Independent recomputation of the somatic filter's output from its input.

From the input VCF (and its .stats, and the contamination, segmentation and
orientation prior tables given, the last with the reference) it runs the
three learning passes with the clustering model of tnfilter_oracle_model.py,
then computes each enabled filter's per-ALT probabilities (the orientation
filter's by tnfilter_oracle_orientation.py), their combination, the chosen
threshold, AS_FilterStatus, FILTER, GERMQ, STRQ, ROQ, the model's prior and
cluster lines and the filtering statistics, and compares them with the driver's output VCF and statistics
file (and, with --debug, with the third block of probability rows, written
with -t 1, within 1e-9 relative). It also checks that every other column
and the input's INFO values are unchanged. Prints each difference; exits 1
on any.

Usage: tnfilter_oracle.py --input calls.vcf.gz --output out.vcf.gz
         --tumor TUMOR [--normal NORMAL] [--strategy f_score] [--beta 1]
         [--max-fp-rate 0.05] [--threshold 0.1] [--enable k,..] [--disable k,..]
         [--option name=value ...] [--interval contig:start-end ...]
         [--stats out.vcf.gz.stats] [--debug rows.txt] [--input-stats in.stats]
         [--contamination cont.tsv] [--segments seg.tsv]
         [--orientation-priors priors.tsv --reference ref.fa]
"""
import argparse
import gzip
import math
import re
import sys

import tnfilter_oracle_model as om
import tnfilter_oracle_orientation as oo

# The filters built so far, in key order; each run's default set.
REGISTERED = ["base_qual", "clustered_events", "contamination", "duplicate", "fragment", "germline",
              "low_allele_frac", "map_qual", "multiallelic", "n_ratio", "normal_artifact", "orientation",
              "panel_of_normals", "position", "slippage", "strict_strand", "weak_evidence"]
SITE_LEVEL = {"fragment", "multiallelic", "clustered_events", "n_ratio", "panel_of_normals", "germline",
              "normal_artifact", "slippage", "orientation"}
KIND = {"contamination": 1, "germline": 1, "weak_evidence": 2}  # others 0, artifact
SYMBOLIC = {"<NON_REF>", "<*:DEL>"}
NAN = float("nan")
LEAD_FLOAT = re.compile(r"\s*[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf(?:inity)?|nan)", re.I)
LEAD_INT = re.compile(r"\s*[+-]?\d+")


def lead_float(text):
    m = LEAD_FLOAT.match(text)
    if not m:
        raise ValueError("not a number: %r" % text)
    return float(m.group(0))


def int32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def lead_int(text):
    m = LEAD_INT.match(text)
    if not m:
        raise ValueError("not an integer: %r" % text)
    return int32(int(m.group(0)))


class Record:
    def __init__(self, line, samples):
        f = line.rstrip("\n").split("\t")
        self.fields = f
        self.chrom, self.pos = f[0], int(f[1]) - 1
        self.ref = f[3]
        self.alts = [] if f[4] == "." else f[4].split(",")
        self.info = {}
        self.info_order = []
        if f[7] != ".":
            for item in f[7].split(";"):
                key, eq, value = item.partition("=")
                self.info[key] = value.split(",") if eq else []
        self.format = {}
        if len(f) > 9:
            keys = f[8].split(":")
            for name, col in zip(samples, f[9:]):
                vals = col.split(":")
                self.format[name] = {k: v.split(",") for k, v in zip(keys, vals)}

    def info_doubles(self, key):
        v = self.info.get(key)
        if not v:
            return []
        return [NAN if x == "." else lead_float(x) for x in v]

    def info_ints(self, key):
        v = self.info.get(key)
        if not v or "." in v:
            return []
        return [lead_int(x) for x in v]

    def format_ints(self, sample, key):
        v = self.format.get(sample, {}).get(key)
        if not v or "." in v:
            return []
        return [lead_int(x) for x in v]

    def format_doubles(self, sample, key):
        v = self.format.get(sample, {}).get(key)
        if not v or v == ["."]:  # a "." value is a missing one
            return []
        return [NAN if x == "." else lead_float(x) for x in v]


def read_vcf(path):
    opener = gzip.open if path.endswith(".gz") else open
    header, samples, records = [], [], []
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("##"):
                header.append(line)
            elif line.startswith("#"):
                samples = line.rstrip("\n").split("\t")[9:]
            else:
                records.append(Record(line, samples))
    return header, samples, records


def parse_strand_table(text):
    """Brackets ignored, numbers split at ",", groups at "|"; empty groups and
    a group cut short by a trailing separator dropped."""
    groups, group, piece, ends_sep = [], [], "", False
    for c in text:
        if c in "[]":
            continue
        ends_sep = c in ",|"
        if c in ",|":
            if piece:
                group.append(lead_int(piece))
                piece = ""
            if c == "|":
                if group:
                    groups.append(group)
                group = []
        else:
            piece += c
    if not ends_sep and piece:
        group.append(lead_int(piece))
        groups.append(group)
    return groups


def hard(x):
    return 1.0 if x else 0.0


def predict(key, r, opt, tumor):
    n = len(r.alts)
    if key == "base_qual":
        mbq = r.info_doubles("MBQ")
        if len(mbq) < 2 or len(mbq) != n + 1:
            return []
        return [hard(x < opt("min_median_base_qual", 20.0)) for x in mbq[1:]]
    if key == "fragment":
        m = r.info_doubles("MFRL")
        if len(m) < 2:
            return []
        return [hard(abs(m[1] - m[0]) > opt("max_mfrl_diff", 10000))] * n
    if key == "map_qual":
        m = r.info_doubles("MMQ")
        if len(m) < 2:
            return []
        out = []
        j = 1
        while j < len(m) and j <= n:
            alt = r.alts[j - 1]
            if alt in SYMBOLIC:
                out.append(0.0)
            else:
                d = len(alt) - len(r.ref)
                q = m[j] if d < opt("long_indel_length", 5) else m[0]
                out.append(hard(q < opt("min_median_map_qual", 30.0)))
            j += 1
        return out
    if key == "low_allele_frac":
        af = r.format_doubles(tumor, "AF")
        if len(af) != n:
            return []
        return [hard(x < opt("min_tumor_af", 0.0)) for x in af]
    if key == "position":
        m = r.info_doubles("MPOS")
        if len(m) != n:
            return []
        return [hard(x > -1 and x < opt("min_median_pos", 1)) for x in m]
    if key == "multiallelic":
        t = r.info_doubles("TLOD")
        if len(t) != n:
            return []
        count = sum(1 for x in t if x > 2.171472409516259)
        return [hard(count > opt("max_alt_count", 1))] * len(t)
    if key == "clustered_events":
        e = r.info_ints("ECNT")
        if not e:
            return []
        return [hard(e[0] > opt("max_event_count", 2))] * n
    if key == "duplicate":
        c = r.info_ints("AS_UNIQ_ALT_READ_COUNT")
        if len(c) != n:
            return []
        return [hard(x < opt("unique_alt_reads", 0)) for x in c]
    if key == "strict_strand":
        if opt("min_alt_reads_per_strand", 0) == 0:
            return []
        v = r.info.get("AS_SB_TABLE")
        text = ",".join(v) if v else ""
        if not text:
            return []
        parsed = parse_strand_table(text)
        if len(parsed) != n + 1:
            return []
        out, counted = [], False
        for i, alt in enumerate(r.alts):
            if alt in SYMBOLIC:
                out.append(0.0)
                continue
            out.append(hard(any(c <= 0 for c in parsed[i + 1])))
            counted = True
        return out if counted else []
    if key == "n_ratio":
        limit = opt("max_n_ratio", 2.0)
        if limit >= 1:
            return []
        nc = r.info_ints("NCount")
        ncount = nc[0] if nc else 0
        if ncount == 0:
            return []
        ad = r.format_doubles(tumor, "AD")
        if not ad:
            return []
        total = 0
        for x in ad:
            if math.isfinite(x):
                total = int(total + x)
        alt = int(total - ad[0]) if math.isfinite(ad[0]) else total
        if alt == 0:
            return []
        return [hard(limit <= ncount / alt)] * n
    if key == "panel_of_normals":
        return [1.0] * n if "PON" in r.info else []
    raise KeyError(key)


def allele_filters(key, p, t):
    if key in SITE_LEVEL:
        return []
    return [key if x > t else "SITE" for x in p]


def site_filters(key, p, t):
    if not p:
        return {}
    if key in SITE_LEVEL:
        return {key: p[0]} if p[0] > t else {}
    return {key: 1.0} if all(not (x <= t) for x in p) else {}


def status_and_filter(r, probs, t):
    n = len(r.alts)
    if n == 0:
        return None, {"PASS"}
    sets = [set() for _ in range(n)]
    site = {}
    for key, p in probs.items():
        if not p:
            continue
        for i, name in enumerate(allele_filters(key, p, t)[:n]):
            sets[i].add(name)
        for name, v in site_filters(key, p, t).items():
            site.setdefault(name, v)
    statuses = []
    for i in range(n):
        s = sets[i]
        if len(s) > 1:
            s.discard("SITE")
        if r.alts[i] in SYMBOLIC or not s:
            statuses.append("SITE")
        else:
            statuses.append(",".join(sorted(s)))
    if not site and "SITE" not in statuses:
        site["FAIL"] = 1.0
    m = max([-1.0] + list(site.values()))
    chosen = {name for name, v in site.items() if v > min(0.1, m)}
    return "|".join(statuses), chosen or {"PASS"}


def choose(strategy, values, beta, rate, option):
    if not values or strategy == "constant":
        return option
    p = sorted(values)
    n = len(p)
    if strategy == "f_score":
        b2 = beta * beta
        s = 0.0
        for x in p:
            s += 1 - x
        tp = fp = best = 0.0
        index = -1
        for i, x in enumerate(p):
            tp += 1 - x
            s -= 1 - x
            fp += x
            try:
                f = (1 + b2) * tp / ((1 + b2) * tp + b2 * s + fp)
            except ZeroDivisionError:
                f = NAN
            if f >= best:
                best, index = f, i
        if index < 0:
            return 0.0
        return 1.0 if index == n - 1 else p[index]
    total = 0.0
    for i, x in enumerate(p):
        total += x
        if total / (i + 1) > rate:
            return 0.0 if i == 0 else p[i - 1]
    return 1.0


def stats_lines(calls, t, threshold):
    passed, tp, fp, fn = 0, 0.0, 0.0, 0.0
    per = {}
    for probs, combined in calls:
        for c in combined:
            if c <= t:
                passed += 1
                fp += c
                tp += 1 - c
            else:
                fn += 1 - c
        for key, p in probs.items():
            for i, q in enumerate(p[:len(combined)]):
                if q > 1e-10 and q > t - 1e-10:
                    per.setdefault(key, [0.0, 0.0])[1] += 1 - combined[i]
                elif combined[i] <= t:
                    per.setdefault(key, [0.0, 0.0])[0] += q
    lines = ["#<METADATA>threshold=%.3f" % threshold,
             "#<METADATA>fdr=%.3f" % (fp / passed if passed else 0),
             "#<METADATA>sensitivity=%.3f" % (tp / (tp + fn) if tp + fn != 0 else 0),
             "filter\tFP\tFDR\tFN\tFNR"]
    for key in sorted(per):
        a, b = per[key]
        if a + b < 1e-10:
            continue
        lines.append("%s\t%.2f\t%.2f\t%.2f\t%.2f" % (key, a, a / passed if passed else 0, b,
                                                   b / (tp + fn) if tp + fn != 0 else 0))
    return lines


def close(printed, value):
    """Within 1e-9 relative of the value, beyond the ten decimals printed."""
    if math.isnan(value):
        return math.isnan(printed) or printed != printed
    return abs(printed - value) <= 1e-9 * abs(value) + 6e-11


def in_intervals(r, intervals):
    if not intervals:
        return True
    return any(r.chrom == c and s <= r.pos < e for c, s, e in intervals)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--input", required=True)
    ap.add_argument("--output", required=True)
    ap.add_argument("--stats")
    ap.add_argument("--debug")
    ap.add_argument("--tumor", required=True)
    ap.add_argument("--normal", default="")
    ap.add_argument("--strategy", default="f_score")
    ap.add_argument("--beta", type=float, default=1.0)
    ap.add_argument("--max-fp-rate", type=float, default=0.05)
    ap.add_argument("--threshold", type=float, default=0.1)
    ap.add_argument("--enable", default="")
    ap.add_argument("--disable", default="")
    ap.add_argument("--option", action="append", default=[])
    ap.add_argument("--interval", action="append", default=[])
    ap.add_argument("--input-stats")
    ap.add_argument("--contamination")
    ap.add_argument("--segments")
    ap.add_argument("--orientation-priors")
    ap.add_argument("--reference")
    a = ap.parse_args()

    enabled = set(REGISTERED)
    enabled |= {k for k in a.enable.split(",") if k}
    enabled -= {k for k in a.disable.split(",") if k}
    keys = sorted(enabled)
    options = dict(o.split("=", 1) for o in a.option)
    intervals = []
    for text in a.interval:
        contig, _, span = text.rpartition(":")
        start, _, end = span.replace(",", "").partition("-")
        intervals.append((contig, int(start) - 1, int(end)))

    def opt(name, default):
        if name not in options:
            return default
        text = options[name]
        return lead_int(text) if isinstance(default, int) else lead_float(text)

    header, _, records = read_vcf(a.input)
    records = [r for r in records if in_intervals(r, intervals)]
    contigs = [re.match(r"##contig=<ID=([^,>]+)", h).group(1) for h in header if h.startswith("##contig=<ID=")]
    callable_sites = None
    for line in open(a.input_stats or a.input + ".stats").read().splitlines()[1:]:
        name, tab, value = line.partition("\t")
        if tab and name == "callable" and callable_sites is None:
            callable_sites = lead_float(value)
    model = om.Model(callable_sites)
    cont = om.read_contamination(a.contamination, a.tumor) if a.contamination else 0.0
    segments = om.read_segments(a.segments) if a.segments else []
    orientation = oo.read_priors(a.orientation_priors) if a.orientation_priors else None
    seqs = oo.read_fasta(a.reference) if orientation else {}

    def model_predict(key, r, priors):
        if key == "contamination":
            return om.contamination(r, a.tumor, cont, model, priors[key])
        if key == "weak_evidence":
            return om.weak_evidence(r, a.tumor, model, priors[key])
        if key == "germline":
            return om.germline(r, a.tumor, segments, model, priors[key])
        if key == "normal_artifact":
            return om.normal_artifact(r, a.tumor, a.normal, opt("normal_p_value", 0.001), model)
        if key == "slippage":
            return om.slippage(r, a.tumor, opt("min_slippage_length", 8), opt("slippage_rate", 0.1), model,
                               priors[key])
        if key == "orientation":
            return oo.predict(r, a.tumor, seqs, orientation, om.strongest) if orientation else []
        return predict(key, r, opt, a.tumor)

    # Three learning passes; the writing pass's probabilities are those of the
    # last one. Each filter looks its priors up in its own copy of the model's;
    # the contamination and weak-evidence filters hand theirs back.
    for learning_pass in range(3):
        priors = {key: dict(model.priors) for key in keys}
        per_record, values = [], []
        for r in records:
            probs = {key: model_predict(key, r, priors) for key in keys}
            maxima = [[0.0] * len(r.alts) for _ in range(3)]
            for key in keys:
                for i, x in enumerate(probs[key][:len(r.alts)]):
                    kind = KIND.get(key, 0)
                    if x > maxima[kind][i]:
                        maxima[kind][i] = x
            combined = [1 - (1 - maxima[0][i]) * (1 - maxima[1][i]) * (1 - maxima[2][i]) for i in range(len(r.alts))]
            values.extend(combined)
            per_record.append((probs, combined, maxima))
            model.accumulate(r, a.tumor, maxima[0], maxima[1])
        for key in ("contamination", "weak_evidence"):
            if key in priors:
                model.priors.update(priors[key])
        if learning_pass < 2:
            model.learn(contigs)
    threshold = choose(a.strategy, values, a.beta, a.max_fp_rate, a.threshold)
    t = min(max(threshold, 1e-10), 0.9999999999)

    problems = []
    _, _, out = read_vcf(a.output)
    if len(out) != len(records):
        problems.append("records: %d written, %d expected" % (len(out), len(records)))
    for r, o, (probs, combined, _) in zip(records, out, per_record):
        where = "%s:%d" % (r.chrom, r.pos + 1)
        status, filters = status_and_filter(r, probs, t)
        got_filter = set(o.fields[6].split(";"))
        got_status = o.info.get("AS_FilterStatus")
        got_status = None if got_status is None else ",".join(got_status)
        # The threshold is one of the combined probabilities, 1 - (1 - x) for
        # a call that one filter judges: x itself may lie on either side of
        # it by a rounding step, so a probability within 1e-9 of the threshold
        # may count as above or below it.
        if (got_filter, got_status) != (filters, status) and any(
                abs(x - t) <= 1e-9 * t for p in probs.values() for x in p):
            for edge in (t * (1 - 1e-9), t * (1 + 1e-9)):
                if status_and_filter(r, probs, edge) == (got_status, got_filter):
                    status, filters = got_status, got_filter
        if got_filter != filters:
            problems.append("%s FILTER %s, expected %s" % (where, o.fields[6], ";".join(sorted(filters))))
        if got_status != status:
            problems.append("%s AS_FilterStatus %s, expected %s" % (where, got_status, status))
        if o.fields[:6] != r.fields[:6] or o.fields[8:] != r.fields[8:]:
            problems.append("%s columns changed: %s / %s" % (where, o.fields[:6] + o.fields[8:],
                                                             r.fields[:6] + r.fields[8:]))
        rest = dict(o.info)
        rest.pop("AS_FilterStatus", None)
        inp = dict(r.info)
        inp.pop("AS_FilterStatus", None)
        # The germline and slippage filters' annotations, added to what was there.
        if "germline" in probs and r.info.get("TLOD") and r.info.get("POPAF"):
            inp["GERMQ"] = inp.get("GERMQ", []) + [str(om.phred(probs["germline"]))]
        if "slippage" in probs and r.info.get("RPA"):
            inp["STRQ"] = inp.get("STRQ", []) + [str(om.phred(probs["slippage"]))]
        if orientation is not None and "orientation" in probs:
            # A probability that rounds to within 1e-9 of half a unit may land
            # on either integer.
            p = probs["orientation"]
            near = {om.phred([x * f for x in p]) for f in (1 - 1e-9, 1, 1 + 1e-9)}
            got = rest.get("ROQ", [])
            want = [got[-1]] if got and got[-1].isdigit() and int(got[-1]) in near else [str(om.phred(p))]
            inp["ROQ"] = inp.get("ROQ", []) + want
        if rest != inp:
            problems.append("%s INFO %s, expected %s" % (where, sorted(rest.items()), sorted(inp.items())))

    if a.stats:
        lines = open(a.stats).read().splitlines()
        at = next((i for i, l in enumerate(lines) if l.startswith("#<METADATA>threshold=")), None)
        want = stats_lines([(p, c) for p, c, _ in per_record], t, threshold)
        if at is None or lines[at:] != want:
            problems.append("statistics differ:\n  got  %s\n  want %s" % (lines[at:] if at is not None else None, want))
        if at is None or lines[:at] != model.prior_lines():
            problems.append("prior and cluster lines differ:\n  got  %s\n  want %s" % (lines[:at], model.prior_lines()))

    if a.debug:
        rows = open(a.debug).read().splitlines()
        heads = [i for i, l in enumerate(rows) if l.startswith("Contig,Position")]
        want_head = "Contig,Position," + ",".join(keys) + ",NonSomatic,Artifact"
        if len(heads) < 4 or any(rows[i] != want_head for i in heads):
            problems.append("debug header lines: %d, %s" % (len(heads), rows[heads[0]] if heads else None))
        else:
            block = rows[heads[2] + 1:heads[3]]
            want_rows = []
            for r, (probs, combined, maxima) in zip(records, per_record):
                for i in range(len(r.alts)):
                    vals = [probs[k][i] if i < len(probs[k]) else 0.0 for k in keys]
                    want_rows.append([r.chrom, str(r.pos)] + vals + [maxima[1][i], maxima[0][i]])
            if len(block) != len(want_rows):
                problems.append("debug rows: %d, expected %d" % (len(block), len(want_rows)))
            for got, want in zip(block, want_rows):
                g = got.split(",")
                if g[:2] != want[:2] or len(g) != len(want) or any(
                        not close(float(x), y) for x, y in zip(g[2:], want[2:])):
                    problems.append("debug row %s, expected %s" % (got, want))
                    break
    # The model's and the pass's differences first: they explain the records'.
    problems.sort(key=lambda p: not p.startswith(("prior", "debug", "statistics")))
    for p in problems[:20]:
        print(p)
    if problems:
        print("%d differences" % len(problems))
        return 1
    print("oracle: %d records, threshold %.6g, all equal" % (len(records), threshold))
    return 0


if __name__ == "__main__":
    sys.exit(main())
