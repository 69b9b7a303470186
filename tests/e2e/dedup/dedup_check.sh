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
# The flagged primary records as name/1 or name/2, sorted.
flagged() { samtools view -F 0x904 -f 0x400 "$1" | awk '{print $1 "/" (int($2 / 64) % 2 ? 1 : 2)}' | sort; }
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
    bcftools view -h score.vcf.gz 2>/dev/null | grep -c '^##contig=<ID=c1,length=250000,assembly=unknown>$' >/dev/null || fail header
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
  dd_picard)
    run -i "$bam" -t 8 --algo LocusCollector score.vcf.gz
    run -i "$bam" -t 8 --algo Dedup --score_info score.vcf.gz --metrics m.txt out.bam
    samtools quickcheck out.bam && [ -f out.bam.bai ] || fail "output or index"
    [ "$(samtools view -c out.bam)" = "$(samtools view -c "$bam")" ] || fail "record count"
    flagged out.bam > ours.txt
    diff ours.txt "$data/picard_dups.txt" > flags.diff || fail "flags differ from Picard's: $(wc -l < flags.diff) lines"
    # Each group of injected copies keeps one pair: the originals are never flagged.
    grep -q "^library libA:" driver.log || fail "per-library counts"
    python3 "$here/../metrics/compare_metrics.py" --ours m.txt --peer "$data/picard_metrics.txt" --key LIBRARY \
      --skip ESTIMATED_LIBRARY_SIZE || fail "metrics differ from Picard's"
    python3 "$here/library_size_check.py" m.txt "$data/picard_metrics.txt" || fail "library size"
    # One library alone: the histogram against the peer's CoverageMult.
    samtools view -b -r rgC -o libB.bam "$bam"
    samtools index libB.bam
    run -i libB.bam --algo LocusCollector b.vcf.gz
    run -i libB.bam --algo Dedup --score_info b.vcf.gz --metrics mb.txt b.bam
    python3 "$here/library_size_check.py" mb.txt "$data/picard_libB_metrics.txt" --histogram || fail "histogram"
    ;;
  dd_modes)
    run -i "$bam" -t 4 --algo LocusCollector score.vcf.gz
    run -i "$bam" -t 4 --algo Dedup --score_info score.vcf.gz out.bam
    run -i "$bam" -t 4 --algo Dedup --score_info score.vcf.gz --rmdup rm.bam
    diff <(samtools view -F 0x400 out.bam | cut -f 1-11) <(samtools view rm.bam | cut -f 1-11) || fail "--rmdup"
    grep -q "optical dup clusters 0, maxdup 0, total optical dup pairs 0" driver.log || fail "optical without metrics"
    # Names: text and LMDB; the listed names flag every record with the name.
    run -i "$bam" -t 4 --algo Dedup --score_info score.vcf.gz --output_dup_read_name names.txt
    diff <(sort -u names.txt) <(samtools view -F 0x904 -f 0x400 out.bam | cut -f 1 | sort -u) || fail "names.txt"
    [ "$(sort names.txt | uniq -d | wc -l)" -lt "$(sort -u names.txt | wc -l)" ] || fail "pairs listed twice"
    echo stale > names.db
    run -i "$bam" -t 4 --algo Dedup --score_info score.vcf.gz --output_dup_read_name names.db
    run -i "$bam" -t 4 --algo Dedup --dup_read_name names.txt listed.bam
    run -i "$bam" -t 4 --algo Dedup --dup_read_name names.db listed_db.bam
    diff <(samtools view -f 0x400 listed.bam | cut -f 1 | sort -u) <(sort -u names.txt) || fail "listed names"
    diff <(samtools view listed.bam | cut -f 1-11) <(samtools view listed_db.bam | cut -f 1-11) || fail "names.db"
    [ "$(samtools view -c -f 0x400 listed.bam)" = "$(samtools view "$bam" | cut -f 1 | grep -cFxf <(sort -u names.txt))" ] ||
      fail "every record of a listed name"
    # --fun score_info is the first pass.
    run -i "$bam" -t 4 --algo Dedup --fun score_info score2.vcf.gz
    cmp <(zcat score.vcf.gz) <(zcat score2.vcf.gz) || fail "--fun score_info"
    ;;
  dd_fixmate)
    run -i "$data/broken.bam" -t 4 --algo LocusCollector --fun fixmate score.vcf.gz
    run -i "$data/broken.bam" -t 4 --algo Dedup --fun fixmate --fixisize --score_info score.vcf.gz fixed.bam
    python3 "$here/fixmate_check.py" "$data/broken.bam" fixed.bam "$data/picard_fixmate.txt" driver.log || fail fixmate
    ;;
  dd_determinism)
    run -i "$bam" -t 4 --algo LocusCollector score.vcf.gz
    run -i "$bam" -t 1 --algo Dedup --score_info score.vcf.gz --metrics m1.txt t1.bam
    run -i "$bam" -t 8 --algo Dedup --score_info score.vcf.gz --metrics m8.txt t8.bam
    cmp <(tail -c +$(( $(od -An -tu2 -j16 -N2 t1.bam) + 2 )) t1.bam) <(tail -c +$(( $(od -An -tu2 -j16 -N2 t8.bam) + 2 )) t8.bam) ||
      fail "-t 1 and -t 8 differ after the header block"
    run -i "$bam" -t 3 --traverse_param 100000 --algo Dedup --score_info score.vcf.gz step.bam
    diff <(records t1.bam) <(records step.bam) >/dev/null || fail "--traverse_param"
    # Both passes in two shard runs; each Dedup half gets both score-info parts.
    run -i "$bam" --shard c1:1-125000 --algo LocusCollector s1.vcf.gz
    run -i "$bam" --shard c1:125001-250000 --shard c2:1-250000 --shard NO_COOR --algo LocusCollector s2.vcf.gz
    run -i "$bam" --shard c1:1-125000 --algo Dedup --score_info s1.vcf.gz --score_info s2.vcf.gz --metrics p1.txt h1.bam
    run -i "$bam" --shard c1:125001-250000 --shard c2:1-250000 --shard NO_COOR --algo Dedup \
      --score_info s1.vcf.gz --score_info s2.vcf.gz --metrics p2.txt h2.bam
    samtools cat -o joined.bam h1.bam h2.bam
    diff <(records t1.bam) <(records joined.bam) >/dev/null || fail "shard halves"
    grep -q "^#LIBRARY libA" p1.txt || fail "partial file"
    run --algo Dedup --merge merged.txt p1.txt p2.txt
    diff <(tail -n +2 m1.txt) <(tail -n +2 merged.txt) || fail "--merge"
    ;;
  dd_qcfail)
    run -i "$data/qcfail.bam" --algo LocusCollector s.vcf
    run -i "$data/qcfail.bam" --algo Dedup --score_info s.vcf --metrics m.txt out.bam
    head -2 m.txt | tail -1 | grep -c QCFAIL_READS >/dev/null || fail "no QCFAIL_READS column"
    [ "$(awk -F'\t' 'NR > 2 && NF == 11 {s += $4} END {print s}' m.txt)" = "$(samtools view -c -f 0x200 "$data/qcfail.bam")" ] ||
      fail "QCFAIL_READS"
    ;;
  dd_bad)
    run -i "$bam" --algo LocusCollector s.vcf
    cp s.vcf noidx.vcf
    sed 's/c1/zz/g' s.vcf | bgzip > other.vcf.gz
    tabix -p vcf other.vcf.gz
    expectFail() {
      local what=$1 text=$2
      shift 2
      if "$driver" -i "$bam" --algo Dedup "$@" 2>err.txt; then fail "$what: no error"; fi
      grep -qF -- "$text" err.txt || { cat err.txt >&2; fail "$what: message"; }
      [ ! -e o.bam ] && [ ! -e m.txt ] && [ ! -e o.bam.bai ] || fail "$what: output left"
    }
    expectFail "no index" noidx.vcf --score_info noidx.vcf o.bam
    expectFail "other contigs" other.vcf.gz --score_info other.vcf.gz o.bam
    expectFail "unwritable metrics" "Failed to open file no/dir/m.txt for write" --score_info s.vcf --metrics no/dir/m.txt o.bam
    expectFail "unwritable names" "Dedup: cannot open file no/dir/n.txt" --score_info s.vcf --output_dup_read_name no/dir/n.txt
    ls -a | grep -c '^\.o\.bam\|tmp' >/dev/null && fail "temporary files left"
    true
    ;;
  *) fail "unknown case $case" ;;
esac
