#!/usr/bin/env bash
# End-to-end checks of the tumor/normal caller's set-up: header, samples,
# statistics file and --merge, read back with bcftools.
# Usage: onco_check.sh DRIVER DATA WORKDIR CASE. Exits 77 (skipped) without bcftools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
command -v bcftools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

ref=$data/vc_ref.fa
d=$data/onco
algo=VEverazerava2
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
head_() { bcftools view -h "$1" | grep -v -e '^##QuorvaleCommandLine' -e '^##bcftools' -e '^##fileDate'; }
has() { grep -qF -- "$2" <(bcftools view -h "$1") || fail "$1 lacks $2"; }
columns() { bcftools query -l "$1" | paste -sd, -; }
stats_is() { [ "$(cat "$1.stats")" = "$(printf 'statistic\tvalue\ncallable\t%s' "$2")" ] || fail "$1.stats: $(cat "$1.stats")"; }

case $case in
  header)
    run -r "$ref" -i "$d/tumor.bam" -i "$d/normal.bam" -t 2 --algo $algo --tumor_sample TUMOR --normal_sample NORMAL o.vcf.gz
    for line in '##INFO=<ID=ECNT,Number=1,Type=Integer,Description="Number of events in this haplotype">' \
        '##INFO=<ID=NALOD,Number=A,Type=Float,Description="Negative log 10 odds of artifact in normal with same allele fraction as tumor">' \
        '##INFO=<ID=NLOD,Number=A,Type=Float,Description="Normal log 10 likelihood ratio of diploid het or hom alt genotypes">' \
        '##INFO=<ID=PON,Number=0,Type=Flag,Description="site found in panel of normals">' \
        '##INFO=<ID=POPAF,Number=A,Type=Float,Description="negative log 10 population allele frequencies of alt alleles">' \
        '##INFO=<ID=TLOD,Number=A,Type=Float,Description="Log 10 likelihood ratio score of variant existing versus not existing">' \
        '##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fractions of alternate alleles in the tumor">' \
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">' \
        '##FORMAT=<ID=PS,Number=1,Type=Integer,Description="Phasing set (typically the position of the first variant in the set)">' \
        '##tumor_sample=TUMOR' '##normal_sample=NORMAL' '##QuorvaleCommandLine.VEverazerava2=' '##contig=<ID=chr1,length=8000'; do
      has o.vcf.gz "$line"
    done
    [ "$(columns o.vcf.gz)" = NORMAL,TUMOR ] || fail "columns $(columns o.vcf.gz)"
    [ "$(bcftools view -H o.vcf.gz | wc -l)" = 0 ] || fail "records written"
    tabix -l o.vcf.gz >/dev/null || fail "no index"
    # Positions of depth >= 10 over both BAMs (3768 by samtools depth -a -J -Q 20) plus 2 active below it.
    stats_is o.vcf.gz 3770
    # Tumor-only: one column, no normal_sample line.
    run -r "$ref" -i "$d/tumor.bam" --algo $algo --tumor_sample TUMOR t.vcf.gz
    [ "$(columns t.vcf.gz)" = TUMOR ] || fail "tumor-only columns $(columns t.vcf.gz)"
    bcftools view -h t.vcf.gz | grep -c '^##normal_sample' >/dev/null && fail "normal_sample line in tumor-only mode"
    stats_is t.vcf.gz 2076
    ;;
  samples)
    # Columns in byte order of the names, whichever is the tumor.
    run -r "$ref" -i "$d/tumor.bam" -i "$d/other.bam" --algo $algo --tumor_sample OTHER --normal_sample TUMOR a.vcf.gz
    [ "$(columns a.vcf.gz)" = OTHER,TUMOR ] || fail "byte order $(columns a.vcf.gz)"
    run -r "$ref" -i "$d/tumor.bam" --algo $algo --detect_pon p.vcf.gz
    [ "$(columns p.vcf.gz)" = TUMOR ] || fail "detect_pon $(columns p.vcf.gz)"
    # Read groups of one sample in two files make one tumor.
    run -r "$ref" -i "$d/tumor.bam" -i "$d/tumor2.bam" -i "$d/normal.bam" --algo $algo --tumor_sample TUMOR --normal_sample NORMAL two.vcf.gz
    [ "$(columns two.vcf.gz)" = NORMAL,TUMOR ] || fail "two tumor read groups $(columns two.vcf.gz)"
    # An empty SM is the normal when no normal name is given: column "NORMAL".
    run -r "$ref" -i "$d/tumor.bam" -i "$d/emptysm.bam" --algo $algo --tumor_sample TUMOR e.vcf.gz
    [ "$(columns e.vcf.gz)" = NORMAL,TUMOR ] || fail "empty SM $(columns e.vcf.gz)"
    has e.vcf.gz '##normal_sample=NORMAL'
    # A pair whose files share a read-group ID with different samples is
    # refused by the read-group merge; --replace_rg renames one side.
    samtools addreplacerg -r '@RG\tID:t1\tSM:NORMAL\tLB:ln\tPL:ILLUMINA' -m overwrite_all -o same_id.bam "$d/normal.bam"
    samtools index same_id.bam
    if "$driver" -r "$ref" -i "$d/tumor.bam" -i same_id.bam --algo $algo --tumor_sample TUMOR --normal_sample NORMAL \
        s.vcf.gz 2>same.log; then fail "a read-group ID with two samples accepted"; fi
    grep -qF "Readgroup t1 with different attributes is present in multiple bam files: $d/tumor.bam, same_id.bam." same.log ||
      fail "read-group conflict message: $(cat same.log)"
    [ ! -e s.vcf.gz ] || fail "output left by a refused pair"
    run -r "$ref" -i "$d/tumor.bam" --replace_rg 't1=ID:n1\tSM:NORMAL\tLB:ln\tPL:ILLUMINA' -i same_id.bam --algo $algo \
      --tumor_sample TUMOR --normal_sample NORMAL s.vcf.gz
    [ "$(columns s.vcf.gz)" = NORMAL,TUMOR ] || fail "renamed read group $(columns s.vcf.gz)"
    # phasing 0 leaves PS to the header's own line and no PGT/PID.
    run -r "$ref" -i "$d/tumor.bam" --algo $algo --tumor_sample TUMOR --phasing 0 ph.vcf.gz
    bcftools view -h ph.vcf.gz | grep -c 'ID=PGT' >/dev/null && fail "PGT with phasing 0"
    true
    ;;
  merge)
    common=(-r "$ref" -i "$d/tumor.bam" -i "$d/normal.bam" --algo $algo --tumor_sample TUMOR --normal_sample NORMAL)
    run "${common[@]}" whole.vcf.gz
    run --shard chr1:1-4000 -r "$ref" -i "$d/tumor.bam" -i "$d/normal.bam" --algo $algo --tumor_sample TUMOR --normal_sample NORMAL p1.vcf.gz
    run --shard chr1:4001-8000 --shard chr2:1-4000 -r "$ref" -i "$d/tumor.bam" -i "$d/normal.bam" --algo $algo --tumor_sample TUMOR --normal_sample NORMAL p2.vcf.gz
    # Parts carry counts that the merge must add up.
    printf 'statistic\tvalue\ncallable\t1234\n' > p1.vcf.gz.stats
    printf 'statistic\tvalue\ncallable\t4300000000\n' > p2.vcf.gz.stats
    run --algo $algo --merge m.vcf.gz p1.vcf.gz p2.vcf.gz
    cmp <(head_ whole.vcf.gz) <(head_ m.vcf.gz) || fail "merged header differs"
    cmp <(bcftools view -H whole.vcf.gz) <(bcftools view -H m.vcf.gz) || fail "merged records differ"
    stats_is m.vcf.gz 4300001234
    # One part's statistics missing where the other has them: refused naming it, nothing
    # written. None has any: a warning naming them, and 0.
    rm p2.vcf.gz.stats
    if "$driver" --algo $algo --merge m2.vcf.gz p1.vcf.gz p2.vcf.gz 2>driver.log; then fail "a part without .stats merged"; fi
    grep -qF "Cannot merge file p2.vcf.gz: its statistics file p2.vcf.gz.stats is missing" driver.log ||
      { cat driver.log >&2; fail "no refusal naming the missing statistics"; }
    [ ! -e m2.vcf.gz ] && [ ! -e m2.vcf.gz.stats ] || fail "an output left by the refused merge"
    rm p1.vcf.gz.stats
    run --algo $algo --merge m2.vcf.gz p1.vcf.gz p2.vcf.gz
    grep -qF "p1.vcf.gz.stats" driver.log || fail "no warning naming the missing statistics"
    stats_is m2.vcf.gz 0
    # A count that is not one, or a sum past 64 bits: the merge fails naming the part.
    while IFS='|' read -r one two message; do
      printf 'statistic\tvalue\ncallable\t%s\n' "$one" > p1.vcf.gz.stats
      printf 'statistic\tvalue\ncallable\t%s\n' "$two" > p2.vcf.gz.stats
      if "$driver" --algo $algo --merge m3.vcf.gz p1.vcf.gz p2.vcf.gz 2>driver.log; then fail "merge of $one and $two passed"; fi
      grep -qF "$message" driver.log || { cat driver.log >&2; fail "no message '$message'"; }
      [ ! -e m3.vcf.gz ] || fail "a merged output left for $one and $two"
    done <<'CASES'
-5|1|invalid callable count in p1.vcf.gz.stats
18446744073709551615|1|add up past 2^64 at p2.vcf.gz.stats
CASES
    # A statistics file that is there but holds no count (empty, cut to its header line, other
    # text): refused as a missing one is, naming it, nothing written.
    printf 'statistic\tvalue\ncallable\t1234\n' > p1.vcf.gz.stats
    for text in '' 'statistic\tvalue\n' 'x'; do
      printf "$text" > p2.vcf.gz.stats
      if "$driver" --algo $algo --merge m3.vcf.gz p1.vcf.gz p2.vcf.gz 2>driver.log; then fail "merged with .stats '$text'"; fi
      grep -qF "Cannot merge file p2.vcf.gz: its statistics file p2.vcf.gz.stats holds no \"callable\" line" \
        driver.log || { cat driver.log >&2; fail "no refusal naming the .stats '$text'"; }
      [ ! -e m3.vcf.gz ] && [ ! -e m3.vcf.gz.stats ] || fail "an output left for the .stats '$text'"
    done
    # A part that does not exist is named by the merge, with no word of its statistics, whether
    # the other part has statistics or not.
    for stats in with without; do
      [ $stats = with ] || rm p1.vcf.gz.stats
      if "$driver" --algo $algo --merge m3.vcf.gz nothere.vcf.gz p1.vcf.gz 2>driver.log; then fail "a missing part merged"; fi
      grep -qF "Failed to load index for file nothere.vcf.gz: the partial file nothere.vcf.gz does not exist" driver.log ||
        { cat driver.log >&2; fail "the missing part not named ($stats statistics)"; }
      ! grep -qF ".stats" driver.log || { cat driver.log >&2; fail "statistics named for a missing part"; }
      [ ! -e m3.vcf.gz ] || fail "a merged output left for a missing part"
    done
    ;;
  fixture)
    # The simulated pair with its resources sets up at a shard edge of 50,000.
    s=$d/somatic
    run -t 2 --traverse_param 50000 -r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam" --algo $algo \
      --tumor_sample TUMOR --normal_sample NORMAL --germline_vcf "$s/germline_resource.vcf.gz" \
      --pon "$s/pon.vcf.gz" --given "$s/given.vcf.gz" f.vcf.gz
    [ "$(columns f.vcf.gz)" = NORMAL,TUMOR ] || fail "fixture columns $(columns f.vcf.gz)"
    has f.vcf.gz '##contig=<ID=w20,length=60000'
    stats_is f.vcf.gz 59945
    ;;
  *) fail "unknown case $case" ;;
esac
