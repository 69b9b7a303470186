#!/usr/bin/env bash
# End-to-end checks of the somatic caller's activity pass on the simulated
# pair: callable count against samtools depth, the per-locus dbgloc lines at
# planted sites, and the active-region pieces (recorded by the test-only
# TestSomaticRegions algo) across shardings and intervals.
# Usage: onco_activity_check.sh DRIVER_WITH_TEST_ALGOS DATA WORKDIR CASE. Exits 77 without samtools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
fail() { echo "FAILED: $*" >&2; exit 1; }
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
tn=(--tumor_sample TUMOR --normal_sample NORMAL)
# The caller stops after the activity pass (regions found, nothing assembled):
# every check here reads that pass alone.
ve=(--algo VEverazerava2 --assemble_mode 5)
callable() { awk '$1 == "callable" { print $2 }' "$1.stats"; }
# Runs the recorder; the sorted pieces go to the file named first.
pieces() {
  local out=$1; shift
  "$driver" "$@" 2>run.log || { cat run.log >&2; fail "driver $*"; }
  grep '^piece' run.log | sort -k3,3n -k4,4n > "$out" || true
}
# 1-based POS of planted somatic sites with expected fraction >= 0.1.
planted() { zcat "$s/somatic_truth.vcf.gz" | awk '!/^#/ { split($8, a, "="); if (a[2] >= 0.1) print $2 }'; }
# 47,445 (a 15-base insertion) has two supporting reads of MAPQ >= 20 in the
# tumor: too little evidence for the quick log-odds.
thin=47445

case $case in
  callable)
    # No activity and no palindrome clipping: exactly the positions of depth >= 10 over both BAMs.
    want=$(samtools depth -a -J -Q 20 "$s/tumor.bam" "$s/normal.bam" | awk '$3 + $4 >= 10' | wc -l)
    "$driver" "${pair[@]}" "${ve[@]}" "${tn[@]}" --min_init_tumor_lod 1e9 --trim_itr_errors 0 a.vcf.gz 2>/dev/null
    [ "$(callable a.vcf.gz)" = "$want" ] || fail "callable $(callable a.vcf.gz), samtools depth $want"
    # Defaults: plus the active positions below depth 10.
    dbgloc='*#1' "$driver" "${pair[@]}" "${ve[@]}" "${tn[@]}" --trim_itr_errors 0 b.vcf.gz 2>b.log
    awk '/ is active$/ { print $2 }' b.log | sort -u > active.txt
    low=$(samtools depth -a -J -Q 20 "$s/tumor.bam" "$s/normal.bam" | awk '$3 + $4 < 10 { print $2 }' | grep -cxFf active.txt || true)
    [ "$(callable b.vcf.gz)" = "$((want + low))" ] || fail "callable $(callable b.vcf.gz), want $want + $low"
    # The small pair has shallow edges: there active positions below depth 10 count too.
    d=$data/onco
    dbgloc='*#1' "$driver" -r "$data/vc_ref.fa" -i "$d/tumor.bam" -i "$d/normal.bam" "${ve[@]}" "${tn[@]}" \
      --trim_itr_errors 0 v.vcf.gz 2>v.log
    awk '/ is active$/ { print $1 "\t" $2 }' v.log | sort -u > vactive.txt
    samtools depth -a -J -Q 20 "$d/tumor.bam" "$d/normal.bam" > vdepth.txt
    vwant=$(awk '$3 + $4 >= 10' vdepth.txt | wc -l)
    vlow=$(awk '$3 + $4 < 10 { print $2 }' vdepth.txt | grep -cxFf <(cut -f2 vactive.txt) || true)
    [ "$vlow" -gt 0 ] || fail "no active position below depth 10 in the small pair"
    [ "$(callable v.vcf.gz)" = "$((vwant + vlow))" ] || fail "small pair callable $(callable v.vcf.gz), want $vwant + $vlow"
    # The same count for every sharding.
    for cfg in "-t 8 --traverse_param 50000" "-t 3 --traverse_param 7000"; do
      # shellcheck disable=SC2086
      "$driver" $cfg "${pair[@]}" "${ve[@]}" "${tn[@]}" --trim_itr_errors 0 c.vcf.gz 2>/dev/null
      [ "$(callable c.vcf.gz)" = "$(callable b.vcf.gz)" ] || fail "callable $(callable c.vcf.gz) with $cfg"
    done
    ;;
  active)
    dbgloc='*#1' "$driver" "${pair[@]}" "${ve[@]}" "${tn[@]}" o.vcf.gz 2>o.log
    for p in $(planted); do
      [ "$p" = $thin ] && continue
      grep -qx "Locus $p is active" o.log || fail "planted site $p not active: $(grep "ocus $p " o.log)"
    done
    # Germline heterozygous SNVs are seen in the normal.
    for p in $(zcat "$s/germline_truth.vcf.gz" | awk '!/^#/ && length($4) == 1 && length($5) == 1 && $10 == "0/1" { print $2 }'); do
      grep -q "^At locus $p normalAltCount=" o.log || fail "germline het $p: no normalAltCount line"
      grep -q "^Locus $p is not active due to normalAltCount" o.log || fail "germline het $p active"
    done
    # Tumor-only: resource sites of AF above 0.01 and panel sites are not candidates (19,819 is in both).
    to=("-r" "$s/ref.fa" -i "$s/tumor.bam" "${ve[@]}" --tumor_sample TUMOR
        --germline_vcf "$s/germline_resource.vcf.gz" --pon "$s/pon.vcf.gz" --min_init_tumor_lod 0)
    dbgloc='*#1' "$driver" "${to[@]}" t.vcf.gz 2>t.log
    for p in 2279 4400 5129; do
      grep -q "^Locus $p is not active due to germline af " t.log || fail "resource site $p"
    done
    for p in 24933 51610; do
      grep -qx "Locus $p is not active due to pon" t.log || fail "panel site $p"
    done
    dbgloc='*#1' "$driver" "${to[@]}" --call_pon_sites t2.vcf.gz 2>t2.log
    for p in 24933 51610; do grep -qx "Locus $p is active" t2.log || fail "call_pon_sites $p"; done
    # A malformed dbgloc: a warning, and the run goes on without diagnostics.
    dbgloc='w20:x-#1' "$driver" "${pair[@]}" "${ve[@]}" "${tn[@]}" m.vcf.gz 2>m.log ||
      fail "malformed dbgloc stopped the run"
    grep -qF 'warning: ignoring malformed dbgloc "w20:x-#1"' m.log || fail "no dbgloc warning"
    grep -q '^At locus' m.log && fail "diagnostics with a malformed dbgloc"
    # Level 0x80: a pileup dump of both samples for the matching steps only.
    dbgloc='w20:48390-48400#128' "$driver" "${pair[@]}" "${ve[@]}" "${tn[@]}" u.vcf.gz 2>u.log
    [ "$(grep -c '^S Tumor pileup :$' u.log)" = 1 ] || fail "tumor pileup dumps: $(grep -c '^S Tumor' u.log)"
    grep -q '^S Normal pileup :$' u.log || fail "no normal pileup dump"
    grep -qE '^w20-[0-9]+ [0-9]+ [ACGTND] [0-9]+ [RN]$' u.log || fail "no pileup line"
    # A resource AF equal to max_germline_af does not flag the site (2,279 is AF=0.4760).
    dbgloc='w20:2279#1' "$driver" "${to[@]}" --max_germline_af 0.476 e.vcf.gz 2>e.log
    grep -q "^Locus 2279 is not active due to germline" e.log && fail "AF equal to max_germline_af flagged"
    grep -qx "Locus 2279 is active" e.log || fail "2279 with max_germline_af 0.476: $(grep 'ocus 2279 ' e.log)"
    true
    ;;
  bad)
    command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
    # A germline record without AF counts as frequency 0; an empty panel flags nothing.
    zcat "$s/germline_resource.vcf.gz" | grep '^#' > g.vcf
    printf 'w20\t2279\t.\tG\tC\t.\tPASS\tDP=5\n' >> g.vcf
    zcat "$s/pon.vcf.gz" | grep '^#' > pon.vcf
    bgzip -f g.vcf && tabix -p vcf g.vcf.gz && bgzip -f pon.vcf && tabix -p vcf pon.vcf.gz
    dbgloc='w20:2279#1' "$driver" -r "$s/ref.fa" -i "$s/tumor.bam" "${ve[@]}" --tumor_sample TUMOR \
      --germline_vcf g.vcf.gz --pon pon.vcf.gz n.vcf.gz 2>n.log || { cat n.log >&2; fail "germline without AF"; }
    grep -qx "Locus 2279 is active" n.log || fail "germline record without AF: $(grep 'ocus 2279 ' n.log)"
    # A contig without reads (chr2) and reads from the contig start: the run is clean and counts nothing there.
    "$driver" -r "$data/vc_ref.fa" -i "$data/onco/tumor.bam" --interval chr2 "${ve[@]}" --tumor_sample TUMOR \
      e.vcf.gz 2>e.log || { cat e.log >&2; fail "contig without reads"; }
    [ "$(callable e.vcf.gz)" = 0 ] || fail "callable on a contig without reads: $(callable e.vcf.gz)"
    # A given allele there is active all the same, and still counts nothing as callable.
    printf '##fileformat=VCFv4.2\n##contig=<ID=chr1,length=8000>\n##contig=<ID=chr2,length=4000>\n' > gv.vcf
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr2\t2000\t.\tC\tA\t.\tPASS\t.\n' >> gv.vcf
    bgzip -f gv.vcf && tabix -p vcf gv.vcf.gz
    pieces gv.txt -r "$data/vc_ref.fa" -i "$data/onco/tumor.bam" --interval chr2 --algo TestSomaticRegions \
      --tumor_sample TUMOR --given gv.vcf.gz gvo.vcf.gz
    awk '$2 == "chr2" && $3 < 2000 && 2000 <= $4 { found = 1 } END { exit !found }' gv.txt || fail "given site: $(cat gv.txt)"
    [ "$(callable gvo.vcf.gz)" = 0 ] || fail "given alleles counted as callable: $(callable gvo.vcf.gz)"
    # About 5,000x: the tumor reads over 5,478 copied 125 times under new names.
    { samtools view -H "$s/tumor.bam"
      samtools view "$s/tumor.bam" w20:5470-5490 | awk -F'\t' -v OFS='\t' '{ for (i = 0; i < 125; i++) { $1 = "d" i "_" NR; print } }'
    } | samtools sort -o deep.bam - && samtools index deep.bam
    dbgloc='w20:5478#1' "$driver" -r "$s/ref.fa" -i deep.bam --interval w20:5001-6000 "${ve[@]}" \
      --tumor_sample TUMOR deep.vcf.gz 2>deep.log || { cat deep.log >&2; fail "5000x depth"; }
    grep -qE '^At locus 5478 tumorAltCount=[0-9]{4} ' deep.log || fail "deep pileup: $(grep 'ocus 5478 ' deep.log)"
    grep -qx "Locus 5478 is active" deep.log || fail "deep site not active"
    ;;
  lod)
    # The printed tumorLOD at 20 isolated SNV sites against an independent pysam/scipy computation.
    dbgloc='*#1' "$driver" "${pair[@]}" "${ve[@]}" "${tn[@]}" --trim_itr_errors 0 l.vcf.gz 2>l.log
    status=0
    /usr/bin/python3 "$(dirname "$0")/onco_tumor_lod_check.py" "$s/tumor.bam" "$s/ref.fa" \
      "$s/somatic_truth.vcf.gz" "$s/germline_truth.vcf.gz" l.log || status=$?
    [ $status = 77 ] && exit 77
    [ $status = 0 ] || fail "tumorLOD differs from the independent computation"
    ;;
  pieces)
    pieces p1.txt -t 1 --traverse_param 1000000 "${pair[@]}" --algo TestSomaticRegions "${tn[@]}" o.vcf.gz
    [ -s p1.txt ] || fail "no pieces"
    awk '$4 - $3 > 300 || $4 <= $3 { exit 1 }' p1.txt || fail "piece size: $(cat p1.txt)"
    for p in $(planted); do
      [ "$p" = $thin ] && continue
      awk -v p="$p" '$3 < p && p <= $4 { found = 1 } END { exit !found }' p1.txt || fail "planted site $p in no piece"
    done
    # 48,400 puts a shard edge inside the active region of the deletion at 48,398.
    for cfg in "-t 8 --traverse_param 1000000" "-t 8 --traverse_param 50000" "-t 1 --traverse_param 50000" \
        "-t 8 --traverse_param 5000" "-t 3 --traverse_param 48400"; do
      # shellcheck disable=SC2086
      pieces p2.txt $cfg "${pair[@]}" --algo TestSomaticRegions "${tn[@]}" o.vcf.gz
      cmp -s p1.txt p2.txt || fail "pieces differ with $cfg: $(diff p1.txt p2.txt)"
    done
    # Given alleles make their spans active even where the tumor shows nothing.
    pieces g.txt "${pair[@]}" --algo TestSomaticRegions "${tn[@]}" --min_init_tumor_lod 1e9 --given "$s/given.vcf.gz" o.vcf.gz
    for p in $(zcat "$s/given.vcf.gz" | awk '!/^#/ && ($7 == "PASS" || $7 == ".") { print $2 }'); do
      awk -v p="$p" '$3 < p && p <= $4 { found = 1 } END { exit !found }' g.txt || fail "given site $p in no piece"
    done
    ;;
  replay)
    command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
    # Given SNVs every 60 b over 30,001-36,000 keep the activity up without a
    # pause across the shard starts of 35,000 and 32,000-34,000: the replay
    # before those starts must reach back past 30,000 to cut as one run does.
    { printf '##fileformat=VCFv4.2\n##contig=<ID=w20,length=60000>\n'
      printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
      samtools faidx "$s/ref.fa" w20:30001-36000 | grep -v '>' | tr -d '\n' |
        awk '{ for (p = 1; p <= length($0); p += 60) { b = substr($0, p, 1)
               print "w20\t" 30000 + p "\t.\t" b "\t" (b == "A" ? "C" : "A") "\t.\tPASS\t." } }'
    } > run.vcf
    bgzip -f run.vcf && tabix -p vcf run.vcf.gz
    # Without read activity the pieces follow the given sites alone; with it, the replay reads too.
    for lod in 1e9 2; do
      pieces r1.txt -t 1 "${pair[@]}" --algo TestSomaticRegions "${tn[@]}" --min_init_tumor_lod $lod --given run.vcf.gz o.vcf.gz
      awk '$3 < 33000 && 33000 < $4 { found = 1 } END { exit !found }' r1.txt || fail "no piece over 33,000: $(cat r1.txt)"
      for cfg in "-t 3 --traverse_param 5000" "-t 2 --traverse_param 2000" "-t 3 --traverse_param 1000/250"; do
        # shellcheck disable=SC2086
        pieces r2.txt $cfg "${pair[@]}" --algo TestSomaticRegions "${tn[@]}" --min_init_tumor_lod $lod --given run.vcf.gz o.vcf.gz
        cmp -s r1.txt r2.txt || fail "pieces differ with $cfg, lod $lod: $(diff r1.txt r2.txt)"
        if grep -q 'warning: activity without a pause' run.log; then fail "replay warning with $cfg"; fi
      done
    done
    ;;
  intervals)
    # The deletion at 48,398 spans a gap between two intervals: one piece each side, none in the gap.
    pieces i.txt "${pair[@]}" --interval w20:1-48405,w20:48411-60000 --algo TestSomaticRegions "${tn[@]}" o.vcf.gz
    grep -qP '^piece\tw20\t\d+\t48405$' i.txt || fail "no piece ending at the first interval: $(cat i.txt)"
    grep -qP '^piece\tw20\t48410\t\d+$' i.txt || fail "no piece starting at the second interval: $(cat i.txt)"
    awk '$4 > 48405 && $3 < 48410 { exit 1 }' i.txt || fail "piece in the gap: $(cat i.txt)"
    ;;
  *) fail "unknown case $case" ;;
esac
