#!/usr/bin/env bash
# End-to-end checks of TNcnv's inputs, het-site pileup and modelling.
#   hand    the hand-made het fixture (data/cnv/het): both het files equal an
#           independent pysam count with the het rules applied by scipy, the
#           counting cases by line, -t 1 / -t 2, the run without reads, the
#           segment and parameter files' shape, no merging iterations, het
#           sites of two non-reference alleles
#   fbam    F-bam's matched pair (mn, tu) after a CNV call of tu: both het
#           files equal samtools mpileup's counts with the same rules, the
#           planted het SNPs found, the segment file against the planted
#           events (tncnv_model_check.py) and its MAFs against cnvkit's BAF
#           on the same data (committed, tncnv_peer.py), and identical files for -t 1 /
#           -t 8 and --traverse_param 1000000 / 10000
#   inputs  the checks of the inputs that need reads
#   bad     bad options and inputs: the message, a failed status, no het file
#   hetfile a table of tumour het files given with --tumor_het: refused with
#           the file and line named and no model file left, or read alike
# Usage: tncnv_check.sh DRIVER DATA WORK CASE   (DATA = tests/e2e/data/cnv)
# Exits 77 (skipped) without samtools or /usr/bin/python3 with scipy and pysam.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
command -v samtools >/dev/null || exit 77
"$py" -c 'import scipy, pysam' 2>/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

. "$here/../cnv/cnv_common.sh"
oracle() { "$py" "$here/tncnv_oracle.py" "$@"; }
# The run must fail with this message and leave no het file.
refused() {
  refused_leaving pre_normal.het "$@"
  [ ! -e pre_tumor.het ] || fail "pre_tumor.het left behind: $*"
}
same_het() { cmp "$1_normal.het" "$2_normal.het" && cmp "$1_tumor.het" "$2_tumor.het" || fail "$1 and $2 differ"; }
# Two runs of ours: the het files and the model's files.
same() {
  local f
  for f in _normal.het _tumor.het .seg .af.param .cr.param; do cmp "$1$f" "$2$f" || fail "$1$f and $2$f differ"; done
}
# The model's files: 30 columns in every row of the segment file and DATA
# lines, 13 in the parameter files' rows.
model_files() {
  awk -F'\t' 'NF != 30 { exit 1 }' "$1.seg" || fail "$1.seg rows not 30 columns"
  [ "$(($(wc -l < "$1.seg") - 1))" = "$2" ] || fail "$1.seg: not $2 segments"
  awk -F'\t' 'NF != 13 { exit 1 }' "$1.af.param" "$1.cr.param" || fail "$1 parameter rows not 13 columns"
  [ "$(cut -f1 "$1.af.param" | tr '\n' ' ')" = "Parameter MEAN_BIAS BIAS_VARIANCE OUTLIER_PROBABILITY " ] \
    || fail "$1.af.param rows"
  [ "$(cut -f1 "$1.cr.param" | tr '\n' ' ')" = "Parameter VARIANCE OUTLIER_PROBABILITY " ] || fail "$1.cr.param rows"
}
has() { grep -qxF "$(printf "$2")" "$1" || { cat "$1" >&2; fail "no line '$2' in $1"; }; }
hasnt() { ! grep -q "$(printf "$2")" "$1" || fail "line '$2' in $1"; }

het=$data/het
hand_bam() {
  samtools sort --no-PG -o hand.bam "$het/reads.sam" 2>/dev/null
  samtools index hand.bam
}
hand=(-r "$het/ref.fa" -i hand.bam --interval "$het/targets.bed")
tn_in=(--tumor_sample T --normal_sample N --tan_normal "$het/tn.tsv" --cnv "$het/cnv.seg")

bam=$data/bam
# F-bam's targets on the reference's contigs, and tu's CNV call.
fbam_call() {
  grep -v '^20c' "$bam/targets.bed" > t.bed
  local normals=()
  for s in n1 n2 n3 n4 n5 n6; do normals+=(-i "$bam/$s.bam"); done
  run -r "$bam/ref.fa" "${normals[@]}" --algo CNV --target "$bam/targets.bed" --create_pon pon.h5
  run -r "$bam/ref.fa" -i "$bam/tu.bam" --algo CNV --pon pon.h5 cnv
}
pair=(-r "$bam/ref.fa" -i "$bam/mn.bam" -i "$bam/tu.bam" --interval t.bed)
pair_in=(--tumor_sample tu --normal_sample mn --tan_normal cnv.tn.tsv --cnv cnv)

case $case in
hand)
  hand_bam
  run "${hand[@]}" -t 1 --algo TNcnv "${tn_in[@]}" pre
  oracle pysam "$het/ref.fa" "$het/targets.bed" hand.bam N T py
  same_het pre py
  # A plain site; a base at quality 20 counts (15 reads) and one at 19 does not.
  has pre_normal.het 'h1\t121\t10\t9'
  has pre_normal.het 'h1\t171\t8\t7'
  # A tumour of 14 reads: a normal record only.
  has pre_normal.het 'h1\t196\t9\t9'
  hasnt pre_tumor.het '^h1\t196\t'
  # Reads of sample X and of MAPQ 29 add nothing.
  has pre_normal.het 'h1\t221\t9\t9'
  # Reference N and R: the N counter (N, R and "=" reads) is the reference count.
  has pre_normal.het 'h1\t246\t2\t15'
  has pre_normal.het 'h1\t271\t2\t15'
  has pre_tumor.het 'h1\t246\t0\t20'
  # All reference, N-dominated and off-target sites are not het; genome order.
  hasnt pre_normal.het '^h1\t146\t'
  hasnt pre_normal.het '^h1\t296\t'
  hasnt pre_normal.het '^h1\t331\t'
  [ "$(cut -f1,2 pre_normal.het | sed 1d | tr '\t\n' ': ')" = "h1:121 h1:171 h1:196 h1:221 h1:246 h1:271 h2:101 " ] \
    || fail "normal sites: $(cut -f1,2 pre_normal.het | tr '\n' ' ')"
  model_files pre 2
  run "${hand[@]}" -t 2 --traverse_param 100/20 --algo TNcnv "${tn_in[@]}" t2
  same pre t2
  # Without reads the tumour sites come from the file; no het file is written,
  # and the model is the same. The two contigs' segments never merge: the
  # first merging pass converges and the last fit follows.
  run -r "$het/ref.fa" --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}" --tumor_het pre_tumor.het \
    --debug 1 again
  [ ! -e again_normal.het ] && [ ! -e again_tumor.het ] || fail "het files from a run without reads"
  for f in .seg .af.param .cr.param; do cmp pre$f again$f || fail "again$f differs"; done
  said "Iteration 1: before merging: 2 segments, after merging: 2 segments."
  said "Number of segments have converged. "
  [ "$(grep -c 'Performing final model fitting.' driver.log)" = 1 ] || fail "not one final fit"
  # No merging iterations: no pass, no refit (-1 alike: the unit tests).
  run -r "$het/ref.fa" --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}" --tumor_het pre_tumor.het \
    --segment_merging_iter 0 --debug 1 m
  model_files m 2
  [ "$(grep -c 'Iteration\|Performing final' driver.log || true)" = 0 ] || fail "merging with 0 iterations"
  # The reference base at two het sites (h1:121 T/A, h2:101 T/A) made a third
  # base: the normal's two alleles are both non-reference. The larger stands
  # for the reference, so the het files are the plain run's up to the order
  # of each pair, and no MAF falls to the bound of a lost allele.
  "$py" - "$het/ref.fa" alt.fa <<'PY'
import sys
edits, out, contig, pos = {("h1", 121): "C", ("h2", 101): "G"}, [], None, 0
for line in open(sys.argv[1]).read().split("\n"):
    if line.startswith(">"):
        contig, pos = line[1:].split()[0], 0
    else:
        line = "".join(edits.get((contig, pos + i + 1), b) for i, b in enumerate(line))
        pos += len(line)
    out.append(line)
open(sys.argv[2], "w").write("\n".join(out))
PY
  samtools faidx alt.fa
  run -r alt.fa -i hand.bam --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}" alt
  said "TNcnv: 2 het sites of the normal have two non-reference alleles"
  pairs() { awk -F'\t' '$1 != "CONTIG" { print $1, $2, ($3 < $4 ? $3 " " $4 : $4 " " $3) }' "$1"; }
  for f in _normal.het _tumor.het; do [ "$(pairs pre$f)" = "$(pairs alt$f)" ] || fail "alt$f differs"; done
  awk -F'\t' 'NR > 1 && $6 > 0 && !($19 > 0.1) { exit 1 }' alt.seg || fail "a MAF at its bound: $(cut -f19 alt.seg)"
  # A run with reads but no het site: the header alone and an empty tumour file.
  run "${hand[@]}" --algo TNcnv "${tn_in[@]}" --min_raw_reads 1000 none
  [ "$(cat none_normal.het)" = "$(printf 'CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT')" ] && [ ! -s none_tumor.het ] \
    || fail "files without a het site"
  ;;
fbam)
  fbam_call
  run "${pair[@]}" -t 1 --algo TNcnv "${pair_in[@]}" pre
  oracle mpileup "$bam/ref.fa" t.bed "$bam/mn.bam" "$bam/tu.bam" mp
  same_het pre mp
  oracle sensitivity "$bam/het_truth.vcf.gz" "$bam/mn.bam" "$bam/ref.fa" t.bed pre_normal.het 0.93 0.99
  "$py" "$here/tncnv_model_check.py" pre.seg "$bam/events.tsv" cnv 0.85 || fail "segment file against the events"
  "$py" "$here/tncnv_peer.py" compare pre.seg "$data/peer/cnvkit/tncnv/peer.call.cns" "$bam/events.tsv" \
    || fail "MAF against cnvkit's BAF"
  for opts in "-t 8" "-t 8 --traverse_param 1000000" "-t 8 --traverse_param 10000"; do
    # shellcheck disable=SC2086
    run "${pair[@]}" $opts --algo TNcnv "${pair_in[@]}" other
    same pre other
  done
  ;;
inputs)
  hand_bam
  # A tumour in the reads (N) but not in the matrix fails on the matrix first.
  refused "TNcnv: Tumor sample is not found in the tangent norm input file." \
    "${hand[@]}" --algo TNcnv --tumor_sample N --normal_sample T --tan_normal "$het/tn.tsv" --cnv "$het/cnv.seg" pre
  samtools view -h hand.bam | grep -v 'RG:Z:N' | sed '/^@RG\tID:N/d' | samtools view -b -o no_normal.bam -
  samtools index no_normal.bam
  refused "Normal sample not found in the input BAM file." \
    -r "$het/ref.fa" -i no_normal.bam --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}" pre
  refused "Normal sample not found in the input BAM file." \
    "${hand[@]}" --algo TNcnv --tumor_sample T --normal_sample Q --tan_normal "$het/tn.tsv" --cnv "$het/cnv.seg" pre
  samtools view -h hand.bam | grep -v 'RG:Z:T' | sed '/^@RG\tID:T/d' | samtools view -b -o no_tumor.bam -
  samtools index no_tumor.bam
  refused "Tumor sample not found in the input BAM file." \
    -r "$het/ref.fa" -i no_tumor.bam --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}" pre
  # Region text instead of a target file: no targets, refused before the pass.
  refused "TNcnv: --interval yields no targets: region text has none; give the capture targets as a BED or" \
    -r "$het/ref.fa" -i hand.bam --interval h1:1-400 --algo TNcnv "${tn_in[@]}" pre
  [ ! -e pre.seg ] || fail "pre.seg left by region text"
  # An empty target file is no better: the driver warns of it, TNcnv refuses.
  : > empty.bed
  refused "TNcnv: --interval yields no targets" \
    -r "$het/ref.fa" -i hand.bam --interval empty.bed --algo TNcnv "${tn_in[@]}" pre
  grep -qF "Warning: interval file empty.bed selects no bases" driver.log || fail "no warning of empty.bed"
  ;;
bad)
  hand_bam
  refused "TNcnv: required to specify tumor and normal sample name." \
    "${hand[@]}" --algo TNcnv --normal_sample N --tan_normal "$het/tn.tsv" --cnv "$het/cnv.seg" pre
  refused "TNcnv: required to specify tumor and normal sample name." \
    "${hand[@]}" --algo TNcnv --tumor_sample T --tan_normal "$het/tn.tsv" --cnv "$het/cnv.seg" pre
  refused "TNcnv: missing tangent normal input file" \
    "${hand[@]}" --algo TNcnv --tumor_sample T --normal_sample N --cnv "$het/cnv.seg" pre
  refused "TNcnv: missing CNV variant call input file" \
    "${hand[@]}" --algo TNcnv --tumor_sample T --normal_sample N --tan_normal "$het/tn.tsv" pre
  refused "TNcnv: missing interval list or bed file." -r "$het/ref.fa" -i hand.bam --algo TNcnv "${tn_in[@]}" pre
  refused "TNcnv: missing reference" -i hand.bam --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}" pre
  refused "TNcnv: missing output file" "${hand[@]}" --algo TNcnv "${tn_in[@]}"
  refused "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files." \
    -r "$het/ref.fa" --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}" pre
  refused "pThresh should be between 0 and 1." "${hand[@]}" --algo TNcnv "${tn_in[@]}" --pThresh 1.5 pre
  refused "Maximum SNP segmentation iteration has to be positive." \
    "${hand[@]}" --algo TNcnv "${tn_in[@]}" --max_snp_iter 0 pre
  refused "Minimum SNP segmentation width has to be positive." \
    "${hand[@]}" --algo TNcnv "${tn_in[@]}" --min_snp_width 0 pre
  no_reads=(-r "$het/ref.fa" --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}")
  printf 'h1\t121\t1\t2\nh1\t0\t1\t2\n' > zero.het
  refused "Ill-formed tumor pileup file zero.het, line 2: position out of range" "${no_reads[@]}" \
    --tumor_het zero.het pre
  printf 'h1\t121\t1\t2\n\n' > blank.het
  refused "Ill-formed tumor pileup file." "${no_reads[@]}" --tumor_het blank.het pre
  printf 'h1\t121\t1\n' > three.het
  refused "Ill-formed tumor pileup file." "${no_reads[@]}" --tumor_het three.het pre
  refused "Failed to open tumor pileup file." "${no_reads[@]}" --tumor_het missing.het pre
  # Chains that would record nothing are refused before the run.
  refused "TNcnv: num_copyratio_samples must be at least 2" "${hand[@]}" --algo TNcnv "${tn_in[@]}" \
    --num_copyratio_samples 1 pre
  refused "TNcnv: num_copyratio_burnin must be below num_copyratio_samples" "${hand[@]}" --algo TNcnv \
    "${tn_in[@]}" --num_copyratio_samples 50 pre
  refused "TNcnv: num_allelefraction_burnin must be below num_allelefraction_samples" "${hand[@]}" --algo TNcnv \
    "${tn_in[@]}" --num_allelefraction_burnin 200 pre
  # A prefix in a missing directory: the ".seg" path named, no file left.
  printf 'h1\t121\t9\t10\nh1\t171\t8\t7\n' > two.het
  refused_leaving nodir "Failed to open file nodir/pre.seg" "${no_reads[@]}" --tumor_het two.het nodir/pre
  ;;
hetfile)
  no_reads=(-r "$het/ref.fa" --interval "$het/targets.bed" --algo TNcnv "${tn_in[@]}")
  # Each row: the file's text (printf) and the message; the run fails and no
  # model file is left.
  while IFS='|' read -r text message; do
    [ -n "$text" ] || continue
    printf "$text" > in.het
    refused_leaving pre.seg "$message" "${no_reads[@]}" --tumor_het in.het pre
    for f in pre.af.param pre.cr.param; do [ ! -e "$f" ] || fail "$f left: $text"; done
  done <<'TABLE'
h1\t121\t1\t2\nchrw20\t171\t8\t7\n|Ill-formed tumor pileup file in.het, line 2: contig 'chrw20' is not in the reference
h1\t121\tabc\t2\n|in.het, line 1: REF_COUNT 'abc' is not a whole number from 0 to 2147483647
h1\t121\t1\t-5\n|in.het, line 1: ALT_COUNT '-5' is not a whole number
h1\t121\t4294967296\t2\n|in.het, line 1: REF_COUNT '4294967296' is not
h1\t121\tnan\t2\n|in.het, line 1: REF_COUNT 'nan' is not
h1\t121\t1\tinf\n|in.het, line 1: ALT_COUNT 'inf' is not
h1\t121\t\t2\n|in.het, line 1: REF_COUNT '' is not
h1\t121\t1\t1e3\n|in.het, line 1: ALT_COUNT '1e3' is not
h1\t121\t1\t2\r\nh1\t171\t8\r\n|Ill-formed tumor pileup file. in.het, line 2: fewer than four tab-separated fields
h1\t121\t9\t10\nh1\t171\t8\t7\nh1\t19|Ill-formed tumor pileup file. in.het, line 3: fewer than four
h1\t121\t9\t10\nh1\t171\t8\t|in.het, line 2: ALT_COUNT '' is not
TABLE
  mkdir dir.het
  refused_leaving pre.seg "Failed to open tumor pileup file. dir.het: Is a directory" "${no_reads[@]}" \
    --tumor_het dir.het pre
  # Neighbours that are read: CRLF lines and a header give the model of the
  # plain file; counts near INT32_MAX are summed without overflow.
  printf 'h1\t121\t9\t10\nh1\t171\t8\t7\nh2\t101\t5\t6\n' > plain.het
  printf 'CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\r\nh1\t121\t9\t10\r\nh1\t171\t8\t7\r\nh2\t101\t5\t6\r\n' > crlf.het
  run "${no_reads[@]}" --tumor_het plain.het plain
  run "${no_reads[@]}" --tumor_het crlf.het crlf
  for f in .seg .af.param .cr.param; do cmp plain$f crlf$f || fail "crlf$f differs"; done
  printf 'CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n' > header.het
  run "${no_reads[@]}" --tumor_het header.het header
  said "Warning: TNcnv: no tumor het site in header.het: allele fractions cannot be estimated (MAF nan)."
  # Every site a complete loss of one allele: the fit sits at its bound, and
  # the chains that never moved are named.
  printf 'h1\t121\t0\t19\nh1\t171\t0\t15\nh1\t196\t0\t18\nh1\t221\t0\t18\nh2\t101\t0\t25\n' > loss.het
  run "${no_reads[@]}" --tumor_het loss.het loss
  said "Warning: the MCMC chain of MAF of segment h1:100-390 never changed: its 95% interval has zero width"
  run "${no_reads[@]}" --tumor_het plain.het plain
  if grep -q "MCMC chain" driver.log; then fail "a moving chain reported as stuck"; fi
  printf 'h1\t121\t2147483647\t2147483647\nh1\t171\t8\t7\nh2\t101\t5\t6\n' > big.het
  run "${no_reads[@]}" --tumor_het big.het big
  model_files big 2
  ;;
*) fail "unknown case $case" ;;
esac
