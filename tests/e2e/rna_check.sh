#!/usr/bin/env bash
# End-to-end checks of RNASplitReadsAtJunction with samtools as the reader
# and rna_split_check.py as the independent splitting oracle.
# Usage: rna_check.sh DRIVER DATA_DIR WORKDIR CASE
# Exits 77 (skipped) when samtools or python3 is not on PATH.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
check="$here/rna_split_check.py"
ref="$data/ref.fa" bam="$data/rna.bam"
command -v samtools >/dev/null && command -v python3 >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" -r "$ref" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
algo() { local input=$1; shift; run -i "$input" "$@"; }
firstBlockSize() { echo $(( $(od -An -tu2 -j16 -N2 "$1") + 1 )); }

# Readable, indexable and coordinate-sorted.
check_output() {
  local out=$1
  samtools quickcheck "$out" || fail "$out: quickcheck"
  [ -f "$out.bai" ] || fail "$out: no index"
  cp "$out" reindexed.bam
  samtools index reindexed.bam 2>index.log || { cat index.log >&2; fail "$out: samtools index"; }
  samtools view "$out" > /dev/null || fail "$out: samtools view"
  samtools view "$out" | awk -F'\t' '
    $3 != "*" && $3 == c && $4 < p { print "unsorted at line " NR; exit 1 }
    $3 == "*" { u = 1 } $3 != "*" && u { print "placed read after unplaced ones"; exit 1 }
    { c = $3; p = $4 }' || fail "$out: not sorted"
}

case $case in
  oracle)
    # Every read split at its N operations, as the oracle splits it; MAPQ
    # 60 becomes 42 on placed records only (no input read has 42).
    [ "$(samtools view "$bam" | awk '$5 == 42' | wc -l)" -eq 0 ] || fail "fixture already has MAPQ 42"
    algo "$bam" -t 2 --algo RNASplitReadsAtJunction --ignore_overhang --reassign_mapq 60:42 out.bam
    check_output out.bam
    samtools view "$bam" > in.txt
    samtools view out.bam > out.txt
    python3 "$check" oracle in.txt out.txt 60:42 || fail "oracle"
    ;;
  overhang)
    algo "$bam" -t 2 --algo RNASplitReadsAtJunction --ignore_overhang plain.bam
    algo "$bam" -t 2 --algo RNASplitReadsAtJunction clipped.bam
    check_output clipped.bam
    samtools view "$bam" > in.txt
    samtools view plain.bam > plain.txt
    samtools view clipped.bam > clipped.txt
    python3 "$check" overhang in.txt plain.txt clipped.txt > result.txt || fail "overhang"
    n=$(awk '{ print $2 }' result.txt)
    [ "$n" -gt 20 ] || fail "only $n records clipped"
    ;;
  threads)
    # The same bytes for one and eight threads (the header's @PG records
    # the command line and is left out).
    algo "$bam" -t 1 --algo RNASplitReadsAtJunction one.bam
    algo "$bam" -t 8 --traverse_param 20000 --algo RNASplitReadsAtJunction eight.bam
    algo "$bam" -t 8 --algo RNASplitReadsAtJunction eight_default.bam
    cmp <(tail -c +$(($(firstBlockSize one.bam) + 1)) one.bam) \
        <(tail -c +$(($(firstBlockSize eight_default.bam) + 1)) eight_default.bam) || fail "-t 1 and -t 8 differ"
    cmp <(samtools view one.bam) <(samtools view eight.bam) >/dev/null || fail "shards of 20 kb give other records"
    ;;
  shards)
    algo "$bam" --algo RNASplitReadsAtJunction base.bam
    algo "$bam" -t 3 --traverse_param 50000 --algo RNASplitReadsAtJunction big.bam
    cmp <(samtools view base.bam) <(samtools view big.bam) >/dev/null || fail "--traverse_param 50000 differs"
    # Steps shorter than the readahead: every piece still written once.
    algo "$bam" --algo RNASplitReadsAtJunction --ignore_overhang plain.bam
    algo "$bam" -t 3 --traverse_param 7000/200 --algo RNASplitReadsAtJunction --ignore_overhang small.bam
    cmp <(samtools view plain.bam) <(samtools view small.bam) >/dev/null || fail "200-base steps differ"
    ;;
  intervals)
    # Two regions on one contig: pieces overlapping either are written, each once.
    algo "$bam" -t 2 --interval 20:1-24050 --interval 20:24151-60000 --algo RNASplitReadsAtJunction \
      --ignore_overhang out.bam
    check_output out.bam
    samtools view "$bam" > in.txt
    samtools view out.bam > out.txt
    python3 -c '
import collections, importlib.util, sys
spec = importlib.util.spec_from_file_location("chk", sys.argv[1])
chk = importlib.util.module_from_spec(spec); spec.loader.exec_module(chk)
regions = [(0, 24050), (24150, 60000)]
want = collections.Counter()
between = 0
for rec in chk.records(sys.argv[2]):
    if rec[2] == "*":
        continue
    for p in chk.split(rec):
        s = int(p[3]) - 1
        e = s + max(chk.ref_len(chk.parse_cigar(p[5])), 1)
        if any(s < b and a < e for a, b in regions):
            want[chk.key(p)] += 1
            between += 24050 <= s < 24150
got = collections.Counter(chk.key(r) for r in chk.records(sys.argv[3]))
if got != want:
    sys.exit("%d missing, %d extra" % (sum((want - got).values()), sum((got - want).values())))
if between == 0:
    sys.exit("no piece starts between the regions")
print("intervals: %d records, %d starting between the regions" % (sum(want.values()), between))
' "$check" in.txt out.txt || fail "interval pieces"
    ;;
  hist)
    algo "$bam" -t 2 --algo RNASplitReadsAtJunction --reads_hist r.txt --splices_hist s.txt out.bam
    grep -qE '^max reads per step [1-9][0-9]*$' driver.log || fail "no max reads line"
    grep -qE '^max splices per step [1-9][0-9]*$' driver.log || fail "no max splices line"
    for f in r.txt s.txt; do
      # 60 steps of 1000 bases over the 60 kb contig; bins of one width from 0.
      awk 'NF != 2 || $1 !~ /^[0-9]+$/ { exit 1 } NR == 1 && $1 != 0 { exit 1 }
           NR == 2 { w = $1 } NR > 2 && $1 != (NR - 1) * w { exit 1 } { n += $2 } END { exit n != 60 }' $f ||
        fail "$f: not a histogram of 60 steps"
    done
    max=$(sed -n 's/^max reads per step //p' driver.log)
    last=$(tail -1 r.txt | cut -d' ' -f1)
    w=$(sed -n 2p r.txt | cut -d' ' -f1)
    [ "$last" -le "$max" ] && [ $((last + w)) -gt "$max" ] || fail "last bin $last does not hold the maximum $max"
    algo "$bam" --algo RNASplitReadsAtJunction --ignore_overhang --reads_hist r0.txt out0.bam
    grep -qx 'max reads per step 0' driver.log || fail "ignore_overhang: max reads not 0"
    grep -qx 'max splices per step 0' driver.log || fail "ignore_overhang: max splices not 0"
    [ "$(cat r0.txt)" = "0 60" ] || fail "ignore_overhang: histogram $(cat r0.txt)"
    ;;
  cases)
    # The hand-made CIGAR cases, and the tags of split and whole reads.
    algo "$data/cases.bam" --algo RNASplitReadsAtJunction out.bam
    check_output out.bam
    diff <(samtools view out.bam | cut -f1,4,6) "$data/cases_expected.txt" || fail "cases differ"
    samtools view "$data/cases.bam" > in.txt
    samtools view out.bam > out.txt
    python3 - in.txt out.txt <<'PY' || fail "tags"
import sys
def tags(rec):
    return {t[:2]: t[5:] for t in rec[11:]}
inp = {r[0]: r for r in (l.rstrip("\n").split("\t") for l in open(sys.argv[1]))}
out = [l.rstrip("\n").split("\t") for l in open(sys.argv[2])]
src = tags(inp["tags_split"])
pieces = [r for r in out if r[0] == "tags_split"]
assert [len(r[9]) for r in pieces] == [30, 20], pieces
for r, (a, b) in zip(pieces, [(0, 30), (30, 50)]):
    t = tags(r)
    for k in ("BI", "BD", "OQ"):
        assert t[k] == src[k][a:b], (k, t[k])
    assert "NM" not in t and "MD" not in t, t
    assert t["RG"] == "rna1" and t["XS"] == "-", t
    assert r[10] == inp["tags_split"][10][a:b]
whole = [r for r in out if r[0] == "tags_whole"]
assert len(whole) == 1 and whole[0][11:] == inp["tags_whole"][11:], whole
others = [r for r in out if r[0] not in ("tags_split", "tags_whole")]
assert all(tags(r).get("RG") == "rna1" for r in others)
print("tags ok")
PY
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
