#!/usr/bin/env bash
# Germlane's own end-to-end checks on the germline fixture: the variant-type
# filter, phasing in variant mode, read-end clipping at homopolymer runs,
# soft-clip breakends and the assembly statistics.
# (The shared caller checks run through zovidudiru_check.sh ... Germlane.)
# Usage: germlane_check.sh DRIVER ROOT WORKDIR CASE
# QV_CALLS: see shared_calls.sh (made by zovidudiru_check.sh ... calls Germlane).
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
. "$root/tests/e2e/shared_calls.sh"
score() { python3 "$root/bench/germline/score.py" --ref "$ref" --truth "$data/truth.vcf.gz" "$@"; }

case $case in
var_type)
  run -t 4 -r "$ref" -i "$bam" --algo Germlane --var_type snp snp.vcf.gz
  [ "$(bcftools view -H -v indels,mnps,other snp.vcf.gz | wc -l)" = 0 ] || fail "--var_type snp wrote indels"
  score snp=snp.vcf.gz --require snp_f1=0.99
  run -t 4 -r "$ref" -i "$bam" --algo Germlane --var_type INDEL indel.vcf.gz
  [ "$(bcftools view -H -v snps indel.vcf.gz | wc -l)" = 0 ] || fail "--var_type indel wrote SNPs"
  # Phasing runs in variant mode for a diploid sample.
  shared_calls all.vcf.gz Germlane
  bcftools view -h all.vcf.gz | grep -c '^##FORMAT=<ID=PGT' >/dev/null || fail "no PGT in variant mode"
  bcftools view -h all.vcf.gz | grep -c '^##FORMAT=<ID=PID' >/dev/null || fail "no PID in variant mode"
  [ "$(bcftools view -H -i 'FMT/PID!="."' all.vcf.gz | wc -l)" -gt 0 ] || fail "no phased record"
  run -t 4 -r "$ref" -i "$bam" --algo Germlane --phasing 0 nophase.vcf.gz
  ! bcftools view -h nophase.vcf.gz | grep -c 'ID=PGT' >/dev/null || fail "PGT with --phasing 0"
  ;;
str)
  # Clipping read ends after homopolymer runs adds no indel false positive
  # and keeps the output independent of threads and shard size.
  shared_calls plain.vcf.gz Germlane
  run -t 1 -r "$ref" -i "$bam" --algo Germlane --trim_str_errors 2 str1.vcf.gz
  run -t 8 --traverse_param 10000 -r "$ref" -i "$bam" --algo Germlane --trim_str_errors 2 str8.vcf.gz
  cmp <(body str1.vcf.gz) <(body str8.vcf.gz) || fail "records differ between -t 1 and -t 8"
  score plain=plain.vcf.gz str=str1.vcf.gz --require snp_f1=0.99,indel_f1=0.95 | tee score.txt
  fp() { awk -v n="$1" '$1 == n { print $13 }' score.txt; }
  [ "$(fp str)" -le "$(fp plain)" ] || fail "more indel false positives with --trim_str_errors 2"
  ;;
bnd)
  # Soft-clip breakends on the structural fixture: near the planted
  # breakpoints, one BNDHAP value per ALT, readable by bcftools, the same for
  # any thread count, and joint-genotyped from two GVCFs.
  b=$root/tests/e2e/data/germline/bnd
  run -t 1 -r "$b/ref.fa" -i "$b/s1.bam" --algo Germlane --var_type snp,indel,bnd t1.vcf.gz
  run -t 8 --traverse_param 2000 -r "$b/ref.fa" -i "$b/s1.bam" --algo Germlane --var_type snp,indel,bnd t8.vcf.gz
  cmp <(body t1.vcf.gz) <(body t8.vcf.gz) || fail "records differ between -t 1 and -t 8"
  bcftools view t1.vcf.gz >/dev/null 2>view.log
  [ ! -s view.log ] || { cat view.log >&2; fail "bcftools view warns"; }
  python3 "$root/tests/e2e/sv/sv_truth_match.py" "$b/truth.vcf.gz" t1.vcf.gz --sample s1 --require 0.6
  # One BNDHAP value per ALT at every breakend site, none elsewhere.
  bcftools query -f '%ALT\t%INFO/BNDHAP\n' t1.vcf.gz | python3 -c '
import sys
bnd = 0
kinds = set()
for line in sys.stdin:
    alt, hap = line.rstrip("\n").split("\t")
    alts = alt.split(",")
    isb = [a.startswith(".") or a.endswith(".") for a in alts]
    if not any(isb):
        assert hap == ".", line
        continue
    bnd += 1
    vals = hap.split(",")
    assert len(vals) == len(alts), line
    for a, b, v in zip(alts, isb, vals):
        assert (v.count("|") == 1) if b else v == "", line
        if b:
            kinds.add("leading" if a.startswith(".") else "trailing")
assert bnd >= 3, bnd
assert kinds == {"leading", "trailing"}, kinds
'
  [ "$(bcftools view -H t1.vcf.gz | wc -l)" -gt "$(bcftools view -H -i 'INFO/BNDHAP!="."' t1.vcf.gz | wc -l)" ] \
    || fail "no record without breakends"
  # Without bnd no breakend and no BNDHAP header.
  run -t 4 -r "$b/ref.fa" -i "$b/s1.bam" --algo Germlane plain.vcf.gz
  ! bcftools view plain.vcf.gz | grep -c BNDHAP >/dev/null || fail "BNDHAP without bnd"
  # Two GVCFs with breakends joint-genotyped.
  for s in s1 s2; do
    run -t 4 -r "$b/ref.fa" -i "$b/$s.bam" --algo Germlane --var_type all --emit_mode gvcf $s.g.vcf.gz
    [ "$(bcftools view -H -i 'INFO/BNDHAP!="."' $s.g.vcf.gz | wc -l)" -gt 0 ] || fail "no breakend in $s GVCF"
  done
  run -t 4 -r "$b/ref.fa" --algo GVCFtyper -v s1.g.vcf.gz -v s2.g.vcf.gz joint.vcf.gz
  bcftools view joint.vcf.gz >/dev/null 2>view.log
  [ ! -s view.log ] || { cat view.log >&2; fail "bcftools view warns on the joint VCF"; }
  [ "$(bcftools view -H joint.vcf.gz | awk '$5 ~ /^\.|\.$/' | wc -l)" -ge 3 ] || fail "no breakend in the joint VCF"
  [ "$(bcftools query -l joint.vcf.gz | wc -l)" = 2 ] || fail "joint VCF without both samples"
  ;;
metric)
  # Assembly statistics with the default (multi-k-mer) assembler: non-zero,
  # and bin by bin what the assembly's debug stream shows for every region:
  # the haplotype count of its log line and, of the read sequences listed
  # under "read clips matching haps:", the share contained in no haplotype.
  iv=20_50001:60001-75000
  dbgloc="20_50001:1-200000#4" "$driver" -t 2 -r "$ref" -i "$bam" --interval $iv --algo Germlane \
    --output_assemble_metric m.vcf.gz >stats.txt 2>debug.txt || { tail -20 debug.txt >&2; fail "driver with dbgloc"; }
  run -t 4 -r "$ref" -i "$bam" --interval $iv --algo Germlane --output_assemble_metric plain.vcf.gz >plain.txt
  cmp <(sed -n '/^hist_org_hcnt/,$p' stats.txt) <(sed -n '/^hist_org_hcnt/,$p' plain.txt) \
    || fail "statistics differ with the debug stream"
  python3 - stats.txt debug.txt <<'PY'
import re, sys
stats, debug = open(sys.argv[1]).read(), open(sys.argv[2]).read().split("\n")
def hist(name):
    m = re.search(r"^" + name + r" : \n([0-9\t]*)\n", stats, re.M)
    assert m, name
    return [int(v) for v in m.group(1).split("\t") if v]
org, unmatched = hist("hist_org_hcnt"), hist("hist_unmatched_read_ratio")
assert len(org) == 129 and len(unmatched) == 101, (len(org), len(unmatched))
want_org, want_un = [0] * 129, [0] * 101
regions = 0
i = 0
haps = None
while i < len(debug):
    m = re.search(r"after local assembler, got (\d+) haplotypes", debug[i])
    if m:
        haps = int(m.group(1))
    if debug[i] == "read clips matching haps:":
        assert haps is not None, "no haplotype count before line %d" % i
        seqs = misses = 0
        i += 1
        while not debug[i].startswith("Total "):
            seqs += 1
            misses += " (" not in debug[i]
            i += 1
        assert debug[i] == "Total %d unmatched reads" % misses, (debug[i], misses)
        want_org[min(haps, 128)] += 1
        if seqs:
            want_un[misses * 100 // seqs] += 1
        regions += 1
        haps = None
    i += 1
assert regions >= 3, regions
assert sum(org) == regions, (sum(org), regions)
assert org == want_org, (org, want_org)
assert unmatched == want_un, (unmatched, want_un)
print("metric: %d regions, haplotype counts %s" % (regions, {k: v for k, v in enumerate(org) if v}))
PY
  ;;
*) fail "unknown case $case" ;;
esac
