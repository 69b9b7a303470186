#!/usr/bin/env bash
# Inputs without their index: the message names the index looked for and how
# to make it. Usage: messages_check.sh DRIVER SOURCE_DIR WORK_DIR CASE
set -euo pipefail
driver=$1 src=$2 work=$3 case=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the driver, which must fail; its standard error must hold every text.
expectFail() {
  local status=0
  "$driver" "${@:2}" 2>err.log || status=$?
  [ "$status" -ne 0 ] || fail "exit status 0: $(cat err.log)"
  local text
  while IFS= read -r text; do
    [ -z "$text" ] || grep -qF -- "$text" err.log || fail "missing \"$text\" in: $(cat err.log)"
  done <<<"$1"
}

case "$case" in
  bam_index)
    cp "$src/tests/e2e/data/demo_subset.bam" x.bam
    expectFail "Failed to load index file x.bai, No such file or directory (nor x.bam.bai; make the index with: samtools index x.bam)" \
      -r "$src/demo/ref.fa" -i x.bam --algo ReadWriter o.bam
    [ ! -e o.bam ] || fail "o.bam written";;
  fasta_index)
    cp "$src/demo/ref.fa" r.fa
    expectFail "Failed to find FASTA index file for r.fa (make it with: samtools faidx r.fa)" \
      -r r.fa -i "$src/tests/e2e/data/demo_subset.bam" --algo ReadWriter o.bam;;
  vcf_index)
    cp "$src/tests/e2e/data/vc_dbsnp.vcf.gz" d.vcf.gz
    expectFail "Failed to load index for d.vcf.gz (make it with: tabix -p vcf d.vcf.gz)" \
      -r "$src/tests/e2e/data/vc_ref.fa" -i "$src/tests/e2e/data/vc_reads.bam" --algo Zurudurev -d d.vcf.gz o.vcf.gz;;
  bam_name_sorted)
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    samtools sort -n -o x.bam "$src/tests/e2e/data/demo_subset.bam"
    expectFail "x.bam is sorted by queryname (@HD SO:queryname); inputs must be coordinate-sorted: samtools sort" \
      -r "$src/demo/ref.fa" -i x.bam --algo ReadWriter o.bam
    ! grep -q "make the index with" err.log || fail "advice to index a name-sorted BAM: $(cat err.log)"
    [ ! -e o.bam ] || fail "o.bam written";;
  progress_locus)
    # Small shards finish out of order on four threads: the locus of the
    # progress lines still only moves on, in the reference's contig order.
    "$driver" -t 4 --traverse_param 2000 -r "$src/demo/ref.fa" -i "$src/tests/e2e/data/demo_subset.bam" \
      --algo ReadWriter o.bam 2>err.log || fail "run failed: $(cat err.log)"
    grep -c '^progress [0-9]*% @' err.log >/dev/null || fail "no progress line: $(cat err.log)"
    awk -v fai="$src/demo/ref.fa.fai" '
      BEGIN { while ((getline line < fai) > 0) { split(line, f, "\t"); order[f[1]] = ++n } }
      /^progress [0-9]+% @/ {
        split(substr($3, 2), at, ":"); key = order[at[1]] * 1e12 + at[2]
        if (key < last) { print "locus went back: " $0; bad = 1 }
        last = key
      }
      END { exit bad }' err.log || fail "progress locus went back";;
  *) fail "unknown case $case";;
esac
echo "ok $case"
