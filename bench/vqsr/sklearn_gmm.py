#!/usr/bin/env python3
"""Peer of bench_vqsr_gmm: sklearn GaussianMixture fit + score_samples on a raw
float64 matrix (rows x cols). Prints the CPU and wall seconds of fit + score,
the EM iteration count, and the CPU seconds of one more E + M step on the
fitted model (the cost of one EM iteration)."""
import sys
import time

import numpy as np
from sklearn.mixture import GaussianMixture

path, rows, cols, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
x = np.fromfile(path, dtype=np.float64).reshape(rows, cols)
t0, c0 = time.perf_counter(), time.process_time()
gm = GaussianMixture(n_components=k, covariance_type="full", max_iter=150, random_state=1)
gm.fit(x)
scores = gm.score_samples(x)
cpu, wall = time.process_time() - c0, time.perf_counter() - t0
c1 = time.process_time()
_, log_resp = gm._e_step(x)
gm._m_step(x, log_resp)
print("%.3f %.3f %d %.3f" % (cpu, wall, gm.n_iter_, time.process_time() - c1))
