#!/usr/bin/env bash
# Germlane's own end-to-end checks on the germline fixture: the variant-type
# filter, phasing in variant mode and read-end clipping at homopolymer runs.
# (The shared caller checks run through zovidudiru_check.sh ... Germlane.)
# Usage: germlane_check.sh DRIVER ROOT WORKDIR CASE
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
command -v bcftools >/dev/null && command -v python3 >/dev/null || exit 77
data=$root/tests/e2e/data/germline
ref=$data/ref.fa
bam=$data/sim.bam
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
body() { bcftools view -H "$1"; }
score() { python3 "$root/bench/germline/score.py" --ref "$ref" --truth "$data/truth.vcf.gz" "$@"; }

case $case in
var_type)
  run -t 4 -r "$ref" -i "$bam" --algo Germlane --var_type snp snp.vcf.gz
  [ "$(bcftools view -H -v indels,mnps,other snp.vcf.gz | wc -l)" = 0 ] || fail "--var_type snp wrote indels"
  score snp=snp.vcf.gz --require snp_f1=0.99
  run -t 4 -r "$ref" -i "$bam" --algo Germlane --var_type INDEL indel.vcf.gz
  [ "$(bcftools view -H -v snps indel.vcf.gz | wc -l)" = 0 ] || fail "--var_type indel wrote SNPs"
  # Phasing runs in variant mode for a diploid sample.
  run -t 4 -r "$ref" -i "$bam" --algo Germlane all.vcf.gz
  bcftools view -h all.vcf.gz | grep -q '^##FORMAT=<ID=PGT' || fail "no PGT in variant mode"
  bcftools view -h all.vcf.gz | grep -q '^##FORMAT=<ID=PID' || fail "no PID in variant mode"
  [ "$(bcftools view -H -i 'FMT/PID!="."' all.vcf.gz | wc -l)" -gt 0 ] || fail "no phased record"
  run -t 4 -r "$ref" -i "$bam" --algo Germlane --phasing 0 nophase.vcf.gz
  ! bcftools view -h nophase.vcf.gz | grep -q 'ID=PGT' || fail "PGT with --phasing 0"
  ;;
str)
  # Clipping read ends after homopolymer runs adds no indel false positive
  # and keeps the output independent of threads and shard size.
  run -t 4 -r "$ref" -i "$bam" --algo Germlane plain.vcf.gz
  run -t 1 -r "$ref" -i "$bam" --algo Germlane --trim_str_errors 2 str1.vcf.gz
  run -t 8 --traverse_param 10000 -r "$ref" -i "$bam" --algo Germlane --trim_str_errors 2 str8.vcf.gz
  cmp <(body str1.vcf.gz) <(body str8.vcf.gz) || fail "records differ between -t 1 and -t 8"
  score plain=plain.vcf.gz str=str1.vcf.gz --require snp_f1=0.99,indel_f1=0.95 | tee score.txt
  fp() { awk -v n="$1" '$1 == n { print $13 }' score.txt; }
  [ "$(fp str)" -le "$(fp plain)" ] || fail "more indel false positives with --trim_str_errors 2"
  ;;
*) fail "unknown case $case" ;;
esac
