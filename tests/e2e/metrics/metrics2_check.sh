#!/usr/bin/env bash
# End-to-end checks of the hybrid-selection and artifact metrics: outputs
# against the peer's committed outputs (compare_metrics.py), list forms,
# determinism across threads and shard sizes, and memory.
# Usage: metrics2_check.sh DRIVER DATA WORK CASE
# Exits 77 (skipped) when samtools or python3 is missing.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v samtools >/dev/null || exit 77
command -v python3 >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

ref=$data/ref.fa
peer=$data/peer
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
compare() { python3 "$here/compare_metrics.py" "$@" || fail "compare_metrics $*"; }
primary() {
  [ -e primary.bam ] && return
  samtools view -b -F 0x900 -o primary.bam "$data/reads.bam"
  samtools index primary.bam
}
body() { tail -n +2 "$1"; }
lists=(--targets_list "$data/targets.interval_list" --baits_list "$data/baits.interval_list")
art_suffixes=(pre_adapter_detail_metrics pre_adapter_summary_metrics bait_bias_detail_metrics
  bait_bias_summary_metrics error_summary_metrics oxog_metrics)

hs_only_peer=PF_BASES,MEDIAN_TARGET_COVERAGE,MAX_TARGET_COVERAGE,MIN_TARGET_COVERAGE,PCT_EXC_ADAPTER
for x in 250 500 1000 2500 5000 10000 25000 50000 100000; do hs_only_peer+=,PCT_TARGET_BASES_${x}X; done
hs_only_peer+=,HET_SNP_SENSITIVITY,HET_SNP_Q,SAMPLE,LIBRARY,READ_GROUP
hs_compare() {  # ours peer [compare options]
  local ours=$1 theirs=$2
  shift 2
  compare --ours "$ours" --peer "$theirs" --key BAIT_SET --only-peer "$hs_only_peer" --peer-empty 0 "$@"
  # Rows 0 to the cap; the peer's histogram runs further.
  compare --ours "$ours" --table 1 --peer "$theirs" --peer-block HISTOGRAM --key coverage --one-sided peer \
    --rename coverage=coverage_or_base_quality --rename count=high_quality_coverage_count \
    --rename baseq_count=unfiltered_baseq_count
}
# Ours counts a base below the minimum quality inside a target as a
# base-quality and an off-target exclusion, one outside the targets as an
# off-target exclusion only; the peer counts every such base as a
# base-quality exclusion.
hs_exclusions=(--skip PCT_EXC_BASEQ,PCT_EXC_OFF_TARGET)
# The one-library table keys of the artifact tables, in our names.
art_compare() {  # ours_prefix peer_prefix
  local key
  for kind in pre_adapter_detail bait_bias_detail; do
    compare --ours "$1.${kind}_metrics" --peer "$2.${kind}_metrics" --key LIBRARY,REF_BASE,ALT_BASE,CONTEXT \
      --skip SAMPLE_ALIAS
  done
  for kind in pre_adapter_summary bait_bias_summary; do
    compare --ours "$1.${kind}_metrics" --peer "$2.${kind}_metrics" --key LIBRARY,REF_BASE,ALT_BASE \
      --skip SAMPLE_ALIAS
  done
  # SAMPLE_ALIAS as a set of names.
  for f in "$1".*_metrics; do
    [ "${f##*.}" = error_summary_metrics ] && continue
    [ "${f##*.}" = oxog_metrics ] && continue
    ours=$(body "$f" | sed -n 2p | cut -f1 | tr ',' '\n' | sort | tr '\n' ,)
    theirs=$(grep -A1 '^SAMPLE_ALIAS' "$2.${f##*.}" | sed -n 2p | cut -f1 | tr ',' '\n' | sort | tr '\n' ,)
    [ "$ours" = "$theirs" ] || fail "$f: sample alias $ours vs $theirs"
  done
}

case $case in
  hs_peer)
    primary
    run -r "$ref" -i primary.bam -t 3 --algo HsMetricAlgo "${lists[@]}" hs.txt \
      --algo HsMetricAlgo "${lists[@]}" --clip_overlapping_reads false --min_base_qual 0 --coverage_cap 50 hs2.txt \
      --algo HsMetricAlgo --targets_list "$data/targets.interval_list" hs3.txt
    hs_compare hs.txt "$peer/hs.txt" "${hs_exclusions[@]}"
    # Without the quality minimum the peer has 5 bases more on target (of
    # 568,868), which moves the off-target fraction and the penalties in
    # their sixth digit.
    hs_compare hs2.txt "$peer/hs.noclip_q0_cap50.txt" --skip ON_TARGET_BASES \
      --rel-tolerance PCT_EXC_OFF_TARGET,HS_PENALTY_10X,HS_PENALTY_20X,HS_PENALTY_30X,HS_PENALTY_40X=1e-4 \
      --rel-tolerance HS_PENALTY_50X,HS_PENALTY_100X=1e-4
    # One list alone: it serves as both, and names the bait set.
    hs_compare hs3.txt "$peer/hs.targets_only.txt" "${hs_exclusions[@]}"
    [ "$(body hs2.txt | sed -n '/^coverage/,$p' | wc -l)" = 53 ] || fail "cap 50: not 51 histogram rows"
    ;;
  hs_lists)
    # BED lists give the interval lists' output; the baits list alone serves
    # as targets too.
    run -r "$ref" -i "$data/reads.bam" -t 2 --algo HsMetricAlgo "${lists[@]}" a.txt \
      --algo HsMetricAlgo --targets_list "$data/targets.bed" --baits_list "$data/baits.bed" b.txt \
      --algo HsMetricAlgo --baits_list "$data/baits.interval_list" c.txt \
      --algo HsMetricAlgo --targets_list "$data/baits.bed" --baits_list "$data/baits.interval_list" d.txt \
      --algo HsMetricAlgo "${lists[@]}" --coverage_cap 70000 e.txt
    cmp <(body a.txt) <(body b.txt) || fail "BED lists differ from interval lists"
    cmp <(body c.txt) <(body d.txt) || fail "baits list alone is not its own targets"
    [ "$(body e.txt | sed -n '/^coverage/,$p' | wc -l)" = 4467 ] || fail "cap 70000 is not 4464"
    # Identical for any thread count and shard size.
    run -r "$ref" -i "$data/reads.bam" -t 1 --algo HsMetricAlgo "${lists[@]}" t1.txt
    run -r "$ref" -i "$data/reads.bam" -t 8 --traverse_param 7000/1000 --algo HsMetricAlgo "${lists[@]}" t8.txt
    cmp <(body a.txt) <(body t1.txt) || fail "-t 1 differs"
    cmp <(body a.txt) <(body t8.txt) || fail "-t 8 with small shards differs"
    # The per-target depths go to standard error with debugDump.
    debugDump=1 "$driver" -r "$ref" -i "$data/reads.bam" --algo HsMetricAlgo "${lists[@]}" f.txt 2>dump.txt
    grep -qE '^w1:[0-9]+-[0-9]+:[0-9]+:[0-9]+(, [0-9]+)*$' dump.txt || fail "no debugDump lines"
    ;;
  art_peer)
    primary
    for cs in 0 1 2; do
      run -r "$ref" -i primary.bam -t 3 --algo SequenceArtifactMetricsAlgo --dbsnp "$data/known.vcf.gz" \
        --context_size $cs art.cs$cs
      art_compare art.cs$cs "$peer/art.cs$cs"
    done
    [ "$(body art.cs0.oxog_metrics | wc -l)" = 4 ] || fail "cs 0: not one oxoG row per library"
    run -r "$ref" -i primary.bam -t 3 --algo SequenceArtifactMetricsAlgo art.nodbsnp
    art_compare art.nodbsnp "$peer/art.nodbsnp"
    # The error summary has no library column: one read group, header too.
    samtools view -h -r rgA primary.bam | grep -v -P '^@RG\tID:rg[BC]' | samtools view -b -o rgA.bam
    samtools index rgA.bam
    run -r "$ref" -i rgA.bam --algo SequenceArtifactMetricsAlgo --dbsnp "$data/known.vcf.gz" art.rgA
    compare --ours art.rgA.error_summary_metrics --peer "$peer/art.rgA.error_summary_metrics" \
      --key REF_BASE,ALT_BASE
    # oxoG: counts, reference rates and Qs; the oxidation estimate differs by design.
    compare --ours art.cs1.oxog_metrics --peer "$peer/oxog.txt" --key LIBRARY,CONTEXT \
      --skip SAMPLE_ALIAS,TOTAL_SITES,OXIDATION_ERROR_RATE,OXIDATION_Q --round C_REF_OXO_Q,G_REF_OXO_Q
    ;;
  art_layout)
    # Identical for any thread count and shard size.
    run -r "$ref" -i "$data/reads.bam" -t 1 --algo SequenceArtifactMetricsAlgo --dbsnp "$data/known.vcf.gz" a
    run -r "$ref" -i "$data/reads.bam" -t 8 --traverse_param 7000/1000 --algo SequenceArtifactMetricsAlgo \
      --dbsnp "$data/known.vcf.gz" b
    for s in "${art_suffixes[@]}"; do cmp <(body a.$s) <(body b.$s) || fail "$s differs with -t 8 and small shards"; done
    # A read group without LB: "UnknownLibrary".
    samtools view -H "$data/reads.bam" | sed '/^@RG\tID:rgC/s/\tLB:[^\t]*//' >h.sam
    samtools reheader h.sam "$data/reads.bam" >rehead.bam
    samtools index rehead.bam
    run -r "$ref" -i rehead.bam --algo SequenceArtifactMetricsAlgo --context_size 0 u
    [ "$(body u.pre_adapter_summary_metrics | cut -f2 | sort -u | tr '\n' ' ')" = "L1 L2 LIBRARY UnknownLibrary " ] ||
      fail "no UnknownLibrary block"
    # Context size 3 at 8 threads: peak resident size under 1 GB.
    /usr/bin/time -f %M -o rss.txt "$driver" -r "$ref" -i "$data/reads.bam" -t 8 \
      --algo SequenceArtifactMetricsAlgo --context_size 3 c3 2>driver.log || fail "context size 3"
    [ "$(tail -1 rss.txt)" -lt 1000000 ] || fail "context size 3: $(tail -1 rss.txt) kB resident"
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
