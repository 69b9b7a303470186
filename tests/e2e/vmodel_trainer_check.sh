#!/usr/bin/env bash
# DNAModelTrain training end to end, on Germlane's calls of the germline
# fixture labelled by bench/vmodel/compare_calls.py, 50 trees at most:
#   train   --out_mat 2 keeps the matrices and writes a model that
#           DNAModelApply scores the calls with; the payload is the same for
#           -t 1 and -t 8; --out_mat 0 leaves no matrix in the job's
#           directory; --out_mat 1 writes no model; python3-xgboost's own
#           boosting loop on the kept files saves the same models
#           (vmodel_trainer_oracle.py; skipped without it); each model's
#           categorical positions follow its own feature list, an empty list
#           trains, a seed in the SNP map changes the SNP model
#           (a parameter file with feature lists)
#   bad     an unwritable model file, a holdout of every call, a truth
#           without genotypes (the labeller refuses it) and a comparison
#           that labels every call false (the trainer refuses it): the
#           message, a failed status and nothing left
# Usage: vmodel_trainer_check.sh DRIVER ROOT WORKDIR CASE
# Exits 77 (skipped) without bgzip, tabix, bcftools, python3 or pysam.
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for tool in bgzip tabix bcftools python3 base64; do command -v $tool >/dev/null || exit 77; done
python3 -c 'import pysam' 2>/dev/null || exit 77
g=$root/tests/e2e/data/germline
rm -rf "$work"
mkdir -p "$work"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
"$driver" -t 4 -r "$g/ref.fa" -i "$g/sim.bam" --algo Germlane \
  --annotation UDP,ReadPosEndDist,NBQ,RPA,RU,STR,GC,Entropy calls.vcf.gz 2>germlane.log ||
  { cat germlane.log >&2; fail "Germlane"; }
python3 "$root/bench/vmodel/compare_calls.py" --ref "$g/ref.fa" --truth "$g/truth.vcf.gz" --calls calls.vcf.gz \
  --out cmp.vcf.gz || fail "compare_calls.py"
printf '{"model_ID": "", "algo_name": "Germlane", "algo_param": ""}\n' >stencil.json
"$driver" --algo DNAModelTrain --param stencil.json stencil.model 2>package.log ||
  { cat package.log >&2; fail "packaging"; }
echo '{"num_trees": 50}' >hyper.json
algo=(--algo DNAModelTrain -m stencil.model --hyper_param hyper.json -v calls.vcf.gz -t cmp.vcf.gz)
sets="SNP.train SNP.train.weight SNP.valid SNP.valid.weight SNP.test SNP.test.weight"
sets="$sets ${sets//SNP/INDEL}"
# payload MODEL KEY: a member of a model file's document.
payload() {
  grep -v '^#' "$1" | base64 -d | python3 -c '
import json, sys, zlib
v = json.loads(zlib.decompress(sys.stdin.buffer.read()).decode())[sys.argv[1]]
print(v if isinstance(v, str) else json.dumps(v))' "$2"
}

case $case in
train)
  "$driver" -t 8 -r "$g/ref.fa" "${algo[@]}" --out_mat 2 m8.model 2>train.log || { cat train.log >&2; fail "train"; }
  for s in $sets; do [ -f "m8.model.$s" ] || fail "--out_mat 2 removed m8.model.$s"; done
  [ -s m8.model.SNP.valid ] && [ -s m8.model.INDEL.valid ] || fail "no validation rows"
  mkdir jobtmp
  QUORVALE_TMPDIR=$PWD/jobtmp "$driver" -t 1 -r "$g/ref.fa" "${algo[@]}" --out_mat 0 m1.model 2>train.log ||
    { cat train.log >&2; fail "train -t 1"; }
  [ -z "$(ls -A jobtmp)" ] || fail "--out_mat 0 left $(ls -A jobtmp)"
  ! ls m1.model.* 2>/dev/null || fail "--out_mat 0 wrote matrices beside the model"
  for key in SNP_model INDEL_model; do
    [ "$(payload m1.model $key)" = "$(payload m8.model $key)" ] || fail "$key differs between -t 1 and -t 8"
  done
  payload m8.model SNP_model | python3 -c '
import json, sys
text = sys.stdin.read().rstrip("\n")
assert not text.endswith("\0")
m = json.loads(text)["learner"]
assert m["objective"]["name"] == "multi:softprob" and m["learner_model_param"]["num_class"] == "4", m["objective"]
trees = int(m["gradient_booster"]["model"]["gbtree_model_param"]["num_trees"])
assert 4 <= trees <= 200 and trees % 4 == 0, trees
assert "c" in m["feature_types"], m["feature_types"]
' || fail "SNP model"
  # Each model's categorical positions follow its own feature list (the lists of the model document).
  categorical='["AC", "DB", "REF", "ALT", "REF_ALT_inter", "AC_MLEAF_inter", "RU", "DB_present"]'
  types() {
    python3 -c '
import json, sys
names = json.loads(sys.argv[1])
types = json.loads(sys.stdin.read())["learner"]["feature_types"]
want = ["c" if n in json.loads(sys.argv[2]) else "q" for n in names]
assert types == want, (types, want)
print(types.count("c"))' "$(payload "$1" "${2}_features")" "$categorical" < <(payload "$1" "${2}_model")
  }
  [ "$(types m8.model SNP)" = 6 ] && [ "$(types m8.model INDEL)" = 5 ] || fail "categorical positions"
  # A parameter file whose INDEL list holds no categorical feature (an empty list), and a seed in the
  # SNP map alone: the SNP model changes, the INDEL model is all numeric.
  payload m8.model SNP_features >snp.json
  payload m8.model INDEL_features | python3 -c '
import json, sys
cat = json.loads(sys.argv[1])
print(json.dumps({"SNP_features": json.load(open("snp.json")),
                  "INDEL_features": [n for n in json.load(sys.stdin) if n not in cat]}))' "$categorical" >lists.json
  echo '{"num_trees": 50, "SNP": {"seed": 7}}' >seeded.json
  "$driver" -t 2 -r "$g/ref.fa" --algo DNAModelTrain -m stencil.model --hyper_param seeded.json -p lists.json \
    -v calls.vcf.gz -t cmp.vcf.gz ms.model 2>train.log || { cat train.log >&2; fail "train with lists.json"; }
  [ "$(types ms.model SNP)" = 6 ] && [ "$(types ms.model INDEL)" = 0 ] || fail "categorical positions of lists.json"
  [ "$(payload ms.model SNP_model)" != "$(payload m8.model SNP_model)" ] || fail "the SNP map's seed had no effect"
  "$driver" -t 2 -r "$g/ref.fa" "${algo[@]}" --out_mat 1 m0.model 2>train.log || { cat train.log >&2; fail "--out_mat 1"; }
  [ ! -e m0.model ] || fail "--out_mat 1 wrote a model"
  for s in $sets; do cmp "m0.model.$s" "m8.model.$s" || fail "$s differs"; done
  "$driver" -t 4 -r "$g/ref.fa" --algo DNAModelApply -m m8.model -v calls.vcf.gz out.vcf.gz 2>apply.log ||
    { cat apply.log >&2; fail "DNAModelApply"; }
  [ "$(bcftools view -H out.vcf.gz | wc -l)" = "$(bcftools view -H calls.vcf.gz | wc -l)" ] || fail "records lost"
  [ "$(bcftools query -i 'INFO/ML_PROB!="."' -f '%POS\n' out.vcf.gz | wc -l)" -gt 0 ] || fail "no ML_PROB"
  # The library's own boosting loop on the kept files, when python3-xgboost is here.
  py=python3
  $py -c 'import xgboost' 2>/dev/null || py=/usr/bin/python3
  if $py -c 'import xgboost' 2>/dev/null; then
    for key in SNP_model INDEL_model; do payload m8.model $key >"$key.json"; done
    # The library's workers would spin while they wait: the driver sees to it for itself.
    OMP_WAIT_POLICY=passive $py "$root/tests/e2e/vmodel_trainer_oracle.py" m8.model hyper.json SNP_model.json \
      INDEL_model.json ||
      fail "python3-xgboost oracle"
  else
    echo "python3-xgboost absent: oracle skipped" >&2
  fi
  ;;
bad)
  "$driver" -t 2 -r "$g/ref.fa" "${algo[@]}" --out_mat 1 m.model 2>train.log || { cat train.log >&2; fail "matrices"; }
  mkdir outdir
  # expect NAME MESSAGE [driver arguments]: training fails with MESSAGE.
  expect() {
    local name=$1 message=$2
    shift 2
    if "$driver" -t 2 -r "$g/ref.fa" "${algo[@]}" "$@" 2>"$name.log"; then fail "$name: success"; fi
    grep -qF "$message" "$name.log" || { cat "$name.log" >&2; fail "$name: message"; }
  }
  expect unwritable "DNAModelTrain: Failed to save the model to file." --out_mat 0 outdir
  # A holdout of the only contig leaves no training rows.
  expect holdout "Model Training: Import training data." --out_mat 0 --holdout 20_50001 h.model
  [ ! -e h.model ] || fail "a model after a failure"
  # A truth whose FORMAT is "." before its genotypes: every call would be labelled FP.
  bcftools view "$g/truth.vcf.gz" | awk 'BEGIN { FS = OFS = "\t" } /^#/ { print; next } { $9 = "."; print }' |
    bgzip >nogt.vcf.gz
  tabix -p vcf nogt.vcf.gz
  if python3 "$root/bench/vmodel/compare_calls.py" --ref "$g/ref.fa" --truth nogt.vcf.gz --calls calls.vcf.gz \
    --out nogt_cmp.vcf.gz 2>nogt.log; then fail "compare_calls.py labelled with a truth without genotypes"; fi
  grep -qF "compare_calls.py: 274 of the 274 records of the truth nogt.vcf.gz have no genotype (GT) for sample s1" \
    nogt.log || { cat nogt.log >&2; fail "compare_calls.py's message"; }
  [ ! -e nogt_cmp.vcf.gz ] && [ ! -e nogt_cmp.vcf ] || fail "compare_calls.py left a comparison"
  # What it wrote before: every call FP with a truth genotype 0/0. One class cannot be learnt.
  bcftools view cmp.vcf.gz | awk 'BEGIN { FS = OFS = "\t" } /^#/ { print; next } { $10 = "0/0:."; $11 = ".:FP"; print }' |
    bgzip >allfp.vcf.gz
  tabix -p vcf allfp.vcf.gz
  mkdir job
  if QUORVALE_TMPDIR=$PWD/job "$driver" -t 2 -r "$g/ref.fa" --algo DNAModelTrain -m stencil.model \
    --hyper_param hyper.json -v calls.vcf.gz -t allfp.vcf.gz one.model 2>one.log; then fail "one class: success"; fi
  grep -qE "^DNAModelTrain: the [0-9]+ SNP training rows all have label 0 \(a false call\), labelled by the comparison \
VCF allfp.vcf.gz: a model needs calls of two classes at least" one.log || { cat one.log >&2; fail "one class: message"; }
  [ ! -e one.model ] && [ -z "$(ls -A job)" ] || fail "one class: left $(ls -A job) $(ls one.model* 2>/dev/null)"
  ;;
*) fail "unknown case $case" ;;
esac
