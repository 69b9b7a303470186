#!/usr/bin/env bash
# End-to-end checks of LocusCollector and Dedup on the simulated fixture,
# with samtools, bcftools and tabix as independent readers and Picard's
# committed outputs as the peer. Usage: dedup_check.sh DRIVER DATA WORKDIR CASE
# Exits 77 (skipped) without samtools, bcftools, tabix or python3.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
for tool in samtools bcftools tabix python3; do command -v $tool >/dev/null || exit 77; done
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
bam=$data/dup.bam

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
lines() { grep -v '^#' "$1"; }
# The data lines without INFO field 5 (the ordinal depends on the step).
noOrdinal() { zcat -f "$1" | grep -v '^#' | awk 'BEGIN{FS=OFS="\t"} {n=split($8,a,";"); $8=a[1] ";" a[2] ";" a[3] ";" a[4] ";" a[6]; for(i=7;i<=n;i++) $8=$8 ";" a[i]; print}' | sort; }
# Records of a BAM without the @PG tag, header-free.
records() { samtools view --no-PG "$1" | sed 's/\tPG:Z:[^\t]*//'; }

case $case in
  lc_oracle)
    samtools view "$bam" > sam.txt
    run -i "$bam" -t 4 --algo LocusCollector default.vcf
    run -i "$bam" -t 4 --algo LocusCollector --score_info_reduce 0 reduce0.vcf
    run -i "$bam" -t 4 --algo LocusCollector --fixmate fixmate.vcf
    run -i "$bam" -t 4 --algo LocusCollector --fun fixmate --block_size 9 funfixmate.vcf
    for m in default reduce0 fixmate; do python3 "$here/score_info_oracle.py" sam.txt $m.vcf $m || fail "oracle $m"; done
    cmp fixmate.vcf funfixmate.vcf || fail "--fun fixmate differs from --fixmate"
    [ -f default.vcf.idx ] || fail "no index beside the plain file"
    ;;
  lc_format)
    run -i "$bam" -t 8 --algo LocusCollector score.vcf.gz
    [ -f score.vcf.gz.tbi ] || fail "no tabix index"
    bcftools view -h score.vcf.gz 2>/dev/null | grep -q '^##contig=<ID=c1,length=250000,assembly=unknown>$' || fail header
    [ "$(zcat score.vcf.gz | head -4 | tail -1)" = "$(printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO')" ] || fail "column line"
    # bcftools prints "*" QUAL as "0"; the other columns must agree.
    diff <(tabix score.vcf.gz c1:1-50000 | cut -f 1-5,7,8) <(bcftools view -H -r c1:1-50000 score.vcf.gz 2>/dev/null | cut -f 1-5,7,8) ||
      fail "tabix vs bcftools"
    [ "$(tabix score.vcf.gz c2 | wc -l)" -gt 0 ] || fail "no c2 lines"
    ls .score* 2>/dev/null && fail "temporary files left"
    true
    ;;
  lc_determinism)
    run -i "$bam" -t 1 --algo LocusCollector t1.vcf.gz
    run -i "$bam" -t 8 --algo LocusCollector t8.vcf.gz
    cmp t1.vcf.gz t8.vcf.gz || fail "-t 1 and -t 8 differ"
    run -i "$bam" -t 3 --traverse_param 100000 --algo LocusCollector step.vcf.gz
    diff <(noOrdinal t1.vcf.gz) <(noOrdinal step.vcf.gz) || fail "--traverse_param"
    run -i "$bam" -t 2 --shard c1:1-125000 --algo LocusCollector s1.vcf.gz
    run -i "$bam" -t 2 --shard c1:125001-250000 --shard c2:1-250000 --algo LocusCollector s2.vcf.gz
    diff <(noOrdinal t1.vcf.gz) <(cat <(noOrdinal s1.vcf.gz) <(noOrdinal s2.vcf.gz) | sort) || fail "two shard runs"
    ;;
  lc_unwritable_tmp)
    if "$driver" -i "$bam" --temp_dir "$work/none/x" --algo LocusCollector out.vcf.gz 2>err.txt; then
      fail "no error"
    fi
    [ ! -e out.vcf.gz ] || fail "output left"
    ;;
  *) fail "unknown case $case" ;;
esac
