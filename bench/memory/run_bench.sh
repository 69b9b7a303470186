#!/usr/bin/env bash
# Peak memory of every sharded algo against the length of the region it
# walks: each algo at -t 8 on the first 1, 2, 5 and 10 Mb of the synthetic
# contig (make_data.py), TNfilter on 0.2, 1 and 5 M synthetic calls
# (tests/e2e/data/onco/make_tnfilter_synthetic.py), each run under
# /usr/bin/time -v. Prints peak RSS per size, the growth per Mb (per M calls)
# from a least-squares line, and the peak that growth projects for a 30x
# whole genome (3,100 Mb; 30 M calls for TNfilter).
#
# The region runs use 100-kb shards: with the default 1-Mb shards a region
# shorter than -t Mb leaves walkers idle, and the peak then rises with the
# shards in flight (one at 1 Mb, eight from 8 Mb at -t 8), which is not
# growth with the genome. With 100-kb shards every size keeps all walkers
# busy, so the slope is what the walk itself accumulates.
#
# Usage: run_bench.sh [options] WORKDIR
#   --driver PATH   driver to measure (default build/release/driver)
#   --sizes LIST    region lengths in Mb (default "1 2 5 10")
#   --calls LIST    TNfilter call counts (default "200000 1000000 5000000")
#   --algos LIST    algos to run (default all; names as in the table)
#   --depth D       read depth of the generated pair (default 30)
#   --threads N     -t of every run (default 8)
#   --shard BASES   shard size of the region runs (default 100000; 0: the
#                   driver's default)
#   --gvcf-chromosome  instead: Zovidudiru VCF against GVCF mode on a whole
#                   chromosome (63,025,520 bases, reads in its first 5 Mb):
#                   peak RSS and CPU of each and their ratios
# The data are made once into WORKDIR/data and WORKDIR/calls<N> (kept).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
driver=$root/build/release/driver
sizes="1 2 5 10"
calls="200000 1000000 5000000"
algos="ReadWriter Dedup Zovidudiru ZovidudiruGVCF VEverazerava2 Somavix SomavixSolver TNsnv RErovivududa TNfilter OrientationBias ContaminationModel CNV TNcnv DNAModelApply"
depth=30
threads=8
shard=100000
chromosome=0
while [ $# -gt 1 ]; do
  case $1 in
    --gvcf-chromosome) chromosome=1; shift; continue ;;
    --driver) driver=$2 ;;
    --sizes) sizes=$2 ;;
    --calls) calls=$2 ;;
    --algos) algos=$2 ;;
    --depth) depth=$2 ;;
    --threads) threads=$2 ;;
    --shard) shard=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ $# -eq 1 ] || { sed -n '2,/^set -e/p' "$0" | sed '$d'; exit 2; }
work=$(mkdir -p "$1" && cd "$1" && pwd)
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
driver=$(readlink -f "$driver")

if [ $chromosome = 1 ]; then
  data=$work/chromosome
  if [ ! -s "$data/normal.bam.bai" ]; then
    rm -rf "$data"
    python3 "$here/make_data.py" "$data" --length 63025520 --reads-in 5000000 --depth "$depth" >/dev/null 2>&1
  fi
  printf '%-10s %10s %10s\n' mode "peak MB" "CPU s"
  declare -A peak cpu
  for mode in vcf gvcf; do
    dir=$work/runs/chromosome_$mode
    rm -rf "$dir" && mkdir -p "$dir"
    extra=()
    [ $mode = gvcf ] && extra=(--emit_mode gvcf)
    (cd "$dir" && /usr/bin/time -v "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/normal.bam" --algo Zovidudiru \
      "${extra[@]}" o.vcf.gz >run.log 2>&1) || { echo "FAILED: $dir" >&2; exit 1; }
    peak[$mode]=$(awk -F': ' '/Maximum resident set size/ { print int($2 / 1024) }' "$dir/run.log")
    cpu[$mode]=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$dir/run.log")
    printf '%-10s %10s %10s\n' $mode "${peak[$mode]}" "${cpu[$mode]}"
  done
  python3 -c "import sys; p, c = sys.argv[1:3], sys.argv[3:5]; print('gvcf/vcf: peak %.2fx, CPU %.2fx' % (float(p[1]) / float(p[0]), float(c[1]) / float(c[0])))" \
    "${peak[vcf]}" "${peak[gvcf]}" "${cpu[vcf]}" "${cpu[gvcf]}"
  exit 0
fi

largest=$(printf '%s\n' $sizes | sort -n | tail -1)
data=$work/data
if [ ! -s "$data/tumor.bam.bai" ] || [ "$(cat "$data/length" 2>/dev/null)" != "$largest $depth" ]; then
  rm -rf "$data"
  python3 "$here/make_data.py" "$data" --length $((largest * 1000000)) --depth "$depth" >/dev/null 2>&1
  echo "$largest $depth" >"$data/length"
fi

# peak KB of a driver run in DIR: measure DIR args... (plus the caller's walk options)
measure() {
  local dir=$1
  shift
  rm -rf "$dir" && mkdir -p "$dir"
  if ! (cd "$dir" && /usr/bin/time -v "$driver" -t "$threads" ${walk[@]+"${walk[@]}"} "$@" >run.log 2>&1); then
    echo "FAILED: $dir (see $dir/run.log)" >&2
    echo NA
    return
  fi
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/run.log"
}

traverse=()
[ "$shard" != 0 ] && traverse=(--traverse_param "$shard")
pair=(-r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam")
samples=(--tumor_sample TUMOR --normal_sample NORMAL)
# run ALGO SIZE_MB DIR: the algo's run on the first SIZE_MB of the contig.
run() {
  local algo=$1 mb=$2 dir=$3
  local region=(--interval "b1:1-$((mb * 1000000))")
  local walk=(${traverse[@]+"${traverse[@]}"})
  case $algo in
    ReadWriter) measure "$dir" -r "$data/ref.fa" -i "$data/tumor.bam" "${region[@]}" --algo ReadWriter o.bam ;;
    Dedup)
      # Dedup walks whole files: the region's reads, their score file, then the measured run.
      local sub=$work/dedup_in_$mb
      if [ ! -s "$sub/score.gz" ]; then
        rm -rf "$sub" && mkdir -p "$sub"
        samtools view -b -o "$sub/in.bam" "$data/tumor.bam" "b1:1-$((mb * 1000000))" && samtools index "$sub/in.bam"
        "$driver" -t "$threads" -i "$sub/in.bam" --algo LocusCollector --fun score_info "$sub/score.gz" >"$sub/run.log" 2>&1 ||
          { echo "FAILED: $sub" >&2; echo NA; return; }
      fi
      measure "$dir" -i "$sub/in.bam" --algo Dedup --score_info "$sub/score.gz" o.bam ;;
    Zovidudiru) measure "$dir" -r "$data/ref.fa" -i "$data/normal.bam" "${region[@]}" --algo Zovidudiru o.vcf.gz ;;
    ZovidudiruGVCF)
      measure "$dir" -r "$data/ref.fa" -i "$data/normal.bam" "${region[@]}" --algo Zovidudiru --emit_mode gvcf o.g.vcf.gz ;;
    VEverazerava2) measure "$dir" -r "$data/ref.fa" -i "$data/tumor.bam" "${region[@]}" --algo VEverazerava2 \
      --tumor_sample TUMOR o.vcf.gz ;;
    Somavix) measure "$dir" "${pair[@]}" "${region[@]}" --algo Somavix "${samples[@]}" o.vcf.gz ;;
    SomavixSolver)
      # The stage-one shard files merged, then the measured solver run over them.
      local pre=$work/solver_in_$mb
      if [ ! -s "$pre/p.vcf.gz" ]; then
        rm -rf "$pre" && mkdir -p "$pre"
        (cd "$pre" && "$driver" -t "$threads" "${pair[@]}" --shard "b1:1-$((mb * 1000000))" --algo Somavix \
          "${samples[@]}" --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz part.vcf.gz >run.log 2>&1 &&
          "$driver" --algo Somavix --merge p.vcf.gz part.vcf.gz >>run.log 2>&1) ||
          { echo "FAILED: $pre" >&2; echo NA; return; }
      fi
      measure "$dir" "${pair[@]}" "${region[@]}" --algo Somavix "${samples[@]}" --sv_solver --pre_output "$pre/p.vcf.gz" \
        --sv_data_tmp_output "$pre/d.vcf.gz" --sv_mate_tmp_output "$pre/m.vcf.gz" o.vcf.gz ;;
    TNsnv) measure "$dir" "${pair[@]}" "${region[@]}" --algo TNsnv "${samples[@]}" o.vcf.gz ;;
    RErovivududa) measure "$dir" "${pair[@]}" "${region[@]}" --algo RErovivududa "${samples[@]}" o.vcf.gz ;;
    OrientationBias) measure "$dir" -r "$data/ref.fa" -i "$data/tumor.bam" "${region[@]}" --algo OrientationBias \
      --tumor_sample TUMOR o.tsv ;;
    ContaminationModel) measure "$dir" "${pair[@]}" "${region[@]}" --algo ContaminationModel -v "$data/pop.vcf.gz" \
      "${samples[@]}" o.tsv ;;
    CNV) measure "$dir" -r "$data/ref.fa" -i "$data/normal.bam" "${region[@]}" --algo CNV --target "$data/targets.bed" \
      --create_coverage o.cov ;;
    TNcnv)
      # The targets, tangent-normal rows and segments of the region.
      local end=$((mb * 1000000)) t=$work/tncnv_in_$mb
      mkdir -p "$t"
      awk -v e=$end '$3 <= e' "$data/targets.bed" >"$t/targets.bed"
      awk -v e=$end 'NR == 1 || $3 <= e' "$data/tn.tsv" >"$t/tn.tsv"
      awk -v e=$end 'NR == 1 || $4 <= e' "$data/cnv.seg" >"$t/cnv.seg"
      measure "$dir" "${pair[@]}" --interval "$t/targets.bed" --algo TNcnv "${samples[@]}" --tan_normal "$t/tn.tsv" \
        --cnv "$t/cnv.seg" o ;;
    DNAModelApply) measure "$dir" -r "$data/ref.fa" "${region[@]}" --algo DNAModelApply \
      -m "$root/tests/e2e/data/vmodel/oracle.model" -v "$data/calls.vcf.gz" o.vcf.gz ;;
  esac
}

# TNfilter's calls and tables, once per count.
tnfilter() {
  local n=$1 dir=$2 in=$work/calls$1
  if [ ! -s "$in/calls.vcf.gz.tbi" ]; then
    rm -rf "$in" && mkdir -p "$in"
    python3 "$root/tests/e2e/data/onco/make_tnfilter_synthetic.py" "$n" "$in" >/dev/null
    bgzip -f "$in/calls.vcf" && tabix -f -p vcf "$in/calls.vcf.gz"
    printf 'sample\tcontamination\terror\nTUMOR\t0.02\t0.001\n' >"$in/cont.tsv"
    printf '#<METADATA>SAMPLE=TUMOR\ncontig\tstart\tend\tminor_allele_fraction\nsyn1\t1\t900000\t0.48\nsyn1\t900001\t1400000\t0.05\nsyn1\t1400001\t2500000\t0.3\nsyn2\t1\t600000\t0.45\n' >"$in/seg.tsv"
  fi
  measure "$dir" -r "$in/ref.fa" --algo TNfilter -v "$in/calls.vcf.gz" "${samples[@]}" --contamination "$in/cont.tsv" \
    --tumor_segments "$in/seg.tsv" o.vcf.gz
}

# growth X... -- Y...: least-squares slope of Y (KB) on X, in MB per unit of X.
slope() {
  python3 -c '
import sys
a = sys.argv[1:]; k = a.index("--"); xs = [float(x) for x in a[:k]]; ys = a[k + 1:]
pts = [(x, float(y)) for x, y in zip(xs, ys) if y != "NA"]
if len(pts) < 2: print("NA"); sys.exit()
mx = sum(x for x, _ in pts) / len(pts); my = sum(y for _, y in pts) / len(pts)
sxx = sum((x - mx) ** 2 for x, _ in pts)
print("%.1f" % (sum((x - mx) * (y - my) for x, y in pts) / sxx / 1024))' "$@"
}
project() {  # peak at the largest size (KB), growth (MB/unit), units at the largest size, whole-genome units
  python3 -c '
import sys
peak, g, at, whole = sys.argv[1:]
if peak == "NA" or g == "NA": print("NA"); sys.exit()
print("%.0f" % (float(peak) / 1024 + max(float(g), 0) * (float(whole) - float(at))))' "$@"
}

printf '%-20s' algo; for s in $sizes; do printf '%10s' "${s}Mb"; done
printf '%14s %14s\n' "MB/Mb" "30x WGS MB"
for algo in $algos; do
  if [ "$algo" = TNfilter ]; then
    peaks=()
    for n in $calls; do peaks+=("$(tnfilter "$n" "$work/runs/TNfilter_$n")"); done
    xs=$(for n in $calls; do python3 -c "print($n / 1e6)"; done)
    g=$(slope $xs -- "${peaks[@]}")
    printf '%-20s' "TNfilter (calls)"
    i=0
    for n in $calls; do printf '%10s' "$([ "${peaks[$i]}" = NA ] && echo NA || echo $((peaks[i] / 1024)))"; i=$((i + 1)); done
    printf '%14s %14s   (columns: %s calls; growth per M calls; projection for 30 M calls)\n' "$g" \
      "$(project "${peaks[-1]}" "$g" "$(echo $xs | awk '{ print $NF }')" 30)" "$calls"
    continue
  fi
  peaks=()
  for s in $sizes; do peaks+=("$(run "$algo" "$s" "$work/runs/${algo}_$s")"); done
  g=$(slope $sizes -- "${peaks[@]}")
  printf '%-20s' "$algo"
  for p in "${peaks[@]}"; do printf '%10s' "$([ "$p" = NA ] && echo NA || echo $((p / 1024)))"; done
  printf '%14s %14s\n' "$g" "$(project "${peaks[-1]}" "$g" "$largest" 3100)"
done
