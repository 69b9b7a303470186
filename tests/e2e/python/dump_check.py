#!/usr/bin/env python3
"""Compares the JSON dump of dump.py field by field with `samtools view` of
the same BAM (POS-1, QUAL-33, blocks from the CIGAR text).
Usage: dump_check.py DUMP SAM_TEXT_OF_BAM HEADER_TEXT"""
import json
import re
import struct
import sys

dump, view, header = sys.argv[1:4]
lines = open(dump).read().splitlines()
groups = json.loads(lines[0])
got = [json.loads(l) for l in lines[1:]]
rg = [dict(f.split(":", 1) for f in l.rstrip("\n").split("\t")[1:])
      for l in open(header) if l.startswith("@RG")]
errors = []
if groups != rg:
    errors.append("read_groups %r != %r" % (groups, rg))


def f32(x):
    return struct.unpack("<f", struct.pack("<f", float(x)))[0]


def aux_value(typ, text):
    if typ == "i":
        return int(text)
    if typ == "f":
        return f32(text)
    if typ == "B":
        sub, *vals = text.split(",")
        return [f32(v) if sub == "f" else int(v) for v in vals]
    return text


def blocks(pos, cigar):
    out, ref, q = [], pos, 0
    for n, op in re.findall(r"(\d+)([MIDNSHP=XB])", cigar):
        n = int(n)
        if op == "H" or op == "P":
            continue
        r2 = ref + n if op in "MDN=X" else ref
        q2 = q + n if op in "MIS=X" else q
        out.append([op, ref, r2, q, q2])
        ref, q = r2, q2
    return out, ref


want = []
for l in open(view):
    f = l.rstrip("\n").split("\t")
    pos = int(f[3]) - 1
    blk, end = blocks(pos, f[5]) if f[5] != "*" else ([], pos)
    tags = [(t[:2], t[3], t[5:]) for t in f[11:]]
    aux = [[t, aux_value(ty, v)] for t, ty, v in tags]
    rgid = dict((t, v) for t, _, v in tags).get("RG")
    n = len(f[9]) if f[9] != "*" else 0
    want.append({
        "name": f[0], "flags": int(f[1]), "chr": None if f[2] == "*" else f[2], "start": pos,
        "end": end if f[5] != "*" else None, "mate_chr": {"*": None, "=": f[2]}.get(f[6], f[6]),
        "mate_start": (int(f[7]) - 1) % 2 ** 32, "insert_size": int(f[8]), "map_qual": int(f[4]),
        "cigar": f[5], "bases": f[9] if n else None,
        "quals": (None if not n else [255] * n if f[10] == "*" else [ord(c) - 33 for c in f[10]]),
        "cigar_blocks": blk, "group": next((g for g in rg if g["ID"] == rgid), None),
        "aux": aux, "aux_by_tag": {t: v for t, v in aux}})

if len(got) != len(want):
    errors.append("%d reads dumped, samtools has %d" % (len(got), len(want)))
for g, w in zip(got, want):
    for k, v in w.items():
        if k == "end" and v is None:
            continue  # an unmapped read's end is the reader's own choice
        if g.get(k) != v:
            errors.append("%s %s: %r != %r" % (w["name"], k, g.get(k), v))
for e in errors:
    print("FAILED:", e, file=sys.stderr)
sys.exit(1 if errors else 0)
