#!/usr/bin/env bash
# Builds the release driver and runs it on the small bundled data: the
# ReadWriter algo copies demo/reads.bam into a sorted, indexed BAM.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

out="$PWD/demo-out"
mkdir -p "$out"
build/release/driver --version | tee "$out/version.txt"
build/release/driver -r demo/ref.fa -i demo/reads.bam --algo ReadWriter "$out/reads.out.bam" 2>"$out/driver.log"
echo "demo: outputs are in $out (reads.out.bam, reads.out.bam.bai, driver.log)"
if command -v samtools >/dev/null; then
  in=$(samtools view -c demo/reads.bam)
  got=$(samtools view -c "$out/reads.out.bam")
  same=$([ "$(samtools view demo/reads.bam | md5sum)" = "$(samtools view "$out/reads.out.bam" | md5sum)" ] &&
         echo "identical records" || echo "RECORDS DIFFER")
  echo "demo: input $in records, output $got records, $same"
fi
