#!/usr/bin/env bash
# Checks every CRAM file under the given directories (not run by CI; the
# fixtures' own test covers the committed copies):
#   tests/tools/cram_corpus_check.sh build/asan/tests/tools/cram_probe DIR...
# For each file our header text must equal samtools view -H --no-PG and the
# walk must reach a clean end with every block decompressed. Prints one line
# per file that fails and a count.
set -uo pipefail
probe=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 failed=0
while IFS= read -r -d '' f; do
  if ! "$probe" header "$f" >"$work/ours" 2>"$work/err"; then
    echo "header failed: $f: $(tail -1 "$work/err")"
  elif ! samtools view -H --no-PG "$f" >"$work/theirs" 2>/dev/null || ! cmp -s "$work/ours" "$work/theirs"; then
    echo "header differs: $f"
  elif ! "$probe" walk "$f" >"$work/walk" 2>"$work/err"; then
    echo "walk failed: $f: $(tail -1 "$work/err")"
  elif ! grep -qx 'eof 1' "$work/walk"; then
    echo "no clean end: $f"
  else
    pass=$((pass + 1))
    grep -q ' read)' "$work/walk" && echo "note: block count differs from the blocks read: $f"
    continue
  fi
  failed=$((failed + 1))
done < <(find "$@" -name '*.cram' -print0 | sort -z)
echo "passed $pass failed $failed"
