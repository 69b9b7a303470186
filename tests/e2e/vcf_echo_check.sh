#!/usr/bin/env bash
# End-to-end checks of the VCF writers through the test-only TestVcfEcho algo,
# with bcftools and tabix as the independent readers.
# Usage: vcf_echo_check.sh DRIVER WORKDIR CASE
# Exits 77 (skipped) when bcftools, tabix or bgzip is not on PATH.
set -euo pipefail
driver=$1 work=$2 case=$3
here=$(cd "$(dirname "$0")" && pwd)
for tool in bcftools tabix bgzip; do command -v $tool >/dev/null || exit 77; done
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$here/make_vcf_fixtures.sh" data

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" -r data/ref.fa "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
# The records as bcftools reads them; any warning of its fails the check.
body() {
  bcftools view -H "$1" 2>view.err
  [ ! -s view.err ] || { cat view.err >&2; fail "bcftools warns on $1"; }
}
noneLeft() { ! ls -- *_[0-9]*.vcf* 2>/dev/null | grep -c . >/dev/null || fail "part files left: $(ls)"; }

case $case in
  bgzip)
    run -t 1 --traverse_param 20000 --algo TestVcfEcho -v data/in.vcf.gz t1.vcf.gz
    run -t 2 --traverse_param 20000 --algo TestVcfEcho -v data/in.vcf.gz t2.vcf.gz
    [ -f t1.vcf.gz.tbi ] || fail "no .tbi"
    diff <(body data/in.vcf.gz) <(body t1.vcf.gz) >/dev/null || fail "body differs from the input"
    cmp <(body t1.vcf.gz) <(body t2.vcf.gz) || fail "-t 1 and -t 2 bodies differ"
    diff <(bcftools view -H -r chr1:1-100000 data/in.vcf.gz) <(tabix t1.vcf.gz chr1:1-100000) >/dev/null ||
      fail "tabix region differs"
    diff <(bcftools view -H -r chr2:5000-60000 data/in.vcf.gz) <(bcftools view -H -r chr2:5000-60000 t2.vcf.gz) \
      >/dev/null || fail "bcftools region differs"
    bcftools view -h t1.vcf.gz | grep -c '^##QuorvaleCommandLine.TestVcfEcho=<ID=TestVcfEcho,Version=' >/dev/null ||
      fail "no command-line header line"
    noneLeft
    ;;
  plain)
    run -t 2 --traverse_param 7919 --algo TestVcfEcho -v data/in.vcf.gz out.vcf
    [ -f out.vcf.idx ] || fail "no .idx"
    diff <(body data/in.vcf.gz) <(body out.vcf) >/dev/null || fail "body differs from the input"
    # The plain output read back through VCFCache with its .idx.
    run -t 2 --traverse_param 30000 --algo TestVcfEcho -v out.vcf back.vcf.gz
    diff <(body out.vcf) <(body back.vcf.gz) >/dev/null || fail "plain output does not read back"
    noneLeft
    ;;
  gvcf)
    run -t 1 --traverse_param 1000000 --algo TestVcfEcho --gvcf -v data/in.g.vcf.gz whole.g.vcf.gz
    grep -q '^#FGQB' <(zcat whole.g.vcf.gz) && fail "block line in an unsharded output"
    body whole.g.vcf.gz >whole.body
    # -t 1 with 1,000,000-b shards is the whole run itself.
    for layout in "1 1000" "1 7919" "2 1000" "2 7919" "2 1000000"; do
      read -r t size <<< "$layout"
      run -t "$t" --traverse_param "$size" --algo TestVcfEcho --gvcf -v data/in.g.vcf.gz s.g.vcf.gz
      grep -q '^#FGQB' <(zcat s.g.vcf.gz) && fail "block line in an unsharded output"
      cmp whole.body <(body s.g.vcf.gz) || fail "shard size $size -t $t: body differs"
    done
    diff <(body data/in.g.vcf.gz) whole.body >/dev/null || fail "body differs from the input"
    # Sharded partials (one cut inside chr1, one beyond) merged back.
    run -t 2 --traverse_param 7919 --shard chr1:1-123456 --algo TestVcfEcho --gvcf -v data/in.g.vcf.gz a.g.vcf.gz
    run -t 2 --traverse_param 7919 --shard chr1:123457-300000,chr2,chr3 --algo TestVcfEcho --gvcf \
      -v data/in.g.vcf.gz b.g.vcf.gz
    # Not zcat | grep -q: under pipefail, zcat killed by SIGPIPE after an early match fails the check.
    grep -q '^#FGQB' <(zcat b.g.vcf.gz) || fail "no block line in a partial"
    run --passthru --algo TestVcfEcho --gvcf --merge merged.g.vcf.gz a.g.vcf.gz b.g.vcf.gz
    cmp whole.body <(body merged.g.vcf.gz) || fail "merged partials differ from the whole run"
    [ -f merged.g.vcf.gz.tbi ] || fail "no .tbi for the merge"
    # Out of order, and a partial whose header differs.
    if "$driver" --passthru --algo TestVcfEcho --gvcf --merge bad.g.vcf.gz b.g.vcf.gz a.g.vcf.gz 2>bad.log; then
      fail "partials out of order accepted"
    fi
    grep -q "TestVcfEcho: Input file a.g.vcf.gz out of order" bad.log || { cat bad.log >&2; fail "order message"; }
    [ -e bad.g.vcf.gz ] && fail "an output was left after the order error"
    zcat data/in.g.vcf.gz | sed '2i ##source=other' | bgzip >other.g.vcf.gz
    tabix -p vcf other.g.vcf.gz
    run -t 2 --shard chr1:123457-300000,chr2,chr3 --algo TestVcfEcho --gvcf -v other.g.vcf.gz c.g.vcf.gz
    if "$driver" --passthru --algo TestVcfEcho --gvcf --merge bad.g.vcf.gz a.g.vcf.gz c.g.vcf.gz 2>bad.log; then
      fail "inconsistent header accepted"
    fi
    grep -q "TestVcfEcho: Inconsistent header in file c.g.vcf.gz" bad.log || { cat bad.log >&2; fail "header message"; }
    [ -e bad.g.vcf.gz ] && fail "an output was left after the header error"
    noneLeft
    ;;
  corrupt_block_line)
    # A plain partial whose first block line gets a corrupt length of the same
    # width, so that the index still fits.
    run --shard chr1:1-123456 --algo TestVcfEcho --gvcf -v data/in.g.vcf.gz a.g.vcf
    run --shard chr1:123457-300000,chr2,chr3 --algo TestVcfEcho --gvcf -v data/in.g.vcf.gz b.g.vcf
    awk 'BEGIN { FS = OFS = "\t" } /^#FGQB/ && !done { $2 = substr("999999999999", 1, length($2)); done = 1 } 1' \
      b.g.vcf >b2.g.vcf
    mv b2.g.vcf b.g.vcf
    if "$driver" --passthru --algo TestVcfEcho --gvcf --merge m.g.vcf a.g.vcf b.g.vcf 2>bad.log; then
      fail "corrupt block line accepted"
    fi
    grep -q "TestVcfEcho: Invalid FGQB line format in file b.g.vcf" bad.log || { cat bad.log >&2; fail "message"; }
    [ -e m.g.vcf ] && fail "an output was left after the corrupt block line"
    ;;
  split)
    run -t 2 --traverse_param 20000 --algo TestVcfEcho -v data/in.vcf.gz --split g1.vcf.gz=0 --split g23.vcf.gz=1,2 \
      main.vcf.gz
    [ "$(bcftools view -h main.vcf.gz | tail -1)" = "$(printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO')" ] ||
      fail "main header is not sites-only"
    [ "$(body main.vcf.gz | awk -F '\t' 'NF != 8' | wc -l)" = 0 ] || fail "main records carry samples"
    [ "$(bcftools query -l g23.vcf.gz | tr '\n' ' ')" = "S2 S3 " ] || fail "group samples"
    bcftools query -f '%INFO/RECID\n' main.vcf.gz >main.ids
    [ "$(wc -l <main.ids)" = "$(body data/in.vcf.gz | wc -l)" ] || fail "record count"
    cmp main.ids <(bcftools query -f '%INFO/RECID\n' g1.vcf.gz) || fail "RECIDs of g1 differ"
    cmp main.ids <(bcftools query -f '%INFO/RECID\n' g23.vcf.gz) || fail "RECIDs of g23 differ"
    cmp main.ids <(seq 0 $(($(wc -l <main.ids) - 1))) || fail "RECIDs do not count the records"
    diff <(bcftools query -f '%CHROM %POS [%GT:%DP:%GQ ]\n' -s S2,S3 data/in.vcf.gz) \
      <(bcftools query -f '%CHROM %POS [%GT:%DP:%GQ ]\n' g23.vcf.gz) >/dev/null || fail "g23 sample columns differ"
    noneLeft
    ;;
  full_filesystem)
    # A file-size limit stands in for a full filesystem.
    (ulimit -f 64; trap '' XFSZ; exec "$driver" -r data/ref.fa -t 2 --traverse_param 20000 --algo TestVcfEcho \
      -v data/in.vcf.gz out.vcf) 2>driver.log && fail "a run past the size limit succeeded"
    grep -q "out.vcf\|File too large" driver.log || { cat driver.log >&2; fail "message names no file"; }
    [ -e out.vcf ] && fail "a partly written output was left"
    [ -e out.vcf.idx ] && fail "an index was left"
    noneLeft
    ;;
  part_after_sweep)
    # Shard 1 asks for its part only once shard 2's failure has begun the
    # sweep: the part is never made, or made before the sweep removes it.
    "$driver" -r data/ref.fa -t 2 --traverse_param 20000 --algo TestVcfEcho -v data/in.vcf.gz \
      --fail_at_shard 2 --part_after_sweep 1 out.vcf 2>driver.log && fail "a run meant to fail succeeded"
    grep -q "shard 2 failed on purpose" driver.log || { cat driver.log >&2; fail "no failure message"; }
    [ "$(grep -c 'failed on purpose\|Failed' driver.log)" = 1 ] || { cat driver.log >&2; fail "more than one failure line"; }
    [ -e out.vcf ] && fail "the output was left"
    noneLeft
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
