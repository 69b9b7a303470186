#!/usr/bin/env bash
# The SV core's realignment round trip end to end through the test-only
# _SvCore algo on the realignment fixture (one deletion whose left flank has a
# second copy, so it waits as a candidate for the read mapper):
#   bwa      bwa_mapper.sh calls the deletion within 10 b; without a command it
#            stays uncalled. In breakend mode the clip that maps to the
#            second contig's copy is one breakend naming that copy.
#   strand   on the SV fixture with the mapper: the clips of the inversion
#            map on the reverse strand and confirm the one inversion call,
#            never a deletion or duplication there; in both modes every REF
#            is the reference base at POS (bcftools norm -c e).
#   safety   a temporary directory and reference path with blanks, ';',
#            quotes and $(touch pwned), over 2,000 characters: the same calls,
#            no stray file, no exchange file left; links planted at fixed
#            names are never used; SIGTERM while the mapper runs leaves nothing.
#   failing  mappers that are not found or are killed: a warning, exit 0 and
#            the candidate's call; one that writes garbage: "Wrong line from:"
#            and no call.
# Usage: sv_realign_check.sh DRIVER_WITH_TEST_ALGOS ROOT WORKDIR CASE
# Exits 77 (skipped) without bwa, bcftools or tabix.
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for tool in bwa bcftools tabix; do command -v $tool >/dev/null || exit 77; done
data=$root/tests/e2e/data/sv/realign
mapper=$root/tests/e2e/sv/bwa_mapper.sh
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
# reference REF: the fixture's reference with its bwa index at REF.
reference() {
  cp "$data/ref.fa" "$1"
  cp "$data/ref.fa.fai" "$1.fai"
  bwa index "$1" 2>/dev/null
}
# core JOBDIR REF OUTPUT [algo options]: one run; the job directory must be empty afterwards.
core() {
  local jobs=$1 ref=$2 out=$3
  shift 3
  rm -rf "$jobs" && mkdir -p "$jobs"
  "$driver" -r "$ref" -i "$data/tumor.bam" -i "$data/normal.bam" --temp_dir "$jobs" --algo _SvCore \
    --tumor_sample TUMOR --normal_sample NORMAL --syn_mode 1 "$@" "$out" 2>"$out.log" ||
    { cat "$out.log" >&2; fail "driver for $out"; }
  [ -z "$(ls -A "$jobs")" ] || fail "files left in the job directory: $(ls -A "$jobs")"
}
calls() { bcftools query -f '%CHROM %POS %ALT %INFO/END\n' "$1"; }
# norm REF VCF: every REF is the reference base at POS.
norm() { bcftools norm -c e -f "$1" "$2" -o /dev/null 2>norm.log || fail "bcftools norm -c e $2: $(cat norm.log)"; }
# The deletion (truth w20:2500-3500) within 10 b at both ends.
deletion() {
  [ "$(calls "$1" | awk '$3 == "<DEL>" && $2 - 2500 <= 10 && 2500 - $2 <= 10 && $4 - 3500 <= 10 &&
                          3500 - $4 <= 10' | wc -l)" = 1 ] || fail "no deletion in $1: $(calls "$1")"
}

reference ref.fa
case $case in
  bwa)
    core jobs ref.fa b.vcf.gz --sv_map_cmd "$mapper"
    bcftools view b.vcf.gz >/dev/null && tabix -l b.vcf.gz >/dev/null || fail "unreadable b.vcf.gz"
    deletion b.vcf.gz
    norm ref.fa b.vcf.gz
    core jobs ref.fa n.vcf.gz
    [ -z "$(calls n.vcf.gz)" ] || fail "calls without a mapper: $(calls n.vcf.gz)"
    # Breakend mode: the far end's clip maps to the x20 copy of the flank.
    core jobs ref.fa e.vcf.gz --syn_mode 0 --sv_map_cmd "$mapper"
    norm ref.fa e.vcf.gz
    [ "$(bcftools query -f '%CHROM %POS %ALT\n' e.vcf.gz | grep -c '^w20 3500 .*x20:')" = 1 ] ||
      fail "no breakend naming the x20 partner: $(calls e.vcf.gz)"
    ! bcftools view -H e.vcf.gz | grep -q '<FUS>' || fail "a <FUS> record: $(calls e.vcf.gz)"
    ;;
  strand)
    sv=$root/tests/e2e/data/sv
    cp "$sv/ref.fa" svref.fa && cp "$sv/ref.fa.fai" svref.fa.fai && bwa index svref.fa 2>/dev/null
    svcore() {
      local out=$1
      shift
      rm -rf jobs && mkdir jobs
      "$driver" -r svref.fa -i "$sv/tumor.bam" -i "$sv/normal.bam" --temp_dir jobs --algo _SvCore \
        --tumor_sample TUMOR --normal_sample NORMAL --sv_map_cmd "$mapper" "$@" "$out" 2>"$out.log" ||
        { cat "$out.log" >&2; fail "driver for $out"; }
    }
    svcore s.vcf.gz --syn_mode 1
    norm svref.fa s.vcf.gz
    # The inversion (truth w20:9625-11125): every record with an end within
    # 100 b of its ends is an inversion, and its two junctions (the pass's
    # call and the realigned clips' one) make one record.
    near() {
      bcftools query -i '(abs(POS-9625)<=100 || abs(POS-11125)<=100 || abs(INFO/END-9625)<=100 ||
                          abs(INFO/END-11125)<=100)' -f '%ALT\n' s.vcf.gz
    }
    [ "$(near)" = "<INV>" ] || fail "calls at the inversion: $(calls s.vcf.gz)"
    for options in "--syn_mode 0 --pairend_mode 0" "--syn_mode 0"; do
      svcore b.vcf.gz $options
      norm svref.fa b.vcf.gz
    done
    ;;
  safety)
    core jobs ref.fa plain.vcf.gz --sv_map_cmd "$mapper"
    deletion plain.vcf.gz
    odd="a b;c'd\"e \$(touch pwned) \`touch pwned\` $(printf 'x%.0s' $(seq 170))"
    deep=$work
    for _ in $(seq 10); do deep=$deep/$odd; done
    mkdir -p "$deep/tmp"
    cp "$data/ref.fa" "$deep/ref.fa"
    cp "$data/ref.fa.fai" "$deep/ref.fa.fai"
    [ ${#deep} -gt 2000 ] || fail "path of ${#deep} characters"
    # bwa 0.7.17 aborts on index paths over about 1 kB (a fixed buffer): this
    # mapper checks that the odd path came whole as its argument, then maps
    # against the plain copy of the same reference.
    printf '%s' "$deep/ref.fa" >expected_ref.txt
    checked="test \"\$(cat '$work/expected_ref.txt')\" = \"\$1\" || exit 9; exec '$mapper' '$work/ref.fa'"
    # Links at the names a fixed scheme would use, in the job's directory:
    # never opened, their target untouched.
    echo keep >target.txt
    mkdir -p "$deep/tmp/job"
    for name in realignBase.fq realignBase.sam; do ln -s "$work/target.txt" "$deep/tmp/job/$name"; done
    "$driver" -r "$deep/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --temp_dir "$deep/tmp/job" --algo _SvCore \
      --tumor_sample TUMOR --normal_sample NORMAL --syn_mode 1 --sv_map_cmd "$checked" odd.vcf.gz 2>odd.log ||
      { cat odd.log >&2; fail "driver with odd paths"; }
    [ "$(cat target.txt)" = keep ] || fail "a planted link was written through"
    [ "$(ls -A "$deep/tmp/job")" = "$(printf 'realignBase.fq\nrealignBase.sam')" ] ||
      fail "job directory: $(ls -A "$deep/tmp/job")"
    rm "$deep/tmp/job"/realignBase.*
    [ "$(calls odd.vcf.gz)" = "$(calls plain.vcf.gz)" ] || fail "calls differ with odd paths"
    [ -z "$(find "$work" -name 'pwned*')" ] || fail "a path ran as shell text"
    [ -z "$(find "$work" -name '*.fq' -o -name '*.sam')" ] || fail "exchange files left"
    # SIGTERM from the mapper: the run ends by the signal and leaves no file.
    rm -rf jobs && mkdir jobs
    set +e
    "$driver" -r ref.fa -i "$data/tumor.bam" -i "$data/normal.bam" --temp_dir jobs --algo _SvCore \
      --tumor_sample TUMOR --normal_sample NORMAL --syn_mode 1 --sv_map_cmd 'kill -TERM $PPID; sleep 2; :' \
      t.vcf.gz 2>t.log
    rc=$?
    set -e
    [ $rc = 143 ] || { cat t.log >&2; fail "status $rc after SIGTERM"; }
    [ -z "$(ls -A jobs)" ] && [ ! -e t.vcf.gz ] || fail "files left after SIGTERM: $(ls -A jobs)"
    ;;
  failing)
    # (exit 1, a blank command and no output: RunSvCore's unit tests)
    n=0
    for command in no_such_mapper_here 'kill -KILL $$'; do
      n=$((n + 1))
      core jobs ref.fa f$n.vcf.gz --sv_map_cmd "$command"
      deletion f$n.vcf.gz
      [ "$(calls f$n.vcf.gz)" = "$(calls f1.vcf.gz)" ] || fail "calls differ for '$command'"
    done
    grep -q "Warning: read-mapping command failed (exit status 127)" f1.vcf.gz.log &&
      grep -q "Warning: read-mapping command failed (signal 9)" f2.vcf.gz.log || fail "warnings"
    core jobs ref.fa g.vcf.gz --sv_map_cmd 'cat >/dev/null; echo garbage'
    grep -q "Wrong line from: .*: garbage" g.vcf.gz.log || fail "no 'Wrong line from:'"
    [ -z "$(calls g.vcf.gz)" ] || fail "calls after a malformed SAM: $(calls g.vcf.gz)"
    ;;
  *) fail "unknown case $case" ;;
esac
