#!/usr/bin/env bash
# The variant model's round trip on simulated data with a known truth: two
# windows of chr20 simulated by bench/germline/simulate.sh at 12x (so raw
# calls hold false positives), "20a" (3,000,001-5,000,000, training) and
# "20b" (6,000,001-7,000,000, holdout), joined into one reference and one
# BAM; a stencil packaged; Germlane with --model the stencil; the comparison
# VCF of compare_calls.py; DNAModelTrain --holdout on 20b with --out_mat 2
# (the matrix files stay for bench_vmodel_train); DNAModelApply on 20b's
# calls; score.py of the raw and of the PASS calls on 20b.
# Usage: [DEPTH=12] bench/vmodel/roundtrip.sh DIR [RELEASE_BUILD_DIR] [THREADS]
# Keeps DIR (the data, out.model and its matrices, applied.vcf.gz).
set -euo pipefail
dir=$1
build=$(cd "${2:-build/release}" && pwd)
threads=${3:-8}
here=$(cd "$(dirname "$0")" && pwd)
driver=$build/driver
py=/usr/bin/python3
mkdir -p "$dir"
cd "$dir"
a=20_3000001 b=20_6000001
[ -f a/sim.bam ] || "$here/../germline/simulate.sh" --depth "${DEPTH:-12}" --start 3000001 --length 2000000 --seed 1 a
[ -f b/sim.bam ] || "$here/../germline/simulate.sh" --depth "${DEPTH:-12}" --start 6000001 --length 1000000 --seed 2 b
if [ ! -f sim.bam ]; then
  cat a/ref.fa b/ref.fa >ref.fa
  samtools faidx ref.fa
  samtools dict ref.fa >ref.dict 2>/dev/null || true
  samtools merge -f -o sim.bam a/sim.bam b/sim.bam
  samtools index sim.bam
  bcftools concat -Oz -o truth.vcf.gz a/truth.vcf.gz b/truth.vcf.gz
  tabix -f -p vcf truth.vcf.gz
fi
annotations=UDP,ReadPosEndDist,NBQ,RPA,RU,STR,GC,Entropy
printf '{"model_ID": "roundtrip-1", "algo_name": "Germlane", "algo_param": "--annotation %s"}\n' $annotations \
  >stencil.json
"$driver" --algo DNAModelTrain --param stencil.json stencil.model
"$driver" -t "$threads" -r ref.fa -i sim.bam --algo Germlane --model stencil.model calls.vcf.gz
$py "$here/compare_calls.py" --ref ref.fa --truth truth.vcf.gz --calls calls.vcf.gz --out cmp.vcf.gz
echo '{}' >hyper.json
/usr/bin/time -f "DNAModelTrain: %e s wall, %U s user, %S s sys" \
  "$driver" -t "$threads" -r ref.fa --algo DNAModelTrain -m stencil.model --hyper_param hyper.json \
  -v calls.vcf.gz -t cmp.vcf.gz --holdout $b --out_mat 2 out.model
bcftools view -r $b -Oz -o hold.vcf.gz calls.vcf.gz
tabix -f -p vcf hold.vcf.gz
"$driver" -t "$threads" -r ref.fa --algo DNAModelApply -m out.model -v hold.vcf.gz applied.vcf.gz
bcftools view -f PASS,. -Oz -o pass.vcf.gz applied.vcf.gz
bcftools view -r $b -Oz -o truth_b.vcf.gz truth.vcf.gz
printf '%s\t0\t%s\n' $b "$(cut -f2 ref.fa.fai | tail -1)" >b.bed
$py "$here/../germline/score.py" --ref ref.fa --truth truth_b.vcf.gz --regions-file b.bed raw=hold.vcf.gz \
  model=pass.vcf.gz
