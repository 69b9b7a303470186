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
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
fail() { echo "FAILED: $*" >&2; exit 1; }
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
tn=(--algo _TNnovo --tumor_sample TUMOR --normal_sample NORMAL)
# Runs the driver with its standard error in $1.log.
run() {
  local log=$1; shift
  "$driver" "$@" 2>"$log.log" || { tail -20 "$log.log" >&2; fail "driver $*"; }
}
# The sorted "@" piece lines and "#" trimmed lines of a log into $1.pieces and $1.trimmed.
regions() {
  grep '^@w20:' "$1.log" | sort -t: -k2,2n > "$1.pieces" || true
  grep '^#w20:' "$1.log" | sort -t: -k2,2n > "$1.trimmed" || true
}
# 1-based POS of planted somatic sites with expected fraction >= 0.1. 47,445 (a
# 15-base insertion) has no supporting read of MAPQ >= 20 in the tumor.
planted() { zcat "$s/somatic_truth.vcf.gz" | awk '!/^#/ { split($8, a, "="); if (a[2] >= 0.1 && $2 != 47445) print $2 }'; }
hets() { zcat "$s/germline_truth.vcf.gz" | awk '!/^#/ && $10 == "0/1" { print $2 }'; }
# dbgloc list of the 1-based positions of a VCF.
sites() { zcat "$1" | awk '!/^#/ { printf "%sw20:%d-%d", (n++ ? "," : ""), $2, $2 }'; }
# Fails unless 1-based position $2 lies in an "@" piece of file $1.
in_piece() {
  tr ':-' '  ' < "$1" | awk -v p="$2" '$2 <= p && p <= $3 { found = 1 } END { exit !found }'
}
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
    dbgloc='*#64' run scan "${pair[@]}" "${tn[@]}" o.vcf.gz
    oracle "$s/tumor.bam" "$s/normal.bam"
    # Short fragments (insert 60 before 30,000) and duplicates (every tenth record) in the tumor.
    { samtools view -H "$s/tumor.bam"
      samtools view "$s/tumor.bam" | awk -F'\t' -v OFS='\t' '
        $4 < 30000 && $9 != 0 { $9 = ($9 < 0 ? -60 : 60) }
        NR % 10 == 0 && int($2 / 1024) % 2 == 0 { $2 += 1024 } { print }'
    } | samtools view -b -o short.bam - && samtools index short.bam
    dbgloc='*#64' run scan -r "$s/ref.fa" -i short.bam -i "$s/normal.bam" "${tn[@]}" s.vcf.gz
    oracle short.bam "$s/normal.bam"
    ;;
  active)
    dbgloc='*#64' run a "${pair[@]}" "${tn[@]}" o.vcf.gz
    for p in $(planted); do
      grep -qx "Locus w20:$p is active after check normal." a.log || fail "planted site $p: $(grep "w20:$p " a.log)"
    done
    n=0 quiet=0
    for p in $(hets); do
      n=$((n + 1))
      grep -q "^Locus w20:$p is active" a.log || quiet=$((quiet + 1))
    done
    [ $((quiet * 100)) -ge $((n * 95)) ] || fail "only $quiet of $n germline heterozygous sites inactive"
    dbgloc='*#64' run t -r "$s/ref.fa" -i "$s/tumor.bam" --algo _TNnovo --tumor_sample TUMOR t.vcf.gz
    for p in $(hets); do
      grep -qx "Locus w20:$p is active without normal." t.log || fail "tumor-only germline site $p: $(grep "w20:$p " t.log)"
    done
    ;;
  pieces)
    dbgloc='*#1' run p "${pair[@]}" "${tn[@]}" o.vcf.gz
    regions p
    [ -s p.pieces ] || fail "no pieces"
    tr ':-' '  ' < p.pieces | awk '$3 - $2 + 1 > 300 || $3 < $2 { exit 1 }' || fail "piece size: $(cat p.pieces)"
    for p in $(planted); do in_piece p.pieces "$p" || fail "planted site $p in no piece"; done
    # Pieces only inside the intervals; the 5-base gap around the deletion at 48,398 is never processed.
    iv=w20:1-48405,w20:48411-60000
    dbgloc='*#1' run i "${pair[@]:0:2}" --interval "$iv" "${pair[@]:2}" "${tn[@]}" o.vcf.gz
    regions i
    grep -qx '@w20:[0-9]*-48405 .*' i.pieces || fail "no piece ending at the first interval: $(cat i.pieces)"
    grep -q '^@w20:48411-' i.pieces || fail "no piece starting at the second interval: $(cat i.pieces)"
    tr ':-' '  ' < i.pieces | awk '$2 <= 48410 && $3 >= 48406 { exit 1 }' || fail "piece in the gap: $(cat i.pieces)"
    # Given alleles: PASS or "." adds activity at its position, LowQual none.
    snvs g.vcf 10010:PASS 20000:LowQual 30000:.
    dbgloc='*#1' run g "${pair[@]}" "${tn[@]}" --min_init_tumor_lod 1e9 --given g.vcf.gz o.vcf.gz
    regions g
    in_piece g.pieces 10010 || fail "PASS record: no piece"
    in_piece g.pieces 30000 || fail "unfiltered record: no piece"
    in_piece g.pieces 20000 && fail "LowQual record made a piece"
    true
    ;;
  ownership)
    dbgloc='*#1' run one -t 1 "${pair[@]}" "${tn[@]}" o.vcf.gz
    regions one
    { [ -s one.pieces ] && [ -s one.trimmed ]; } || fail "no regions"
    [ -z "$(uniq -d one.pieces)" ] || fail "piece twice: $(uniq -d one.pieces)"
    [ "$(tr ':-' '  ' < one.pieces | awk '$2 <= 49941 && 49941 <= $3' | wc -l)" = 1 ] || fail "49,941 not in one piece"
    for cfg in "-t 8 --traverse_param 1000000" "-t 8 --traverse_param 50000" "-t 8 --traverse_param 10000"; do
      # shellcheck disable=SC2086
      dbgloc='*#1' run two $cfg "${pair[@]}" "${tn[@]}" o.vcf.gz
      regions two
      cmp -s one.pieces two.pieces || fail "pieces differ with $cfg: $(diff one.pieces two.pieces)"
      cmp -s one.trimmed two.trimmed || fail "trimmed regions differ with $cfg: $(diff one.trimmed two.trimmed)"
    done
    : > four.log
    for range in 1-15000 15001-49950 49951-50050 50051-60000; do
      dbgloc='*#1' run part --shard "w20:$range" "${pair[@]}" "${tn[@]}" "p$range.vcf.gz"
      cat part.log >> four.log
    done
    regions four
    cmp -s one.pieces four.pieces || fail "pieces differ with four shards: $(diff one.pieces four.pieces)"
    cmp -s one.trimmed four.trimmed || fail "trimmed regions differ with four shards: $(diff one.trimmed four.trimmed)"
    # Given SNVs every 60 b over 30,001-36,000 keep the activity up across the
    # shard starts of 2,000-b shards: the look-back must widen to cut as one run does.
    # shellcheck disable=SC2046
    snvs run.vcf $(seq -f '%.0f:PASS' 30001 60 36000)
    dbgloc='*#1' run r1 -t 1 "${pair[@]}" "${tn[@]}" --given run.vcf.gz o.vcf.gz
    regions r1
    in_piece r1.pieces 33001 || fail "no piece over 33,001"
    dbgloc='*#1' run r2 -t 3 --traverse_param 2000 "${pair[@]}" "${tn[@]}" --given run.vcf.gz o.vcf.gz
    regions r2
    cmp -s r1.pieces r2.pieces || fail "pieces differ with 2,000-b shards: $(diff r1.pieces r2.pieces)"
    grep -q 'warning: activity without a pause' r2.log && fail "look-back warning"
    true
    ;;
  assembly)
    # 24,707 (C>A, 4 of 46 tumor bases) loses its alternate k-mers to
    # min_base_qual_asm 20 (as VEverazerava2 does at that quality).
    dbgloc="$(sites "$s/somatic_truth.vcf.gz")#4" run a "${pair[@]}" "${tn[@]}" o.vcf.gz
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" "$s/somatic_truth.vcf.gz" a.log 0.1 47445 24707 ||
      fail "planted events missing from the haplotypes"
    # Given alleles (all PASS) are carried, 47,445 included.
    dbgloc="$(sites "$s/given.vcf.gz")#4" run g "${pair[@]}" "${tn[@]}" --given "$s/given.vcf.gz" g.vcf.gz
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" "$s/given.vcf.gz" g.log 0 ||
      fail "given alleles missing from the haplotypes"
    ;;
  modes)
    near=("${pair[@]:0:2}" --interval w20:5001-6000 "${pair[@]:2}")
    # The assemblers per mode at the 5,478 region ("fg hc"), depth below and above resample_depth.
    for row in "0 f t f t" "1 f t t f" "2 t f t f" "3 t t t t" "4 f t t f" "5 f f f f" "9 f t t f"; do
      read -r m fg hc deepfg deephc <<< "$row"
      dbgloc='w20:5478-5478#4' run m "${near[@]}" "${tn[@]}" --assemble_mode "$m" m.vcf.gz
      grep -q "doFeatureAssemble=$fg doHCAssemble=$hc\$" m.log || fail "assemble_mode $m: $(grep doFeature m.log)"
      dbgloc='w20:5478-5478#4' run m "${near[@]}" "${tn[@]}" --assemble_mode "$m" --resample_depth 10 m.vcf.gz
      grep -q "doFeatureAssemble=$deepfg doHCAssemble=$deephc\$" m.log ||
        fail "assemble_mode $m deep: $(grep doFeature m.log)"
    done
    # 9: the multi-k-mer assembler with the smallest k-mer size.
    dbgloc='w20:5478-5478#4' run m "${near[@]}" "${tn[@]}" --assemble_mode 9 --kmer_sizes 25,12 m.vcf.gz
    grep -q 'MultiKmerAssembler::runLocalAssembly_ .* minKmerSize=12 ' m.log || fail "mode 9: no multi-k-mer assembly"
    # Bit 2: the region's reads and clips; bit 32: the trimmer's dump.
    dbgloc='w20:5478-5478#34' run d "${near[@]}" "${tn[@]}" d.vcf.gz
    [ "$(grep -c '^org reads$' d.log)" = 1 ] || fail "org reads lines: $(grep -c '^org reads$' d.log)"
    grep -qP '^R0\t[TN]\t\S+\t\d+\t\d+\t[ACGTN]+\t\S+\t[0-9MIDNSHP=X]+$' d.log || fail "no read line"
    grep -qP '^R0\t[TN]\t\S+\t\d+\t\d+\t\d+\t[ACGTN]+\t\S+$' d.log || fail "no clip line"
    grep -q '^after trim :$' d.log || fail "no trim dump"
    # 5 assembles nothing, so nothing is trimmed.
    dbgloc='*#1' run n "${near[@]}" "${tn[@]}" --assemble_mode 5 n.vcf.gz
    regions n
    [ -s n.pieces ] || fail "mode 5: no pieces"
    [ -s n.trimmed ] && fail "mode 5: trimmed regions $(head -3 n.trimmed)"
    # Given alleles force read threading, in mode 2 too.
    command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
    { zcat "$s/given.vcf.gz" | grep '^#'; printf 'w20\t5478\t.\tC\tG\t.\tPASS\t.\n'; } | bgzip > g.vcf.gz
    tabix -p vcf g.vcf.gz
    dbgloc='w20:5478-5478#4' run m "${near[@]}" "${tn[@]}" --assemble_mode 2 --given g.vcf.gz m.vcf.gz
    grep -q 'doFeatureAssemble=f doHCAssemble=t$' m.log || fail "given mode 2: $(grep doFeature m.log)"
    ;;
  given)
    command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
    # Only filtered given records at an active site: the region is dropped.
    { zcat "$s/given.vcf.gz" | grep '^#'; printf 'w20\t5478\t.\tC\tG\t.\tLowQual\t.\n'; } | bgzip > f.vcf.gz
    tabix -p vcf f.vcf.gz
    dbgloc='*#1' run f "${pair[@]:0:2}" --interval w20:5001-6000 "${pair[@]:2}" "${tn[@]}" --given f.vcf.gz f.vcf.gz.out.vcf.gz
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
    dbgloc='w20:5232-5232,w20:9652-9652#4' run b "${pair[@]}" "${tn[@]}" --given b.vcf.gz b.out.vcf.gz
    printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nw20\t5232\t.\tA\tG\t.\tPASS\t.\n' |
      bgzip > lower.vcf.gz
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" lower.vcf.gz b.log 0 || fail "lower-case given allele"
    printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nw20\t9652\t.\tG\tC\t.\tPASS\t.\nw20\t9652\t.\tG\tGAA\t.\tPASS\t.\n' |
      bgzip > multi.vcf.gz
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" multi.vcf.gz b.log 0 || fail "multi-allelic given record"
    ;;
  bad)
    # A contig without reads, and reads from the contig start (the small pair on chr1).
    run e -r "$data/vc_ref.fa" -i "$data/onco/tumor.bam" -i "$data/onco/normal.bam" "${tn[@]}" e.vcf.gz
    # Every read under MAPQ 20: nothing is active.
    { samtools view -H "$s/tumor.bam"; samtools view "$s/tumor.bam" w20:5001-6000 | awk -F'\t' -v OFS='\t' '{ $5 = 10; print }'; } |
      samtools view -b -o lowq.bam - && samtools index lowq.bam
    dbgloc='*#64' run q -r "$s/ref.fa" -i lowq.bam --interval w20:5001-6000 --algo _TNnovo --tumor_sample TUMOR q.vcf.gz
    grep -q 'is active' q.log && fail "active with every read under MAPQ 20"
    # Reads without a read group: the read layer refuses them with the read's name, and no output is left.
    { samtools view -H "$s/tumor.bam"
      samtools view "$s/tumor.bam" w20:5001-6000 | awk -F'\t' -v OFS='\t' 'NR % 2 { sub(/\tRG:Z:[^\t]*/, "") } { print }'
    } | samtools view -b -o norg.bam - && samtools index norg.bam
    if "$driver" -r "$s/ref.fa" -i norg.bam --interval w20:5001-6000 --algo _TNnovo --tumor_sample TUMOR r.vcf.gz 2>r.log; then
      fail "reads without a read group accepted"
    fi
    grep -q 'from norg.bam has no readgroup' r.log || fail "no read-group message: $(tail -2 r.log)"
    [ ! -e r.vcf.gz ] || fail "an output left by a refused input"
    # N runs next to the SNVs at 5,478 and 7,230 (lines of 60 bases).
    awk '/^>/ { print; next } { if (NR == 92 || NR == 122) gsub(/[ACGTacgt]/, "N"); print }' "$s/ref.fa" > nref.fa
    samtools faidx nref.fa
    dbgloc='*#64' run n -r nref.fa -i "$s/tumor.bam" -i "$s/normal.bam" --interval w20:4001-8000 "${tn[@]}" n.vcf.gz
    awk -F'[: ]' '/^At locus w20:/ && $4 >= 5401 && $4 <= 5460 { exit 1 }' n.log ||
      fail "a position of the N run scanned as a candidate"
    # About 5,000x in one region: bounded time.
    { samtools view -H "$s/tumor.bam"
      samtools view "$s/tumor.bam" w20:5470-5490 | awk -F'\t' -v OFS='\t' '{ for (i = 0; i < 125; i++) { $1 = "d" i "_" NR; print } }'
    } | samtools sort -o deep.bam - && samtools index deep.bam
    dbgloc='w20:5478#1' timeout 240 "$driver" -r "$s/ref.fa" -i deep.bam --interval w20:5001-6000 --algo _TNnovo \
      --tumor_sample TUMOR deep.vcf.gz 2>deep.log || { tail deep.log >&2; fail "5000x depth"; }
    grep '^#w20:' deep.log | tr ':-' '  ' | awk '$2 <= 5478 && 5478 <= $3 { found = 1 } END { exit !found }' ||
      fail "no trimmed region over the deep SNV: $(grep '^[@#]' deep.log)"
    # A malformed dbgloc: no diagnostics for its bad pieces, and the run goes on.
    dbgloc='w20:x-,w20:5478-5478#abc' run m "${pair[@]:0:2}" --interval w20:5001-6000 "${pair[@]:2}" "${tn[@]}" m.vcf.gz
    grep -q '^At locus' m.log && fail "locus lines at debug level 0"
    # A reference that ends before its index says: an error naming the file and the contig, no output.
    head -c 30000 "$s/ref.fa" > cut.fa
    cp "$s/ref.fa.fai" cut.fa.fai
    if "$driver" -r cut.fa -i "$s/tumor.bam" -i "$s/normal.bam" "${tn[@]}" c.vcf.gz 2>c.log; then
      fail "a truncated reference accepted"
    fi
    grep -q "_TNnovo: failed to read contig w20 of reference cut.fa" c.log || fail "reference error: $(tail -3 c.log)"
    [ ! -e c.vcf.gz ] || fail "an output left by a failed run"
    ;;
  mend)
    # Every region reaching calcRegion throws and is caught; with the debug
    # lock left held the next matching region would wait for ever.
    dbgloc='*#1' timeout 120 "$driver" -t 2 "${pair[@]}" --algo _TNnovoThrow --tumor_sample TUMOR \
      --normal_sample NORMAL o.vcf.gz 2>t.log || { tail t.log >&2; fail "run with throwing regions"; }
    [ "$(grep -c '^thrown' t.log)" -ge 2 ] || fail "fewer than two thrown regions"
    [ "$(grep -c '^thrown' t.log)" = "$(grep -c '^#w20:' t.log)" ] || fail "a trimmed region did not reach calcRegion"
    ;;
  *) fail "unknown case $case" ;;
esac
