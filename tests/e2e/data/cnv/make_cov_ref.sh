#!/usr/bin/env bash
# The reference of F-cov's contigs (cov/contigs.txt): all N, for runs that
# read only coverage tables. Usage: make_cov_ref.sh OUTDIR (writes ref.fa and ref.fa.fai)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make_cov_ref.sh OUTDIR}
mkdir -p "$out"
awk '{ printf ">%s\n", $1; n = $2; line = ""; for (i = 0; i < 60; i++) line = line "N";
       while (n >= 60) { print line; n -= 60 } if (n > 0) print substr(line, 1, n) }' "$here/cov/contigs.txt" \
  > "$out/ref.fa.tmp"
mv "$out/ref.fa.tmp" "$out/ref.fa"
samtools faidx "$out/ref.fa"
