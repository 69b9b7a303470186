#!/usr/bin/python3
"""numpy's float64 values of the Somavix caller's base-quality table.

For q = 0..256, e = 10^(-q/10), c = 1 - e, one line "q v0 .. v6":
log10(c), log10(c/2 + e/6), log10(e/3), c, c/3, e/3, log10(2c/3).

    /usr/bin/python3 make_qual_table.py > qual_table.txt   (Debian's python3-numpy 1.24)
"""
import numpy as np

print("# q log10(c) log10(c/2+e/6) log10(e/3) c c/3 e/3 log10(2c/3)")
with np.errstate(divide="ignore"):
    for q in range(257):
        e = np.power(10.0, -q / 10.0)
        c = 1.0 - e
        values = [np.log10(c), np.log10(c / 2 + e / 6), np.log10(e / 3), c, c / 3, e / 3, np.log10(2 * c / 3)]
        print(q, " ".join("-inf" if np.isneginf(v) else "%.17g" % v for v in values))
