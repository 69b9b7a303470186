#!/bin/bash
# Makes the duplicate-marking fixture in tests/e2e/data/dedup (see its
# SOURCES.md). Needs python3 and samtools; PicardCommandLine, when present,
# refreshes the committed peer outputs. With --bench DIR it writes a large
# set into DIR instead (never into the tree).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=/work/shared/testdata/gatk/human_g1k_v37.chr17_1Mb.fasta
out="$here/dedup"
pairs=12000
if [ "${1:-}" = "--bench" ]; then
  out=$2
  pairs=${3:-4000000}
fi
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Two contigs of 250 kb cut from the 1 Mb piece of chromosome 17.
samtools faidx "$src" 17:200001-450000 17:550001-800000 |
  sed -e 's/^>17:200001-450000/>c1/' -e 's/^>17:550001-800000/>c2/' > "$out/ref.fa"
samtools faidx "$out/ref.fa"
samtools dict -a unknown -o "$out/ref.dict" "$out/ref.fa"
python3 "$here/make_dedup_reads.py" "$out/ref.fa" "$pairs" > "$tmp/reads.sam"
samtools sort -@4 -o "$out/dup.bam" "$tmp/reads.sam"
samtools index "$out/dup.bam"
[ "$out" = "$here/dedup" ] || exit 0
# The reads of c1:1-30000 with QC failure set on every 50th record.
samtools view -h "$out/dup.bam" c1:1-30000 | python3 -c '
import sys
n = 0
for line in sys.stdin:
    if line.startswith("@"):
        sys.stdout.write(line)
        continue
    f = line.split("\t")
    n += 1
    if n % 50 == 0:
        f[1] = str(int(f[1]) | 512)
    sys.stdout.write("\t".join(f))
' |
  samtools view -b -o "$out/qcfail.bam" -
samtools index "$out/qcfail.bam"
# Mate fields broken on every 100th primary paired record: 0x8 and 0x20
# flipped and TLEN changed.
samtools view -h "$out/dup.bam" | python3 -c '
import sys
n = 0
for line in sys.stdin:
    if line.startswith("@"):
        sys.stdout.write(line)
        continue
    f = line.split("\t")
    n += 1
    flag = int(f[1])
    if n % 100 == 0 and flag & 1 and not flag & 0x904:
        f[1] = str(flag ^ 0x28)
        f[8] = str(int(f[8]) + 7)
    sys.stdout.write("\t".join(f))
' |
  samtools view -b -o "$out/broken.bam" -
samtools index "$out/broken.bam"
if command -v PicardCommandLine >/dev/null 2>&1 && [ "$out" = "$here/dedup" ]; then
  # One library alone, for the library-size histogram.
  samtools view -b -r rgC -o "$tmp/libB.bam" "$out/dup.bam"
  PicardCommandLine MarkDuplicates I="$tmp/libB.bam" O="$tmp/pB.bam" M="$out/picard_libB_metrics.txt" \
    OPTICAL_DUPLICATE_PIXEL_DISTANCE=100 >/dev/null 2>&1
  PicardCommandLine FixMateInformation I="$out/broken.bam" O="$tmp/fixed.bam" >/dev/null 2>&1
  # Only the records the peer changed: name, flag, TLEN before and after.
  samtools view "$out/broken.bam" | cut -f 1,2,9 > "$tmp/before.txt"
  samtools view "$tmp/fixed.bam" | cut -f 1,2,9 > "$tmp/after.txt"
  python3 -c '
import sys
def load(p):
    d = {}
    for line in open(p):
        n, f, t = line.split()
        d[(n, int(f) & 0xC0)] = (int(f), int(t))
    return d
a, b = load(sys.argv[1]), load(sys.argv[2])
for k in sorted(a):
    if a[k] != b[k]:
        print("%s\t%d\t%d\t%d\t%d" % (k[0], a[k][0], a[k][1], b[k][0], b[k][1]))
' "$tmp/before.txt" "$tmp/after.txt" > "$out/picard_fixmate.txt"
  PicardCommandLine MarkDuplicates I="$out/dup.bam" O="$tmp/p.bam" M="$out/picard_metrics.txt" \
    OPTICAL_DUPLICATE_PIXEL_DISTANCE=100 >/dev/null 2>&1
  samtools view -F 0x904 -f 0x400 "$tmp/p.bam" | python3 -c '
import sys
for line in sys.stdin:
    f = line.split("\t")
    print(f[0] + ("/1" if int(f[1]) & 64 else "/2"))
' | sort > "$out/picard_dups.txt"
fi
