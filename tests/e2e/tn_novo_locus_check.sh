#!/usr/bin/env bash
# End-to-end checks of the Somavix per-locus model through _TNnovo on the
# simulated pair with dbgloc '*#256': the dumped TNInfo lines and numPass
# recomputed from the dumped rows (tn_novo_locus_check.py) with the planted
# sites' outcomes, the same per-locus lines for any threads and shard size,
# the contamination downsampling's choice in both modes, and the modes
# (region ends, dbSNP and COSMIC, tumor only, given alleles, synthetic).
# Usage: tn_novo_locus_check.sh DRIVER_WITH_TEST_ALGOS DATA WORKDIR CASE. Exits 77 without samtools.
set -euo pipefail
export LC_ALL=C
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v samtools >/dev/null && command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
fail() { echo "FAILED: $*" >&2; exit 1; }
# min_base_qual_asm 10: the Somavix preset's 20 leaves 24,707 unassembled.
tn=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam" --algo _TNnovo --tumor_sample TUMOR --normal_sample NORMAL
    --min_base_qual_asm 10)
# run NAME [driver options] -- [algo options]: NAME.log holds the dump.
run() {
  local name=$1; shift
  local pre=()
  while [ "$1" != "--" ]; do pre+=("$1"); shift; done
  shift
  dbgloc='*#256' "$driver" "${pre[@]}" "${tn[@]}" "$@" "$name.vcf.gz" 2>"$name.log" ||
    { tail -5 "$name.log" >&2; fail "driver $name"; }
}
# The per-locus lines of every region, regions sorted.
loci() {
  awk '/^@/ { if (b != "") print b; b = $0; next }
       /^[a-z][a-z ]*: |^ +[a-z ]+:|^progress / { next }
       b != "" { b = b "\x01" $0 } END { if (b != "") print b }' "$1" | sort
}
samtools view "$s/tumor.bam" > tumor.sam
samtools view "$s/normal.bam" > normal.sam
check() {
  local log=$1; shift
  /usr/bin/python3 "$here/tn_novo_locus_check.py" "$log" tumor.sam normal.sam "$@"
}

case $case in
  model)
    run m -t 3 --
    grep -q '^Events at loc ' m.log || fail "no locus lines"
    check m.log --truth "$s/somatic_truth.vcf.gz" "$s/germline_truth.vcf.gz" || fail "locus model"
    ;;
  same)
    run t1 -t 1 --
    run t8 -t 8 --
    run big -t 3 --traverse_param 1000000 --
    run small -t 3 --traverse_param 50000 --
    loci t1.log > t1.txt
    [ "$(grep -c 'Events at loc' t1.log)" -gt 10 ] || fail "too few loci"
    for n in t8 big small; do
      loci $n.log > $n.txt
      cmp -s t1.txt $n.txt || { diff <(tr '\001' '\n' < t1.txt) <(tr '\001' '\n' < $n.txt) | head -5 >&2; fail "$n differs"; }
    done
    ;;
  contamination)
    for mode in 1 0; do
      run c$mode -t 3 -- --tumor_contamination_frac 0.1 --contamination_downsample_mode $mode
      check c$mode.log --tumor-frac 0.1 --mode $mode || fail "downsampling mode $mode"
    done
    run again -t 1 -- --tumor_contamination_frac 0.1
    cmp -s <(loci c1.log) <(loci again.log) || fail "a second run chose other reads"
    # Fractions of 1 and above 1 (refused by the option check) do not crash the run.
    run all -t 3 -- --tumor_contamination_frac 1 --normal_contamination_frac 1
    check all.log --tumor-frac 1 --mode 1 || fail "fraction 1"
    ;;
  modes)
    # Every locus lies inside its trimmed region (end excluded).
    run m -t 3 --
    awk '/^#w20:/ { split(substr($0, 6), r, "-"); s = r[1]; e = r[2] }
         /^Events at loc / { if ($4 < s || $4 > e) { print; exit 1 } }' m.log || fail "a locus outside its region"
    # dbSNP raises the normal threshold unless COSMIC lists the site.
    db() { { zcat "$s/somatic_truth.vcf.gz" | grep '^#'; zcat "$s/somatic_truth.vcf.gz" | grep -v '^#' | awk "$1"; } |
             bgzip > "$2" && tabix -p vcf "$2"; }
    db 'BEGIN { OFS = "\t" } NR <= 6 { $3 = "rs" NR; print }' db.vcf.gz
    db 'NR == 2' cosmic.vcf.gz
    # (over 1-10,000, which holds all six sites)
    run k -t 3 --interval w20:1-10000 -- --dbsnp db.vcf.gz --cosmic cosmic.vcf.gz
    grep -A1 '^dbsnp t cosmic f germlineAtRisk t$' k.log | grep -c '^NORMAL_LOD_THRESHOLD 5.500000$' >/dev/null || fail "dbSNP threshold"
    grep -A1 '^dbsnp t cosmic t germlineAtRisk f$' k.log | grep -c '^NORMAL_LOD_THRESHOLD 2.200000$' >/dev/null || fail "COSMIC"
    # Tumor only: no known-site lookup, no threshold line.
    dbgloc='*#256' "$driver" -t 3 -r "$s/ref.fa" -i "$s/tumor.bam" --interval w20:1-10000 --algo _TNnovo \
      --tumor_sample TUMOR --min_base_qual_asm 10 to.vcf.gz 2> to.log || fail "tumor only"
    grep -q '^Events at loc ' to.log || fail "tumor only: no loci"
    grep -q '^dbsnp \|^NORMAL_LOD_THRESHOLD' to.log && fail "tumor only: a lookup"
    # Given mode: every given alternate passes, with or without reads.
    run g -t 3 -- --given "$s/given.vcf.gz"
    [ "$(grep -c '^Events at loc ' g.log)" = "$(grep -c '^numPass [1-9]' g.log)" ] || fail "given alleles not all passing"
    # Synthetic mode: the low-mapping-quality class is filled, no pair is resolved.
    run syn -t 3 -- --syn_mode
    grep -A2 'CLIP_ALLELE_PASS_OVERLAP_LOWMQ:$' syn.log | grep -c 'fraction :.[0-9.]*[1-9]' >/dev/null || fail "synthetic classes"
    grep -q 'filtered by overlapping reads' syn.log && fail "synthetic mode resolved pairs"
    check m.log
    ;;
  *) fail "unknown case $case" ;;
esac
