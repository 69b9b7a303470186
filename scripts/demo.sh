#!/usr/bin/env bash
# Builds the release driver and runs it on the small bundled data: one pass
# copies demo/reads.bam into a sorted, indexed BAM and writes alignment
# metrics, a second calls SNPs and indels with Zurudurev, a third with
# Zovidudiru. Only the driver is built: no tests, no benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
start=$SECONDS
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target driver
echo "demo: driver built in $((SECONDS - start)) s on $(nproc) cores"

out="$PWD/demo-out"
mkdir -p "$out"
build/release/driver --version | tee "$out/version.txt"
build/release/driver -r demo/ref.fa -i demo/reads.bam --algo ReadWriter "$out/reads.out.bam" \
  --algo AlignmentStat "$out/aln_metrics.txt" --algo InsertSizeMetricAlgo "$out/is_metrics.txt" 2>"$out/driver.log"
build/release/driver -r demo/ref.fa -i demo/reads.bam --algo Zurudurev --var_type both "$out/calls.vcf.gz" 2>"$out/caller.log"
build/release/driver -r demo/ref.fa -i demo/reads.bam --algo Zovidudiru "$out/zovidudiru.vcf.gz" 2>"$out/zovidudiru.log"
echo "demo: outputs are in $out (reads.out.bam, reads.out.bam.bai, aln_metrics.txt, is_metrics.txt," \
  "calls.vcf.gz, zovidudiru.vcf.gz, driver.log, caller.log, zovidudiru.log)"
if command -v samtools >/dev/null; then
  in=$(samtools view -c demo/reads.bam)
  got=$(samtools view -c "$out/reads.out.bam")
  same=$([ "$(samtools view demo/reads.bam | md5sum)" = "$(samtools view "$out/reads.out.bam" | md5sum)" ] &&
         echo "identical records" || echo "RECORDS DIFFER")
  echo "demo: input $in records, output $got records, $same"
fi
count() { zcat "$1" | awk '!/^#/ { n++; if (length($4) != length($5)) i++ } END { printf "%d variants called, %d of them indels", n, i }'; }
echo "demo: Zurudurev: $(count "$out/calls.vcf.gz")"
echo "demo: Zovidudiru: $(count "$out/zovidudiru.vcf.gz")"
