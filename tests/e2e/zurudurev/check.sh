#!/usr/bin/env bash
# End-to-end checks of Zurudurev on the simulated germline fixture, the
# three-sample cohort and real reads, with bcftools and tabix as the
# independent readers. Usage: check.sh DRIVER DATA WORKDIR CASE.
# Exits 77 (skipped) without bcftools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v bcftools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

g=$data/germline
ref=$g/ref.fa
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
body() { bcftools view -H "$1"; }
same() { cmp <(body "$1") <(body "$2") || fail "$1 and $2 differ"; }
valid() {
  bcftools view "$1" >/dev/null 2>view.err || fail "bcftools view $1"
  [ -s view.err ] && { cat view.err >&2; fail "bcftools view warns on $1"; }
  bcftools norm -c e -f "$2" "$1" -o /dev/null 2>norm.err || { cat norm.err >&2; fail "REF mismatch in $1"; }
  tabix -l "$1" >/dev/null || fail "no index for $1"
}

case $case in
  layouts)
    # Records belong to the shard holding POS: any thread count, step and shard cut gives the same bytes.
    zd="--algo Zurudurev --var_type both"
    run -t 1 -r "$ref" -i "$g/sim.bam" $zd t1.vcf.gz
    run -t 8 --traverse_param 10000 -r "$ref" -i "$g/sim.bam" $zd t8.vcf.gz
    c=20_50001
    for cut in "1-50000" "50001-100000" "100001-150000" "150001-200000"; do
      run -t 2 --shard $c:$cut -r "$ref" -i "$g/sim.bam" $zd p_${cut%%-*}.vcf.gz
    done
    run --algo Zurudurev --merge merged.vcf.gz p_1.vcf.gz p_50001.vcf.gz p_100001.vcf.gz p_150001.vcf.gz
    for f in t1 t8 merged; do valid $f.vcf.gz "$ref"; done
    same t1.vcf.gz t8.vcf.gz
    same t1.vcf.gz merged.vcf.gz
    python3 "$here/../../../bench/germline/score.py" --ref "$ref" --truth "$g/truth.vcf.gz" zurudurev=t1.vcf.gz \
      --require snp_f1=0.99,indel_f1=0.93
    ;;
  given)
    # Given alleles against the peer's given-allele genotyping of the same sites.
    run -t 4 -r "$ref" -i "$g/sim.bam" --algo Zurudurev --var_type both --given "$g/truth.vcf.gz" --emit_mode all given.vcf.gz
    valid given.vcf.gz "$ref"
    # The peer takes the alleles as a tab-separated file.
    bcftools query -f '%CHROM\t%POS\t%REF,%ALT\n' "$g/truth.vcf.gz" | bgzip >alleles.tsv.gz
    tabix -s1 -b2 -e2 alleles.tsv.gz
    bcftools mpileup -f "$ref" -a AD,DP -T alleles.tsv.gz "$g/sim.bam" 2>/dev/null |
      bcftools call -m -C alleles -T alleles.tsv.gz -Oz -o peer.vcf.gz 2>/dev/null
    python3 "$here/gt_agree.py" peer.vcf.gz given.vcf.gz 0.98
    # Known sites: the truth as dbSNP marks most calls.
    run -t 2 -r "$ref" -i "$g/sim.bam" --algo Zurudurev --var_type both --dbsnp "$g/truth.vcf.gz" db.vcf.gz
    valid db.vcf.gz "$ref"
    [ "$(bcftools view -H -i 'DB=1' db.vcf.gz | wc -l)" -ge 200 ] || fail "too few DB records"
    ;;
  cohort)
    c=$data/germline/cohort
    in="-r $c/ref.fa -i $c/s1.bam -i $c/s2.bam -i $c/s3.bam"
    run $in --algo Zurudurev --var_type both all.vcf.gz
    run $in --algo Zurudurev --var_type both --sample s3,s2 --sample s1 rev.vcf.gz
    valid all.vcf.gz "$c/ref.fa"
    [ "$(bcftools query -l rev.vcf.gz | tr '\n' ,)" = "s3,s2,s1," ] || fail "sample order"
    cmp <(bcftools query -f '%POS %REF %ALT [%GT ]\n' -s s1,s2,s3 all.vcf.gz) \
        <(bcftools query -f '%POS %REF %ALT [%GT ]\n' -s s1,s2,s3 rev.vcf.gz) || fail "reordered samples differ"
    run $in --algo Zurudurev --sample s2 one.vcf.gz
    [ "$(bcftools query -l one.vcf.gz)" = "s2" ] || fail "one selected sample"
    python3 "$here/../../../bench/germline/score.py" --ref "$c/ref.fa" --truth "$c/truth.vcf.gz" zurudurev=all.vcf.gz >score.txt ||
      { cat score.txt >&2; fail "cohort score"; }
    ;;
  tiny)
    # Real reads, haploid; and a one-read BAM.
    t=$data/zurudurev/tiny
    run -r "$t/q.fa" -i "$t/NA12878.chr22.tiny.bam" --algo Zurudurev --ploidy 1 --var_type both tiny.vcf.gz
    valid tiny.vcf.gz "$t/q.fa"
    [ "$(body tiny.vcf.gz | wc -l)" -ge 3 ] || fail "too few calls on the tiny set"
    bcftools query -f '[%GT]\n' tiny.vcf.gz | grep -cv '^[01.]$' >/dev/null && fail "haploid GT expected"
    run -r "$t/q.fa" -i "$t/1read.bam" --algo Zurudurev --var_type both --emit_mode all one.vcf.gz
    valid one.vcf.gz "$t/q.fa"
    ;;
  *) fail "unknown case $case" ;;
esac
