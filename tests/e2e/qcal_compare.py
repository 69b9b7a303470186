#!/usr/bin/python3
"""Compares two calibration tables in this toolkit's format (the peer's
converted by convert_peer_table.py) row by row, independent of row order.

    qcal_compare.py OURS THEIRS [--max-report N] [--quiet]

Rows must be the same; observations equal; errors within 0.01 or 0.5 %;
empirical and estimated qualities within 0.01; the same Quantized column.
Prints every difference (up to --max-report) and a summary; exits 1 when any.
"""
import argparse
import sys

from qcal_model import load_table as load

KEYS = {"RecalTable0": (0, 1), "RecalTable1": (0, 1, 2), "RecalTable2": (0, 1, 2, 3, 4)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ours")
    ap.add_argument("theirs")
    ap.add_argument("--max-report", type=int, default=20)
    a = ap.parse_args()
    ours, theirs = load(a.ours), load(a.theirs)
    diffs = []
    q1 = {r[0]: r[2] for r in ours["Quantized"]}
    q2 = {r[0]: r[2] for r in theirs["Quantized"]}
    for q in sorted(set(q1) | set(q2), key=int):
        if q1.get(q) != q2.get(q):
            diffs.append("Quantized %s: %s vs %s" % (q, q1.get(q), q2.get(q)))
    checked = 0
    for table, key in KEYS.items():
        mine = {tuple(r[k] for k in key): r for r in ours[table]}
        other = {tuple(r[k] for k in key): r for r in theirs[table]}
        for k in sorted(set(mine) - set(other)):
            diffs.append("%s row only in ours: %s" % (table, "\t".join(mine[k])))
        for k in sorted(set(other) - set(mine)):
            diffs.append("%s row only in theirs: %s" % (table, "\t".join(other[k])))
        for k in sorted(set(mine) & set(other)):
            x, y = mine[k], other[k]
            checked += 1
            obs, err = len(x) - 2, len(x) - 1
            quals = [2, 3] if table == "RecalTable0" else [3] if table == "RecalTable1" else [5]
            bad = x[obs] != y[obs].split(".")[0]
            e1, e2 = float(x[err]), float(y[err])
            bad |= abs(e1 - e2) > 0.01 and abs(e1 - e2) > 0.005 * max(abs(e1), abs(e2))
            bad |= any(abs(float(x[c]) - float(y[c])) > 0.01 + 1e-9 for c in quals)
            if bad:
                diffs.append("%s differs:\n  ours   %s\n  theirs %s" % (table, "\t".join(x), "\t".join(y)))
    for d in diffs[:a.max_report]:
        print(d)
    print("qcal_compare: %d rows compared, %d differences" % (checked, len(diffs)))
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
