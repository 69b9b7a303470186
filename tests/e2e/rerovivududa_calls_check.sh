#!/usr/bin/env bash
# End-to-end checks of RErovivududa's calls on the simulated pair: accuracy of
# the PASS records against the planted truth, valid output (bcftools view,
# norm, index), the dbgloc 0x100 traces, dbSNP IDs and the panel of normals,
# tumor-only and --detect_pon runs, contamination reruns over threads and
# shard sizes, and bad input.
# Usage: rerovivududa_calls_check.sh DRIVER DATA WORKDIR CASE. Exits 77 without
# bcftools (and, for bad_input, without pysam).
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v bcftools >/dev/null && command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
ref=$s/ref.fa
fail() { echo "FAILED: $*" >&2; exit 1; }
pair=(-r "$ref" -i "$s/tumor.bam" -i "$s/normal.bam")
tn=(--algo RErovivududa --tumor_sample TUMOR --normal_sample NORMAL)
run() { "$driver" "$@" 2>run.log || { tail -20 run.log >&2; fail "driver $*"; }; }
query() { bcftools query -f "$2" "$1"; }
body() { zcat "$1" | grep -v -e '^##fileDate' -e '^##QuorvaleCommandLine' -e '^##bcftools'; }
# Read back by bcftools without a word, REF as the reference, no duplicate, indexable.
valid() {
  bcftools view "$1" > /dev/null 2>view.log || fail "$1 unreadable"
  [ ! -s view.log ] || fail "bcftools view warns on $1: $(head -3 view.log)"
  bcftools norm -c e -f "$ref" "$1" -o /dev/null 2>norm.log || fail "$1 REF mismatch: $(head -3 norm.log)"
  local n d
  n=$(bcftools view -H "$1" | wc -l)
  d=$(bcftools norm -d exact "$1" 2>/dev/null | grep -vc '^#' || true)
  [ "$n" = "$d" ] || fail "$1: bcftools norm -d exact removes $((n - d)) records"
  cp "$1" idx.vcf.gz
  bcftools index -f idx.vcf.gz 2>/dev/null || fail "$1: bcftools index"
  zcat "$1" | grep -v '^#' | grep -ciw -e nan -e inf >/dev/null && fail "$1 holds a non-finite number"
  true
}
norm() { bcftools norm -f "$ref" -m -both "$1" 2>/dev/null | grep -v '^##' > "$2"; }
score() {  # calls.vcf.gz, then eval options
  local calls=$1
  shift
  norm "$calls" calls.vcf
  norm "$s/somatic_truth.vcf.gz" truth.vcf
  norm "$s/germline_truth.vcf.gz" germ.vcf
  /usr/bin/python3 "$here/onco_genotyping_eval.py" calls.vcf truth.vcf germ.vcf "$@" > acc.txt ||
    { cat acc.txt >&2; fail "accuracy of $calls"; }
  cat acc.txt
}
# The seven filters a --detect_pon run never sets.
ponless='panel_of_normals|alt_allele_in_normal|str_contraction|clustered_read_position|multi_event_alt_allele_in_normal|homologous_mapping_event|clustered_events'

case $case in
  calls)
    # Traces of one region beside the run (flag 0x100).
    dbgloc='w20:5400-5600#256' "$driver" -t 2 "${pair[@]}" "${tn[@]}" o.vcf.gz 2>run.log ||
      { tail run.log >&2; fail "driver"; }
    valid o.vcf.gz
    [ "$(bcftools query -l o.vcf.gz | paste -sd,)" = TUMOR,NORMAL ] || fail "columns"
    for t in 'Events at loc ' 'org read likelihoods per allele' 'Calculated tumorGLs :' 'numPass ' \
      'annotation read likelihoods per allele'; do
      grep -c "^$t" run.log >/dev/null || fail "no \"$t\" trace"
    done
    grep -c -e '-nan' run.log >/dev/null && fail "\"-nan\" in a trace"
    # Every record: one ALT, GT 0/1 and 0/0, ECNT, TLOD, NLOD, HCNT; FILTER set.
    query o.vcf.gz '%ALT %FILTER %INFO/ECNT %INFO/TLOD %INFO/NLOD %INFO/HCNT [%GT ]\n' |
      awk '$1 ~ /,/ || $2 == "." || $3 == "." || $4 == "." || $5 == "." || $6 == "." || $7 != "0/1" || $8 != "0/0" { print; bad = 1 }
           END { exit bad }' > odd.txt || fail "records without their values: $(head -3 odd.txt)"
    # Recall of the records, precision at TLOD >= 6.3 and of the PASS records; two planted pairs share
    # an active region 68 and 71 bases apart and are clustered_events, as the filter has it.
    score o.vcf.gz --min-snv 0.85 --min-indel 0.7 --min-precision 0.9 --pass --min-pass-precision 0.9 \
      --max-recall-loss 20 --max-germline 0.01
    ;;
  known_sites)
    # Tumor only, so the germline sites are called: the germline truth as dbSNP sets ID and DB only
    # where REF and one ALT match a record at the position; the panel flags its positions whatever
    # the alleles.
    to=(-r "$ref" -i "$s/tumor.bam" --interval w20:1-16000 --algo RErovivududa --tumor_sample TUMOR)
    run -t 2 "${to[@]}" --dbsnp "$s/germline_truth.vcf.gz" --pon "$s/pon.vcf.gz" k.vcf.gz
    valid k.vcf.gz
    zcat "$s/germline_truth.vcf.gz" | grep -v '^#' | awk -F'\t' '{ n = split($5, a, ","); for (i = 1; i <= n; i++) print $2, $3, $4, a[i] }' |
      sort -u > db.txt
    query k.vcf.gz '%POS %ID %REF %ALT %INFO/DB\n' | awk 'NR == FNR { k[$1 " " $3 " " $4] = $2; next }
      { key = $1 " " $3 " " $4; if ((key in k) != ($5 == 1) || ((key in k) && k[key] != $2) || (!(key in k) && $2 != ".")) { print; bad = 1 } }
      END { exit bad }' db.txt - > db_bad.txt || fail "dbSNP IDs: $(head -3 db_bad.txt)"
    [ "$(query k.vcf.gz '%INFO/DB\n' | grep -c '^1$')" -gt 0 ] || fail "no DB record"
    zcat "$s/pon.vcf.gz" | grep -v '^#' | cut -f2 | sort -u > pon_pos.txt
    query k.vcf.gz '%POS %FILTER\n' | awk 'NR == FNR { p[$1] = 1; next }
      (($1 in p) != ($2 ~ /panel_of_normals/)) { print; bad = 1 } END { exit bad }' pon_pos.txt - > pon_bad.txt ||
      fail "panel_of_normals: $(head -3 pon_bad.txt)"
    [ "$(query k.vcf.gz '%FILTER\n' | grep -c panel_of_normals)" -gt 0 ] || fail "no panel_of_normals record"
    # A longer deletion REF at a called SNV: no ID. Symbolic alleles and "*" in dbSNP: read, never matched.
    query k.vcf.gz '%CHROM\t%POS\t%REF\t%ALT\n' | awk -F'\t' -v OFS='\t' 'length($3) == 1 && length($4) == 1 {
      print $1, $2, "rsLong" NR, $3 "AC", $3, ".", ".", "."; print $1, $2, "rsSym" NR, $3, "<DEL>,*", ".", ".", "." }' > rows.txt
    [ -s rows.txt ] || fail "no SNV call to test dbSNP alleles on"
    { printf '##fileformat=VCFv4.2\n##contig=<ID=w20,length=60000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'; cat rows.txt; } |
      bgzip > odd.vcf.gz
    tabix -p vcf odd.vcf.gz
    run -t 2 "${to[@]}" --dbsnp odd.vcf.gz d.vcf.gz
    valid d.vcf.gz
    [ -z "$(query d.vcf.gz '%ID %INFO/DB\n' | grep -v '^\. \.$')" ] || fail "odd dbSNP alleles matched"
    ;;
  tumor_only)
    run -t 2 -r "$ref" -i "$s/tumor.bam" --algo RErovivududa --tumor_sample TUMOR t.vcf.gz
    valid t.vcf.gz
    [ "$(bcftools query -l t.vcf.gz)" = TUMOR ] || fail "tumor-only columns"
    zcat t.vcf.gz | grep -v '^#' | grep -c 'NLOD=' >/dev/null && fail "NLOD in a tumor-only record"
    # Somatic recall of the records; without a normal the germline variants share the regions and
    # the multi-event filters, so PASS is not the measure here.
    score t.vcf.gz --min-snv 0.9
    # The normal alone with --detect_pon: its germline SNVs of depth 14 or more are emitted, without the seven filters.
    run -t 2 -r "$ref" -i "$s/normal.bam" --interval w20:1-30000 --algo RErovivududa --tumor_sample NORMAL \
      --detect_pon p.vcf.gz
    valid p.vcf.gz
    query p.vcf.gz '%FILTER\n' | grep -E -c "$ponless" >/dev/null && fail "detect_pon set a filter it omits"
    bcftools view -v snps -H -r w20:1-30000 "$s/germline_truth.vcf.gz" | cut -f1,2,4,5 > gsnv.txt
    samtools depth -a -Q 20 -q 10 -b <(awk -v OFS='\t' '{ print $1, $2 - 1, $2 }' gsnv.txt) "$s/normal.bam" > depth.txt
    query p.vcf.gz '%POS %REF %ALT\n' > emitted.txt
    awk 'FILENAME == ARGV[1] { d[$2] = $3; next } FILENAME == ARGV[2] { e[$1 " " $2 " " $3] = 1; next }
      d[$2] >= 14 { n++; if (($2 " " $3 " " $4) in e) k++ } END { printf "detect_pon: %d of %d germline SNVs\n", k, n; exit !(n > 0 && k >= 0.95 * n) }' \
      depth.txt emitted.txt gsnv.txt || fail "detect_pon germline recall"
    ;;
  contamination)
    # Reruns with a contamination fraction: one output for any thread count and shard size.
    iv=(--interval w20:45001-56000)
    c=(--tumor_contamination_frac 0.1 --normal_contamination_frac 0.05)
    run -t 1 "${pair[@]}" "${iv[@]}" "${tn[@]}" "${c[@]}" a.vcf.gz
    valid a.vcf.gz
    body a.vcf.gz > a.txt
    [ "$(grep -vc '^#' a.txt)" -gt 0 ] || fail "no records"
    for cfg in "-t 8 --traverse_param 10000" "-t 3 --traverse_param 1000000"; do
      # shellcheck disable=SC2086
      run $cfg "${pair[@]}" "${iv[@]}" "${tn[@]}" "${c[@]}" b.vcf.gz
      body b.vcf.gz > b.txt
      cmp -s a.txt b.txt || fail "output differs with $cfg: $(diff a.txt b.txt | head -5)"
    done
    # Mode 0 and half the tumor away: valid, and fewer or weaker calls.
    run -t 2 "${pair[@]}" "${iv[@]}" "${tn[@]}" --tumor_contamination_frac 0.5 --contamination_downsample_mode 0 h.vcf.gz
    valid h.vcf.gz
    ;;
  bad_input)
    py=
    for p in /usr/bin/python3 python3; do "$p" -c 'import pysam' 2>/dev/null && { py=$p; break; }; done
    [ -n "$py" ] || { echo "no python3 with pysam: skipped" >&2; exit 77; }
    iv=(--interval w20:1-8000)
    # Contamination fractions 0.5 and 1.0.
    for f in 0.5 1.0; do
      run -t 2 "${pair[@]}" "${iv[@]}" "${tn[@]}" --tumor_contamination_frac $f --normal_contamination_frac $f c.vcf.gz
      valid c.vcf.gz
    done
    # Six alternates at a site, MAPQ 255 reads and three reads sharing a name.
    sites=($(bcftools query -f '%POS\n' -r w20:1-8000 "$s/somatic_truth.vcf.gz" | head -3))
    "$py" "$here/onco_bad_reads.py" "$s/tumor.bam" "$ref" odd.bam "${sites[@]}" || fail "odd BAM"
    run -t 2 -r "$ref" -i odd.bam -i "$s/normal.bam" "${iv[@]}" "${tn[@]}" o.vcf.gz
    valid o.vcf.gz
    # Normal reads without a read group: refused by name, no output.
    samtools view -h "$s/normal.bam" w20:1-8000 | sed 's/\tRG:Z:[^\t]*//' | samtools view -b -o norg.bam -
    samtools index norg.bam
    if "$driver" -t 2 -r "$ref" -i "$s/tumor.bam" -i norg.bam "${iv[@]}" "${tn[@]}" n.vcf.gz 2>n.log; then
      fail "reads without a read group accepted"
    fi
    grep -c 'from norg.bam has no readgroup' n.log >/dev/null || fail "no read group: $(tail -2 n.log)"
    [ ! -e n.vcf.gz ] || fail "output left by reads without a read group"
    # Header only and exit 0 when no assembler runs.
    run -t 2 "${pair[@]}" "${iv[@]}" "${tn[@]}" --assemble_mode 7 h.vcf.gz
    valid h.vcf.gz
    [ "$(bcftools view -H h.vcf.gz | wc -l)" = 0 ] || fail "records with --assemble_mode 7"
    ;;
  *) fail "unknown case $case" ;;
esac
