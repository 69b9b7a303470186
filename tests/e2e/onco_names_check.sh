#!/usr/bin/env bash
# End-to-end checks that the somatic caller pairs reads into fragments only
# within one sample (read-group SM), whatever the read names: the simulated
# pair with the normal's reads renamed gives the same records and statistics;
# a pair whose tumor and normal share their names (renamed per 1000-base
# bucket, as one library sequenced for both) gives the records of the same pair
# with the names apart and keeps every planted event of fraction >= 0.2 that
# tumor-only calls; a normal read group without SM still fails as before.
# Usage: onco_names_check.sh DRIVER DATA WORKDIR CASE. Exits 77 without samtools or bcftools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
command -v samtools >/dev/null && command -v bcftools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
ref=$s/ref.fa
fail() { echo "FAILED: $*" >&2; exit 1; }
tn=(--algo VEverazerava2 --tumor_sample TUMOR --normal_sample NORMAL)
run() { "$driver" "$@" 2>run.log || { tail -20 run.log >&2; fail "driver $*"; }; }
body() { zcat "$1" | grep -v -e '^##fileDate' -e '^##QuorvaleCommandLine'; }
same() {  # two VCFs with the same records and statistics
  diff <(body "$1") <(body "$2") > d.txt || fail "$1 and $2 differ: $(head -6 d.txt)"
  cmp -s "$1.stats" "$2.stats" || fail "$1.stats and $2.stats differ"
}
# rename IN OUT PREFIX BUCKET: every template (name and leftmost start) gets
# PREFIX f<bucket>_<n>, n counting the templates of its bucket of the file.
# BUCKET 0 keeps the names (only the prefix).
rename() {
  samtools view -h "$1" | awk -F'\t' -v OFS='\t' -v p="$3" -v w="$4" '
    /^@/ { print; next }
    w == 0 { $1 = p $1; print; next }
    { s = ($7 == "=" && $8 < $4) ? $8 : $4; k = $1 ":" s
      if (!(k in m)) { b = int(s / w); m[k] = p "f" b "_" (n[b]++) }
      $1 = m[k]; print }' | samtools view -b -o "$2" -
  samtools index "$2"
}
names() { samtools view "$1" | cut -f1 | sort -u; }

case $case in
  renamed)
    run -t 4 -r "$ref" -i "$s/tumor.bam" -i "$s/normal.bam" "${tn[@]}" a.vcf.gz
    rename "$s/normal.bam" n.bam n: 0
    run -t 4 -r "$ref" -i "$s/tumor.bam" -i n.bam "${tn[@]}" b.vcf.gz
    [ "$(bcftools view -H a.vcf.gz | wc -l)" -gt 0 ] || fail "no records"
    same a.vcf.gz b.vcf.gz
    ;;
  shared)
    rename "$s/tumor.bam" t.bam "" 1000
    rename "$s/normal.bam" n.bam "" 1000
    rename "$s/normal.bam" apart.bam n: 1000
    names t.bam > t.txt
    names n.bam > n.txt
    shared=$(comm -12 t.txt n.txt | wc -l)
    [ $((shared * 100)) -ge $(($(wc -l < n.txt) * 99)) ] || fail "only $shared of $(wc -l < n.txt) normal names shared"
    run -t 4 -r "$ref" -i t.bam -i n.bam "${tn[@]}" shared.vcf.gz
    run -t 4 -r "$ref" -i t.bam -i apart.bam "${tn[@]}" apart.vcf.gz
    run -t 4 -r "$ref" -i t.bam --algo VEverazerava2 --tumor_sample TUMOR only.vcf.gz
    # Every NLOD (and all else) as with the names apart.
    same shared.vcf.gz apart.vcf.gz
    # The planted events of fraction >= 0.2 that tumor-only calls are called.
    norm() { bcftools norm -f "$ref" -m -both "$1" 2>/dev/null | bcftools query -f '%POS %REF %ALT\n' | sort -u; }
    bcftools view -i 'INFO/EAF >= 0.2' "$s/somatic_truth.vcf.gz" -Oz -o truth.vcf.gz
    comm -12 <(norm truth.vcf.gz) <(norm only.vcf.gz) > want.txt
    [ "$(wc -l < want.txt)" -gt 10 ] || fail "tumor-only calls $(wc -l < want.txt) planted events"
    comm -23 want.txt <(norm shared.vcf.gz) > missing.txt
    [ ! -s missing.txt ] || fail "planted events lost with shared names: $(paste -sd, missing.txt)"
    ;;
  no_sm)
    # A normal read group without SM: refused before any output, as before.
    samtools view -H "$s/normal.bam" | sed '/^@RG/s/\tSM:[^\t]*//' > h.sam
    samtools reheader h.sam "$s/normal.bam" > nosm.bam
    samtools index nosm.bam
    if "$driver" -r "$ref" -i "$s/tumor.bam" -i nosm.bam "${tn[@]}" o.vcf.gz 2>err.log; then
      fail "a read group without SM accepted"
    fi
    grep -qF "Readgroup NORMAL from BAM file nosm.bam has no SM tag" err.log || fail "message: $(cat err.log)"
    [ ! -e o.vcf.gz ] && [ ! -e o.vcf.gz.stats ] || fail "output left behind"
    ;;
esac
