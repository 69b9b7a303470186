#!/usr/bin/env python3
"""Damaged copies of a text part: each line removed, cut after each line (the
first k lines kept, k from 0), and seeded single-bit flips.

usage: text_part_damage.py PART OUTDIR SEED FLIPS
Writes OUTDIR/gone<k>-<name> (line k, 1-based, removed), OUTDIR/cut<k>-<name>
and OUTDIR/flip<bit>-<name>, and prints one line per copy: its path, its
kind (gone, cut or flip) and k or the bit.
"""
import os
import sys

# The source tree gets no __pycache__ from the import.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from splitmix64 import SplitMix64  # noqa: E402


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    part, out, seed, flips = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), int(sys.argv[4])
    with open(part, "rb") as f:
        data = f.read()
    lines = data.splitlines(keepends=True)
    name = os.path.basename(part)
    os.makedirs(out, exist_ok=True)

    def write(kind, k, body):
        path = os.path.join(out, f"{kind}{k}-{name}")
        with open(path, "wb") as f:
            f.write(body)
        print(f"{path}\t{kind}\t{k}")

    for k in range(len(lines)):
        write("gone", k + 1, b"".join(lines[:k] + lines[k + 1:]))
    for k in range(len(lines)):
        write("cut", k, b"".join(lines[:k]))
    rng = SplitMix64(seed)
    done = set()
    while len(done) < min(flips, len(data) * 8):
        bit = rng.next() % (len(data) * 8)
        if bit in done:
            continue
        done.add(bit)
        flipped = bytearray(data)
        flipped[bit // 8] ^= 1 << (bit % 8)
        write("flip", bit, bytes(flipped))


if __name__ == "__main__":
    main()
