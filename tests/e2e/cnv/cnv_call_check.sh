#!/usr/bin/env bash
# End-to-end checks of CNV calling against a panel of normals on F-bam
# (tests/e2e/data/cnv/bam): the planted events, cnvkit's committed outputs,
# the calling rule recomputed by numpy (cnv_call_oracle.py), identical
# outputs from reads and from the run's own coverage table, across -t and
# runs, the debug files, and bad input.
# Usage: cnv_call_check.sh DRIVER DATA WORK CASE   (DATA = tests/e2e/data/cnv)
# Exits 77 (skipped) without samtools or numpy.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
command -v samtools >/dev/null || exit 77
"$py" -c 'import numpy' 2>/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

. "$here/cnv_common.sh"
# The run must fail with this message and leave no segment table.
refused() { refused_leaving out "$@"; }
bam=$data/bam
ref=(-r "$bam/ref.fa")
oracle() { "$py" "$here/cnv_call_oracle.py" "$@"; }
panel() {
  local normals=()
  for s in n1 n2 n3 n4 n5 n6; do normals+=(-i "$bam/$s.bam"); done
  run "${ref[@]}" "${normals[@]}" --algo CNV --target "$bam/targets.bed" --create_pon pon.h5
}
header=$(printf 'Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call')

case $case in
truth)
  panel
  run "${ref[@]}" -i "$bam/tu.bam" -t 1 --algo CNV --pon pon.h5 --dump_pon out
  [ "$(head -1 out)" = "$header" ] || fail "header"
  [ "$(cut -f2 out | sed 1d | uniq | tr '\n' ' ')" = "20a 20b " ] || fail "rows in .fai order"
  [ ! -e outfnt.txt ] && [ ! -e out.betaHats.txt ] || fail "debug files at level 0"
  # The sample's targets that the panel left out are not called.
  [ "$(sed 1d out.tn.tsv | cut -f1-4)" = "$(cat out.pon_logNormTargetList.txt)" ] || fail "tn rows: the panel's targets"
  [ "$(grep -vc '^#' out.targetWeights)" -gt "$(wc -l < out.tn.tsv)" ] || fail "no target left out by the panel"
  oracle truth out.tn.tsv out "$bam/events.tsv" "$bam/targets.bed"
  oracle peer out.tn.tsv out "$data/peer/cnvkit/tu.cnr" "$data/peer/cnvkit/tu.cns" "$bam/events.tsv" "$bam/targets.bed"
  # The same from -t 8, from a second run and from the run's own coverage table.
  for k in t8 again; do
    run "${ref[@]}" -i "$bam/tu.bam" -t $([ $k = t8 ] && echo 8 || echo 1) --algo CNV --pon pon.h5 $k
    cmp out $k && cmp out.tn.tsv $k.tn.tsv || fail "$k differs"
  done
  run "${ref[@]}" --algo CNV --coverage out.targetWeights --pon pon.h5 cov
  cmp out cov && cmp out.tn.tsv cov.tn.tsv || fail "--coverage differs from reads"
  ;;
rule)
  panel
  run "${ref[@]}" -i "$bam/tu.bam" --algo CNV --pon pon.h5 --debug 2 out
  said "Neutral count"
  oracle rule out.tn.tsv out driver.log 0.1 2.0
  for f in outfnt.txt out.betaHats.txt out.preTangent.txt; do [ -s $f ] || fail "no $f at debug level 2"; done
  # Other options of the rule.
  run "${ref[@]}" -i "$bam/tu.bam" --algo CNV --pon pon.h5 --debug 2 --outlier_cutoff 0.5 --neutral_threshold 1 o2
  oracle rule o2.tn.tsv o2 driver.log 0.5 1
  ;;
bad)
  panel
  samtools addreplacerg -r '@RG\tID:T\tSM:T' -o two.bam "$bam/n1.bam"
  samtools index two.bam
  refused "ERROR: Only a single-sample BAM file is supported for CNV call. The BAM input holds samples \"T\", \"tu\"." \
    "${ref[@]}" -i "$bam/tu.bam" -i two.bam --algo CNV --pon pon.h5 out
  run "${ref[@]}" -i "$bam/tu.bam" --algo CNV --pon pon.h5 first
  rm -f first first.tn.tsv
  refused "ERROR: Only a single-sample BAM file is supported for CNV call. The BAM input holds sample \"tu\". \
The coverage table first.targetWeights holds sample \"tu\". Call each sample in a run of its own." \
    "${ref[@]}" -i "$bam/tu.bam" --algo CNV --coverage first.targetWeights --pon pon.h5 out
  [ ! -e out.targetWeights ] || fail "a coverage table from a refused run"
  # A table of two samples and no BAM: the message names the table and its samples.
  awk -F'\t' 'BEGIN { OFS = "\t" } /^#/ { print; next } { print $0, ($1 == "contig" ? "tu2" : $5) }' \
    first.targetWeights > two.tsv
  refused "ERROR: Only a single-sample BAM file is supported for CNV call. The coverage table two.tsv holds samples \
\"tu\", \"tu2\". Call each sample in a run of its own." "${ref[@]}" --algo CNV --coverage two.tsv --pon pon.h5 out
  # One sample named in both: the sample count's text first, then the repeat.
  sed '/^contig/s/\ttu2$/\ttu/' two.tsv > twice.tsv
  refused "ERROR: Only a single-sample BAM file is supported for CNV call. The coverage table twice.tsv holds sample \
\"tu\". The coverage table twice.tsv (--coverage) holds sample tu twice (columns 5 and 6); a table holds one column \
per sample. Call each sample in a run of its own." "${ref[@]}" --algo CNV --coverage twice.tsv --pon pon.h5 out
  grep -v TMC2_1_20a first.targetWeights > short.tsv
  refused "ERROR: Target list in Coverage file does not match that in the Panel of Normals." \
    "${ref[@]}" --algo CNV --coverage short.tsv --pon pon.h5 out
  # No reads on the targets: from a coverage table and from reads.
  awk -F'\t' 'BEGIN { OFS = "\t" } !/^#/ && $1 != "contig" { $5 = 0 } { print }' first.targetWeights > zero.tsv
  refused "CNV: sample tu has no reads on any target of the Panel of Normals; it cannot be called." \
    "${ref[@]}" --algo CNV --coverage zero.tsv --pon pon.h5 out
  [ ! -e out.tn.tsv ] || fail "a .tn.tsv of NaNs"
  samtools view -b -o far.bam "$bam/tu.bam" 20a:1-2000
  samtools index far.bam
  refused "CNV: sample tu has no reads on any target" "${ref[@]}" -i far.bam --algo CNV --pon pon.h5 out
  refused "Failed to open file" "${ref[@]}" -i "$bam/tu.bam" --algo CNV --pon pon.h5 no/such/dir/out
  [ ! -e no ] || fail "directory made"
  ;;
*) fail "unknown case $case" ;;
esac
