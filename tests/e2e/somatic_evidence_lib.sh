# Sourced by the region-evidence checks of the callers built on the
# active-locus scan (tn_novo_evidence_check.sh, rerovivududa_evidence_check.sh),
# which set driver, data, work (the case's folder), here (their folder) and tn
# (--algo NAME --tumor_sample TUMOR --normal_sample NORMAL): skips without
# samtools, makes the case's folder (removed on exit) and works there; s is
# the simulated pair's folder and pair its inputs.
export LC_ALL=C
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
fail() { echo "FAILED: $*" >&2; exit 1; }
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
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

# The haplotype BAM of run NAME: samtools reads and indexes it, idxstats
# agrees, records sorted, one HAPLOTYPE record per haplotype of a region,
# every read with ZH and its ZR (none twice), CIGARs consuming their SEQ,
# MAPQ <= 254, and the planted events of fraction >= 0.1 in HAPLOTYPE records
# and the ZH of >= 95% of their reads (47,445 is in no active region: no
# supporting read of MAPQ >= 20).
hapbam_checks() {
  local h=$1
  samtools quickcheck "$h.bam" || fail "quickcheck"
  [ -s "$h.bam.bai" ] || fail "no index"
  cp "$h.bam" again.bam && samtools index again.bam || fail "samtools index"
  local mapped
  mapped=$(samtools idxstats "$h.bam" | awk '{ n += $3 + $4 } END { print n }')
  [ "$mapped" = "$(wc -l < "$h.sam")" ] || fail "idxstats $mapped against $(wc -l < "$h.sam") records"
  awk -F'\t' '$3 != "w20" || $4 < last { exit 1 } { last = $4 }' "$h.sam" || fail "records out of order"
  awk -F'\t' '$1 == "HAPLOTYPE" { n++; if ($12 !~ /^ZH:Z:A[0-9]+_[0-9]+_H[0-9]+$/ || NF != 12) exit 1 }
              END { exit !n }' "$h.sam" || fail "haplotype records: $(grep -m1 ^HAPLOTYPE "$h.sam" | cut -f 12-)"
  [ -z "$(grep '^HAPLOTYPE' "$h.sam" | cut -f 12 | sort | uniq -d | head -1)" ] || fail "a haplotype twice"
  grep -v '^HAPLOTYPE' "$h.sam" |
    grep -qvP '\tZH:Z:A(\d+)_(\d+)_H(-?\d+)\tZR:Z:A\1_\2_H\3_R\d+$' && fail "a read record without ZH and ZR"
  [ -z "$(grep -oP '\tZR:Z:\S+' "$h.sam" | sort | uniq -d | head -1)" ] || fail "a ZR twice"
  awk -F'\t' '{ n = 0; c = $6; while (match(c, /^[0-9]+[MIDNSHP=X]/)) {
                 op = substr(c, RLENGTH, 1); if (op ~ /[MIS=X]/) n += substr(c, 1, RLENGTH - 1); c = substr(c, RLENGTH + 1) }
               if (n != length($10) || $5 > 254) { print; exit 1 } }' "$h.sam" > bad.sam ||
    fail "record: $(cut -c1-200 bad.sam)"
  samtools view "$s/tumor.bam" > tumor.sam
  /usr/bin/python3 "$here/onco_hapbam_check.py" "$s/ref.fa" "$s/somatic_truth.vcf.gz" "$h.sam" tumor.sam 0.1 0.95 47445 ||
    fail "planted events"
}

# At least 98% of the planted sites of fraction >= 0.1 (47,445 aside) lie in
# the span of a row of area-info table $1.
planted_in_rows() {
  local n=0 in=0 p
  for p in $(zcat "$s/somatic_truth.vcf.gz" | awk '!/^#/ { split($8, a, "="); if (a[2] >= 0.1 && $2 != 47445) print $2 }'); do
    n=$((n + 1))
    awk -F'\t' -v p="$p" 'NR > 1 && $2 <= p && p <= $3 { f = 1 } END { exit !f }' "$1" && in=$((in + 1))
  done
  [ $((in * 100)) -ge $((n * 98)) ] || fail "only $in of $n planted sites in a row's span"
}
