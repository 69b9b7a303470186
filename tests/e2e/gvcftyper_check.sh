#!/usr/bin/env bash
# End-to-end checks of GVCFtyper: hand-made GVCFs with known answers, shard
# layouts and the 3-sample cohort against Zovidudiru run jointly, with
# bcftools as the independent reader.
# Usage: gvcftyper_check.sh DRIVER ROOT WORKDIR CASE
# Exits 77 (skipped) when bcftools, bgzip, tabix or python3 is missing.
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for t in bcftools bgzip tabix samtools python3; do command -v $t >/dev/null || exit 77; done
data=$root/tests/e2e/data/germline/cohort
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
body() { bcftools view -H "$1"; }
readable() {
  bcftools view "$1" >/dev/null 2>view.log || fail "$1: bcftools view"
  [ ! -s view.log ] || { cat view.log >&2; fail "$1: bcftools view warned"; }
  bcftools norm -c e -f "$2" "$1" -Ou -o /dev/null 2>norm.log || { cat norm.log >&2; fail "$1: REF mismatch"; }
}
gvcfs=("$data/s1.g.vcf.gz" "$data/s2.g.vcf.gz" "$data/s3.g.vcf.gz")

# Hand-made GVCFs over an 80-base contig "c": samples a, b, c (diploid) and
# d (haploid, records only over 1-30).
make_handmade() {
  python3 - <<'EOF'
ref = "GATTACAGATCCATTGACCAGTCAGTTTACAGATTACCAGGATTTACCAGGCTAGCATCGACTTGACCATGGACTTACGT"
assert len(ref) == 80
open("ref.fa", "w").write(">c\n" + ref + "\n")
head = """##fileformat=VCFv4.2
##ALT=<ID=NON_REF,Description="Represents any possible alternative allele at this location">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">
##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Read depth">
##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description="Minimum DP observed within the GVCF block">
##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Phred-scaled genotype likelihoods">
##INFO=<ID=DP,Number=1,Type=Integer,Description="Combined depth across samples">
##INFO=<ID=END,Number=1,Type=Integer,Description="Stop position of the interval">
##FILTER=<ID=LowQual,Description="Low quality">
##GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)
##GVCFBlock1-99=minGQ=1(inclusive),maxGQ=99(exclusive)
##contig=<ID=c,length=80>
#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s
"""
def other(b):
    return {"A": "C", "C": "G", "G": "T", "T": "A"}[b]
def block(s, e, gt="0/0", dp=20, pl="0,60,600"):
    return "c\t%d\t.\t%s\t<NON_REF>\t.\t.\tEND=%d\tGT:DP:GQ:MIN_DP:PL\t%s:%d:60:%d:%s" % (s, ref[s - 1], e, gt, dp, dp, pl)
def var(p, reflen, alt, pl, gt="0/1", dp=20, ad="10,10,0"):
    r = ref[p - 1:p - 1 + reflen]
    a = ref[p - 1] if alt == "del" else alt
    return "c\t%d\t.\t%s\t%s,<NON_REF>\t50\t.\tDP=%d\tGT:AD:DP:GQ:PL\t%s:%s:%d:50:%s" % (p, r, a, dp, gt, ad, dp, pl)
strong_het = "300,0,300,330,330,660"
weak = "0,30,300,60,330,360"
zero = "0,0,0"
samples = {
    # A homozygous deletion at 20 (REF 3 b) spanning 21; a weak one at 60.
    "a": [block(1, 19), var(20, 3, "del", "900,90,0,900,90,900", "1/1", 20, "0,20,0"), block(23, 59),
          var(60, 3, "del", weak, "0/0", 20, "20,0,0"), block(63, 80, dp=0, pl=zero)],
    # Strong SNPs at 21, 41, 60; one at 71 without depth; a block favouring <NON_REF> at 72-74.
    "b": [block(1, 20), var(21, 1, other(ref[20]), strong_het), block(22, 40), var(41, 1, other(ref[40]), strong_het),
          block(42, 59), var(60, 1, other(ref[59]), strong_het), block(61, 70),
          var(71, 1, other(ref[70]), strong_het, "0/1", 0, "0,0,0"), block(72, 74, pl="200,0,800"), block(75, 80, dp=0, pl=zero)],
    # A weak deletion at 40 spanning 41.
    "c": [block(1, 39), var(40, 3, "del", weak, "0/0", 20, "20,0,0"), block(43, 70), block(71, 80, dp=0, pl=zero)],
    "d": [block(1, 30, gt="0", pl="0,60")],
}
for name, lines in samples.items():
    with open(name + ".g.vcf", "w") as f:
        f.write(head % name)
        for l in lines:
            f.write(l + "\n")
EOF
  samtools faidx ref.fa
  for s in a b c d; do bgzip -f "$s.g.vcf" && tabix -p vcf "$s.g.vcf.gz"; done
}

case $case in
handmade)
  make_handmade
  run -t 2 -r ref.fa --algo GVCFtyper -v a.g.vcf.gz -v b.g.vcf.gz out.vcf.gz c.g.vcf.gz d.g.vcf.gz
  readable out.vcf.gz ref.fa
  got=$(bcftools query -f '%POS %REF %ALT [%GT,]\n' out.vcf.gz)
  # 20: the called deletion; 21: its "*" kept; 41: the uncalled deletion's
  # "*" dropped; 60: ACT>A dropped, ACT>GCT written C>G; 71: depth 0, none.
  want=$(python3 - <<'EOF'
ref = open("ref.fa").read().split("\n")[1]
o = {"A": "C", "C": "G", "G": "T", "T": "A"}
print("20 %s %s 1/1,0/0,0/0,0," % (ref[19:22], ref[19]))
print("21 %s %s,* 2/2,0/1,0/0,0," % (ref[20], o[ref[20]]))
print("41 %s %s 0/0,0/1,0/0,.," % (ref[40], o[ref[40]]))
print("60 %s %s 0/0,0/1,0/0,.," % (ref[59], o[ref[59]]))
EOF
)
  [ "$got" = "$want" ] || { printf 'got:\n%s\nwant:\n%s\n' "$got" "$want" >&2; fail "hand-made calls"; }
  # The input-only header lines are gone; the block sample's AD is its MIN_DP on REF.
  ! bcftools view -h out.vcf.gz | grep -cE '^##(GVCFBlock|ALT=<ID=NON_REF|INFO=<ID=END,)' >/dev/null || fail "GVCF header lines kept"
  [ "$(bcftools query -r c:41 -f '[%AD ]' out.vcf.gz)" = "20,0 10,10 20,0 . " ] || fail "block AD at 41"
  # Modes: confident skips the uninformative tail (75-80), all writes it without QUAL.
  run -t 2 -r ref.fa --algo GVCFtyper --emit_mode confident -v a.g.vcf.gz -v b.g.vcf.gz -v c.g.vcf.gz -v d.g.vcf.gz conf.vcf.gz
  run -t 2 -r ref.fa --algo GVCFtyper --emit_mode all -v a.g.vcf.gz -v b.g.vcf.gz -v c.g.vcf.gz -v d.g.vcf.gz all.vcf.gz
  readable conf.vcf.gz ref.fa
  readable all.vcf.gz ref.fa
  [ "$(bcftools query -i 'POS>=75' -f '%POS\n' conf.vcf.gz | wc -l)" = 0 ] || fail "confident wrote uninformative sites"
  # A block favouring <NON_REF> is no variant: a reference record.
  [ "$(bcftools query -r c:72 -f '%ALT' all.vcf.gz)" = "." ] || fail "<NON_REF> called at 72"
  ! zcat conf.vcf.gz all.vcf.gz | grep -v '^#' | grep -c NON_REF >/dev/null || fail "<NON_REF> in a record"
  [ "$(bcftools query -i 'POS>=75' -f '%QUAL\n' all.vcf.gz | sort -u)" = "." ] || fail "all mode: QUAL of uninformative sites"
  [ "$(bcftools query -i 'POS>=75' -f '%POS\n' all.vcf.gz | wc -l)" = 6 ] || fail "all mode: uninformative sites missing"
  [ "$(bcftools query -f '%POS\n' all.vcf.gz | wc -l)" = 78 ] || fail "all mode: every position but the deletion's"
  # --max_alt_alleles 1 at 21 keeps the SNP (the better supported).
  run -r ref.fa --algo GVCFtyper --max_alt_alleles 1 -v a.g.vcf.gz -v b.g.vcf.gz -v c.g.vcf.gz -v d.g.vcf.gz cap.vcf.gz
  [ "$(bcftools query -r c:21 -f '%ALT' cap.vcf.gz)" != "*" ] || fail "max_alt_alleles"
  # --dbsnp names the known site; --split_by_sample writes one file per group.
  ref41=$(bcftools query -r c:41 -f '%REF %ALT' out.vcf.gz)
  printf '##fileformat=VCFv4.2\n##contig=<ID=c,length=80>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc\t41\trs41\t%s\t%s\t.\t.\t.\n' \
    ${ref41% *} ${ref41#* } | bgzip > dbsnp.vcf.gz && tabix -p vcf dbsnp.vcf.gz
  printf 'G1\ta\tb\nG2\tc\td\n' > groups.txt
  run -t 2 -r ref.fa --algo GVCFtyper -d dbsnp.vcf.gz --split_by_sample groups.txt split.vcf.gz a.g.vcf.gz b.g.vcf.gz \
    c.g.vcf.gz d.g.vcf.gz
  [ "$(bcftools query -i 'ID!="."' -f '%POS %ID %INFO/DB\n' split.vcf.gz)" = "41 rs41 1" ] || fail "dbSNP ID"
  [ "$(bcftools query -l G1 | tr '\n' ' ')" = "a b " ] || fail "split group G1"
  [ "$(bcftools query -l G2 | tr '\n' ' ')" = "c d " ] || fail "split group G2"
  # Shards: the deletion at 20 crossing a shard edge gives the same "*" record.
  for layout in "-t 1" "-t 4 --traverse_param 21" "-t 3 --traverse_param 7"; do
    # shellcheck disable=SC2086
    run $layout -r ref.fa --algo GVCFtyper -v a.g.vcf.gz -v b.g.vcf.gz -v c.g.vcf.gz -v d.g.vcf.gz other.vcf.gz
    cmp <(body out.vcf.gz) <(body other.vcf.gz) || fail "records differ with $layout"
    # shellcheck disable=SC2086
    run $layout -r ref.fa --algo GVCFtyper --emit_mode all -v a.g.vcf.gz -v b.g.vcf.gz -v c.g.vcf.gz -v d.g.vcf.gz other.vcf.gz
    cmp <(body all.vcf.gz) <(body other.vcf.gz) || fail "all-mode records differ with $layout"
  done
  ;;
layouts)
  # Bodies independent of threads, shard size and the shard list.
  run -t 1 -r "$data/ref.fa" --algo GVCFtyper -v "${gvcfs[0]}" -v "${gvcfs[1]}" -v "${gvcfs[2]}" one.vcf.gz
  readable one.vcf.gz "$data/ref.fa"
  # Positional inputs at -t 8 with the default shard size: also the -t 8 layout.
  run -t 8 -r "$data/ref.fa" --algo GVCFtyper one.pos.vcf.gz "${gvcfs[@]}"
  cmp <(body one.vcf.gz) <(body one.pos.vcf.gz) || fail "positional inputs or -t 8 differ"
  for layout in "-t 8 --traverse_param 10000" "-t 3 --traverse_param 1000"; do
    # shellcheck disable=SC2086
    run $layout -r "$data/ref.fa" --algo GVCFtyper other.vcf.gz "${gvcfs[@]}"
    cmp <(body one.vcf.gz) <(body other.vcf.gz) || fail "records differ with $layout"
  done
  # Every position in all mode (over a part of the contig): shard edges change nothing.
  # shellcheck disable=SC2086
  iv="--interval 20_1000001:20001-26000"
  run -t 1 $iv -r "$data/ref.fa" --algo GVCFtyper --emit_mode all all1.vcf.gz "${gvcfs[@]}"
  run -t 8 --traverse_param 1000 $iv -r "$data/ref.fa" --algo GVCFtyper --emit_mode all all8.vcf.gz "${gvcfs[@]}"
  readable all8.vcf.gz "$data/ref.fa"
  cmp <(body all1.vcf.gz) <(body all8.vcf.gz) || fail "all-mode records differ"
  parts=()
  for s in 1-12000 12001-25000 25001-37000 37001-50000; do
    run -t 2 --traverse_param 5000 -r "$data/ref.fa" --shard "20_1000001:$s" --algo GVCFtyper "part$s.vcf.gz" "${gvcfs[@]}"
    parts+=("part$s.vcf.gz")
  done
  run --algo GVCFtyper --merge merged.vcf.gz "${parts[@]}"
  readable merged.vcf.gz "$data/ref.fa"
  cmp <(body one.vcf.gz) <(body merged.vcf.gz) || fail "merged shards differ"
  ;;
cohort)
  # Joint calls from the per-sample GVCFs against Zovidudiru on the three
  # BAMs together, after splitting multi-allelic records.
  run -t 4 -r "$data/ref.fa" --algo GVCFtyper joint.vcf.gz "${gvcfs[@]}"
  run -t 4 -r "$data/ref.fa" -i "$data/s1.bam" -i "$data/s2.bam" -i "$data/s3.bam" --algo Zovidudiru direct.vcf.gz
  python3 "$root/bench/germline/joint_compare.py" --ref "$data/ref.fa" joint.vcf.gz direct.vcf.gz \
    --require jaccard=0.98,gt=0.99
  # One GVCF against Zovidudiru's VCF of the same BAM.
  run -t 4 -r "$data/ref.fa" --algo GVCFtyper single.vcf.gz "${gvcfs[0]}"
  run -t 4 -r "$data/ref.fa" -i "$data/s1.bam" --algo Zovidudiru s1.vcf.gz
  python3 "$root/bench/germline/joint_compare.py" --ref "$data/ref.fa" single.vcf.gz s1.vcf.gz \
    --require jaccard=0.99,gt=0.99
  ;;
inputs)
  make_handmade
  # Standard-input list: CRLF line ends and a long path.
  long=$(printf 'd%.0s' $(seq 1 250))
  mkdir -p "$long/$long/$long/$long"
  cp a.g.vcf.gz a.g.vcf.gz.tbi "$long/$long/$long/$long/"
  printf '%s\r\n%s\r\n' "$PWD/$long/$long/$long/$long/a.g.vcf.gz" b.g.vcf.gz | run -r ref.fa --algo GVCFtyper list.vcf.gz c.g.vcf.gz -
  [ "$(bcftools query -l list.vcf.gz | tr '\n' ' ')" = "c a b " ] || fail "stdin list samples"
  # A repeated path is warned once and read twice; its samples are duplicates.
  "$driver" -r ref.fa --algo GVCFtyper dup.vcf.gz a.g.vcf.gz b.g.vcf.gz a.g.vcf.gz a.g.vcf.gz 2>dup.log && fail "duplicates accepted"
  [ "$(grep -c 'input file a.g.vcf.gz specified more than once' dup.log)" = 1 ] || fail "repeat warning"
  [ "$(grep -c 'sample name a in a.g.vcf.gz is a duplicate' dup.log)" = 3 ] || fail "duplicate lines"
  grep -q "GVCFtyper: Duplicate sample names" dup.log || fail "duplicate error"
  [ ! -e dup.vcf.gz ] || fail "output left behind"
  run -r ref.fa --algo GVCFtyper --uniquify_samples uniq.vcf.gz a.g.vcf.gz b.g.vcf.gz a.g.vcf.gz
  [ "$(bcftools query -l uniq.vcf.gz | tr '\n' ' ')" = "a b a:1 " ] || fail "uniquified names"
  # Ploidy from the first GT: the haploid sample's no-call has one field.
  run -r ref.fa --algo GVCFtyper hap.vcf.gz a.g.vcf.gz d.g.vcf.gz b.g.vcf.gz
  [ "$(bcftools query -r c:41 -f '[%GT ]' hap.vcf.gz)" = "0/0 . 0/1 " ] || fail "haploid no-call"
  # Breakend ALTs without BNDHAP: left out, one warning for the file.
  zcat b.g.vcf.gz | sed -E 's/^(c\t(21|41)\t\.\t(.)\t).,/\1\3.,/' | bgzip > bnd.g.vcf.gz && tabix -p vcf bnd.g.vcf.gz
  run -t 3 --traverse_param 10 -r ref.fa --algo GVCFtyper bnd.vcf.gz a.g.vcf.gz bnd.g.vcf.gz
  [ "$(grep -c 'breakend ALT without a BNDHAP value in bnd.g.vcf.gz' driver.log)" = 1 ] || fail "breakend warning"
  [ "$(bcftools query -f '%POS\n' bnd.vcf.gz | tr '\n' ' ')" = "20 60 " ] || fail "breakend calls"
  # Bad inputs: a clear message naming the file, nothing written.
  bad() {
    local what=$1 msg=$2
    shift 2
    if "$driver" "$@" 2>bad.log; then fail "$what accepted"; fi
    grep -qF -- "$msg" bad.log || { cat bad.log >&2; fail "$what: no \"$msg\""; }
    [ ! -e bad.vcf.gz ] || fail "$what: output left behind"
  }
  zcat a.g.vcf.gz | grep -v GVCFBlock | bgzip > plain.vcf.gz && tabix -p vcf plain.vcf.gz
  bad plain "Input file plain.vcf.gz is not a gvcf file" -r ref.fa --algo GVCFtyper bad.vcf.gz plain.vcf.gz
  zcat a.g.vcf.gz | sed 's/ID=c,length=80/ID=c,length=81/' | bgzip > long.g.vcf.gz && tabix -p vcf long.g.vcf.gz
  bad length "contigs in vcf long.g.vcf.gz are not compatible with the reference" -r ref.fa --algo GVCFtyper bad.vcf.gz long.g.vcf.gz
  zcat a.g.vcf.gz | sed 's/^c\t/x\t/; s/ID=c,length=80/ID=x,length=80/' | bgzip > other.g.vcf.gz && tabix -p vcf other.g.vcf.gz
  bad contig "contigs in vcf other.g.vcf.gz are not compatible with the reference" -r ref.fa --algo GVCFtyper bad.vcf.gz other.g.vcf.gz
  zcat b.g.vcf.gz | sed 's/300,0,300,330,330,660/300,0,300/' | bgzip > pl.g.vcf.gz && tabix -p vcf pl.g.vcf.gz
  bad pl "pl.g.vcf.gz: c:21: PL has 3 values where 6 are expected" -r ref.fa --algo GVCFtyper bad.vcf.gz a.g.vcf.gz pl.g.vcf.gz
  zcat b.g.vcf.gz | sed 's/10,10,0:20:50/10,10:20:50/' | bgzip > ad.g.vcf.gz && tabix -p vcf ad.g.vcf.gz
  bad ad "ad.g.vcf.gz: c:21: AD has 2 values where 3 are expected" -r ref.fa --algo GVCFtyper bad.vcf.gz ad.g.vcf.gz
  head -c 3000 "${gvcfs[0]}" > trunc.g.vcf.gz
  cp "${gvcfs[0]}.tbi" trunc.g.vcf.gz.tbi
  bad truncated "trunc.g.vcf.gz" -r "$data/ref.fa" --algo GVCFtyper bad.vcf.gz trunc.g.vcf.gz
  printf 'a.g.vcf.gz\n\nb.g.vcf.gz\n' > list.txt
  bad empty_line "GVCFtyper: empty line 2 in the input list on standard input" -r ref.fa --algo GVCFtyper bad.vcf.gz - < list.txt
  bad dash "GVCFtyper: \"-\" may only be the last input" -r ref.fa --algo GVCFtyper bad.vcf.gz - a.g.vcf.gz
  # More inputs than the descriptor limit allows: both numbers named.
  ( ulimit -n 100; bad fds "open files, above the limit of 100" -t 8 -r ref.fa --algo GVCFtyper bad.vcf.gz \
      $(for i in $(seq 1 12); do echo a.g.vcf.gz; done) )
  ;;
*) fail "unknown case $case" ;;
esac
