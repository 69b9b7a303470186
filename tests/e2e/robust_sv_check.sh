#!/usr/bin/env bash
# Damaged structural-variant evidence and Somavix's SV side files:
#   evidence  the evidence of a shard run over the SV fixture, damaged, given
#             to Somavix's solver run: every line twice (data or mate) is
#             refused naming the file and the lines; mate lines without their
#             apr keys or with "abc", data lines with 36 nines as alt or rd
#             1.5 and inf are skipped with a warning naming the file, the
#             count and the first line; CRLF evidence gives the clean output;
#             the two files swapped, or one and its copy given as both, are
#             refused naming the file of the other kind; data lines none of
#             which loads are warned about; files without lines give no SV.
#             Inputs keep their checksums; no job file is left.
#   tbi       a final output name that cannot be opened: Somavix fails and
#             leaves none of its _sv_ files (the calls' index included); the
#             evidence files and the small-variant VCF, when named, were
#             committed with their indexes before: they stay whole.
# Usage: robust_sv_check.sh DRIVER ROOT WORKDIR CASE
# Exits 77 (skipped) without bcftools, bgzip, tabix or md5sum.
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for tool in bcftools bgzip tabix md5sum; do command -v $tool >/dev/null || exit 77; done
sv=$root/tests/e2e/data/sv
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
pair=(-r "$sv/ref.fa" -i "$sv/tumor.bam" -i "$sv/normal.bam")
samples=(--tumor_sample TUMOR --normal_sample NORMAL)
run() { "$driver" "$@" 2>driver.log || { tail -20 driver.log >&2; fail "driver $*"; }; }
body() { bcftools view -H "$1"; }

case $case in
  evidence)
    # One shard run over both contigs gives the evidence files a solver run reads.
    run -t 2 "${pair[@]}" --shard w20:1-30000 --shard x20:1-20000 --algo Somavix "${samples[@]}" \
      --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz p1.vcf.gz
    run --algo Somavix --merge p.vcf.gz p1.vcf.gz
    mkdir jobs
    # solve DATA MATE OUT: the solver run; its status in rc, its messages in OUT.log.
    solve() {
      set +e
      "$driver" -t 2 "${pair[@]}" --temp_dir jobs --algo Somavix "${samples[@]}" --sv_solver --pre_output p.vcf.gz \
        --sv_data_tmp_output "$1" --sv_mate_tmp_output "$2" "$3" 2>"$3.log"
      rc=$?
      set -e
      [ -z "$(ls -A jobs)" ] || fail "$3: files left in the job directory: $(ls -A jobs)"
    }
    solve d.vcf.gz m.vcf.gz clean.vcf.gz
    [ $rc = 0 ] || { cat clean.vcf.gz.log >&2; fail "clean solver run"; }
    [ "$(body clean.vcf.gz | wc -l)" -gt 5 ] || fail "too few records in the clean run"
    ! grep -q "Warning" clean.vcf.gz.log || { cat clean.vcf.gz.log >&2; fail "warnings on clean evidence"; }
    # damage NAME FROM PROGRAM: NAME.vcf.gz (indexed) from FROM through sed PROGRAM on its data
    # lines (line addresses count the header too).
    damage() {
      zcat "$2" | sed -E "/^#/!{$3}" | bgzip >"$1.vcf.gz"
      tabix -p vcf "$1.vcf.gz"
    }
    # check NAME DATA MATE STATUS TEXT...: the solver on the files (output NAME.out.vcf.gz)
    # exits 0 (STATUS 0) or not (STATUS x), with each TEXT in its messages, its inputs unchanged.
    check() {
      local name=$1 data=$2 mate=$3 status=$4 out=$1.out.vcf.gz
      shift 4
      local sums
      sums=$(md5sum p.vcf.gz* "$data"* "$mate"*)
      solve "$data" "$mate" $out
      { [ $status = 0 ] && [ $rc = 0 ]; } || { [ $status = x ] && [ $rc != 0 ]; } ||
        { cat $out.log >&2; fail "$name: status $rc"; }
      for text in "$@"; do
        grep -qF -- "$text" $out.log || { cat $out.log >&2; fail "$name: no '$text'"; }
      done
      ! grep -q "Invalid base" $out.log || fail "$name: base complaints"
      [ "$(md5sum p.vcf.gz* "$data"* "$mate"*)" = "$sums" ] || fail "$name: an input changed"
      if [ $status = x ]; then
        [ -z "$(ls -d $out* 2>/dev/null | grep -v '[.]log$')" ] || fail "$name: output of a failed run"
      else
        bcftools view $out >/dev/null || fail "$name: unreadable output"
      fi
    }
    # The first data line of the evidence files.
    # The first data lines: after the header (a job's part ends in a "#" line too).
    d1=$(( $(zcat d.vcf.gz | grep -c '^##\|^#CHROM') + 1 ))
    m1=$(( $(zcat m.vcf.gz | grep -c '^##\|^#CHROM') + 1 ))
    n=$(zcat m.vcf.gz | grep -vc '^#')
    damage mate_keys m.vcf.gz 's/;aprrname=[^;]*;aprpos=[^;]*;aprmapq=[^;]*;aprend=[^;]*$//'
    keys="without one of the keys AR, TN, aprrname, aprpos, aprmapq and aprend"
    check mate_keys d.vcf.gz mate_keys.vcf.gz 0 \
      "Warning: mate_keys.vcf.gz: $n evidence lines $keys are skipped (the first at line $m1,"
    damage mate_abc m.vcf.gz 's/aprpos=[0-9]*/aprpos=abc/'
    numbers="whose flags (QUAL), AR, TN, aprpos, aprmapq or aprend are not whole numbers in range"
    check mate_abc d.vcf.gz mate_abc.vcf.gz 0 \
      "Warning: mate_abc.vcf.gz: $n evidence lines $numbers are skipped (the first at line $m1,"
    damage mate_twice m.vcf.gz 'p'
    check mate_twice d.vcf.gz mate_twice.vcf.gz x \
      "Error: Somavix: Line $((m1 + 1)) of evidence file mate_twice.vcf.gz repeats line $m1 ("
    damage data_twice d.vcf.gz 'p'
    check data_twice data_twice.vcf.gz m.vcf.gz x \
      "Error: Somavix: Line $((d1 + 1)) of evidence file data_twice.vcf.gz repeats line $d1 ("
    damage data_nines d.vcf.gz "${d1}s/alt=[ACGT]*/alt=999999999999999999999999999999999999/"
    bases="whose type is not L or R, or whose ref or alt holds letters other than A, C, G and T"
    check data_nines data_nines.vcf.gz m.vcf.gz 0 \
      "Warning: data_nines.vcf.gz: 1 evidence lines $bases are skipped (the first at line $d1,"
    damage data_rd d.vcf.gz "$((d1 + 1))s/rd=[0-9]*/rd=1.5/;$((d1 + 2))s/rd=[0-9]*/rd=inf/"
    numbers="whose rct, tmapq or rd is not a whole number in range"
    check data_rd data_rd.vcf.gz m.vcf.gz 0 \
      "Warning: data_rd.vcf.gz: 2 evidence lines $numbers are skipped (the first at line $((d1 + 1)),"
    damage data_crlf d.vcf.gz 's/$/\r/'
    damage mate_crlf m.vcf.gz 's/$/\r/'
    check crlf data_crlf.vcf.gz mate_crlf.vcf.gz 0
    ! grep -q "Warning" crlf.out.vcf.gz.log || { cat crlf.out.vcf.gz.log >&2; fail "warnings on CRLF evidence"; }
    cmp <(body clean.vcf.gz) <(body crlf.out.vcf.gz) || fail "CRLF evidence changed the calls"
    # The two kinds share one header; given swapped (or one file and its
    # copy), the file of the other kind is refused, the data file first.
    swapped="evidence files look swapped"
    check swapped m.vcf.gz d.vcf.gz x "Error: Somavix: The lines of evidence file m.vcf.gz are mate evidence lines (keys AR, TN, aprrname, aprpos), not data evidence lines: the data and mate $swapped"
    for f in d m; do cp $f.vcf.gz ${f}2.vcf.gz && cp $f.vcf.gz.tbi ${f}2.vcf.gz.tbi; done
    check data_as_mate d.vcf.gz d2.vcf.gz x "Error: Somavix: The lines of evidence file d2.vcf.gz are data evidence lines (keys type, ref, alt, rct), not mate evidence lines: the data and mate $swapped"
    check mate_as_data m2.vcf.gz m.vcf.gz x "Error: Somavix: The lines of evidence file m2.vcf.gz are mate evidence lines"
    ! grep -q "Warning" swapped.out.vcf.gz.log || { cat swapped.out.vcf.gz.log >&2; fail "warnings before the refusal"; }
    # Data lines of the right kind none of which loads (mapping qualities 0):
    # the run warns that no SV can be called, and completes.
    damage data_mapq d.vcf.gz 's/tmapq=[0-9]*/tmapq=0/'
    check data_mapq data_mapq.vcf.gz m.vcf.gz 0 \
      "Warning: Somavix: none of the $(zcat d.vcf.gz | grep -vc '^#') lines of evidence file data_mapq.vcf.gz was loaded: no SV can be called"
    ! grep -q "$swapped" data_mapq.out.vcf.gz.log || fail "data_mapq: taken for the other kind"
    # Evidence files without lines: no SV, no word about them.
    damage data_empty d.vcf.gz 'd'
    damage mate_empty m.vcf.gz 'd'
    check empty data_empty.vcf.gz mate_empty.vcf.gz 0
    ! grep -q -e "Warning" -e "$swapped" empty.out.vcf.gz.log || { cat empty.out.vcf.gz.log >&2; fail "warnings on empty evidence"; }
    cmp <(body p.vcf.gz) <(body empty.out.vcf.gz) || fail "empty evidence: not the small-variant records alone"
    ;;
  tbi)
    s=$root/tests/e2e/data/onco/somatic
    tiny=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam" --interval w20:1-2000)
    # The final name is a directory: the output merge cannot open it, after the SV step wrote its calls.
    mkdir out out/o.vcf.gz
    if "$driver" -t 2 "${tiny[@]}" --algo Somavix "${samples[@]}" out/o.vcf.gz 2>driver.log; then
      fail "a run whose output is a directory succeeded"
    fi
    grep -q "o.vcf.gz" driver.log || { cat driver.log >&2; fail "the message does not name the output"; }
    left=$(find . -name '*_sv_*' -o -name '*_sv.*' -o -name '*_pre_*' | paste -sd' ')
    [ -z "$left" ] || fail "files left: $left"
    [ "$(ls -A out)" = o.vcf.gz ] && [ -z "$(ls -A out/o.vcf.gz)" ] || fail "out holds $(ls -A out out/o.vcf.gz)"
    if "$driver" -t 2 "${tiny[@]}" --algo Somavix "${samples[@]}" --sv_data_tmp_output out/d.vcf.gz \
      --sv_mate_tmp_output out/m.vcf.gz --pre_output out/p.vcf.gz out/o.vcf.gz 2>driver.log; then
      fail "a run with named side files whose output is a directory succeeded"
    fi
    grep -q "o.vcf.gz" driver.log || { cat driver.log >&2; fail "the message does not name the output"; }
    [ "$(ls -A out | paste -sd' ')" = "d.vcf.gz d.vcf.gz.tbi m.vcf.gz m.vcf.gz.tbi o.vcf.gz p.vcf.gz p.vcf.gz.tbi" ] &&
      [ -z "$(ls -A out/o.vcf.gz)" ] || fail "named: out holds $(ls -A out out/o.vcf.gz)"
    for f in d m p; do
      bcftools view out/$f.vcf.gz >/dev/null && tabix -l out/$f.vcf.gz >/dev/null || fail "named: out/$f.vcf.gz is not whole"
    done
    left=$(find . -name '*_sv_*' -o -name '*_sv.*' | paste -sd' ')
    [ -z "$left" ] || fail "named: files left: $left"
    ;;
  *) fail "unknown case $case" ;;
esac
