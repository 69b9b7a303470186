#!/usr/bin/env bash
# End-to-end checks of the somatic caller's records on the simulated pair:
# accuracy against the planted truth, ECNT per trimmed region, the engine's own
# INFO/FORMAT values (TLOD, NLOD, NALOD, POPAF, PON, GT, AF), tumor-only mode,
# the panel of normals, given alleles, contamination downsampling, merged mates
# off, odd germline resources, and identical output for any thread count,
# shard size and --shard/--merge. Read back with bcftools.
# Usage: onco_genotyping_check.sh DRIVER DATA WORKDIR CASE. Exits 77 without bcftools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v bcftools >/dev/null && command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

s=$data/onco/somatic
ref=$s/ref.fa
fail() { echo "FAILED: $*" >&2; exit 1; }
pair=(-r "$ref" -i "$s/tumor.bam" -i "$s/normal.bam")
tn=(--algo VEverazerava2 --tumor_sample TUMOR --normal_sample NORMAL)
to=(-r "$ref" -i "$s/tumor.bam" --algo VEverazerava2 --tumor_sample TUMOR)
run() { "$driver" "$@" 2>run.log || { tail -20 run.log >&2; fail "driver $*"; }; }
# Valid for bcftools, REF matching the reference, sorted.
valid() {
  bcftools view "$1" > /dev/null || fail "$1 unreadable"
  bcftools norm -c e -f "$ref" "$1" -o /dev/null 2>norm.log || fail "$1 REF mismatch: $(head -3 norm.log)"
  bcftools query -f '%POS\n' "$1" | sort -c -n || fail "$1 not sorted"
  zcat "$1" | grep -v '^#' | grep -ciw -e nan -e inf >/dev/null && fail "$1 holds a non-finite number"
  true
}
# Split into one ALT per line and left-aligned, as the truth is matched.
norm() { bcftools norm -f "$ref" -m -both "$1" 2>/dev/null | grep -v '^##' > "$2"; }
# The distinct POPAF values as written.
popaf() { zcat "$1" | grep -v '^#' | grep -o 'POPAF=[^;]*' | cut -d= -f2 | tr , '\n' | sort -u | paste -sd' '; }
hdr='##fileformat=VCFv4.2\n##contig=<ID=w20,length=60000>\n##INFO=<ID=AF,Number=A,Type=Float,Description="AF">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
body() { zcat "$1" | grep -v -e '^##fileDate' -e '^##QuorvaleCommandLine' -e '^##bcftools'; }
query() { bcftools query -f "$2" "$1"; }

case $case in
  calls)
    dbgloc='*#1' "$driver" -t 2 "${pair[@]}" "${tn[@]}" o.vcf.gz 2>run.log || { tail run.log >&2; fail "driver"; }
    valid o.vcf.gz
    [ "$(bcftools query -l o.vcf.gz | paste -sd,)" = NORMAL,TUMOR ] || fail "columns"
    [ "$(bcftools view -H o.vcf.gz | wc -l)" -gt 0 ] || fail "no records"
    # Every record carries the engine's values; no FILTER, no QUAL.
    query o.vcf.gz '%QUAL %FILTER %INFO/TLOD %INFO/NLOD %INFO/NALOD %INFO/POPAF %INFO/ECNT [%GT ]\n' |
      awk '$1 != "." || $2 != "." || $3 == "." || $4 == "." || $5 == "." || $6 == "." || $7 == "." { print; bad = 1 }
           $8 != "0/0" || $9 !~ /^0(\/[0-9]+)+$/ { print; bad = 1 } END { exit bad }' > odd.txt ||
      fail "records without the engine's values: $(head -3 odd.txt)"
    # Without a germline resource POPAF is the tumor-normal default: -log10(1e-6).
    [ "$(popaf o.vcf.gz)" = 6 ] || fail "POPAF $(popaf o.vcf.gz)"
    # One AF per ALT in both columns.
    query o.vcf.gz '%ALT [%AF ]\n' | awk '{ n = split($1, a, ","); if (split($2, b, ",") != n || split($3, c, ",") != n) { print; bad = 1 } } END { exit bad }' ||
      fail "AF count"
    # ECNT = records of the trimmed region (level-1 "#w20:start-stop" lines).
    grep -P '^#w20:\d+-\d+$' run.log | sed 's/^#w20://; s/-/ /' | sort -n > trimmed.txt
    bcftools view o.vcf.gz > raw.vcf
    /usr/bin/python3 "$here/onco_genotyping_eval.py" raw.vcf raw.vcf raw.vcf --regions trimmed.txt > ecnt.txt ||
      fail "ECNT: $(grep ECNT ecnt.txt | head -3)"
    # Accuracy against the planted truth (CI floors; the 2-Mb figures come from the bench).
    norm o.vcf.gz calls.vcf
    norm "$s/somatic_truth.vcf.gz" truth.vcf
    norm "$s/germline_truth.vcf.gz" germ.vcf
    # The alternate fraction of each SNV call in the tumor, counted by mpileup (MAPQ 20 as the caller).
    bcftools view -v snps -H o.vcf.gz | cut -f1,2 > snv_sites.txt
    if [ -s snv_sites.txt ]; then
      bcftools mpileup -f "$ref" -R snv_sites.txt -a AD -q 20 -Q 10 -B -d 100000 "$s/tumor.bam" 2>/dev/null |
        bcftools query -f '%POS %REF %ALT [%AD]\n' > ad.txt
    else
      : > ad.txt
    fi
    /usr/bin/python3 "$here/onco_genotyping_eval.py" calls.vcf truth.vcf germ.vcf --min-snv 0.85 --min-indel 0.7 \
      --min-precision 0.9 --max-germline 0.02 --ad ad.txt --max-af-error 0.05 > acc.txt || { cat acc.txt >&2; fail "accuracy"; }
    cat acc.txt
    ;;
  tumor_only)
    run "${to[@]}" t.vcf.gz
    valid t.vcf.gz
    [ "$(bcftools query -l t.vcf.gz)" = TUMOR ] || fail "tumor-only columns $(bcftools query -l t.vcf.gz | paste -sd,)"
    zcat t.vcf.gz | grep -v '^#' | grep -c -e 'NLOD=' -e 'NALOD=' >/dev/null && fail "NLOD or NALOD in tumor-only records"
    [ "$(bcftools view -H t.vcf.gz | wc -l)" -gt 0 ] || fail "no tumor-only records"
    # POPAF default -log10(5e-8) = 7.3.
    [ "$(popaf t.vcf.gz)" = 7.3 ] || fail "tumor-only POPAF $(popaf t.vcf.gz)"
    # A resource listing the normal genome's variants at AF 0.2: few of them called, somatic recall kept.
    # Left-aligned as resources are; the activity pass lets a few long germline indels through, but
    # their POPAF carries the resource's frequency for the filter.
    { printf "$hdr"; bcftools norm -f "$ref" -m -both "$s/germline_truth.vcf.gz" 2>/dev/null | grep -v '^#' | cut -f1-7 |
        sed 's/$/\tAF=0.2/'; } | bgzip > res2.vcf.gz
    tabix -p vcf res2.vcf.gz
    run "${to[@]}" --germline_vcf res2.vcf.gz r.vcf.gz
    valid r.vcf.gz
    norm r.vcf.gz calls.vcf
    norm "$s/somatic_truth.vcf.gz" truth.vcf
    norm "$s/germline_truth.vcf.gz" germ.vcf
    /usr/bin/python3 "$here/onco_genotyping_eval.py" calls.vcf truth.vcf germ.vcf --min-snv 0.85 --min-indel 0.7 \
      --max-germline 0.05 > acc.txt || { cat acc.txt >&2; fail "tumor-only accuracy"; }
    # A resource allele matching a call gives POPAF -log10(AF): 0.699 for 0.2.
    bcftools isec -n=2 -w1 -c none r.vcf.gz res2.vcf.gz 2>/dev/null | grep -v '^#' | cut -f8 | tr ';' '\n' |
      grep '^POPAF=' | sort -u > popaf.txt || true
    [ ! -s popaf.txt ] || [ "$(cat popaf.txt)" = POPAF=0.699 ] || fail "resource POPAF $(cat popaf.txt)"
    ;;
  pon)
    # Tumor-only: the panel's germline sites are hets in the tumor; not called unless asked for.
    run "${to[@]}" --pon "$s/pon.vcf.gz" p.vcf.gz
    valid p.vcf.gz
    bcftools isec -n=2 -w1 -c none p.vcf.gz "$s/pon.vcf.gz" 2>/dev/null | grep -v '^#' > in_pon.txt || true
    [ ! -s in_pon.txt ] || fail "panel sites called: $(cut -f2 in_pon.txt | paste -sd,)"
    run "${to[@]}" --pon "$s/pon.vcf.gz" --call_pon_sites c.vcf.gz
    valid c.vcf.gz
    # Every record at a panel position carries PON, whatever its alleles; no other record does.
    zcat "$s/pon.vcf.gz" | grep -v '^#' | cut -f2 | sort -u > pon_pos.txt
    query c.vcf.gz '%POS %INFO/PON\n' | awk 'NR == FNR { p[$1] = 1; next } (($1 in p) != ($2 == 1)) { print; bad = 1 } END { exit bad }' \
      pon_pos.txt - > pon_bad.txt || fail "PON flag: $(head -3 pon_bad.txt)"
    [ "$(query c.vcf.gz '%INFO/PON\n' | grep -c '^1$')" -gt 0 ] || fail "no PON record with --call_pon_sites"
    ;;
  given)
    # Every PASS given allele at a covered position is emitted, whatever its TLOD.
    run "${pair[@]}" "${tn[@]}" --given "$s/given.vcf.gz" g.vcf.gz
    valid g.vcf.gz
    norm g.vcf.gz calls.vcf
    norm "$s/given.vcf.gz" given.vcf
    awk 'NR == FNR { c[$2 " " $4 " " $5] = 1; next } !/^#/ && !(($2 " " $4 " " $5) in c) { print; bad = 1 } END { exit bad }' \
      calls.vcf given.vcf > missing.txt || fail "given alleles not emitted: $(cut -f2,4,5 missing.txt | paste -sd' ')"
    # Also above the TLOD floor for every other allele.
    run "${pair[@]}" "${tn[@]}" --given "$s/given.vcf.gz" --min_tumor_lod 1000 h.vcf.gz
    norm h.vcf.gz high.vcf
    awk 'NR == FNR { c[$2 " " $4 " " $5] = 1; next } !/^#/ && !(($2 " " $4 " " $5) in c) { print; bad = 1 } END { exit bad }' \
      high.vcf given.vcf > missing.txt || fail "given alleles lost to min_tumor_lod: $(cut -f2 missing.txt | paste -sd' ')"
    ;;
  contamination)
    # Downsampling only withholds reads from the annotators: the engine's values do not move.
    run "${pair[@]}" "${tn[@]}" a.vcf.gz
    run "${pair[@]}" "${tn[@]}" --tumor_contamination_frac 0.1 --normal_contamination_frac 0.1 b.vcf.gz
    valid b.vcf.gz
    f='%POS %REF %ALT %INFO/TLOD %INFO/NLOD %INFO/NALOD [%AF ]\n'
    diff <(query a.vcf.gz "$f") <(query b.vcf.gz "$f") > d.txt || fail "values changed: $(head -4 d.txt)"
    ;;
  mates)
    run -t 2 "${pair[@]}" "${tn[@]}" --independent_mates 1 m.vcf.gz
    valid m.vcf.gz
    [ "$(bcftools view -H m.vcf.gz | wc -l)" -gt 0 ] || fail "no records with independent mates"
    ;;
  determinism)
    run -t 1 "${pair[@]}" "${tn[@]}" a.vcf.gz
    body a.vcf.gz > a.txt
    # One 1-Mb shard with three workers (the default one with eight adds nothing) and 50-kb shards with eight.
    for cfg in "-t 8 --traverse_param 50000" "-t 3 --traverse_param 1000000"; do
      # shellcheck disable=SC2086
      run $cfg "${pair[@]}" "${tn[@]}" b.vcf.gz
      body b.vcf.gz > b.txt
      cmp -s a.txt b.txt || fail "output differs with $cfg: $(diff a.txt b.txt | head -5)"
    done
    run --shard w20:1-30000 "${pair[@]}" "${tn[@]}" p1.vcf.gz
    run -t 2 --shard w20:30001-60000 "${pair[@]}" "${tn[@]}" p2.vcf.gz
    run --algo VEverazerava2 --merge m.vcf.gz p1.vcf.gz p2.vcf.gz
    body m.vcf.gz > m.txt
    cmp -s a.txt m.txt || fail "shards and merge differ: $(diff a.txt m.txt | head -5)"
    ;;
  bad_germline)
    # AF values "0", ".", missing, "1e400" and text, an empty resource: the default frequency, valid output.
    zcat "$s/somatic_truth.vcf.gz" | grep -v '^#' | awk -F'\t' -v OFS='\t' '
      BEGIN { split("0|.|1e400|abc|-1|nan", v, "|") }
      { i = NR % 7; $8 = (i == 0 ? "DP=3" : "AF=" v[i]); $6 = "."; print }' > rows.txt
    { printf "$hdr"; cat rows.txt; } | bgzip > odd.vcf.gz
    tabix -p vcf odd.vcf.gz
    printf "$hdr" | bgzip > empty.vcf.gz
    tabix -p vcf empty.vcf.gz
    for g in odd empty; do
      run "${pair[@]}" "${tn[@]}" --germline_vcf $g.vcf.gz $g.out.vcf.gz
      valid $g.out.vcf.gz
      [ "$(popaf $g.out.vcf.gz)" = 6 ] || fail "$g resource POPAF $(popaf $g.out.vcf.gz)"
    done
    ;;
  counts)
    # FORMAT/INFO counts at the isolated planted SNVs against a pysam counter, and the
    # allele depths against bcftools mpileup. pysam comes with Debian's python3.
    py=
    for p in /usr/bin/python3 python3; do "$p" -c 'import pysam' 2>/dev/null && { py=$p; break; }; done
    [ -n "$py" ] || { echo "no python3 with pysam: skipped" >&2; exit 77; }
    run -t 2 "${pair[@]}" "${tn[@]}" o.vcf.gz
    "$py" "$here/onco_record_counts.py" "$ref" "$s/tumor.bam" "$s/normal.bam" "$s/somatic_truth.vcf.gz" \
      "$s/germline_truth.vcf.gz" o.vcf.gz --min-exact 0.98 > counts.txt || { cat counts.txt >&2; fail "record counts"; }
    cat counts.txt
    # mpileup with the caller's read filters: AD, ADF, ADR per sample within 10% (summed over the SNV calls).
    bcftools view -v snps -H o.vcf.gz | cut -f1,2 > snv_sites.txt
    [ -s snv_sites.txt ] || fail "no SNV calls"
    bcftools mpileup -f "$ref" -R snv_sites.txt -a AD,ADF,ADR -q 20 -Q 10 -B -d 100000 \
      --ff UNMAP,SECONDARY,QCFAIL,DUP "$s/normal.bam" "$s/tumor.bam" 2>/dev/null |
      bcftools query -f '%POS %REF %ALT[ %AD %ADF %ADR]\n' > mp.txt
    query o.vcf.gz '%POS %REF %ALT[ %AD %SB]\n' > ours.txt
    "$py" - mp.txt ours.txt <<'EOF2' || fail "mpileup allele depths differ by more than 10%"
import sys
def load(p):
    out = {}
    for line in open(p):
        f = line.split()
        out[f[0]] = f
    return out
mp, ours = load(sys.argv[1]), load(sys.argv[2])
tot = {}
for pos, o in ours.items():
    m = mp.get(pos)
    if m is None or "," in o[2]:
        continue
    alts = m[2].split(",")
    if o[2] not in alts:
        continue
    k = alts.index(o[2]) + 1
    for c in (0, 1):  # NORMAL, TUMOR columns as written by both
        ad = [int(x) for x in m[3 + 3 * c].split(",")]
        adf = [int(x) for x in m[4 + 3 * c].split(",")]
        adr = [int(x) for x in m[5 + 3 * c].split(",")]
        oad = [int(x) for x in o[3 + 2 * c].split(",")]
        sb = [int(x) for x in o[4 + 2 * c].split(",")]
        for key, a, b in (("AD ref", oad[0], ad[0]), ("AD alt", oad[1], ad[k]), ("ADF ref", sb[0], adf[0]),
                          ("ADR ref", sb[1], adr[0]), ("ADF alt", sb[2], adf[k]), ("ADR alt", sb[3], adr[k])):
            t = tot.setdefault(key, [0, 0])
            t[0] += a
            t[1] += b
bad = 0
for key, (a, b) in sorted(tot.items()):
    rel = abs(a - b) / max(b, 1)
    print("%s: ours %d mpileup %d (%.3f)" % (key, a, b, rel))
    bad |= rel > 0.10
sys.exit(bad)
EOF2
    ;;
  bad_reads)
    # Six alternates at a locus, reads with MAPQ 255 and three reads sharing a name: valid output.
    py=
    for p in /usr/bin/python3 python3; do "$p" -c 'import pysam' 2>/dev/null && { py=$p; break; }; done
    [ -n "$py" ] || { echo "no python3 with pysam: skipped" >&2; exit 77; }
    sites=($(bcftools query -f '%POS\n' "$s/somatic_truth.vcf.gz" | head -3))
    "$py" "$here/onco_bad_reads.py" "$s/tumor.bam" "$ref" odd.bam "${sites[@]}" || fail "odd BAM"
    run -t 2 -r "$ref" -i odd.bam -i "$s/normal.bam" "${tn[@]}" tn.vcf.gz
    run -t 2 -r "$ref" -i odd.bam --algo VEverazerava2 --tumor_sample TUMOR to.vcf.gz
    for v in tn to; do
      valid $v.vcf.gz
      # No read with MAPQ 255 is assigned: no call at that site.
      [ -z "$(query $v.vcf.gz '%POS\n' | grep -x "${sites[1]}")" ] || fail "$v: call made of MAPQ 255 reads"
    done
    ;;
  *) fail "unknown case $case" ;;
esac
