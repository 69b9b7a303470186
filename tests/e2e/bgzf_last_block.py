#!/usr/bin/env python3
"""Prints the offset of the last data block of a BGZF file (the block before
its end-of-file block), where a cut leaves a truncated file."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
at, starts = 0, []
while at < len(data):
    starts.append(at)
    at += struct.unpack("<H", data[at + 16:at + 18])[0] + 1
print(starts[-2])
