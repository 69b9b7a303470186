#!/usr/bin/env bash
# End-to-end checks of cram_probe against samtools, one case per call:
#   cram_probe_check.sh PROBE DATA_DIR CASE [ARGS...]
# Each case works in its own temporary directory, removed on exit.
set -euo pipefail
probe=$1 data=$2 case=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# A probe run that must fail with exit 1 and a message naming the file and
# containing the given text.
expect_failure() {
  local file=$1 text=$2
  shift 2
  if "$probe" "$@" >out 2>err; then fail "cram_probe $* succeeded"; fi
  grep -qF -- "$file" err || fail "message does not name $file: $(cat err)"
  grep -qF -- "$text" err || fail "expected '$text' in: $(cat err)"
}

case $case in
empty)
  # empty VERSION HEADER_SOURCE: a record-less file samtools accepts.
  version=$1 source=$2
  if [[ $source == *.bam ]]; then samtools view -H "$source" >header.sam; else cp "$source" header.sam; fi
  "$probe" empty -v "$version" header.sam out.cram || fail "empty"
  samtools quickcheck out.cram || fail "quickcheck"
  samtools view -H --no-PG out.cram >theirs
  "$probe" header out.cram >ours
  cmp -s ours theirs || fail "samtools reads another header"
  grep -q '^@SQ' ours || fail "no @SQ lines"
  [[ $(samtools view -c out.cram) == 0 ]] || fail "records in an empty file"
  "$probe" walk out.cram | grep -qx 'eof 1' || fail "walk"
  ;;
m5)
  # m5 FASTA HEADER_SOURCE: the @SQ checksums samtools dict gives.
  fasta=$1 source=$2
  samtools view -H "$source" | grep -v 'M5:' >header.sam
  "$probe" empty -r "$fasta" header.sam out.cram || fail "empty -r"
  samtools quickcheck out.cram || fail "quickcheck"
  samtools view -H out.cram | grep '^@SQ' | sed 's/.*SN:\([^\t]*\).*M5:\([0-9a-f]*\).*/\1 \2/' | sort >ours
  samtools dict "$fasta" | grep '^@SQ' | sed 's/.*SN:\([^\t]*\).*M5:\([0-9a-f]*\).*/\1 \2/' | sort >theirs
  [[ -s ours ]] || fail "no M5 written"
  cmp -s ours theirs || fail "M5 differ: $(diff ours theirs)"
  ;;
cut)
  head -c 400 "$data/0400_mapped.cram" >cut.cram
  expect_failure cut.cram "corrupted or truncated file" walk cut.cram
  head -c 688 "$data/0400_mapped.cram" >noeof.cram
  expect_failure noeof.cram "file ends without an end-of-file container" walk noeof.cram
  expect_failure 0000_empty_noeof.cram "file ends without an end-of-file container" walk "$data/0000_empty_noeof.cram"
  ;;
flipped)
  python3 - "$data/0400_mapped.cram" <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
for name, at in (("block.cram", 500), ("container.cram", 179)):
    b = bytearray(d); b[at] ^= 1
    open(name, "wb").write(b)
PY
  expect_failure block.cram "Block CRC32 failure" walk block.cram
  expect_failure container.cram "Container header CRC32 failure" walk container.cram
  ;;
definition)
  python3 - "$data/0100_header1.cram" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
open("magic.cram", "wb").write(b"CRAX" + d[4:])
open("v40.cram", "wb").write(d[:4] + bytes([4, 0]) + d[6:])
open("v31.cram", "wb").write(d[:4] + bytes([3, 1]) + d[6:])
PY
  expect_failure magic.cram "cannot open: corrupted or truncated file" header magic.cram
  [[ $(grep -c . err) == 1 ]] || fail "bad magic printed more than one line: $(cat err)"
  expect_failure v40.cram "Expected 1.x, 2.x or 3.x, got 4.0" header v40.cram
  expect_failure v31.cram "CRAM version 3.1 is not supported" walk v31.cram
  ;;
view)
  # view REF FILE...: our records equal samtools' decoding (REF - for none).
  ref=$1
  shift
  refArgs=() samArgs=()
  if [[ $ref != - ]]; then refArgs=(-r "$ref"); samArgs=(-T "$ref"); fi
  for f in "$@"; do
    "$probe" view "${refArgs[@]}" "$f" out.bam 2>err || fail "view $f: $(cat err)"
    samtools view --no-PG out.bam >ours || fail "samtools cannot read our BAM of $f"
    samtools view --no-PG "${samArgs[@]}" "$f" >theirs
    cmp -s ours theirs || fail "$f: records differ: $(diff ours theirs | head -4)"
  done
  ;;
written)
  # written OPTION...: CRAMs samtools writes from the demo reads, decoded.
  bam=$1 fasta=$2
  shift 2
  for option in "$@"; do
    opts=()
    IFS=, read -ra parts <<<"$option"
    for p in "${parts[@]}"; do opts+=(--output-fmt-option "$p"); done
    samtools view -C -T "$fasta" "${opts[@]}" -o in.cram "$bam"
    "$probe" view -r "$fasta" in.cram out.bam 2>err || fail "view ($option): $(cat err)"
    samtools view --no-PG out.bam >ours
    samtools view --no-PG -T "$fasta" in.cram >theirs
    cmp -s ours theirs || fail "$option: records differ: $(diff ours theirs | head -4)"
  done
  ;;
region)
  # region REF FILE TID:START-END SAMTOOLS_REGION COUNT: the scan from the
  # .crai entry gives the README's count, and samtools' own.
  ref=$1 file=$2 range=$3 region=$4 count=$5
  "$probe" view -r "$ref" --range "$range" "$file" out.bam 2>err || fail "view: $(cat err)"
  ours=$(samtools view -c out.bam)
  [[ $ours == "$count" ]] || fail "$region: $ours records, expected $count"
  [[ $(samtools view -c -T "$ref" "$file" "$region") == "$count" ]] || fail "samtools disagrees on $region"
  ;;
headers)
  # The printed maps of the conformance files agree with their README.
  "$probe" walk --headers "$data/0200_cmpr_hdr.cram" >cmpr || fail "walk --headers"
  grep -q '^  preservation RN 1 AP 1 RR 1 SM CGTN AGTN ACTN ACGN ACGT TD 1 lines \[\]$' cmpr || fail "0200 preservation"
  for line in "RL HUFFMAN(100:0)" "RN BYTE_ARRAY_STOP(stop 0, 11)" "QS EXTERNAL(12)" "BA EXTERNAL(30)" \
    "BB BYTE_ARRAY_LEN(EXTERNAL(42), EXTERNAL(37))" "TL HUFFMAN(0:0)" "IN BYTE_ARRAY_STOP(stop 0, 13)" \
    "BF HUFFMAN(4:0)" "CF HUFFMAN(3:0)" "NS HUFFMAN(-1:0)" "SC BYTE_ARRAY_STOP(stop 0, 14)" "RG HUFFMAN(-1:0)"; do
    grep -qxF "  series $line" cmpr || fail "0200 lacks $line"
  done
  "$probe" walk --headers "$data/1100_HUFFMAN.cram" | grep -qxF '  series FC HUFFMAN(66:1 83:2 88:2)' || fail "1100"
  "$probe" walk --headers "$data/1101_BETA.cram" | grep -qxF '  series BF BETA(offset -99, bits 6)' || fail "1101"
  "$probe" walk --headers "$data/0400_mapped.cram" | grep -q '^  preservation RN 1 AP 1 RR 0 ' || fail "0400 RR"
  # The slice MD5 of 0500 is that of the bases it covers.
  want=$(samtools faidx "$data/ce_head.fa" CHROMOSOME_I:1000-1299 | grep -v '>' | tr -d '\n' | md5sum | cut -c1-32)
  "$probe" walk --headers "$data/0500_mapped.cram" | grep -q "start 1000 span 300 .* md5 $want\$" || fail "0500 md5"
  ;;
bad_reference)
  # A reference one base off, a missing contig, no end-of-file container.
  python3 - "$data/ce_head.fa" <<'PY'
import sys
lines = open(sys.argv[1]).read().split('\n')
one = list(lines); one[18] = ('A' if one[18][5] != 'A' else 'C').join([one[18][:5], one[18][6:]])
open("off.fa", "w").write('\n'.join(one))
open("renamed.fa", "w").write(open(sys.argv[1]).read().replace(">CHROMOSOME_I\n", ">chrI\n"))
PY
  samtools faidx off.fa
  samtools faidx renamed.fa
  expect_failure 0500_mapped.cram "decoding" view -r off.fa "$data/0500_mapped.cram" out.bam
  grep -q '^ERROR: md5sum reference mismatch for ref 0 pos 1000..1299$' err || fail "no MD5 report: $(cat err)"
  grep -q '^CRAM: ' err && grep -q '^Ref : ' err || fail "MD5 report lines"
  [[ ! -e out.bam ]] || fail "output left behind"
  expect_failure 0500_mapped.cram "decoding" view -r renamed.fa "$data/0500_mapped.cram" out.bam
  grep -q 'Unable to fetch reference #0 1000..1299' err || fail "missing contig: $(cat err)"
  expect_failure 0000_empty_noeof.cram "file ends without an end-of-file container" view "$data/0000_empty_noeof.cram" out.bam
  ;;
*)
  fail "unknown case $case"
  ;;
esac
