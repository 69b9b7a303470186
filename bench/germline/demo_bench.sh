#!/usr/bin/env bash
# The bundled demo data against its planted truth: demo/make_data.sh's dwgsim
# command (same seed) is re-run to get sim.mutations.vcf, which is turned into
# a truth VCF (pl=3: 1/1, pl=1: 1|0, pl=2: 0|1), and Zovidudiru, Germlane
# (--var_type snp,indel), Zurudurev (--var_type both) and
# `bcftools mpileup | bcftools call -mv` on demo/reads.bam are scored with
# score.py, with the AD each writes at chr1:1478 (13 reads, all C).
# Usage: bench/germline/demo_bench.sh [RELEASE_BUILD_DIR] [OUTDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build/release}
driver=$(cd "$build" && pwd)/driver
out=${2:-$(mktemp -d)}
mkdir -p "$out"
for tool in dwgsim bcftools bgzip tabix /usr/bin/time; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
ref=$top/demo/ref.fa bam=$top/demo/reads.bam
# The line of demo/make_data.sh, run from the demo folder for the same reference path.
cmd=$(grep '^dwgsim ' "$top/demo/make_data.sh" | sed 's/ *>.*//; s|"\$tmp/sim"|'"$out"'/sim|')
(cd "$top/demo" && eval "$cmd" >/dev/null 2>&1)
awk 'BEGIN { OFS = "\t" }
     /^##/ { print; next }
     /^#CHROM/ { print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"; print $0, "FORMAT", "DEMO"; next }
     { pl = $8; sub(/.*pl=/, "", pl); sub(/;.*/, "", pl)
       print $0, "GT", (pl == 3 ? "1/1" : pl == 1 ? "1|0" : "0|1") }' "$out/sim.mutations.vcf" |
  bcftools sort -Oz -o "$out/truth.vcf.gz" 2>/dev/null
tabix -f -p vcf "$out/truth.vcf.gz"

measure() {
  /usr/bin/time -f "%U %S" -o "$out/time" sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  awk '{ printf "%.2f\n", $1 + $2 }' "$out/time"
}
cz=$(measure "$driver -t 1 -r $ref -i $bam --algo Zovidudiru $out/zovidudiru.vcf.gz")
cg=$(measure "$driver -t 1 -r $ref -i $bam --algo Germlane --var_type snp,indel $out/germlane.vcf.gz")
cu=$(measure "$driver -t 1 -r $ref -i $bam --algo Zurudurev --var_type both $out/zurudurev.vcf.gz")
cb=$(measure "bcftools mpileup -f $ref $bam -Ou | bcftools call -mv -Oz -o $out/bcftools.vcf.gz")
python3 "$here/score.py" --ref "$ref" --truth "$out/truth.vcf.gz" zovidudiru="$out/zovidudiru.vcf.gz" \
  germlane="$out/germlane.vcf.gz" zurudurev="$out/zurudurev.vcf.gz" bcftools="$out/bcftools.vcf.gz"
echo
echo "| calls | records | CPU s -t 1 | chr1:1478 GT:AD (bcftools GT:DP4) |"
echo "|---|---|---|---|"
for x in zovidudiru:$cz germlane:$cg zurudurev:$cu bcftools:$cb; do
  name=${x%%:*}
  n=$(bcftools view -H "$out/$name.vcf.gz" | wc -l)
  fmt='[%GT:%AD]'
  [ "$name" = bcftools ] && fmt='[%GT]:%DP4'
  ad=$(bcftools query -i 'CHROM == "chr1" && POS == 1478' -f "$fmt" "$out/$name.vcf.gz")
  echo "| $name | $n | ${x#*:} | ${ad:--} |"
done
