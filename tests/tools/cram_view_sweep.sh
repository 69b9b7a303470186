#!/usr/bin/env bash
# Decodes CRAM files with cram_probe view and compares the records with
# samtools' own decoding (not run by CI; large sweeps):
#   tests/tools/cram_view_sweep.sh PROBE REF.fa F.cram...
# REF.fa "-" decodes without a reference. Prints one line per file that
# differs or fails, then a count.
set -uo pipefail
probe=$1
ref=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 failed=0
refArgs=() samArgs=()
if [[ $ref != - ]]; then refArgs=(-r "$ref"); samArgs=(-T "$ref"); fi
for f in "$@"; do
  if ! "$probe" view "${refArgs[@]}" "$f" "$work/out.bam" 2>"$work/err"; then
    if samtools view "${samArgs[@]}" "$f" >/dev/null 2>&1; then
      echo "failed: $f: $(tail -1 "$work/err")"
      failed=$((failed + 1))
    else
      pass=$((pass + 1))  # samtools refuses it too
    fi
    continue
  fi
  samtools view --no-PG "$work/out.bam" >"$work/ours" 2>/dev/null
  samtools view --no-PG "${samArgs[@]}" "$f" >"$work/theirs" 2>/dev/null
  if cmp -s "$work/ours" "$work/theirs"; then
    pass=$((pass + 1))
  else
    echo "differs: $f ($(diff "$work/ours" "$work/theirs" | grep -c '^<') lines)"
    failed=$((failed + 1))
  fi
done
echo "passed $pass failed $failed"
