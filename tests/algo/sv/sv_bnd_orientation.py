#!/usr/bin/env python3
"""Breakend ALTs of a junction, derived from the VCF 4.2 breakend rules.

Reads junctions on standard input, one a line:
  CHROM_A POS_A REF_A KEEP_A INS_A CHROM_B POS_B REF_B KEEP_B INS_B
KEEP is the side of the breakpoint base on which the joined piece of that
chromosome lies ("left": the piece ends at the base, "right": it starts at
it); INS is the inserted sequence as read at that breakend, "." for none.
Prints the two ALTs of each junction, "ALT_A ALT_B".

VCF 4.2, section 5.4 (t the REF base, p the mate position):
  t[p[  the piece extending to the right of p is joined after t
  t]p]  the reverse complement of the piece extending left of p is joined after t
  ]p]t  the piece extending left of p is joined before t
  [p[t  the reverse complement of the piece extending right of p is joined before t
so the mate and inserted bases follow t when t's own piece ends at t (keep
left) and precede it otherwise, and the bracket opens towards the mate's
piece: '[' when it extends right of p, ']' when it extends left.
"""
import sys

# (keep of t, keep of the mate) -> template of VCF 4.2
RULES = {
    ("left", "right"): "t[p[",
    ("left", "left"): "t]p]",
    ("right", "left"): "]p]t",
    ("right", "right"): "[p[t",
}


def breakend_alt(ref, keep, ins, mate_chrom, mate_pos, mate_keep):
    template = RULES[(keep, mate_keep)]
    mate = "%s:%d" % (mate_chrom, mate_pos)
    ins = "" if ins == "." else ins
    # The inserted bases lie between t and the mate.
    if template.startswith("t"):
        return ref + ins + template[1] + mate + template[3]
    return template[0] + mate + template[2] + ins + ref


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        ca, pa, ra, ka, ia, cb, pb, rb, kb, ib = f
        alt_a = breakend_alt(ra, ka, ia, cb, int(pb), kb)
        alt_b = breakend_alt(rb, kb, ib, ca, int(pa), ka)
        print(alt_a, alt_b)


if __name__ == "__main__":
    main()
