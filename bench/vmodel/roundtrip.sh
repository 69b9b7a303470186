#!/usr/bin/env bash
# The variant model's round trip on simulated data with a known truth: two
# windows of chr20 simulated by bench/germline/simulate.sh at 12x, "20a"
# (3,000,001-5,000,000, training) and "20b" (6,000,001-7,000,000, holdout),
# each with diverged copies of some of its own segments (make_paralog_ref.py,
# 4 per Mb, 2-4 kb, 0.5-2.5% substitutions) simulated beside it but left out
# of the reference, so their reads land on their sources and the raw calls
# hold false positives; joined into one reference and one BAM; a stencil
# packaged; Germlane with --model the stencil; the comparison VCF of
# compare_calls.py; DNAModelTrain --holdout on 20b with --out_mat 2 (the
# matrix files stay for bench_vmodel_train); DNAModelApply on 20b's calls;
# score.py of the raw and of the PASS calls on 20b.
# separation.py then prints the rounds each model kept and the ML_PROB of
# accepted and rejected calls, and fails when ML_PROB does not set them apart.
# Usage: [DEPTH=12] [PARALOGS_PER_MB=4] [HYPER='{"seed": 1}'] bench/vmodel/roundtrip.sh DIR [RELEASE_BUILD_DIR] [THREADS]
# Keeps DIR (the data, out.model and its matrices, applied.vcf.gz).
set -euo pipefail
dir=$1
build=$(cd "${2:-build/release}" && pwd)
threads=${3:-8}
here=$(cd "$(dirname "$0")" && pwd)
driver=$build/driver
py=/usr/bin/python3
# The library's OpenMP workers spin while they wait; on a shared machine that costs many times the CPU.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
chr20=/usr/share/doc/vt/examples/ref/20.fa.gz
mkdir -p "$dir"
cd "$dir"
a=20_3000001 b=20_6000001
# window NAME START LENGTH SEED: NAME/ref.fa, NAME/truth.vcf.gz and NAME/sim.bam, the reads of the window
# and of its copies aligned to the window alone.
window() {
  local name=$1 start=$2 length=$3 seed=$4 extra
  [ -f $name/truth.vcf.gz ] && return
  mkdir -p $name.par $name
  extra=$($py "$here/make_paralog_ref.py" "$chr20" $start $length $name.par/chr20.fa --seed $seed \
    --per-mb "${PARALOGS_PER_MB:-4}" 2>$name.par/copies.txt)
  "$here/../germline/simulate.sh" --depth "${DEPTH:-12}" --start $start --length $((length + extra)) --seed $seed \
    --threads "$threads" --ref $name.par/chr20.fa $name.par
  samtools faidx $name.par/ref.fa "20_$start:1-$length" | sed "1s/.*/>20_$start/" >$name/ref.fa
  samtools faidx $name/ref.fa
  bwa index $name/ref.fa 2>/dev/null
  samtools collate -u -O $name.par/sim.bam $name.par/collate |
    samtools fastq -n -1 $name.par/r1.fq -2 $name.par/r2.fq -0 /dev/null -s /dev/null - 2>/dev/null
  bwa mem -K 10000000 -t "$threads" -R "@RG\tID:s1\tSM:s1\tPL:ILLUMINA\tPU:s1.u1" $name/ref.fa \
    $name.par/r1.fq $name.par/r2.fq 2>/dev/null | samtools sort --no-PG -@ "$threads" -o $name/sim.bam - 2>/dev/null
  samtools index $name/sim.bam
  bcftools view -t "20_$start:1-$length" -Oz -o $name.par/truth_w.vcf.gz $name.par/truth.vcf.gz
  bcftools reheader --fai $name/ref.fa.fai -o $name/truth.vcf.gz $name.par/truth_w.vcf.gz
  tabix -f -p vcf $name/truth.vcf.gz
  rm -f $name.par/r1.fq $name.par/r2.fq
}
window a 3000001 2000000 1
window b 6000001 1000000 2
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
printf '%s\n' "${HYPER:-{\"seed\": 1\}}" >hyper.json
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
$py "$here/separation.py" out.model applied.vcf.gz cmp.vcf.gz
