#!/usr/bin/python3
"""Converts a peer's recalibration table (GATKReport v1.1 text layout: space
aligned, "#:GATKTable" heads) into this toolkit's calibration table format
(tab separated, "#:QUORVALE_QCAL_TABLE" heads), row for row.

    convert_peer_table.py [--rename OLD=NEW ...] [--cells cells.tsv] in[.gz] out

--rename replaces read-group names (the peer names groups by platform unit).
--cells also writes every RecalTable cell of the input, as read from the
input itself: table, read group, quality, covariate value, covariate name,
event, observations, errors (one tab-separated line each).
"""
import argparse
import gzip
import sys

NAMES = ["Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"]
PREFIX = "#:QUORVALE_QCAL_TABLE:"


def read_tables(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        lines = f.read().split("\n")
    if not lines[0].startswith("#:GATKReport.v1.1:"):
        sys.exit("%s: not a GATKReport v1.1 table" % path)
    count = int(lines[0].split(":")[2])
    tables, i = [], 1
    for _ in range(count):
        head = lines[i].split(":")
        name = lines[i + 1].split(":")[2]
        description = ":".join(lines[i + 1].split(":")[3:])
        columns, rows = int(head[2]), int(head[3])
        header = lines[i + 2].split()
        body = []
        for line in lines[i + 3:i + 3 + rows]:
            # Only the last column of Arguments may hold a value; split the key off.
            body.append(line.split(None, columns - 1) if name == "Arguments" else line.split())
            body[-1] = [v.strip() for v in body[-1]]
        tables.append((name, description, header, body))
        i += 3 + rows + 1
    return tables


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rename", action="append", default=[])
    ap.add_argument("--cells")
    ap.add_argument("input")
    ap.add_argument("output")
    a = ap.parse_args()
    rename = dict(r.split("=", 1) for r in a.rename)
    tables = read_tables(a.input)
    out = ["#:QUORVALE_QCAL_TABLE.V1:%d" % len(tables)]
    cells = []
    for name, description, header, body in tables:
        if name.startswith("RecalTable"):
            body = [[rename.get(r[0], r[0])] + r[1:] for r in body]
        head = "%s%d:%d" % (PREFIX, len(header), len(body)) + (";" if name == "Arguments" else "")
        out += [head, PREFIX + name + ":" + description, "\t".join(header)]
        out += ["\t".join(r) for r in body]
        out.append("")
        for r in body:
            if name == "RecalTable0":
                cells.append([name, r[0], "", "", "", r[1], r[4], r[5]])
            elif name == "RecalTable1":
                cells.append([name, r[0], r[1], "", "", r[2], r[4], r[5]])
            elif name == "RecalTable2":
                cells.append([name, r[0], r[1], r[2], r[3], r[4], r[6], r[7]])
    with open(a.output, "w") as f:
        f.write("\n".join(out) + "\n")
    if a.cells:
        with open(a.cells, "w") as f:
            for c in cells:
                f.write("\t".join(c) + "\n")


if __name__ == "__main__":
    main()
