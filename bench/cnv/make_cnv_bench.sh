#!/usr/bin/env bash
# The large copy-number sets (never committed), from GRCh37 chr20 of Debian's
# vt-examples and fixed seeds:
#
#   DIR/chr20.fa             all of chr20 (contig "20"), indexed
#   DIR/count/tiles.bed      200,000 targets of 120 b, one per 300 b from 20:1,000,001
#   DIR/count/sim.bam        30x 2 x 150 b pairs of mason_simulator with their true alignments (its
#                            alignment output; no mapper), read group ID and SM "sim", sorted, indexed
#   DIR/calling/targets.bed  the chr20 targets of cnvkit's interval-exome.target-267.bed, renamed
#                            <gene>_<n> so that names are unique
#   DIR/calling/n01..n40.bam 40 normals, capture reads (tests/e2e/data/cnv/sim_capture_reads.py) over the
#                            targets padded by 150 b, bwa mem, fixmate, sort, markdup
#   DIR/calling/mn.bam, tu.bam  a tumour/normal pair with planted heterozygous SNPs (het_truth.vcf.gz) and,
#                            in the tumour, gains, losses and copy-neutral LOH of 100 kb to 5 Mb (events.tsv)
#   DIR/tncnv/               (--only tncnv) the same pair at 100x (TNcnv's het-site pileup bench), with its
#                            targets.bed, het_truth.vcf.gz and events.tsv
#
# Usage: make_cnv_bench.sh --bench DIR [--threads N] [--only count|calling|tncnv] [--normals N]
# (--normals: the first N of the 40 normals only; each sample keeps its seeds.)
# Needs samtools, bwa, bcftools, tabix, python3 with numpy, /usr/lib/seqan/bin/mason_simulator (seqan-apps).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
kit=$repo/tests/e2e/data/cnv
dir="" threads=4 only="" normals=40
while [ $# -gt 0 ]; do
  case $1 in
    --bench) dir=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --normals) normals=$2; shift 2 ;;
    *) sed -n '2,23p' "$0" >&2; exit 2 ;;
  esac
done
[ -n "$dir" ] || { sed -n '2,23p' "$0" >&2; exit 2; }
seed=131
chr20=/usr/share/doc/vt/examples/ref/20.fa.gz
mason=/usr/lib/seqan/bin/mason_simulator
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
for tool in samtools bwa bcftools tabix bgzip; do
  command -v $tool >/dev/null || { echo "make_cnv_bench.sh: $tool is not installed" >&2; exit 2; }
done
mkdir -p "$dir"
work=$(mktemp -d "$dir/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -s "$dir/chr20.fa.fai" ]; then
  samtools faidx "$chr20" 20 > "$dir/chr20.fa.tmp"
  mv "$dir/chr20.fa.tmp" "$dir/chr20.fa"
  samtools faidx "$dir/chr20.fa"
fi
length=$(cut -f2 "$dir/chr20.fa.fai")

# --- Counting: tiled targets, true alignments -------------------------------------------------------
if [ -z "$only" ] || [ "$only" = count ]; then
  [ -x "$mason" ] || { echo "make_cnv_bench.sh: $mason missing (Debian package seqan-apps)" >&2; exit 2; }
  mkdir -p "$dir/count"
  awk -v n=200000 'BEGIN { OFS = "\t"; for (i = 0; i < n; i++) { s = 1000000 + i * 300; print "20", s, s + 120, "tile_" i } }' \
    > "$dir/count/tiles.bed"
  # 30x of 2 x 150 b: length x 30 / 300 fragments.
  fragments=$((length / 10))
  "$mason" -ir "$dir/chr20.fa" -n "$fragments" --seed $seed --num-threads "$threads" --illumina-read-length 150 \
    --fragment-mean-size 350 -o "$work/r1.fq" -or "$work/r2.fq" -oa "$work/aln.sam" >"$work/mason.log" 2>&1 \
    || { tail "$work/mason.log" >&2; exit 1; }
  rm -f "$work/r1.fq" "$work/r2.fq"
  samtools addreplacerg -r '@RG\tID:sim\tSM:sim' -o - "$work/aln.sam" \
    | samtools sort --no-PG -@ "$threads" -o "$dir/count/sim.bam" - 2>/dev/null
  samtools index "$dir/count/sim.bam"
  echo "make_cnv_bench.sh: count set: $(samtools view -c "$dir/count/sim.bam") records" >&2
fi

# --- Calling: exome targets of all chr20, 40 normals, a tumour/normal pair ----------------------------
if [ -z "$only" ] || [ "$only" = calling ] || [ "$only" = tncnv ]; then
  setdir=$dir/calling pair_depth=24 samples=$(seq -f 'n%02g' 1 "$normals")" mn tu"
  [ "$only" = tncnv ] && setdir=$dir/tncnv pair_depth=100 samples="mn tu"
  mkdir -p "$setdir"
  awk 'BEGIN { OFS = "\t" } $1 == "20" { g = $4 == "-" ? "x" : $4; print "20", $2, $3, g "_" (++k[g]) }' \
    /usr/share/doc/cnvkit/examples/data/interval-exome.target-267.bed > "$setdir/targets.bed"
  "$py" "$repo/bench/germline/plant_variants.py" "$dir/chr20.fa" "$work" --seed $seed --samples 1 --snp-rate 1e-3 \
    --indel-rate 0 --sv-rate 0 2>/dev/null
  for h in 1 2; do sed "1s/.*/>20/" "$work/s1.hap$h.fa" > "$work/hap$h.fa"; done
  sed 's/\ts1$/\tmn/' "$work/truth.vcf" | bgzip -c > "$setdir/het_truth.vcf.gz"
  tabix -f -p vcf "$setdir/het_truth.vcf.gz"
  # Events of 100 kb to 5 Mb: copies of haplotype 1 and 2.
  printf '#contig\tstart\tstop\tcopies_hap1\tcopies_hap2\tkind\n20\t2000000\t2100000\t2\t1\tgain\n20\t5000000\t10000000\t1\t0\tloss\n20\t31000000\t32000000\t2\t0\tcnloh\n20\t35000000\t35500000\t3\t1\tgain\n20\t44000000\t46000000\t0\t1\tloss\n20\t52000000\t52300000\t2\t0\tcnloh\n' \
    > "$setdir/events.tsv"
  [ -s "$dir/chr20.fa.bwt" ] || bwa index "$dir/chr20.fa" 2>/dev/null
  for s in $samples; do
    case $s in mn) i=41 ;; tu) i=42 ;; *) i=$((10#${s#n})) ;; esac
    [ -s "$setdir/$s.bam.bai" ] && continue
    case $s in
      n*) haps=(--hap "$dir/chr20.fa") depth=$(awk -v i=$i 'BEGIN { srand(i); printf "%.1f", 10 + 8 * rand() }') ;;
      mn) haps=(--hap "$work/hap1.fa" --hap "$work/hap2.fa") depth=$pair_depth ;;
      tu) haps=(--hap "$work/hap1.fa" --hap "$work/hap2.fa" --events "$setdir/events.tsv") depth=$pair_depth ;;
    esac
    trend=$(awk -v i=$i 'BEGIN { srand(1000 + i); printf "%.2f", 3 * rand() - 1.5 }')
    "$py" "$kit/sim_capture_reads.py" --ref "$dir/chr20.fa" --targets "$setdir/targets.bed" "${haps[@]}" \
      --depth "$depth" --trend "$trend" --bias-seed $seed --seed $((seed * 100 + i)) --name "$s" "$work/$s"
    bwa mem -K 10000000 -t "$threads" -R "@RG\tID:$s\tSM:$s\tPL:ILLUMINA\tLB:$s" "$dir/chr20.fa" \
        "$work/$s.1.fq" "$work/$s.2.fq" 2>/dev/null | samtools fixmate --no-PG -m - - \
      | samtools sort --no-PG -@ "$threads" - 2>/dev/null | samtools markdup --no-PG -s - "$setdir/$s.bam" 2>/dev/null
    samtools index "$setdir/$s.bam"
    rm -f "$work/$s.1.fq" "$work/$s.2.fq"
  done
  echo "make_cnv_bench.sh: $samples in $setdir" >&2
fi
