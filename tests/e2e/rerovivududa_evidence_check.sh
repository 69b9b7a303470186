#!/usr/bin/env bash
# End-to-end checks of RErovivududa's region evidence on the simulated pair:
# the haplotype BAM (samtools, the planted-event checker) and the area-info
# table. Their sameness across threads, shards and pair-HMM chunk sizes is
# rerovivududa_check.sh's lifecycle case.
# Usage: rerovivududa_evidence_check.sh DRIVER DATA WORKDIR CASE. Exits 77 without samtools.
set -euo pipefail
export LC_ALL=C
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
fail() { echo "FAILED: $*" >&2; exit 1; }
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
tn=(--algo RErovivududa --tumor_sample TUMOR --normal_sample NORMAL)
# run NAME [driver options] -- [algo options]: NAME.bam, NAME.sam (records), NAME.tsv, NAME.log.
run() {
  local name=$1; shift
  local pre=()
  while [ "$1" != "--" ]; do pre+=("$1"); shift; done
  shift
  "$driver" "${pre[@]}" "${pair[@]}" "${tn[@]}" "$@" --area_info "$name.tsv" --bam_output "$name.bam" \
    "$name.vcf.gz" 2>"$name.log" || { tail -5 "$name.log" >&2; fail "driver $name"; }
  samtools view "$name.bam" > "$name.sam"
}
header=$'#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\tentropy\thap_cnt\tphase_span'

case $case in
  content)
    run h -t 4 --
    samtools quickcheck h.bam || fail "quickcheck"
    cp h.bam again.bam && samtools index again.bam || fail "samtools index"
    mapped=$(samtools idxstats h.bam | awk '{ n += $3 + $4 } END { print n }')
    [ "$mapped" = "$(wc -l < h.sam)" ] || fail "idxstats $mapped against $(wc -l < h.sam) records"
    awk -F'\t' '$3 != "w20" || $4 < last { exit 1 } { last = $4 }' h.sam || fail "records out of order"
    grep -v '^HAPLOTYPE' h.sam |
      grep -qvP '\tZH:Z:A(\d+)_(\d+)_H(-?\d+)\tZR:Z:A\1_\2_H\3_R\d+$' && fail "a read record without ZH and ZR"
    [ -z "$(grep -oP '\tZR:Z:\S+' h.sam | sort | uniq -d | head -1)" ] || fail "a ZR twice"
    # One HAPLOTYPE record per haplotype of a region.
    [ -z "$(grep '^HAPLOTYPE' h.sam | cut -f 12 | sort | uniq -d | head -1)" ] || fail "a haplotype twice"
    awk -F'\t' '{ n = 0; c = $6; while (match(c, /^[0-9]+[MIDNSHP=X]/)) {
                   op = substr(c, RLENGTH, 1); if (op ~ /[MIS=X]/) n += substr(c, 1, RLENGTH - 1); c = substr(c, RLENGTH + 1) }
                 if (n != length($10) || $5 > 254) { print; exit 1 } }' h.sam > bad.sam || fail "record: $(cut -c1-200 bad.sam)"
    samtools view "$s/tumor.bam" > tumor.sam
    # 47,445 is in no active region (no supporting read of MAPQ >= 20).
    /usr/bin/python3 "$here/onco_hapbam_check.py" "$s/ref.fa" "$s/somatic_truth.vcf.gz" h.sam tumor.sam 0.1 0.95 47445 ||
      fail "planted events"
    # The table: header once, rows in genome order, ratios from the counts.
    [ "$(head -1 h.tsv)" = "$header" ] || fail "header $(head -1 h.tsv)"
    [ "$(grep -c '^#' h.tsv)" = 1 ] || fail "header twice"
    tail -n +2 h.tsv | awk -F'\t' 'NF != 11 || $4 < 1 || $2 < last || $7 != sprintf("%f", $5 / $4) ||
                                   $8 != sprintf("%f", $6 / $4) { exit 1 } { last = $2 }' ||
      fail "row $(tail -n +2 h.tsv | head -3)"
    n=0 in=0
    for p in $(zcat "$s/somatic_truth.vcf.gz" | awk '!/^#/ { split($8, a, "="); if (a[2] >= 0.1 && $2 != 47445) print $2 }'); do
      n=$((n + 1))
      awk -F'\t' -v p="$p" 'NR > 1 && $2 <= p && p <= $3 { f = 1 } END { exit !f }' h.tsv && in=$((in + 1))
    done
    [ $((in * 100)) -ge $((n * 98)) ] || fail "only $in of $n planted sites in a row's span"
    ;;
  *) fail "unknown case $case" ;;
esac
