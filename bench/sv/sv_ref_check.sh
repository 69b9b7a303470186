#!/usr/bin/env bash
# Every SV record that Somavix, the SV core (_SvCore) and SVSolver write on a
# data set, in every mode, against the reference: bcftools norm -c e must find
# no REF that differs from the reference base at POS. Prints one row per run:
# records, mismatches, records by ALT type, and the inversion calls of the
# runs with the read mapper.
# Usage: sv_ref_check.sh DRIVER DRIVER_WITH_TEST_ALGOS DATA WORKDIR [THREADS]
#   DATA holds ref.fa, tumor.bam and normal.bam (make_somatic_data.sh --sv);
#   the read mapper is tests/e2e/sv/bwa_mapper.sh (needs bwa).
# Exits 1 when any run fails or any REF differs.
set -euo pipefail
driver=$1 testDriver=$2 data=$3 work=$4 threads=${5:-4}
root=$(cd "$(dirname "$0")/../.." && pwd)
mapper=$root/tests/e2e/sv/bwa_mapper.sh
mkdir -p "$work"
cd "$work"
cp "$data/ref.fa" ref.fa && cp "$data/ref.fa.fai" ref.fa.fai
[ -e ref.fa.bwt ] || bwa index ref.fa 2>/dev/null
pair=(-r ref.fa -i "$data/tumor.bam" -i "$data/normal.bam")
samples=(--tumor_sample TUMOR --normal_sample NORMAL)
bad=0
# bcftools norm cannot parse breakend ALTs with inserted bases or single
# breakends: it is shown those as <BND>; REF is what it checks.
mismatches() {
  bcftools view "$1" | awk -F'\t' -v OFS='\t' '!/^#/ {
      n = split($5, a, ","); $5 = ""
      for (i = 1; i <= n; i++) $5 = $5 (i > 1 ? "," : "") (a[i] ~ /[][]|^\.|\.$/ ? "<BND>" : a[i]) } 1' |
    bcftools norm -c w -f ref.fa -o /dev/null 2>&1 | grep -c '^REF_MISMATCH' || true
}
types() {
  bcftools query -f '%ALT\n' "$1" | sed -E 's/.*[][].*/BND/; s/^<([A-Z]+)>$/\1/' | sort | uniq -c |
    awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }'
}
row() {  # name output
  local n m
  n=$(bcftools view -H "$2" | wc -l)
  m=$(mismatches "$2")
  [ "$m" = 0 ] || bad=1
  printf '| %s | %s | %s | %s |\n' "$1" "$n" "$m" "$(types "$2")"
}
run() {  # name output driver args...
  local name=$1 out=$2 bin=$3
  shift 3
  rm -rf jobs && mkdir jobs
  "$bin" -t "$threads" --temp_dir jobs "$@" "$out" 2>"$out.log" || { tail -5 "$out.log" >&2; bad=1; return; }
  row "$name" "$out"
}
echo "| run | records | REF mismatches | by type |"
echo "|---|---|---|---|"
for m in "" map; do
  extra=()
  [ -z "$m" ] || extra=(--sv_map_cmd "$mapper")
  tag=${m:+ + mapper}
  run "Somavix --syn_mode$tag" smx_syn$m.vcf.gz "$driver" "${pair[@]}" --algo Somavix "${samples[@]}" \
    --disable_detector snv_indel --syn_mode "${extra[@]}"
  run "Somavix breakend mode$tag" smx_bnd$m.vcf.gz "$driver" "${pair[@]}" --algo Somavix "${samples[@]}" \
    --disable_detector snv_indel "${extra[@]}"
  run "_SvCore --syn_mode 1$tag" core_syn$m.vcf.gz "$testDriver" "${pair[@]}" --algo _SvCore "${samples[@]}" \
    --syn_mode 1 "${extra[@]}"
  run "_SvCore breakend, no read pairs$tag" core_bnd$m.vcf.gz "$testDriver" "${pair[@]}" --algo _SvCore \
    "${samples[@]}" --syn_mode 0 --pairend_mode 0 "${extra[@]}"
  run "_SvCore breakend$tag" core_pe$m.vcf.gz "$testDriver" "${pair[@]}" --algo _SvCore "${samples[@]}" \
    --syn_mode 0 "${extra[@]}"
  [ -e smx_bnd$m.vcf.gz ] && run "SVSolver on Somavix breakend$tag" solver$m.vcf.gz "$driver" -r ref.fa \
    --algo SVSolver -v smx_bnd$m.vcf.gz
done
exit $bad
