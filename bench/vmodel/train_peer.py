#!/usr/bin/env python3
"""The peers of bench_vmodel_train on a --out_mat 2 run's files.

  train_peer.py xgb BASE GROUP ROUNDS THREADS HYPER.json
      python3-xgboost xgb.train for ROUNDS rounds on BASE.GROUP.train with
      the translated parameters, evaluating BASE.GROUP.valid each round
      (as DNAModelTrain does); prints "seconds N" (load and training).
  train_peer.py oracle BASE GROUP MODEL_JSON
      sklearn's HistGradientBoostingClassifier (categorical features at the
      same positions, the weights, early stopping on the same validation
      rows) against the model text MODEL_JSON on BASE.GROUP.test; prints
      the test-set errors of both and sklearn's seconds.
The feature lists come from the model file BASE."""
import base64
import json
import sys
import time
import zlib

import numpy as np

sys.path.insert(0, __file__.rsplit("/", 3)[0] + "/tests/e2e")
from vmodel_trainer_oracle import CATEGORICAL, load, params  # noqa: E402


def features(base, group):
    with open(base) as f:
        doc = json.loads(zlib.decompress(base64.b64decode("".join(l for l in f if not l.startswith("#")))))
    return doc[group + "_features"]


def weights(path):
    return np.loadtxt(path, ndmin=1, dtype=np.float32)


def error(p, y, w):
    return float(np.sum(w * (np.argmax(p, axis=1) != y)) / np.sum(w))


def main():
    mode, base, group = sys.argv[1:4]
    names = features(base, group)
    types = ["c" if n in CATEGORICAL else "q" for n in names]
    if mode == "xgb":
        import xgboost as xgb
        rounds, threads, hyper = int(sys.argv[4]), int(sys.argv[5]), json.load(open(sys.argv[6]))
        t0 = time.time()
        mats = {}
        for s in ("train", "valid"):
            x, y = load("%s.%s.%s" % (base, group, s))
            mats[s] = xgb.DMatrix(x, label=y, weight=weights("%s.%s.%s.weight" % (base, group, s)),
                                  feature_types=types, enable_categorical=True, nthread=threads)
        p = params(group == "INDEL", hyper, threads)
        xgb.train(p, mats["train"], num_boost_round=rounds, evals=[(mats["valid"], "valid")], verbose_eval=False)
        print("seconds %.3f" % (time.time() - t0))
        return
    import xgboost as xgb
    from sklearn.ensemble import HistGradientBoostingClassifier
    data = {}
    for s in ("train", "valid", "test"):
        x, y = load("%s.%s.%s" % (base, group, s))
        data[s] = (x, y, weights("%s.%s.%s.weight" % (base, group, s)))
    t0 = time.time()
    # Early stopping on our validation rows: the round with the best
    # validation log loss of a long run, refitted to that length.
    clf = HistGradientBoostingClassifier(learning_rate=0.05, max_leaf_nodes=21, max_iter=1,
                                         categorical_features=[t == "c" for t in types], l2_regularization=0.07,
                                         warm_start=True, early_stopping=False, random_state=2019)
    xv, yv, wv = data["valid"]
    best, best_iter, stale = np.inf, 0, 0
    x, y, w = data["train"]
    # Categories sklearn takes are 0..254; codes beyond are missing.
    cat = [i for i, t in enumerate(types) if t == "c"]

    def fix(a):
        a = a.copy()
        for i in cat:
            col = a[:, i]
            col[(col < 0) | (col > 254)] = np.nan
        return a
    x, xv, xt = fix(x), fix(xv), fix(data["test"][0])
    clf.set_params(max_iter=1000, warm_start=False)
    clf.fit(x, y, sample_weight=w)
    cls = [int(c) for c in clf.classes_]
    for it, p in enumerate(clf.staged_predict_proba(xv), 1):
        full = np.full((len(yv), 4), 1e-15)
        full[:, cls] = np.clip(p, 1e-15, 1)
        ll = -float(np.sum(wv * np.log(full[np.arange(len(yv)), yv.astype(int)])) / np.sum(wv))
        if ll < best:
            best, best_iter, stale = ll, it, 0
        else:
            stale += 1
            if stale >= 50:
                break
    clf = HistGradientBoostingClassifier(learning_rate=0.05, max_leaf_nodes=21, max_iter=best_iter,
                                         categorical_features=[t == "c" for t in types], l2_regularization=0.07,
                                         early_stopping=False, random_state=2019)
    clf.fit(x, y, sample_weight=w)
    seconds = time.time() - t0
    yt, wt = data["test"][1], data["test"][2]
    proba = np.zeros((len(yt), 4))
    proba[:, [int(c) for c in clf.classes_]] = clf.predict_proba(xt)
    ours = xgb.Booster(model_file=bytearray(open(sys.argv[4]).read().rstrip("\n").encode()))
    po = ours.predict(xgb.DMatrix(data["test"][0]))
    print("%s test error: DNAModelTrain %.4f, sklearn %.4f (%d rounds, %.1f s), %d test rows"
          % (group, error(po, yt, wt), error(proba, yt, wt), best_iter, seconds, len(yt)))


if __name__ == "__main__":
    main()
