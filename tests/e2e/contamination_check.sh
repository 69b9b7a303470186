#!/usr/bin/env bash
# ContaminationModel end to end on the small simulated mixture
# (data/onco/make_contamination_data.sh: 300 kb, tumour 40x with c = 0.05 and
# an LOH region at 100,001-200,000, normal 20x; made once by the "data" case).
#   data         make the mixture (fixture of the other cases)
#   recovery     the estimate within 0.015 of 0.05, tumour/normal and tumour-only
#   loh          a segment near the planted region with fraction within 0.05 of 0.2
#   pileup       both pileup tables equal samtools mpileup counted by an oracle
#   determinism  tables byte-identical for -t 1, 2, 8 and two shard sizes
#   tnfilter     TNfilter's contamination and tumor_segments options read the tables
#   sites        hand-made sites and reads (contamination_sites.py): site selection,
#                adapter trimming at template lengths 80 and 150, filtered reads, N
#   bad          bad input: message, non-zero exit, no output left
# Usage: contamination_check.sh DRIVER DATA WORKDIR CASE MIXDIR
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4 mix=$5
here=$(cd "$(dirname "$0")" && pwd)
for tool in samtools bcftools bwa art_illumina python3; do command -v $tool >/dev/null || exit 77; done
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>run.log || { tail -20 run.log >&2; fail "driver $*"; }; }

if [ "$case" = data ]; then
  rm -rf "$mix"
  "$data/onco/make_contamination_data.sh" --tdepth 40 --ndepth 20 --mix 0.05 --loh 100001-200000 --seed 3 "$mix"
  exit 0
fi
[ -s "$mix/tumor_0.05.bam" ] || fail "no mixture in $mix (run the data case first)"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
ref=$mix/ref.fa
pop=$mix/pop.vcf.gz
tn=(-r "$ref" -i "$mix/tumor_0.05.bam" -i "$mix/normal.bam")
cm=(--algo ContaminationModel -v "$pop" --tumor_sample TUMOR)

# near VALUE TRUTH TOLERANCE
near() { awk -v v="$1" -v t="$2" -v e="$3" 'BEGIN { d = v - t; if (d < 0) d = -d; exit !(d <= e) }'; }

case $case in
recovery)
  run -t 4 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL tn.tsv
  run -t 4 -r "$ref" -i "$mix/tumor_0.05.bam" "${cm[@]}" to.tsv
  for t in tn to; do
    [ "$(head -1 $t.tsv)" = "$(printf 'sample\tcontamination\terror')" ] || fail "$t: header"
    [ "$(wc -l < $t.tsv)" = 2 ] || fail "$t: not two lines"
    read -r sample c e < <(sed -n 2p $t.tsv)
    echo "$t: contamination $c error $e"
    [ "$sample" = TUMOR ] || fail "$t: sample $sample"
    near "$c" 0.05 0.015 || fail "$t: estimate $c is not within 0.015 of 0.05"
    near "$e" 0 0.02 || fail "$t: error $e"
  done
  ;;
loh)
  run -t 4 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL --tumor_segments seg.tsv c.tsv
  cat seg.tsv
  [ "$(sed -n 1p seg.tsv)" = "#<METADATA>SAMPLE=TUMOR" ] || fail "segmentation metadata line"
  # Ends within 50 population sites (about 10 kb) of the region's.
  awk -F'\t' 'NR > 2 && $2 > 90000 && $2 < 110000 && $3 > 190000 && $3 < 210000 && $4 > 0.15 && $4 < 0.25 { ok = 1 }
              END { exit !ok }' seg.tsv || fail "no segment near 100001-200000 with fraction 0.2 +- 0.05"
  sites=$(python3 - "$pop" seg.tsv <<'EOF'
import subprocess, sys
pos = [int(p) for p in subprocess.run(['bcftools', 'query', '-f', '%POS\n', sys.argv[1]], capture_output=True,
                                      text=True, check=True).stdout.split()]
for line in open(sys.argv[2]).read().splitlines()[2:]:
    f = line.split('\t')
    s, e = int(f[1]), int(f[2])
    if 90000 < s < 110000:
        print(max(sum(1 for p in pos if min(s, 100001) <= p < max(s, 100001)),
                  sum(1 for p in pos if min(e, 200000) < p <= max(e, 200000))))
EOF
)
  [ -n "$sites" ] && [ "$sites" -le 50 ] || fail "segment ends $sites population sites from the region's"
  ;;
pileup)
  run -t 4 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL --tumor_pileup tp.tsv --normal_pileup np.tsv c.tsv
  python3 "$here/contamination_pileup_oracle.py" "$ref" "$pop" "$mix/tumor_0.05.bam" TUMOR tp.tsv
  python3 "$here/contamination_pileup_oracle.py" "$ref" "$pop" "$mix/normal.bam" NORMAL np.tsv
  # normal_pileup without normal_sample opens nothing.
  run -t 2 "${tn[@]}" "${cm[@]}" --normal_pileup np2.tsv c2.tsv
  [ ! -e np2.tsv ] || fail "normal_pileup without normal_sample wrote a file"
  ;;
determinism)
  outs() { echo "--tumor_segments $1.seg --tumor_pileup $1.tp --normal_pileup $1.np $1.tsv"; }
  run -t 1 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL $(outs t1)
  for v in "2" "8" "8 --traverse_param 7000" "2 --traverse_param 33333"; do
    tag=$(echo "$v" | tr -cd '0-9')
    run -t $v "${tn[@]}" "${cm[@]}" --normal_sample NORMAL $(outs t$tag)
    for x in seg tp np tsv; do cmp t1.$x t$tag.$x || fail "$x differs with -t $v"; done
  done
  ;;
tnfilter)
  run -t 4 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL --tumor_segments seg.tsv cont.tsv
  fx=$data/onco/tnfilter
  sref=$data/onco/somatic/ref.fa
  # Our table and a hand-written one with the same value filter alike.
  c=$(sed -n 2p cont.tsv | cut -f2)
  printf 'sample\tcontamination\terror\nTUMOR\t%s\t0.001\n' "$c" > hand.tsv
  run -t 2 -r "$sref" --algo TNfilter -v "$fx/tn.vcf.gz" --tumor_sample TUMOR --normal_sample NORMAL \
    --contamination cont.tsv --tumor_segments seg.tsv ours.vcf.gz
  run -t 2 -r "$sref" --algo TNfilter -v "$fx/tn.vcf.gz" --tumor_sample TUMOR --normal_sample NORMAL \
    --contamination hand.tsv --tumor_segments seg.tsv hand.vcf.gz
  body() { zcat "$1" | grep -v '^##QuorvaleCommandLine'; }
  cmp <(body ours.vcf.gz) <(body hand.vcf.gz) || fail "TNfilter reads our contamination table differently"
  ;;
sites)
  python3 "$here/contamination_sites.py" "$ref" .
  samtools view -b -o reads.bam reads.sam && samtools index reads.bam
  bgzip pop.vcf && tabix -p vcf pop.vcf.gz
  for v in "1" "2 --traverse_param 3000"; do
    run -t $v -r "$ref" -i reads.bam --algo ContaminationModel -v pop.vcf.gz --tumor_sample TUMOR --tumor_pileup tp.tsv \
      c.tsv
    diff tp.tsv expected.tsv || fail "pileup table with -t $v"
  done
  ;;
bad)
  # Each run must fail naming what, leaving no output.
  mustFail() {
    local what=$1
    shift
    rm -f out.tsv seg.tsv
    if "$driver" "$@" 2>run.log; then cat run.log >&2; fail "run succeeded: $*"; fi
    grep -qF -- "$what" run.log || { cat run.log >&2; fail "message lacks '$what': $*"; }
    [ ! -e out.tsv ] && [ ! -e seg.tsv ] || fail "an output was left: $*"
  }
  mustFail "max_af 0.2 has to be larger than min_af 0.2" "${tn[@]}" "${cm[@]}" --min_af 0.2 --max_af 0.2 out.tsv
  mustFail "ContaminationModel: Normal sample name not found: TUMOR." \
    "${tn[@]}" "${cm[@]}" --normal_sample TUMOR out.tsv
  mustFail "ContaminationModel: Germline population vcf (--vcf or -v) is required." \
    "${tn[@]}" --algo ContaminationModel --tumor_sample TUMOR out.tsv
  mustFail "ContaminationModel: Missing tumor sample name" "${tn[@]}" --algo ContaminationModel -v "$pop" out.tsv
  mustFail "ContaminationModel: min_af value 1.5 is out of range [0.000000, 1.000000]." \
    "${tn[@]}" "${cm[@]}" --min_af 1.5 out.tsv
  mustFail "ContaminationModel: Invalid min_depth value x." "${tn[@]}" "${cm[@]}" --min_depth x out.tsv
  mustFail 'Invalid value ""' "${tn[@]}" "${cm[@]}" --read_flag_mask out.tsv
  mustFail "Algo ContaminationModel does not support sharded traversal mode" "${tn[@]}" --shard 20_3000001:1-100000 "${cm[@]}" out.tsv
  mustFail "ContaminationModel: cannot open file nodir/out.tsv" "${tn[@]}" "${cm[@]}" nodir/out.tsv
  mustFail "ContaminationModel: cannot open file nodir/seg.tsv" "${tn[@]}" "${cm[@]}" --tumor_segments nodir/seg.tsv \
    out.tsv
  # Population VCFs: no AF header line, AF "abc", contigs not in the reference.
  zcat "$pop" | grep -v '^##INFO=<ID=AF' | bgzip > noaf.vcf.gz && tabix -p vcf noaf.vcf.gz
  mustFail "ContaminationModel: Population VCF file  noaf.vcf.gz does not contain AF INFO field." \
    "${tn[@]}" --algo ContaminationModel -v noaf.vcf.gz --tumor_sample TUMOR out.tsv
  zcat "$pop" | awk 'BEGIN { OFS = "\t" } /^#/ { print; next } NR == 20 { sub(/AF=[^;]*/, "AF=abc", $8) } { print }' |
    bgzip > abc.vcf.gz && tabix -p vcf abc.vcf.gz
  pos=$(zcat abc.vcf.gz | grep -m1 'AF=abc' | cut -f2)
  mustFail "AF value abc of the site 20_3000001:$pos in abc.vcf.gz is not a number" \
    "${tn[@]}" --algo ContaminationModel -v abc.vcf.gz --tumor_sample TUMOR out.tsv
  zcat "$pop" | sed 's/^##contig=<ID=20_3000001,/##contig=<ID=chrX,length=5>\n&/' | bgzip > ctg.vcf.gz
  tabix -p vcf ctg.vcf.gz
  mustFail "ContaminationModel: contigs in vcf ctg.vcf.gz are not compatible with the reference" \
    "${tn[@]}" --algo ContaminationModel -v ctg.vcf.gz --tumor_sample TUMOR out.tsv
  # AF "." counts as no AF: the site is left out, the run succeeds.
  zcat "$pop" | awk 'BEGIN { OFS = "\t" } /^#/ { print; next } NR == 20 { sub(/AF=[^;]*/, "AF=.", $8) } { print }' |
    bgzip > dot.vcf.gz && tabix -p vcf dot.vcf.gz
  dpos=$(zcat dot.vcf.gz | grep -m1 'AF=\.;' | cut -f2)
  run -t 2 "${tn[@]}" --algo ContaminationModel -v dot.vcf.gz --tumor_sample TUMOR --tumor_pileup dp.tsv d.tsv
  ! cut -f2 dp.tsv | grep -qx "$dpos" || fail "a site with AF . was used"
  # No site left after the depth filter: contamination 0 and error 1.
  run -t 2 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL --min_depth 100000 deep.tsv
  [ "$(sed -n 2p deep.tsv)" = "$(printf 'TUMOR\t0\t1')" ] || fail "no site: $(sed -n 2p deep.tsv)"
  ;;
*) fail "unknown case $case" ;;
esac
