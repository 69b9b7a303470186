#!/usr/bin/env bash
# No run destroys an input and no failure leaves files or processes behind:
#   collide_ALGO   an output equal to an input (as typed, through a symbolic
#                  link, and as ./NAME) is refused naming both options; the
#                  input's checksum is unchanged and nothing is written. The
#                  inputs include a file named inside an option's value, a
#                  model taken out of the arguments early, an output's name
#                  made from another (a prefix's files, ".stats") and an
#                  input's index; collide_run: two algos of one run
#   names          an output name that names no file ("" or "dir/") is
#                  refused before anything is made
#   folders        an output whose folder is missing fails before the pass
#   sv_SIG         SIG sent during Somavix's structural-variant step (the run
#                  held there by QUORVALE_TEST_SIGNAL_POINT)
#   svsort_SIG     the same inside that step's sort, while a bucket is merged
#   svcalls_SIG    the same after that step, once its calls are indexed (ABRT:
#                  as a failed assertion ends a run)
#   svnamed_SIG    sv_SIG with the evidence files and the small-variant VCF
#                  named (--sv_data_tmp_output, --sv_mate_tmp_output,
#                  --pre_output): committed with their indexes before the
#                  step, they stay whole (their earlier files are gone by
#                  then); the rest goes
#   mapper_SIG     the same while its --sv_map_cmd sleeps: the mapper's
#                  process group ends with the run (pgrep -g)
#   train_SIG      the same during DNAModelTrain's training
#   full_ALGO      a file-size limit: the run fails naming "File too large"
#                  (full_gvcf: Zovidudiru's GVCF parts)
#   input_twice    one BAM given twice (as typed, ./NAME, a link, a hard link,
#                  an absolute path) is refused naming both; two BAMs of one
#                  sample run
#   nproc          a process limit below what the run starts (as an
#                  unprivileged user, skipped where that cannot be arranged):
#                  each thread that cannot start ends the run with status 1
#                  at set-up and 255 from an algo's init or the output
#                  thread, the message names -t, the fix and the cause,
#                  nothing is left
# Every signal and full-disk case leaves the job directory empty, and the
# output directory too but for the files svnamed_SIG names.
# Usage: safety_check.sh DRIVER ROOT WORKDIR CASE
# Exits 77 (skipped) without bcftools, bgzip, tabix, samtools or python3.
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for tool in bcftools bgzip tabix samtools python3 md5sum pgrep; do command -v $tool >/dev/null || exit 77; done
data=$root/tests/e2e/data
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
noLeakScan() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@"; }
mkdir out job
cp "$data/demo_subset.bam" s.bam && samtools index s.bam
cp "$data/onco/somatic/given.vcf.gz" in.vcf.gz && tabix -f -p vcf in.vcf.gz
ref=$root/demo/ref.fa
empty() { [ -z "$(ls -A "$1")" ] || fail "$1 holds $(ls -A "$1")"; }

# collide INPUT ARGS...: ARGS with @OUT@ standing for the output, spelled as
# INPUT, as a link to it and as ./INPUT in turn; with all=1 also as a hard
# link, an absolute path, .//INPUT, ../DIR/INPUT and through a linked folder.
collide() {
  local input=$1 spelled before files spellings
  shift
  ln -sf "$input" link.$input
  spellings=("$input" "link.$input" "./$input")
  if [ "${all:-}" = 1 ]; then
    ln -f "$input" hard.$input
    ln -sfn . here
    spellings+=("hard.$input" "$PWD/$input" ".//$input" "../$(basename "$PWD")/$input" "here/$input")
  fi
  before=$(md5sum <"$input")
  touch driver.log
  files=$(ls -A . out job)
  for spelled in "${spellings[@]}"; do
    local args=("${@//@OUT@/$spelled}")
    if noLeakScan "$driver" "${args[@]}" 2>driver.log; then fail "ran: ${args[*]}"; fi
    grep -q "Refusing to write .*: it is the same file as $input (" driver.log ||
      { cat driver.log >&2; fail "no refusal for ${args[*]}"; }
    [ "$(md5sum <"$input")" = "$before" ] || fail "$input changed by ${args[*]}"
  done
  [ "$(ls -A . out job)" = "$files" ] || fail "files written: $(ls -A . out job)"
}

# refused TEXT INPUT ARGS...: the run fails with TEXT, INPUT is unchanged and
# nothing is written.
refused() {
  local text=$1 input=$2 before files
  shift 2
  before=$(md5sum <"$input")
  touch driver.log
  files=$(ls -A . out job)
  if noLeakScan "$driver" "$@" 2>driver.log; then fail "ran: $*"; fi
  grep -qF "$text" driver.log || { cat driver.log >&2; fail "no '$text' for $*"; }
  [ "$(md5sum <"$input")" = "$before" ] || fail "$input changed by $*"
  [ "$(ls -A . out job)" = "$files" ] || fail "files written by $*: $(ls -A . out job)"
}

# package ALGO NAME: a model package whose caller is ALGO, without training.
package() {
  printf '{"model_ID": "m1", "algo_name": "%s", "algo_param": ""}\n' "$1" >stencil.json
  "$driver" --algo DNAModelTrain --param stencil.json "$2" 2>package.log || { cat package.log >&2; fail "package"; }
  rm stencil.json package.log
}

# full BLOCKS ARGS...: the driver under a file-size limit of BLOCKS (512
# bytes each), its messages through a pipe the limit does not bind.
full() {
  local blocks=$1
  shift
  set +e
  (ulimit -f "$blocks"; exec env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$driver" "$@") 2>&1 |
    cat >driver.log
  local rc=${PIPESTATUS[0]}
  set -e
  [ "$rc" != 0 ] || fail "a run past the size limit succeeded: $*"
  grep -q "File too large" driver.log || { cat driver.log >&2; fail "no size-limit message"; }
  empty out
  empty job
}

# train_fixture: labelled calls, a reference and a stencil model for DNAModelTrain.
train_fixture() {
  python3 "$root/tests/e2e/vmodel_train_check.py" label "$data/vmodel/apply.vcf" lab.vcf
  bgzip -c lab.vcf >lab.vcf.gz && tabix -p vcf lab.vcf.gz
  python3 -c "
with open('ref.fa', 'w') as f:
    for name, n in (('c1', 300000), ('c2', 60000)):
        f.write('>%s\n' % name + ''.join('ACGT'[i % 4] * 60 + '\n' for i in range(n // 60)))
"
  samtools faidx ref.fa
  printf '{"model_ID": "", "algo_name": "Germlane", "algo_param": ""}\n' >stencil.json
  "$driver" --algo DNAModelTrain --param stencil.json stencil.model 2>package.log || { cat package.log >&2; fail "package"; }
  echo '{}' >hyper.json
  train=(-t 2 -r ref.fa --temp_dir job --algo DNAModelTrain -m stencil.model --hyper_param hyper.json -v lab.vcf.gz
         --holdout c2)
}

# signalled SIG POINT ARGS...: runs the driver held at POINT, sends SIG
# once it is there, and checks how it ended and what it left. Files named in
# $present must exist at POINT.
signalled() {
  local sig=$1 point=$2
  shift 2
  python3 - "$sig" "$point" "$@" <<'PY' || fail "signal $sig at $point"
import os, resource, signal, subprocess, sys, time
name, point, args = sys.argv[1], sys.argv[2], sys.argv[3:]
sig = getattr(signal, "SIG" + name)
env = dict(os.environ, QUORVALE_TEST_SIGNAL_POINT=point)
log = open("driver.log", "w")
p = subprocess.Popen(args, stderr=log, env=env,
                     preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
wait = "signal point " + point
while wait not in open("driver.log").read():
    if p.poll() is not None:
        sys.exit("ended before %s: %s" % (point, open("driver.log").read()[-2000:]))
    time.sleep(0.01)
missing = [f for f in os.environ.get("present", "").split() if not os.path.exists(f)]
p.send_signal(sig)
rc = p.wait(timeout=120)
if missing:
    sys.exit("missing at %s: %s" % (point, " ".join(missing)))
if rc != -sig:
    sys.exit("status %d, not the signal %d: %s" % (rc, sig, open("driver.log").read()[-2000:]))
PY
}

sv=$data/sv
samples=(--tumor_sample TUMOR --normal_sample NORMAL)
somavix=(-r "$sv/ref.fa" -i "$sv/tumor.bam" -i "$sv/normal.bam" --temp_dir job --algo Somavix "${samples[@]}")

vq=$data/vqsr
het=$data/cnv/het
tncnv=(-r "$het/ref.fa" --interval "$het/targets.bed" --algo TNcnv --tumor_sample T --normal_sample N)

case $case in
  collide_ReadWriter)
    collide s.bam -i s.bam --algo ReadWriter @OUT@
    cp "$data/qcal/vc_reads.table" qc.table
    collide qc.table -i s.bam --read_filter QualCalFilter,table=qc.table --algo ReadWriter @OUT@
    collide s.bam -r "$ref" -i s.bam --algo ReadWriter --cram_write_options output_index_file=@OUT@ out/o.cram
    ;;
  collide_Dedup) collide s.bam -i s.bam --algo Dedup @OUT@ ;;
  collide_Zovidudiru)
    collide s.bam -r "$ref" -i s.bam --algo Zovidudiru @OUT@
    package Zovidudiru z.model
    collide z.model -r "$ref" -i s.bam --algo Zovidudiru --model z.model @OUT@
    ;;
  collide_Germlane)
    package Germlane g.model
    all=1 collide g.model -r "$ref" -i s.bam --algo Germlane --model g.model @OUT@
    collide g.model -r "$ref" -i s.bam --algo Germlane --model=g.model @OUT@
    ;;
  collide_ApplyVarCal)
    cp "$vq/known.vcf.gz" r.recal && cp "$vq/known.vcf.gz.tbi" r.recal.tbi
    cp "$vq/bad_model.tranches" t.tr
    model=var_type=SNP,recal=r.recal,tranches_file=t.tr,sensitivity=99
    collide t.tr -r "$vq/ref.fa" --algo ApplyVarCal -v "$vq/calls.vcf.gz" --vqsr_model $model @OUT@
    collide r.recal -r "$vq/ref.fa" --algo ApplyVarCal -v "$vq/calls.vcf.gz" --vqsr_model $model @OUT@
    ;;
  collide_Zurudurev) collide s.bam -r "$ref" -i s.bam --algo Zurudurev @OUT@ ;;
  collide_GVCFtyper) collide in.vcf.gz -r "$ref" --algo GVCFtyper -v in.vcf.gz @OUT@ ;;
  collide_TNfilter)
    collide in.vcf.gz -r "$ref" --algo TNfilter --tumor_sample TUMOR -v in.vcf.gz @OUT@
    collide in.vcf.gz -r "$ref" --algo TNfilter --tumor_sample TUMOR -v in.vcf.gz --output_stats @OUT@ out/o.vcf.gz
    # The caller's statistics it reads, and ours named from the output.
    printf 'statistic\tvalue\ncallable\t100\n' >in.vcf.gz.stats
    collide in.vcf.gz.stats -r "$ref" --algo TNfilter --tumor_sample TUMOR -v in.vcf.gz --output_stats @OUT@ out/o.vcf.gz
    cp in.vcf.gz.stats c.stats
    refused "Refusing to write c.stats (output of --algo TNfilter): it is the same file as c.stats (--algo TNfilter --input_stats)" \
      c.stats -r "$ref" --algo TNfilter --tumor_sample TUMOR -v in.vcf.gz --input_stats c.stats c
    ;;
  collide_OrientationBias) collide s.bam -r "$ref" -i s.bam --algo OrientationBias --tumor_sample TUMOR @OUT@ ;;
  collide_ContaminationModel)
    collide s.bam -r "$ref" -i s.bam --algo ContaminationModel --tumor_sample TUMOR -v in.vcf.gz @OUT@
    collide in.vcf.gz -r "$ref" -i s.bam --algo ContaminationModel --tumor_sample TUMOR -v in.vcf.gz \
      --tumor_segments @OUT@ out/c.tsv
    for pileup in tumor_pileup normal_pileup; do
      collide s.bam -r "$ref" -i s.bam --algo ContaminationModel --tumor_sample TUMOR --normal_sample NORMAL \
        -v in.vcf.gz --$pileup @OUT@ out/c.tsv
    done
    ;;
  collide_ContaminationAssessment) collide s.bam -r "$ref" -i s.bam --algo ContaminationAssessment @OUT@ ;;
  collide_CNV) collide s.bam -r "$ref" -i s.bam --algo CNV @OUT@ ;;
  collide_TNcnv)
    collide s.bam -r "$ref" -i s.bam --algo TNcnv @OUT@
    # The files named from the output prefix over its inputs.
    cp "$het/cnv.seg" fb.seg && cp "$het/tn.tsv" fb.cr.param
    refused "Refusing to write fb.seg (output of --algo TNcnv): it is the same file as fb.seg (--algo TNcnv --cnv)" \
      fb.seg "${tncnv[@]}" --tan_normal "$het/tn.tsv" --cnv fb.seg fb
    refused "Refusing to write ./fb.cr.param (output of --algo TNcnv): it is the same file as fb.cr.param (--algo TNcnv --tan_normal)" \
      fb.cr.param "${tncnv[@]}" --tan_normal fb.cr.param --cnv "$het/cnv.seg" ./fb
    ;;
  collide_DNAModelTrain) collide in.vcf.gz -r "$ref" --algo DNAModelTrain -v in.vcf.gz @OUT@ ;;
  collide_DNAModelApply) collide in.vcf.gz -r "$ref" --algo DNAModelApply -v in.vcf.gz @OUT@ ;;
  collide_Somavix) collide s.bam -r "$ref" -i s.bam --algo Somavix --tumor_sample TUMOR @OUT@ ;;
  collide_SVSolver) collide in.vcf.gz -r "$ref" --algo SVSolver -v in.vcf.gz @OUT@ ;;
  collide_metrics)
    collide s.bam -r "$ref" -i s.bam --algo WgsMetricsAlgo @OUT@
    collide s.bam -r "$ref" -i s.bam --algo GCBias --summary @OUT@ out/gc.txt
    # Two outputs of one run that are one file.
    if noLeakScan "$driver" -r "$ref" -i s.bam --algo MeanQualityByCycle out/m.txt --algo QualDistribution \
      ./out/m.txt 2>driver.log; then fail "two algos wrote one file"; fi
    grep -qF "Refusing to write ./out/m.txt (output of --algo QualDistribution): it is the same file as out/m.txt (output of --algo MeanQualityByCycle)" driver.log ||
      { cat driver.log >&2; fail "no refusal of two outputs"; }
    empty out
    ;;
  collide_index)
    # An input's index, and the reference's.
    collide s.bam.bai -i s.bam --algo ReadWriter @OUT@
    collide in.vcf.gz.tbi -r "$ref" --algo GVCFtyper -v in.vcf.gz @OUT@
    cp "$ref" ref.fa && samtools faidx ref.fa
    collide ref.fa.fai -r ref.fa -i s.bam --algo MeanQualityByCycle @OUT@
    ;;
  collide_run)
    # One algo's output over the index or statistics another writes beside its own.
    refused "Refusing to write ./out/o.vcf.gz.tbi (output of --algo MeanQualityByCycle): it is the same file as out/o.vcf.gz.tbi (index of output of --algo Zurudurev)" \
      s.bam -r "$ref" -i s.bam --algo Zurudurev out/o.vcf.gz --algo MeanQualityByCycle ./out/o.vcf.gz.tbi
    refused "Refusing to write out/f.vcf.gz.stats (output of --algo TNfilter): it is the same file as out/f.vcf.gz.stats (output of --algo AlignmentStat)" \
      in.vcf.gz -r "$ref" -i s.bam --algo AlignmentStat out/f.vcf.gz.stats \
      --algo TNfilter --tumor_sample TUMOR -v in.vcf.gz out/f.vcf.gz
    refused "Refusing to write out/c.targetWeights (output of --algo CNV): it is the same file as out/c.targetWeights (output of --algo MeanQualityByCycle)" \
      s.bam -r "$ref" -i s.bam --algo MeanQualityByCycle out/c.targetWeights \
      --algo CNV --target "$data/cnv/bam/targets.bed" --create_pon out/c
    ;;
  names)
    # Empty names and names ending in "/": refused before any file is made.
    for algo in ReadWriter Dedup Realigner RNASplitReadsAtJunction QualCal CollectVCMetrics \
      SequenceArtifactMetricsAlgo TNcnv; do
      refused "Refusing to write \"\" (output of --algo $algo): the file name is empty" s.bam \
        -r "$ref" -i s.bam --algo $algo ""
      refused "Refusing to write out/ (output of --algo $algo): a file name cannot end in \"/\"" s.bam \
        -r "$ref" -i s.bam --algo $algo out/
    done
    refused "Refusing to write out/ (output of --algo DNAModelTrain): a file name cannot end in \"/\"" in.vcf.gz \
      -r "$ref" --algo DNAModelTrain -v in.vcf.gz out/
    empty out
    empty job
    ;;
  folders)
    # Written only when the algo finishes: refused before the pass.
    b=$data/cnv/bam
    refused "CNV: Failed to open file nodir/cov.tsv: No such file or directory" s.bam \
      -r "$b/ref.fa" -i "$b/n1.bam" --algo CNV --target "$b/targets.bed" --create_coverage nodir/cov.tsv
    samtools sort --no-PG -o hand.bam "$het/reads.sam" 2>/dev/null && samtools index hand.bam
    refused "TNcnv: Failed to open file nodir/fb.seg: No such file or directory" s.bam \
      -i hand.bam "${tncnv[@]}" --tan_normal "$het/tn.tsv" --cnv "$het/cnv.seg" nodir/fb
    empty out
    empty job
    ;;
  sv_*)
    signalled "${case#sv_}" somavix_sv "$driver" -t 2 "${somavix[@]}" out/s.vcf.gz
    empty out
    empty job
    ;;
  svsort_*)
    # Inside the SV sort's bucket merge: a bucket's file, its index, its
    # compressed copy and the copy's index exist, and other buckets are sorting.
    signalled "${case#svsort_}" vcf_sorter_bucket "$driver" -t 2 "${somavix[@]}" out/s.vcf.gz
    empty out
    empty job
    ;;
  svnamed_*)
    named="d.vcf.gz d.vcf.gz.tbi m.vcf.gz m.vcf.gz.tbi p.vcf.gz p.vcf.gz.tbi"
    present=$(printf 'out/%s ' $named) \
      signalled "${case#svnamed_}" somavix_sv "$driver" -t 2 "${somavix[@]}" --sv_data_tmp_output out/d.vcf.gz \
      --sv_mate_tmp_output out/m.vcf.gz --pre_output out/p.vcf.gz out/s.vcf.gz
    [ "$(ls -A out | tr '\n' ' ')" = "$named " ] || fail "out holds $(ls -A out)"
    for f in d m p; do
      bcftools view out/$f.vcf.gz >/dev/null && tabix -l out/$f.vcf.gz >/dev/null || fail "out/$f.vcf.gz is not whole"
    done
    empty job
    ;;
  svcalls_*)
    # After the SV step: the calls and their index exist.
    signalled "${case#svcalls_}" somavix_merge "$driver" -t 2 "${somavix[@]}" out/s.vcf.gz
    empty out
    empty job
    ;;
  mapper_*)
    # A mapper that reports its process group, then sleeps in a child of its own.
    r=$sv/realign
    printf '#!/bin/sh\nps -o pgid= $$ >"%s/mapper.pgid"\nsleep 300 &\nwait\n' "$PWD" >mapper.sh
    chmod +x mapper.sh
    sig=${case#mapper_}
    python3 - "$sig" "$driver" -t 2 -r "$r/ref.fa" -i "$r/tumor.bam" -i "$r/normal.bam" --temp_dir job \
      --algo Somavix "${samples[@]}" --syn_mode --sv_map_cmd "$PWD/mapper.sh" out/m.vcf.gz <<'PY' ||
import os, resource, signal, subprocess, sys, time
name, args = sys.argv[1], sys.argv[2:]
sig = getattr(signal, "SIG" + name)
log = open("driver.log", "w")
p = subprocess.Popen(args, stderr=log, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
while not (os.path.exists("mapper.pgid") and open("mapper.pgid").read().strip()):
    if p.poll() is not None:
        sys.exit("ended before the mapper started: " + open("driver.log").read()[-2000:])
    time.sleep(0.01)
p.send_signal(sig)
rc = p.wait(timeout=120)
if rc != -sig:
    sys.exit("status %d, not the signal %d" % (rc, sig))
PY
      fail "mapper run"
    group=$(tr -d ' ' <mapper.pgid)
    # Killed before the driver ended; init reaps them a moment later.
    for _ in $(seq 500); do pgrep -g "$group" >/dev/null || break; sleep 0.01; done
    ! pgrep -g "$group" >/dev/null || fail "the mapper's group $group outlived the run: $(pgrep -a -g "$group")"
    empty out
    empty job
    ;;
  train_*)
    train_fixture
    signalled "${case#train_}" dna_model_train "$driver" "${train[@]}" out/t.model
    empty out
    empty job
    ;;
  full_DNAModelTrain)
    train_fixture
    full 4 "${train[@]}" out/t.model
    ;;
  full_TNfilter)
    full 8 -r "$data/onco/somatic/ref.fa" --temp_dir job --algo TNfilter -v "$data/onco/tnfilter/tn.vcf.gz" \
      --tumor_sample TUMOR --normal_sample NORMAL out/f.vcf
    ;;
  full_Somavix)
    full 16 -t 2 "${somavix[@]}" out/s.vcf
    ;;
  full_gvcf)
    # A record write to a GVCF part fails with the write's own cause (one thread: before any close).
    full 8 -t 1 -r "$ref" -i s.bam --temp_dir job --algo Zovidudiru --emit_mode gvcf out/o.g.vcf.gz
    grep -q "Interrupted system call" driver.log && { cat driver.log >&2; fail "GVCF part blames EINTR"; }
    ;;
  input_twice)
    ln -s s.bam link.s.bam
    ln s.bam hard.s.bam
    for spelled in s.bam ./s.bam link.s.bam hard.s.bam "$PWD/s.bam"; do
      refused "driver: Input files s.bam and $spelled (-i number 1 and 3) are the same file: an input given twice has every read counted twice; give it once" \
        s.bam -r "$ref" -i s.bam -i "$data/vc_reads.bam" -i "$spelled" --temp_dir job --algo ReadWriter out/o.bam
    done
    # One sample in two files: each read once.
    samtools view -b -o a.bam s.bam chr1 && samtools view -b -o b.bam s.bam chr2 '*' 2>/dev/null
    samtools index a.bam && samtools index b.bam
    "$driver" -r "$ref" -i a.bam -i b.bam --algo ReadWriter out/ab.bam 2>driver.log || { cat driver.log >&2; fail "two BAMs of one sample"; }
    [ "$(samtools view -c out/ab.bam)" = "$(samtools view -c s.bam)" ] || fail "reads of a.bam and b.bam not each once"
    ;;
  nproc)
    [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && command -v prlimit >/dev/null || exit 77
    # As an unprivileged user (root ignores the limit), in folders it may write: one of its own,
    # since the limit counts every thread of the user and other cases run as nobody.
    uid=60184
    user=(setpriv --reuid=$uid --regid=$uid --clear-groups)
    chmod 777 . out job
    cp "$data/vc_reads.bam" r.bam && cp "$data/vc_reads.bam.bai" r.bam.bai && cp "$data/vc_ref.fa" ref.fa &&
      cp "$data/vc_ref.fa.fai" ref.fa.fai && chmod 644 r.bam r.bam.bai ref.fa ref.fa.fai
    "${user[@]}" test -x "$driver" -a -r r.bam 2>/dev/null || exit 77
    # The limit counts every thread of the user: start from those it already has.
    [ -z "$(ps -L -o lwp= -u $uid)" ] || exit 77
    # run LIMIT THREADS: the driver at -t THREADS under a limit of LIMIT processes.
    run() {
      set +e
      noLeakScan timeout 120 prlimit --nproc="$1" "${user[@]}" "$driver" -t "$2" -r ref.fa -i r.bam --temp_dir job \
        --algo ReadWriter out/o.bam 2>driver.log
      rc=$?
      set -e
    }
    touch driver.log
    files=$(ls -A)
    seen=""
    for limit in $(seq 1 12); do
      run "$limit" 4
      if [ "$rc" = 0 ]; then
        break
      fi
      line=$(grep "^Error: driver: Cannot start " driver.log) || { cat driver.log >&2; fail "no message at limit $limit"; }
      want=1
      [[ $line != *"a thread of ReadWriter"* && $line != *"the output thread"* ]] || want=255
      [ "$rc" = $want ] || { cat driver.log >&2; fail "status $rc under a limit of $limit processes"; }
      fix="run with a smaller -t or a higher limit on processes (ulimit -u, now $limit): Resource temporarily unavailable"
      case ${line#Error: driver: Cannot start } in
        "the signal thread: run with a higher limit on processes (ulimit -u, now $limit): Resource temporarily unavailable")
          seen+=" signal" ;;
        "the progress thread (-t 4): $fix") seen+=" progress" ;;
        "worker thread "[1-4]" of 4 (-t 4): $fix") seen+=" worker" ;;
        "a thread of ReadWriter (-t 4): $fix") seen+=" algo" ;;
        "the output thread (-t 4): $fix") seen+=" output" ;;
        *) fail "message at limit $limit: $line" ;;
      esac
      [ "$(tail -n 1 driver.log)" = "$line" ] || { cat driver.log >&2; fail "the message is not the last line"; }
      empty out
      empty job
      [ "$(ls -A)" = "$files" ] || fail "left: $(ls -A)"
    done
    [ "$rc" = 0 ] || fail "no run under a limit of 12 processes"
    for kind in signal progress worker algo output; do
      [[ " $seen " == *" $kind "* ]] || fail "no limit stopped the $kind thread (seen:$seen)"
    done
    # No cap on -t: a count far past the limit fails the same way.
    rm -f out/o.bam*
    run 40 100000
    [ "$rc" = 1 ] || { cat driver.log >&2; fail "status $rc for -t 100000"; }
    grep -q "^Error: driver: Cannot start worker thread [0-9]* of 100000 (-t 100000): run with a smaller -t or a higher limit on processes (ulimit -u, now 40): Resource temporarily unavailable$" driver.log ||
      { cat driver.log >&2; fail "no message for -t 100000"; }
    empty out
    empty job
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
