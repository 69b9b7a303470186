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
*)
  fail "unknown case $case"
  ;;
esac
