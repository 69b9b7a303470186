#!/usr/bin/env bash
# End-to-end checks of Zovidudiru on the germline fixture, with bcftools and
# samtools as independent readers and bench/germline/score.py against the
# planted truth.
# Usage: zovidudiru_check.sh DRIVER ROOT WORKDIR CASE [ALGO]
# ALGO (default Zovidudiru) runs the same checks for Germlane; CASE
# "fixedlimit" needs the driver with the test-only algos.
# QV_CALLS, when set, names the -t 4 variant-mode calls that several cases
# share, made once by CASE "calls" (kept in its WORKDIR); else they are made
# where needed.
# Exits 77 (skipped) when bcftools, samtools or python3 is missing.
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4 algo=${5:-Zovidudiru}
command -v bcftools >/dev/null && command -v samtools >/dev/null && command -v python3 >/dev/null || exit 77
data=$root/tests/e2e/data/germline
ref=$data/ref.fa
bam=$data/sim.bam
rm -rf "$work"
mkdir -p "$work"
[ "$case" = calls ] || trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
body() { bcftools view -H "$1"; }
# The bcftools reader must take the file without a word.
readable() {
  bcftools view "$1" >/dev/null 2>view.log || fail "$1: bcftools view"
  [ ! -s view.log ] || { cat view.log >&2; fail "$1: bcftools view warned"; }
}
. "$root/tests/e2e/shared_calls.sh"
# "@" region lines of a dbgloc run, sorted.
regions() { grep '^@' "$1" | LC_ALL=C sort; }
# The bases a GVCF's records cover, one "CHROM:POS" line each in file order;
# a base in two records fails.
bases() {
  bcftools query -f '%CHROM\t%POS\t%END\n' "$1" | awk -F'\t' '
    { for (p = $2; p <= $3; p++) { k = $1 ":" p; if (k in seen) { print "twice: " k > "/dev/stderr"; exit 1 }
                                   seen[k] = 1; print k } }' || fail "$1: a base in two records"
}

case $case in
calls)
  shared_calls calls.vcf.gz "$algo"
  ;;
variant)
  # Accuracy against the planted truth, readable output, REFs that match.
  shared_calls out.vcf.gz "$algo"
  readable out.vcf.gz
  [ -f out.vcf.gz.tbi ] || fail "no index"
  bcftools norm -c e -f "$ref" out.vcf.gz -Ou -o /dev/null 2>norm.log || { cat norm.log >&2; fail "REF mismatch"; }
  before=$(body out.vcf.gz | wc -l)
  after=$(bcftools norm -d exact out.vcf.gz 2>/dev/null | bcftools view -H | wc -l)
  [ "$before" = "$after" ] || fail "duplicate records: $before vs $after"
  bcftools view -h out.vcf.gz | grep -c "^##QuorvaleCommandLine.$algo=" >/dev/null || fail "no command-line header"
  python3 "$root/bench/germline/score.py" --ref "$ref" --truth "$data/truth.vcf.gz" zovidudiru=out.vcf.gz \
    --require snp_f1=0.99,indel_f1=0.95,gt=0.99
  ;;
layouts)
  # Shard ownership: records and region lines independent of threads, shard
  # size and the shard list; --merge of four partial runs equals one run.
  export dbgloc='*#1'
  run -t 1 -r "$ref" -i "$bam" --algo "$algo" one.vcf.gz
  cp driver.log one.log
  # The other layouts over 100,001-160,000 against -t 1 there: shard edges
  # at 110,001-150,001 (10,000) and 150,001 (50,000) beside the deletions at
  # 130,293 and 149,890, and the interval's own edge by 100,283.
  span=(--interval 20_50001:100001-160000)
  run -t 1 "${span[@]}" -r "$ref" -i "$bam" --algo "$algo" span.vcf.gz
  cp driver.log span.log
  [ "$(body span.vcf.gz | wc -l)" -ge 50 ] || fail "few records over ${span[1]}"
  # Eight workers on 50,000-b shards stand for eight on the one default shard too.
  for layout in "-t 3 --traverse_param 10000" "-t 8 --traverse_param 50000"; do
    # shellcheck disable=SC2086
    run $layout "${span[@]}" -r "$ref" -i "$bam" --algo "$algo" other.vcf.gz
    cmp <(body span.vcf.gz) <(body other.vcf.gz) || fail "records differ with $layout"
    cmp <(regions span.log) <(regions driver.log) || fail "regions differ with $layout"
  done
  run -t 2 "${span[@]}" -r "$ref" -i "$bam" --algo "$algo" --assemble_qlen 0 other.vcf.gz
  cmp <(body span.vcf.gz) <(body other.vcf.gz) || fail "records differ with --assemble_qlen 0"
  [ "$(regions one.log | uniq -d | wc -l)" = 0 ] || fail "a region called twice"
  parts=()
  : > union.log
  for s in 1-50000 50001-100000 100001-150000 150001-200000; do
    run -t 2 --traverse_param 10000 -r "$ref" -i "$bam" --shard "20_50001:$s" --algo "$algo" "part$s.vcf.gz"
    cat driver.log >> union.log
    parts+=("part$s.vcf.gz")
  done
  cmp <(regions one.log) <(regions union.log) || fail "regions of four shards differ"
  unset dbgloc
  run --algo "$algo" --merge merged.vcf.gz "${parts[@]}"
  cmp <(body one.vcf.gz) <(body merged.vcf.gz) || fail "merged shards differ"
  # Every planted variant lies inside a region's extended span.
  python3 - "$data/truth.vcf.gz" one.log <<'EOF'
import gzip, re, sys
spans = []
for line in open(sys.argv[2]):
    m = re.match(r"@(\S+):(\d+)-(\d+) (\S+):(\d+)-(\d+)", line)
    if m:
        spans.append((int(m.group(5)), int(m.group(6))))
missing = []
for line in gzip.open(sys.argv[1], "rt"):
    if line.startswith("#"):
        continue
    f = line.split("\t")
    pos = int(f[1])
    if not any(a <= pos <= b for a, b in spans):
        missing.append(pos)
if missing:
    sys.exit("planted variants outside every region: %s" % missing[:10])
EOF
  ;;
gvcf)
  # GVCF blocks tile the contig in every layout; calls carry <NON_REF>.
  run -t 4 -r "$ref" -i "$bam" --algo "$algo" --emit_mode gvcf one.g.vcf.gz
  readable one.g.vcf.gz
  len=$(cut -f2 "$ref.fai")
  bcftools query -f '%POS\t%END\n' one.g.vcf.gz | awk -v len="$len" -F'\t' '
    { end = ($2 == ".") ? $1 : $2; if ($1 != next_pos) { print "gap or overlap at " $1 " (expected " next_pos ")"; bad = 1; exit 1 }
      next_pos = end + 1 }
    BEGIN { next_pos = 1 }
    END { if (!bad && next_pos != len + 1) { print "ends at " next_pos - 1 " of " len; exit 1 } }' || fail "tiling"
  bcftools view -H one.g.vcf.gz | awk -F'\t' '$5 !~ /<NON_REF>/ { print; exit 1 }' >/dev/null || fail "a record without <NON_REF>"
  bcftools convert --gvcf2vcf -f "$ref" one.g.vcf.gz -Ou -o /dev/null 2>conv.log || { cat conv.log >&2; fail "gvcf2vcf"; }
  # A reference block claims DP 0 only where the caller had no usable read:
  # mapping quality 20 and base quality 10 (read ends below min_base_qual are
  # trimmed off the clips; short clips and adaptor ends, which also count
  # nothing, do not occur in this fixture).
  bcftools query -i 'ALT="<NON_REF>" && FMT/DP=0' -f '%CHROM\t%POS0\t%END\n' one.g.vcf.gz > dp0.bed
  if [ -s dp0.bed ]; then
    samtools depth -Q 20 -q 10 -b dp0.bed "$bam" | awk '$3 > 0' > dp0.covered
    [ ! -s dp0.covered ] || { head -3 dp0.covered >&2; fail "$(wc -l < dp0.covered) positions with reads in DP 0 blocks"; }
  fi
  # The layouts over 100,001-160,000 (see layouts) against -t 1 there.
  span=(--interval 20_50001:100001-160000)
  run -t 1 "${span[@]}" -r "$ref" -i "$bam" --algo "$algo" --emit_mode gvcf span.g.vcf.gz
  [ "$(bcftools view -H span.g.vcf.gz | awk -F'\t' '$5 != "<NON_REF>"' | wc -l)" -ge 50 ] || fail "few calls over ${span[1]}"
  for layout in "-t 4" "-t 3 --traverse_param 10000"; do
    # shellcheck disable=SC2086
    run $layout "${span[@]}" -r "$ref" -i "$bam" --algo "$algo" --emit_mode gvcf other.g.vcf.gz
    cmp <(body span.g.vcf.gz) <(body other.g.vcf.gz) || fail "GVCF differs with $layout"
  done
  # Shards of 100 b, shorter than some regions: the region at 31,677-31,819
  # starts in one shard and reaches over the whole next one, as does the one
  # at 177,996-178,101. Every base still in one record, and the same calls.
  small=(--interval 20_50001:31501-32000,20_50001:177801-178300)
  { seq -f '20_50001:%.0f' 31501 32000; seq -f '20_50001:%.0f' 177801 178300; } > want.bases
  run -t 1 "${small[@]}" -r "$ref" -i "$bam" --algo "$algo" --emit_mode gvcf small.g.vcf.gz
  bases small.g.vcf.gz > small.bases
  cmp want.bases small.bases || fail "the bases of ${small[1]} with one shard"
  for t in 1 4; do
    run -t $t --traverse_param 100 "${small[@]}" -r "$ref" -i "$bam" --algo "$algo" --emit_mode gvcf s100.g.vcf.gz
    bases s100.g.vcf.gz > s100.bases
    cmp small.bases s100.bases || fail "the bases of ${small[1]} with -t $t and 100-b shards"
    cmp <(body small.g.vcf.gz | awk -F'\t' '$5 != "<NON_REF>"') <(body s100.g.vcf.gz | awk -F'\t' '$5 != "<NON_REF>"') ||
      fail "calls differ with -t $t and 100-b shards"
  done
  # The called variants of variant mode are in the GVCF with their ALT.
  shared_calls calls.vcf.gz "$algo"
  bcftools view -H -f PASS calls.vcf.gz | cut -f2,4,5 | sort > calls.txt
  bcftools view -H one.g.vcf.gz | awk -F'\t' '$5 != "<NON_REF>"' | cut -f2,4,5 | sed 's/,<NON_REF>//' | sort > g.txt
  missing=$(comm -23 calls.txt g.txt | wc -l)
  [ "$missing" -le 2 ] || { comm -23 calls.txt g.txt | head >&2; fail "$missing calls missing from the GVCF"; }
  # Germlane's multi-k-mer haplotypes link events up to ~200 b apart into one
  # phase group, where no read spans both: 9 of 11 pairs agree on the fixture.
  floor=0.95
  [ "$algo" = Germlane ] && floor=0.8
  python3 "$root/tests/e2e/zovidudiru_phase_check.py" one.g.vcf.gz "$data/truth.vcf.gz" $floor || fail "phasing"
  # --phasing 0 over the close events at 147,002-147,166, phased by default.
  near=(--interval 20_50001:140001-150000)
  bcftools query -i 'FMT/PID!="."' -f '%POS\n' one.g.vcf.gz | awk '$1 > 140000 && $1 <= 150000 { n++ } END { exit n < 2 }' ||
    fail "nothing phased over ${near[1]}"
  run -t 4 "${near[@]}" -r "$ref" -i "$bam" --algo "$algo" --emit_mode gvcf --phasing 0 nophase.g.vcf.gz
  ! bcftools view -h nophase.g.vcf.gz | grep -c 'ID=PID' >/dev/null || fail "--phasing 0 kept PID"
  bcftools view -H nophase.g.vcf.gz | awk -F'\t' '$9 ~ /PID/ { bad = 1 } END { exit bad }' || fail "--phasing 0 wrote PID"
  ;;
hapbam)
  # The haplotype BAM: readable, sorted, indexable, CIGARs covering their
  # bases, one HAPLOTYPE record per haplotype per region, unique ZR values.
  run -t 4 -r "$ref" -i "$bam" --algo "$algo" --bam_output hap.bam out.vcf.gz
  samtools quickcheck hap.bam || fail "quickcheck"
  cp hap.bam copy.bam
  samtools index copy.bam || fail "samtools index"
  samtools view hap.bam | python3 -c '
import re, sys
seen = set(); haps = set(); last = -1
for line in sys.stdin:
    f = line.rstrip("\n").split("\t")
    pos = int(f[3])
    if pos < last: sys.exit("unsorted at %s" % pos)
    last = pos
    q = sum(int(n) for n, op in re.findall(r"(\d+)([MIS=X])", f[5]))
    if f[5] != "*" and q != len(f[9]): sys.exit("CIGAR %s does not cover %d bases" % (f[5], len(f[9])))
    tags = dict((t[:2], t[5:]) for t in f[11:])
    if f[0] == "HAPLOTYPE":
        if tags["ZH"] in haps: sys.exit("haplotype twice: " + tags["ZH"])
        haps.add(tags["ZH"])
    else:
        zr = tags.get("ZR")
        if zr is None: sys.exit("read without ZR")
        if zr in seen: sys.exit("ZR twice: " + zr)
        seen.add(zr)
'
  # The planted variants the haplotypes carry (needs pysam).
  for py in python3 /usr/bin/python3; do
    if "$py" -c 'import pysam' 2>/dev/null; then
      "$py" "$root/bench/germline/hap_bam_check.py" "$ref" "$data/truth.vcf.gz" hap.bam --require snp=0.96,indel=0.92 ||
        fail "planted variants missing from the haplotypes"
      break
    fi
  done
  run -t 1 -r "$ref" -i "$bam" --algo "$algo" --bam_output hap1.bam out1.vcf.gz
  cmp <(samtools view hap.bam) <(samtools view hap1.bam) || fail "hap.bam differs between -t 4 and -t 1"
  cmp <(body out.vcf.gz) <(body out1.vcf.gz) || fail "records differ with --bam_output"
  ;;
tiny)
  # Real reads with a GIAB truth (14 SNPs): every call found, and no more
  # false calls than bcftools on the same BAM. The shipped BAM carries the
  # mate positions of chr22, not of the slice, so overlapping mates are never
  # paired and the two mates of a fragment count twice; one extra false SNP
  # (q:5095, poly-G errors on both mates of two fragments) comes from that.
  # With the mate fields redone the count must match bcftools.
  t=$root/tests/e2e/data/zurudurev/tiny
  truth=$data/tiny_giab.vcf
  samtools sort -n -o byname.bam "$t/NA12878.chr22.tiny.bam" 2>/dev/null
  samtools fixmate byname.bam - 2>/dev/null | samtools sort -o fixed.bam - 2>/dev/null
  samtools index fixed.bam
  calls() { bcftools view -H -f PASS,. "$1" | awk -F'\t' '{ n = split($5, a, ","); for (i = 1; i <= n; i++) print $2 ":" $4 ":" a[i] }' | sort -u; }
  calls "$truth" > truth.txt
  score() {  # prints "misses false"
    calls "$1" > got.txt
    echo "$(comm -23 truth.txt got.txt | wc -l) $(comm -13 truth.txt got.txt | wc -l)"
  }
  for input in shipped fixed; do
    bam_in=$t/NA12878.chr22.tiny.bam
    [ $input = fixed ] && bam_in=fixed.bam
    run -t 2 -r "$t/q.fa" -i "$bam_in" --algo "$algo" $input.vcf.gz
    readable $input.vcf.gz
    bcftools mpileup -f "$t/q.fa" "$bam_in" 2>/dev/null | bcftools call -mv -Oz -o bcf_$input.vcf.gz 2>/dev/null
    read -r miss fp <<<"$(score $input.vcf.gz)"
    read -r bmiss bfp <<<"$(score bcf_$input.vcf.gz)"
    echo "$input: $algo misses $miss false $fp; bcftools misses $bmiss false $bfp"
    allowed=$bfp
    [ $input = shipped ] && allowed=$((bfp + 1))
    [ "$miss" -le "$bmiss" ] && [ "$fp" -le "$allowed" ] || fail "$input BAM: $miss misses, $fp false calls"
  done
  ;;
lowqual)
  # Reads of Q14-Q21 (the demo's dwgsim reads): at chr1:1478 all 13 reads
  # carry C and every one must count; a fixed poorly-modelled limit kept 2.
  for want in "variant:A>C 1/1 0,13" "gvcf:A>C,<NON_REF> 1/1 0,13,0"; do
    mode=${want%%:*}
    run -t 2 -r "$root/demo/ref.fa" -i "$root/demo/reads.bam" --interval chr1:1400-1560 --algo "$algo" \
      --emit_mode $mode $mode.vcf.gz
    readable $mode.vcf.gz
    got=$(bcftools query -i 'POS == 1478' -f '%REF>%ALT [%GT %AD]' $mode.vcf.gz)
    [ "$got" = "${want#*:}" ] || fail "$mode chr1:1478: '$got', want '${want#*:}'"
  done
  ;;
fixedlimit)
  # DRIVER has the test-only _ZovidudiruFixedPoorLimit: Zovidudiru judging
  # every read by the usual fixed poorly-modelled limit (-4 up to 50 bases,
  # -8 beyond). A read matching its haplotype scores at or above it, and
  # gets the same verdict, unless overlapping mates cap its bases to Q20 or
  # Q0: seven reads of the fixture, by four sites with long insertions, then
  # score under the limit base for base, and only the fixed limit drops them.
  # Every other record is the same, AD and QUAL included; at those four the
  # fixed limit leaves fewer reads.
  shared_calls own.vcf.gz Zovidudiru
  run -t 4 -r "$ref" -i "$bam" --algo _ZovidudiruFixedPoorLimit fixed.vcf.gz
  [ "$(body own.vcf.gz | wc -l)" = 272 ] || fail "$(body own.vcf.gz | wc -l) records, want 272"
  matched=$'^20_50001\t(15006|48416|168304|168391)\t'
  cmp <(body own.vcf.gz | grep -Ev "$matched") <(body fixed.vcf.gz | grep -Ev "$matched") ||
    fail "records differ under the fixed limit"
  dp() { bcftools query -f '%POS %INFO/DP\n' "$1" | grep -E '^(15006|48416|168304|168391) '; }
  paste -d' ' <(dp own.vcf.gz) <(dp fixed.vcf.gz) > dp.txt
  [ "$(awk '$1 == $3 && $2 > $4' dp.txt | wc -l)" = 4 ] || fail "DP at the four sites: $(cat dp.txt)"
  for a in Zovidudiru _ZovidudiruFixedPoorLimit; do
    run -t 2 -r "$root/demo/ref.fa" -i "$root/demo/reads.bam" --interval chr1:1400-1560 --algo $a demo$a.vcf.gz
  done
  got=$(bcftools query -i 'POS == 1478' -f '[%AD]' demo_ZovidudiruFixedPoorLimit.vcf.gz)
  [ "$(bcftools query -i 'POS == 1478' -f '[%AD]' demoZovidudiru.vcf.gz)" = 0,13 ] && [ "$got" != 0,13 ] ||
    fail "chr1:1478 under the fixed limit: AD '$got'"
  ;;
*) fail "unknown case $case" ;;
esac
