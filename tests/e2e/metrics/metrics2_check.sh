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
. "$here/primary_bam.sh"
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
    # Without the quality minimum ours still excludes the 111 bases of
    # quality 2 (5 of them on target); the peer counts them, which moves
    # ON_TARGET_BASES by 5 of 568,868, and the off-target fraction and the
    # penalties in their sixth digit.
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
    known=(--dbsnp "$data/known.vcf.gz")
    run -r "$ref" -i primary.bam -t 3 --algo SequenceArtifactMetricsAlgo "${known[@]}" --context_size 0 art.cs0 \
      --algo SequenceArtifactMetricsAlgo "${known[@]}" art.cs1 \
      --algo SequenceArtifactMetricsAlgo "${known[@]}" --context_size 2 art.cs2 \
      --algo SequenceArtifactMetricsAlgo art.nodbsnp
    for p in cs0 cs1 cs2 nodbsnp; do art_compare art.$p "$peer/art.$p"; done
    [ "$(body art.cs0.oxog_metrics | wc -l)" = 4 ] || fail "cs 0: not one oxoG row per library"
    # The error summary has no library column: one read group, header too.
    samtools view -h -r rgA primary.bam | grep -v -P '^@RG\tID:rg[BC]' | samtools view -b -o rgA.bam
    samtools index rgA.bam
    run -r "$ref" -i rgA.bam --algo SequenceArtifactMetricsAlgo --dbsnp "$data/known.vcf.gz" art.rgA
    compare --ours art.rgA.error_summary_metrics --peer "$peer/art.rgA.error_summary_metrics" \
      --key REF_BASE,ALT_BASE
    # oxoG: counts, reference rates and Qs; the oxidation estimate differs by design.
    # L3 (single reads) counts no base: the peer writes "?" for its rates and
    # Qs, ours 0.000000 and 100 as for every empty tally.
    oxo=(--ours art.cs1.oxog_metrics --peer "$peer/oxog.txt" --key LIBRARY,CONTEXT --one-sided ours
      --skip SAMPLE_ALIAS,OXIDATION_ERROR_RATE,OXIDATION_Q --round C_REF_OXO_Q,G_REF_OXO_Q)
    compare "${oxo[@]}" --where LIBRARY=L1
    compare "${oxo[@]}" --where LIBRARY=L2
    compare "${oxo[@]}" --where LIBRARY=L3 --skip C_REF_OXO_ERROR_RATE,C_REF_OXO_Q,G_REF_OXO_ERROR_RATE,G_REF_OXO_Q
    [ "$(awk -F'\t' '$2 == "L3" && $5 == 0 && $17 == "0.000000" && $18 == 100' art.cs1.oxog_metrics | wc -l)" = 16 ] ||
      fail "empty library L3: oxoG rows not empty"
    ;;
  art_layout)
    # Identical for any thread count and shard size.
    run -r "$ref" -i "$data/reads.bam" -t 1 --algo SequenceArtifactMetricsAlgo --dbsnp "$data/known.vcf.gz" a
    run -r "$ref" -i "$data/reads.bam" -t 8 --traverse_param 7000/1000 --algo SequenceArtifactMetricsAlgo \
      --dbsnp "$data/known.vcf.gz" b
    for s in "${art_suffixes[@]}"; do
      cmp <(body a.$s) <(body b.$s) || fail "$s differs with -t 8 and small shards"
    done
    # A read group without LB: "UnknownLibrary".
    samtools view -H "$data/reads.bam" | sed '/^@RG\tID:rgC/s/\tLB:[^\t]*//' >h.sam
    samtools reheader h.sam "$data/reads.bam" >rehead.bam
    samtools index rehead.bam
    run -r "$ref" -i rehead.bam --algo SequenceArtifactMetricsAlgo --context_size 0 u
    [ "$(body u.pre_adapter_summary_metrics | cut -f2 | sort -u | tr '\n' ' ')" = "L1 L2 LIBRARY UnknownLibrary " ] ||
      fail "no UnknownLibrary block"
    # Context size 3 at 8 threads: peak resident size under 1 GB.
    if [ -x /usr/bin/time ]; then
      /usr/bin/time -f %M -o rss.txt "$driver" -r "$ref" -i "$data/reads.bam" -t 8 \
        --algo SequenceArtifactMetricsAlgo --context_size 3 c3 2>driver.log || fail "context size 3"
      echo "context size 3, -t 8: $(tail -1 rss.txt) kB peak resident"
      [ "$(tail -1 rss.txt)" -lt 1000000 ] || fail "context size 3: $(tail -1 rss.txt) kB resident"
    fi
    ;;
  art_hand)
    # One library per hand-made read: a read counted adds 6 reference counts
    # per examined base (3 substitutions on each strand); its one mismatch
    # (read position 5) shows as PRO_ALT (p) or CON_ALT (q) of its r>b row.
    # Not examined: the first base of w1, the last of w2, w2's base before its
    # N run, known sites (w1:1651 under "known", w2:199995 under "end").
    python3 - "$ref" >hand.sam <<'PYEOF'
import subprocess, sys
ref = sys.argv[1]
def bases(contig, start, n):  # 1-based start
    out = subprocess.run(["samtools", "faidx", ref, "%s:%d-%d" % (contig, start, start + n - 1)],
                         capture_output=True, text=True, check=True).stdout
    return "".join(out.split("\n")[1:]).upper()
other = {"A": "C", "C": "G", "G": "T", "T": "A"}
# name, flag, mapq, isize, contig, 1-based start, mismatch (None: none; "N": read base N)
cases = [("plain", 0x63, 60, 200, "w1", 10001, "x"), ("mq29", 0x63, 29, 200, "w1", 10001, "x"),
         ("mq255", 0x63, 255, 200, "w1", 10001, "x"), ("ins700", 0x63, 60, -700, "w1", 10001, "x"),
         ("ins59", 0x63, 60, 59, "w1", 10001, "x"), ("ins60", 0x63, 60, 60, "w1", 10001, "x"),
         ("unpaired", 0x0, 60, 0, "w1", 10001, "x"), ("dup", 0x463, 60, 200, "w1", 10001, "x"),
         ("qcfail", 0x263, 60, 200, "w1", 10001, "x"), ("supp", 0x863, 60, 200, "w1", 10001, "x"),
         ("secondary", 0x163, 60, 200, "w1", 10001, "x"), ("unmapped", 0x4, 0, 0, "w1", 10001, "x"),
         ("revsecond", 0x93, 60, -200, "w1", 10001, "x"), ("revfirst", 0x53, 60, -200, "w1", 10001, "x"),
         ("readN", 0x63, 60, 200, "w1", 10001, "N"), ("known", 0x63, 60, 200, "w1", 1647, "x"),
         ("start", 0x63, 60, 200, "w1", 1, None), ("end", 0x63, 60, 200, "w2", 199991, None),
         ("refN", 0x63, 60, 200, "w2", 99991, None)]
print("@HD\tVN:1.6\tSO:coordinate")
for line in open(ref + ".fai"):
    f = line.split("\t")
    print("@SQ\tSN:%s\tLN:%s" % (f[0], f[1]))
for c in cases:
    print("@RG\tID:%s\tSM:S\tLB:%s" % (c[0], c[0]))
recs = []
for name, flag, mapq, isize, contig, start, mm in cases:
    seq = list(bases(contig, start, 10))
    if mm == "x": seq[4] = other[seq[4]]
    elif mm == "N": seq[4] = "N"
    mpos = start + 100 if isize >= 0 else max(1, start - 100)
    cigar = "*" if flag & 4 else "10M"
    fields = [name, flag, contig, start, mapq, cigar, "=", mpos, isize, "".join(seq), "I" * 10, "RG:Z:" + name]
    recs.append((contig, start, "\t".join(map(str, fields))))
for _, _, r in sorted(recs, key=lambda x: (x[0], x[1])): print(r)
PYEOF
    samtools sort -o hand.bam hand.sam 2>/dev/null
    samtools index hand.bam
    run -r "$ref" -i hand.bam --algo SequenceArtifactMetricsAlgo --dbsnp "$data/known.vcf.gz" a \
      --algo SequenceArtifactMetricsAlgo --dbsnp "$data/known.vcf.gz" --include_unpaired true \
      --include_duplicates true --include_non_pf_reads true --tandem_reads true b
    # Per library: reference counts, then PRO_ALT and CON_ALT of the
    # mismatch's own row r>b (its reverse complement has them swapped).
    r=$(samtools faidx "$ref" w1:10005-10005 | tail -1)
    b=$(echo "$r" | tr ACGT CGTA)
    tally() {
      body "$1.pre_adapter_detail_metrics" | awk -F'\t' -v r="$r" -v b="$b" 'NR > 1 {
          ref[$2] += $6 + $8; if ($3 == r && $4 == b) { pro[$2] += $7; con[$2] += $9 }
          if (!($2 in seen)) { seen[$2] = 1; order[n++] = $2 } }
        END { for (i = 0; i < n; i++) printf "%s %d %d %d\n", order[i], ref[order[i]], pro[order[i]], con[order[i]] }'
    }
    want_a="plain 54 1 0|mq29 0 0 0|mq255 54 1 0|ins700 0 0 0|ins59 0 0 0|ins60 54 1 0|unpaired 0 0 0|dup 0 0 0|"
    want_a+="qcfail 0 0 0|supp 54 1 0|secondary 0 0 0|unmapped 0 0 0|revsecond 54 1 0|revfirst 54 0 1|readN 54 0 0|"
    want_a+="known 54 0 0|start 54 0 0|end 48 0 0|refN 54 0 0|"
    want_b="plain 54 1 0|mq29 0 0 0|mq255 54 1 0|ins700 54 1 0|ins59 54 1 0|ins60 54 1 0|unpaired 54 1 0|dup 54 1 0|"
    want_b+="qcfail 54 1 0|supp 54 1 0|secondary 0 0 0|unmapped 0 0 0|revsecond 54 0 1|revfirst 54 0 1|readN 54 0 0|"
    want_b+="known 54 0 0|start 54 0 0|end 48 0 0|refN 54 0 0|"
    [ "$(tally a | tr '\n' '|')" = "$want_a" ] || fail "defaults:"$'\n'"$(tally a)"
    [ "$(tally b | tr '\n' '|')" = "$want_b" ] || fail "switches on:"$'\n'"$(tally b)"
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
