#!/usr/bin/env python3
"""Mate fixes against the peer's FixMateInformation: every record the peer
changed gets the peer's flag and TLEN from us (TLEN 0 where the peer writes
+-1 for coinciding 5' ends), no other record changes, and the printed
u_errors and r_errors equal the numbers of 0x8 and 0x20 bits we changed.
Usage: fixmate_check.py BROKEN_BAM FIXED_BAM PEER_CHANGES DRIVER_LOG"""
import subprocess
import sys


def load(bam):
    out = subprocess.run(["samtools", "view", bam], capture_output=True, text=True, check=True).stdout
    d = {}
    for line in out.splitlines():
        f = line.split("\t", 9)
        d[(f[0], int(f[1]) & 0xC0)] = (int(f[1]), int(f[8]))
    return d


def main():
    before, after = load(sys.argv[1]), load(sys.argv[2])
    peer = {}
    for line in open(sys.argv[3]):
        n, f0, t0, f1, t1 = line.split()
        peer[(n, int(f1) & 0xC0)] = (int(f1), int(t1))
    bad = u = r = 0
    for k, was in before.items():
        now = after[k]
        want = peer.get(k, was)
        if abs(want[1]) == 1 and now[1] == 0:
            want = (want[0], 0)
        if now != want:
            bad += 1
            if bad <= 10:
                print("differs:", k, "before", was, "ours", now, "peer", want)
        u += (now[0] ^ was[0]) & 0x8 != 0
        r += (now[0] ^ was[0]) & 0x20 != 0
    log = open(sys.argv[4]).read()
    printed_u = sum(int(l.split()[1]) for l in log.splitlines() if l.startswith("u_errors "))
    printed_r = sum(int(l.split()[1]) for l in log.splitlines() if l.startswith("r_errors "))
    print("fixmate: %d peer changes, %d records differ, u_errors %d/%d, r_errors %d/%d" %
          (len(peer), bad, printed_u, u, printed_r, r))
    sys.exit(0 if bad == 0 and printed_u == u and printed_r == r else 1)


main()
