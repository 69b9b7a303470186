#!/usr/bin/python3
"""Independent locus values of RErovivududa at isolated fixture SNVs and
indels, from pysam pileups of both BAMs, compared with the driver's dbgloc
"At locus" and "is active" lines: the rules of tn_novo_scan_check.py (the
adapter clip of short pairs, boundary marks next to I/D/S, tumor MAPQ >= 20,
normal any MAPQ, reads without a read group normal) with this caller's
thresholds: bases above MIN_BASE_QUAL (default 10), deletions only when
MIN_BASE_QUAL <= 29, tumor fraction at least 1e-5 (as a float).

  rerovivududa_scan_check.py TUMOR_BAM NORMAL_BAM REF_FA SOMATIC_TRUTH GERMLINE_TRUTH DBG_LOG [MIN_BASE_QUAL]
Checks 30 SNVs and 10 indels with no other variant within 100 bases: the
planted (somatic) ones first, then germline ones where the planted are too
few (the 60-kb fixture has 19 and 8 such). Exits 77 when pysam is missing.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tn_novo_scan_check as rules  # noqa: E402  (exits 77 without pysam)

SNVS, INDELS, ISOLATION = 30, 10, 100


def main():
    tumor, normal, fa, somatic, germline, log = sys.argv[1:7]
    rules.MIN_BASE_QUAL = int(sys.argv[7]) if len(sys.argv) > 7 else 10
    rules.MIN_FRACTION = 9.999999747378752e-06  # 1e-5 as a float
    near = rules.isolated(rules.variants([somatic, germline]), ISOLATION)
    planted = set(rules.variants([somatic]))
    near.sort(key=lambda v: v not in planted)  # stable: planted first, each part by POS
    snvs = [v for v in near if v[2] == v[3]][:SNVS]
    indels = [v for v in near if v[2] != v[3]][:INDELS]
    if len(snvs) < SNVS or len(indels) < INDELS:
        sys.exit("only %d isolated SNVs and %d indels" % (len(snvs), len(indels)))
    sys.exit(rules.check([tumor, normal], fa, sorted(snvs + indels, key=lambda v: v[1]), log, SNVS + INDELS))


if __name__ == "__main__":
    main()
