#!/usr/bin/env bash
# End-to-end checks of CNV's read counting and coverage tables on the
# copy-number fixtures (tests/e2e/data/cnv): counts against samtools bedcov,
# determinism across threads, shards and steps, table round trips, the
# hand-made counting rules and the target preparation cases.
# Usage: cnv_check.sh DRIVER DATA WORK CASE     (DATA = tests/e2e/data/cnv)
# Exits 77 (skipped) when samtools is missing.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
# The run must fail with this status and message, leaving no table behind.
refused() {
  local status=$1 message=$2
  shift 2
  set +e
  "$driver" "$@" 2>driver.log
  local rc=$?
  set -e
  [ "$rc" = "$status" ] || { cat driver.log >&2; fail "status $rc, expected $status: $*"; }
  grep -qF -- "$message" driver.log || { cat driver.log >&2; fail "no message '$message': $*"; }
  [ ! -e out.tsv ] || fail "a table was left behind: $*"
}
bam=$data/bam
samples="mn n1 n2 n3 n4 n5 n6 tu"
inputs=()
for s in $samples; do inputs+=(-i "$bam/$s.bam"); done
# The data columns of a table (no "##" lines, no header).
column() { awk -F'\t' -v c="$2" '!/^#/ && $1 != "contig" { print $c }' "$1"; }
# Column COL of TABLE against the count column of samtools bedcov over processed.bed.
same_as_bedcov() {
  local table=$1 col=$2 input=$3 flags=$4
  samtools bedcov -c -g "$flags" processed.bed "$input" | cut -f6 > peer.txt
  column "$table" "$col" > ours.txt
  [ -s ours.txt ] || fail "no rows in $table"
  cmp -s ours.txt peer.txt || { diff ours.txt peer.txt | head >&2; fail "$table column $col vs bedcov -g $flags $input"; }
}

case $case in
bedcov)
  # Every F-bam BAM, with the default drop mask (bedcov's default filter less
  # SECONDARY) and with duplicates let through.
  run -r "$bam/ref.fa" "${inputs[@]}" --algo CNV --target "$bam/targets.bed" --create_coverage --debug 1 cov.tsv
  [ "$(sed -n 3p cov.tsv)" = "$(printf 'contig\tstart\tstop\tname\tmn\tn1\tn2\tn3\tn4\tn5\tn6\ttu')" ] \
    || fail "header: $(sed -n 3p cov.tsv)"
  [ "$(sed -n '1,2p' cov.tsv)" = "$(printf '##fileFormat  = tsv\n##title= Read counts per target and sample')" ] \
    || fail "## lines"
  # Rows: the prepared targets in .fai order, none on the absent contig.
  cmp -s <(cut -f1-4 processed.bed) <(awk -F'\t' 'NR > 3 { print $1 "\t" $2 "\t" $3 "\t" $4 }' cov.tsv) \
    || fail "rows differ from processed.bed"
  ! grep -q '^20c' processed.bed || fail "a target of the absent contig was kept"
  # One warning names the file, its three lines and their contig.
  [ "$(grep -c 'Warning' driver.log)" = 1 ] && grep -qF "Warning: CNV: 3 lines of target file $bam/targets.bed are on \
a contig the reference lacks (20c); they are left out" driver.log || { cat driver.log >&2; fail "absent-contig warning"; }
  [ "$(cut -f1 processed.bed | uniq | tr '\n' ' ')" = "20a 20b " ] || fail "contig order"
  grep -q 'Target list (total 325).' driver.log || fail "target count"
  col=5
  for s in $samples; do
    same_as_bedcov cov.tsv $col "$bam/$s.bam" SECONDARY
    col=$((col + 1))
  done
  run -r "$bam/ref.fa" -i "$bam/mn.bam" -i "$bam/tu.bam" --algo CNV --target "$bam/targets.bed" --create_coverage \
    --read_flag_mask pass=DUP dup.tsv
  same_as_bedcov dup.tsv 5 "$bam/mn.bam" SECONDARY,DUP
  same_as_bedcov dup.tsv 6 "$bam/tu.bam" SECONDARY,DUP
  if cmp -s <(column dup.tsv 5) <(column cov.tsv 5); then fail "pass=DUP counted nothing more"; fi
  # A target file whose every line is on a contig the reference lacks is refused.
  grep '^20c' "$bam/targets.bed" > absent.bed
  refused 255 \
    "Target file does not contain any valid entries. absent.bed: the reference lacks the contigs of all its targets (20c)." \
    -r "$bam/ref.fa" -i "$bam/n1.bam" --algo CNV --target absent.bed --create_coverage out.tsv
  ;;
determinism)
  # Reads crossing step and shard edges are counted once whatever the cut.
  inputs=(-i "$bam/mn.bam" -i "$bam/n3.bam" -i "$bam/tu.bam")
  run -r "$bam/ref.fa" "${inputs[@]}" -t 1 --algo CNV --target "$bam/targets.bed" --create_coverage t1.tsv
  for opts in "-t 8" "-t 8 --traverse_param 10000" "-t 3 --traverse_param 1000000/10000" \
              "-t 2 --traverse_param 7000/700"; do
    # shellcheck disable=SC2086
    run -r "$bam/ref.fa" "${inputs[@]}" $opts --algo CNV --target "$bam/targets.bed" --create_coverage other.tsv
    cmp -s t1.tsv other.tsv || fail "table differs with $opts"
  done
  ;;
roundtrip)
  # A table read back without reads is written byte for byte; the same run
  # with reads over the table's targets puts the counted columns first.
  run -r "$bam/ref.fa" -i "$bam/mn.bam" -i "$bam/n1.bam" --algo CNV --target "$bam/targets.bed" --create_coverage a.tsv
  run -r "$bam/ref.fa" --algo CNV --coverage a.tsv --create_coverage b.tsv
  cmp -s a.tsv b.tsv || fail "rewritten table differs"
  if grep -q 'Sample list' driver.log; then fail "a run without reads lists samples"; fi
  run -r "$bam/ref.fa" -i "$bam/tu.bam" --algo CNV --target "$bam/targets.bed" --create_coverage tu.tsv
  run -r "$bam/ref.fa" -i "$bam/tu.bam" --algo CNV --coverage a.tsv --create_coverage c.tsv
  [ "$(sed -n 3p c.tsv)" = "$(printf 'contig\tstart\tstop\tname\ttu\tmn\tn1')" ] || fail "appended header"
  cmp -s <(cut -f1-5 c.tsv) <(cut -f1-5 tu.tsv) || fail "counted column over the table's targets"
  cmp -s <(cut -f6,7 c.tsv | tail -n +3) <(cut -f5,6 a.tsv | tail -n +3) || fail "appended columns"
  # A sample the table already holds would be one person in two columns:
  # refused before the pass, with nothing written, in both modes that extend.
  for mode in --create_coverage --create_pon; do
    refused 255 "CNV: sample n1 of the BAM input is already in coverage table a.tsv (--coverage, column 6); leave \
out its BAM, or extend a table without it" -r "$bam/ref.fa" -i "$bam/tu.bam" -i "$bam/n1.bam" --algo CNV \
      --coverage a.tsv $mode out.tsv
  done
  # F-cov: tables written with "%g" by another program come back unchanged;
  # a count of 1234567 becomes 1.23457e+06 and stays so.
  "$data/make_cov_ref.sh" covref
  for t in normals tumor1 edge_two; do
    run -r covref/ref.fa --algo CNV --coverage "$data/cov/$t.tsv" --create_coverage "$t.tsv"
    cmp -s "$data/cov/$t.tsv" "$t.tsv" || fail "$t rewritten differently"
  done
  run -r covref/ref.fa --algo CNV --coverage "$data/cov/edge_large.tsv" --create_coverage large1.tsv
  run -r covref/ref.fa --algo CNV --coverage large1.tsv --create_coverage large2.tsv
  grep -q $'\t1.23457e+06$' large1.tsv || fail "1234567 not written as 1.23457e+06"
  cmp -s large1.tsv large2.tsv || fail "second rewrite differs"
  # Blank and short lines after the header are skipped.
  run -r covref/ref.fa --algo CNV --coverage "$data/cov/edge_blank.tsv" --create_coverage blank.tsv
  cmp -s blank.tsv edge_two.tsv || fail "blank and short lines"
  # Coverage mode at debug level 0 writes the table and nothing else.
  [ "$(ls | sort | tr '\n' ' ')" = "a.tsv b.tsv blank.tsv c.tsv covref driver.log edge_two.tsv large1.tsv large2.tsv normals.tsv tu.tsv tumor1.tsv " ] \
    || fail "files: $(ls | tr '\n' ' ')"
  ;;
hand)
  # The counting rules on hand-made reads (hand/reads.sam says what each shows).
  h=$data/hand
  samtools view -b -o hand.bam "$h/reads.sam" && samtools index hand.bam
  prep=(--target "$h/targets.bed" --target_padding 0 --target_min_split -1 --create_coverage)
  run -r "$h/ref.fa" -i hand.bam --algo CNV "${prep[@]}" --debug 1 out.tsv
  printf '%s\n' "c1	100	200	A	1	1" "c1	200	300	B	0	2" "c1	400	500	C	2	3" "c1	900	1100	G	0	1" \
    "c1	4500	4600	D	1	0" "c2	100	200	E	1	0" > want.txt
  cmp -s <(tail -n +4 out.tsv) want.txt || { diff <(tail -n +4 out.tsv) want.txt >&2; fail "hand counts"; }
  [ "$(sed -n 3p out.tsv | cut -f5-)" = "$(printf 'alpha\tzeta')" ] || fail "byte-order columns"
  run -r "$h/ref.fa" -i hand.bam --algo CNV "${prep[@]}" --read_flag_mask pass=DUP+QCFAIL+UNMAP dup.tsv
  [ "$(awk -F'\t' '$4 == "C" { print $5 + $6 }' dup.tsv)" = 6 ] || fail "pass=DUP (fixed bits kept)"
  run -r "$h/ref.fa" -i hand.bam --algo CNV "${prep[@]}" --read_flag_mask drop=SECONDARY nosec.tsv
  [ "$(awk -F'\t' '$4 == "C" { print $5 + $6 }' nosec.tsv)" = 4 ] || fail "drop=SECONDARY"
  for t in 1 4; do
    run -r "$h/ref.fa" -i hand.bam -t $t --traverse_param 500/100 --algo CNV "${prep[@]}" steps.tsv
    cmp -s out.tsv steps.tsv || fail "-t $t, 100-base steps"
  done
  # bedcov differs only by the read without bases and the alignment of no
  # reference length (C) and the read whose step is skipped (D), checked on
  # their own.
  samtools bedcov -c -g SECONDARY processed.bed hand.bam | cut -f4,6 > peer.txt
  awk -F'\t' 'NR > 3 { print $4 "\t" $5 + $6 }' out.tsv > ours.txt
  [ "$(diff ours.txt peer.txt | grep '^>' | tr '\n' ' ')" = "> C	7 > D	2 " ] || { diff ours.txt peer.txt >&2; fail "bedcov"; }
  samtools view -h hand.bam | grep -v -e '^noseq_C' -e '^zero_length_C' -e '^long_skip_D' \
    | samtools view -b -o less.bam -
  samtools index less.bam
  samtools bedcov -c -g SECONDARY processed.bed less.bam | cut -f4,6 > peer.txt
  cmp -s ours.txt peer.txt || fail "bedcov without those two reads"
  ;;
targets)
  # Target preparation on the hand reference: BED in, processed.bed or the message out.
  h=$data/hand
  samtools view -b -o hand.bam "$h/reads.sam" && samtools index hand.bam
  bed() { printf '%b' "$1" > t.bed; }
  prepared() {  # BED text, CNV options, expected processed.bed
    bed "$1"
    rm -f processed.bed
    # shellcheck disable=SC2086
    run -r "$h/ref.fa" -i hand.bam --algo CNV --target t.bed $2 --create_coverage --debug 1 table.tsv
    [ "$(cat processed.bed)" = "$(printf '%b' "$3")" ] || fail "$1 $2: $(cat processed.bed)"
  }
  rejected() {  # BED text, CNV options, message
    bed "$1"
    # shellcheck disable=SC2086
    refused 255 "$3" -r "$h/ref.fa" -i hand.bam --algo CNV --target t.bed $2 --create_coverage out.tsv
  }
  five='c2\t600\t700\tv\nc2\t800\t900\tw\nc2\t1000\t1100\tx\n'
  # Padding 250 joins targets 500 b apart with "|" (then split in two halves of 600 b); with -1
  # they stay two (touching).
  far='c1\t3000\t3100\tp\nc1\t4000\t4100\tq\nc1\t5000\t5100\tr\n'
  prepared "c1\t1000\t1100\ta\nc1\t1600\t1700\tb\n$far$five" "" \
    'c1\t750\t1350\ta|b_0\nc1\t1350\t1950\ta|b_1\nc1\t2750\t3350\tp\nc1\t3750\t4350\tq\nc1\t4750\t5350\tr\nc2\t350\t850\tv|w|x_0\nc2\t850\t1350\tv|w|x_1'
  prepared "c1\t1000\t1100\ta\nc1\t1600\t1700\tb\n$five" "--target_min_split -1" \
    'c1\t750\t1350\ta\nc1\t1350\t1950\tb\nc2\t350\t750\tv\nc2\t750\t950\tw\nc2\t950\t1350\tx'
  # Overlapping targets with -1 meet at the rounded-up midpoint; merged they join names.
  prepared "c1\t100\t300\ta\nc1\t250\t400\tb\nc1\t1000\t1100\tc\nc1\t2000\t2100\td\nc1\t3000\t3100\te\n" \
    "--target_padding 0 --target_min_split -1" \
    'c1\t100\t275\ta\nc1\t275\t400\tb\nc1\t1000\t1100\tc\nc1\t2000\t2100\td\nc1\t3000\t3100\te'
  prepared "c1\t100\t300\ta\nc1\t250\t400\tb\nc1\t1000\t1100\tc\nc1\t2000\t2100\td\nc1\t3000\t3100\te\nc1\t4000\t4100\tf\n" \
    "--target_padding 0" \
    'c1\t100\t400\ta|b\nc1\t1000\t1100\tc\nc1\t2000\t2100\td\nc1\t3000\t3100\te\nc1\t4000\t4100\tf'
  # Splitting: 1,000 b with bin 400 gives 500 + 500, named _0 and _1.
  prepared "c1\t1000\t2000\tbig\n$five" "--target_padding 0 --target_min_split 400" \
    'c1\t1000\t1500\tbig_0\nc1\t1500\t2000\tbig_1\nc2\t600\t700\tv\nc2\t800\t900\tw\nc2\t1000\t1100\tx'
  # Four targets fail, five pass; one on an absent contig is left out with a warning.
  rejected "c1\t100\t200\ta\n$five" "--target_padding 0" "Need more target probes for CNV calling."
  prepared "c1\t100\t200\ta\nc1\t400\t500\tb\n$five" "--target_padding 0" \
    'c1\t100\t200\ta\nc1\t400\t500\tb\nc2\t600\t700\tv\nc2\t800\t900\tw\nc2\t1000\t1100\tx'
  rejected "c1\t100\t200\ta\ncX\t400\t500\tb\n$five" "--target_padding 0" "Need more target probes for CNV calling."
  grep -qF "Warning: CNV: 1 line of target file t.bed is on a contig the reference lacks (cX); it is left out" \
    driver.log || { cat driver.log >&2; fail "absent-contig warning"; }
  prepared "c1\t100\t200\ta\ncX\t400\t500\tb\nc1\t400\t500\tc\nc0\t1\t2\td\n$five" "--target_padding 0" \
    'c1\t100\t200\ta\nc1\t400\t500\tc\nc2\t600\t700\tv\nc2\t800\t900\tw\nc2\t1000\t1100\tx'
  grep -qF "Warning: CNV: 2 lines of target file t.bed are on contigs the reference lacks (cX, c0); they are left out" \
    driver.log || { cat driver.log >&2; fail "absent-contig warning"; }
  rejected "cX\t100\t200\ta\n" "" \
    "Target file does not contain any valid entries. t.bed: the reference lacks the contigs of all its targets (cX)."
  rejected "c1\t100\t100\ta\n" "" "Target file does not contain any valid entries."
  rejected "c1\t100\t200\tv\n$five" "--target_padding 0" "Target name v is not unique."
  rejected "c1\t100\t200\n$five" "--target_padding 0" "Target name cannot be empty in the input bed file. Exiting."
  # The message says what is missing and where (a plain 3-column BED; an empty fourth column, CRLF).
  rejected "$five""c1\t100\t200\n" "--target_padding 0" \
    "Exiting. t.bed, line 4: CNV needs a fourth column with a unique name for each target (a plain 3-column BED has none)."
  rejected "track name=x\r\nc1\t100\t200\t\r\n$five" "--target_padding 0" "Exiting. t.bed, line 2: CNV needs a fourth column"
  # Overlaps left after splitting: the later pair's cut moves z before x's end.
  rejected "c1\t100\t400\tx\nc1\t200\t300\ty\nc1\t250\t900\tz\n$five" "--target_padding 0 --target_min_split -1" \
    "Error: Invalid input bed file with overlapping intervals between target x ending at 300 and z staring at 275."
  rejected "c1\t100\t400\tx\nc1\t200\t300\ty\n$five" "--target_padding 0 --target_min_split -1" \
    "Error: Invalid input bed file with invalid intervals at target y (start: 300, end: 300), after padding and removing overlaps."
  # Files that are no BED or Picard list.
  printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t100\t.\tA\tC\t.\t.\t.\n' > t.vcf
  refused 255 "Invalid target file format" -r "$h/ref.fa" -i hand.bam --algo CNV --target t.vcf --create_coverage out.tsv
  printf 'c1:100-200\nc1:400-500\n' > t.list
  refused 255 "Invalid target file format" -r "$h/ref.fa" -i hand.bam --algo CNV --target t.list --create_coverage out.tsv
  # cnvkit's example: three targets after merging; unmerged, a repeated name first.
  f=$data/formats
  refused 255 "Need more target probes for CNV calling." -r "$f/chrM-Y-trunc.hg19.fa" -i "$f/na12878-chrM-Y-trunc.bam" \
    --algo CNV --target "$f/my-targets.bed" --create_coverage out.tsv
  refused 255 "Target name LSU-rRNA_Hsa is not unique." -r "$f/chrM-Y-trunc.hg19.fa" -i "$f/na12878-chrM-Y-trunc.bam" \
    --algo CNV --target "$f/my-targets.bed" --target_min_split -1 --create_coverage out.tsv
  # Sample counts: panel mode needs three samples, calling mode one.
  samtools view -H hand.bam | sed 's/SM:alpha/SM:beta/; s/ID:a/ID:b/' > h2.sam
  samtools view hand.bam | sed 's/RG:Z:a/RG:Z:b/' >> h2.sam
  samtools view -b -o hand2.bam h2.sam && samtools index hand2.bam
  bed "c1\t100\t200\ta\nc1\t400\t500\tb\n$five"
  refused 255 "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples." \
    -r "$h/ref.fa" -i hand.bam --algo CNV --target t.bed --target_padding 0 --create_pon out.tsv
  # Three samples pass the sample check; panel creation then stops on the hand data's zeros.
  refused 255 "All samples are removed. Cannot perform CNV PoN creation. Exiting." -r "$h/ref.fa" -i hand.bam -i hand2.bam \
    --algo CNV --target t.bed --target_padding 0 --create_pon out.tsv
  run -r "$h/ref.fa" -i hand.bam -i hand2.bam --algo CNV --target t.bed --target_padding 0 --create_coverage three.tsv
  [ "$(sed -n 3p three.tsv | cut -f5-)" = "$(printf 'alpha\tbeta\tzeta')" ] || fail "three samples"
  ;;
*)
  fail "unknown case $case"
  ;;
esac
