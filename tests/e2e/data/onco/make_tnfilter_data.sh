#!/usr/bin/env bash
# Makes the somatic filter's fixture in tnfilter/: VEverazerava2's calls and
# their .stats on the simulated tumor/normal pair of somatic/ (made by
# make_somatic_data.sh), tumor/normal (tn.vcf.gz) and tumor-only (to.vcf.gz),
# both with the pair's panel of normals and --call_pon_sites so that PON marks
# reach the filter, the tumor-only run also with the germline resource; and
# the DREAM challenge 3 chr20 calls (dream3-chr20.vcf.gz, bgzip of the
# shared gatk test file) with a .stats written here by hand (the calls carry
# none). The synthetic calls are made at test time by
# make_tnfilter_synthetic.py.
# Usage: make_tnfilter_data.sh DRIVER [DREAM VCF]
# Needs bgzip and tabix; the calls are deterministic for any thread count.
set -euo pipefail
driver=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dream=${2:-/work/shared/testdata/gatk/tools/mutect/dream/vcfs/dream3-chr20.vcf}
here=$(cd "$(dirname "$0")" && pwd)
out=$here/tnfilter
mkdir -p "$out"
cd "$here/somatic"
common=(-t 2 -r ref.fa -i tumor.bam)
"$driver" "${common[@]}" -i normal.bam --algo VEverazerava2 --tumor_sample TUMOR --normal_sample NORMAL \
  --pon pon.vcf.gz --call_pon_sites "$out/tn.vcf.gz" 2>/dev/null
"$driver" "${common[@]}" --algo VEverazerava2 --tumor_sample TUMOR --pon pon.vcf.gz --call_pon_sites \
  --germline_vcf germline_resource.vcf.gz "$out/to.vcf.gz" 2>/dev/null
bgzip -c "$dream" > "$out/dream3-chr20.vcf.gz"
tabix -f -p vcf "$out/dream3-chr20.vcf.gz"
printf 'statistic\tvalue\ncallable\t59000000\n' > "$out/dream3-chr20.vcf.gz.stats"
