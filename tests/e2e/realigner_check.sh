#!/usr/bin/env bash
# End-to-end checks of the Realigner with samtools as the independent reader.
# Usage: realigner_check.sh DRIVER REF BAM KNOWN WORKDIR CASE
# Exits 77 (skipped) when samtools or python3 is not on PATH.
set -euo pipefail
driver=$1 ref=$2 bam=$3 known=$4 work=$5 case=$6
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v samtools >/dev/null && command -v python3 >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" -r "$ref" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
keys() { samtools view "$1" | cut -f1,2,10,11 | LC_ALL=C sort; }
# Bytes of the first BGZF block (BSIZE + 1, BSIZE at offset 16): the header,
# which records the command line.
firstBlockSize() { echo $(( $(od -An -tu2 -j16 -N2 "$1") + 1 )); }

# Every input read once, sorted and indexable, flagstat unchanged, CIGARs
# covering their bases, mate fields as samtools fixmate sees them (unless
# the third argument is "unfixed") and NM as samtools calmd sees it.
check_output() {
  local in=$1 out=$2 mates=${3:-fixed}
  samtools quickcheck "$out" || fail "$out: quickcheck"
  [ -f "$out.bai" ] || fail "$out: no index"
  cmp <(keys "$in") <(keys "$out") >/dev/null || fail "$out: reads differ from the input's"
  diff <(samtools flagstat "$in") <(samtools flagstat "$out") >/dev/null || fail "$out: flagstat differs"
  cmp <(samtools view "$in" '*') <(samtools view "$out" '*') >/dev/null || fail "$out: unplaced reads changed"
  cp "$out" sorted_check.bam
  samtools index sorted_check.bam 2>index.log || { cat index.log >&2; fail "$out: samtools index"; }
  samtools view "$out" | awk -F'\t' '
    $3 != "*" && $3 == c && $4 < p { print "unsorted at line " NR; exit 1 }
    $3 == "*" { u = 1 } $3 != "*" && u { print "placed read after unplaced ones"; exit 1 }
    { c = $3; p = $4 }' || fail "$out: not sorted"
  samtools view "$out" | python3 -c '
import re, sys
for line in sys.stdin:
    f = line.split("\t")
    if f[5] == "*" or f[9] == "*":
        continue
    n = sum(int(l) for l, op in re.findall(r"(\d+)([MIDNSHP=X])", f[5]) if op in "MIS=X")
    if n != len(f[9]):
        sys.exit("CIGAR %s does not cover the %d bases of %s" % (f[5], len(f[9]), f[0]))
' || fail "$out: CIGAR and bases disagree"
  [ "$mates" = fixed ] && check_mates "$out"
  check_nm "$out"
}

# samtools fixmate on a name-sorted copy changes no RNEXT, PNEXT or TLEN of
# pairs with |TLEN| <= 3000.
check_mates() {
  local out=$1
  samtools sort -n -o byname.bam "$out" 2>/dev/null
  samtools fixmate byname.bam fixed.bam
  python3 - byname.bam fixed.bam <<'PY' || fail "$out: samtools fixmate changes mate fields"
import collections, subprocess, sys
def records(path):
    text = subprocess.run(["samtools", "view", path], capture_output=True, text=True, check=True).stdout
    out = collections.defaultdict(list)
    for line in text.splitlines():
        f = line.split("\t")
        out[(f[0], int(f[1]) & 0xFC1, f[2], f[3])].append((f[6], f[7], int(f[8]), int(f[1])))
    return out
ours, theirs = records(sys.argv[1]), records(sys.argv[2])
def inward(key, value):
    # The leftmost read forward, its mate reverse.
    pos, mpos, own, mate = int(key[3]), int(value[1]), value[3] & 0x10, value[3] & 0x20
    if pos == mpos:
        return bool(own) != bool(mate)
    return (not own and mate) if pos < mpos else (own and not mate)
bad = other = 0
for key, values in ours.items():
    for a, b in zip(sorted(values), sorted(theirs[key])):
        if abs(a[2]) > 3000 or a[:3] == b[:3]:
            continue
        # Insert sizes are measured 5' to 5'; fixmate differs for pairs
        # that do not face each other (same strand, or outward).
        if a[:2] == b[:2] and not inward(key, a):
            other += 1
            continue
        bad += 1
        if bad <= 5:
            print("mate fields of", key, "ours", a, "fixmate", b, file=sys.stderr)
print("records of same-strand or outward pairs whose insert size differs from fixmate's:", other, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}

# NM of rewritten records as samtools calmd computes it, except where the
# CIGAR begins or ends with a deletion.
check_nm() {
  local out=$1
  python3 - "$out" "$ref" <<'PY' || fail "$out: NM differs from calmd"
import re, subprocess, sys
out, ref = sys.argv[1], sys.argv[2]
ours = subprocess.run(["samtools", "view", out], capture_output=True, text=True, check=True).stdout.splitlines()
calmd = subprocess.run("samtools calmd %s %s 2>/dev/null | samtools view -" % (out, ref), shell=True,
                       capture_output=True, text=True, check=True).stdout.splitlines()
assert len(ours) == len(calmd)
def tag(fields, name):
    return next((t for t in fields[11:] if t.startswith(name + ":")), None)
bad = checked = 0
for a, b in zip(ours, calmd):
    f, g = a.split("\t"), b.split("\t")
    if not tag(f, "OC"):
        continue
    core = re.sub(r"^(\d+[SHP])+|(\d+[SHP])+$", "", f[5])
    if core.endswith("D") or re.match(r"^\d+D", core):
        continue
    checked += 1
    if tag(f, "NM") and tag(f, "NM")[5:] != tag(g, "NM")[5:]:
        bad += 1
        print("NM of", f[0], tag(f, "NM"), "calmd", tag(g, "NM"), file=sys.stderr)
print("rewritten records whose NM was checked:", checked, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}

case $case in
  conserve)
    run -t 2 -i "$bam" --algo Realigner out.bam
    check_output "$bam" out.bam
    run -t 2 -i "$bam" --algo Realigner -k "$known" --max_isize_for_matefix 0 nomatefix.bam
    # Without mate fixing the mates of moved reads keep their old fields.
    check_output "$bam" nomatefix.bam unfixed
    ls ./*.tmp* 2>/dev/null && fail "temporary files left"
    ;;
  shards)
    # Shard borders fall inside reads, pairs and events: every setting gives the same records.
    run -t 1 -i "$bam" --algo Realigner -k "$known" base.bam
    for setting in "-t 8" "-t 1 --traverse_param 10000" "-t 8 --traverse_param 10000" \
                   "-t 8 --traverse_param 3000/500" "-t 3 --traverse_param 1000/100"; do
      # shellcheck disable=SC2086
      run $setting -i "$bam" --algo Realigner -k "$known" other.bam
      cmp <(samtools view base.bam) <(samtools view other.bam) >/dev/null || fail "records differ with $setting"
    done
    ;;
  chunks)
    # Consensus ranges on the pool or scored on the engine thread: the same bytes.
    run -t 4 -i "$bam" --algo Realigner -k "$known" --chunk_size 1 one.bam
    run -t 4 -i "$bam" --algo Realigner -k "$known" --chunk_size 1000000000 all.bam
    run -t 4 -i "$bam" --algo Realigner -k "$known" --chunk_size 0 serial.bam
    cmp <(tail -c +$(($(firstBlockSize one.bam) + 1)) one.bam) <(tail -c +$(($(firstBlockSize all.bam) + 1)) all.bam) ||
      fail "chunk_size 1 and 1000000000 give different outputs"
    cmp <(samtools view one.bam) <(samtools view serial.bam) >/dev/null || fail "chunk_size 0 gives other records"
    [ "$(samtools view one.bam | grep -c OC:Z:)" -gt 0 ] || fail "nothing was realigned"
    ;;
  placement)
    # Planted indels (the simulator's truth and read names): the share of the
    # reads carrying one at its normalised position, and bcftools' indel
    # recall and SNP precision, not lower after realignment.
    command -v bcftools >/dev/null || exit 77
    run -t 2 -i "$bam" --algo Realigner out.bam
    python3 "$root/bench/realigner/placement.py" --ref "$ref" --truth "$known" in="$bam" out=out.bam \
      --json placement.json >placement.txt
    cat placement.txt >&2
    for b in in out; do
      f=$bam
      [ "$b" = out ] && f=out.bam
      bcftools mpileup -f "$ref" "$f" 2>/dev/null | bcftools call -mv -Oz -o calls_$b.vcf.gz 2>/dev/null
    done
    python3 "$root/bench/germline/score.py" --ref "$ref" --truth "$known" in=calls_in.vcf.gz out=calls_out.vcf.gz \
      --json calls.json >&2
    python3 - <<'PY' || fail "realignment made placement or calls worse"
import json, sys
p, c = json.load(open("placement.json")), json.load(open("calls.json"))
ok = p["out"][">=5"]["exact"] >= 0.95
for cls in ("1-4", ">=5"):
    ok &= p["out"][cls]["exact"] >= p["in"][cls]["exact"] and p["out"][cls]["split"] <= p["in"][cls]["split"]
ok &= c["out"]["indel"]["recall"] >= c["in"]["indel"]["recall"]
ok &= c["out"]["snp"]["precision"] >= c["in"]["snp"]["precision"]
sys.exit(0 if ok else 1)
PY
    ;;
  flow)
    samtools view -H "$bam" | sed 's/PL:ILLUMINA/PL:IONTORRENT/' >header.sam
    samtools reheader header.sam "$bam" >flow.bam
    samtools index flow.bam
    run -i flow.bam --algo Realigner -k "$known" out.bam
    check_output flow.bam out.bam
    cmp <(samtools view flow.bam | cut -f1-6 | LC_ALL=C sort) <(samtools view out.bam | cut -f1-6 | LC_ALL=C sort) \
      >/dev/null || fail "a read of a flow-based read group was realigned"
    ;;
  truncated)
    head -c 200000 "$bam" >cut.bam
    cp "$bam.bai" cut.bam.bai
    if "$driver" -r "$ref" -i cut.bam --algo Realigner out.bam 2>driver.log; then fail "truncated input accepted"; fi
    grep -q "cut.bam" driver.log || { cat driver.log >&2; fail "message does not name the input"; }
    [ -e out.bam ] && fail "an output that looks complete was left"
    ls ./out.bam* 2>/dev/null && fail "output pieces left"
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
