#!/usr/bin/env bash
# Makes ref.fa (+ .fai) beside this script: two random contigs, c1 of 6000
# and c2 of 3000 bases, for the realigner tests that build their reads from
# it. Needs python3 and samtools.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import random
rng = random.Random(4103)
with open("ref.fa", "w") as f:
    for name, length in (("c1", 6000), ("c2", 3000)):
        s = "".join(rng.choice("ACGT") for _ in range(length))
        f.write(">%s\n" % name)
        for i in range(0, length, 60):
            f.write(s[i:i + 60] + "\n")
PY
samtools faidx ref.fa
