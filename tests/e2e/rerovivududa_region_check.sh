#!/usr/bin/env bash
# End-to-end checks of RErovivududa's locus activity and active regions on
# the simulated pair: the locus values against an independent pysam oracle
# (also at min_base_qual 29 and 30 and with short fragments), activity at
# planted and germline sites, the region pieces ("@" lines) and trimmed
# regions ("#" lines) across shardings and shard edges, the assembled
# haplotypes (dbgloc bit 4), the assembler choice, what reaches calcRegion
# (the test double _RErovivududaRegions), bad inputs, and the debug lock
# after a region that throws (_RErovivududaThrow).
# Usage: rerovivududa_region_check.sh DRIVER_WITH_TEST_ALGOS DATA WORKDIR CASE. Exits 77 without samtools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/somatic_region_lib.sh"
caller=(--algo RErovivududa --tumor_sample TUMOR --normal_sample NORMAL)
# The oracle on the log $1.log of the BAMs $2 and $3, at min_base_qual $4 (default 10).
oracle() {
  local status=0
  /usr/bin/python3 "$here/rerovivududa_scan_check.py" "$2" "$3" "$s/ref.fa" "$s/somatic_truth.vcf.gz" \
    "$s/germline_truth.vcf.gz" "$1.log" "${4:-10}" || status=$?
  [ $status = 77 ] && exit 77
  [ $status = 0 ] || fail "the locus values differ from the oracle on $1"
}
# Germline truth sites inside an "@" piece of $1.pieces.
germline_in_pieces() {
  local n=0
  for p in $(zcat "$s/germline_truth.vcf.gz" | awk '!/^#/ { print $2 }'); do
    if in_piece "$1.pieces" "$p"; then n=$((n + 1)); fi
  done
  echo $n
}

case $case in
  scan)
    dbgloc='*#64' run l "${pair[@]}" "${caller[@]}" "${scan[@]}" o.vcf.gz
    oracle l "$s/tumor.bam" "$s/normal.bam"
    # Deletions count as alternate evidence only at min_base_qual 29 or less.
    for q in 29 30; do
      dbgloc='*#64' run q$q "${pair[@]}" "${caller[@]}" "${scan[@]}" --min_base_qual $q o.vcf.gz
      oracle q$q "$s/tumor.bam" "$s/normal.bam" $q
    done
    # Inserts of 80 (cut at the fragment) before 20,000 and 150 (not cut) up
    # to 40,000, duplicates every tenth record, in the tumor.
    { samtools view -H "$s/tumor.bam"
      samtools view "$s/tumor.bam" | awk -F'\t' -v OFS='\t' '
        $9 != 0 && $4 < 40000 { t = $4 < 20000 ? 80 : 150; $9 = ($9 < 0 ? -t : t) }
        NR % 10 == 0 && int($2 / 1024) % 2 == 0 { $2 += 1024 } { print }'
    } | samtools view -b -o short.bam - && samtools index short.bam
    dbgloc='*#64' run f -r "$s/ref.fa" -i short.bam -i "$s/normal.bam" "${caller[@]}" "${scan[@]}" o.vcf.gz
    oracle f short.bam "$s/normal.bam"
    ;;
  active)
    activity_checks
    # No germline site is itself active; without the normal check every
    # heterozygous one is, "without normal".
    for p in $(zcat "$s/germline_truth.vcf.gz" | awk '!/^#/ { print $2 }'); do
      grep -q "^Locus w20:$p is active" a.log && fail "germline site $p active: $(grep "w20:$p " a.log)"
    done
    dbgloc='*#64' run g "${pair[@]}" "${caller[@]}" "${scan[@]}" --ignore_normal_lod_loc 1 o.vcf.gz
    grep -qE 'normal(Ref|Alt)Cnt=[1-9]' g.log && fail "normal counts with ignore_normal_lod_loc"
    for p in $(hets); do
      grep -qx "Locus w20:$p is active without normal." g.log || fail "ignore_normal_lod_loc: $(grep "w20:$p " g.log)"
    done
    ;;
  pieces)
    piece_checks
    # Germline sites lie in pieces only where errors nearby make a piece: at
    # min_base_qual 10 two errors of quality 11-20 at one position are
    # active (7 of 60 sites lie in such pieces); at 15, at most 5% do.
    dbgloc='*#1' run b "${pair[@]}" "${caller[@]}" --min_base_qual 15 o.vcf.gz
    regions b
    for p in $(planted); do in_piece b.pieces "$p" || fail "min_base_qual 15: planted site $p in no piece"; done
    n=$(germline_in_pieces b)
    [ $((n * 100)) -le 300 ] || fail "$n of 60 germline sites in pieces"
    ;;
  ownership)
    # The smallest shards only: their edges are the most (RErovivududa's
    # lifecycle case varies the shard size for the outputs).
    sharding_checks "-t 8 --traverse_param 10000"
    # The piece over 49,941 [a, b) with a shard edge S = a + 50 inside it: the
    # first shard, holding its start, processes it whole; the second does not.
    read -r a b < <(tr ':-' '  ' < one.pieces | awk '$2 <= 49941 && 49941 <= $3 { print $2, $3 }')
    S=$((a + 49))  # 1-based end of the first shard: the second starts at 0-based a - 1 + 50
    dbgloc='*#1' run e1 --shard "w20:1-$S" "${pair[@]}" "${caller[@]}" e1.vcf.gz
    dbgloc='*#1' run e2 --shard "w20:$((S + 1))-60000" "${pair[@]}" "${caller[@]}" e2.vcf.gz
    regions e1
    regions e2
    grep -q "^@w20:$a-$b " e1.pieces || fail "the straddling piece $a-$b not in the first shard: $(tail -3 e1.pieces)"
    grep -q "^@w20:$a-" e2.pieces && fail "the straddling piece in the second shard too"
    cat e1.pieces e2.pieces | sort -t: -k2,2n | cmp -s - one.pieces || fail "pieces differ across the edge at $S"
    ;;
  assembly)
    # Every planted event of fraction >= 0.1 in a dumped haplotype (47,445 has no read of MAPQ >= 20).
    dbgloc="$(sites "$s/somatic_truth.vcf.gz")#4" run a "${pair[@]}" "${caller[@]}" o.vcf.gz
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" "$s/somatic_truth.vcf.gz" a.log 0.1 47445 ||
      fail "planted events missing from the haplotypes"
    ;;
  modes)
    assembler_choice_checks
    ;;
  regions)
    # Every trimmed region reaches calcRegion once, with its piece, its
    # trimmed region, haplotypes and the piece's reads.
    dbgloc='*#1' run c "${pair[@]}" --algo _RErovivududaRegions "${caller[@]:2}" o.vcf.gz
    regions c
    grep '^calcRegion' c.log > c.calls || fail "no region reached calcRegion"
    [ "$(wc -l < c.calls)" = "$(wc -l < c.trimmed)" ] || fail "$(wc -l < c.calls) calls for $(wc -l < c.trimmed) trimmed"
    awk -F'\t' '$5 < 1 || $6 < 1 { exit 1 }' c.calls || fail "a call without haplotypes or reads: $(head -3 c.calls)"
    cut -f3 c.calls | sed 's/^/#/' | sort -t: -k2,2n | cmp -s - c.trimmed || fail "calls and trimmed lines differ"
    cut -f2 c.calls | sort -u | while read -r piece; do grep -q "^@$piece " c.pieces || fail "call of no piece $piece"; done
    # Clips of reads under region_min_map_qual stay out of assembly: with the
    # normal's reads at MAPQ 15 the region at 5,478 assembles the tumor's clips only.
    { samtools view -H "$s/normal.bam"; samtools view "$s/normal.bam" | awk -F'\t' -v OFS='\t' '$5 >= 20 { $5 = 15 } { print }'; } |
      samtools view -b -o lown.bam - && samtools index lown.bam
    near=(-r "$s/ref.fa" --interval w20:5001-6000 -i "$s/tumor.bam")
    dbgloc='w20:5478-5478#6' run h "${near[@]}" -i "$s/normal.bam" "${caller[@]}" o.vcf.gz
    dbgloc='w20:5478-5478#6' run w "${near[@]}" -i lown.bam "${caller[@]}" o.vcf.gz
    clips() { grep -cP '^R\d+\t[TN]\t\S+\t\d+\t\d+\t\d+\t[ACGTN]+\t\S+$' "$1" || true; }
    normals() { grep -cP '^R\d+\tN\t\S+\t\d+\t\d+\t\d+\t[ACGTN]+\t\S+$' "$1" || true; }
    reads() { grep -o '[0-9]* reads, doFeature' "$1" | head -1 | cut -d' ' -f1; }
    [ "$(normals h.log)" -gt 0 ] || fail "no normal clip at MAPQ 60"
    [ "$(normals w.log)" = 0 ] || fail "$(normals w.log) normal clips under region_min_map_qual"
    [ "$(reads w.log)" = "$(clips w.log)" ] || fail "assembly of $(reads w.log) clips, $(clips w.log) kept"
    [ "$(reads w.log)" = $(($(clips h.log) - $(normals h.log))) ] || fail "tumor clips differ: $(reads w.log)"
    grep -qP '^R\d+\tN\t' w.log || fail "the normal's reads left out of the region's reads"
    ;;
  bad)
    bad_input_checks
    # Every debug output at 8 threads.
    dbgloc='*#511' timeout 240 "$driver" -t 8 "${pair[@]:0:2}" --interval w20:1-20000 "${pair[@]:2}" "${caller[@]}" \
      x.vcf.gz 2>x.log || { tail x.log >&2; fail "dbgloc *#511 at -t 8"; }
    grep -q '^lociCalcSingleRead3 ' x.log || fail "no pass lines"
    grep -q '^haplotype after assembleReads:' x.log || fail "no assembly dump"
    ;;
  mend)
    debug_lock_checks _RErovivududaThrow
    ;;
  *) fail "unknown case $case" ;;
esac
