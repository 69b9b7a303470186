#!/usr/bin/env python3
"""The body Somavix's output merge should give, from its two parts.

Usage: somavix_merge_oracle.py REF.fa.fai SMALL.vcf[.gz] SV.vcf[.gz] EXT OUT.vcf[.gz]

SMALL is the small-variant caller's VCF on its own (_TNnovo), SV the SV core's
(_SvCore) with the same settings. Expected: the SV records whose FILTER is "."
or "PASS", and the small-variant records that overlap no mask interval of
such a record (its extent, widened by CIPOS/CIEND when IMPRECISE, plus EXT on
both sides, from 0) when EXT is not 0; in reference order, an SV record
before a small-variant record at its position, each input's order kept.
Prints the counts; exits 1 when OUT's body differs.
"""
import gzip
import sys


def data_lines(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        return [line for line in f if not line.startswith("#")]


def first_number(text):
    digits = ""
    for c in text:
        if c in "-+" and not digits:
            digits = c
        elif c.isdigit():
            digits += c
        else:
            break
    try:
        return int(digits)
    except ValueError:
        return 0


def mask(fields, ext):
    start = int(fields[1]) - 1
    end = start + len(fields[3])
    info = fields[7]
    for kv in info.split(";"):
        if kv.startswith("END="):
            end = first_number(kv[4:])
            break
    if "IMPRECISE" in info:
        if "CIPOS=" in info:
            start = max(start + first_number(info.split("CIPOS=", 1)[1]), 0)
        if "CIEND=" in info and "," in info.split("CIEND=", 1)[1]:
            end = max(end + first_number(info.split("CIEND=", 1)[1].split(",", 1)[1]), 0)
    return max(start - ext, 0), end + ext


def extent(fields):
    start = int(fields[1]) - 1
    for kv in fields[7].split(";"):
        if kv.startswith("END="):
            return start, int(kv[4:])
    return start, start + len(fields[3])


def main():
    fai, small_path, sv_path, ext, out_path = sys.argv[1:6]
    ext = int(ext)
    order = {line.split("\t")[0]: i for i, line in enumerate(open(fai))}
    sv = [l for l in data_lines(sv_path) if l.split("\t")[6] in (".", "PASS")]
    failing = len(data_lines(sv_path)) - len(sv)
    masks = {}
    for l in sv:
        f = l.split("\t")
        masks.setdefault(f[0], []).append(mask(f, ext))
    small, dropped = [], 0
    for l in data_lines(small_path):
        f = l.split("\t")
        s, e = extent(f)
        if ext and any(s < me and ms < e for ms, me in masks.get(f[0], [])):
            dropped += 1
        else:
            small.append(l)
    keyed = [((order[l.split("\t")[0]], int(l.split("\t")[1]), 0, i), l) for i, l in enumerate(sv)]
    keyed += [((order[l.split("\t")[0]], int(l.split("\t")[1]), 1, i), l) for i, l in enumerate(small)]
    expected = [l for _, l in sorted(keyed)]
    got = data_lines(out_path)
    print(f"small {len(small) + dropped} dropped {dropped} sv passing {len(sv)} sv other {failing} out {len(got)}")
    if got != expected:
        for i, (a, b) in enumerate(zip(got, expected)):
            if a != b:
                print(f"first difference at record {i + 1}:\n got      {a.rstrip()}\n expected {b.rstrip()}")
                break
        else:
            print(f"lengths differ: got {len(got)} expected {len(expected)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
