#!/usr/bin/env bash
# End-to-end checks of the somatic caller's active-region processing on the
# simulated pair: region ownership across shardings (level-1 region lines and
# trimmed regions), planted and given events in the assembled haplotypes
# (level-4 dumps), the assembler choice per assemble_mode, bad inputs, and the
# diagnostics lock after a region that throws.
# Usage: onco_region_check.sh DRIVER DATA WORKDIR CASE. Exits 77 without samtools.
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
tn=(--algo VEverazerava2 --tumor_sample TUMOR --normal_sample NORMAL)
# Runs the caller with dbgloc level 1; the sorted region lines go to $1.regions, the trimmed ones to $1.trimmed.
regions() {
  local out=$1; shift
  dbgloc='*#1' "$driver" "$@" 2>run.log || { tail -20 run.log >&2; fail "driver $*"; }
  grep -P '^w20\t\d+\t\d+\tsize=\d+\t1\.00000$' run.log | sort -k2,2n > "$out.regions" || true
  grep -P '^#w20:\d+-\d+$' run.log | sort -t: -k2,2n > "$out.trimmed" || true
}
# dbgloc list of the 1-based positions of a VCF.
sites() { zcat "$1" | awk '!/^#/ { printf "%sw20:%d-%d", (n++ ? "," : ""), $2, $2 }'; }

case $case in
  ownership)
    regions one -t 1 --traverse_param 1000000 "${pair[@]}" "${tn[@]}" o.vcf.gz
    [ -s one.regions ] && [ -s one.trimmed ] || fail "no regions"
    [ -z "$(uniq -d one.regions)" ] || fail "region twice: $(uniq -d one.regions)"
    # The region of the SNV at 49,941 and the 50,000 shard edge; 49,950 and 48,400 cut inside regions.
    grep -qP '^w20\t499\d\d\t' one.regions || fail "no region at 49,941"
    # Shards that cut the 60-kb contig (one of 1 Mb is the whole contig, as at -t 1).
    for cfg in "-t 8 --traverse_param 50000" "-t 3 --traverse_param 48400"; do
      # shellcheck disable=SC2086
      regions two $cfg "${pair[@]}" "${tn[@]}" o.vcf.gz
      cmp -s one.regions two.regions || fail "regions differ with $cfg: $(diff one.regions two.regions)"
      cmp -s one.trimmed two.trimmed || fail "trimmed regions differ with $cfg: $(diff one.trimmed two.trimmed)"
    done
    for edge in 50000 49950; do
      regions a --shard "w20:1-$edge" "${pair[@]}" "${tn[@]}" a.vcf.gz
      regions b -t 4 --shard "w20:$((edge + 1))-60000" "${pair[@]}" "${tn[@]}" b.vcf.gz
      sort -k2,2n a.regions b.regions > ab.regions
      sort -t: -k2,2n a.trimmed b.trimmed > ab.trimmed
      cmp -s one.regions ab.regions || fail "regions differ with shards at $edge: $(diff one.regions ab.regions)"
      cmp -s one.trimmed ab.trimmed || fail "trimmed differ with shards at $edge: $(diff one.trimmed ab.trimmed)"
    done
    ;;
  assembly)
    # 47,445 has two supporting reads of MAPQ >= 20 in the tumor: not active, so in no region.
    dbgloc="$(sites "$s/somatic_truth.vcf.gz")#4" "$driver" "${pair[@]}" "${tn[@]}" o.vcf.gz 2>a.log ||
      { tail a.log >&2; fail "driver"; }
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" "$s/somatic_truth.vcf.gz" a.log 0.1 47445 ||
      fail "planted events missing from the haplotypes"
    # Given alleles (all PASS) are carried, 47,445 included.
    dbgloc="$(sites "$s/given.vcf.gz")#4" "$driver" "${pair[@]}" "${tn[@]}" --given "$s/given.vcf.gz" g.vcf.gz \
      2>g.log || { tail g.log >&2; fail "driver --given"; }
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" "$s/given.vcf.gz" g.log 0 ||
      fail "given alleles missing from the haplotypes"
    # A filtered record is used only with --given_include_all 1.
    command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
    { zcat "$s/given.vcf.gz" | grep '^#'; printf 'w20\t38565\t.\tG\tA\t.\tLowQual\t.\n'; } > f.vcf
    bgzip -f f.vcf && tabix -p vcf f.vcf.gz
    dbgloc='w20:38565-38565#4' "$driver" "${pair[@]}" "${tn[@]}" --given f.vcf.gz f1.vcf.gz 2>f1.log
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" f.vcf.gz f1.log 0 >/dev/null &&
      fail "a LowQual given allele was used"
    dbgloc='w20:38565-38565#4' "$driver" "${pair[@]}" "${tn[@]}" --given f.vcf.gz --given_include_all 1 f2.vcf.gz 2>f2.log
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" f.vcf.gz f2.log 0 || fail "given_include_all"
    ;;
  modes)
    near=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam" --interval w20:5001-6000)
    # Assemblers per mode at the 5,478 region (depth far below resample_depth): "fg hc" flags.
    for pair_ in "0 f t" "1 f t" "2 t f" "3 t t" "4 f t" "5 f f" "8 f t" "9 f t" "12 f t" "13 f f"; do
      read -r m fg hc <<< "$pair_"
      dbgloc='w20:5478-5478#5' "$driver" "${near[@]}" "${tn[@]}" --assemble_mode "$m" m.vcf.gz 2>m.log ||
        { tail m.log >&2; fail "assemble_mode $m"; }
      grep -q "doFeatureAssemble=$fg doHCAssemble=$hc\$" m.log || fail "assemble_mode $m: $(grep doFeature m.log)"
    done
    # 4 at or above resample_depth: the feature-graph assembler alone.
    dbgloc='w20:5478-5478#5' "$driver" "${near[@]}" "${tn[@]}" --assemble_mode 4 --resample_depth 10 m.vcf.gz 2>m.log
    grep -q 'doFeatureAssemble=t doHCAssemble=f$' m.log || fail "mode 4 deep: $(grep doFeature m.log)"
    # 5 and 13 assemble nothing, so no region is trimmed for calcRegion.
    for m in 5 13; do
      regions n "${near[@]}" "${tn[@]}" --assemble_mode $m n.vcf.gz
      [ -s n.regions ] || fail "mode $m: no regions"
      [ -s n.trimmed ] && fail "mode $m: trimmed regions $(head -3 n.trimmed)"
    done
    true
    ;;
  bad)
    command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
    # Given records: symbolic REF, "*" and <NON_REF> alternates, lower case, one ending past the window.
    long=$(printf 'A%.0s' $(seq 1 400))
    { zcat "$s/given.vcf.gz" | grep '^#'
      printf 'w20\t3000\t.\t<DEL>\tA\t.\tPASS\t.\n'
      printf 'w20\t5232\t.\ta\tg\t.\tPASS\t.\n'
      printf 'w20\t5478\t.\tC\t<NON_REF>,*\t.\tPASS\t.\n'
      printf 'w20\t7230\t.\t%s\tA\t.\tPASS\t.\n' "$long"
    } > b.vcf
    bgzip -f b.vcf && tabix -p vcf b.vcf.gz
    dbgloc='w20:5232-5232#4' "$driver" "${pair[@]}" "${tn[@]}" --given b.vcf.gz b.out.vcf.gz 2>b.log ||
      { tail b.log >&2; fail "odd given records"; }
    printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nw20\t5232\t.\tA\tG\t.\tPASS\t.\n' |
      bgzip > lower.vcf.gz
    /usr/bin/python3 "$here/onco_region_haps.py" "$s/ref.fa" lower.vcf.gz b.log 0 || fail "lower-case given allele"
    # Every read chimeric (insert 1,000,000), reads of 8 bases, N runs in the reference.
    samtools view -h "$s/tumor.bam" w20:5000-6000 | awk -F'\t' -v OFS='\t' '!/^@/ { $9 = ($9 < 0 ? -1000000 : 1000000) } { print }' |
      samtools sort -o chim.bam - && samtools index chim.bam
    dbgloc='w20:5478#1' "$driver" -r "$s/ref.fa" -i chim.bam --interval w20:5001-6000 --algo VEverazerava2 \
      --tumor_sample TUMOR c.vcf.gz 2>c.log || { tail c.log >&2; fail "chimeric reads"; }
    samtools view -h "$s/tumor.bam" w20:5000-6000 |
      awk -F'\t' -v OFS='\t' '!/^@/ { $6 = "8M"; $10 = substr($10, 1, 8); $11 = substr($11, 1, 8); $9 = 0 } { print }' |
      samtools sort -o short.bam - && samtools index short.bam
    "$driver" -r "$s/ref.fa" -i short.bam --interval w20:5001-6000 --algo VEverazerava2 --tumor_sample TUMOR \
      --min_init_tumor_lod 0 sh.vcf.gz 2>sh.log || { tail sh.log >&2; fail "short reads"; }
    # Lines of 60 bases: 5,401-5,460 and 7,201-7,260 become N, next to the SNVs at 5,478 and 7,230.
    awk '/^>/ { print; next } { if (NR == 92 || NR == 122) gsub(/[ACGTacgt]/, "N"); print }' "$s/ref.fa" > nref.fa
    samtools faidx nref.fa
    dbgloc='*#1' "$driver" -r nref.fa -i "$s/tumor.bam" -i "$s/normal.bam" --interval w20:4001-8000 "${tn[@]}" \
      nr.vcf.gz 2>nr.log || { tail nr.log >&2; fail "N runs in the reference"; }
    # About 5,000x in one region: bounded time.
    { samtools view -H "$s/tumor.bam"
      samtools view "$s/tumor.bam" w20:5470-5490 | awk -F'\t' -v OFS='\t' '{ for (i = 0; i < 125; i++) { $1 = "d" i "_" NR; print } }'
    } | samtools sort -o deep.bam - && samtools index deep.bam
    dbgloc='w20:5478#1' timeout 240 "$driver" -r "$s/ref.fa" -i deep.bam --interval w20:5001-6000 --algo VEverazerava2 \
      --tumor_sample TUMOR deep.vcf.gz 2>deep.log || { tail deep.log >&2; fail "5000x depth"; }
    grep '^#w20:' deep.log | tr ':-' '  ' | awk '$2 <= 5478 && 5478 <= $3 { found = 1 } END { exit !found }' ||
      fail "no trimmed region over the deep SNV: $(grep '^#' deep.log)"
    # A region without reads: a given allele on a contig without reads.
    printf '##fileformat=VCFv4.2\n##contig=<ID=chr1,length=8000>\n##contig=<ID=chr2,length=4000>\n' > gv.vcf
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr2\t2000\t.\tC\tA\t.\tPASS\t.\n' >> gv.vcf
    bgzip -f gv.vcf && tabix -p vcf gv.vcf.gz
    dbgloc='*#1' "$driver" -r "$data/vc_ref.fa" -i "$data/onco/tumor.bam" --interval chr2 --algo VEverazerava2 \
      --tumor_sample TUMOR --given gv.vcf.gz e.vcf.gz 2>e.log || { tail e.log >&2; fail "region without reads"; }
    grep -qP '^chr2\t19\d\d\t' e.log || fail "no region at the given site: $(grep -P '^chr2\t' e.log)"
    ;;
  mend)
    # DRIVER has the test algos: every region reaching calcRegion throws and is caught; with the
    # diagnostics lock left held the next matching region would wait for ever.
    dbgloc='*#1' timeout 120 "$driver" -t 2 "${pair[@]}" --algo TestSomaticRegionThrow --tumor_sample TUMOR \
      --normal_sample NORMAL o.vcf.gz 2>t.log || { tail t.log >&2; fail "run with throwing regions"; }
    [ "$(grep -c '^thrown' t.log)" -ge 2 ] || fail "fewer than two thrown regions"
    [ "$(grep -c '^thrown' t.log)" = "$(grep -c '^#w20:' t.log)" ] || fail "a trimmed region did not reach calcRegion"
    ;;
  *) fail "unknown case $case" ;;
esac
