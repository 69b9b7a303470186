#!/usr/bin/env bash
# Makes the metrics fixture in tests/e2e/data/metrics/ (fixed seeds) and runs
# the Java peer on it, committing its outputs in metrics/peer/ so that the
# tests need neither Java nor R.
#
#   make_metrics_data.sh            the committed fixture (two windows of chr20)
#   make_metrics_data.sh --bench D  benchmark data in D: all of chr20 at ~25x
#
# Needs: samtools, bcftools, tabix, bwa, art_illumina, mason_variator
# (seqan-apps), python3, PicardCommandLine (picard-tools) with r-base-core,
# and Debian's vt-examples for GRCh37 chromosome 20.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
chr20=/usr/share/doc/vt/examples/ref/20.fa.gz
mason=$(command -v mason_variator || echo /usr/lib/seqan/bin/mason_variator)
shared=${QV_SHARED:-$(cd "$here/../../../.." && pwd)/shared}
[ -d "$shared/testdata" ] || shared=/work/shared
bench=""
if [ "${1:-}" = "--bench" ]; then bench=$2; fi

if [ -n "$bench" ]; then
  out=$(mkdir -p "$bench" && cd "$bench" && pwd)
  # Folds per haplotype (two haplotypes): 12x + 8x + 6x, about 25x.
  foldA=6 foldB=4 foldC=3
else
  out=$here/metrics
  foldA=5 foldB=3 foldC=2  # 10x + 6x + 4x
fi
work=$(mktemp -d)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
echo "work: $work" >&2
mkdir -p "$out"
cd "$work"

# --- Reference ----------------------------------------------------------------
# samtools faidx writes its index beside its input: cut from a copy.
cp "$chr20" chr20.fa.gz
cp "$chr20.fai" chr20.fa.gz.fai
cp "$chr20.gzi" chr20.fa.gz.gzi
if [ -n "$bench" ]; then
  samtools faidx chr20.fa.gz 20 | sed 's/^>20.*/>chr20/' >ref.fa
  hole_contig=chr20 hole_start=30000000 hole_end=30003000
else
  samtools faidx chr20.fa.gz 20:1000001-1400000 | sed 's/^>.*/>w1/' >ref.fa
  # w2 carries a 1 kb run of N at its bases 100001-101000.
  samtools faidx chr20.fa.gz 20:5000001-5200000 | sed 's/^>.*/>w2/' |
    python3 -c '
import sys
lines = sys.stdin.read().split("\n")
head, seq = lines[0], "".join(lines[1:])
seq = seq[:100000] + "N" * 1000 + seq[101000:]
print(head)
for i in range(0, len(seq), 60): print(seq[i:i + 60])
' >>ref.fa
  hole_contig=w1 hole_start=200000 hole_end=203000
fi
samtools faidx ref.fa
samtools dict -u ref.fa -o ref.dict ref.fa >/dev/null

# --- Truth and known sites ----------------------------------------------------
"$mason" -q -s 20201002 -n 2 -ir ref.fa -ov truth.vcf -of haps.fa --snp-rate 0.001 --small-indel-rate 0.0001 \
  --sv-indel-rate 0 --sv-inversion-rate 0 --sv-translocation-rate 0 --sv-duplication-rate 0
# Every second record is a known site.
awk '/^#/ || (n++ % 2 == 0)' truth.vcf | bgzip >known.vcf.gz
tabix -p vcf known.vcf.gz

# The coverage hole: haplotype pieces before and after it are simulated apart.
python3 - "$hole_contig" "$hole_start" "$hole_end" <<'EOF'
import sys
contig, hs, he = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
seqs, name = {}, None
for line in open("haps.fa"):
    line = line.rstrip("\n")
    if line.startswith(">"):
        name = line[1:].split()[0]; seqs[name] = []
    else:
        seqs[name].append(line)
with open("sim.fa", "w") as f:
    for n, parts in seqs.items():
        s = "".join(parts)
        pieces = [(n, s)]
        if n.startswith(contig + "/") or n.startswith(contig + "_") or n == contig:
            pieces = [(n + "_a", s[:hs]), (n + "_b", s[he:])]
        for pn, ps in pieces:
            f.write(">%s\n" % pn)
            for i in range(0, len(ps), 60): f.write(ps[i:i + 60] + "\n")
EOF

# --- Reads --------------------------------------------------------------------
art() {  # prefix seed len fold [mean sd]
  local prefix=$1 seed=$2 len=$3 fold=$4
  if [ $# -gt 4 ]; then
    art_illumina -q -ss HS25 -na -i sim.fa -p -l "$len" -f "$fold" -m "$5" -s "$6" -rs "$seed" -o "$prefix" >/dev/null
  else
    art_illumina -q -ss HS25 -na -i sim.fa -l "$len" -f "$fold" -rs "$seed" -o "$prefix" >/dev/null
  fi
}
# Folds are per haplotype (two of them).
art rgA_ 11 150 $foldA 350 40
art rgB_ 12 150 $foldB 300 30
art rgC_ 13 100 $foldC

# Illumina-style names, extra pairs: copies (rgB), random unmapped pairs with
# adapters and chimeric pairs (rgA).
python3 - <<'EOF'
import random
rnd = random.Random(52)
used = set()
def illumina_name(fc):
    while True:
        n = "QV01:7:%s:1:%d:%d:%d" % (fc, rnd.choice([1101, 1102, 1201, 2101]), rnd.randint(1000, 32000),
                                      rnd.randint(1000, 32000))
        if n not in used:
            used.add(n); return n
def read_fq(path):
    recs = []
    with open(path) as f:
        while True:
            h = f.readline()
            if not h: break
            s = f.readline().rstrip("\n"); f.readline(); q = f.readline().rstrip("\n")
            recs.append((s, q))
    return recs
def write_fq(path, recs):
    with open(path, "w") as f:
        for n, s, q in recs: f.write("@%s\n%s\n+\n%s\n" % (n, s, q))
def revcomp(s):
    return s[::-1].translate(str.maketrans("ACGTN", "TGCAN"))

ref, name = {}, None
for line in open("ref.fa"):
    line = line.rstrip("\n")
    if line.startswith(">"): name = line[1:]; ref[name] = []
    else: ref[name].append(line)
ref = {k: "".join(v) for k, v in ref.items()}
contigs = list(ref)

adapter = "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG"
for group, fc, paired, copies in (("rgA", "FC1", True, 0.0), ("rgB", "FC2", True, 0.10), ("rgC", "FC3", False, 0.0)):
    if paired:
        r1, r2 = read_fq(group + "_1.fq"), read_fq(group + "_2.fq")
    else:
        r1, r2 = read_fq(group + "_.fq"), None
    out1, out2 = [], []
    for i in range(len(r1)):
        n = illumina_name(fc)
        out1.append((n, *r1[i]))
        if paired: out2.append((n, *r2[i]))
        if copies and rnd.random() < copies:
            c = illumina_name(fc)
            out1.append((c, *r1[i])); out2.append((c, *r2[i]))
    if group == "rgA":
        qual = "F" * 150
        for k in range(300):  # random pairs; a third start with an adapter
            a = "".join(rnd.choice("ACGT") for _ in range(150))
            b = "".join(rnd.choice("ACGT") for _ in range(150))
            if k % 3 == 0: a = (adapter + a)[:150]
            n = illumina_name(fc); out1.append((n, a, qual)); out2.append((n, b, qual))
        for k in range(200):  # chimeric pairs: read 1 joins two distant places
            c1, c2 = rnd.choice(contigs), rnd.choice(contigs)
            p1 = rnd.randint(10000, len(ref[c1]) - 20000)
            p2 = rnd.randint(10000, len(ref[c2]) - 20000)
            while c1 == c2 and abs(p1 - p2) < 100000:
                c2 = rnd.choice(contigs); p2 = rnd.randint(10000, len(ref[c2]) - 20000)
            a = ref[c1][p1:p1 + 90] + ref[c2][p2:p2 + 60]
            b = revcomp(ref[c1][p1 + 200:p1 + 350])
            if "N" in a or "N" in b: continue
            n = illumina_name(fc); out1.append((n, a, qual)); out2.append((n, b, qual))
    if paired:
        write_fq(group + ".1.fq", out1); write_fq(group + ".2.fq", out2)
    else:
        write_fq(group + ".1.fq", out1)
EOF

bwa index ref.fa 2>/dev/null
threads=4  # fixed: it is recorded in the header
# -K fixes the batch size, so the output does not depend on the thread count.
bwa mem -t "$threads" -K 10000000 -R '@RG\tID:rgA\tSM:S1\tLB:L1\tPU:FC1.1\tCN:C1\tPL:ILLUMINA' ref.fa rgA.1.fq rgA.2.fq \
  2>/dev/null | samtools view -b -o rgA.bam
bwa mem -t "$threads" -K 10000000 -R '@RG\tID:rgB\tSM:S1\tLB:L2\tPU:FC1.2\tPL:ILLUMINA' ref.fa rgB.1.fq rgB.2.fq \
  2>/dev/null | samtools view -b -o rgB.bam
bwa mem -t "$threads" -K 10000000 -a -R '@RG\tID:rgC\tSM:S2\tLB:L3\tPU:FC2.1\tPL:ILLUMINA' ref.fa rgC.1.fq \
  2>/dev/null | samtools view -b -o rgC.bam
# merge, not cat: the read groups of all three headers are kept.
samtools merge --no-PG -p -f -o named.bam rgA.bam rgB.bam rgC.bam
# QC-fail on 1 % of the templates (both mates), by a hash of the name.
samtools view -h named.bam | python3 -c '
import sys, zlib
for line in sys.stdin:
    if line.startswith("@"):
        sys.stdout.write(line); continue
    f = line.split("\t", 2)
    if zlib.crc32(f[0].encode()) % 100 == 0:
        f[1] = str(int(f[1]) | 0x200)
    sys.stdout.write("\t".join(f))
' | samtools sort -n -@ "$threads" -o qc.bam
samtools fixmate -m qc.bam fixed.bam
samtools sort -@ "$threads" -o sorted.bam fixed.bam
samtools markdup -@ "$threads" sorted.bam reads.bam 2>/dev/null
samtools index reads.bam
samtools view -b -F 0x900 -o reads.primary.bam reads.bam
samtools index reads.primary.bam

# Hand-placed reads for the framework cases (positions 1-based):
#   one    w1:101    plain read
#   across w1:991    crosses the step and shard boundaries at 1000
#   mate (twice)     overlapping mates at w1:2001 and w1:2021
#   gapA   w1:3951   overlaps both intervals w1:3001-4000 and w1:5001-6000
#   gapB   w1:4901   starts in the gap, overlaps the second interval
#   edge   w2:199981 runs past the contig end ("Malformed-Ncigar")
#   dup, sec, supp, qcfail, placedUnmapped near w1:7001; unplaced: no coordinates
if [ -z "$bench" ]; then
  python3 - >framework.sam <<'PYEOF'
print("@HD\tVN:1.6\tSO:coordinate")
print("@SQ\tSN:w1\tLN:400000")
print("@SQ\tSN:w2\tLN:200000")
print("@RG\tID:rgA\tSM:S1\tLB:L1\tPL:ILLUMINA")
def rec(name, flag, contig, pos, cigar, length, mcontig="*", mpos=0, tlen=0):
    seq = ("ACGT" * (length // 4 + 1))[:length]
    print("\t".join(map(str, [name, flag, contig, pos, 60, cigar, mcontig, mpos, tlen, seq, "I" * length, "RG:Z:rgA"])))
rec("one", 0, "w1", 101, "50M", 50)
rec("across", 0, "w1", 991, "50M", 50)
rec("mate", 99, "w1", 2001, "50M", 50, "=", 2021, 70)
rec("mate", 147, "w1", 2021, "50M", 50, "=", 2001, -70)
rec("gapA", 0, "w1", 3951, "1100M", 1100)
rec("gapB", 0, "w1", 4901, "150M", 150)
rec("dup", 1024, "w1", 7001, "50M", 50)
rec("sec", 256, "w1", 7002, "50M", 50)
rec("supp", 2048, "w1", 7003, "50M", 50)
rec("qcfail", 512, "w1", 7004, "50M", 50)
rec("placedUnmapped", 4, "w1", 7005, "*", 50)
rec("edge", 0, "w2", 199981, "50M", 50)
rec("unplaced", 4, "*", 0, "*", 50)
PYEOF
  samtools view --no-PG -b -o framework.bam framework.sam
  samtools index framework.bam
  samtools view --no-PG -b -H -o empty.bam framework.bam
  samtools index empty.bam
  cp framework.bam framework.bam.bai empty.bam empty.bam.bai "$out/"
fi

cp ref.fa ref.fa.fai ref.dict truth.vcf known.vcf.gz known.vcf.gz.tbi reads.bam reads.bam.bai "$out/"
if [ -n "$bench" ]; then
  cp reads.primary.bam reads.primary.bam.bai "$out/"
  echo "benchmark data in $out"
  exit 0
fi

# --- Peer outputs -------------------------------------------------------------
# The tests make reads.primary.bam from reads.bam themselves (samtools view -F 0x900).
peer=$out/peer
mkdir -p "$peer"
picard() { PicardCommandLine "$@" VALIDATION_STRINGENCY=SILENT >/dev/null 2>&1 || { echo "picard $1 failed" >&2; exit 1; }; }
picard CollectAlignmentSummaryMetrics R=ref.fa I=reads.primary.bam O="$peer/alignment_summary.txt"
picard CollectInsertSizeMetrics I=reads.primary.bam O="$peer/insert_size.txt" H=charts.pdf
picard MeanQualityByCycle I=reads.primary.bam O="$peer/mean_quality_by_cycle.txt" CHART=charts.pdf PF_READS_ONLY=true
picard QualityScoreDistribution I=reads.primary.bam O="$peer/quality_distribution.txt" CHART=charts.pdf \
  PF_READS_ONLY=true INCLUDE_NO_CALLS=false
picard CollectBaseDistributionByCycle I=reads.primary.bam O="$peer/base_distribution.txt" CHART=charts.pdf
picard CollectBaseDistributionByCycle I=reads.primary.bam O="$peer/base_distribution.aligned_pf.txt" CHART=charts.pdf \
  PF_READS_ONLY=true ALIGNED_READS_ONLY=true
picard CollectQualityYieldMetrics I=reads.bam O="$peer/quality_yield.txt" USE_ORIGINAL_QUALITIES=false
picard CollectQualityYieldMetrics I=reads.bam O="$peer/quality_yield.secondary_supplementary.txt" \
  USE_ORIGINAL_QUALITIES=false INCLUDE_SECONDARY_ALIGNMENTS=true INCLUDE_SUPPLEMENTAL_ALIGNMENTS=true
picard CollectGcBiasMetrics R=ref.fa I=reads.primary.bam O="$peer/gc_bias.txt" S="$peer/gc_bias_summary.txt" \
  CHART=charts.pdf
picard CollectGcBiasMetrics R=ref.fa I=reads.primary.bam O="$peer/gc_bias.levels.txt" \
  S="$peer/gc_bias_summary.levels.txt" CHART=charts.pdf LEVEL=ALL_READS LEVEL=SAMPLE LEVEL=LIBRARY \
  LEVEL=READ_GROUP ALSO_IGNORE_DUPLICATES=true
picard CollectWgsMetrics R=ref.fa I=reads.primary.bam O="$peer/wgs.txt"
picard CollectWgsMetrics R=ref.fa I=reads.primary.bam O="$peer/wgs.unpaired.txt" COUNT_UNPAIRED=true
picard CollectWgsMetrics R=ref.fa I=reads.primary.bam O="$peer/wgs.bq.txt" INCLUDE_BQ_HISTOGRAM=true
picard CollectWgsMetrics R=ref.fa I=reads.primary.bam O="$peer/wgs.cap30.txt" MINIMUM_MAPPING_QUALITY=0 \
  MINIMUM_BASE_QUALITY=0 COVERAGE_CAP=30

# Inputs of the other project's metrics tests (see SOURCES.md), as BAM with
# an index for our driver.
gatk=$shared/testdata/gatk/metrics/analysis
golden=$out/gatk
mkdir -p "$golden"
cp "$gatk/CollectAlignmentSummaryMetrics/summary_alignment_stats_test.fasta" \
  "$gatk/CollectAlignmentSummaryMetrics/summary_alignment_stats_test.fasta.fai" \
  "$gatk/CollectAlignmentSummaryMetrics/summary_alignment_stats_test.bam" "$golden/"
samtools index "$golden/summary_alignment_stats_test.bam"
samtools view -b -o "$golden/summary_alignment_stats_test_multiple.bam" \
  "$gatk/CollectAlignmentSummaryMetrics/summary_alignment_stats_test_multiple.sam"
samtools index "$golden/summary_alignment_stats_test_multiple.bam"
# Golden files of those tests and their inputs (the peer's own outputs).
for f in MeanQualityByCycle/meanqualbycycle.txt MeanQualityByCycle/pfFailBam.pfOnly.txt \
  MeanQualityByCycle/unmappedBam.ALIGNED_READS_ONLY_false.txt QualityScoreDistribution/qualscoredist.txt \
  QualityScoreDistribution/pfFailBam.pfOnly.txt QualityScoreDistribution/unmappedBam.ALIGNED_READS_ONLY_false.txt \
  CollectBaseDistributionByCycle/CollectBaseDistributionByCycle.txt \
  CollectBaseDistributionByCycle/CollectBaseDistributionByCycle.pfOnly.txt \
  CollectBaseDistributionByCycle/CollectBaseDistributionByCycle.pfReads.txt \
  CollectBaseDistributionByCycle/CollectBaseDistributionByCycle.unmapped.ALIGNED_READS_ONLY_false.txt \
  CollectBaseDistributionByCycle/CollectBaseDistributionByCycle.unmapped.ALIGNED_READS_ONLY_true.txt \
  CollectBaseDistributionByCycle/valid.CollectBaseDistributionByCycle.txt \
  CollectQualityYieldMetrics/collect_quality_yield_metrics.quals.txt \
  CollectInsertSizeMetrics/expectedInsertSizeMetricsL1.txt CollectInsertSizeMetrics/expectedInsertSizeMetricsL3.txt; do
  mkdir -p "$golden/$(dirname "$f")"
  cp "$gatk/$f" "$golden/$f"
done
for f in first5000a example_pfFail_reads; do
  cp "$gatk/MeanQualityByCycle/$f.bam" "$golden/$f.bam"
  samtools index "$golden/$f.bam"
done
# Sorted by coordinate (its header says unsorted), as the driver wants it.
samtools sort -o "$golden/unmapped.bam" "$gatk/MeanQualityByCycle/unmapped.bam"
samtools index "$golden/unmapped.bam"
samtools index -o "$golden/valid.bam.bai" "$gatk/CollectBaseDistributionByCycle/valid.bam"
cp "$gatk/CollectBaseDistributionByCycle/valid.bam" "$golden/valid.bam"
samtools view -b -o "$golden/collect_quality_yield_metrics.bam" \
  "$gatk/CollectQualityYieldMetrics/collect_quality_yield_metrics.dictFix.sam"
samtools index "$golden/collect_quality_yield_metrics.bam"
samtools sort -o "$golden/insert_size_metrics_test.bam" "$gatk/CollectInsertSizeMetrics/insert_size_metrics_test.sam"
samtools index "$golden/insert_size_metrics_test.bam"
for f in summary_alignment_stats_test summary_alignment_stats_test_multiple; do
  picard CollectAlignmentSummaryMetrics R="$golden/summary_alignment_stats_test.fasta" I="$golden/$f.bam" \
    O="$peer/$f.alignment_summary.txt"
done

# Run dates change every time: dropped, so a rerun changes nothing else.
sed -i '/^# Started on:/d' "$peer"/*.txt
echo "fixture in $out"
