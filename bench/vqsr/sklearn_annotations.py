#!/usr/bin/env python3
"""Peer of bench_varcal: the six INFO columns of a bcftools query table,
standardised, then sklearn GaussianMixture(8, full) fit + score_samples."""
import sys

import numpy as np
from sklearn.mixture import GaussianMixture

x = np.genfromtxt(sys.argv[1], delimiter="\t", missing_values=".", filling_values=np.nan)
x = x[~np.isnan(x).any(axis=1)]
x = (x - x.mean(axis=0)) / x.std(axis=0)
gm = GaussianMixture(n_components=8, covariance_type="full", random_state=1).fit(x)
gm.score_samples(x)
