#!/usr/bin/env bash
# End-to-end checks of the metrics algos: outputs against the peer's
# committed outputs (compare_metrics.py), the framework's read accounting
# through the test-only _TestReadMetrics, and determinism across threads,
# shard sizes and interval lists.
# Usage: metrics_check.sh DRIVER DATA WORK CASE
# CASE "primary" makes the primary-records BAM and keeps it in WORK: cases
# given its path in QV_PRIMARY (a fixture) link it instead of remaking it.
# Exits 77 (skipped) when samtools or python3 is missing.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v samtools >/dev/null || exit 77
command -v python3 >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
[ "$case" = primary ] || trap 'rm -rf "$work"' EXIT
cd "$work"
. "$here/all_metrics.sh"

ref=$data/ref.fa
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
compare() { python3 "$here/compare_metrics.py" "$@" || fail "compare_metrics $*"; }
. "$here/primary_bam.sh"
# Everything after the command-line line.
body() { tail -n +2 "$1"; }

aln_only_peer=SD_READ_LENGTH,MEDIAN_READ_LENGTH,MAD_READ_LENGTH,MIN_READ_LENGTH,MAX_READ_LENGTH
aln_only_peer+=,MEAN_ALIGNED_READ_LENGTH,PF_READS_IMPROPER_PAIRS,PCT_PF_READS_IMPROPER_PAIRS,PCT_SOFTCLIP
aln_only_peer+=,PCT_HARDCLIP,AVG_POS_3PRIME_SOFTCLIP_LENGTH,SAMPLE,LIBRARY,READ_GROUP

case $case in
  primary)
    primary
    ;;
  aln_peer)
    primary
    run -r "$ref" -i primary.bam -t 2 --algo AlignmentStat aln.txt
    compare --ours aln.txt --peer "$data/peer/alignment_summary.txt" --key CATEGORY --only-peer "$aln_only_peer"
    # The peer sums PAIR's bad cycles over both ends; ours counts the pair's
    # reads per cycle as one category, as every other column does.
    for f in summary_alignment_stats_test summary_alignment_stats_test_multiple; do
      run -r "$data/gatk/summary_alignment_stats_test.fasta" -i "$data/gatk/$f.bam" --algo AlignmentStat "$f.txt"
      compare --ours "$f.txt" --peer "$data/peer/$f.alignment_summary.txt" --key CATEGORY \
        --only-peer "$aln_only_peer" --skip BAD_CYCLES@PAIR
    done
    # Secondary and supplementary records change nothing.
    run -r "$ref" -i "$data/reads.bam" --algo AlignmentStat all.txt
    diff <(body aln.txt) <(body all.txt) || fail "secondary or supplementary records counted"
    ;;
  reads_peer)
    # Insert size, quality by cycle, quality and base distributions, yield.
    primary
    run -r "$ref" -i primary.bam -t 3 --algo InsertSizeMetricAlgo is.txt --algo MeanQualityByCycle mq.txt \
      --algo QualDistribution qd.txt --algo BaseDistributionByCycle bd.txt \
      --algo BaseDistributionByCycle --aligned_reads_only true --pf_reads_only true bd2.txt
    compare --ours is.txt --peer "$data/peer/insert_size.txt" --key PAIR_ORIENTATION \
      --only-peer MODE_INSERT_SIZE,WIDTH_OF_95_PERCENT,SAMPLE,LIBRARY,READ_GROUP
    compare --ours is.txt --table 1 --peer "$data/peer/insert_size.txt" --peer-block HISTOGRAM --key insert_size
    compare --ours mq.txt --peer "$data/peer/mean_quality_by_cycle.txt" --peer-block HISTOGRAM --key CYCLE
    compare --ours qd.txt --peer "$data/peer/quality_distribution.txt" --peer-block HISTOGRAM --key QUALITY
    compare --ours bd.txt --peer "$data/peer/base_distribution.txt" --key READ_END,CYCLE
    compare --ours bd2.txt --peer "$data/peer/base_distribution.aligned_pf.txt" --key READ_END,CYCLE
    # The original-quality tables stay empty: an empty header line.
    for f in mq.txt qd.txt; do
      [ "$(tail -c 4 $f | od -An -c | tr -d ' ')" = '\n\n\n\n' ] || fail "$f: original-quality table not empty"
    done
    run -r "$ref" -i "$data/reads.bam" -t 3 --algo QualityYield qy.txt \
      --algo QualityYield --include_secondary true --include_supplementary true qy2.txt
    compare --ours qy.txt --peer "$data/peer/quality_yield.txt"
    # Records without bases (SEQ "*": bwa's secondary alignments) carry
    # "Malformed-Ncigar" and reach no metric; the peer counts them as reads.
    compare --ours qy2.txt --peer "$data/peer/quality_yield.secondary_supplementary.txt" \
      --skip TOTAL_READS,PF_READS,READ_LENGTH
    noseq=$(samtools view "$data/reads.bam" | awk '$10 == "*"' | wc -l)
    noseqPf=$(samtools view -F 0x200 "$data/reads.bam" | awk '$10 == "*"' | wc -l)
    python3 - "$data/peer/quality_yield.secondary_supplementary.txt" qy2.txt "$noseq" "$noseqPf" <<'PYEOF' ||
import sys
peer = open(sys.argv[1]).read().split("\n")
peer = peer[peer.index(next(l for l in peer if l.startswith("## METRICS"))) + 2].split("\t")
ours = open(sys.argv[2]).read().split("\n")[2].split("\t")
noseq, noseq_pf = int(sys.argv[3]), int(sys.argv[4])
ok = int(ours[0]) == int(peer[0]) - noseq and int(ours[1]) == int(peer[1]) - noseq_pf
ok = ok and noseq > 0 and int(ours[2]) == int(ours[3]) // int(ours[0])
sys.exit(0 if ok else 1)
PYEOF
      fail "QualityYield: reads without bases"
    ;;
  reads_golden)
    g=$data/gatk
    for b in first5000a example_pfFail_reads unmapped valid collect_quality_yield_metrics insert_size_metrics_test; do
      samtools view -H "$g/$b.bam" | python3 "$here/n_reference.py" "$b.fa"
      run -r "$b.fa" -i "$g/$b.bam" --algo MeanQualityByCycle "$b.mq.txt" --algo QualDistribution "$b.qd.txt" \
        --algo BaseDistributionByCycle "$b.bd.txt" --algo BaseDistributionByCycle --pf_reads_only true "$b.bdpf.txt" \
        --algo BaseDistributionByCycle --aligned_reads_only true "$b.bdal.txt" --algo QualityYield "$b.qy.txt" \
        --algo InsertSizeMetricAlgo "$b.is.txt"
    done
    m=$g/MeanQualityByCycle q=$g/QualityScoreDistribution bd=$g/CollectBaseDistributionByCycle
    compare --ours first5000a.mq.txt --peer "$m/meanqualbycycle.txt" --peer-block HISTOGRAM --key CYCLE
    compare --ours example_pfFail_reads.mq.txt --peer "$m/pfFailBam.pfOnly.txt" --peer-block HISTOGRAM --key CYCLE
    compare --ours unmapped.mq.txt --peer "$m/unmappedBam.ALIGNED_READS_ONLY_false.txt" --peer-block HISTOGRAM --key CYCLE
    compare --ours first5000a.qd.txt --peer "$q/qualscoredist.txt" --peer-block HISTOGRAM --key QUALITY
    compare --ours example_pfFail_reads.qd.txt --peer "$q/pfFailBam.pfOnly.txt" --peer-block HISTOGRAM --key QUALITY
    compare --ours unmapped.qd.txt --peer "$q/unmappedBam.ALIGNED_READS_ONLY_false.txt" --peer-block HISTOGRAM \
      --key QUALITY
    compare --ours first5000a.bd.txt --peer "$bd/CollectBaseDistributionByCycle.txt" --key READ_END,CYCLE
    compare --ours example_pfFail_reads.bdpf.txt --peer "$bd/CollectBaseDistributionByCycle.pfOnly.txt" \
      --key READ_END,CYCLE
    compare --ours example_pfFail_reads.bd.txt --peer "$bd/CollectBaseDistributionByCycle.pfReads.txt" \
      --key READ_END,CYCLE
    compare --ours unmapped.bd.txt --peer "$bd/CollectBaseDistributionByCycle.unmapped.ALIGNED_READS_ONLY_false.txt" \
      --key READ_END,CYCLE
    compare --ours valid.bd.txt --peer "$bd/valid.CollectBaseDistributionByCycle.txt" --key READ_END,CYCLE
    # Aligned reads only over unmapped reads: the peer writes no table; ours has a header and no row.
    [ "$(body unmapped.bdal.txt)" = "$(printf 'READ_END	CYCLE	PCT_A	PCT_C	PCT_G	PCT_T	PCT_N')" ] ||
      fail "aligned reads only over unmapped reads"
    compare --ours collect_quality_yield_metrics.qy.txt \
      --peer "$g/CollectQualityYieldMetrics/collect_quality_yield_metrics.quals.txt"
    is=$g/CollectInsertSizeMetrics
    for f in expectedInsertSizeMetricsL1.txt expectedInsertSizeMetricsL3.txt; do
      # L3 adds sample, library and read-group rows: its All_Reads rows and columns are ours.
      compare --ours insert_size_metrics_test.is.txt --peer "$is/$f" --key PAIR_ORIENTATION --where SAMPLE= \
        --only-peer MODE_INSERT_SIZE,WIDTH_OF_95_PERCENT,SAMPLE,LIBRARY,READ_GROUP
    done
    compare --ours insert_size_metrics_test.is.txt --table 1 --peer "$is/expectedInsertSizeMetricsL1.txt" \
      --peer-block HISTOGRAM --key insert_size
    python3 - insert_size_metrics_test.is.txt "$is/expectedInsertSizeMetricsL3.txt" <<'PYEOF' || fail "L3 histogram"
import sys
ours = open(sys.argv[1]).read().split("\n\n")[1].strip().split("\n")
peer = open(sys.argv[2]).read().split("## HISTOGRAM")[1].strip().split("\n")[1:]
head = peer[0].split("\t")
cols = [0] + [i for i, h in enumerate(head) if h.startswith("All_Reads.")]
want = ["\t".join(r.split("\t")[i] for i in cols) for r in peer[1:]]
want = [w for w in want if any(v != "0" for v in w.split("\t")[1:])]
sys.exit(0 if ours[1:] == want and ours[0] == "\t".join(head[i] for i in cols) else 1)
PYEOF
    ;;
  gc_peer)
    primary
    run -r "$ref" -i primary.bam -t 3 --algo GCBias --summary gc_summary.txt gc.txt \
      --algo GCBias --summary gc_summary2.txt --accum_level SAMPLE,LIBRARY,READ_GROUP --also_ignore_duplicates gc2.txt
    # The peer leaves out each contig's last window (start = length - 100),
    # which lies wholly inside the contig: its WINDOWS miss those, and the
    # values derived from the window total (the mean) differ in the sixth
    # digit. Our WINDOWS are checked against an independent count instead.
    # The peer's summary dropouts do not follow from its own detail rows (a
    # single-end sample differs by 2 %): ours are recomputed from our detail
    # rows, which agree with the peer's.
    gckey=ACCUMULATION_LEVEL,READS_USED,SAMPLE,LIBRARY,READ_GROUP
    derived=(--rel-tolerance NORMALIZED_COVERAGE,ERROR_BAR_WIDTH=2e-4
      --rel-tolerance GC_NC_0_19,GC_NC_20_39,GC_NC_40_59,GC_NC_60_79,GC_NC_80_100=1e-5
      --skip AT_DROPOUT,GC_DROPOUT)
    for pair in "gc:gc_bias" "gc2:gc_bias.levels"; do
      ours=${pair%%:*} peerName=${pair#*:}
      # The peer also writes bins without windows; ours has rows for bins with windows only.
      compare --ours "$ours.txt" --peer "$data/peer/$peerName.txt" --key $gckey,GC --one-sided peer --skip WINDOWS \
        "${derived[@]}"
      compare --ours "${ours/gc/gc_summary}.txt" --peer "$data/peer/${peerName/gc_bias/gc_bias_summary}.txt" \
        --key $gckey "${derived[@]}"
    done
    python3 "$here/gc_dropout.py" gc.txt gc_summary.txt || fail "gc.txt: dropouts"
    python3 "$here/gc_dropout.py" gc2.txt gc_summary2.txt || fail "gc2.txt: dropouts"
    python3 "$here/gc_windows.py" "$ref" >windows.txt
    for f in gc.txt gc2.txt; do
      # Every unit's windows per bin are the reference's.
      for unit in $(body $f | sed -n '2,/^$/p' | sed '/^$/d' | cut -f1,2,9-11 | sort -u | tr '\t ' '|_'); do
        diff windows.txt <(body $f | sed -n '2,/^$/p' | sed '/^$/d' | tr ' ' '_' |
          awk -F'\t' -v u="$unit" '{k=$1"|"$2"|"$9"|"$10"|"$11; gsub(" ", "_", k)} k==u {print $3"\t"$4}') ||
          fail "$f: windows of unit $unit differ from the reference's"
      done
    done
    [ "$(grep -c . gc_summary2.txt)" = 20 ] || fail "units: $(cat gc_summary2.txt)"
    # Windows and reads carried from step to step: any shard and step size.
    run -r "$ref" -i primary.bam -t 8 --traverse_param 1000/100 --algo GCBias --summary small_summary.txt \
      --accum_level SAMPLE,LIBRARY,READ_GROUP --also_ignore_duplicates small.txt
    cmp <(body gc2.txt) <(body small.txt) || fail "GCBias differs with shards of 1000 and steps of 100"
    cmp <(body gc_summary2.txt) <(body small_summary.txt) || fail "GCBias summary differs with small shards"
    # A read group without LB and PU: library "unknown", read group by its ID.
    samtools view -H primary.bam | sed -e '/^@RG\tID:rgC/s/\tLB:[^\t]*//' -e '/^@RG\tID:rgC/s/\tPU:[^\t]*//' >h.sam
    samtools reheader h.sam primary.bam >rehead.bam
    samtools index rehead.bam
    run -r "$ref" -i rehead.bam --algo GCBias --summary s.txt --accum_level LIBRARY,READ_GROUP g.txt
    body s.txt | cut -f1,13-15 | grep -c "^Library		unknown	$" >/dev/null || fail "no library unit unknown: $(cat s.txt)"
    body s.txt | cut -f1,13-15 | grep -c "^Read Group			rgC$" >/dev/null || fail "no read group unit rgC: $(cat s.txt)"
    ;;
  gc_bad_reference)
    # A reference whose bases cannot be read where its index says they are.
    head -c 300000 "$ref" >cut.fa
    cp "$ref.fai" cut.fa.fai
    if "$driver" -r cut.fa -i "$data/framework.bam" -t 1 --algo GCBias --summary s.txt g.txt 2>driver.log; then
      fail "unreadable reference accepted"
    fi
    grep -q "cannot fetch ref in contig w1" driver.log || { cat driver.log >&2; fail "message"; }
    ls -A | grep -c -e g.txt -e s.txt >/dev/null && fail "an output was left"
    ;;
  wgs_peer)
    primary
    run -r "$ref" -i primary.bam -t 3 --algo WgsMetricsAlgo wgs.txt \
      --algo WgsMetricsAlgo --include_unpaired true wgs.unpaired.txt \
      --algo WgsMetricsAlgo --base_qual_histogram true wgs.bq.txt \
      --algo WgsMetricsAlgo --min_map_qual 0 --min_base_qual 0 --coverage_cap=30 wgs.cap30.txt
    for f in wgs wgs.unpaired wgs.bq wgs.cap30; do
      # The peer counts the aligned bases of QC-failed reads in its mapping
      # quality, duplicate and unpaired exclusions, which changes every
      # fraction's denominator; ours never sees those reads. The excluded base
      # counts are checked below instead.
      compare --ours $f.txt --peer "$data/peer/$f.txt" --skip PCT_EXC_MAPQ,PCT_EXC_DUPE,PCT_EXC_UNPAIRED,PCT_EXC_BASEQ \
        --skip PCT_EXC_OVERLAP,PCT_EXC_CAPPED,PCT_EXC_TOTAL,HET_SNP_SENSITIVITY,HET_SNP_Q \
        --only-peer PCT_EXC_ADAPTER,FOLD_80_BASE_PENALTY,FOLD_90_BASE_PENALTY,FOLD_95_BASE_PENALTY
      compare --ours $f.txt --table 1 --peer "$data/peer/$f.txt" --peer-block HISTOGRAM --key coverage
      case $f in wgs.cap30) mq=0 ;; *) mq=20 ;; esac
      case $f in wgs.unpaired) unpaired=1 ;; *) unpaired=0 ;; esac
      samtools view -f 0x200 -F 0x904 primary.bam |
        awk -v mq=$mq -v unpaired=$unpaired '{n = 0; c = $6
          while (match(c, /^[0-9]+[MIDNSHP=X]/)) { op = substr(c, RLENGTH, 1); if (op ~ /[M=X]/) n += substr(c, 1, RLENGTH - 1)
            c = substr(c, RLENGTH + 1) }
          paired = $2 % 2 == 1 && int($2 / 8) % 2 == 0
          if ($5 < mq) m += n; else if (int($2 / 1024) % 2) d += n; else if (!paired && !unpaired) u += n }
          END {print m + 0, d + 0, u + 0}' >qcfail.txt
      python3 - $f.txt "$data/peer/$f.txt" qcfail.txt <<'PYEOF' || fail "$f: excluded bases"
import sys
def row(path, peer):
    lines = open(path).read().split("\n")
    i = [k for k, l in enumerate(lines) if l.startswith("## METRICS")][0] + 1 if peer else 1
    return dict(zip(lines[i].split("\t"), lines[i + 1].split("\t")))
ours, peer = row(sys.argv[1], False), row(sys.argv[2], True)
qc = [float(x) for x in open(sys.argv[3]).read().split()]
hist = [l.split("\t") for l in open(sys.argv[1]).read().split("\n\n")[1].strip().split("\n")[1:]]
d = sum(int(r[0]) * int(r[1]) for r in hist)  # high-quality bases
def bases(row):
    total = float(row["PCT_EXC_TOTAL"])
    everything = d / (1 - total)
    return {k: float(row[k]) * everything for k in row if k.startswith("PCT_EXC_") and k != "PCT_EXC_TOTAL"}
o, p = bases(ours), bases(peer)
extra = {"PCT_EXC_MAPQ": qc[0], "PCT_EXC_DUPE": qc[1], "PCT_EXC_UNPAIRED": qc[2]}
scale = d / (1 - float(ours["PCT_EXC_TOTAL"]))
for k in o:
    want = p[k] - extra.get(k, 0)
    if abs(o[k] - want) > 2e-4 * scale:
        print("%s: ours %.0f bases, peer %.0f less %.0f of QC-failed reads" % (k, o[k], p[k], extra.get(k, 0)))
        sys.exit(1)
if abs(float(ours["HET_SNP_SENSITIVITY"]) - float(peer["HET_SNP_SENSITIVITY"])) > 1e-3: sys.exit(1)
if abs(float(ours["HET_SNP_Q"]) - float(peer["HET_SNP_Q"])) > 1: sys.exit(1)
PYEOF
    done
    # Independent: the territory is the reference's bases other than N.
    [ "$(body wgs.txt | sed -n 2p | cut -f1)" = "$(grep -v '^>' "$ref" | tr -d '\nN' | wc -c)" ] ||
      fail "GENOME_TERRITORY"
    # The coverage hole of w1 shows in PCT_1X.
    awk -F'\t' 'NR == 3 {exit !($13 < 1)}' wgs.txt || fail "PCT_1X"
    [ "$(body wgs.txt | sed -n '/^coverage/,$p' | wc -l)" = 252 ] || fail "histogram rows"
    [ "$(body wgs.cap30.txt | sed -n '/^coverage/,$p' | wc -l)" = 32 ] || fail "histogram rows with cap 30"
    ;;
  wgs_hand)
    # framework.bam, unpaired reads included: 1,320 covered positions; the
    # mates overlap on 30 (one depth, 30 overlap exclusions), gapA and gapB
    # on 150 (depth 2, capped at 1), the duplicate's 50 bases excluded;
    # 1,500 kept bases of quality 40.
    run -r "$ref" -i "$data/framework.bam" --algo WgsMetricsAlgo --include_unpaired true --coverage_cap 1 w1.txt \
      --algo WgsMetricsAlgo --include_unpaired true --base_qual_histogram true w2.txt
    [ "$(sed -n 3p w1.txt | cut -f1,7,10-13)" = "$(printf '599000\t0.032258\t0.019355\t0.096774\t0.14839\t0.0022037')" ] ||
      fail "cap 1: $(sed -n 3p w1.txt)"
    [ "$(body w1.txt | sed -n '/^coverage/,$p')" = "$(printf 'coverage\thigh_quality_coverage_count\t\n0\t597680\n1\t1320')" ] ||
      fail "cap 1 histogram"
    [ "$(body w2.txt | sed -n '/^coverage/,$p' | wc -l)" = 252 ] || fail "histogram rows"
    [ "$(awk -F'\t' '$1 == 2 || $1 == 40 || $1 == 128' w2.txt | tr '\t\n' ' |')" = "2 150 0|40 0 1500|128 0 0|" ] ||
      fail "three columns: $(awk -F'\t' '$1 == 2 || $1 == 40 || $1 == 128' w2.txt)"
    ;;
  aln_empty)
    run -r "$ref" -i "$data/empty.bam" --algo AlignmentStat aln.txt
    [ "$(body aln.txt | sed -n 2p)" = "$(printf 'UNPAIRED\t0\t0\t0.000000\t0\t0\t0.000000\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0\t0.000000\t0\t0.000000\t0.000000\t0.000000')" ] ||
      fail "empty input: $(cat aln.txt)"
    [ "$(body aln.txt | wc -l)" = 3 ] || fail "empty input: more than one row"
    ;;
  aln_truncated)
    head -c 3000000 "$data/reads.bam" >cut.bam
    cp "$data/reads.bam.bai" cut.bam.bai
    if "$driver" -r "$ref" -i cut.bam --algo AlignmentStat aln.txt 2>driver.log; then fail "truncated input accepted"; fi
    grep -q "cut.bam" driver.log || { cat driver.log >&2; fail "message does not name the input"; }
    ls -A | grep -c aln.txt >/dev/null && fail "an output was left"
    ;;
  framework)
    want=$(printf '%s\n' "one 101 * C" "across 991 * C" "mate 2001 mate T" "mate 2021 mate T" "gapA 3951 * T" \
      "gapB 4901 * G" "dup 7001 * A" "sec 7002 * A" "supp 7003 * C" "qcfail 7004 * G" "placedUnmapped 7005 * G" \
      "unplaced 0 * .")
    for params in "-t 1" "-t 3 --traverse_param 1000/100" "-t 2 --traverse_param 100000/1000" "--traverse_param 990/10"; do
      # shellcheck disable=SC2086
      run -r "$ref" -i "$data/framework.bam" $params --algo _TestReadMetrics --two_tables reads.txt
      got=$(body reads.txt | sed -n '2,/^$/p' | sed '/^$/d' | cut -f1-4 | tr '\t' ' ')
      expected=$want
      # Mates are paired within one step: with steps of 10 the first mate's
      # step does not reach the second.
      [ "${params#*990/10}" != "$params" ] && expected=${want/mate 2001 mate/mate 2001 *}
      [ "$got" = "$expected" ] || fail "reads handed out with $params:"$'\n'"$got"
      [ "$(body reads.txt | sed -n '/^READS$/,$p')" = "$(printf 'READS\n12')" ] || fail "second table"
      [ "$(tail -c 2 reads.txt | od -An -c | tr -d ' ')" = '\n\n' ] || fail "tables end with an empty line"
      grep -q "^unplaced	0	\*	\.	1$" reads.txt || fail "unplaced read: one zero reference byte"
    done
    # Intervals: a read that starts in the gap is counted at the second
    # interval, one that overlapped the first only there.
    run -r "$ref" -i "$data/framework.bam" --interval w1:3001-4000 --interval w1:5001-6000 --traverse_param 500/100 \
      --algo _TestReadMetrics reads.txt
    [ "$(body reads.txt | sed '/^$/d' | cut -f1,2 | tr '\t' ' ')" = "$(printf 'NAME POS\ngapA 3951\ngapB 4901')" ] ||
      fail "interval gap: $(cat reads.txt)"
    run -r "$ref" -i "$data/empty.bam" --algo _TestReadMetrics --two_tables reads.txt
    [ "$(body reads.txt)" = "$(printf 'NAME\tPOS\tMATE\tREF_BASE\tREF_LENGTH\n\nREADS\n0')" ] || fail "empty input"
    ;;
  one_pass)
    run -r "$ref" -i "$data/reads.bam" -t 1 --traverse_param 1000000 "${all_metrics_args[@]}"
    mkdir a && mv "${all_metrics_files[@]}" a/
    run -r "$ref" -i "$data/reads.bam" -t 8 --traverse_param 10000 "${all_metrics_args[@]}"
    for f in "${all_metrics_files[@]}"; do
      cmp <(body "a/$f") <(body "$f") || fail "$f differs between -t 1 and -t 8 with another shard size"
    done
    # Two adjacent intervals per contig give the tables of the placed reads.
    samtools view -b -o placed.bam "$data/reads.bam" w1 w2
    samtools index placed.bam
    mkdir b c
    (cd b && run -r "$ref" -i ../placed.bam -t 4 "${all_metrics_args[@]}")
    (cd c && run -r "$ref" -i "$data/reads.bam" -t 4 --interval w1:1-150000 --interval w1:150001-400000 \
      --interval w2:1-123456 --interval w2:123457-200000 "${all_metrics_args[@]}")
    for f in "${all_metrics_files[@]}"; do
      cmp <(body "b/$f") <(body "c/$f") || fail "$f: adjacent intervals differ from the placed reads' run"
    done
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
