#!/usr/bin/env bash
# DNAModelTrain end to end, its matrix files checked by vmodel_train_check.py:
#   rows         the oracle's synthetic calls (data/vmodel/apply.vcf) with an
#                INFO LABEL, twice with weights 2 and 0.5: rows and weight
#                lines per (group, set, label) as bcftools query's fields
#                give them; VCF 1's rows of a step before VCF 2's
#   determinism  the twelve files identical for -t 1/8 and shard sizes
#   features     every row equals the vector TestVModelFeatures dumps, for
#                the built-in lists and for a parameter file's
#   truth        Germlane's calls on the germline fixture, the comparison VCF
#                of bench/vmodel/compare_calls.py, labels as a transcription
#                of the labelling rules gives them, with and without RPA_0
#   handmade     the labelling cases as hand-made VCFs
#   package      packaging: the payload's text, Germlane bootstrapped by the
#                packaged stencil, a numeric model ID
#   bad          bad inputs: the message, a failed status, no matrix file
# Usage: vmodel_train_check.sh DRIVER ROOT WORKDIR CASE
# Exits 77 (skipped) without bgzip, tabix, bcftools, samtools or python3 (the
# truth case also needs pysam).
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for tool in bgzip tabix bcftools samtools python3 base64; do command -v $tool >/dev/null || exit 77; done
data=$root/tests/e2e/data
vm=$data/vmodel
check="python3 $root/tests/e2e/vmodel_train_check.py"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
# The oracle's contigs c1 (300 kb) and c2 (60 kb), with bases of no consequence.
make_ref() {
  python3 -c "
with open('ref.fa', 'w') as f:
    for name, n in (('c1', 300000), ('c2', 60000)):
        f.write('>%s\n' % name + ''.join('ACGT'[i % 4] * 60 + '\n' for i in range(n // 60)))
"
  samtools faidx ref.fa
}
index() { bgzip -c "$1" >"$2"; tabix -f -p vcf "$2"; }
# package PARAM.json OUT: a model file from a parameter file.
package() {
  "$driver" --algo DNAModelTrain --param "$1" "$2" 2>package.log || { cat package.log >&2; fail "packaging $1"; }
}
# stencil ID: a stencil model with that model ID, no lists.
stencil() {
  printf '{"model_ID": "%s", "algo_name": "Germlane", "algo_param": ""}\n' "$1" >stencil.json
  package stencil.json stencil.model
}
# train OUT [driver arguments]: a matrix run that writes OUT.SNP.train ...
train() {
  local out=$1
  shift
  "$driver" "$@" 2>train.log || { cat train.log >&2; fail "DNAModelTrain $*"; }
  for s in SNP.train SNP.valid SNP.test INDEL.train INDEL.valid INDEL.test; do
    [ -f "$out.$s" ] && [ -f "$out.$s.weight" ] || fail "$out.$s missing"
  done
}
query() { bcftools query -f '%CHROM\t%POS0\t%REF\t%ALT\t%INFO/LABEL\n' "$1"; }
echo '{}' >hyper.json
algo=(--algo DNAModelTrain -m stencil.model --hyper_param hyper.json --out_mat 1)

case $case in
rows | determinism)
  make_ref
  $check label "$vm/apply.vcf" lab.vcf
  index lab.vcf lab.vcf.gz
  stencil oracle-1
  query lab.vcf.gz >q.tsv
  two=(-v lab.vcf.gz -v lab.vcf.gz -w 2 -w 0.5 --holdout c2)
  if [ "$case" = rows ]; then
    train out.model -r ref.fa -t 8 "${algo[@]}" "${two[@]}" out.model
    $check rows out.model c2 q.tsv:2 q.tsv:0.5 || fail "rows"
    # Without --weight each VCF weighs 1.
    train one.model -r ref.fa -t 2 "${algo[@]}" -v lab.vcf.gz -v lab.vcf.gz --holdout c2 one.model
    $check rows one.model c2 q.tsv:1 q.tsv:1 || fail "rows of unweighted VCFs"
    # With one step per contig, a file holds VCF 1's rows, then VCF 2's.
    train single.model -r ref.fa -t 2 "${algo[@]}" -v lab.vcf.gz --holdout c2 single.model
    train step.model -r ref.fa -t 2 --traverse_param 1000000/1000000 "${algo[@]}" "${two[@]}" step.model
    for s in SNP.train SNP.valid SNP.test INDEL.train INDEL.valid INDEL.test; do
      cmp step.model.$s <(cat single.model.$s single.model.$s) || fail "$s: VCF 1's rows do not come first"
      n=$(wc -l <single.model.$s)
      cmp step.model.$s.weight <(yes 2 | head -n "$n"; yes 0.5 | head -n "$n") || fail "$s weights"
    done
    [ -s single.model.SNP.test ] && [ -s single.model.INDEL.valid ] || fail "sets left empty"
  else
    train base.model -r ref.fa -t 1 --traverse_param 1000000 "${algo[@]}" "${two[@]}" base.model
    for run in "8 1000000" "8 10000" "3 10000" "1 10000"; do
      set -- $run
      rm -f run.model.*
      train run.model -r ref.fa -t "$1" --traverse_param "$2" "${algo[@]}" "${two[@]}" run.model
      for f in base.model.*; do
        cmp "$f" "run.model${f#base.model}" || fail "-t $1 --traverse_param $2: ${f#base.model} differs"
      done
    done
  fi
  ;;
features)
  make_ref
  $check label "$vm/apply.vcf" lab.vcf
  index lab.vcf lab.vcf.gz
  stencil oracle-1
  query lab.vcf.gz >q.tsv
  "$driver" --algo TestVModelFeatures -v lab.vcf.gz dump.txt 2>dump.log || { cat dump.log >&2; fail "dump"; }
  train out.model -r ref.fa -t 4 "${algo[@]}" -v lab.vcf.gz --holdout c2 out.model
  $check features out.model c2 q.tsv dump.txt || fail "features, built-in lists"
  # An empty list takes a record's own names; the INDEL list here has RPA_0.
  python3 -c "
import json, sys
sys.path.insert(0, '$root/tests/e2e')
from vmodel_train_check import COMMON
json.dump({'SNP_features': [], 'INDEL_features': ['RPA_0', 'GC', 'RU', 'DB_present'] + COMMON[::-1]},
          open('p.json', 'w'))"
  train p.model -r ref.fa -t 4 "${algo[@]}" -p p.json -v lab.vcf.gz p.model
  $check features p.model "" q.tsv dump.txt p.json || fail "features, parameter file lists"
  ;;
truth)
  python3 -c 'import pysam' 2>/dev/null || exit 77
  g=$data/germline
  "$driver" -t 4 -r "$g/ref.fa" -i "$g/sim.bam" --algo Germlane \
    --annotation UDP,ReadPosEndDist,NBQ,RPA,RU,STR,GC,Entropy calls.vcf.gz 2>germlane.log ||
    { cat germlane.log >&2; fail "Germlane"; }
  python3 "$root/bench/vmodel/compare_calls.py" --ref "$g/ref.fa" --truth "$g/truth.vcf.gz" --calls calls.vcf.gz \
    --out cmp.vcf.gz || fail "compare_calls.py"
  [ "$(bcftools view -H cmp.vcf.gz | wc -l)" = "$(bcftools view -H calls.vcf.gz | wc -l)" ] ||
    fail "one comparison record per call"
  stencil ""
  bgzip -dc calls.vcf.gz >calls.vcf
  bgzip -dc cmp.vcf.gz >cmp.vcf
  train plain.model -t 4 -r "$g/ref.fa" "${algo[@]}" -v calls.vcf.gz -t cmp.vcf.gz plain.model
  $check truth plain.model "" calls.vcf cmp.vcf || fail "labels without RPA_0"
  printf '{"SNP_features": ["QUAL"], "INDEL_features": ["QUAL", "RPA_0"]}\n' >rpa.json
  train rpa.model -t 4 -r "$g/ref.fa" "${algo[@]}" -p rpa.json -v calls.vcf.gz -t cmp.vcf.gz rpa.model
  $check truth rpa.model "" calls.vcf cmp.vcf --rpa || fail "labels with RPA_0"
  # The comparison's own decisions: mostly true calls, with both genotypes.
  bcftools query -f '[%BD]\n' -s QUERY cmp.vcf.gz | sort | uniq -c | grep -c ' TP$' >/dev/null || fail "no TP"
  [ "$(cut -d, -f1 plain.model.SNP.train | sort -u | tr '\n' ' ')" = "1 2 3 " ] || fail "SNP labels"
  ;;
handmade)
  make_ref
  head='##fileformat=VCFv4.2
##contig=<ID=c1,length=300000>
##contig=<ID=c2,length=60000>
##INFO=<ID=RU,Number=1,Type=String,Description="Repeat unit">
##INFO=<ID=RPA,Number=.,Type=Integer,Description="Repeat counts">
##INFO=<ID=END,Number=1,Type=Integer,Description="End">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision">'
  calls() {
    echo "$head"
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n'
    # POS REF ALT INFO GT: TP 0/1, TP 1/1, FP 1/1, FP ., FP other ALT, T>TA against TG>TAG, 1/2 SNP,
    # two-ALT indels (1/1 on the first ALT, 1/2), no truth, truth one base before, decision NA, truth
    # with a larger end, truth from before the window.
    while read -r pos ref alt info gt; do
      printf 'c1\t%s\t.\t%s\t%s\t50\t.\t%s\tGT\t%s\n' "$pos" "$ref" "$alt" "$info" "$gt"
    done <<'EOF'
1001 A C . 0/1
1101 A C . 1/1
1201 A C . 0/1
1301 A C . 0/1
1401 A C . 0/1
1501 TG TAG . 0/1
1601 A C,G . 1/2
1701 A AT,ATT RU=T;RPA=3,4,5 1/2
1801 A AT,ATT RU=T 1/2
1901 A C . 0/1
2001 A C . 0/1
2101 A C . 0/1
2201 A C . 0/1
5501 A C . 0/1
EOF
    printf 'c2\t1001\t.\tA\tC\t50\t.\t.\tGT\t%s\n' "${1:-0/1}"
  }
  cmp_vcf() {
    echo "$head"
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n'
    while read -r pos ref alt info gt bd; do
      printf 'c1\t%s\t.\t%s\t%s\t.\t.\t%s\tGT:BD\t%s:.\t.:%s\n' "$pos" "$ref" "$alt" "$info" "$gt" "$bd"
    done <<'EOF'
1001 A C . 0/1 TP
1101 A C . 1/1 TP
1201 A C . 1/1 FP
1301 A C . . FP
1401 A G . . FP
1501 T TA . 0/1 FP
1601 A C,G . 1/2 FP
1701 A AT . 1/1 FP
1801 A AT,ATT . 1/2 FP
2000 GA G . 0/1 FP
2101 A C . 0/1 NA
2201 AAA A . 0/1 FP
2501 A <DEL> END=9000 0/1 FP
EOF
    printf 'c2\t1001\t.\tA\tC\t.\t.\t.\tGT:BD\t0/1:.\t.:TP\n'
  }
  calls >calls.vcf
  cmp_vcf >cmp.vcf
  index calls.vcf calls.vcf.gz
  index cmp.vcf cmp.vcf.gz
  stencil ""
  train plain.model -r ref.fa -t 2 "${algo[@]}" -v calls.vcf.gz -t cmp.vcf.gz --holdout c2 plain.model
  $check truth plain.model c2 calls.vcf cmp.vcf --expect SNP.train=1,2,2,0,3 --expect INDEL.train=1,2,3 \
    --expect SNP.test=1 || fail "hand-made labels without RPA_0"
  printf '{"SNP_features": [], "INDEL_features": ["RPA_0"]}\n' >rpa.json
  train rpa.model -r ref.fa -t 2 "${algo[@]}" -p rpa.json -v calls.vcf.gz -t cmp.vcf.gz --holdout c2 rpa.model
  $check truth rpa.model c2 calls.vcf cmp.vcf --rpa --expect SNP.train=1,2,2,0,3 --expect INDEL.train=1,2,0,3,3 \
    --expect SNP.test=1 || fail "hand-made labels with RPA_0"
  # The mirrored row of 1701 carries the second ALT's repeat count.
  [ "$(sed -n 2,3p rpa.model.INDEL.train)" = "$(printf '2,3\n0,3')" ] || fail "mirrored row: $(cat rpa.model.INDEL.train)"
  # "./." on a true call has no number.
  calls "./." >bad.vcf
  index bad.vcf bad.vcf.gz
  if "$driver" -r ref.fa "${algo[@]}" -v bad.vcf.gz -t cmp.vcf.gz bad.model 2>bad.log; then fail "./. accepted"; fi
  grep -q "DNAModelTrain: bad.vcf.gz: FORMAT GT value \"./.\" at c2:1001 is not a number" bad.log ||
    { cat bad.log >&2; fail "./. message"; }
  ! ls bad.model* 2>/dev/null || fail "matrix files left after the failure"
  ;;
package)
  g=$data/germline
  printf 'a\ttab "quoted" \\ back/slash\n\001' >snp.txt
  printf '{"learner": {}}' >indel.txt
  cat >p.json <<'EOF'
{"model_ID": "pkg-1", "algo_name": "Germlane", "algo_param": "--annotation UDP,RU,RPA --call_conf 20",
 "SNP_features": ["QUAL", "DP"], "SNP_model": "snp.txt", "INDEL_model": "indel.txt", "other": [1.0, 2.5]}
EOF
  package p.json stencil.model
  grep -q '^##Created on [0-9]\{4\}-[0-9][0-9]-[0-9][0-9] by Quorvale Inc$' stencil.model || fail "header line"
  grep -v '^#' stencil.model | base64 -d | python3 -c '
import json, sys, zlib
text = zlib.decompress(sys.stdin.buffer.read()).decode()
doc = json.loads(text)
assert list(doc) == sorted(doc), list(doc)
assert text == json.dumps(doc, separators=(",", ":"), sort_keys=True, ensure_ascii=False), text
assert doc["SNP_model"] == open("snp.txt").read() and doc["INDEL_model"] == "{\"learner\": {}}"
assert doc["model_ID"] == "pkg-1" and doc["SNP_features"] == ["QUAL", "DP"] and "other" not in doc
' || fail "payload"
  # The stencil bootstraps the caller: its ID and options.
  "$driver" -r "$g/ref.fa" -i "$g/sim.bam" --interval 20_50001:10001-20000 --algo Germlane --model stencil.model \
    g.vcf.gz 2>germlane.log || { cat germlane.log >&2; fail "Germlane --model"; }
  bcftools view -h g.vcf.gz | grep -c '^##QuorvaleModelID=pkg-1$' >/dev/null || fail "QuorvaleModelID"
  bcftools view -h g.vcf.gz | grep -c '^##INFO=<ID=RU,' >/dev/null || fail "algo_param options"
  # A numeric model ID: the callers take its decimal text, the trainer refuses it.
  sed 's/"pkg-1"/17/' p.json >n.json
  package n.json numeric.model
  "$driver" -r "$g/ref.fa" -i "$g/sim.bam" --interval 20_50001:10001-12000 --algo Germlane --model numeric.model \
    n.vcf.gz 2>germlane.log || { cat germlane.log >&2; fail "Germlane with a numeric ID"; }
  bcftools view -h n.vcf.gz | grep -c '^##QuorvaleModelID=17$' >/dev/null || fail "numeric QuorvaleModelID"
  if "$driver" -r "$g/ref.fa" --algo DNAModelTrain -m numeric.model --hyper_param hyper.json t.model 2>t.log; then
    fail "numeric stencil ID accepted"
  fi
  grep -q 'type must be string, but is number' t.log || { cat t.log >&2; fail "numeric ID message"; }
  ;;
bad)
  make_ref
  $check label "$vm/apply.vcf" lab.vcf
  stencil oracle-1
  # Three problems, each printed, then one failure.
  sed '/^#CHROM/s/$/\tT2\tT3/; /^[^#]/s/$/\t0\/1\t0\/1/' lab.vcf >three.vcf
  sed 's/^##contig=<ID=c2,length=60000>/##contig=<ID=c2,length=60001>/' lab.vcf >contigs.vcf
  sed 's/^##QuorvaleModelID=oracle-1/##QuorvaleModelID=other/' lab.vcf >otherid.vcf
  grep -v '^##QuorvaleModelID' lab.vcf >noid.vcf
  for v in three contigs otherid noid; do index $v.vcf $v.vcf.gz; done
  if "$driver" -r ref.fa "${algo[@]}" -t three.vcf.gz -t three.vcf.gz -t three.vcf.gz -v contigs.vcf.gz \
    -v otherid.vcf.gz -v noid.vcf.gz out.model 2>err.log; then fail "bad inputs accepted"; fi
  for want in "DNAModelTrain: Truth vcf three.vcf.gz has other than 2 samples" \
    "DNAModelTrain: Contigs in vcf contigs.vcf.gz are not compatible with reference" \
    "DNAModelTrain: The Model ID does not match. Please check your VCF input. otherid.vcf.gz" \
    "DNAModelTrain: The Germlane output VCF noid.vcf.gz does not contain a model ID. Please include the model file when running Germlane." \
    "DNAModelTrain: Invalid input files"; do
    grep -qF "$want" err.log || { cat err.log >&2; fail "missing: $want"; }
  done
  [ "$(grep -c 'DNAModelTrain: Invalid input files' err.log)" = 1 ] || fail "one failure"
  [ "$(grep -c 'has other than 2 samples' err.log)" = 3 ] || fail "each truth VCF reported"
  # Labels that are no number or no label from 0 to 3 name the file and the call.
  for value in abc 7; do
    sed "0,/LABEL=[0-9]/s/LABEL=[0-9]/LABEL=$value/" lab.vcf >label.vcf
    index label.vcf label.vcf.gz
    if "$driver" -r ref.fa -t 2 "${algo[@]}" -v label.vcf.gz out.model 2>err.log; then fail "LABEL=$value"; fi
    grep -q "DNAModelTrain: label.vcf.gz: INFO LABEL value \"$value\" at c1:[0-9]* is not a label from 0 to 3" err.log ||
      { cat err.log >&2; fail "LABEL=$value message"; }
    ! ls out.model* 2>/dev/null || fail "matrix files left after LABEL=$value"
  done
  # Partial runs cannot be merged.
  index lab.vcf lab.vcf.gz
  if "$driver" -r ref.fa --shard c1:1-1000 "${algo[@]}" -v lab.vcf.gz out.model 2>err.log; then fail "--shard"; fi
  grep -q "Algo DNAModelTrain does not support sharded traversal mode" err.log || { cat err.log >&2; fail "shard"; }
  # A stencil that cannot be read.
  if "$driver" -r ref.fa --algo DNAModelTrain -m none.model --hyper_param hyper.json out.model 2>err.log; then
    fail "missing stencil"
  fi
  grep -q "DNAModelTrain: Failed to load model file none.model" err.log || { cat err.log >&2; fail "stencil"; }
  ;;
*)
  fail "unknown case $case"
  ;;
esac
