#!/usr/bin/env python3
"""What a trained model kept and whether its ML_PROB tells calls apart.

Prints the rounds each booster of MODEL kept (trees / 4 classes), then, for
the calls of APPLIED (DNAModelApply's output), the count and the ML_PROB
quantiles of accepted (PASS) and rejected (MLrejected) calls, and the
area under the ROC curve of ML_PROB for the comparison VCF's FP calls
against its TP calls (CMP, compare_calls.py: QUERY BD), on the calls both
files hold. Exits 1 when ML_PROB does not separate them: no call accepted,
no call rejected while FP calls are there, a median ML_PROB of rejected
calls less than 0.25 above that of accepted calls (a model of one round
gives every call about 0.25), or an AUC below 0.8.

Usage: separation.py MODEL APPLIED CMP
Needs bcftools.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import vmodel_apply_oracle as oracle  # noqa: E402  (the model file reader)


def query(path, fmt, sample=None):
    command = ["bcftools", "query", "-f", fmt, path] + (["-s", sample] if sample else [])
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def rounds(text):
    model = __import__("json").loads(text.rstrip("\0"))["learner"]["gradient_booster"]["model"]
    return len(model["trees"]) // 4


def quantiles(values):
    if not values:
        return "-"
    v = sorted(values)
    pick = lambda q: v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]
    return "min %.4f  q25 %.4f  median %.4f  q75 %.4f  max %.4f" % (v[0], pick(0.25), pick(0.5), pick(0.75), v[-1])


def median(values):
    v = sorted(values)
    return (v[(len(v) - 1) // 2] + v[len(v) // 2]) / 2.0


def auc(positives, negatives):
    """P(a positive scores above a negative), ties counting half."""
    if not positives or not negatives:
        return float("nan")
    scored = sorted([(x, 1) for x in positives] + [(x, 0) for x in negatives])
    rank_sum, i = 0.0, 0
    while i < len(scored):
        j = i
        while j < len(scored) and scored[j][0] == scored[i][0]:
            j += 1
        mean_rank = (i + 1 + j) / 2.0
        rank_sum += mean_rank * sum(1 for k in range(i, j) if scored[k][1])
        i = j
    n = len(positives)
    return (rank_sum - n * (n + 1) / 2.0) / (n * len(negatives))


def main():
    model_path, applied, cmp = sys.argv[1:4]
    doc = oracle.read_model(model_path)
    print("rounds kept: SNP %d, INDEL %d" % (rounds(doc["SNP_model"]), rounds(doc["INDEL_model"])))
    labels = {tuple(r[:4]): r[4] for r in query(cmp, "%CHROM\t%POS\t%REF\t%ALT\t[%BD]\n", "QUERY")}
    accepted, rejected, fp, tp = [], [], [], []
    for chrom, pos, ref, alt, filt, prob in query(applied, "%CHROM\t%POS\t%REF\t%ALT\t%FILTER\t%INFO/ML_PROB\n"):
        p = float(prob)
        (rejected if "MLrejected" in filt.split(";") else accepted).append(p)
        label = labels.get((chrom, pos, ref, alt))
        if label == "FP":
            fp.append(p)
        elif label == "TP":
            tp.append(p)
    area = auc(fp, tp)
    print("accepted %6d  ML_PROB %s" % (len(accepted), quantiles(accepted)))
    print("rejected %6d  ML_PROB %s" % (len(rejected), quantiles(rejected)))
    print("ML_PROB of FP against TP calls (%d / %d): AUC %.4f" % (len(fp), len(tp), area))
    gap = median(rejected) - median(accepted) if accepted and rejected else float("nan")
    print("median ML_PROB rejected - accepted: %.4f" % gap)
    if not accepted or (fp and not rejected) or (rejected and not gap >= 0.25) or not area >= 0.8:
        print("ML_PROB does not separate accepted from rejected calls", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
