#!/usr/bin/env bash
# End-to-end checks of CoverageMetrics on the metrics fixture: the per-locus
# depths against samtools depth (and mosdepth where installed), the summary
# files against coverage_oracle.py, determinism across threads and shard
# sizes, and the hand-made cases of coverage_hand.py.
# Usage: coverage_check.sh DRIVER DATA WORK CASE
# Exits 77 (skipped) when samtools or python3 is missing.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v samtools >/dev/null || exit 77
command -v python3 >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

ref=$data/ref.fa
cov=$data/coverage
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
. "$here/primary_bam.sh"
# One BAM per read group, in header order, and their ID SM LB PL CN lines.
per_group() {
  primary
  samtools view -H primary.bam | awk -F'\t' '/^@RG/ {
      delete t; for (i = 2; i <= NF; i++) t[substr($i, 1, 2)] = substr($i, 4)
      print t["ID"] "\t" t["SM"] "\t" t["LB"] "\t" t["PL"] "\t" t["CN"] }' >groups.txt
  cut -f1 groups.txt | while read -r rg; do samtools view -b -r "$rg" -o "rg_$rg.bam" primary.bam; done
}
# Column COL of our table against column 3 of a peer's "contig pos depth"
# rows, at every locus of ours (the A/C/G/T loci); the peer must cover them all.
# Both list loci in reference order, so the two are walked together (a hash
# of 600,000 loci per comparison cost seconds each); a locus the peer repeats
# counts twice and fails the count, as one it lacks does.
same_depths() {
  local ours=$1 peer=$2 col=$3 what=$4
  # Only the locus and the column are read from ours (cut splits wide rows faster).
  awk -F'\t' -v what="$what" -v ours=<(cut -f1,"$col" "$ours") -v ours_name="$ours" '
    function next_ours(  f) {
      if ((getline line < ours) <= 0) return 0
      split(line, f, "\t"); k = f[1]; v = f[2]; n++
      return 1
    }
    BEGIN { if ((getline line < ours) <= 0) { print what ": cannot read " ours_name > "/dev/stderr"; broken = 1; exit 1 }
            more = next_ours() }
    { key = $1 ":" $2 }
    key == last { seen++; if (lastv != $3) { print what ": " key " ours " lastv " peer " $3 > "/dev/stderr"; bad++ } next }
    more && key == k { seen++; last = k; lastv = v
      if (v != $3) { print what ": " k " ours " v " peer " $3 > "/dev/stderr"; bad++ }
      more = next_ours() }
    END { if (broken) exit 1
          while (more) more = next_ours()
          if (bad || seen != n) { print what ": " bad + 0 " differ, " seen + 0 " of " n " loci seen" > "/dev/stderr"; exit 1 }
          print what ": " n " loci equal" }' "$peer" || fail "$what"
}
# mosdepth's per-base runs as one "contig pos depth" row per base.
mosdepth_rows() {
  gzip -dc "$1.per-base.bed.gz" | awk -F'\t' '{ for (p = $2 + 1; p <= $3; p++) print $1 "\t" p "\t" $4 }'
}
oracle() { python3 "$here/coverage_oracle.py" --ref "$ref" --groups groups.txt --depth rg_depth.txt "$@"; }
# Every file the oracle wrote (prefix o) equals ours (prefix given).
same_as_oracle() {
  local n=0
  for f in o.*; do
    cmp "$f" "$1${f#o}" || fail "$1${f#o} differs from the oracle"
    n=$((n + 1))
  done
  [ "$n" -gt 0 ] || fail "the oracle wrote nothing"
  echo "$n files equal the oracle"
  rm -f o.*
}

case $case in
  peer_depth)
    primary
    run -r "$ref" -i primary.bam -t 4 --algo CoverageMetrics d0 \
      --algo CoverageMetrics --min_map_qual 20 --min_base_qual 20 dq \
      --algo CoverageMetrics --include_del dj --algo CoverageMetrics --count_type 1 ds
    samtools depth -a primary.bam >s0
    samtools depth -a -Q 20 -q 20 primary.bam >sq
    samtools depth -a -J primary.bam >sj
    samtools depth -a -s primary.bam >ss
    same_depths d0 s0 2 "samtools depth -a"
    same_depths dq sq 2 "samtools depth -a -Q 20 -q 20"
    same_depths dj sj 2 "samtools depth -a -J"
    same_depths ds ss 2 "samtools depth -a -s"
    if command -v mosdepth >/dev/null && mosdepth --version >/dev/null 2>&1; then
      mosdepth -x mx primary.bam && mosdepth_rows mx >mx.txt
      mosdepth md primary.bam && mosdepth_rows md >md.txt
      same_depths dj mx.txt 2 "mosdepth -x"
      same_depths ds md.txt 2 "mosdepth"
    else
      echo "mosdepth not installed: its comparisons skipped"
    fi
    ;;
  peer_groups)
    # Each group's column against the peer on that group's read groups.
    per_group
    run -r "$ref" -i primary.bam -t 4 --algo CoverageMetrics --partition readgroup --partition sample,library \
      --partition sample depth
    header=$(head -1 depth)
    column() { tr '\t' '\n' <<<"$header" | grep -nx "$1" | cut -d: -f1; }
    while IFS=$'\t' read -r id sm lb _; do
      samtools depth -a "rg_$id.bam" >peer_rg.txt
      same_depths depth peer_rg.txt "$(column "${sm}_rg_${id}_Depth")" "readgroup $id"
      same_depths depth peer_rg.txt "$(column "${sm}_lb_${lb}_Depth")" "sample,library $sm/$lb"
    done <groups.txt
    for sm in $(cut -f2 groups.txt | sort -u); do
      awk -v sm="$sm" '$2 == sm { print $1 }' groups.txt >rgs.txt
      samtools view -b -R rgs.txt -o "sm.bam" primary.bam
      samtools depth -a sm.bam >peer_sm.txt
      same_depths depth peer_sm.txt "$(column "${sm}_Depth")" "sample $sm"
    done
    ;;
  oracle)
    per_group
    samtools depth -a $(cut -f1 groups.txt | sed 's/^/rg_/; s/$/.bam/') >rg_depth.txt
    # Whole contigs, the defaults.
    run -r "$ref" -i primary.bam -t 4 --algo CoverageMetrics d
    oracle --out o
    same_as_oracle d
    # Four partitions, two thresholds, five regions (one over N only) and the gene list.
    parts=(--partition sample --partition library --partition readgroup --partition sample,library)
    run -r "$ref" -i primary.bam -t 4 --interval "$cov/regions.bed" --algo CoverageMetrics "${parts[@]}" \
      --cov_thresh 10 --cov_thresh 20 --gene_list "$cov/genes.refGene.txt" r \
      --algo CoverageMetrics "${parts[@]}" --gene_list "$cov/genes.refGene.txt" \
      --overlapping_transcript_count_multiple m
    [ "$(wc -l <r.sample_interval_summary)" = 5 ] || fail "the region over N only gave a row"
    oracle --out o --regions "$cov/regions.bed" --partition sample --partition library --partition readgroup \
      --partition sample,library --thresh 10 --thresh 20 --genes "$cov/genes.refGene.txt"
    same_as_oracle r
    oracle --out o --regions "$cov/regions.bed" --partition sample --partition library --partition readgroup \
      --partition sample,library --genes "$cov/genes.refGene.txt" --multiple
    same_as_oracle m
    cmp <(cut -f1-3 m.sample_gene_summary | grep -v GENEA) <(cut -f1-3 r.sample_gene_summary | grep -v GENEA) ||
      fail "only the gene with two transcripts changes with overlapping_transcript_count_multiple"
    a=$(awk '$1 == "GENEA" { print $2 }' r.sample_gene_summary) b=$(awk '$1 == "GENEA" { print $2 }' m.sample_gene_summary)
    [ "$b" = $((2 * a)) ] || fail "GENEA counted twice with overlapping_transcript_count_multiple: $a $b"
    ;;
  determinism)
    args=(--algo CoverageMetrics --partition sample --partition readgroup --cov_thresh 10 --print_base_counts
          --include_del --count_type 2 --gene_list "$cov/genes.refGene.txt" depth)
    mkdir a b c d
    (cd a && run -r "$ref" -i "$data/reads.bam" -t 1 --traverse_param 1000000 "${args[@]}")
    (cd b && run -r "$ref" -i "$data/reads.bam" -t 8 --traverse_param 10000 "${args[@]}")
    (cd c && run -r "$ref" -i "$data/reads.bam" -t 1 --traverse_param 10000 --interval "$cov/regions.bed" "${args[@]}")
    (cd d && run -r "$ref" -i "$data/reads.bam" -t 8 --traverse_param 1000000 --interval "$cov/regions.bed" "${args[@]}")
    (cd a && ls depth*) >files.txt
    [ "$(wc -l <files.txt)" = 15 ] || fail "expected 15 files: $(cat files.txt)"
    for f in $(cat files.txt); do
      cmp "a/$f" "b/$f" || fail "$f differs between -t 1 and -t 8 with another shard size"
      cmp "c/$f" "d/$f" || fail "$f differs with intervals between -t 1 and -t 8 with another shard size"
    done
    ;;
  hand_*)
    python3 "$here/coverage_hand.py" "$driver" "$work/hand" "${case#hand_}"
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
