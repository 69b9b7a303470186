#!/usr/bin/env python3
"""Checks a panel file with h5py: exactly the 13 groups and 18 datasets of
the layout, their shapes and types (strings variable-length), the default
property lists (superblock 0, contiguous datasets without filters), and 1-based
target-table starts against a coverage table's 0-based ones.

Usage: cnv_pon_layout.py PANEL.h5 [COVERAGE.tsv]   Prints "n s T S K r".
"""
import sys

import h5py

f = h5py.File(sys.argv[1], "r")
assert f.id.get_create_plist().get_version()[0] == 0, "superblock 0 (the default formats)"
groups, datasets = set(), {}
f.visititems(lambda name, o: groups.add(name) if isinstance(o, h5py.Group) else datasets.__setitem__(name, o))
want_groups = {"version", "num_target_cols", "targets", "raw_targets", "log_normals_targets", "target_factors",
               "target_variances", "fnt_control_matrix", "log_normals", "log_normals_pinv", "reduced_pon",
               "reduced_pon_pinv", "log_normals_singular_values"}
assert groups == want_groups, groups ^ want_groups
s, n = datasets["fnt_control_matrix/block0_values"].shape
S, T = datasets["log_normals/block0_values"].shape
K = datasets["reduced_pon/block0_values"].shape[0]
r = datasets["raw_targets/index"].shape[0]
want = {
    "version/values": ("f", (1,)), "num_target_cols/values": ("f", (1,)),
    "targets/block0_values": ("s", (3 * n,)), "raw_targets/block0_values": ("s", (3 * r,)),
    "log_normals_targets/block0_values": ("s", (3 * T,)), "target_factors/values": ("f", (n,)),
    "target_variances/block0_values": ("f", (T,)), "fnt_control_matrix/block0_values": ("f", (s, n)),
    "log_normals/block0_values": ("f", (S, T)), "log_normals_pinv/block0_values": ("f", (S, T)),
    "reduced_pon/block0_values": ("f", (K, T)), "reduced_pon_pinv/block0_values": ("f", (K, T)),
    "target_factors/index": ("s", (n,)), "raw_targets/index": ("s", (r,)), "reduced_pon/axis1": ("s", (T,)),
    "fnt_control_matrix/axis0": ("s", (s,)), "log_normals/block0_items": ("s", (S,)),
    "log_normals_singular_values/block0_values": ("f", (min(S, T),)),
}
assert set(datasets) == set(want), set(datasets) ^ set(want)
for name, (kind, shape) in want.items():
    d = datasets[name]
    assert d.shape == shape, (name, d.shape, shape)
    values = d[()]
    plist = d.id.get_create_plist()
    assert plist.get_layout() == h5py.h5d.CONTIGUOUS and plist.get_nfilters() == 0, (name, "default creation")
    if kind == "f":
        assert d.dtype == "<f8", (name, d.dtype)
    else:
        info = h5py.check_string_dtype(d.dtype)
        assert info is not None and info.length is None and info.encoding == "ascii", (name, "variable-length strings")
        assert all(isinstance(v, bytes) for v in values), name
assert f["version/values"][0] == 6.0 and f["num_target_cols/values"][0] == 3.0
if len(sys.argv) > 2:
    table = [l.rstrip("\n").split("\t") for l in open(sys.argv[2]) if not l.startswith("#") and not l.startswith("contig")]
    raw = [v.decode() for v in f["raw_targets/block0_values"][()]]
    names = [v.decode() for v in f["raw_targets/index"][()]]
    assert len(table) == r, (len(table), r)
    for i, row in enumerate(table):
        assert raw[3 * i: 3 * i + 3] == [row[0], str(int(row[1]) + 1), row[2]], (i, raw[3 * i: 3 * i + 3], row)
        assert names[i] == row[3]
print(n, s, T, S, K, r)
