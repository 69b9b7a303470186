#!/usr/bin/env python3
"""ESTIMATED_LIBRARY_SIZE per library within 1 of the peer's (the peer
truncates the root, we round it); with --histogram, our VALUE column equal to
the peer's CoverageMult within 1e-4 relative.
Usage: library_size_check.py OURS PEER [--histogram]"""
import sys


def tables(path):
    blocks, cur = [], None
    for line in open(path):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            cur = None
            continue
        f = line.split("\t")
        if cur is None:
            cur = [f]
            blocks.append(cur)
        else:
            cur.append(f)
    return blocks


def main():
    ours, peer = tables(sys.argv[1]), tables(sys.argv[2])
    ok = True
    o = {r[0]: r for r in ours[0][1:]}
    p = {r[0]: r for r in peer[0][1:]}
    io, ip = ours[0][0].index("ESTIMATED_LIBRARY_SIZE"), peer[0][0].index("ESTIMATED_LIBRARY_SIZE")
    for lib in p:
        if abs(int(o[lib][io]) - int(p[lib][ip])) > 1:
            print("library size of %s: %s vs %s" % (lib, o[lib][io], p[lib][ip]))
            ok = False
    if "--histogram" in sys.argv:
        oh = {float(r[0]): float(r[1]) for r in ours[1][1:]}
        ph = {float(r[0]): float(r[1]) for r in peer[1][1:]}
        for b, v in ph.items():
            if b in oh and abs(oh[b] - v) > 1e-4 * abs(v):
                print("histogram bin %s: %s vs %s" % (b, oh[b], v))
                ok = False
        if not set(oh) & set(ph):
            print("no common histogram bins")
            ok = False
    sys.exit(0 if ok else 1)


main()
