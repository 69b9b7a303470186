#!/usr/bin/env bash
# The variant model's feature vectors against the independent oracle
# vmodel_features.py, bit for bit, through the test-only TestVModelFeatures
# algo: on the synthetic VCFs, freebayes' chr22 calls and Germlane's calls on
# the germline fixture; and the error for a value that is not a number.
# Usage: vmodel_check.sh DRIVER ROOT WORKDIR CASE
# Exits 77 (skipped) without bgzip, tabix or python3 with numpy.
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for tool in bgzip tabix python3; do command -v $tool >/dev/null || exit 77; done
python3 -c 'import numpy' 2>/dev/null || exit 77
data=$root/tests/e2e/data
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
# compare VCF: our rows of the VCF against the oracle's.
compare() {
  local name
  name=$(basename "$1" .vcf)
  bgzip -c "$1" >"$name.vcf.gz"
  tabix -p vcf "$name.vcf.gz"
  "$driver" --algo TestVModelFeatures -v "$name.vcf.gz" "$name.txt" 2>driver.log ||
    { cat driver.log >&2; fail "driver on $1"; }
  python3 "$root/tests/e2e/vmodel_features.py" "$1" "$name.txt" || fail "features of $1 differ from the oracle"
}

case $case in
synthetic)
  compare "$data/vmodel/synthetic.vcf"
  compare "$data/vmodel/synthetic_nosample.vcf"
  compare "$data/vmodel/NA12878.chr22.tiny.vcf"
  ;;
germlane)
  # With the annotations the model reads beyond Germlane's defaults.
  g=$data/germline
  "$driver" -t 4 -r "$g/ref.fa" -i "$g/sim.bam" --algo Germlane \
    --annotation UDP,ReadPosEndDist,NBQ,RPA,RU,STR,GC,Entropy calls.vcf.gz 2>germlane.log ||
    { cat germlane.log >&2; fail "Germlane"; }
  bgzip -dc calls.vcf.gz >germlane.vcf
  compare germlane.vcf
  ;;
bad_value)
  # A number that is not one names the record and the key; "." is missing.
  for value in abc 1e999; do
    sed "s/;NBQ=30;/;NBQ=$value;/" "$data/vmodel/synthetic.vcf" >bad.vcf
    bgzip -fc bad.vcf >bad.vcf.gz
    tabix -f -p vcf bad.vcf.gz
    if "$driver" --algo TestVModelFeatures -v bad.vcf.gz bad.txt 2>driver.log; then fail "NBQ=$value accepted"; fi
    grep -q "DNAModel: INFO NBQ value \"$value\" at c2:51 is" driver.log || { cat driver.log >&2; fail "message"; }
    [ ! -e bad.txt ] || fail "output left after the error"
  done
  ;;
esac
