#!/usr/bin/env bash
# End-to-end checks of the Somavix small-variant caller's active loci and
# regions through the test-only algo _TNnovo on the simulated pair: the scan
# against an independent pysam oracle, activity at planted and germline
# sites, the region pieces ("@" lines) and trimmed regions ("#" lines) across
# shardings, the assembled haplotypes (dbgloc bit 4), the assembler choice,
# given alleles, bad inputs, and the debug lock after a region that throws.
# Usage: tn_novo_region_check.sh DRIVER_WITH_TEST_ALGOS DATA WORKDIR CASE. Exits 77 without samtools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/somatic_region_lib.sh"
caller=(--algo _TNnovo --tumor_sample TUMOR --normal_sample NORMAL)
# Given SNVs (REF from the reference, ALT C for an A, else A) at POS:FILTER
# items into $1.gz with its index.
snvs() {
  local out=$1; shift
  command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
  { printf '##fileformat=VCFv4.2\n##contig=<ID=w20,length=60000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
    for item in "$@"; do
      b=$(samtools faidx "$s/ref.fa" "w20:${item%%:*}-${item%%:*}" | tail -1)
      printf 'w20\t%s\t.\t%s\t%s\t.\t%s\t.\n' "${item%%:*}" "$b" "$([ "$b" = A ] && echo C || echo A)" "${item#*:}"
    done; } > "$out"
  bgzip -f "$out" && tabix -p vcf "$out.gz"
}
oracle() {
  local status=0
  /usr/bin/python3 "$here/tn_novo_scan_check.py" "$@" "$s/ref.fa" "$s/somatic_truth.vcf.gz" \
    "$s/germline_truth.vcf.gz" scan.log || status=$?
  [ $status = 77 ] && exit 77
  [ $status = 0 ] || fail "the scan differs from the oracle on $1"
}

case $case in
  scan)
    dbgloc='*#64' run scan "${pair[@]}" "${caller[@]}" "${scan[@]}" o.vcf.gz
    oracle "$s/tumor.bam" "$s/normal.bam"
    # Short fragments (insert 60 before 30,000) and duplicates (every tenth record) in the tumor.
    { samtools view -H "$s/tumor.bam"
      samtools view "$s/tumor.bam" | awk -F'\t' -v OFS='\t' '
        $4 < 30000 && $9 != 0 { $9 = ($9 < 0 ? -60 : 60) }
        NR % 10 == 0 && int($2 / 1024) % 2 == 0 { $2 += 1024 } { print }'
    } | samtools view -b -o short.bam - && samtools index short.bam
    dbgloc='*#64' run scan -r "$s/ref.fa" -i short.bam -i "$s/normal.bam" "${caller[@]}" "${scan[@]}" s.vcf.gz
    oracle short.bam "$s/normal.bam"
    ;;
  active)
    activity_checks
    ;;
  pieces)
    piece_checks
    # Given alleles: PASS or "." adds activity at its position, LowQual none.
    snvs g.vcf 10010:PASS 20000:LowQual 30000:.
    dbgloc='*#1' run g "${pair[@]}" "${caller[@]}" --min_init_tumor_lod 1e9 --given g.vcf.gz o.vcf.gz
    regions g
    in_piece g.pieces 10010 || fail "PASS record: no piece"
    in_piece g.pieces 30000 || fail "unfiltered record: no piece"
    in_piece g.pieces 20000 && fail "LowQual record made a piece"
    true
    ;;
  ownership)
    sharding_checks
    # Given SNVs every 60 b over 30,001-36,000 keep the activity up across the
    # shard starts of 2,000-b shards: the look-back must widen to cut as one run does.
    # shellcheck disable=SC2046
    snvs run.vcf $(seq -f '%.0f:PASS' 30001 60 36000)
    dbgloc='*#1' run r1 -t 1 "${pair[@]}" "${caller[@]}" --given run.vcf.gz o.vcf.gz
    regions r1
    in_piece r1.pieces 33001 || fail "no piece over 33,001"
    dbgloc='*#1' run r2 -t 3 --traverse_param 2000 "${pair[@]}" "${caller[@]}" --given run.vcf.gz o.vcf.gz
    regions r2
    cmp -s r1.pieces r2.pieces || fail "pieces differ with 2,000-b shards: $(diff r1.pieces r2.pieces)"
    grep -q 'warning: activity without a pause' r2.log && fail "look-back warning"
    true
    ;;
  assembly)
    # 24,707 (C>A, 4 of 46 tumor bases) loses its alternate k-mers to
    # min_base_qual_asm 20 (as VEverazerava2 does at that quality).
    dbgloc="$(sites "$s/somatic_truth.vcf.gz")#4" run a "${pair[@]}" "${caller[@]}" o.vcf.gz
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" "$s/somatic_truth.vcf.gz" a.log 0.1 47445 24707 ||
      fail "planted events missing from the haplotypes"
    # Given alleles (all PASS) are carried, 47,445 included.
    dbgloc="$(sites "$s/given.vcf.gz")#4" run g "${pair[@]}" "${caller[@]}" --given "$s/given.vcf.gz" g.vcf.gz
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" "$s/given.vcf.gz" g.log 0 ||
      fail "given alleles missing from the haplotypes"
    ;;
  modes)
    assembler_choice_checks
    # Given alleles force read threading, in mode 2 too.
    command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
    { zcat "$s/given.vcf.gz" | grep '^#'; printf 'w20\t5478\t.\tC\tG\t.\tPASS\t.\n'; } | bgzip > g.vcf.gz
    tabix -p vcf g.vcf.gz
    dbgloc='w20:5478-5478#4' run m "${near[@]}" "${caller[@]}" --assemble_mode 2 --given g.vcf.gz m.vcf.gz
    grep -q 'doFeatureAssemble=f doHCAssemble=t$' m.log || fail "given mode 2: $(grep doFeature m.log)"
    ;;
  given)
    command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
    # Only filtered given records at an active site: the region is dropped.
    { zcat "$s/given.vcf.gz" | grep '^#'; printf 'w20\t5478\t.\tC\tG\t.\tLowQual\t.\n'; } | bgzip > f.vcf.gz
    tabix -p vcf f.vcf.gz
    dbgloc='*#1' run f "${pair[@]:0:2}" --interval w20:5001-6000 "${pair[@]:2}" "${caller[@]}" --given f.vcf.gz f.vcf.gz.out.vcf.gz
    regions f
    [ -s f.pieces ] && fail "a region without given alleles processed: $(cat f.pieces)"
    # Odd records: symbolic REF, "*" and <NON_REF> and <*:DEL> alternates, lower
    # case, multi-allelic, one ending past the window.
    long=$(printf 'A%.0s' $(seq 1 400))
    { zcat "$s/given.vcf.gz" | grep '^#'
      printf 'w20\t3000\t.\t<DEL>\tA\t.\tPASS\t.\n'
      printf 'w20\t5232\t.\ta\tg\t.\tPASS\t.\n'
      printf 'w20\t5478\t.\tC\t<NON_REF>,*,<*:DEL>\t.\tPASS\t.\n'
      printf 'w20\t7230\t.\t%s\tA\t.\tPASS\t.\n' "$long"
      printf 'w20\t9652\t.\tG\tT,C,GAA\t.\tPASS\t.\n'
    } | bgzip > b.vcf.gz
    tabix -p vcf b.vcf.gz
    dbgloc='w20:5232-5232,w20:9652-9652#4' run b "${pair[@]}" "${caller[@]}" --given b.vcf.gz b.out.vcf.gz
    printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nw20\t5232\t.\tA\tG\t.\tPASS\t.\n' |
      bgzip > lower.vcf.gz
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" lower.vcf.gz b.log 0 || fail "lower-case given allele"
    printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nw20\t9652\t.\tG\tC\t.\tPASS\t.\nw20\t9652\t.\tG\tGAA\t.\tPASS\t.\n' |
      bgzip > multi.vcf.gz
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" multi.vcf.gz b.log 0 || fail "multi-allelic given record"
    ;;
  bad)
    bad_input_checks
    ;;
  mend)
    debug_lock_checks _TNnovoThrow
    ;;
  *) fail "unknown case $case" ;;
esac
