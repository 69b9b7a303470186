#!/usr/bin/env bash
# The copy-number fixture kit: every CNV and TNcnv test reads what this
# script made (committed), so CI needs neither the simulators nor the peers.
#
#   cov/   F-cov: synthetic coverage tables (make_cov_tables.py): 3,000 targets on contigs 1-3, 12 normals,
#          two tumours with planted gains and losses (events.tsv), edge and malformed tables. The
#          reference of these contigs is made when needed by make_cov_ref.sh (it is only N).
#   bam/   F-bam: two windows of GRCh37 chr20 (Debian's vt-examples) as contigs 20a and 20b, about 400
#          exome targets of cnvkit's interval-exome.target-267.bed moved onto them (plus three on an
#          absent contig 20c), capture reads (sim_capture_reads.py) of six normals n1-n6, a matched
#          normal mn with planted heterozygous SNPs (bench/germline/plant_variants.py; phased truth in
#          het_truth.vcf.gz) and a tumour tu of the same germline with a one-haplotype gain, a loss and a
#          copy-neutral LOH (events.tsv); bwa mem -R (one SM per BAM), fixmate, sort, markdup.
#   peer/  cnvkit 0.9.9 and R DNAcopy 1.72.3 outputs on these data (run_peers.sh), for later comparisons.
#   formats/  cnvkit's example my-targets.bed with its chrM-Y-trunc.hg19.fa and na12878-chrM-Y-trunc.bam.
#
# Usage: make_cnv_data.sh [--no-peers] [--threads N] [OUTDIR]   (OUTDIR defaults to this script's folder)
# Every random choice follows the fixed seeds below. Tools: samtools, bwa, python3 with numpy; for the
# peers cnvkit and r-bioc-dnacopy, installed by hand (CI only reads their committed outputs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../../.." && pwd)
peers=1 threads=4
while [ $# -gt 0 ]; do
  case $1 in
    --no-peers) peers=0; shift ;;
    --threads) threads=$2; shift 2 ;;
    -*) sed -n '2,20p' "$0" >&2; exit 2 ;;
    *) break ;;
  esac
done
out=${1:-$here}
seed=131
chr20=/usr/share/doc/vt/examples/ref/20.fa.gz
cnvkit_data=/usr/share/doc/cnvkit/examples/data
cnvkit_formats=/usr/share/doc/cnvkit/examples/test/formats
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
for tool in samtools bwa bcftools tabix; do
  command -v $tool >/dev/null || { echo "make_cnv_data.sh: $tool is not installed" >&2; exit 2; }
done
[ -r "$chr20" ] || { echo "make_cnv_data.sh: $chr20 missing (Debian package vt-examples)" >&2; exit 2; }
[ -r "$cnvkit_data/interval-exome.target-267.bed" ] || { echo "make_cnv_data.sh: cnvkit examples missing" >&2; exit 2; }

mkdir -p "$out/cov" "$out/bam" "$out/formats"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- F-cov ------------------------------------------------------------------------------------------
"$py" "$here/make_cov_tables.py" "$out/cov" --seed $seed

# --- cnvkit's example targets, reference and BAM (bad-input cases) ------------------------------
# The BAM as shipped has no read group and lists full-length hg19 contigs that the truncated FASTA does
# not match, so no driver run would reach CNV: its chrM reads are kept with a read group added and its
# header cut down to the FASTA's two contigs.
cp "$cnvkit_formats/my-targets.bed" "$cnvkit_formats/chrM-Y-trunc.hg19.fa" "$out/formats/"
samtools faidx "$out/formats/chrM-Y-trunc.hg19.fa"
{
  printf '@HD\tVN:1.6\tSO:coordinate\n'
  awk '{ printf "@SQ\tSN:%s\tLN:%s\n", $1, $2 }' "$out/formats/chrM-Y-trunc.hg19.fa.fai"
  printf '@RG\tID:NA12878\tSM:NA12878\n'
  samtools view "$cnvkit_formats/na12878-chrM-Y-trunc.bam" | awk '$3 == "chrM" && $4 <= 200' | awk 'BEGIN { OFS = "\t" } { print $0, "RG:Z:NA12878" }'
} | samtools view --no-PG -b -o "$out/formats/na12878-chrM-Y-trunc.bam" -
samtools index "$out/formats/na12878-chrM-Y-trunc.bam"

# --- F-bam: reference windows and targets -----------------------------------------------------------
# name  chr20 start (0-based)  end
windows="20a 2500000 3300000
20b 4500000 5300000"
: > "$work/ref.fa"
while read -r name s e; do
  samtools faidx "$chr20" "20:$((s + 1))-$e" | sed "1s/.*/>$name/" >> "$work/ref.fa"
done <<< "$windows"
samtools faidx "$work/ref.fa"
samtools dict -a GRCh37 -s "Homo sapiens" -u ref.fa "$work/ref.fa" -o "$work/ref.dict"
# Targets inside each window (300 b from its edges), renamed gene_n so that every name is unique; three
# from further along chr20 on a contig the reference lacks.
{
  while read -r name s e; do
    awk -v n="$name" -v s="$s" -v e="$e" 'BEGIN { OFS = "\t" }
      $1 == "20" && $2 >= s + 300 && $3 <= e - 300 {
        g = $4 == "-" ? "x" : $4; print n, $2 - s, $3 - s, g "_" (++k[g]) "_" n }' \
      "$cnvkit_data/interval-exome.target-267.bed"
  done <<< "$windows"
  awk 'BEGIN { OFS = "\t" } $1 == "20" && $2 >= 6000000 && $3 <= 6100000 && k < 3 {
        k++; print "20c", $2 - 6000000, $3 - 6000000, "absent_" k }' "$cnvkit_data/interval-exome.target-267.bed"
} > "$out/bam/targets.bed"
grep -v '^20c' "$out/bam/targets.bed" > "$work/present.bed"

# --- Germline of the matched pair: SNPs only, so the haplotypes keep the reference's coordinates -----
k=0
for contig in 20a 20b; do
  k=$((k + 1))
  mkdir -p "$work/$contig"
  samtools faidx "$work/ref.fa" $contig > "$work/$contig/ref.fa"
  "$py" "$repo/bench/germline/plant_variants.py" "$work/$contig/ref.fa" "$work/$contig" --seed $((seed + k)) \
    --samples 1 --snp-rate 2e-3 --indel-rate 0 --sv-rate 0 2>/dev/null
  for h in 1 2; do sed "1s/.*/>$contig/" "$work/$contig/s1.hap$h.fa" >> "$work/hap$h.fa"; done
  bgzip -c "$work/$contig/truth.vcf" > "$work/$contig/truth.vcf.gz"
done
bcftools concat --no-version "$work/20a/truth.vcf.gz" "$work/20b/truth.vcf.gz" 2>/dev/null \
  | sed 's/\ts1$/\tmn/' | bgzip -c > "$out/bam/het_truth.vcf.gz"
tabix -f -p vcf "$out/bam/het_truth.vcf.gz"

# --- Tumour events: contiguous runs of targets, each at most a tenth of them ------------------------
# kind  contig  first target  last target (0-based, in targets.bed order of the contig)  copies hap1  hap2
"$py" - "$work/present.bed" > "$out/bam/events.tsv" <<'EOF'
import sys
rows = [l.split() for l in open(sys.argv[1])]
by = {}
for r in rows:
    by.setdefault(r[0], []).append(r)
plan = [("gain", "20a", 40, 74, 2, 1), ("cnloh", "20a", 160, 194, 2, 0), ("loss", "20b", 30, 64, 1, 0)]
print("#contig\tstart\tstop\tcopies_hap1\tcopies_hap2\tkind\tfirst_target\tlast_target")
for kind, c, lo, hi, c1, c2 in plan:
    first, last = by[c][lo], by[c][hi]
    # The extent covers the capture padding of both end targets.
    print("%s\t%d\t%d\t%d\t%d\t%s\t%s\t%s" % (c, max(0, int(first[1]) - 150), int(last[2]) + 150, c1, c2, kind,
                                            first[3], last[3]))
EOF

# --- Reads: six normals, the matched normal and the tumour -------------------------------------------
bwa index "$work/ref.fa" 2>/dev/null
# sample  depth (pairs per 200 b of capture)  GC trend  haplotypes
samples="n1 14 0.8 ref
n2 12 -0.6 ref
n3 16 1.5 ref
n4 13 -1.2 ref
n5 15 0.2 ref
n6 11 -0.3 ref
mn 24 0.5 het
tu 24 -0.4 tumour"
i=0
while read -r s depth trend kind; do
  i=$((i + 1))
  case $kind in
    ref) haps=(--hap "$work/ref.fa") ;;
    het) haps=(--hap "$work/hap1.fa" --hap "$work/hap2.fa") ;;
    tumour) haps=(--hap "$work/hap1.fa" --hap "$work/hap2.fa" --events "$out/bam/events.tsv") ;;
  esac
  # Capture regions: the targets padded by 150 b, each with one capture bias that every sample shares.
  "$py" "$here/sim_capture_reads.py" --ref "$work/ref.fa" --targets "$work/present.bed" "${haps[@]}" \
    --depth "$depth" --trend "$trend" --bias-seed $seed --seed $((seed * 100 + i)) --name "$s" "$work/$s"
  # -K fixes bwa's batch, so the output does not depend on --threads; no @PG lines, short tags only.
  (cd "$work" && bwa mem -K 10000000 -t "$threads" -R "@RG\tID:$s\tSM:$s\tPL:ILLUMINA\tLB:$s" ref.fa $s.1.fq $s.2.fq \
      2>/dev/null | samtools fixmate --no-PG -m - - | samtools sort --no-PG -@ "$threads" - 2>/dev/null \
      | samtools markdup --no-PG -s - - 2>"$s.markdup.txt" \
      | samtools view --no-PG -b -x XA -x XS -x AS -x ms -x MC -x MD -o "$out/bam/$s.bam" -)
  samtools index "$out/bam/$s.bam"
  echo "make_cnv_data.sh: $s: $(samtools view -c "$out/bam/$s.bam") records, $(samtools view -c -f 1024 \
    "$out/bam/$s.bam") duplicates" >&2
done <<< "$samples"
mv "$work/ref.fa" "$work/ref.fa.fai" "$work/ref.dict" "$out/bam/"

# --- Peers -------------------------------------------------------------------------------------------------
if [ "$peers" = 1 ]; then
  "$here/run_peers.sh" "$out"
fi
echo "make_cnv_data.sh: done in $out" >&2
