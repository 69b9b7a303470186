#!/usr/bin/env bash
# Damaged and unordered inputs of the copy-number algos and ContaminationModel,
# and outputs that cannot be finished. Every case must fail naming the file
# and line (or the cause), leave its inputs as they were and leave nothing
# that looks complete.
#   het_order     TNcnv --tumor_het with sites reversed (tac), repeated, or a
#                 contig met again
#   coverage      CNV --coverage values that are no count: abc, -5, inf, nan,
#                 1e308, an empty field; a sample named in two columns
#   tan_normal    TNcnv --tan_normal values that are no log2 ratio: abc, inf,
#                 nan, 1e308
#   target        CNV --target lines on a contig the reference lacks (left
#                 out with a warning), and starts or ends that are not whole
#                 numbers (3e9)
#   full_tncnv    TNcnv from reads under a file-size limit: the het files go
#                 with the model's files
#   full_contamination  ContaminationModel on a full disk (a small tmpfs where a
#                 user namespace allows one): no pileup or segmentation table
#                 is left without the contamination table
# Usage: robust_cnv_check.sh DRIVER DATA WORK CASE   (DATA = tests/e2e/data)
# Exits 77 (skipped) without samtools, or without a mountable tmpfs for
# full_contamination.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

. "$here/cnv/cnv_common.sh"
cnv=$data/cnv
het=$cnv/het
hand=$cnv/hand
# A run that fails leaves no leak report to wade through.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# refused_case INPUT MESSAGE OUTPUTS ARGS...: the run fails with MESSAGE,
# INPUT keeps its md5 and none of the space-separated OUTPUTS exists.
refused_case() {
  local input=$1 message=$2 outputs=$3
  shift 3
  local before f
  before=$(md5sum < "$input")
  refused_leaving "${outputs%% *}" "$message" "$@"
  [ "$(md5sum < "$input")" = "$before" ] || fail "$input changed: $*"
  for f in $outputs; do [ ! -e "$f" ] || fail "$f left behind: $*"; done
}
hand_bam() {
  samtools sort --no-PG -o hand.bam "$het/reads.sam" 2>/dev/null
  samtools index hand.bam
}
tn_in=(--tumor_sample T --normal_sample N --cnv "$het/cnv.seg")
model="pre_normal.het pre_tumor.het pre.seg pre.af.param pre.cr.param"

case $case in
het_order)
  printf 'h1\t121\t9\t10\nh1\t171\t8\t7\nh1\t196\t9\t9\nh2\t101\t5\t6\n' > plain.het
  no_reads=(-r "$het/ref.fa" --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}" --tan_normal "$het/tn.tsv")
  run "${no_reads[@]}" --tumor_het plain.het plain
  tac plain.het > reversed.het
  refused_case reversed.het \
    "Ill-formed tumor pileup file reversed.het, line 2: site h1:196 comes after h2:101 (sites must be in reference order)" \
    "$model" "${no_reads[@]}" --tumor_het reversed.het pre
  sed -n '1,2p;2p;3,4p' plain.het > repeated.het
  refused_case repeated.het "Ill-formed tumor pileup file repeated.het, line 3: site h1:171 is repeated" "$model" \
    "${no_reads[@]}" --tumor_het repeated.het pre
  printf 'h1\t121\t9\t10\nh2\t101\t5\t6\nh1\t171\t8\t7\n' > back.het
  refused_case back.het "Ill-formed tumor pileup file back.het, line 3: site h1:171 comes after h2:101" "$model" \
    "${no_reads[@]}" --tumor_het back.het pre
  ;;
coverage)
  "$cnv/make_cov_ref.sh" covref >/dev/null
  # Line 6 is the third target's; column 7 the third sample's.
  while IFS='|' read -r value cause; do
    awk -F'\t' -v v="$value" 'BEGIN { OFS = "\t" } NR == 6 { $7 = v } { print }' "$cnv/cov/normals.tsv" > bad.tsv
    refused_case bad.tsv "Incorrect input target weights file. bad.tsv, line 6: sample n03 has '$value', $cause" \
      "pon.h5 pon.h5.targetWeights" -r covref/ref.fa --algo CNV --coverage bad.tsv --create_pon pon.h5
  done <<'TABLE'
abc|not a read count (a decimal number from 0 to 2^53)
-5|not a read count
inf|not a read count
nan|not a read count
1e308|not a read count
|not a read count
0x10|not a read count
TABLE
  # A table naming one sample in two columns (n02's renamed n01) would count
  # one person twice: refused in the panel and extension modes (calling mode
  # refuses a table of two columns first: cnv_call_check.sh).
  awk -F'\t' 'BEGIN { OFS = "\t" } $1 == "contig" { $6 = "n01" } { print }' "$cnv/cov/normals.tsv" > twice.tsv
  for mode in --create_pon --create_coverage; do
    refused_case twice.tsv "CNV: coverage table twice.tsv (--coverage) holds sample n01 twice (columns 5 and 6); a \
table holds one column per sample" "out out.targetWeights" -r covref/ref.fa --algo CNV --coverage twice.tsv $mode out
  done
  # A count as "%g" writes a large one is a count.
  awk -F'\t' 'BEGIN { OFS = "\t" } NR == 6 { $7 = "1.23457e+06" } { print }' "$cnv/cov/normals.tsv" > large.tsv
  run -r covref/ref.fa --algo CNV --coverage large.tsv --create_coverage large_out.tsv
  cmp -s large.tsv large_out.tsv || fail "a %g count rewritten differently"
  ;;
tan_normal)
  printf 'h1\t121\t9\t10\nh1\t171\t8\t7\nh2\t101\t5\t6\n' > plain.het
  no_reads=(-r "$het/ref.fa" --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}" --tumor_het plain.het)
  # Line 3 is target t2; column 7 the tumour's (the last column named T).
  # Read, 1e200 and 1e308 made every segment mean nan.
  while IFS='|' read -r value; do
    awk -F'\t' -v v="$value" 'BEGIN { OFS = "\t" } NR == 3 { $7 = v } { print }' "$het/tn.tsv" > bad.tsv
    refused_case bad.tsv \
      "Incorrect input target weights file. bad.tsv, line 3: sample T has '$value', not a log2 ratio (a decimal number from -1022 to 1023)" \
      "$model" "${no_reads[@]}" --tan_normal bad.tsv pre
  done <<'TABLE'
abc
inf
nan
1e308
1e200
-1e308
TABLE
  # A negative ratio is a ratio.
  awk -F'\t' 'BEGIN { OFS = "\t" } NR == 3 { $7 = -5 } { print }' "$het/tn.tsv" > low.tsv
  run "${no_reads[@]}" --tan_normal low.tsv low
  awk -F'\t' 'NR > 1 && $7 !~ /^-?[0-9]/ { exit 1 }' low.seg || fail "segment means: $(cut -f7 low.seg)"
  ;;
target)
  samtools view -b -o hand.bam "$hand/reads.sam" && samtools index hand.bam
  cp "$hand/targets.bed" good.bed
  in=(-r "$hand/ref.fa" -i hand.bam --algo CNV --target_padding 0 --target_min_split -1 --create_coverage)
  run "${in[@]}" --target good.bed good.tsv
  # Targets on contigs the reference lacks (a misspelt chr1, cX) are left out,
  # said once; --interval refuses the same file.
  sed '3s/^c1/chr1/' good.bed > contig.bed
  run "${in[@]}" --target contig.bed contig.tsv
  said "Warning: CNV: 2 lines of target file contig.bed are on contigs the reference lacks (chr1, cX); they are left \
out"
  [ "$(grep -c Warning driver.log)" = 1 ] || fail "more than one warning: $(cat driver.log)"
  cmp -s <(grep -v $'\tC\t' good.tsv) contig.tsv || fail "contig.bed's table is not good.bed's less target C"
  set +e
  "$driver" -r "$hand/ref.fa" -i hand.bam --interval contig.bed --algo LocusCollector li.vcf.gz 2>interval.log
  set -e
  grep -q "The contigs in the interval list don't match the reference" interval.log || fail "--interval accepts chr1"
  # Whole fields: 3e9 is no 3.
  while IFS='|' read -r line text message; do
    awk -F'\t' -v l="$line" -v t="$text" 'BEGIN { OFS = "\t" } NR == l { $2 = t } { print }' good.bed > number.bed
    refused_case number.bed "$message" out.tsv "${in[@]}" --target number.bed out.tsv
    said "CNV: Failed to load target file number.bed"
  done <<'TABLE'
2|3e9|Invalid chromStart value 3e9 at line 2
4|900x|Invalid chromStart value 900x at line 4
1|0x64|Invalid chromStart value 0x64 at line 1
TABLE
  awk -F'\t' 'BEGIN { OFS = "\t" } NR == 5 { $3 = "4.6e3" } { print }' good.bed > end.bed
  refused_case end.bed "Invalid chromEnd value 4.6e3 at line 5" out.tsv "${in[@]}" --target end.bed out.tsv
  ;;
full_tncnv)
  # The het files (about 150 bytes each) fit a limit of 512 bytes, the
  # segment file does not.
  hand_bam
  run -r "$het/ref.fa" -i hand.bam --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}" --tan_normal "$het/tn.tsv" ok
  [ "$(stat -c %s ok_normal.het)" -lt 512 ] && [ "$(stat -c %s ok.seg)" -gt 512 ] || fail "file sizes for the limit"
  mkdir out
  set +e
  # Messages through a pipe, which the limit does not bind.
  (ulimit -f 1; trap '' XFSZ; exec "$driver" -r "$het/ref.fa" -i hand.bam --interval "$het/targets.bed" --algo TNcnv \
    "${tn_in[@]}" --tan_normal "$het/tn.tsv" out/pre) 2>&1 | cat > driver.log
  rc=${PIPESTATUS[0]}
  set -e
  [ "$rc" != 0 ] || fail "status 0 under a file-size limit"
  said "File too large"
  [ -z "$(ls -A out)" ] || fail "left behind: $(ls -A out | tr '\n' ' ')"
  ;;
full_contamination)
  unshare -rm true 2>/dev/null || exit 77
  python3 - <<'PY'
import random
rng = random.Random(165)
with open("ref.fa", "w") as f:
    f.write(">c1\n")
    seq = "".join(rng.choice("ACGT") for _ in range(36000))
    for i in range(0, len(seq), 60):
        f.write(seq[i:i + 60] + "\n")
PY
  samtools faidx ref.fa
  python3 "$here/contamination_sites.py" ref.fa .
  samtools view -b -o reads.bam reads.sam && samtools index reads.bam
  bgzip pop.vcf && tabix -p vcf pop.vcf.gz
  cm=(-r ref.fa -i reads.bam --algo ContaminationModel -v pop.vcf.gz --tumor_sample TUMOR)
  run "${cm[@]}" --tumor_pileup tp.tsv --tumor_segments seg.tsv c.tsv
  for f in tp.tsv seg.tsv c.tsv; do [ -s "$f" ] && [ "$(stat -c %s "$f")" -lt 4096 ] || fail "$f for a page each"; done
  mkdir m
  # Room for the two side tables (a tmpfs page each), none for the contamination table.
  set +e
  on_tmpfs 8 "$driver" "${cm[@]}" --tumor_pileup m/tp.tsv --tumor_segments m/seg.tsv m/c.tsv
  rc=$?
  set -e
  [ "$rc" != 0 ] || fail "status 0 on a full tmpfs"
  said "No space left on device"
  [ ! -s m.left ] || fail "left behind on a full tmpfs: $(tr '\n' ' ' < m.left)"
  ;;
*) fail "unknown case $case" ;;
esac
