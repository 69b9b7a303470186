#!/usr/bin/env bash
# The Somavix small-variant caller (_TNnovo) on the real pairs of the test
# data beside VEverazerava2: the HCC1954 pair (tumor/normal and tumor only)
# and the different-alts pair (the normal's read groups renamed with
# --replace_rg; as given the read-group merge refuses it). Checks that bcftools
# reads every output and that no PASS record lies where the normal shows the
# alternate in 2 or more reads (bcftools mpileup -a AD -Q 20); prints the PASS
# counts and their overlap with VEverazerava2's TLOD >= 6.3 records.
# Usage: somavix_real_pairs.sh DRIVER_WITH_TEST_ALGOS [TESTDATA_REAL] (default tests/e2e/data/real).
set -euo pipefail
driver=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
real=${2:-$src/tests/e2e/data/real}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$src/tests/e2e/different_alts_pair.sh"
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>run.log || { tail -5 run.log >&2; fail "driver $*"; }; }
pass() { bcftools view -H -f PASS "$1" | cut -f1,2,4,5 | sort; }
# PASS records of VCF where the normal BAM shows the alternate in 2+ reads (Q 20).
alt_in_normal() {
  local vcf=$1 ref=$2 bam=$3
  bcftools view -H -f PASS "$vcf" | cut -f1,2 > sites.txt
  [ -s sites.txt ] || { echo 0; return; }
  bcftools mpileup -f "$ref" -R sites.txt -a AD -Q 20 -d 100000 "$bam" 2>/dev/null |
    bcftools query -f '%CHROM %POS [%AD]\n' | awk '{ n = split($3, a, ","); s = 0; for (i = 2; i <= n; ++i) s += a[i]; if (s >= 2) c++ } END { print c + 0 }'
}
report() {  # name, ref, normal bam (or ""), driver options..., --, algo options...
  local name=$1 ref=$2 normal=$3 pre=()
  shift 3
  while [ "$1" != -- ]; do pre+=("$1"); shift; done
  shift
  run "${pre[@]}" --algo _TNnovo "$@" n.vcf.gz
  run "${pre[@]}" --algo VEverazerava2 "$@" v.vcf.gz
  for v in n v; do bcftools view $v.vcf.gz > /dev/null 2>view.log && [ ! -s view.log ] || fail "$name: bcftools on $v: $(head -2 view.log)"; done
  bcftools view -H v.vcf.gz | awk -F'\t' '{ if (match($8, /TLOD=[^;]*/)) { split(substr($8, RSTART + 5, RLENGTH - 5), t, ","); if (t[1] >= 6.3) print $1 "\t" $2 "\t" $4 "\t" $5 } }' | sort > v.txt
  pass n.vcf.gz > n.txt
  local bad=-
  [ -z "$normal" ] || bad=$(alt_in_normal n.vcf.gz "$ref" "$normal")
  printf '%-26s _TNnovo records %4d PASS %4d  VEverazerava2 TLOD>=6.3 %4d  both %4d  PASS with alt in normal (2+ reads) %s\n' \
    "$name" "$(bcftools view -H n.vcf.gz | wc -l)" "$(wc -l < n.txt)" "$(wc -l < v.txt)" "$(comm -12 n.txt v.txt | wc -l)" "$bad"
  [ "$bad" = - ] || [ "$bad" = 0 ] || fail "$name: PASS records with the alternate in the normal"
}
tar -xjf "$real/manta/Homo_sapiens_assembly19.COST16011_region.fa.tar.bz2"
fa=$(find . -name '*.fa' | head -1)
samtools faidx "$fa"
md=$real/manta
hcc=(-r "$fa" --interval 8:107640000-107670000,11:94965000-94990000 -i "$md/G15512.HCC1954.1.COST16011_region.bam")
report "HCC1954 tumor/normal" "$fa" "$md/HCC1954.NORMAL.30x.compare.COST16011_region.bam" "${hcc[@]}" \
  -i "$md/HCC1954.NORMAL.30x.compare.COST16011_region.bam" -- --tumor_sample HCC1954 --normal_sample "HCC1954 BL"
report "HCC1954 tumor only" "$fa" "" "${hcc[@]}" -- --tumor_sample HCC1954
different_alts_pair "$real" || { echo "no vt examples: different-alts pair skipped"; exit 0; }
report "different-alts (renamed)" 20.fa different-alts-normal.bam -r 20.fa --interval 20:9999000-10021000 \
  -i different-alts-tumor.bam "${different_alts_renames[@]}" -i different-alts-normal.bam -- \
  --tumor_sample NA12878 --normal_sample BIZARRO
