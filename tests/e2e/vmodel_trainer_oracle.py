#!/usr/bin/env python3
"""Trains DNAModelTrain's two models again with python3-xgboost on the
matrix files a --out_mat 2 run kept, with the parameters the trainer
translates, the same feature types, weights and stopping rule (training
stops once neither mlogloss nor merror has bettered its best for the
patience; the rounds after mlogloss's best are dropped), and compares the
models.

Usage: vmodel_trainer_oracle.py MODEL HYPER.json SNP.json INDEL.json
  MODEL       the model file (its base names the matrix files; its document
              holds the feature lists)
  HYPER.json  the --hyper_param file
  SNP.json, INDEL.json  the model texts of the model file
Exits 1 when a model differs by more than 1e-6 in validation mlogloss or
in its number of rounds; prints whether the JSON texts are the same."""
import base64
import json
import math
import sys
import zlib

import numpy as np
import xgboost as xgb

CATEGORICAL = {"AC", "DB", "REF", "ALT", "REF_ALT_inter", "AC_MLEAF_inter", "RU", "DB_present"}
FMAX = float(np.finfo(np.float32).max)


def load(path):
    rows = np.loadtxt(path, delimiter=",", ndmin=2, dtype=np.float64)
    x = np.clip(rows[:, 1:], -FMAX, FMAX)  # NaN stays missing
    return x.astype(np.float32), rows[:, 0]


def params(indel, user, threads):
    p = {"objective": "multi:softprob", "num_class": "4", "booster": "gbtree", "tree_method": "hist"}
    out = list(p.items()) + [("eval_metric", "mlogloss"), ("eval_metric", "merror")]
    lr = user.get("learning_rate", 0.05)
    bag_freq = int(user.get("bagging_freq", 5))
    bag = user.get("bagging_fraction", 0.8)
    out += [("eta", json.dumps(lr)), ("max_leaves", json.dumps(user.get("num_leaves", 21))),
            ("grow_policy", "lossguide"), ("max_depth", "7" if indel else "0"),
            ("colsample_bytree", json.dumps(user.get("feature_fraction", 0.6))),
            ("subsample", json.dumps(bag) if bag_freq >= 1 else "1"),
            ("min_child_weight", "1" if indel else "10"), ("gamma", "0"),
            ("alpha", "1.3" if indel else "0.5"), ("lambda", "3" if indel else "0.07"),
            ("seed", json.dumps(user.get("seed", 2019))), ("nthread", str(threads)), ("verbosity", "0")]
    return out


def train(base, group, names, user, indel, threads):
    types = ["c" if n in CATEGORICAL else "q" for n in names]
    mats = {}
    for s in ("train", "valid"):
        x, y = load("%s.%s.%s" % (base, group, s))
        w = np.loadtxt("%s.%s.%s.weight" % (base, group, s), ndmin=1, dtype=np.float32)
        mats[s] = xgb.DMatrix(x, label=y, weight=w, missing=np.nan, feature_types=types, enable_categorical=True,
                              nthread=threads)
    bst = xgb.Booster(params(indel, user, threads), [mats["train"], mats["valid"]])
    num_trees = int(user.get("num_trees", 10000))
    patience = int(user.get("early_stopping_round", 1000))
    best = [-math.inf, -math.inf]
    best_iter = [0, 0]
    improved = [False, False]
    kept = None
    for i in range(num_trees):
        bst.update(mats["train"], i)
        text = bst.eval_set([(mats["valid"], "valid")], i)
        values = [float(item.split(":")[1]) for item in text.split("\t")[1:]]
        for m, v in enumerate(values):
            score = -v
            if score > best[m]:
                best[m], best_iter[m], improved[m] = score, i, True
        if all(improved[m] and i - best_iter[m] >= patience for m in range(len(values))):
            kept = best_iter[0] + 1  # mlogloss, the first metric evaluated
            bst = bst[0:kept]
            break
    if kept is None:
        kept = num_trees
    return bst, kept, mats["valid"]


def mlogloss(bst, dvalid):
    bst.set_param("eval_metric", "mlogloss")
    items = dict(item.split(":") for item in bst.eval(dvalid, "valid").split("\t")[1:])
    return float(items["valid-mlogloss"])


def main():
    model, hyper, snp_json, indel_json = sys.argv[1:5]
    with open(model) as f:
        doc = json.loads(zlib.decompress(base64.b64decode("".join(l for l in f if not l.startswith("#")))))
    user = json.load(open(hyper))
    threads = 8
    ok = True
    for group, indel, ours_path in (("SNP", False, snp_json), ("INDEL", True, indel_json)):
        names = doc[group + "_features"]
        bst, kept, dvalid = train(model, group, names, user, indel, threads)
        theirs = bytes(bst.save_raw("json")).decode()
        ours_text = open(ours_path).read().rstrip("\n")
        ours = xgb.Booster(model_file=bytearray(ours_text.encode()))
        ours_rounds = ours.num_boosted_rounds()
        same = theirs == ours_text
        diff = abs(mlogloss(bst, dvalid) - mlogloss(ours, dvalid))
        print("%s: python3-xgboost keeps %d rounds, DNAModelTrain %d; same JSON: %s; validation mlogloss "
              "difference %.3g" % (group, kept, ours_rounds, same, diff))
        if kept != ours_rounds or diff > 1e-6:
            ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
