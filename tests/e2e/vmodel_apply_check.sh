#!/usr/bin/env bash
# DNAModelApply end to end, on the oracle's synthetic call set and models
# (data/vmodel, made by vmodel_apply_oracle.py make) and on Germlane's calls:
#   oracle       every record against the committed python3-xgboost
#                predictions (vmodel_apply_oracle.py check), for both models
#                and for the model file repacked by our writer
#   xgboost      the oracle script again: its committed outputs and its
#                predictions of the rows the driver dumps
#   determinism  outputs identical for -t 1, 2, 8 and shard sizes
#   interval     only traversed records, scored as in a whole run
#   germlane     Germlane --model, then this algo: bcftools and tabix agree
#   bad          bad models and inputs: the message, a failed status, no output
#   trees        a table of model files whose trees the library would read out
#                of bounds, loop on or score NaN with, damaged model files and VCF records
#                past their contig's end: status, message, nothing left
# Usage: vmodel_apply_check.sh DRIVER ROOT WORKDIR CASE
# Exits 77 (skipped) without bgzip, tabix, bcftools or python3, and in the
# xgboost case without python3-xgboost.
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for tool in bgzip tabix bcftools samtools python3; do command -v $tool >/dev/null || exit 77; done
data=$root/tests/e2e/data
vm=$data/vmodel
oracle="python3 $root/tests/e2e/vmodel_apply_oracle.py"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
# The oracle's contigs, with bases of no consequence.
make_ref() {
  python3 -c "
import sys
with open('ref.fa', 'w') as f:
    for name, n in (('c1', 300000), ('c2', 60000))[:int(sys.argv[1])]:
        f.write('>%s\n' % name + ''.join('ACGT'[i % 4] * 60 + '\n' for i in range(n // 60)))
" "${1:-2}"
  samtools faidx ref.fa
}
# index VCF: bgzip and tabix it as VCF.gz.
index() { bgzip -c "$1" >"$2"; tabix -f -p vcf "$2"; }
# apply OUT [driver options] -- [model]: DNAModelApply on apply.vcf.gz.
apply() {
  local out=$1 model=$vm/oracle_rpa.model
  shift
  local opts=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
  [ $# -gt 1 ] && model=$2
  "$driver" -r ref.fa "${opts[@]}" --algo DNAModelApply -m "$model" -v apply.vcf.gz "$out" 2>apply.log ||
    { cat apply.log >&2; fail "DNAModelApply ${opts[*]}"; }
}
# The output's text without the run's date and command line.
masked() { bgzip -dc "$1" | sed -e '/^##QuorvaleCommandLine/s/Date="[^"]*",CommandLine="[^"]*"//'; }

case $case in
oracle)
  make_ref
  index "$vm/apply.vcf" apply.vcf.gz
  for m in oracle oracle_rpa; do
    apply "$m.vcf.gz" -t 2 -- "$vm/$m.model"
    bcftools view -h "$m.vcf.gz" | grep -c '^##FILTER=<ID=MLrejected,Description="Rejected by machine learning model">' >/dev/null ||
      fail "$m: FILTER line"
    bcftools view -h "$m.vcf.gz" |
      grep -q '^##INFO=<ID=ML_PROB,Number=1,Type=Float,Description="Machine learning reject probability">' ||
      fail "$m: INFO line"
    bcftools view -h "$m.vcf.gz" | grep -c '^##QuorvaleCommandLine.DNAModelApply=<ID=DNAModelApply,Version=' >/dev/null ||
      fail "$m: command line"
    # bcftools finds the input's int32 limits again, and nothing more.
    bcftools view "$m.vcf.gz" >/dev/null 2>bcftools.log || { cat bcftools.log >&2; fail "bcftools on $m"; }
    diff bcftools.log <(bcftools view "$vm/apply.vcf" 2>&1 >/dev/null) || fail "bcftools warns on $m"
    bgzip -dc "$m.vcf.gz" >"$m.vcf"
    $oracle check "$vm/apply.vcf" "$vm/$m.model" "$vm/$m.predictions.tsv" "$m.vcf" || fail "$m against the oracle"
  done
  # The same JSON packaged by our writer scores the same.
  "$driver" --algo TestVModelRepack "$vm/oracle_rpa.model" repacked.model 2>repack.log ||
    { cat repack.log >&2; fail "repack"; }
  apply repacked.vcf.gz -t 2 -- repacked.model
  diff <(masked oracle_rpa.vcf.gz) <(masked repacked.vcf.gz) >/dev/null || fail "repacked model scores differently"
  ;;
xgboost)
  python3 -c 'import xgboost' 2>/dev/null || exit 77
  mkdir made
  $oracle make made >make.log || { cat make.log >&2; fail "oracle make"; }
  for f in apply.vcf oracle.model oracle_rpa.model oracle.predictions.tsv oracle_rpa.predictions.tsv; do
    cmp "made/$f" "$vm/$f" || fail "the committed $f is not the script's"
  done
  index "$vm/apply.vcf" apply.vcf.gz
  "$driver" --algo TestVModelFeatures -v apply.vcf.gz rows.txt 2>dump.log || { cat dump.log >&2; fail "dump"; }
  for m in oracle oracle_rpa; do
    $oracle predict "$vm/$m.model" rows.txt "$m.tsv"
    cmp "$m.tsv" "$vm/$m.predictions.tsv" || fail "python predicts the dumped rows differently with $m"
  done
  ;;
determinism)
  make_ref
  index "$vm/apply.vcf" apply.vcf.gz
  apply base.vcf.gz -t 1 --traverse_param 1000000
  masked base.vcf.gz >base.txt
  for spec in "2 1000000" "8 1000000" "1 50000" "8 50000/300"; do
    set -- $spec
    apply "run.vcf.gz" -t "$1" --traverse_param "$2"
    diff base.txt <(masked run.vcf.gz) >/dev/null || fail "-t $1 --traverse_param $2 differs"
    for region in c1:49000-51000 c1:149000-152000 c2; do
      diff <(tabix base.vcf.gz $region) <(tabix run.vcf.gz $region) >/dev/null || fail "tabix $region, -t $1 $2"
    done
  done
  ;;
interval)
  make_ref
  index "$vm/apply.vcf" apply.vcf.gz
  apply whole.vcf.gz -t 2
  apply part.vcf.gz -t 2 --interval c1:50001-100000 --interval c2:1001-30000
  # Records that start in the intervals, scored with their neighbours outside.
  want=$(bgzip -dc whole.vcf.gz | awk '!/^#/ && (($1 == "c1" && $2 > 50000 && $2 <= 100000) ||
                                                ($1 == "c2" && $2 > 1000 && $2 <= 30000))')
  [ -n "$want" ] || fail "no records in the intervals"
  [ "$want" = "$(bgzip -dc part.vcf.gz | grep -v '^#')" ] || fail "interval records differ from the whole run's"
  ;;
germlane)
  g=$data/germline
  "$driver" -t 4 -r "$g/ref.fa" -i "$g/sim.bam" --algo Germlane --model "$vm/oracle.model" calls.vcf.gz \
    2>germlane.log || { cat germlane.log >&2; fail "Germlane"; }
  bcftools view -h calls.vcf.gz | grep -c '^##QuorvaleModelID=oracle-1$' >/dev/null || fail "no model ID in Germlane's calls"
  "$driver" -t 4 -r "$g/ref.fa" --algo DNAModelApply -m "$vm/oracle.model" -v calls.vcf.gz scored.vcf.gz \
    2>apply.log || { cat apply.log >&2; fail "DNAModelApply"; }
  bcftools view scored.vcf.gz >scored.vcf 2>bcftools.log || { cat bcftools.log >&2; fail "bcftools view"; }
  [ ! -s bcftools.log ] || { cat bcftools.log >&2; fail "bcftools warns"; }
  sites() { bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\n' "$@"; }
  n=$(sites calls.vcf.gz | wc -l)
  [ "$n" -gt 20 ] || fail "only $n calls"
  diff <(sites calls.vcf.gz) <(sites scored.vcf.gz) >/dev/null || fail "records or their order differ"
  [ "$(bcftools query -i 'INFO/ML_PROB>=0' -f '%POS\n' scored.vcf.gz | wc -l)" -eq "$n" ] || fail "ML_PROB missing"
  contig=$(cut -f1 "$g/ref.fa.fai" | head -1)
  for region in "$contig" "$contig:1-50000" "$contig:50001-100000" "$contig:120000-200000"; do
    diff <(tabix calls.vcf.gz "$region" | cut -f1-5) <(tabix scored.vcf.gz "$region" | cut -f1-5) >/dev/null ||
      fail "tabix $region"
  done
  ;;
bad)
  make_ref
  index "$vm/apply.vcf" apply.vcf.gz
  # model NAME PYTHON: a copy of oracle_rpa.model whose JSON document d the code changes.
  model() {
    python3 -c "
import sys; sys.path.insert(0, '$root/tests/e2e')
import vmodel_apply_oracle as o
d = o.read_model('$vm/oracle_rpa.model')
$2
o.write_model('$1', d)"
  }
  # expect STATUS MESSAGE DRIVER_ARGS...: the run fails so and leaves no output.
  expect() {
    local status=$1 message=$2 rc=0
    shift 2
    "$driver" "$@" 2>err.log || rc=$?
    [ "$rc" = "$status" ] || { cat err.log >&2; fail "status $rc, expected $status: $message"; }
    grep -qF -- "$message" err.log || { cat err.log >&2; fail "no message: $message"; }
    [ ! -e out.vcf.gz ] && [ ! -e out.vcf.gz.tbi ] || fail "output left: $message"
  }
  run() {
    local model=$1 vcf=$2 status=$3 message=$4
    expect "$status" "$message" -r ref.fa --algo DNAModelApply -m "$model" -v "$vcf" out.vcf.gz
  }
  invalid="DNAModelApply: The model file"
  printf '#header\nnot a model\n' >garbage.model
  run garbage.model apply.vcf.gz 255 "DNAModelApply: Failed to load model file garbage.model"
  grep -q "Failed to decode model data" err.log || fail "reader's message"
  printf '#header\n%s\n' "$(printf '{"model_ID": ' | python3 -c 'import sys, zlib, base64
sys.stdout.write(base64.b64encode(zlib.compress(sys.stdin.buffer.read())).decode())')" >corrupt.model
  run corrupt.model apply.vcf.gz 255 "$invalid corrupt.model is corrupted, "
  model missing.model 'del d["algo_param"]'
  run missing.model apply.vcf.gz 255 "$invalid missing.model is invalid, some required parameters are missing"
  model type.model 'd["SNP_features"] = "QUAL"'
  run type.model apply.vcf.gz 255 "$invalid type.model is invalid, \"SNP_features\" is not an array of strings"
  model other_id.model 'd["model_ID"] = "oracle-2"'
  run other_id.model apply.vcf.gz 255 "DNAModelApply: The Model ID does not match. Please check your VCF input."
  grep -v '^##QuorvaleModelID' "$vm/apply.vcf" >no_id.vcf
  index no_id.vcf no_id.vcf.gz
  run "$vm/oracle_rpa.model" no_id.vcf.gz 255 \
    "DNAModelApply: The Germlane output VCF does not contain a model ID. Please include the model file"
  grep -qF "when running Germlane. (VCF no_id.vcf.gz, model file $vm/oracle_rpa.model with model_ID \"oracle-1\")" \
    err.log || { cat err.log >&2; fail "the files of the missing model ID"; }
  model lightgbm.model 'd["SNP_model"] = "tree\nversion=v3\nnum_class=4\n"'
  run lightgbm.model apply.vcf.gz 255 \
    "$invalid lightgbm.model holds a model of another library; train it again with DNAModelTrain"
  model count.model 'd["INDEL_features"] = d["INDEL_features"][:-1]'
  run count.model apply.vcf.gz 255 "$invalid count.model is invalid, its INDEL_model has 79 features for a list of 78 names"
  model name.model 'd["INDEL_features"][3] = "NOT_A_FEATURE"'
  run name.model apply.vcf.gz 255 \
    "DNAModel: model file does not match the software version. You may want to use a newer software version."
  awk 'BEGIN { FS = OFS = "\t" } !/^#/ && !done { sub(/^[^:]*/, "1", $10); done = 1 } { print }' "$vm/apply.vcf" \
    >haploid.vcf
  index haploid.vcf haploid.vcf.gz
  run "$vm/oracle_rpa.model" haploid.vcf.gz 255 "DNAModelApply: only accept diploid calls "
  cut -f1-8 "$vm/apply.vcf" >sites.vcf
  index sites.vcf sites.vcf.gz
  run "$vm/oracle_rpa.model" sites.vcf.gz 255 "DNAModelApply: The vcf file sites.vcf.gz has no sample column to score"
  # A reference without c2; then one whose c1 is shorter.
  mv ref.fa.fai ref2.fai && mv ref.fa ref2.fa && make_ref 1
  run "$vm/oracle_rpa.model" apply.vcf.gz 255 \
    "DNAModelApply: Contig c2 of the vcf file apply.vcf.gz is not in the reference, its records would be lost"
  head -c 100000 ref.fa >short.fa && samtools faidx short.fa
  expect 1 "DNAModelApply: Contigs in vcf apply.vcf.gz are not compatible with reference" -r short.fa \
    --algo DNAModelApply -m "$vm/oracle_rpa.model" -v apply.vcf.gz out.vcf.gz
  grep -q "Contig c1 has a different size in the vcf file apply.vcf.gz than in the reference" err.log ||
    fail "contig message"
  mv ref2.fa ref.fa && mv ref2.fai ref.fa.fai
  expect 255 "Algo DNAModelApply does not support sharded traversal mode" -r ref.fa --shard c1:1-100000 \
    --algo DNAModelApply -m "$vm/oracle_rpa.model" -v apply.vcf.gz out.vcf.gz
  expect 255 "DNAModelApply: Failed to open output file no/such/dir/out.vcf.gz" -r ref.fa --algo DNAModelApply \
    -m "$vm/oracle_rpa.model" -v apply.vcf.gz no/such/dir/out.vcf.gz
  # A header without records: the three lines and nothing more.
  grep '^#' "$vm/apply.vcf" >empty.vcf
  index empty.vcf empty.vcf.gz
  "$driver" -r ref.fa --algo DNAModelApply -m "$vm/oracle_rpa.model" -v empty.vcf.gz out.vcf.gz 2>err.log ||
    { cat err.log >&2; fail "an empty VCF"; }
  [ "$(bgzip -dc out.vcf.gz | grep -vc '^#')" = 0 ] || fail "records from an empty VCF"
  [ "$(bgzip -dc out.vcf.gz | grep -c -e '^##FILTER=<ID=MLrejected' -e '^##INFO=<ID=ML_PROB' \
       -e '^##QuorvaleCommandLine.DNAModelApply')" = 3 ] || fail "header lines of an empty VCF"
  ;;
trees)
  make_ref
  index "$vm/apply.vcf" apply.vcf.gz
  # tree NAME KEY PYTHON: a copy of oracle_rpa.model whose KEY booster m (its
  # learner.gradient_booster.model) the code changes.
  tree() {
    python3 - "$1" "$2" "$3" <<PY
import json, sys; sys.path.insert(0, '$root/tests/e2e')
import vmodel_apply_oracle as o
name, key, code = sys.argv[1:4]
d = o.read_model('$vm/oracle_rpa.model')
b = json.loads(d[key].rstrip('\0'))
m = b['learner']['gradient_booster']['model']
exec(code)
d[key] = json.dumps(b)
o.write_model(name, d)
PY
  }
  # NAME.vcf.gz: the first record of c2 (60,000 bases long) moved to POS and last.
  moved() {
    awk -v pos="$2" 'BEGIN { FS = OFS = "\t" } !/^#/ && $1 == "c2" && !done { $2 = pos; last = $0; done = 1; next }
      { print } END { print last }' "$vm/apply.vcf" >"$1.vcf"
    index "$1.vcf" "$1.vcf.gz"
  }
  tree child.model SNP_model 'm["trees"][0]["left_children"][0] = 99999'
  tree count.model INDEL_model 'm["gbtree_model_param"]["num_trees"] = str(len(m["trees"]) + 1)'
  tree info.model SNP_model 'm["tree_info"].pop()'
  tree class.model SNP_model 'm["tree_info"][5] = 4'
  tree nodes.model INDEL_model 'm["trees"][3]["right_children"].pop()'
  tree cycle.model SNP_model 'm["trees"][2]["right_children"][1] = 0'
  tree feature.model SNP_model 'm["trees"][0]["split_indices"][0] = 5000'
  tree parent.model INDEL_model 'm["trees"][0]["parents"][3] = 99999'
  grep -v '^#' "$vm/oracle_rpa.model" >payload.txt
  { grep '^#' "$vm/oracle_rpa.model"; head -c $(($(wc -c <payload.txt) / 2)) payload.txt; } >truncated.model
  grep '^#' "$vm/oracle_rpa.model" >header_only.model
  sed 's/$/\r/' "$vm/oracle_rpa.model" >crlf.model
  # The library places trees by id: two trees with one id left a place empty that saving read.
  tree dupid.model SNP_model 'm["trees"][3]["id"] = 2'
  { grep '^#' "$vm/oracle_rpa.model"; tr -d '\n' <payload.txt; echo; } >oneline.model
  # Values that gave NaN scores: a leaf of Infinity or past the float range (node 7 is tree 0's
  # first leaf), a one-node tree whose leaf is NaN, base_score NaN.
  tree inf.model SNP_model 'm["trees"][0]["split_conditions"][7] = float("inf")'
  tree big.model SNP_model 'm["trees"][0]["split_conditions"][7] = 1e308'
  tree one.model INDEL_model 't = m["trees"][2]
t["left_children"] = t["right_children"] = [-1]
t["parents"], t["split_indices"], t["split_conditions"] = [2147483647], [0], [float("nan")]
t["default_left"] = t["split_type"] = [0]
t["base_weights"], t["loss_changes"], t["sum_hessian"] = [0.5], [0.0], [1.0]
t["tree_param"]["num_nodes"] = "1"'
  tree base.model SNP_model 'b["learner"]["learner_model_param"]["base_score"] = "NaN"'
  # Values that score soundly: leaves of the float maximum (3.40282357e38 is past it, infinite once
  # loaded), base weights (never read in scoring) of NaN and -Infinity.
  tree flt.model SNP_model 'm["trees"][0]["split_conditions"][7] = 3.4028235e38
m["trees"][1]["split_conditions"][7] = -3.40282347e38'
  tree flt2.model SNP_model 'm["trees"][0]["split_conditions"][7] = 3.40282357e38'
  tree basew.model SNP_model 'for t in m["trees"]: t["base_weights"] = [float("nan")] * len(t["base_weights"])
m["trees"][3]["base_weights"][1] = float("-inf")'
  # Leaves of +3e38 and -3e38 in one class, which 130 SNP records reach both of (tree 0 node 7,
  # tree 4 node 8), score soundly. Both +3e38, the margin of those records is infinite: the first
  # record (c1:51, an SNP) is one, alone in first.vcf.gz so that the record named does not depend
  # on the order the shards fail in. Both -3e38, their margin is -Infinity, which gives class 0 a
  # probability of 0 beside the other classes' finite margins: they score.
  tree pm.model SNP_model 'm["trees"][0]["split_conditions"][7], m["trees"][4]["split_conditions"][8] = 3e38, -3e38'
  tree over.model SNP_model 'm["trees"][0]["split_conditions"][7] = m["trees"][4]["split_conditions"][8] = 3e38'
  tree under.model SNP_model 'm["trees"][0]["split_conditions"][7] = m["trees"][4]["split_conditions"][8] = -3e38'
  awk '/^#/ || !n++' "$vm/apply.vcf" >first.vcf
  index first.vcf first.vcf.gz
  # A leaf written as 0 for 0.0: the library refuses it without saying where.
  tree int.model SNP_model 'm["trees"][0]["split_conditions"][7] = 0'
  # 90 KB of base64 that would inflate to 65 MiB.
  python3 -c "
import base64, sys, zlib
c = zlib.compressobj(9)
z = b''.join(c.compress(b' ' * (1 << 20)) for _ in range(65)) + c.flush()
sys.stdout.write('#h\n' + base64.encodebytes(z).decode())" >bomb.model
  moved past 60050
  moved at_end 60000
  bgzip -dc apply.vcf.gz | sed 's/$/\r/' | bgzip >crlf.vcf.gz && tabix -p vcf crlf.vcf.gz
  head -c $(($(wc -c <apply.vcf.gz) - 2000)) apply.vcf.gz >cut.vcf.gz && cp apply.vcf.gz.tbi cut.vcf.gz.tbi
  s="DNAModelApply: SNP_model of the model file" i="DNAModelApply: INDEL_model of the model file"
  apply intact.vcf.gz -t 2
  # MODEL|VCF|STATUS|MESSAGE[|same]; status 0: the run succeeds and keeps every record, none with
  # ML_PROB nan; "same": its records are those of the intact model. A model file with CRLF lines,
  # or with its payload on one line, reads as with lines of 64.
  while IFS='|' read -r model vcf status message same; do
    rm -f out.vcf.gz out.vcf.gz.tbi
    rc=0
    "$driver" -t 2 -r ref.fa --algo DNAModelApply -m "$model" -v "$vcf" out.vcf.gz >/dev/null 2>err.log || rc=$?
    [ "$rc" = "$status" ] || { cat err.log >&2; fail "$model $vcf: status $rc, expected $status"; }
    grep -qF -- "$message" err.log || { cat err.log >&2; fail "$model $vcf: no message: $message"; }
    if [ "$status" = 0 ]; then
      [ "$(bgzip -dc out.vcf.gz | grep -vc '^#')" = "$(bgzip -dc "$vcf" | grep -vc '^#')" ] || fail "$vcf: records lost"
      ! bgzip -dc out.vcf.gz | grep -q 'ML_PROB=-*nan' || fail "$model $vcf: ML_PROB nan"
      [ -z "$same" ] || diff <(masked intact.vcf.gz) <(masked out.vcf.gz) >/dev/null ||
        fail "$model $vcf: records other than the intact model's"
    else
      left=$(ls -A | grep '^out\.' || true)
      [ -z "$left" ] || fail "$model $vcf: left $left"
    fi
  done <<TABLE
child.model|apply.vcf.gz|255|$s child.model: cannot be loaded, tree 0 node 0 has children 99999 and
count.model|apply.vcf.gz|255|$i count.model: cannot be loaded, num_trees 121 for 120 trees and 120 tree_info entries
info.model|apply.vcf.gz|255|$s info.model: cannot be loaded, num_trees 120 for 120 trees and 119 tree_info entries
class.model|apply.vcf.gz|255|$s class.model: cannot be loaded, tree_info holds 4, not a class of 4
nodes.model|apply.vcf.gz|255|$i nodes.model: cannot be loaded, tree 3 "right_children" has
cycle.model|apply.vcf.gz|255|$s cycle.model: cannot be loaded, tree 2 node 1 has child 0, reached before (a cycle)
feature.model|apply.vcf.gz|255|$s feature.model: cannot be loaded, tree 0 node 0 splits on feature 5000 of a model of
parent.model|apply.vcf.gz|255|$i parent.model: cannot be loaded, tree 0 node 3 has parent 99999, not one of its
truncated.model|apply.vcf.gz|255|DNAModelApply: Failed to load model file truncated.model
header_only.model|apply.vcf.gz|255|DNAModelApply: Failed to load model file header_only.model
crlf.model|apply.vcf.gz|0|DNAModelApply|same
dupid.model|apply.vcf.gz|255|$s dupid.model: cannot be loaded, tree 3 repeats the id 2: the ids must number the 120 trees from 0, each once
oneline.model|apply.vcf.gz|0|DNAModelApply|same
inf.model|apply.vcf.gz|255|$s inf.model: cannot be loaded, tree 0 node 7 has leaf value Infinity, not a finite float
big.model|apply.vcf.gz|255|$s big.model: cannot be loaded, tree 0 node 7 has leaf value 1e+308, not a finite float
one.model|apply.vcf.gz|255|$i one.model: cannot be loaded, tree 2 node 0 has leaf value NaN, not a finite float
base.model|apply.vcf.gz|255|$s base.model: cannot be loaded, base_score NaN is not a finite float
flt.model|apply.vcf.gz|0|DNAModelApply
flt2.model|apply.vcf.gz|255|$s flt2.model: cannot be loaded, tree 0 node 7 has leaf value 3.40282357e+38, not a finite float
basew.model|apply.vcf.gz|0|DNAModelApply|same
pm.model|apply.vcf.gz|0|DNAModelApply
over.model|first.vcf.gz|255|$s over.model: scoring the record at c1:51, class 0 has the margin Infinity: its leaves sum past the float range
under.model|apply.vcf.gz|0|DNAModelApply
int.model|apply.vcf.gz|255|$s int.model: cannot be loaded, tree 0 node 7 has leaf value 0, written as a whole number: Invalid cast, from Integer to Number
bomb.model|apply.vcf.gz|255|Failed to decode model data: the payload of bomb.model inflates past 67108864 bytes
$vm/oracle_rpa.model|past.vcf.gz|255|Failed to read vcf file past.vcf.gz: record at c2:60050 starts past the end of its contig (length 60000)
$vm/oracle_rpa.model|at_end.vcf.gz|0|DNAModelApply
$vm/oracle_rpa.model|cut.vcf.gz|255|cut.vcf.gz
TABLE
  # A VCF with CRLF lines scores as with LF: the same records, none of them with a CR.
  "$driver" -t 2 -r ref.fa --algo DNAModelApply -m "$vm/oracle_rpa.model" -v crlf.vcf.gz crlf_out.vcf.gz 2>apply.log ||
    { cat apply.log >&2; fail "DNAModelApply on CRLF lines"; }
  ! bgzip -dc crlf_out.vcf.gz | grep -q $'\r' || fail "a CR in the output of CRLF lines"
  diff <(masked intact.vcf.gz) <(masked crlf_out.vcf.gz) >/dev/null || fail "CRLF lines scored differently"
  ;;
*) fail "unknown case $case" ;;
esac
