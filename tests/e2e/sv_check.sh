#!/usr/bin/env bash
# TNsv end to end: both evidence files read back with tabix and bcftools, the
# mate lines against an oracle over samtools view, the data lines against the
# planted junctions, identity over threads, shard sizes and --shard runs, the
# HCC1954 pair, odd reads, the solver step's unfinished run, and the
# temporary evidence of a run that names no evidence file.
# Usage: sv_check.sh DRIVER ROOT WORKDIR CASE (DRIVER with the test algos for
# CASE solver). Exits 77 (skipped) without samtools, bcftools or tabix, and
# for CASE manta without the shared test data (QV_SHARED_TESTDATA, else
# ../shared/testdata beside the source tree or /work/shared/testdata).
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for tool in samtools bcftools tabix python3; do command -v $tool >/dev/null || exit 77; done
data=$root/tests/e2e/data/sv
here=$root/tests/e2e/sv
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
tnsv() {  # output prefix, driver options...
  local p=$1
  shift
  run -r "$ref" -i "$tumor" -i "$normal" "$@" --algo TNsv --tumor_sample "$ts" --normal_sample "$ns" \
    --data_tmp_output "$p.data.vcf.gz" --mate_tmp_output "$p.mat.vcf.gz" "$p.out"
}
readable() {  # evidence prefix
  for f in "$1.data.vcf.gz" "$1.mat.vcf.gz"; do
    tabix -l "$f" >/dev/null || fail "tabix -l $f"
    bcftools view "$f" >/dev/null 2>&1 || fail "bcftools view $f"
  done
}
mates_match() {  # evidence prefix
  python3 "$here/tnsv_mate_oracle.py" "$ts" "$tumor" "$normal" >expected_mates.txt
  python3 "$here/tnsv_mate_oracle.py" --query "$1.mat.vcf.gz" >written_mates.txt 2>/dev/null
  [ -s expected_mates.txt ] || fail "no abnormal pairs in the oracle"
  cmp -s expected_mates.txt written_mates.txt ||
    fail "mate lines differ from the oracle: $(diff expected_mates.txt written_mates.txt | head -5)"
}
same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }

ref=$data/ref.fa tumor=$data/tumor.bam normal=$data/normal.bam ts=TUMOR ns=NORMAL
case $case in
  fixture)
    tnsv a -t 2
    readable a
    mates_match a
    python3 "$here/tnsv_data_check.py" a.data.vcf.gz "$tumor" --truth "$data/sv_truth.tsv" >check.txt ||
      { cat check.txt >&2; fail "data lines"; }
    ;;
  identity)
    tnsv base -t 1 --traverse_param 1000000
    for variant in "t8:-t 8" "shard50k:-t 3 --traverse_param 50000" \
        "step500:-t 3 --traverse_param 50000/500" "small:-t 8 --traverse_param 7000/300"; do
      name=${variant%%:*}
      # shellcheck disable=SC2086
      tnsv "$name" ${variant#*:}
      for kind in data mat; do same base.$kind.vcf.gz "$name.$kind.vcf.gz"; done
    done
    # Two runs over contiguous shards: their data lines make one run's. (Read
    # through the index: a job's part ends in a line only the merge reads.)
    tnsv s1 -t 2 --traverse_param 10000 --shard w20:1-20000
    tnsv s2 -t 2 --traverse_param 10000 --shard w20:20001-30000 --shard x20:1-20000
    indexed() { bcftools view -H -r "$(tabix -l "$1" | paste -sd, -)" "$1"; }
    cat <(indexed s1.data.vcf.gz) <(indexed s2.data.vcf.gz) >shards.txt
    bcftools view -H base.data.vcf.gz >whole.txt
    [ -s whole.txt ] || fail "no data lines"
    same whole.txt shards.txt
    ;;
  manta)
    shared=${QV_SHARED_TESTDATA:-$root/../shared/testdata}
    [ -d "$shared/manta" ] || shared=/work/shared/testdata
    m=$shared/manta/data
    [ -f "$m/G15512.HCC1954.1.COST16011_region.bam" ] || exit 77
    # The reference unpacks to 286 MB, mostly N; it lives only in this directory.
    tar xjf "$m/Homo_sapiens_assembly19.COST16011_region.fa.tar.bz2"
    cp "$m/Homo_sapiens_assembly19.COST16011_region.fa.fai" .
    ref=Homo_sapiens_assembly19.COST16011_region.fa
    tumor=$m/G15512.HCC1954.1.COST16011_region.bam normal=$m/HCC1954.NORMAL.30x.compare.COST16011_region.bam
    ts=HCC1954 ns="HCC1954 BL"
    tnsv h -t 4
    readable h
    mates_match h
    python3 "$here/tnsv_data_check.py" h.data.vcf.gz "$tumor" --normal "$normal" --window 0 --floor 0.8 \
      --expect 11:94975753:R 11:94987873:R >check.txt || { cat check.txt >&2; fail "data lines"; }
    ;;
  odd)
    # A soft clip before a hard clip (the read's walk sees it in the middle)
    # and MAPQ 255; every shard of x20 is empty. (A read without a read group
    # is refused by the read layer.)
    python3 - "$ref" <<'EOF' >odd.sam
import sys
seq = "".join(l.strip() for l in open(sys.argv[1]) if not l.startswith(">"))[:30000]
print("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:w20\tLN:30000\n@SQ\tSN:x20\tLN:20000\n@RG\tID:t\tSM:TUMOR")
q = "I" * 100
print("\t".join(["mid", "0", "w20", "1001", "60", "90M10S5H", "*", "0", "0", seq[1000:1100], q, "RG:Z:t"]))
print("\t".join(["m255", "97", "w20", "2001", "255", "100M", "=", "9001", "0", seq[2000:2100], q, "RG:Z:t"]))
EOF
    samtools view -b -o odd.bam odd.sam && samtools index odd.bam
    "$driver" -r "$ref" -i odd.bam -t 2 --traverse_param 5000 --algo TNsv --tumor_sample TUMOR \
      --data_tmp_output o.data.vcf.gz --mate_tmp_output o.mat.vcf.gz o.out 2>driver.log ||
      { cat driver.log >&2; fail "driver on odd reads"; }
    grep -q "Read mid has soft clips in the middle!" driver.log || fail "no message on the middle soft clip"
    readable o
    [ "$(bcftools view -H o.mat.vcf.gz | wc -l)" = 0 ] || fail "mate lines from masked reads"
    ;;
  solver)
    tnsv e -t 2
    sum() { md5sum e.data.vcf.gz e.data.vcf.gz.tbi e.mat.vcf.gz e.mat.vcf.gz.tbi; }
    sum >before.txt
    ls -A >files_before.txt
    mkdir jobs
    run -r "$ref" -i "$tumor" -i "$normal" --temp_dir jobs --algo _TestTnsvSolverReplay TUMOR NORMAL \
      e.data.vcf.gz e.mat.vcf.gz out.vcf.gz
    sum | cmp -s - before.txt || fail "evidence changed by an unfinished run"
    rmdir jobs 2>/dev/null || fail "files left in the job directory: $(find jobs)"
    ls -A | grep -v -x -e driver.log | cmp -s - <(grep -v -x -e driver.log files_before.txt) ||
      fail "files made: $(ls -A)"
    ;;
  temporary)
    # Without --data_tmp_output or --mate_tmp_output the evidence is temporary: a run leaves
    # nothing of it, beside the output or in the job's folder (jobs), and keeps a named file.
    tnsv whole -t 2
    bare() {  # TUMOR JOBDIR ARGS...: TNsv into a fresh out/, its job folder out/JOBDIR when set
      local bam=$1 dir=$2
      shift 2
      rm -rf out && mkdir -p out/jobs
      "$driver" -t 2 -r "$ref" -i "$bam" -i "$normal" ${dir:+--temp_dir out/$dir} --algo TNsv --tumor_sample "$ts" \
        --normal_sample "$ns" "$@" out/o 2>driver.log
    }
    warned() { grep -qF "Warning: TNsv: without $1 the evidence is written to temporary files" driver.log; }
    for dir in "" jobs; do
      bare "$tumor" "$dir" || { cat driver.log >&2; fail "driver"; }
      warned "--data_tmp_output and --mate_tmp_output" || { cat driver.log >&2; fail "no warning"; }
      [ "$(ls -A out)" = jobs ] && [ -z "$(ls -A out/jobs)" ] || fail "left by a run${dir:+ with jobs}: $(find out)"
      bare "$tumor" "$dir" --data_tmp_output out/d.vcf.gz || { cat driver.log >&2; fail "driver"; }
      warned "--mate_tmp_output" || { cat driver.log >&2; fail "no warning for the mate file"; }
      [ "$(ls -A out | tr '\n' ' ')" = "d.vcf.gz d.vcf.gz.tbi jobs " ] && [ -z "$(ls -A out/jobs)" ] ||
        fail "not the named file alone${dir:+ with jobs}: $(find out)"
      same whole.data.vcf.gz out/d.vcf.gz
      # A run that fails (the tumor BAM cut short) leaves nothing either.
      head -c "$(python3 "$root/tests/e2e/bgzf_last_block.py" "$tumor")" "$tumor" >cut.bam
      cp "$tumor.bai" cut.bam.bai
      if ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" bare cut.bam "$dir"; then fail "a cut BAM accepted"; fi
      grep -q "cut.bam: truncated file" driver.log || { cat driver.log >&2; fail "no message on the cut BAM"; }
      [ "$(ls -A out)" = jobs ] && [ -z "$(ls -A out/jobs)" ] || fail "left by a failed run${dir:+ with jobs}: $(find out)"
    done
    ;;
  matcher)
    # The truth matcher on the truth itself, on delly's calls (delly.vcf.gz,
    # committed) and on breakends turned the wrong way.
    match() { python3 "$here/sv_truth_match.py" "$@"; }
    truth=$data/sv_truth.vcf.gz
    match "$truth" "$truth" --require 1 >self.txt || { cat self.txt >&2; fail "truth against itself"; }
    grep -q '^all  *8  *8  *1.000  *8  *8  *1.000$' self.txt || fail "self: $(cat self.txt)"
    match "$truth" "$data/delly.vcf.gz" >delly.txt
    for row in '^BND   -  *2  *2  *1.000  *2  *2  *1.000$' '^INS   300-1k  *1  *0  *0.000' \
        '^all  *8  *7  *0.875  *9  *9  *1.000$'; do
      grep -q "$row" delly.txt || fail "delly: no row $row in $(cat delly.txt)"
    done
    # Tables go to files first: grep -q ending a pipe early would fail the writer under pipefail.
    match "$truth" "$data/delly.vcf.gz" --somatic >somatic.txt
    grep -q '^all  *6  *5  *0.833  *9  *6  *0.667$' somatic.txt || fail "delly against the somatic truth"
    # A shift past the window, and brackets of the other orientation, find nothing.
    zcat "$truth" | awk -F'\t' -v OFS='\t' '/^#/ { print; next } { $2 += 11; print }' >shifted.vcf
    match "$truth" shifted.vcf >shifted.txt
    grep -q '^all  *8  *0 ' shifted.txt || fail "shifted records matched"
    zcat "$truth" | awk -F'\t' -v OFS='\t' '/^#/ { print; next } $5 ~ /[][]/ { gsub(/\[/, "@", $5); gsub(/\]/, "[", $5); gsub(/@/, "]", $5) } { print }' >turned.vcf
    match "$truth" turned.vcf >turned.txt
    grep -q '^BND   -  *2  *0 ' turned.txt || fail "turned breakends matched"
    ;;
  *) fail "unknown case $case" ;;
esac
