#!/usr/bin/env bash
# End-to-end checks of CRAM inputs: CRAMs made here by samtools from a BAM,
# read by the driver's ReadWriter and compared with samtools' own decoding.
# Usage: cram_input_check.sh DRIVER REF BAM WORKDIR CASE [REGIONS]
# Exits 77 (skipped) when samtools is not on PATH.
set -euo pipefail
driver=$1 ref=$2 bam=$3 work=$4 case=$5 regions=${6:-50}
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
# A CRAM of the BAM with samtools' output options, indexed.
mkcram() {
  local out=$1; shift
  local opts=()
  for o in "$@"; do opts+=(--output-fmt-option "$o"); done
  samtools view -C -T "$ref" ${opts[@]+"${opts[@]}"} -o "$out" "$bam" 2>/dev/null
  samtools index "$out"
}
same() { diff <(samtools view "$1") <(samtools view -T "$ref" "$2") >/dev/null; }
# Bytes of the first BGZF block (BSIZE + 1, BSIZE at offset 16).
firstBlockSize() { echo $(( $(od -An -tu2 -j16 -N2 "$1") + 1 )); }
afterHeader() { tail -c +$(($(firstBlockSize "$1") + 1)) "$1"; }

case $case in
  whole)
    for v in "v30" "v21 version=2.1" "multiref multi_seq_per_slice=1 seqs_per_slice=500" \
             "slices seqs_per_slice=2000 slices_per_container=3" "embed embed_ref=1" "noref no_ref=1"; do
      set -- $v
      name=$1; shift
      mkcram "$name.cram" "$@"
      run -r "$ref" -i "$name.cram" -t 2 --algo ReadWriter "$name.bam"
      same "$name.bam" "$name.cram" || fail "$name: records differ from samtools view -T ref"
    done
    ;;
  two_inputs)
    mkcram x.cram
    samtools view -b -o half.bam "$bam" chr2 && samtools index half.bam
    run -r "$ref" -i x.cram -i half.bam --algo ReadWriter both.bam
    diff <(samtools view both.bam | sort) \
      <( (samtools view -T "$ref" x.cram; samtools view half.bam) | sort) >/dev/null || fail "CRAM + BAM records"
    ;;
  regions)
    mkcram x.cram seqs_per_slice=1000 slices_per_container=2
    samtools view -b -T "$ref" -o x.bam x.cram && samtools index x.bam
    python3 - "$ref.fai" "$regions" >regions.bed <<'PY'
import random, sys
random.seed(11)
contigs = [(l.split('\t')[0], int(l.split('\t')[1])) for l in open(sys.argv[1])]
out = set()
while len(out) < int(sys.argv[2]):
    name, length = random.choice(contigs)
    start = random.randrange(0, length)
    out.add((name, start, min(length, start + random.choice([1, 100, 2000, 30000]))))
for r in sorted(out):
    print('%s\t%d\t%d' % r)
PY
    # Region by region (the first PER_REGION of them): the count samtools gives
    # and the records samtools reads from the BAM over the region.
    n=0
    while read -r c s e; do
      r="$c:$((s + 1))-$e"
      run -r "$ref" -i x.cram --interval "$r" --algo ReadWriter r.bam
      [ "$(samtools view -c r.bam)" = "$(samtools view -c -T "$ref" x.cram "$r")" ] || fail "region $r count"
      diff <(samtools view r.bam) <(samtools view x.bam "$r") >/dev/null || fail "region $r differs from the BAM's"
      n=$((n + 1))
      [ $n -ge "${PER_REGION:-10}" ] && break
    done <regions.bed
    # All of them in one run: samtools' multi-region reader gives each read once.
    run -r "$ref" -i x.cram --interval regions.bed --algo ReadWriter all.bam
    diff <(samtools view all.bam) <(samtools view -M -L regions.bed -T "$ref" x.cram) >/dev/null ||
      fail "$regions regions differ from samtools view -M -L"
    # With only a .crai, preferring a .bai still loads the .crai.
    cram_index_crai_first=0 run -r "$ref" -i x.cram --interval "$r" --algo ReadWriter r0.bam
    diff <(samtools view r.bam) <(samtools view r0.bam) >/dev/null || fail "cram_index_crai_first=0 with a .crai only"
    run -r "$ref" -i x.cram --interval NO_COOR --algo ReadWriter un.bam
    [ "$(samtools view -c un.bam)" = "$(samtools view -c -T "$ref" x.cram '*')" ] || fail "unplaced reads"
    ;;
  threads)
    mkcram x.cram seqs_per_slice=3000
    run -r "$ref" -i x.cram -t 1 --algo ReadWriter t1.bam
    run -r "$ref" -i x.cram -t 8 --algo ReadWriter t8.bam
    run -r "$ref" -i x.cram -t 8 --traverse_param 20000 --algo ReadWriter tp.bam
    cmp <(afterHeader t1.bam) <(afterHeader t8.bam) || fail "-t 1 and -t 8 differ after the header block"
    diff <(samtools view t1.bam) <(samtools view tp.bam) >/dev/null || fail "--traverse_param 20000 records"
    same t1.bam x.cram || fail "records differ from samtools view -T ref"
    ;;
  options)
    mkcram x.cram
    run -r "$ref" -i x.cram --cram_read_options decode_md=0,ignore_md5=1,ignore_crc32=1,verbose=1 \
      --algo ReadWriter nomd.bam
    diff <(samtools view nomd.bam) <(samtools view --input-fmt-option decode_md=0 -T "$ref" x.cram) >/dev/null ||
      fail "decode_md=0 records"
    samtools view nomd.bam | grep -c "MD:Z:" >/dev/null && fail "MD tags with decode_md=0"
    # ignore_md5 reads through a reference whose bases differ.
    python3 - "$ref" <<'PY'
import sys
lines = open(sys.argv[1]).read().split('\n')
lines[100] = lines[100].translate(str.maketrans('ACGT', 'CGTA'))
open('wrong.fa', 'w').write('\n'.join(lines))
PY
    samtools faidx wrong.fa
    run -r wrong.fa -i x.cram --cram_read_options ignore_md5=1 --algo ReadWriter ign.bam
    [ "$(samtools view -c ign.bam)" = "$(samtools view -c -T "$ref" x.cram)" ] || fail "ignore_md5 count"
    if "$driver" -r wrong.fa -i x.cram --algo ReadWriter bad.bam 2>driver.log; then fail "wrong reference accepted"; fi
    grep -q "x.cram" driver.log || { cat driver.log >&2; fail "MD5 failure does not name the input"; }
    grep -q "md5" driver.log || { cat driver.log >&2; fail "no MD5 report"; }
    [ -e bad.bam ] && fail "an output was left after an MD5 failure"
    cram_dumpstat=1 "$driver" -r "$ref" -i x.cram -t 4 --algo ReadWriter s.bam 2>stat.log ||
      fail "cram_dumpstat run"
    [ "$(grep -c '^cram stat: ' stat.log)" = 1 ] || { cat stat.log >&2; fail "one cram stat line expected"; }
    grep -q "x.cram" <(grep '^cram stat: ' stat.log) || fail "cram stat line names the input"
    grep -q "^CramRef stat: " stat.log || { cat stat.log >&2; fail "no CramRef stat line"; }
    ;;
  bad_inputs)
    mkcram x.cram
    expectFail() {
      local what=$1 text=$2; shift 2
      if "$driver" "$@" --algo ReadWriter o.bam 2>driver.log; then fail "$what accepted"; fi
      grep -qF -- "$text" driver.log || { cat driver.log >&2; fail "$what: no \"$text\""; }
      [ -e o.bam ] && fail "$what: output left"
      return 0
    }
    cp x.cram noidx.cram
    expectFail "no index" "Failed to find index file for noidx.cram, either .crai or .bai" -r "$ref" -i noidx.cram
    cp x.cram bad.cram
    printf -- '-3\t1\t10\t100\t10\t10\n' | gzip >bad.cram.crai
    expectFail "refid -3" "Malformed index file, refid -3" -r "$ref" -i bad.cram
    grep -qF "Failed to load index file bad.cram.crai" driver.log || fail "load failure names the index"
    mkcram y.cram seqs_per_slice=3000
    cp x.cram other.cram && cp y.cram.crai other.cram.crai
    expectFail "another file's .crai" "other.cram" -r "$ref" -i other.cram
    head -c 1000000 x.cram >cut.cram && cp x.cram.crai cut.cram.crai
    expectFail "truncated" "Failed to open cram file cut.cram: corrupted or truncated file" -r "$ref" -i cut.cram
    head -c -38 x.cram >noeof.cram && cp x.cram.crai noeof.cram.crai
    expectFail "no EOF container" "noeof.cram" -r "$ref" -i noeof.cram
    samtools view -C -T "$ref" --output-fmt-option version=3.1 -o v31.cram "$bam" 2>/dev/null
    samtools index v31.cram
    expectFail "3.1" "v31.cram" -r "$ref" -i v31.cram
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
