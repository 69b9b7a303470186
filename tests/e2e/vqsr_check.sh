#!/usr/bin/env bash
# End-to-end checks of the recalibration algos on the simulated chr20
# fixtures, read back with bcftools and tabix and recomputed by vqsr_check.py.
# Usage: vqsr_check.sh DRIVER DATA WORKDIR CASE. Exits 77 (skipped) without bcftools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
command -v bcftools >/dev/null || exit 77
here="$(cd "$(dirname "$0")" && pwd)"
d=$data/vqsr
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
resources=(--resource "$d/train.vcf.gz" --resource_param truth,known=false,training=true,truth=true,prior=15
           --resource "$d/known.vcf.gz" --resource_param dbsnp,known=true,training=false,truth=false,prior=2)
annotations=(--annotation DP --annotation MQM --annotation ODDS --annotation QA --annotation SAP --annotation EPP)
[ "${case}" = varcal_indel ] && annotations=(--annotation DP --annotation ODDS --annotation QA --annotation SAP --annotation AB)
# varcal OUT_PREFIX [driver options] -- [algo options]
varcal() {
  local out=$1; shift
  local pre=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do pre+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  run -r "$d/ref.fa" "${pre[@]}" --algo VarCal --vcf "$d/calls.vcf.gz" "${resources[@]}" "${annotations[@]}" \
    --tranches_file "$out.tranches" "$@" "$out.recal.vcf.gz"
}
# The three outputs without the lines that name the run.
digest() {
  { bcftools view -h "$1.recal.vcf.gz" | grep -v '^##QuorvaleCommandLine' | grep -v '^##bcftools'
    bcftools view -H "$1.recal.vcf.gz"; cat "$1.tranches"; [ -f "$1.plot" ] && cat "$1.plot"; } | md5sum
}

case $case in
  varcal_snp)
    varcal snp -t 4 -- --plot_file snp.plot
    bcftools view snp.recal.vcf.gz > /dev/null 2> view.err || fail "bcftools view"
    [ -s view.err ] && { cat view.err >&2; fail "bcftools warns"; }
    # One record per collected SNP-class call, joined by CHROM, POS and END.
    cmp <(bcftools view -H -V indels "$d/calls.vcf.gz" | awk -v OFS='\t' '{ print $1, $2, $2 + length($4) - 1 }') \
        <(bcftools query -f '%CHROM\t%POS\t%INFO/END\n' snp.recal.vcf.gz) || fail "recal records differ from the calls"
    # Header as written, the run's own line masked.
    zcat snp.recal.vcf.gz | grep '^#' |
      sed -e 's/Date="[^"]*"/Date="D"/' -e 's/CommandLine="[^"]*"/CommandLine="C"/' -e "s|$d|DATA|" > header.txt
    cmp header.txt "$here/data/vqsr/recal_header.txt" || { diff header.txt "$here/data/vqsr/recal_header.txt" >&2; fail "header"; }
    # The index serves a region query.
    [ "$(bcftools view -H -r 20:100000-200000 snp.recal.vcf.gz | wc -l)" = \
      "$(bcftools view -H snp.recal.vcf.gz | awk '$2 + 0 <= 200000 && $2 + 0 >= 100000' | wc -l)" ] || fail "region query"
    # Tranches recomputed from the records and the resources.
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\n' -e 'TYPE~"indel"' "$d/calls.vcf.gz" > calls.txt
    bcftools query -f '%CHROM\t%POS\t%INFO/END\t%INFO/VQSLOD\n' snp.recal.vcf.gz > recal.txt
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n' "$d/train.vcf.gz" > truth.txt
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n' "$d/known.vcf.gz" > known.txt
    "$here/vqsr_check.py" tranches calls.txt recal.txt truth.txt known.txt snp.tranches || fail "tranche counts"
    [ "$(grep -c '^#SNP_vqsr_data_' snp.plot)" = 15 ] || fail "plot blocks"
    ;;
  varcal_determinism)
    plot=(--plot_simu_steps 6)
    varcal a -t 1 -- --plot_file a.plot "${plot[@]}"
    for t in 2 8; do
      varcal b -t $t -- --plot_file b.plot "${plot[@]}"
      [ "$(digest a)" = "$(digest b)" ] || fail "-t $t differs from -t 1"
    done
    varcal b -t 4 --traverse_param 50000 -- --plot_file b.plot "${plot[@]}"
    [ "$(digest a)" = "$(digest b)" ] || fail "--traverse_param 50000 differs"
    varcal b -t 4 --traverse_param 1000000 -- --plot_file b.plot "${plot[@]}"
    [ "$(digest a)" = "$(digest b)" ] || fail "--traverse_param 1000000 differs"
    # Without plot data the other two outputs stay the same.
    varcal c -t 2 --
    [ ! -e c.plot ] || fail "plot file made without --plot_file"
    cmp <(bcftools view -H a.recal.vcf.gz) <(bcftools view -H c.recal.vcf.gz) || fail "recal differs without plot"
    cmp a.tranches c.tranches || fail "tranches differ without plot"
    varcal s -t 2 -- --srand 0
    if cmp -s <(bcftools query -f '%VQSLOD\n' a.recal.vcf.gz) <(bcftools query -f '%VQSLOD\n' s.recal.vcf.gz); then
      fail "--srand 0 gave the default seed's VQSLODs"
    fi
    ;;
  varcal_indel)
    for type in INDEL BOTH; do
      varcal $type -t 2 -- --var_type $type
      bcftools view $type.recal.vcf.gz > /dev/null || fail "bcftools view $type"
      if [ $type = INDEL ]; then filter='-i TYPE~"indel"'; else filter=''; fi
      n_in=$(bcftools view -H $filter "$d/calls.vcf.gz" | wc -l)
      [ "$(bcftools view -H $type.recal.vcf.gz | wc -l)" = "$n_in" ] || fail "$type record count"
      grep -q "VQSRTranche${type}" $type.tranches || fail "$type tranche names"
    done
    ;;
  varcal_ranking)
    varcal r -t 4 --
    # Calls that match the planted truth after normalisation.
    bcftools norm -f "$d/ref.fa" -m -both "$d/calls.vcf.gz" -Oz -o norm.vcf.gz 2> /dev/null && tabix norm.vcf.gz
    bcftools norm -f "$d/ref.fa" -m -both "$d/truth.vcf.gz" -Oz -o truth.vcf.gz 2> /dev/null && tabix truth.vcf.gz
    bcftools isec -n=2 -w1 -c none norm.vcf.gz truth.vcf.gz 2> /dev/null | bcftools query -f '%CHROM\t%POS\n' | sort -u > tp.txt
    bcftools query -f '%CHROM\t%POS\t%QUAL\n' -e 'TYPE~"indel"' "$d/calls.vcf.gz" > q.txt
    bcftools query -f '%CHROM\t%POS\t%INFO/END\t%INFO/VQSLOD\n' r.recal.vcf.gz > recal.txt
    read -r ours peer tp kept < <("$here/vqsr_check.py" ranking q.txt recal.txt tp.txt r.tranches 99.0)
    echo "precision at 99.0: VQSLOD $ours, QUAL cut $peer ($tp true of $kept)"
    awk -v a="$ours" -v b="$peer" 'BEGIN { exit !(a >= b - 0.01) }' || fail "VQSLOD ranks below the QUAL cut"
    ;;
  *) fail "unknown case $case" ;;
esac
