#!/usr/bin/env bash
# End-to-end checks of CNV's panel of normals on the copy-number fixtures
# (tests/e2e/data/cnv): panels from reads and from coverage tables, the HDF5
# layout read by h5py and h5ls, thread counts compared by h5diff, loading
# with --pon and --dump_pon, the QC of the normals, the debug files, bad
# inputs (damaged panels among them) and full disks. Usage: cnv_pon_check.sh DRIVER DATA WORK CASE   (DATA = tests/e2e/data/cnv)
# Exits 77 (skipped) without h5diff, h5ls or h5py.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v h5diff >/dev/null && command -v h5ls >/dev/null || exit 77
python3 -c 'import h5py' 2>/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

. "$here/cnv_common.sh"
# The run must fail with this message, leaving no panel behind.
refused() { refused_leaving pon.h5 "$@"; }
bam=$data/bam
cov=$data/cov
tables() { python3 "$here/cnv_pon_tables.py" "$cov/normals.tsv" "$@"; }
names() { python3 -c "import h5py, sys; print(' '.join(v.decode() for v in h5py.File(sys.argv[1])[sys.argv[2]][()]))" "$@"; }

case $case in
reads)
  # Six normals from reads; -t 1 and -t 8 give the same panel.
  normals=()
  for s in n1 n2 n3 n4 n5 n6; do normals+=(-i "$bam/$s.bam"); done
  run -r "$bam/ref.fa" "${normals[@]}" -t 1 --algo CNV --target "$bam/targets.bed" --create_pon pon.h5
  said "Starting QC with 6 eigen-samples."
  said "Saving panel of normals to pon.h5."
  shape=$(python3 "$here/cnv_pon_layout.py" pon.h5 pon.h5.targetWeights) || fail "layout"
  [ "$(echo "$shape" | cut -d' ' -f2,6)" = "6 325" ] || fail "shape $shape"
  [ "$(h5ls -r pon.h5 | grep -c ' Group$')" = 14 ] || fail "groups (root and 13)"
  [ "$(h5ls -r pon.h5 | grep -c ' Dataset ')" = 18 ] || fail "datasets"
  h5dump -H -d /raw_targets/index pon.h5 | grep -q 'STRSIZE H5T_VARIABLE;' || fail "variable-length strings"
  h5ls -r pon.h5 | grep -c '^/reduced_pon/block0_values Dataset {[0-9]*, 2[0-9][0-9]}$' >/dev/null || fail "[K, T]"
  mv pon.h5 t1.h5
  run -r "$bam/ref.fa" "${normals[@]}" -t 8 --algo CNV --target "$bam/targets.bed" --create_pon pon.h5
  h5diff t1.h5 pon.h5 || fail "-t 1 and -t 8 differ"
  rm pon.h5 pon.h5.targetWeights
  refused "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples." \
    -r "$bam/ref.fa" -i "$bam/n1.bam" -i "$bam/n2.bam" --algo CNV --target "$bam/targets.bed" --create_pon pon.h5
  ;;
coverage)
  # From a table; with --create_coverage the panel replaces the table.
  "$data/make_cov_ref.sh" covref >/dev/null
  run -r covref/ref.fa --algo CNV --coverage "$cov/normals.tsv" --create_pon pon.h5
  [ "$(python3 "$here/cnv_pon_layout.py" pon.h5 "$cov/normals.tsv")" = "2250 12 2250 12 4 3000" ] || fail "shape"
  cmp -s pon.h5.targetWeights "$cov/normals.tsv" || fail "the coverage table holds the raw counts"
  run -r covref/ref.fa --algo CNV --coverage "$cov/normals.tsv" --create_pon --create_coverage both.h5
  h5diff pon.h5 both.h5 || fail "--create_coverage panel differs"
  [ ! -e both.h5.targetWeights ] || fail "a .targetWeights beside --create_coverage"
  # Loading: the dumps, and a table whose targets are not the panel's.
  refused_keep() { set +e; "$driver" "$@" 2>driver.log; local rc=$?; set -e; [ "$rc" != 0 ] || fail "status 0: $*"; }
  run -r covref/ref.fa --algo CNV --coverage "$cov/tumor1.tsv" --pon pon.h5 --dump_pon out
  said "Target list (total 3000)."
  [ -s out ] && [ -s out.tn.tsv ] || fail "no segment table or .tn.tsv"
  for s in _inverse _reduced_counts _reduced_counts_inverse _singular _targetVar _targetFactor _logNormTargetList \
           _rawTargetList _targetList; do
    [ -s "out.pon$s.txt" ] || fail "dump out.pon$s.txt"
  done
  [ "$(wc -l < out.pon_singular.txt)" = 12 ] && [ "$(wc -l < out.pon_targetFactor.txt)" = 2250 ] || fail "dump sizes"
  [ "$(head -1 out.pon_rawTargetList.txt)" = "$(printf '1\t1213\t1409\tc1_t0000')" ] || fail "1-based dump starts"
  head -n 10 "$cov/tumor1.tsv" > short.tsv
  refused_keep -r covref/ref.fa --algo CNV --coverage short.tsv --pon pon.h5 out
  said "ERROR: Target list in Coverage file does not match that in the Panel of Normals."
  ;;
qc)
  "$data/make_cov_ref.sh" covref >/dev/null
  # 40 normals, s04 at double coverage on half of contig 2: reported by the
  # QC pass and absent from both stored matrices.
  tables t40.tsv 40 --double 4
  run -r covref/ref.fa --algo CNV --coverage t40.tsv --create_pon pon.h5
  said "Starting QC with 20 eigen-samples."
  said "Sample #4 s04 is suspicious at contig 2 with partial median"
  said "1 sample columns are removed."
  for d in fnt_control_matrix/axis0 log_normals/block0_items; do
    case " $(names pon.h5 $d) " in *" s04 "*) fail "s04 in $d" ;; esac
  done
  [ "$(names pon.h5 fnt_control_matrix/axis0 | wc -w)" = 39 ] || fail "39 samples kept"
  tables t30.tsv 30
  run -r covref/ref.fa --algo CNV --coverage t30.tsv --create_pon p30.h5
  said "Starting QC with 20 eigen-samples."
  tables t5.tsv 5
  run -r covref/ref.fa --algo CNV --coverage t5.tsv --create_pon p5.h5
  said "Starting QC with 5 eigen-samples."
  run -r covref/ref.fa --algo CNV --coverage t5.tsv --create_pon --no_qc nq.h5
  if grep -q "Starting QC" driver.log; then fail "--no_qc ran the QC"; fi
  # Three samples of which the QC pass's filters remove one (no coverage on
  # half of contig 1): two are too few.
  rm pon.h5
  tables t3.tsv 3 --zero 2
  refused "Not enough samples left to create Panel of Normals. Exiting..." \
    -r covref/ref.fa --algo CNV --coverage t3.tsv --create_pon pon.h5
  said "Removed 1 out of 3 samples with too many zeros (>45)."
  said "Only 2 samples left after filtering."
  ;;
debug)
  "$data/make_cov_ref.sh" covref >/dev/null
  tables t5.tsv 5 --targets 400
  run -r covref/ref.fa --algo CNV --coverage t5.tsv --create_pon --debug 1 p.h5
  said "Saving QC results into p.h5.QC.*."
  dumps="_inverse _reduced_counts _reduced_counts_inverse _singular _targetVar _targetFactor _logNormTargetList
         _rawTargetList _targetList"
  want="covref driver.log p.h5 p.h5.QC.logNorm.txt p.h5.QC.norm.txt p.h5.QC.tn.tsv p.h5.QC.betaHats.txt
        p.h5.QC.preTangent.txt p.h5.tn.tsv p.h5.betaHats.txt p.h5.preTangent.txt p.h5.targetWeights processed.bed t5.tsv"
  for s in $dumps; do want="$want p.h5.QC$s.txt p.h5$s.txt"; done
  [ "$(ls | sort | tr '\n' ' ')" = "$(printf '%s\n' $want | sort | tr '\n' ' ')" ] || fail "files: $(ls | tr '\n' ' ')"
  [ "$(head -1 p.h5.tn.tsv)" = "$(printf 'contig\tstart\tstop\tname\ts00\ts01\ts02\ts03\ts04')" ] || fail "tn header"
  [ "$(sed -n 2p p.h5.tn.tsv | cut -f1-4)" = "$(printf '1\t1213\t1409\tc1_t0000')" ] || fail "tn 1-based starts"
  ;;
bad)
  "$data/make_cov_ref.sh" covref >/dev/null
  in=(-r covref/ref.fa --algo CNV --create_pon)
  refused "Only 2 samples left after filtering." "${in[@]}" --coverage "$cov/edge_two.tsv" pon.h5
  said "Not enough samples left to create Panel of Normals. Exiting..."
  tables five.tsv 3 --targets 5
  refused "Only 4 target probes left after filtering." "${in[@]}" --coverage five.tsv pon.h5
  said "Not enough target probes left to create Panel of Normals. Exiting..."
  tables zero.tsv 4
  awk -F'\t' 'BEGIN { OFS = "\t" } !/^#/ && $1 != "contig" { $6 = 0 } { print }' zero.tsv > z.tsv
  refused "CNV: sample s01 has no reads on any target; it cannot be part of a Panel of Normals." \
    "${in[@]}" --coverage z.tsv pon.h5
  refused "Failed to open file" "${in[@]}" --coverage zero.tsv no/such/dir/pon.h5
  [ ! -e no ] || fail "directory made"
  # Panels that are no panel.
  printf 'not a panel\n' > text.h5
  run -r covref/ref.fa --algo CNV --coverage "$cov/normals.tsv" --create_pon good.h5
  head -c 100000 good.h5 > truncated.h5
  mkdir dir.h5
  while IFS='|' read -r p cause; do
    refused "Failed to open Panel of Normals input file. File: $p: $cause" \
      -r covref/ref.fa --algo CNV --coverage "$cov/tumor1.tsv" --pon "$p" out
  done <<'TABLE'
text.h5|it is not an HDF5 file, so no panel of normals (CNV --create_pon writes one)
truncated.h5|the HDF5 library cannot open it: the file is cut or damaged
dir.h5|Is a directory
TABLE
  # Damaged panels: refused naming the dataset, no calling output left.
  damage() { python3 "$here/cnv_pon_damage.py" good.h5 "$1" "$1.h5"; }
  while IFS='|' read -r kind message; do
    damage "$kind"
    refused_leaving out "$message" -r covref/ref.fa --algo CNV --coverage "$cov/tumor1.tsv" --pon "$kind.h5" out
    for f in out.tn.tsv out.targetWeights; do [ ! -e "$f" ] || fail "$f left ($kind)"; done
  done <<'TABLE'
nan_pinv|/reduced_pon_pinv/block0_values holds a non-finite value (nan) at row 1, column 2
inf_reduced|/reduced_pon/block0_values holds a non-finite value (inf) at row 1, column 1
heap|/raw_targets/index element 1 points to no string heap
TABLE
  # The layout written again by h5py calls alike, quietly.
  damage rewritten
  run -r covref/ref.fa --algo CNV --coverage "$cov/tumor1.tsv" --pon rewritten.h5 old
  if grep -q Warning driver.log; then cat driver.log >&2; fail "a warning for the format's layout"; fi
  run -r covref/ref.fa --algo CNV --coverage "$cov/tumor1.tsv" --pon good.h5 new
  cmp old new && cmp old.tn.tsv new.tn.tsv || fail "the rewritten panel calls differently"
  # A panel written for a while with fixed-length strings and a checksum
  # (data/cnv/pon) calls as the same panel in the format's layout does, and
  # its checksum still finds a changed byte.
  tables t12.tsv 5 --targets 12
  run -r covref/ref.fa --algo CNV --coverage t12.tsv --create_pon p12.h5
  cut -f1-5 t12.tsv > s00.tsv
  run -r covref/ref.fa --algo CNV --coverage s00.tsv --pon "$data/pon/fixed_checksum.h5" fixed
  run -r covref/ref.fa --algo CNV --coverage s00.tsv --pon p12.h5 current
  cmp fixed current && cmp fixed.tn.tsv current.tn.tsv || fail "the fixed-length panel calls differently"
  python3 "$here/cnv_pon_damage.py" "$data/pon/fixed_checksum.h5" flipped flipped.h5
  refused_leaving out "/checksum/crc32 does not match the panel's contents: the file is damaged" \
    -r covref/ref.fa --algo CNV --coverage s00.tsv --pon flipped.h5 out
  ;;
full)
  # A full disk (a small tmpfs where a user namespace allows mounting one) and
  # a file-size limit, failing at each output in turn: the run fails naming
  # the cause and leaves nothing, neither a panel nor its .targetWeights.
  "$data/make_cov_ref.sh" covref >/dev/null
  run -r covref/ref.fa --algo CNV --coverage "$cov/normals.tsv" --create_pon good.h5
  run -r covref/ref.fa --algo CNV --coverage "$cov/tumor1.tsv" --pon good.h5 out
  create=(-r covref/ref.fa --algo CNV --coverage "$cov/normals.tsv" --create_pon m/pon.h5)
  call=(-r covref/ref.fa --algo CNV --coverage "$cov/tumor1.tsv" --pon good.h5 m/out)
  kb() { echo $((($(stat -c %s "$1") + 1023) / 1024)); }
  # tmpfs pages, in KB, of the files given.
  pages() { local t=0 f; for f; do t=$((t + ($(stat -c %s "$f") + 4095) / 4096)); done; echo $((t * 4)); }
  left() { [ -z "$(ls -A m)" ] || fail "left behind ($1): $(ls -A m | tr '\n' ' ')"; }
  # file-size limit in KB, then the run: the first file past the limit fails.
  for limit_args in "$(($(kb good.h5.targetWeights) / 2)) create" "$(($(kb good.h5) / 2)) create" \
                    "$(($(stat -c %s good.h5) / 1024)) create" "$(($(kb out.tn.tsv) / 2)) call"; do
    set -- $limit_args
    rm -rf m && mkdir m
    if [ "$2" = create ]; then args=("${create[@]}"); else args=("${call[@]}"); fi
    set +e
    (ulimit -f "$1"; trap '' XFSZ; exec "$driver" "${args[@]}") 2>driver.log
    rc=$?
    set -e
    [ "$rc" != 0 ] || fail "status 0 under ulimit -f $1 ($2)"
    said "File too large"
    left "ulimit -f $1, $2"
  done
  if unshare -rm true 2>/dev/null; then
    rm -rf m && mkdir m
    tw=$(pages good.h5.targetWeights) panel=$(pages good.h5)
    ctw=$(pages out.targetWeights) tn=$(pages out.tn.tsv)
    for size_args in "$((tw / 2)) create" "$((tw + panel / 2)) create" "$((tw + panel - 4)) create" \
                     "$((ctw / 2)) call" "$((ctw + tn / 2)) call" "$((ctw + tn)) call"; do
      set -- $size_args
      if [ "$2" = create ]; then args=("${create[@]}"); else args=("${call[@]}"); fi
      set +e
      on_tmpfs "$1" "$driver" "${args[@]}"
      rc=$?
      set -e
      [ "$rc" != 0 ] || fail "status 0 on a tmpfs of $1 KB ($2)"
      said "No space left on device"
      [ ! -s m.left ] || fail "left behind on a tmpfs of $1 KB ($2): $(tr '\n' ' ' < m.left)"
    done
  fi
  ;;
*) fail "unknown case $case" ;;
esac
