#!/usr/bin/env bash
# Readers of SV evidence, of partial files and of contamination inputs against
# damaged files, one table per reader (case):
#   merge        Somavix --merge, --merge_sv_data, --merge_sv_mate over the
#                parts of two shards of the SV fixture;
#   solver       Somavix --sv_solver on the evidence of an ordinary run;
#   svsolver     SVSolver on the planted breakends of svsolver_data.py;
#   contamination ContaminationModel's population VCF on the somatic pair, and
#                TNfilter's contamination table.
# A row: label, the change made to a good file (a function writing bad.*),
# the exit status (0 or 1) and a text the messages must hold. A refused run
# leaves no output; neighbours of the faults (truncation, CRLF, header only)
# are rows too.
# Usage: evidence_inputs_check.sh DRIVER ROOT WORKDIR CASE. Exits 77 without
# bgzip, tabix, bcftools or python3.
set -euo pipefail
export LC_ALL=C
driver=$1 root=$2 work=$3 case=$4
for tool in bgzip tabix bcftools python3; do command -v $tool >/dev/null || exit 77; done
data=$root/tests/e2e/data
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { tail -20 driver.log >&2; fail "driver $*"; }; }
# Data lines of a VCF (gzipped or not) rewritten by a command, header kept.
# A job's part becomes one as the version before wrote it (its ranges on a
# line of the algo's, no "#JOBEND" line), whose lines only the readers below
# check: with its end line, any change is refused by it.
lines() {
  local in=$1
  shift
  { zcat -f "$in" | grep '^#' | grep -v '^#JOBEND' || true; } |
    sed 's/^##QuorvaleCommandLine\.ShardJob=<ID=ShardJob,/##QuorvaleCommandLine.Somavix=<ID=Somavix,/'
  { zcat -f "$in" | grep -v '^#' || true; } | "$@"
}
# Writes bad.vcf.gz (indexed when index is set) from a text on stdin.
bad() { bgzip >bad.vcf.gz; [ -z "${index:-}" ] || tabix -f -p vcf bad.vcf.gz; }
crlf() { sed 's/$/\r/'; }
truncated() { head -c $(($(stat -c %s "$1") / 2)) "$1" >bad.vcf.gz; }
# expect LABEL STATUS TEXT OUTPUT DRIVER-ARGS...: the run's exit status, its
# text, and no output after a refusal.
expect() {
  local label=$1 status=$2 text=$3 out=$4
  shift 4
  rm -f "$out" "$out.tbi"
  local got=0
  "$driver" "$@" 2>run.log || got=$?
  if [ "$status" = 0 ]; then
    [ $got = 0 ] || { cat run.log >&2; fail "$label: exit $got"; }
  else
    [ $got != 0 ] || { cat run.log >&2; fail "$label: accepted"; }
    [ ! -e "$out" ] && [ ! -e "$out.tbi" ] || fail "$label: output left by a refused run"
  fi
  grep -qF -- "$text" run.log || { cat run.log >&2; fail "$label: no '$text' in the messages"; }
  ! grep -q "runtime error\|AddressSanitizer\|LeakSanitizer" run.log || { cat run.log >&2; fail "$label: sanitizer"; }
}

case $case in
  merge)
    sv=$data/sv
    pair=(-r "$sv/ref.fa" -i "$sv/tumor.bam" -i "$sv/normal.bam" --tumor_sample TUMOR --normal_sample NORMAL)
    part() {  # index, shard arguments
      local k=$1
      shift
      run -t 2 "${pair[@]:0:6}" "$@" --algo Somavix "${pair[@]:6}" --sv_data_tmp_output d$k.vcf.gz \
        --sv_mate_tmp_output m$k.vcf.gz p$k.vcf.gz
    }
    part 1 --shard w20:1-15000
    part 2 --shard w20:15001-30000 --shard x20:1-20000
    first() { awk -F'\t' -v OFS='\t' -v v="$1" 'NR == 1 { $2 = v } { print }'; }
    every() { awk -F'\t' -v OFS='\t' -v v="$1" '{ $2 = v; print }'; }
    rows=(
      # label @ make bad.vcf.gz @ merge mode and parts @ status @ text
      "pos_minus5@lines d1.vcf.gz first -5 | bad@data bad.vcf.gz d2.vcf.gz@1@Invalid POS \"-5\" in vcf file bad.vcf.gz at record"
      "pos_star@lines m2.vcf.gz first '*' | bad@mate m1.vcf.gz bad.vcf.gz@1@Invalid POS \"*\" in vcf file bad.vcf.gz at record"
      "small_pos_abc@lines p1.vcf.gz first abc | bad; cp p1.vcf.gz.tbi bad.vcf.gz.tbi@merge bad.vcf.gz p2.vcf.gz@1@Invalid POS \"abc\" in vcf file bad.vcf.gz"
      "small_every_star@lines p1.vcf.gz every '*' | bad; cp p1.vcf.gz.tbi bad.vcf.gz.tbi@merge bad.vcf.gz p2.vcf.gz@1@Invalid POS \"*\" in vcf file bad.vcf.gz"
      "data_twice@true@data d1.vcf.gz d2.vcf.gz d1.vcf.gz@1@Partial files d1.vcf.gz and d1.vcf.gz are the same file"
      "mate_twice@true@mate m2.vcf.gz m2.vcf.gz@1@Partial files m2.vcf.gz and m2.vcf.gz are the same file"
      "data_copy@cp d1.vcf.gz bad.vcf.gz@data d1.vcf.gz d2.vcf.gz bad.vcf.gz@1@Partial files d1.vcf.gz and bad.vcf.gz overlap (both hold w20:"
      "mate_copy@cp m2.vcf.gz bad.vcf.gz@mate m2.vcf.gz bad.vcf.gz@1@Partial files m2.vcf.gz and bad.vcf.gz overlap (both hold"
      "unknown_contig@lines d2.vcf.gz awk -v OFS='\t' -F'\t' 'NR == 1 { \$1 = \"chrw20\" } { print }' | bad@data d1.vcf.gz bad.vcf.gz@0@1 lines of file bad.vcf.gz skipped"
      "no_chrom_column@lines m2.vcf.gz cut -f2- | bad@mate m1.vcf.gz bad.vcf.gz@1@Cannot merge file bad.vcf.gz: line 6 has 7 columns; the \"#CHROM\" line names 8"
      "chr_header@zcat d2.vcf.gz | sed 's/w20/chrw20/; s/x20/chrx20/' | bad@data d1.vcf.gz bad.vcf.gz@1@The contig lines of file bad.vcf.gz differ from those of file d1.vcf.gz"
      "truncated@truncated d2.vcf.gz@data d1.vcf.gz bad.vcf.gz@1@bad.vcf.gz"
      "crlf@lines d2.vcf.gz crlf | bad@data d1.vcf.gz bad.vcf.gz@1@Cannot merge file bad.vcf.gz: line 6 ends in CR LF"
      "header_only@lines d2.vcf.gz sed d | bad@data d1.vcf.gz bad.vcf.gz@0@hdr contig set size 1"
    )
    for row in "${rows[@]}"; do
      IFS='@' read -r label make merge status text <<<"$row"
      rm -f bad.vcf.gz*
      eval "$make"
      read -r mode parts <<<"$merge"
      [ "$mode" = merge ] || mode=merge_sv_$mode
      # shellcheck disable=SC2086
      expect "$label" "$status" "$text" o.vcf.gz --algo Somavix --$mode o.vcf.gz $parts
    done
    ;;
  solver)
    sv=$data/sv
    pair=(-r "$sv/ref.fa" -i "$sv/tumor.bam" -i "$sv/normal.bam")
    samples=(--tumor_sample TUMOR --normal_sample NORMAL)
    run -t 2 "${pair[@]}" --algo Somavix "${samples[@]}" --pre_output p.vcf.gz --sv_data_tmp_output d.vcf.gz \
      --sv_mate_tmp_output m.vcf.gz whole.vcf.gz
    index=1
    # A line on a contig the reference lacks, kept after the others so that
    # the file stays grouped by contig.
    offref() { cat; awk -F'\t' -v OFS='\t' 'NR == 1 { $1 = "chrw20"; print }' "$1"; }
    zcat d.vcf.gz | grep -v '^#' | head -1 >firstline.txt
    rows=(
      # label @ make bad.vcf.gz @ which file it replaces @ status @ text
      "chr_data@zcat d.vcf.gz | sed 's/\\bw20\\b/chrw20/g; s/\\bx20\\b/chrx20/g' | bad@data@1@The contig lines of evidence file bad.vcf.gz are not the reference's"
      "chr_mate@zcat m.vcf.gz | sed 's/\\bw20\\b/chrw20/g; s/\\bx20\\b/chrx20/g' | bad@mate@1@The contig lines of evidence file bad.vcf.gz are not the reference's"
      "one_line_off@lines d.vcf.gz offref firstline.txt | bad@data@0@1 evidence lines on contigs not in the reference are skipped (the first on chrw20)"
      "all_lines_bad_keys@lines d.vcf.gz sed 's/rct=/rcx=/' | bad@data@0@none of the"
      "truncated@truncated d.vcf.gz; cp d.vcf.gz.tbi bad.vcf.gz.tbi@data@1@bad.vcf.gz"
      "crlf@lines d.vcf.gz crlf | bad@data@0@SV detections with"
      "header_only@zcat d.vcf.gz | grep '^#' | bad@data@0@SV detections with"
    )
    for row in "${rows[@]}"; do
      IFS='@' read -r label make which status text <<<"$row"
      rm -f bad.vcf.gz*
      eval "$make"
      files=(--sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz)
      [ "$which" = data ] && files[1]=bad.vcf.gz || files[3]=bad.vcf.gz
      expect "$label" "$status" "$text" o.vcf.gz "${pair[@]}" --algo Somavix "${samples[@]}" --sv_solver \
        --pre_output p.vcf.gz "${files[@]}" o.vcf.gz
    done
    ;;
  svsolver)
    ref=$data/sv/ref.fa
    python3 "$root/tests/e2e/sv/svsolver_data.py" "$ref" .
    bcftools sort -Oz -o in.vcf.gz in.vcf 2>/dev/null
    tabix -p vcf in.vcf.gz
    index=1
    n=$(($(zcat in.vcf.gz | grep -c '^#') + 2))  # the second record's line
    rows=(
      "empty_ref@lines in.vcf.gz awk -F'\t' -v OFS='\t' 'NR == 2 { \$4 = \"\" } { print }' | bad@1@SVSolver: Empty REF in file bad.vcf.gz at line $n, record"
      "crlf@lines in.vcf.gz crlf | bad@0@"
      "header_only@zcat in.vcf.gz | grep '^#' | bad@0@"
      "truncated@truncated in.vcf.gz; cp in.vcf.gz.tbi bad.vcf.gz.tbi@1@bad.vcf.gz"
    )
    for row in "${rows[@]}"; do
      IFS='@' read -r label make status text <<<"$row"
      rm -f bad.vcf.gz*
      eval "$make"
      expect "$label" "$status" "$text" o.vcf.gz -r "$ref" --algo SVSolver -v bad.vcf.gz o.vcf.gz
    done
    ;;
  contamination)
    s=$data/onco/somatic
    pop=$s/germline_resource.vcf.gz
    index=1
    rows=(
      # ContaminationModel's population VCF.
      "pop_chr_names@zcat $pop | grep -v '^##contig' | sed 's/^w20/chr20/' | bad@1@population vcf bad.vcf.gz shares no contig with the reference"
      "pop_header_only@zcat $pop | grep '^#' | bad@0@no estimate from population vcf bad.vcf.gz"
      "pop_truncated@truncated $pop; cp $pop.tbi bad.vcf.gz.tbi@1@bad.vcf.gz"
      "pop_crlf@lines $pop crlf | bad@0@"
    )
    for row in "${rows[@]}"; do
      IFS='@' read -r label make status text <<<"$row"
      rm -f bad.vcf.gz*
      eval "$make"
      expect "$label" "$status" "$text" c.tsv -t 2 -r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam" \
        --interval w20:1-20000 --algo ContaminationModel -v bad.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL c.tsv
    done
    # TNfilter's contamination table.
    fx=$data/onco/tnfilter
    head='sample\tcontamination\terror\n'
    rows=(
      "no_row@printf '${head}OTHER\t0.02\t0.001\n'@0@contamination file bad.tsv has no row for tumor sample TUMOR"
      "no_estimate@printf '${head}TUMOR\t0\t1\n'@0@contamination file bad.tsv holds no estimate for tumor sample TUMOR"
      "header_only@printf '${head}'@0@contamination file bad.tsv has no row for tumor sample TUMOR"
      "crlf@printf 'sample\tcontamination\terror\r\nTUMOR\t0.02\t0.001\r\n'@0@"
      "empty@true@1@ContaminationTNFilter: Empty input contamination file bad.tsv"
      "not_a_number@printf '${head}TUMOR\tabc\t0.1\n'@1@contamination abc of sample TUMOR in contamination file bad.tsv"
    )
    for row in "${rows[@]}"; do
      IFS='@' read -r label make status text <<<"$row"
      eval "$make" >bad.tsv
      expect "$label" "$status" "$text" f.vcf.gz -t 1 -r "$s/ref.fa" --algo TNfilter -v "$fx/tn.vcf.gz" \
        --tumor_sample TUMOR --normal_sample NORMAL --contamination bad.tsv f.vcf.gz
      if [ "$status" = 0 ] && [ -z "$text" ] && grep -q "Warning: ContaminationTNFilter" run.log; then
        fail "$label: warned on a good table: $(cat run.log)"
      fi
    done
    ;;
  *) fail "unknown case $case" ;;
esac
