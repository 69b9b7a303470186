#!/usr/bin/env python3
"""Nothing lost by a CRAM round trip: compares SAM records field by field.

usage: cram_tag_multiset.py [--seq-star-filled] [--unknown-rg] INPUT.sam DECODED.sam CALMD.sam

DECODED is our CRAM read back without MD/NM regeneration. Fields 1-11 must
match; tags compare as multisets: every input tag must come back with its
value, except MD and NM equal to what calmd computes (the decoder makes them
again), and nothing may appear that the input lacked. --seq-star-filled: a
SEQ of "*" may come back as bases (versions that cannot store its absence).
Unmapped reads come back with mapping quality 0: the format keeps none.
--unknown-rg: a record without RG may come back in read group UNKNOWN (1.0).
"""
import sys


def records(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if not line.startswith("@")]


def tag_key(tag):
    # Integer types print as i whatever their BAM width.
    name, kind, value = tag.split(":", 2)
    return name, kind, value


def main():
    args = sys.argv[1:]
    star = "--seq-star-filled" in args
    unknown = "--unknown-rg" in args
    args = [a for a in args if not a.startswith("--")]
    original, decoded, calmd = (records(p) for p in args[:3])
    if not (len(original) == len(decoded) == len(calmd)):
        print(f"record counts differ: {len(original)} {len(decoded)} {len(calmd)}")
        return 1
    bad = 0
    for n, (a, b, c) in enumerate(zip(original, decoded, calmd), 1):
        if star and a[9] == "*" and b[9] != "*":
            b = b[:9] + ["*"] + b[10:]
        if int(a[1]) & 4 and b[4] == "0":
            b = b[:4] + [a[4]] + b[5:]  # no mapping quality is stored for unmapped reads
        if a[:11] != b[:11]:
            print(f"record {n}: fields differ\n  {a[:11]}\n  {b[:11]}")
            bad += 1
            continue
        regenerated = {t[:2]: t for t in c[11:] if t[:2] in ("MD", "NM")}
        ours = [tag_key(t) for t in b[11:]]
        for t in a[11:]:
            k = tag_key(t)
            if k in ours:
                ours.remove(k)
            elif t[:2] in ("MD", "NM") and regenerated.get(t[:2]) == t:
                continue
            else:
                print(f"record {n} ({a[0]}): tag {t} lost")
                bad += 1
        if unknown and not any(t.startswith("RG:Z:") for t in a[11:]) and ("RG", "Z", "UNKNOWN") in ours:
            ours.remove(("RG", "Z", "UNKNOWN"))
        for k in ours:
            print(f"record {n} ({a[0]}): tag {':'.join(k)} added")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
