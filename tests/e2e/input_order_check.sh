#!/usr/bin/env bash
# End-to-end checks of inputs whose records go back on a contig, and of the
# messages of damaged CRAMs and failing remote servers.
# Usage: input_order_check.sh DRIVER REF CASE [SERVER_PY | CRAM_DATA]
#   swapped    a BAM and a CRAM with two records swapped, each with the index
#              of the sorted file
#   hts_specs  hts-specs CRAMs whose records go back (CRAM_DATA; REF ce_head.fa)
#   messages   a damaged CRAM, a 500 on the index request and a binary 500
#              body (SERVER_PY): exit status, message, no binary bytes
# Exits 77 (skipped) when samtools is not on PATH.
set -euo pipefail
driver=$1 ref=$2 case=$3
command -v samtools >/dev/null || exit 77
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
# expect STATUS TEXT INPUT [driver options]: the run ends with STATUS, says
# TEXT, leaves no output and writes only printable text to stderr.
expect() {
  local status=$1 text=$2 input=$3
  shift 3
  local rc=0
  "$driver" -r "$ref" -i "$input" "$@" --algo ReadWriter o.bam 2>err.log || rc=$?
  [ "$rc" = "$status" ] || { cat err.log >&2; fail "$input: exit $rc, not $status"; }
  grep -qF -- "$text" err.log || { cat err.log >&2; fail "$input: no \"$text\""; }
  ! ls o.bam* 2>/dev/null || fail "$input: output left"
  ! LC_ALL=C grep -q '[^[:print:][:space:]]' err.log || fail "$input: binary bytes on stderr"
}

case $case in
  swapped)
    # Twelve records of one length on chr1, 700 bases apart, written without
    # @PG: swapping two keeps the offsets the sorted file's index holds.
    python3 - "$ref" <<'PY'
import sys
seq = ''.join(l.strip() for l in open(sys.argv[1]) if not l.startswith('>'))
lines = ['r%02d\t0\tchr1\t%d\t60\t60M\t*\t0\t0\t%s\t%s\tRG:Z:g' % (i, 1000 + 700 * i, seq[999 + 700 * i:1059 + 700 * i],
                                                                  'I' * 60) for i in range(12)]
head = '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:300000\n@SQ\tSN:chr2\tLN:120000\n@RG\tID:g\tSM:s\n'
open('sorted.sam', 'w').write(head + '\n'.join(lines) + '\n')
lines[5], lines[6] = lines[6], lines[5]
open('swapped.sam', 'w').write(head + '\n'.join(lines) + '\n')
PY
    samtools view --no-PG -u -o sorted.bam sorted.sam && samtools index sorted.bam
    samtools view --no-PG -u -o swapped.bam swapped.sam && cp sorted.bam.bai swapped.bam.bai
    samtools view --no-PG -C -T "$ref" -o sorted.cram sorted.sam && samtools index sorted.cram
    samtools view --no-PG -C -T "$ref" -o swapped.cram swapped.sam && cp sorted.cram.crai swapped.cram.crai
    for f in swapped.bam swapped.cram; do
      # Whole contigs, and windows that start after the moved record.
      for opts in "-t 1" "-t 4 --traverse_param 5000"; do
        expect 255 "Error: $f: records out of order at chr1:4500 (after 5200)" "$f" $opts
      done
    done
    # The sorted files read through.
    for f in sorted.bam sorted.cram; do
      "$driver" -r "$ref" -i $f --algo ReadWriter ok.bam 2>err.log || { cat err.log >&2; fail "$f"; }
      [ "$(samtools view -c ok.bam)" = 12 ] || fail "$f: records lost"
    done
    ;;
  hts_specs)
    # Records at 1000, 1200, 1000, 1200: given @HD SO:coordinate and an
    # index, the third one goes back.
    data=$4
    for f in 0709_tag 0710_tag 0900_comp_raw 0901_comp_gz 0902_comp_bz2 0903_comp_lzma 0904_comp_rans0 \
             0905_comp_rans1; do
      cp "$data/$f.cram" $f.cram
      chmod u+w $f.cram
      { printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:CHROMOSOME_I\tLN:21000\n'; samtools view -H $f.cram | grep '^@RG'; } >h.sam
      samtools reheader --no-PG -i h.sam $f.cram
      samtools index $f.cram
      expect 255 "Error: $f.cram: records out of order at CHROMOSOME_I:1000 (after 1200)" $f.cram
    done
    ;;
  messages)
    server=$4
    # A CRAM of three slices whose second has a byte flipped.
    python3 - "$ref" <<'PY'
import random, sys
random.seed(3)
seq = ''.join(l.strip() for l in open(sys.argv[1]) if not l.startswith('>'))
with open('in.sam', 'w') as f:
    f.write('@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:300000\n@SQ\tSN:chr2\tLN:120000\n@RG\tID:g\tSM:s\n')
    for i in range(900):
        p = 1000 + 50 * i
        q = ''.join(random.choice('#+5?I') for _ in range(80))
        f.write('q%d\t0\tchr1\t%d\t60\t80M\t*\t0\t0\t%s\t%s\tRG:Z:g\n' % (i, p, seq[p - 1:p + 79], q))
PY
    samtools view -b -o in.bam in.sam && samtools index in.bam
    samtools view -C -T "$ref" --output-fmt-option seqs_per_slice=300 -o good.cram in.bam && samtools index good.cram
    read -r container slice size < <(zcat good.cram.crai | sed -n 2p | cut -f4-6)
    python3 - "$container" "$slice" "$size" <<'PY'
import sys
c, s, n = map(int, sys.argv[1:])
data = bytearray(open('good.cram', 'rb').read())
data[c + s + n // 2] ^= 0x10
open('flip.cram', 'wb').write(data)
PY
    cp good.cram.crai flip.cram.crai
    mkdir -p root/bucket
    cp in.bam in.bam.bai root/bucket/
    rm -f port
    python3 "$server" --port-file port --log server.log --root root --idle 120 &
    pid=$!
    for _ in $(seq 100); do [ -f port ] && break; sleep 0.1; done
    [ -f port ] || fail "server did not start"
    url=http://127.0.0.1:$(cat port)/quirk
    while IFS='|' read -r what status text input; do
      expect "$status" "$text" "$input" || fail "$what"
    done <<EOF
damaged CRAM|255|Error: Failed to read flip.cram: block CRC32 mismatch in slice 0 of the container at byte $container|flip.cram
500 on the index|1|Error: Failed to read index file $url/index500/bucket/in.bam.bai, the server answered 500 Internal Server Error|$url/index500/bucket/in.bam
binary 500 body|1|Error: Failed to read $url/binary500/bucket/in.bam: the server answered 500 Internal Server Error|$url/binary500/bucket/in.bam
EOF
    grep -qF "[body of 2048 bytes not shown]" err.log || { cat err.log >&2; fail "the binary body is not summarised"; }
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
