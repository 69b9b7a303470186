#!/usr/bin/env bash
# Signals inside a commit: a re-run over an earlier run's outputs is held at each rename that
# puts one of them in place (signal point commit_rename:N) and sent SIGTERM, then SIGINT. Each
# set (an output with its companions, or an algo's group of files) is then the earlier run's
# or the re-run's, every file whole: none missing, none of the other run beside it, and the set
# being renamed is the re-run's, as the signal waits for its commit. Nothing else is left.
# Usage: hardening_commit_check.sh DRIVER WORKDIR CASE
# Exits 77 (skipped) when samtools, bcftools, tabix or python3 is not on PATH.
set -euo pipefail
driver=$1 work=$2 case=$3
here=$(cd "$(dirname "$0")" && pwd)
data=$here/data
for tool in samtools bcftools tabix python3; do command -v $tool >/dev/null || exit 77; done
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
. "$here/signal_at.sh"

# readBack DIR FILE: DIR/FILE as an independent reader sees it: a VCF (a job's part, too) without
# its run's date, an index by the records it finds in its file; any other file as it is.
readBack() {
  case $2 in
    *.vcf.gz) gzip -dc "$1/$2" | sed 's/Date="[^"]*"//' ;;
    *.tbi) bcftools view -H -r "$(cut -f1 "$ref.fai" | paste -sd,)" "$1/${2%.tbi}" 2>&1 ;;
    *) cat "$1/$2" ;;
  esac
}

sv=$data/sv dd=$data/dedup som=$data/onco/somatic
tn=(--tumor_sample TUMOR --normal_sample NORMAL)
evidence="d.vcf.gz d.vcf.gz.tbi m.vcf.gz m.vcf.gz.tbi"
case $case in
  somavix_shard | somavix | tnsv_shard | tnsv)
    ref=$sv/ref.fa
    in=(-r "$ref" -i "$sv/tumor.bam" -i "$sv/normal.bam")
    part=(--interval w20:1-15000) whole=(--interval w20)
    [[ $case != *_shard ]] || part=(--shard w20:1-15000) whole=(--shard "w20,x20")
    case $case in
      somavix_shard)
        algo=(--algo Somavix "${tn[@]}" --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz p.vcf.gz)
        sets=("$evidence" "p.vcf.gz p.vcf.gz.tbi") ;;
      somavix)
        algo=(--algo Somavix "${tn[@]}" --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz
              --pre_output pre.vcf.gz c.vcf.gz)
        sets=("$evidence" "pre.vcf.gz pre.vcf.gz.tbi" "c.vcf.gz c.vcf.gz.tbi") ;;
      *)
        algo=(--algo TNsv "${tn[@]}" --data_tmp_output d.vcf.gz --mate_tmp_output m.vcf.gz p.vcf.gz)
        sets=("$evidence") ;;
    esac
    first=("${in[@]}" "${part[@]}" "${algo[@]}") again=("${in[@]}" "${whole[@]}" "${algo[@]}") ;;
  vcf)
    # A VCF with its index and its statistics file.
    ref=$som/ref.fa
    in=(-r "$ref" -i "$som/tumor.bam" -i "$som/normal.bam")
    algo=(--algo VEverazerava2 "${tn[@]}" v.vcf.gz)
    first=("${in[@]}" --interval w20:1-10000 "${algo[@]}") again=("${in[@]}" --interval w20:1-20000 "${algo[@]}")
    sets=("v.vcf.gz v.vcf.gz.tbi v.vcf.gz.stats") ;;
  dedup | dup_names)
    # The earlier run's reads: those of c1.
    ref=$dd/ref.fa
    samtools view -b -o "$PWD/c1.bam" "$dd/dup.bam" c1 && samtools index c1.bam
    "$driver" -r "$ref" -i "$dd/dup.bam" --algo LocusCollector "$PWD/all.vcf.gz" 2>driver.log &&
      "$driver" -r "$ref" -i c1.bam --algo LocusCollector "$PWD/c1.vcf.gz" 2>driver.log ||
      { cat driver.log >&2; fail "LocusCollector"; }
    if [ $case = dedup ]; then
      out=(--metrics dm.txt db.bam) sets=("db.bam db.bam.bai dm.txt")
    else
      out=(--output_dup_read_name names.db) sets=("names.db")
    fi
    first=(-r "$ref" -i "$PWD/c1.bam" --algo Dedup --score_info "$PWD/c1.vcf.gz" "${out[@]}")
    again=(-r "$ref" -i "$dd/dup.bam" --algo Dedup --score_info "$PWD/all.vcf.gz" "${out[@]}") ;;
  cnv)
    "$data/cnv/make_cov_ref.sh" covref >/dev/null
    ref=$PWD/covref/ref.fa
    call=(-r "$ref" --algo CNV --pon "$PWD/pon.h5" --coverage)
    "$driver" -r "$ref" --algo CNV --coverage "$data/cnv/cov/normals.tsv" --create_pon pon.h5 2>driver.log ||
      { cat driver.log >&2; fail "panel"; }
    first=("${call[@]}" "$data/cnv/cov/tumor1.tsv" out) again=("${call[@]}" "$data/cnv/cov/tumor2.tsv" out)
    sets=("out.tn.tsv out out.targetWeights") ;;
  coverage)
    ref=$dd/ref.fa
    first=(-r "$ref" -i "$dd/dup.bam" --interval c1:1-100000 --algo CoverageMetrics cov)
    again=(-r "$ref" -i "$dd/dup.bam" --algo CoverageMetrics cov)
    sets=("$(printf 'cov.sample_%s ' summary statistics cumulative_coverage_counts cumulative_coverage_proportions \
      interval_summary interval_statistics)cov") ;;
  orientation)
    ref=$som/ref.fa
    algo=(--algo OrientationBias --tumor_sample TUMOR --f1r2_stats st pri.tsv)
    first=(-r "$ref" -i "$som/tumor.bam" "${algo[@]:0:4}" --min_base_qual 30 "${algo[@]:4}")
    again=(-r "$ref" -i "$som/tumor.bam" "${algo[@]}")
    sets=("pri.tsv st.ref_histogram st.alt_histogram st.alt_table") ;;
  *) fail "unknown case $case" ;;
esac
outs=" ${sets[*]} "

# The re-run's files, and the renames that put them in place, numbered.
mkdir new before
(cd new && QUORVALE_TEST_SIGNAL_POINT=commit_rename:0 "$driver" -t 2 "${again[@]}" </dev/null 2>driver.log) ||
  { cat new/driver.log >&2; fail "re-run"; }
renames=$(sed -n 's/^signal point commit_rename:\([0-9]*\) \(.*\)$/\1 \2/p' new/driver.log |
  while read -r n name; do [[ $outs == *" $name "* ]] && echo "$n:$name"; done)
[ "$(echo "$renames" | wc -w)" = "$(echo $outs | wc -w)" ] || fail "renames of the outputs: $renames"
(cd before && "$driver" -t 2 "${first[@]}" </dev/null 2>driver.log) ||
  { cat before/driver.log >&2; fail "earlier run"; }
rm new/driver.log before/driver.log
mkdir expected
for f in $outs; do
  ! cmp -s "before/$f" "new/$f" || fail "the earlier run's $f equals the re-run's"
  readBack new "$f" >"expected/$f"
done

for rename in $renames; do
  n=${rename%%:*} name=${rename#*:}
  for signal in TERM INT; do
    rm -rf run && cp -rp before run
    (cd run && signalAt $signal "commit_rename:$n" "$driver" -t 2 "${again[@]}") ||
      fail "SIG$signal at the rename of $name"
    rm run/driver.log
    for set in "${sets[@]}"; do
      state=""
      for f in $set; do
        if cmp -s "before/$f" "run/$f"; then state+=E
        elif [ -e "run/$f" ] && cmp -s <(readBack run "$f") "expected/$f"; then state+=N
        else fail "SIG$signal at the rename of $name: $f is missing, cut or of neither run"; fi
      done
      [[ $state =~ ^(E+|N+)$ ]] || fail "SIG$signal at the rename of $name: files of two runs in {$set}: $state"
      [[ " $set " != *" $name "* || $state == N* ]] ||
        fail "SIG$signal at the rename of $name: its set is not the re-run's"
    done
    left=$(shopt -s dotglob nullglob && cd run && for f in *; do [[ $outs == *" $f "* ]] || echo "$f"; done)
    [ -z "$left" ] || fail "SIG$signal at the rename of $name left $left"
  done
done
exit 0
