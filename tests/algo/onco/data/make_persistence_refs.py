#!/usr/bin/python3
"""Persistence pairs of 1,000 random float series (persistence_refs.inc).

Written from the definition, independently of the sweep with edge labels:
positions enter in ascending (value, index) order; each joins the basins of
its entered neighbours (union-find); where two basins meet at position i the
one with the younger minimum (larger (value, index)) dies, giving the pair
(its minimum, i) with persistence value[i] - value[minimum] in float32.
Pairs are sorted by (persistence, minimum index).

Series come from a splitmix64 stream (seed 20261127) that the C++ test
replays: length 1 + x % 64; even-numbered series draw from nine levels
(x % 9) / 4 - 1 (many ties), odd ones (x >> 40) / 2^24. Per series the
global minimum, the number of pairs and an FNV-1a style hash of the pairs
(h = (h ^ v) * 0x100000001B3 over min index, max index and the float bits of
the persistence) are written; the pairs of the first 20 series in full.
Run: /usr/bin/python3 make_persistence_refs.py > persistence_refs.inc
"""
import struct

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[3]))  # tests/splitmix64.py
from splitmix64 import MASK, SplitMix64

SERIES = 1000
LISTED = 20


def series(rng, number):
    n = 1 + rng.next() % 64
    if number % 2 == 0:
        return [np.float32((rng.next() % 9) / 4.0 - 1.0) for _ in range(n)]
    return [np.float32((rng.next() >> 40) / float(1 << 24)) for _ in range(n)]


def pairs(values):
    n = len(values)
    parent = list(range(n))
    entered = [False] * n

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    def key(i):
        return (values[i], i)

    # The root of each basin is its minimum.
    result = []
    for i in sorted(range(n), key=key):
        entered[i] = True
        for j in (i - 1, i + 1):
            if 0 <= j < n and entered[j]:
                a, b = find(i), find(j)
                if a == b:
                    continue
                young, old = (a, b) if key(a) > key(b) else (b, a)
                if young != i:
                    result.append((young, i, np.float32(values[i] - values[young])))
                parent[young] = old
    result.sort(key=lambda p: (p[2], p[0]))
    return result


def fnv(ps):
    h = 0xcbf29ce484222325
    for lo, hi, persistence in ps:
        for v in (lo, hi, struct.unpack("<I", struct.pack("<f", persistence))[0]):
            h = ((h ^ v) * 0x100000001B3) & MASK
    return h


def main():
    rng = SplitMix64(20261127)
    print("// Made by make_persistence_refs.py (numpy %s); do not edit." % np.__version__)
    print("struct PersistenceRef { int globalMin; int numPairs; unsigned long long hash; };")
    rows, listed = [], []
    for number in range(SERIES):
        values = series(rng, number)
        ps = pairs(values)
        global_min = min(range(len(values)), key=lambda i: (values[i], i))
        rows.append("    {%d, %d, 0x%xull}," % (global_min, len(ps), fnv(ps)))
        if number < LISTED:
            listed.append("    {%s}," % ", ".join("{%d, %d, %sf}" % (lo, hi, float(p).hex()) for lo, hi, p in ps))
    print("const PersistenceRef kPersistenceRefs[] = {")
    print("\n".join(rows))
    print("};")
    print("struct ListedPair { int minIndex; int maxIndex; float persistence; };")
    print("const std::vector<ListedPair> kListedPairs[] = {")
    print("\n".join(listed))
    print("};")


if __name__ == "__main__":
    main()
