#!/usr/bin/env python3
"""Damaged copies of a panel file for the CNV e2e checks.

Usage: cnv_pon_damage.py GOOD.h5 KIND OUT.h5
KIND: nan_pinv / inf_reduced (one value of reduced_pon_pinv / reduced_pon made
NaN / inf in place), flipped (one byte of /target_factors/values changed: a
panel with a checksum finds it), rewritten (every string dataset written again
by h5py, variable-length, and any /checksum dropped: the layout as another
program writes it), heap (one heap reference of /raw_targets/index pointed past
the end of the file).
"""
import shutil
import struct
import sys

import h5py

good, kind, out = sys.argv[1:4]
shutil.copy(good, out)


def offset(dataset):
    with h5py.File(out, "r") as f:
        return f[dataset].id.get_offset()


def patch(at, data):
    with open(out, "r+b") as f:
        f.seek(at)
        f.write(data)


if kind == "nan_pinv":
    patch(offset("reduced_pon_pinv/block0_values") + 8, struct.pack("<d", float("nan")))
elif kind == "inf_reduced":
    patch(offset("reduced_pon/block0_values"), struct.pack("<d", float("inf")))
elif kind == "flipped":
    at = offset("target_factors/values") + 3
    with open(out, "rb") as f:
        f.seek(at)
        b = f.read(1)[0]
    patch(at, bytes([b ^ 1]))
elif kind == "rewritten":
    with h5py.File(out, "r+") as f:
        names = []
        f.visititems(lambda n, o: names.append(n) if isinstance(o, h5py.Dataset) and o.dtype.kind in "SO" else None)
        for n in names:
            values = list(f[n][()])
            del f[n]
            f.create_dataset(n, data=values, dtype=h5py.string_dtype("ascii"))
        if "checksum" in f:
            del f["checksum"]
elif kind == "heap":
    patch(offset("raw_targets/index") + 4, struct.pack("<Q", 1 << 40))
else:
    sys.exit("unknown kind " + kind)
