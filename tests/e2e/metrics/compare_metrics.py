#!/usr/bin/env python3
"""Compares one of our metrics tables with a block of a peer's metrics file.

Our file: a "#QuorvaleCommandLine: " line, then tables, each a header line,
rows and an empty line (--table picks one, 0-based). The peer's file: blocks
headed "## METRICS CLASS ..." or "## HISTOGRAM ..." (--peer-block picks the
kind, --peer-index the n-th of that kind).

Columns are matched by name (--rename OURS=PEER; --only-ours and --only-peer
list the columns one side has alone; any other unmatched column is an error),
rows by the key columns (--key, in our names). Integers must be equal; reals
may differ by one unit of the coarser printed precision; "?", "nan" and
"-nan" are NaN and equal to each other. --peer-empty gives the value that
stands for the peer's empty cells; --one-sided says what a row that one side
has alone means: "error" (default), "ours" (rows only we have are allowed),
"peer" (rows only the peer has are allowed) or "both". --where COL=VALUE keeps
the peer's rows with that value (peer column names). --skip leaves columns out
of the comparison, COL@KEY only in the row with that key (KEY: the key values
joined by "/"); the caller checks them some other way. --rel-tolerance
COL=R also accepts reals of that column within R times the peer's value (for
values derived from a count where the peer is known to differ). --round COL
rounds the peer's reals of that column to the nearest whole number (halves
away from zero) first, for columns we write as whole numbers.

Standard library only. Exit status 0 when the tables agree, 1 otherwise (the
differences on standard error), 2 on bad usage or unreadable files.
"""
import argparse
import math
import re
import sys

NAN_TOKENS = {"?", "nan", "-nan", "NaN", "-NaN"}


def read_ours(path, index):
    with open(path) as f:
        lines = f.read().split("\n")
    if not lines or not lines[0].startswith("#QuorvaleCommandLine: "):
        raise ValueError("%s: no command-line line" % path)
    tables, current = [], None
    for line in lines[1:]:
        if current is None:
            current = [line]
        elif line == "":
            tables.append(current)
            current = None
        else:
            current.append(line)
    if current is not None and current != [""]:
        tables.append(current)
    if index >= len(tables):
        raise ValueError("%s: no table %d (%d tables)" % (path, index, len(tables)))
    return split_table(tables[index])


def read_peer(path, kind, index):
    with open(path) as f:
        lines = f.read().split("\n")
    blocks, i = [], 0
    while i < len(lines):
        if lines[i].startswith("## " + kind):
            j = i + 1
            block = []
            while j < len(lines) and lines[j] != "" and not lines[j].startswith("## "):
                block.append(lines[j])
                j += 1
            blocks.append(block)
            i = j
        else:
            i += 1
    if index >= len(blocks):
        raise ValueError("%s: no '## %s' block %d" % (path, kind, index))
    return split_table(blocks[index])


def split_table(lines):
    header = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[1:]]
    return header, rows


def is_int(text):
    return re.fullmatch(r"[+-]?\d+", text) is not None


def unit_of(text):
    """One unit of the last printed digit of a real."""
    m = re.fullmatch(r"[+-]?(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?", text)
    if not m:
        return None
    decimals = len(m.group(2) or "")
    exponent = int(m.group(3) or 0)
    return 10.0 ** (exponent - decimals)


def same_value(a, b, rel=0.0):
    if a == b:
        return True
    if a in NAN_TOKENS or b in NAN_TOKENS:
        return a in NAN_TOKENS and b in NAN_TOKENS
    if is_int(a) and is_int(b):
        return int(a) == int(b)
    ua, ub = unit_of(a), unit_of(b)
    if ua is None or ub is None:
        return False
    x, y = float(a), float(b)
    if math.isinf(x) or math.isinf(y):
        return x == y
    return abs(x - y) <= max(max(ua, ub) * (1 + 1e-9), rel * abs(y))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--ours", required=True)
    p.add_argument("--table", type=int, default=0)
    p.add_argument("--peer", required=True)
    p.add_argument("--peer-block", default="METRICS CLASS")
    p.add_argument("--peer-index", type=int, default=0)
    p.add_argument("--key", default="", help="comma-separated key columns (our names); none: row order")
    p.add_argument("--rename", action="append", default=[], metavar="OURS=PEER")
    p.add_argument("--only-ours", action="append", default=[], metavar="COL")
    p.add_argument("--only-peer", action="append", default=[], metavar="COL")
    p.add_argument("--skip", action="append", default=[], metavar="COL")
    p.add_argument("--rel-tolerance", action="append", default=[], metavar="COL=R")
    p.add_argument("--round", action="append", default=[], metavar="COL")
    p.add_argument("--peer-empty", default=None, metavar="VALUE")
    p.add_argument("--one-sided", choices=["error", "ours", "peer", "both"], default="error")
    p.add_argument("--where", action="append", default=[], metavar="COL=VALUE")
    a = p.parse_args()

    def cols(values):
        out = []
        for v in values:
            out.extend(x for x in v.split(",") if x)
        return out

    try:
        ours_header, ours_rows = read_ours(a.ours, a.table)
        peer_header, peer_rows = read_peer(a.peer, a.peer_block, a.peer_index)
    except (OSError, ValueError) as e:
        print("compare_metrics: %s" % e, file=sys.stderr)
        return 2

    for w in a.where:
        col, _, value = w.partition("=")
        if col not in peer_header:
            print("compare_metrics: no peer column %s" % col, file=sys.stderr)
            return 2
        k = peer_header.index(col)
        peer_rows = [r for r in peer_rows if k < len(r) and r[k] == value]

    rename = dict(r.split("=", 1) for r in a.rename)
    only_ours, only_peer, skip = set(cols(a.only_ours)), set(cols(a.only_peer)), set(cols(a.skip))
    problems = []
    pairs = []  # (our column index, peer column index, our name)
    for i, name in enumerate(ours_header):
        if name == "":
            continue  # the empty column after a trailing tab
        peer_name = rename.get(name, name)
        if name in only_ours:
            continue
        if peer_name not in peer_header:
            problems.append("column %s: not in the peer's table" % name)
            continue
        if name not in skip:
            pairs.append((i, peer_header.index(peer_name), name))
    matched_peer = {rename.get(n, n) for n in ours_header}
    for name in peer_header:
        if name and name not in matched_peer and name not in only_peer:
            problems.append("column %s: only in the peer's table" % name)

    rel = {}
    for r in a.rel_tolerance:
        col, _, value = r.partition("=")
        for c in col.split(","):
            rel[c] = float(value)
    keys = cols([a.key])
    rounded = set(cols(a.round))

    def key_of(row, header, names):
        return tuple(row[header.index(n)] if header.index(n) < len(row) else "" for n in names)

    if keys:
        try:
            ours_by_key = {key_of(r, ours_header, keys): r for r in ours_rows}
            peer_keys = [rename.get(k, k) for k in keys]
            peer_by_key = {key_of(r, peer_header, peer_keys): r for r in peer_rows}
        except ValueError as e:
            print("compare_metrics: key column missing: %s" % e, file=sys.stderr)
            return 2
    else:
        ours_by_key = {(str(i),): r for i, r in enumerate(ours_rows)}
        peer_by_key = {(str(i),): r for i, r in enumerate(peer_rows)}
    for k in ours_by_key:
        if k not in peer_by_key and a.one_sided not in ("ours", "both"):
            problems.append("row %s: only in ours" % "/".join(k))
    for k in peer_by_key:
        if k not in ours_by_key and a.one_sided not in ("peer", "both"):
            problems.append("row %s: only in the peer's" % "/".join(k))

    compared = 0
    for k, ours in ours_by_key.items():
        peer = peer_by_key.get(k)
        if peer is None:
            continue
        compared += 1
        for i, j, name in pairs:
            if "%s@%s" % (name, "/".join(k)) in skip:
                continue
            x = ours[i] if i < len(ours) else ""
            y = peer[j] if j < len(peer) else ""
            if y == "" and a.peer_empty is not None:
                y = a.peer_empty
            if name in rounded and y not in NAN_TOKENS and y != "":
                v = float(y)
                y = str(int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1))
            if not same_value(x, y, rel.get(name, 0.0)):
                problems.append("row %s, column %s: ours %s, peer %s" % ("/".join(k), name, x, y))

    if problems:
        for line in problems[:50]:
            print("compare_metrics: " + line, file=sys.stderr)
        if len(problems) > 50:
            print("compare_metrics: ... %d more" % (len(problems) - 50), file=sys.stderr)
        return 1
    if compared == 0:
        print("compare_metrics: no row compared", file=sys.stderr)
        return 1
    print("compare_metrics: %d rows, %d columns agree" % (compared, len(pairs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
