#!/usr/bin/env bash
# End-to-end check of the haplotype BAM of both haplotype callers (Zovidudiru,
# VEverazerava2) on the germline and the somatic fixture: a valid sorted file
# in which every region's haplotypes and reads come once, and the same records
# (region tag, read name, flag) for -t 1 with shards of 1 Mb and -t 8 with
# shards of 7 kb and of one more size whose edges some region windows cross:
# 13 kb on the germline fixture (an edge inside a run of adjacent regions,
# whose windows overlap the shard before), 10 kb on the somatic one (the edge
# at 50,000). On the germline fixture the runs cover 130,001-200,000, whose
# 13-kb edges at 143,000 and 182,000 both callers' region windows cross.
# Usage: hapbam_sets_check.sh DRIVER DATA WORKDIR CALLER FIXTURE. Exits 77 without samtools.
set -euo pipefail
driver=$1 data=$2 work=$3 caller=$4 fixture=$5
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

case $fixture in
  germline) inputs=(-r "$data/germline/ref.fa" -i "$data/germline/sim.bam" --interval 20_50001:130001-200000)
            tumor=s1 edge=13000 ;;
  somatic) inputs=(-r "$data/onco/somatic/ref.fa" -i "$data/onco/somatic/tumor.bam" -i "$data/onco/somatic/normal.bam")
           tumor=TUMOR edge=10000 ;;
esac
case $caller in
  Zovidudiru) algo=(--algo Zovidudiru) ;;
  VEverazerava2) algo=(--algo VEverazerava2 --tumor_sample "$tumor")
                 [ "$fixture" = somatic ] && algo+=(--normal_sample NORMAL) ;;
esac

# records NAME: "region tag, name, flag" per record, sorted, after the file checks.
records() {
  local bam=$1.bam
  samtools quickcheck "$bam" || fail "$bam: quickcheck"
  samtools view "$bam" | awk -F'\t' '
    { zh = zr = ""
      for (i = 12; i <= NF; i++) { if ($i ~ /^ZH:Z:/) zh = substr($i, 6); if ($i ~ /^ZR:Z:/) zr = substr($i, 6) }
      if (zh == "") { print "no ZH: " $0 > "/dev/stderr"; exit 1 }
      if ($4 < last) { print "unsorted at " $4 > "/dev/stderr"; exit 1 }
      last = $4
      key = $1 == "HAPLOTYPE" ? "H " zh : "R " zr
      if (key in seen) { print "twice: " key > "/dev/stderr"; exit 1 }
      seen[key] = 1
      print zh "\t" $1 "\t" $2 }' | LC_ALL=C sort > "$1.txt" || fail "$bam: records"
  [ -s "$1.txt" ] || fail "$bam: no records"
}

run() {  # NAME driver options
  local name=$1; shift
  "$driver" "$@" "${inputs[@]}" "${algo[@]}" --bam_output "$name.bam" "$name.vcf.gz" 2>"$name.log" ||
    { tail -5 "$name.log" >&2; fail "driver $name"; }
  records "$name"
}

run one -t 1
for cfg in "-t 8 --traverse_param 7000" "-t 8 --traverse_param $edge"; do
  # shellcheck disable=SC2086
  run two $cfg
  cmp -s one.txt two.txt || fail "records differ with $cfg: $(diff one.txt two.txt | head -4)"
done
# Region windows across an edge of the last shard size: there are some, and
# (as every region above) each came once.
straddling=$(cut -f1 one.txt | sed 's/_H.*//' | sort -u | tr 'A_' '  ' |
  awk -v w="$edge" 'int($1 / w) != int(($2 - 1) / w) { n++ } END { print n + 0 }')
[ "$straddling" -gt 0 ] || fail "no region window across a $edge shard edge"
echo "$(wc -l < one.txt) records, $straddling regions across a shard edge"
