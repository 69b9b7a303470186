#!/bin/sh
# A stand-in read mapper for the realignment round trip: checks that the
# reference path came as its only argument and the expected FASTQ on standard
# input, then prints canned SAM. FAKE_DIR holds ref.txt (the reference path
# expected, without a line end), expected.fq and canned.sam.
[ "$#" = 1 ] && [ "$1" = "$(cat "$FAKE_DIR/ref.txt")" ] || { echo "fake mapper: arguments: $*" >&2; exit 2; }
cmp -s - "$FAKE_DIR/expected.fq" || { echo "fake mapper: not the FASTQ expected" >&2; exit 3; }
cat "$FAKE_DIR/canned.sam"
