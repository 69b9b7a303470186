#!/usr/bin/env bash
# End-to-end checks of the Somavix small-variant caller's region evidence
# through the test-only algo _TNnovo on the simulated pair: the haplotype BAM
# (samtools) and the area-info table against the planted events, identical
# outputs across threads, shard sizes and pair-HMM chunk sizes, the region
# dumps of dbgloc bits 8, 16 and 32, plain clips (clip_by_minbq 0), and a region of
# about 5,000 reads on a single thread.
# Usage: tn_novo_evidence_check.sh DRIVER_WITH_TEST_ALGOS DATA WORKDIR CASE. Exits 77 without samtools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
tn=(--algo _TNnovo --tumor_sample TUMOR --normal_sample NORMAL)
. "$here/somatic_evidence_lib.sh"

case $case in
  content)
    # min_base_qual_asm 10: the Somavix preset's 20 leaves 24,707 (4 of 46
    # tumor bases) unassembled; 47,445 is in no active region (no supporting
    # read of MAPQ >= 20).
    dbgloc='*#1' run h -t 4 -- --min_base_qual_asm 10
    hapbam_checks h
    # The table: its header, rows of regions that reached calcRegion, the planted sites in their spans.
    [ "$(head -1 h.tsv)" = "$header" ] || fail "header $(head -1 h.tsv)"
    tail -n +2 h.tsv | awk -F'\t' 'NF != 11 || $4 < 1 || $4 != $5 + $6 + 0 && $10 < 3 { exit 1 }' ||
      fail "row $(tail -n +2 h.tsv | head -3)"
    grep '^#w20:' h.log | tr ':-' '\t\t' | cut -c2- | sort -u > trimmed
    tail -n +2 h.tsv | cut -f 1-3 | sort -u > rows
    [ -z "$(comm -23 rows trimmed)" ] || fail "rows of no trimmed region: $(comm -23 rows trimmed | head -3)"
    [ "$(wc -l < rows)" = "$(tail -n +2 h.tsv | wc -l)" ] || fail "a region with two rows"
    planted_in_rows h.tsv
    ;;
  same)
    # The reference run: shards of 1,000,000 and chunks of 1000 cells (the defaults).
    run one -t 1 --
    [ -s one.sam ] && [ "$(wc -l < one.tsv)" -gt 10 ] || fail "no records"
    # Eight workers on shards that cut the 60-kb contig (the default one is the whole contig, as at -t 1).
    for cfg in "-t 8 --traverse_param 50000 --" "-t 8 --traverse_param 10000 --"; do
      # shellcheck disable=SC2086
      run two $cfg
      cmp -s one.sam two.sam || fail "records differ with $cfg: $(diff one.sam two.sam | head -4)"
      cmp -s one.tsv two.tsv || fail "table differs with $cfg: $(diff one.tsv two.tsv | head -4)"
    done
    # The pair-HMM chunk sizes over the fifteen planted events of 1-26,000
    # (SNVs, the insertion at 2,985, the deletion at 25,326) against -t 1 there.
    run span -t 1 --interval w20:1-26000 --
    [ "$(wc -l < span.tsv)" -gt 10 ] || fail "few regions over 1-26,000"
    for chunk in 0 1 40; do
      run two -t 8 --interval w20:1-26000 -- --phmm_chunk_size $chunk
      cmp -s span.sam two.sam || fail "records differ with chunks of $chunk: $(diff span.sam two.sam | head -4)"
      cmp -s span.tsv two.tsv || fail "table differs with chunks of $chunk: $(diff span.tsv two.tsv | head -4)"
    done
    ;;
  debug)
    # Bits 8 (pair-HMM), 16 (filtered reads, haplotypes, realigned reads and
    # the realignment checks) and 32 (the region's clips) at one planted SNV.
    dbgloc='w20:5478-5478#56' run d -t 2 --interval w20:5001-6000 -- --phmm_chunk_size 40
    grep -qx 'reads after filtering:' d.log || fail "no filtered reads"
    grep -qP '^\+w20:\d+-\d+ R\d+xH2$' d.log || fail "no pair-HMM line"
    grep -qP '^CHUNK w20:\d+-\d+ R\d+xH2 split into \d+ chunks$' d.log || fail "no CHUNK line"
    grep -qP '^REF\t\d+\t\d+\t\d+M\t[ACGT]+$' d.log || fail "no haplotype line"
    grep -qP '^R\d+ \S+\t\d+\t\d+\t\S+\tT$' d.log || fail "no realigned tumor read"
    grep -qP '^R\d+ \S+\t\d+\t\d+\t\S+\tN$' d.log || fail "no realigned normal read"
    grep -qP '^\t-?\d+\.\d{6}\t-?\d+\.\d{6}$' d.log || fail "no likelihood row"
    grep -qP '^R0\t[TN]\t\S+\t\d+\t\d+\t\d+\t[ACGTN]+\t\S+$' d.log || fail "no clip line"
    # Plain clips over H with their mates (findMateClips), not the preset's
    # clips trimmed by base quality.
    run q -t 2 --interval w20:5001-6000 -- --clip_by_minbq 0
    grep -q 'ZR:Z:A' q.sam || fail "clip_by_minbq 0: no read records"
    ;;
  deep)
    # About 5,000 reads in one region on one thread: chunks on the pool, no deadlock.
    { samtools view -H "$s/tumor.bam"
      samtools view "$s/tumor.bam" w20:5470-5490 | awk -F'\t' -v OFS='\t' '{ for (i = 0; i < 125; i++) { $1 = "d" i "_" NR; print } }'
    } | samtools sort -o deep.bam - && samtools index deep.bam
    timeout 240 "$driver" -t 1 -r "$s/ref.fa" -i deep.bam --interval w20:5001-6000 --algo _TNnovo --tumor_sample TUMOR \
      --area_info d.tsv --bam_output d.bam d.vcf.gz 2>d.log || { tail d.log >&2; fail "5000 reads"; }
    samtools quickcheck d.bam || fail "quickcheck"
    awk -F'\t' 'NR > 1 && $2 <= 5478 && 5478 <= $3 && $4 >= 4000 { f = 1 } END { exit !f }' d.tsv ||
      fail "no row over the deep SNV: $(cat d.tsv)"
    ;;
  *) fail "unknown case $case" ;;
esac
