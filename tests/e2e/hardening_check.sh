#!/usr/bin/env bash
# End-to-end checks of the I/O layers against damaged inputs and awkward
# outputs, with samtools/bcftools as the independent readers.
# Usage: hardening_check.sh DRIVER TEST_DRIVER REF BAM WORKDIR CASE
# (TEST_DRIVER has the test-only algos linked in.)
# Exits 77 (skipped) when samtools, bcftools, bgzip or tabix is not on PATH.
set -euo pipefail
driver=$1 test_driver=$2 ref=$3 bam=$4 work=$5 case=$6
here=$(cd "$(dirname "$0")" && pwd)
for tool in samtools bcftools bgzip tabix python3; do command -v $tool >/dev/null || exit 77; done
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
# A run that must fail skips the leak scan at exit (as run_case.cmake's cases do).
noLeakScan() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@"; }
# Byte offset of the last BGZF block holding data (the one before the 28-byte
# end-of-file block).
lastDataBlock() { python3 "$here/bgzf_last_block.py" "$1"; }
# The run must fail with status 1..255 naming what, leaving no output file.
mustFail() {
  local what=$1 out=$2
  shift 2
  if noLeakScan "$@" 2>driver.log; then cat driver.log >&2; fail "run succeeded: $*"; fi
  grep -qF -- "$what" driver.log || { cat driver.log >&2; fail "message lacks '$what'"; }
  [ ! -e "$out" ] || fail "an output that looks complete was left: $out"
}

# A read of $2 x 1M1I operations between two ordinary ones, as SAM on stdout.
longCigarSam() {
  python3 - "$1" "$2" <<'PY'
import sys
n = int(sys.argv[2])
seq = "".join(l.strip() for l in open(sys.argv[1]) if not l.startswith(">"))[:300000]
print("@HD\tVN:1.6\tSO:coordinate")
print("@SQ\tSN:chr1\tLN:300000\n@SQ\tSN:chr2\tLN:120000\n@RG\tID:g1\tSM:s1")
def rec(name, pos, cigar, bases):
    print("\t".join([name, "0", "chr1", str(pos), "60", cigar, "*", "0", "0", bases, "I" * len(bases), "RG:Z:g1"]))
rec("short1", 1000, "50M", seq[999:1049])
ref = seq[1999:1999 + n]
rec("long1", 2000, "1M1I" * n, "".join(b + "A" for b in ref))
rec("short2", 40000, "50M", seq[39999:40049])
PY
}

# Runs "$@" at -t 8 with its outputs in out/, sends each of HUP, QUIT and TERM as soon
# as out/ holds a file (a fresh run per signal): the run dies by that signal and out/
# is empty afterwards.
signalEach() {
  python3 - "$@" <<'PY' || fail "signal run: $*"
import os, resource, signal, subprocess, sys, time
for name in ("HUP", "QUIT", "TERM"):
    sig = getattr(signal, "SIG" + name)
    os.makedirs("out", exist_ok=True)
    log = open("driver.log", "w")
    # QUIT's default dumps core: no core file in the checked directory.
    p = subprocess.Popen(sys.argv[1:], stderr=log,
                         preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
    deadline = time.time() + 60
    while not os.listdir("out"):
        if p.poll() is not None or time.time() > deadline:
            sys.exit("%s: the run ended or wrote nothing: %s" % (name, open("driver.log").read()))
        time.sleep(0.005)
    p.send_signal(sig)
    rc = p.wait(60)
    if rc != -sig:
        sys.exit("%s: status %d, expected death by signal %d: %s" % (name, rc, sig, open("driver.log").read()))
    left = sorted(os.listdir("out"))
    if left:
        sys.exit("%s: left behind: %s" % (name, left))
PY
}

# signalAt SIGNAL MOMENT COMMAND...
. "$here/signal_at.sh"

case $case in
  truncated_bam_block)
    # The last data block and the end-of-file block cut away; the index kept.
    head -c "$(lastDataBlock "$bam")" "$bam" >cut.bam
    cp "$bam.bai" cut.bam.bai
    mustFail "cut.bam: truncated file" out.bam "$driver" -r "$ref" -i cut.bam --algo ReadWriter out.bam
    mustFail "cut.bam: truncated file" out.bam "$driver" -r "$ref" -i cut.bam -t 2 --algo ReadWriter out.bam
    ls -A | grep -v '^cut.bam\|^driver.log$' && fail "files left: $(ls -A)"
    ;;
  truncated_bam_no_coor)
    # Cut right after the placed reads: the index still counts unplaced ones.
    # Placed and unplaced reads in blocks of their own (samtools cat joins
    # the blocks as they are).
    samtools view -b -o placed.bam "$bam" chr1 chr2
    samtools view -b -o unplaced.bam "$bam" '*'
    samtools cat -o all.bam placed.bam unplaced.bam
    samtools index all.bam
    python3 - all.bam <<'PY' >cut_at
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at = 0
while at < len(data):
    size = struct.unpack("<H", data[at + 16:at + 18])[0] + 1
    block = zlib.decompress(data[at + 18:at + size - 8], -15)
    # The first block whose first record is unplaced (refID -1).
    if at > 0 and len(block) >= 8 and struct.unpack("<i", block[4:8])[0] == -1:
        print(at)
        break
    at += size
PY
    [ -s cut_at ] || fail "no block starts with an unplaced read"
    head -c "$(cat cut_at)" all.bam >cut.bam
    cp all.bam.bai cut.bam.bai
    mustFail "truncated file" out.bam "$driver" -r "$ref" -i cut.bam --algo ReadWriter out.bam
    ;;
  truncated_vcf_block)
    "$here/make_vcf_fixtures.sh" data
    head -c "$(lastDataBlock data/in.vcf.gz)" data/in.vcf.gz >cut.vcf.gz
    cp data/in.vcf.gz.tbi cut.vcf.gz.tbi
    mustFail "cut.vcf.gz" out.vcf.gz "$test_driver" -r data/ref.fa --algo TestVcfEcho -v cut.vcf.gz out.vcf.gz
    grep -q "Truncated vcf file" driver.log || { cat driver.log >&2; fail "not reported as truncated"; }
    ;;
  output_fifo)
    # Written through, never replaced; no index beside it.
    mkfifo o.bam
    cat o.bam >got.bam &
    reader=$!
    "$driver" -r "$ref" -i "$bam" -t 2 --algo ReadWriter o.bam 2>driver.log || { cat driver.log >&2; fail "driver"; }
    wait $reader
    [ -p o.bam ] || fail "the FIFO was replaced"
    [ ! -e o.bam.bai ] || fail "an index beside a FIFO"
    diff <(samtools view "$bam") <(samtools view got.bam) >/dev/null || fail "records through the FIFO differ"
    # A VCF through a FIFO: no index beside it either.
    mkfifo o.vcf.gz
    cat o.vcf.gz >got.vcf.gz &
    reader=$!
    "$driver" -r "$ref" -i "$bam" -t 2 --algo Zurudurev o.vcf.gz 2>driver.log || { cat driver.log >&2; fail "driver vcf"; }
    wait $reader
    [ -p o.vcf.gz ] || fail "the VCF FIFO was replaced"
    "$driver" -r "$ref" -i "$bam" -t 2 --algo Zurudurev file.vcf.gz 2>driver.log || { cat driver.log >&2; fail "driver vcf file"; }
    cmp <(bcftools view -H got.vcf.gz) <(bcftools view -H file.vcf.gz) || fail "records through the VCF FIFO differ"
    rm file.vcf.gz file.vcf.gz.tbi
    ls -A | grep -v '^o.bam$\|^got.bam$\|^o.vcf.gz$\|^got.vcf.gz$\|^driver.log$' && fail "files left: $(ls -A)"
    ;;
  output_device)
    # A null device of our own (root only), so that a fault destroys nothing shared.
    mknod null c 1 3 2>/dev/null || exit 77
    "$driver" -r "$ref" -i "$bam" --algo ReadWriter null 2>driver.log || { cat driver.log >&2; fail "driver"; }
    [ -c null ] || fail "the device was replaced"
    [ ! -e null.bai ] || fail "an index beside a device"
    ls -A | grep -v '^null$\|^driver.log$' && fail "files left: $(ls -A)"
    ;;
  dev_stdout)
    # An output named /dev/stdout, through a pipe and redirected to a file: written in place
    # (read back from the pipe or the file, the same as a file output's), and nothing written
    # beside it: no index or side file here, in TMPDIR or in /dev.
    dd=$here/data/dedup
    mkdir tmpd
    export TMPDIR=$PWD/tmpd
    "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" -t 2 --algo LocusCollector score.vcf.gz 2>driver.log ||
      { cat driver.log >&2; fail "LocusCollector"; }
    # NAME|ALGO ARGS|READER (of a file named $1; reads both outputs the same way)|FILE (a file output's name)
    while IFS='|' read -r name args reader file; do
      # shellcheck disable=SC2086
      "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" -t 2 $args "$file" 2>driver.log || { cat driver.log >&2; fail "$name: file"; }
      for how in pipe file; do
        rm -f got
        if [ $how = pipe ]; then
          # shellcheck disable=SC2086
          "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" -t 2 $args /dev/stdout 2>driver.log | cat >got ||
            { cat driver.log >&2; fail "$name: through a pipe"; }
        else
          # shellcheck disable=SC2086
          "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" -t 2 $args /dev/stdout >got 2>driver.log ||
            { cat driver.log >&2; fail "$name: redirected to a file"; }
        fi
        cmp -s <(eval "$reader" got) <(eval "$reader" "$file") || fail "$name: /dev/stdout ($how) differs from $file"
        [ -z "$(ls -A tmpd)" ] || fail "$name ($how): left in TMPDIR: $(ls -A tmpd)"
        left=$(ls -A /dev | grep -E '^[.]?(stdout|fd)[._]' || true)
        [ -z "$left" ] || fail "$name ($how): written into /dev: $left"
      done
      rm -f "$file"*
      left=$(ls -A | grep -vxE 'tmpd|got|score\.vcf\.gz(\.tbi)?|driver\.log' || true)
      [ -z "$left" ] || fail "$name: files left: $left"
    done <<'CASES'
ReadWriter BAM|--algo ReadWriter|samtools view|f.bam
ReadWriter CRAM|--algo ReadWriter --output_format CRAM|samtools view|f.cram
QualCal|--algo QualCal|cat|f.table
Dedup|--algo Dedup --score_info score.vcf.gz|samtools view|f.bam
CoverageMetrics|--algo CoverageMetrics --omit_sample_stat --omit_locus_stat --omit_interval_stat|cat|f.txt
AlignmentStat|--algo AlignmentStat|tail -n +2|f.txt
LocusCollector|--algo LocusCollector|cat|f.txt
CASES
    # With summaries asked for, CoverageMetrics writes the per-locus rows and says why the rest is missing.
    "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" --algo CoverageMetrics /dev/stdout 2>driver.log | cat >got ||
      { cat driver.log >&2; fail "CoverageMetrics with summaries"; }
    grep -qF "Warning: CoverageMetrics: /dev/stdout is not a file: the summary files named after the output are not written" \
      driver.log || { cat driver.log >&2; fail "no warning on the summaries"; }
    [ "$(ls -A | grep -vxE 'tmpd|got|score\.vcf\.gz(\.tbi)?|driver\.log' || true)" = "" ] || fail "summaries written: $(ls -A)"
    ;;
  dev_stdout_closed)
    # /dev/stdout with standard output closed would reach the file the run opened under
    # descriptor 1 (the reference): refused, saying so; the reference is untouched.
    cp "$ref" r.fa && cp "$ref.fai" r.fa.fai
    sum=$(md5sum <r.fa)
    for algo in ReadWriter "QualCal" "CoverageMetrics" "LocusCollector"; do
      mustFail "Refusing to write /dev/stdout (output of --algo $algo): standard output was closed when the program started" \
        /dev/null/none "$driver" -r r.fa -i "$bam" --algo $algo /dev/stdout >&-
      [ "$(md5sum <r.fa)" = "$sum" ] || fail "$algo: the reference was written to"
    done
    ls -A | grep -vxE 'r\.fa(\.fai)?|driver\.log' && fail "files left: $(ls -A)"
    ;;
  output_symlink)
    # The link is followed: its target is replaced, the link stays.
    mkdir real
    echo old >real/target.bam
    ln -s real/target.bam link.bam
    "$driver" -r "$ref" -i "$bam" --algo ReadWriter link.bam 2>driver.log || { cat driver.log >&2; fail "driver"; }
    [ -L link.bam ] || fail "the symlink was replaced"
    samtools quickcheck real/target.bam || fail "the link's target is not the output"
    samtools quickcheck link.bam || fail "the output does not read through the link"
    [ "$(samtools view -c link.bam chr2)" = "$(samtools view -c "$bam" chr2)" ] || fail "the index does not serve the link"
    ls -A real | grep -v '^target.bam$' && fail "files left beside the target: $(ls -A real)"
    ;;
  two_writers_one_output)
    # Two algos writing one name: refused before either writes, naming both.
    if noLeakScan "$driver" -r "$ref" -i "$bam" -t 2 --traverse_param 20000 --algo ReadWriter dup.bam \
      --algo ReadWriter ./dup.bam 2>driver.log; then fail "two algos wrote one file"; fi
    grep -qF "Refusing to write ./dup.bam (output of --algo ReadWriter): it is the same file as dup.bam (output of --algo ReadWriter)" driver.log ||
      { cat driver.log >&2; fail "no refusal"; }
    ls -A | grep -v '^driver.log$' && fail "files left: $(ls -A)"
    ;;
  finish_kept)
    # A later algo's finish fails: the outputs the earlier ones finished stay
    # whole, named in one line before the failure's message, the last line.
    set +e
    noLeakScan "$test_driver" -r "$ref" -i "$bam" -t 2 --traverse_param 20000 --algo ReadWriter a.bam \
      --algo Zovidudiru v.vcf.gz --algo TestFailingFinish b.bam 2>driver.log
    rc=$?
    set -e
    [ "$rc" = 255 ] || { cat driver.log >&2; fail "status $rc"; }
    [ "$(tail -n 2 driver.log)" = "Finished before the failure below, complete and kept: a.bam (ReadWriter), v.vcf.gz (Zovidudiru)
Error: TestFailingFinish: finish failed on request" ] || { cat driver.log >&2; fail "not the kept outputs and the failure last"; }
    samtools quickcheck a.bam || fail "a.bam is not whole"
    [ "$(samtools view -c a.bam)" = "$(samtools view -c "$bam")" ] || fail "a.bam lacks reads"
    bcftools view -H v.vcf.gz >/dev/null && tabix -l v.vcf.gz >/dev/null || fail "v.vcf.gz is not whole"
    [ "$(ls -A | tr '\n' ' ')" = "a.bam a.bam.bai driver.log v.vcf.gz v.vcf.gz.tbi " ] || fail "files: $(ls -A)"
    # A walker's failure while the other walker hands in shards: no progress
    # line after its message (one run; the race showed in about half).
    if noLeakScan "$test_driver" -r "$ref" -i "$bam" -t 2 --traverse_param 20000 --algo TestFailingWriter o.bam \
      2>driver.log; then fail "the failing walker's run succeeded"; fi
    [ "$(tail -n 1 driver.log)" = "Error: TestFailingWriter: walker failed on request" ] ||
      { cat driver.log >&2; fail "a line after the failure"; }
    ;;
  signal_term | signal_int | signal_hup | signal_quit)
    # Ended by a signal with parts and the temporary output on disk: nothing
    # stays behind, and the process dies by that signal. Started from python,
    # since a shell's background job ignores SIGINT.
    sig=$(echo "${case#signal_}" | tr a-z A-Z)
    python3 - "$test_driver" "$ref" "$bam" $sig <<'PY' || fail "signal run"
import os, signal, subprocess, sys, time
driver, ref, bam, name = sys.argv[1:5]
sig = getattr(signal, "SIG" + name)
log = open("driver.log", "w")
import resource
# QUIT's default dumps core: no core file in the checked directory.
p = subprocess.Popen([driver, "-r", ref, "-i", bam, "-t", "2", "--traverse_param", "20000",
                      "--algo", "TestStallingWriter", "o.bam"], stderr=log,
                     preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
deadline = time.time() + 60
while "TestStallingWriter: stalled" not in open("driver.log").read():
    if p.poll() is not None or time.time() > deadline:
        sys.exit("driver ended or never stalled: " + open("driver.log").read())
    time.sleep(0.05)
left = sorted(f for f in os.listdir(".") if f != "driver.log")
if not left:
    sys.exit("no temporary files while running")
p.send_signal(sig)
rc = p.wait(60)
if rc != -sig:
    sys.exit("status %d, expected death by signal %d" % (rc, sig))
left = sorted(f for f in os.listdir(".") if f != "driver.log")
if left:
    sys.exit("left behind: %s" % left)
PY
    ;;
  signal_t8_dedup)
    dd=$here/data/dedup
    "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" -t 8 --algo LocusCollector score.vcf.gz 2>driver.log ||
      { cat driver.log >&2; fail "LocusCollector"; }
    signalEach "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" -t 8 --algo Dedup --score_info score.vcf.gz \
      --metrics out/m.txt out/o.bam
    ;;
  signal_t8_zovidudiru)
    signalEach "$driver" -r "$ref" -i "$bam" -t 8 --traverse_param 20000 --algo Zovidudiru out/o.vcf.gz
    ;;
  signal_t8_cram)
    dd=$here/data/dedup
    signalEach "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" -t 8 --algo ReadWriter out/o.cram
    ;;
  long_cigar)
    # A 70,000-operation read (35,000 x 1M1I) between two ordinary ones:
    # samtools keeps its CIGAR in CG:B,I; ours must come out the same.
    longCigarSam "$ref" 35000 >long.sam
    samtools view -b -o long.bam long.sam
    samtools index long.bam
    [ "$(samtools view long.bam | awk '$1 == "long1" {print $6}')" = "$(python3 -c 'print("1M1I" * 35000)')" ] ||
      fail "samtools does not read the fixture's long CIGAR"
    "$driver" -r "$ref" -i long.bam -t 2 --traverse_param 20000 --algo ReadWriter out.bam 2>driver.log ||
      { cat driver.log >&2; fail "driver"; }
    diff <(samtools view long.bam) <(samtools view out.bam) >/dev/null || fail "records differ from the input"
    [ "$(samtools view -c out.bam chr1:30000-31000)" = 1 ] || fail "the long read is not found in its region"
    ;;
  long_cigar_cram)
    # The same kind of read with 72,000 operations in a CRAM: decoded whole; written to BAM its
    # CIGAR goes into CG:B,I, and samtools reads back the records it reads from the CRAM.
    longCigarSam "$ref" 36000 | samtools view -C -T "$ref" -o long.cram -
    samtools index long.cram
    "$driver" -r "$ref" -i long.cram -t 2 --traverse_param 20000 --algo ReadWriter out.bam 2>driver.log ||
      { cat driver.log >&2; fail "driver"; }
    samtools view out.bam | awk '$1 == "long1"' | grep -q "CG:B:I" && fail "the placeholder's tag shown as a tag"
    diff <(samtools view -T "$ref" long.cram) <(samtools view out.bam) >/dev/null || fail "records differ from the CRAM"
    [ "$(samtools view -c out.bam chr1:30000-31000)" = 1 ] || fail "the long read is not found in its region"
    ;;
  negative_pos)
    # A mapped read whose position was set to -1 (samtools shows POS 0): an
    # error naming the file and the read, never a silent drop.
    printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:300000\n@SQ\tSN:chr2\tLN:120000\n@RG\tID:g1\tSM:s1\n%s\n%s\n' \
      "r1	0	chr1	100	60	4M	*	0	0	ACGT	IIII	RG:Z:g1" "neg	0	chr2	1	60	4M	*	0	0	ACGT	IIII	RG:Z:g1" >neg.sam
    samtools view -b -o ok.bam neg.sam
    python3 - ok.bam neg.bam neg <<'PY'
# Rewrites a small BAM with the position of one named read set to -1,
# recompressed as BGZF (one block per input block).
import struct, sys, zlib
src, dst, name = sys.argv[1], sys.argv[2], sys.argv[3].encode()
data = open(src, "rb").read()
at, raw = 0, b""
while at < len(data):
    size = struct.unpack("<H", data[at + 16:at + 18])[0] + 1
    raw += zlib.decompress(data[at + 18:at + size - 8], -15)
    at += size
# Header: magic, l_text, text, n_ref, refs.
p = 4
l_text = struct.unpack("<i", raw[p:p + 4])[0]; p += 4 + l_text
n_ref = struct.unpack("<i", raw[p:p + 4])[0]; p += 4
for _ in range(n_ref):
    l_name = struct.unpack("<i", raw[p:p + 4])[0]; p += 4 + l_name + 4
buf = bytearray(raw)
while p < len(buf):
    block = struct.unpack("<i", buf[p:p + 4])[0]
    l_read_name = buf[p + 12]
    if bytes(buf[p + 36:p + 36 + l_read_name - 1]) == name:
        buf[p + 8:p + 12] = struct.pack("<i", -1)
    p += 4 + block
def bgzf(chunk):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(chunk) + c.flush()
    head = struct.pack("<BBBBIBBHBBHH", 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, len(body) + 25)
    return head + body + struct.pack("<II", zlib.crc32(chunk) & 0xffffffff, len(chunk))
out = b"".join(bgzf(bytes(buf[i:i + 65280])) for i in range(0, len(buf), 65280)) + bgzf(b"")
open(dst, "wb").write(out)
PY
    samtools index neg.bam
    [ "$(samtools view neg.bam | awk '$1 == "neg" {print $2, $4}')" = "0 0" ] || fail "fixture: neg is not mapped at POS 0"
    mustFail "neg.bam: corrupted record: read neg is mapped at position 0" out.bam \
      "$driver" -r "$ref" -i neg.bam --algo ReadWriter out.bam
    ;;
  crlf_header)
    # A header with CRLF line ends (samtools reads it; its SAM parser would
    # drop the CRs, so they are put into the BAM header text directly).
    printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:300000\n@SQ\tSN:chr2\tLN:120000\n@RG\tID:g1\tSM:s1\n%s\n' \
      "r1	0	chr1	100	60	4M	*	0	0	ACGT	IIII	RG:Z:g1" >lf.sam
    samtools view -b -o lf.bam lf.sam
    python3 - lf.bam crlf.bam <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at, raw = 0, b""
while at < len(data):
    size = struct.unpack("<H", data[at + 16:at + 18])[0] + 1
    raw += zlib.decompress(data[at + 18:at + size - 8], -15)
    at += size
l_text = struct.unpack("<i", raw[4:8])[0]
text = raw[8:8 + l_text].rstrip(b"\0").replace(b"\n", b"\r\n")
raw = raw[:4] + struct.pack("<i", len(text)) + text + raw[8 + l_text:]
def bgzf(chunk):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(chunk) + c.flush()
    head = struct.pack("<BBBBIBBHBBHH", 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, len(body) + 25)
    return head + body + struct.pack("<II", zlib.crc32(chunk) & 0xffffffff, len(chunk))
open(sys.argv[2], "wb").write(b"".join(bgzf(raw[i:i + 65280]) for i in range(0, len(raw), 65280)) + bgzf(b""))
PY
    samtools index crlf.bam
    samtools view -H crlf.bam | grep -c $'SO:coordinate\r' >/dev/null || fail "fixture: the header has no CR"
    "$driver" -r "$ref" -i crlf.bam --algo ReadWriter out.bam 2>driver.log || { cat driver.log >&2; fail "driver"; }
    diff <(samtools view crlf.bam) <(samtools view out.bam) >/dev/null || fail "records differ"
    ;;
  bgz_vcf)
    # BGZF named .bgz is found by its content.
    "$here/make_vcf_fixtures.sh" data
    cp data/in.vcf.gz in.vcf.bgz
    tabix -p vcf in.vcf.bgz
    "$test_driver" -r data/ref.fa --algo TestVcfEcho -v in.vcf.bgz out.vcf.gz 2>driver.log ||
      { cat driver.log >&2; fail "driver"; }
    diff <(bcftools view -H data/in.vcf.gz) <(bcftools view -H out.vcf.gz) >/dev/null || fail "records differ"
    ;;
  past_contig_end)
    # The hts-specs SAM cases whose reads start past their contig's end
    # (cigar.warn1, pos.warn2, pnext.pair-2nd, pnext.warn-pair-2nd), with a
    # read group added: such a read lies in no region, so the run stops
    # naming the file and the read instead of passing over it.
    q10=$(printf 'I%.0s' $(seq 50))
    s50=ACGAGGTGAGTTCGGTGGGGCGCGTTTGCATTTATGAATTCGAAAATTTA
    printf '@SQ\tSN:CHROMOSOME_I\tLN:1009800\n%s\n%s\n%s\n' \
      "Mend+1	16	CHROMOSOME_I	1009752	1	50M	*	0	0	$s50	$q10" \
      "Mend+50	16	CHROMOSOME_I	1009801	1	50M	*	0	0	$s50	$q10" \
      "Mend+1M	16	CHROMOSOME_I	2009800	1	50M	*	0	0	$s50	$q10" >cigar.warn1.sam
    printf '@SQ\tSN:range\tLN:1000\n%s\n' \
      "p1	0	range	1001	0	10M	*	0	0	CCTAGCCCTA	##########" >pos.warn2.sam
    pair='@SQ\tSN:xx\tLN:100\n@SQ\tSN:yy\tLN:100\n%s\n%s\n%s\n%s\n'
    printf "$pair" "a1	99	xx	11	1	10M	=	31	30	AAAAAAAAAA	**********" \
      "a1	147	xx	31	1	10M	=	11	-30	TTTTTTTTTT	**********" \
      "a1	355	yy	111	1	10M	xx	31	0	AAAAAAAAAA	**********" \
      "a1	403	yy	141	1	10M	xx	11	0	TTTTTTTTTT	**********" >pnext.pair-2nd.sam
    printf "$pair" "a1	99	xx	11	1	10M	=	31	30	AAAAAAAAAA	**********" \
      "a1	147	xx	31	1	10M	=	11	-30	TTTTTTTTTT	**********" \
      "a1	355	yy	111	1	10M	=	141	40	AAAAAAAAAA	**********" \
      "a1	403	yy	141	1	10M	=	111	-40	TTTTTTTTTT	**********" >pnext.warn-pair-2nd.sam
    # One reference holding every contig above (bases are not looked at).
    python3 - >all.fa <<'PY'
for name, length in (("CHROMOSOME_I", 1009800), ("range", 1000), ("xx", 100), ("yy", 100)):
    print(">" + name)
    for at in range(0, length, 60):
        print("A" * min(60, length - at))
PY
    samtools faidx all.fa
    for name in cigar.warn1:Mend+50 pos.warn2:p1 pnext.pair-2nd:a1 pnext.warn-pair-2nd:a1; do
      sam=${name%%:*} read=${name#*:}
      samtools addreplacerg -r 'ID:g1\tSM:s1' -O sam $sam.sam 2>/dev/null | samtools sort -o $sam.bam - 2>/dev/null
      samtools index $sam.bam
      mustFail "$sam.bam: read $read at" out.bam "$driver" -r all.fa -i $sam.bam --algo ReadWriter out.bam
      grep -q "starts past the end of its contig" driver.log || { cat driver.log >&2; fail "cause not named"; }
      mustFail "$sam.bam: read $read at" out.bam "$driver" -r all.fa -i $sam.bam -t 2 --traverse_param 300000 \
        --algo ReadWriter out.bam
    done
    # A read that starts inside its contig and runs past its end is kept.
    samtools view -b -o inside.bam cigar.warn1.bam CHROMOSOME_I:1009752-1009752
    samtools index inside.bam
    "$driver" -r all.fa -i inside.bam --algo ReadWriter out.bam 2>driver.log || { cat driver.log >&2; fail "driver"; }
    diff <(samtools view inside.bam) <(samtools view out.bam) >/dev/null || fail "the read inside was not kept"
    ;;
  vcf_bad_records)
    # The shapes of the hts-specs VCF cases body_pos_000, body_info_016/017/018
    # and meta_info_020/021, indexed by tabix (which leaves a bad END aside and
    # indexes by REF): an error naming the file and the record, never a
    # record skipped. POS 0 (a telomere) is read and written back.
    "$here/make_vcf_fixtures.sh" data
    head=$(bcftools view -h data/in.vcf.gz | grep -v '^#CHROM')
    cols='#CHROM	POS	ID	REF	ALT	QUAL	FILTER	INFO'
    make() {  # make NAME LINE...: a bgzip VCF with one good record before the lines
      local name=$1
      shift
      { echo "$head"; echo "$cols"; printf '%s\n' "chr1	5	.	A	C	.	.	DP=1" "$@"; } | bgzip >$name.vcf.gz
      tabix -f -p vcf $name.vcf.gz 2>/dev/null
    }
    while IFS='|' read -r bad pos line; do
      make bad "$line"
      mustFail "Invalid END \"$bad\" in vcf file bad.vcf.gz at chr1:$pos" out.vcf.gz \
        "$test_driver" -r data/ref.fa --algo TestVcfEcho -v bad.vcf.gz out.vcf.gz
    done <<'CASES'
-1|100|chr1	100	rs1	C	T	100	PASS	END=-1
1.150|100|chr1	100	rs1	C	T	100	PASS	END=1.150
END1|100|chr1	100	rs1	C	T	100	PASS	END=END1
X|123|chr1	123	.	TC	T	.	.	END=X
2|123|chr1	123	.	TC	T	.	.	END=2
CASES
    # POS ".": tabix leaves the line out of its index; the reader meets it first.
    { echo "$head"; echo "$cols"; printf '%s\n' "chr1	.	rs1	C	T	100	PASS	DP=1" "chr1	5	.	A	C	.	.	DP=1"; } |
      bgzip >dot.vcf.gz
    tabix -p vcf dot.vcf.gz 2>/dev/null
    mustFail "dot.vcf.gz" out.vcf.gz "$test_driver" -r data/ref.fa --algo TestVcfEcho -v dot.vcf.gz out.vcf.gz
    # POS 0 before a record at POS 5: both come back, in order.
    { echo "$head"; echo "$cols"; printf '%s\n' "chr1	0	.	N	.	.	.	DP=1" "chr1	5	.	A	C	.	.	DP=1"; } |
      bgzip >zero.vcf.gz
    tabix -p vcf zero.vcf.gz 2>/dev/null
    for t in 1 2; do
      "$test_driver" -r data/ref.fa -t $t --traverse_param 1000 --algo TestVcfEcho -v zero.vcf.gz out.vcf.gz \
        2>driver.log || { cat driver.log >&2; fail "driver"; }
      diff <(zcat zero.vcf.gz | grep -v '^#') <(zcat out.vcf.gz | grep -v '^#') >/dev/null ||
        fail "POS 0 not kept (-t $t)"
    done
    ;;
  vcf_bad_pos_indexed)
    # A POS "." or empty between indexed records: tabix leaves the line out
    # of its index (its chunks still span it), so whichever shard reads past
    # it must refuse it, naming the file and the record; the empty POS was
    # taken as position -1 and skipped. In the middle of chr1, at its end
    # and at the end of the file; -t 1 and 1 kb shards.
    "$here/make_vcf_fixtures.sh" data
    while IFS='|' read -r at pos runs; do
      zcat data/in.vcf.gz | awk -v at=$at -v pos="$pos" 'BEGIN { OFS = FS = "\t" }
        { print } !/^#/ && ++n == at { $2 = pos; $3 = "bad"; print }' | bgzip >mid.vcf.gz
      tabix -f -p vcf mid.vcf.gz 2>/dev/null
      [ "$(zcat mid.vcf.gz | grep -c $'\tbad\t')" = 1 ] || fail "fixture: no bad record after $at"
      for t in $runs; do
        mustFail "Invalid POS \"$pos\" in vcf file mid.vcf.gz at record \"chr" out.vcf.gz \
          "$test_driver" -r data/ref.fa -t $t --traverse_param 1000 --algo TestVcfEcho -v mid.vcf.gz out.vcf.gz
        grep -qF " bad " driver.log || { cat driver.log >&2; fail "the record is not named"; }
      done
    done <<'CASES'
2000|.|1 2
2000||1 2
5224||2
8003|.|2
CASES
    ;;
  vcf_nul_byte)
    # Every reader of VCF lines takes them as C strings: a NUL byte would cut a line short and
    # lose its last columns. A NUL in the middle record of each input, and one in a header
    # line, at every entry point that reads a VCF: refused naming the file and the line (its
    # number where the reader counts lines, its text where it reads by position, the NUL shown
    # as <NUL>), nothing left in out/. A NUL after the last newline is a truncated file's last
    # line, and named so.
    d=$here/data vm=$here/data/vmodel
    python3 -c "
with open('vm.fa', 'w') as f:
    for name, n in (('c1', 300000), ('c2', 60000)):
        f.write('>%s\n' % name + ''.join('ACGT'[i % 4] * 60 + '\n' for i in range(n // 60)))"
    samtools faidx vm.fa
    # nulCopy SOURCE record|header|tail: nul.vcf.gz, a copy of SOURCE with a NUL in the middle
    # record's INFO, in its second line or after its last newline; prints the line's number
    # and its first two columns.
    nulCopy() {
      python3 - "$1" "$2" <<'PY'
import gzip, sys
source, where = sys.argv[1:3]
opener = gzip.open if source.endswith(".gz") else open
lines = opener(source, "rb").read().split(b"\n")
if where == "tail":
    open("nul.vcf", "wb").write(b"\n".join(lines) + b"\0")
    print(len(lines), "-", "-")
    sys.exit(0)
records = [i for i, l in enumerate(lines) if l and not l.startswith(b"#")]
i = records[len(records) // 2] if where == "record" else 1
at = len(b"\t".join(lines[i].split(b"\t")[:7])) + 2 if where == "record" else 10
lines[i] = lines[i][:at] + b"\0" + lines[i][at:]
open("nul.vcf", "wb").write(b"\n".join(lines))
print(i + 1, *lines[i].decode(errors="replace").split("\t")[:2])
PY
      bgzip -f nul.vcf && tabix -f -p vcf nul.vcf.gz
    }
    cp "$d/onco/tnfilter/tn.vcf.gz.stats" nul.vcf.gz.stats
    # ENTRY|SOURCE|WHERE|NAMED (a line number, a record or the last line of a truncated file)|ARGS
    # (nul.vcf.gz the input, out/o.vcf.gz the output)
    while IFS='|' read -r entry source where named args; do
      # Into a file, not a process substitution: read would return once the line is printed,
      # while bgzip and tabix still write the fixture the run reads.
      nulCopy "$source" $where >nul.where
      read -r number chrom pos <nul.where
      rm -rf out && mkdir out
      if [ "$named" = last ]; then
        mustFail "Truncated vcf file nul.vcf.gz at its last line \"<NUL>\": the line holds a NUL byte, at byte 1" \
          out/o.vcf.gz "$driver" -t 2 $args
      else
        mustFail "Corrupted vcf file nul.vcf.gz at " out/o.vcf.gz "$driver" -t 2 $args
      fi
      if [ "$named" = line ]; then
        grep -qF "nul.vcf.gz at line $number \"" driver.log || { cat driver.log >&2; fail "$entry: not line $number"; }
      elif [ "$named" = record ]; then
        grep -qF "nul.vcf.gz at record \"$chrom $pos " driver.log || { cat driver.log >&2; fail "$entry: not $chrom $pos"; }
      fi
      grep -qF ": the line holds a NUL byte, at byte " driver.log || { cat driver.log >&2; fail "$entry: the cause"; }
      grep -qF "<NUL>" driver.log || { cat driver.log >&2; fail "$entry: the NUL not shown as <NUL>"; }
      [ -z "$(ls -A out)" ] || fail "$entry: left $(ls -A out)"
    done <<CASES
TNfilter -v|$d/onco/tnfilter/tn.vcf.gz|record|record|-r $d/onco/somatic/ref.fa --algo TNfilter --tumor_sample TUMOR --normal_sample NORMAL -v nul.vcf.gz out/o.vcf.gz
DNAModelApply -v|$vm/apply.vcf|record|record|-r vm.fa --algo DNAModelApply -m $vm/oracle_rpa.model -v nul.vcf.gz out/o.vcf.gz
SVSolver -v|$d/germline/bnd/truth.vcf.gz|record|line|-r $d/germline/bnd/ref.fa --algo SVSolver -v nul.vcf.gz out/o.vcf.gz
GVCFtyper|$d/germline/cohort/s1.g.vcf.gz|record|record|-r $d/germline/cohort/ref.fa --algo GVCFtyper out/o.vcf.gz nul.vcf.gz
GVCFtyper, header|$d/germline/cohort/s1.g.vcf.gz|header|line|-r $d/germline/cohort/ref.fa --algo GVCFtyper out/o.vcf.gz nul.vcf.gz
Zovidudiru -d|$d/vc_dbsnp.vcf.gz|record|record|-r $d/vc_ref.fa -i $d/vc_reads.bam --algo Zovidudiru -d nul.vcf.gz out/o.vcf.gz
Germlane -d, header|$d/vc_dbsnp.vcf.gz|header|line|-r $d/vc_ref.fa -i $d/vc_reads.bam --algo Germlane -d nul.vcf.gz out/o.vcf.gz
TNfilter -v, tail|$d/onco/tnfilter/tn.vcf.gz|tail|last|-r $d/onco/somatic/ref.fa --algo TNfilter --tumor_sample TUMOR --normal_sample NORMAL -v nul.vcf.gz out/o.vcf.gz
DNAModelApply -v, tail|$vm/apply.vcf|tail|last|-r vm.fa --algo DNAModelApply -m $vm/oracle_rpa.model -v nul.vcf.gz out/o.vcf.gz
GVCFtyper, tail|$d/germline/cohort/s1.g.vcf.gz|tail|last|-r $d/germline/cohort/ref.fa --algo GVCFtyper out/o.vcf.gz nul.vcf.gz
Zovidudiru -d, tail|$d/vc_dbsnp.vcf.gz|tail|last|-r $d/vc_ref.fa -i $d/vc_reads.bam --algo Zovidudiru -d nul.vcf.gz out/o.vcf.gz
SVSolver -v, tail|$d/germline/bnd/truth.vcf.gz|tail|line|-r $d/germline/bnd/ref.fa --algo SVSolver -v nul.vcf.gz out/o.vcf.gz
CASES
    ;;
  bai_contig_too_long)
    # A contig of 2^29 bases: its BAM can have a CSI index only, which is not
    # read; the message names the file, the contig and the cause.
    printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:small\tLN:1000\n@SQ\tSN:big\tLN:536870912\n@RG\tID:g1\tSM:s1\n%s\n' \
      "r1	0	big	100	60	4M	*	0	0	ACGT	IIII	RG:Z:g1" >big.sam
    samtools view -b -o big.bam big.sam
    samtools index -c big.bam
    mustFail "big.bam has only a CSI index, which is not read; contig big is longer than a BAI index can address" \
      out.bam "$driver" -i big.bam --algo ReadWriter out.bam
    ;;
  crai_empty_or_damaged)
    # An emptied .crai, or one with a damaged line, would serve no read (or not all): refused,
    # naming the index; a CRAM without records keeps its empty .crai.
    samtools view -C -T "$ref" -o in.cram "$bam" && samtools index in.cram
    cp in.cram.crai good.crai
    printf '' | gzip >in.cram.crai
    mustFail "in.cram.crai lists no slice of" out.bam "$driver" -r "$ref" -i in.cram --algo ReadWriter out.bam
    grep -qF "samtools index" driver.log || fail "no hint how to rebuild the index"
    { zcat good.crai | head -1; echo "1 2 x"; zcat good.crai | tail -n +2; } | gzip >in.cram.crai
    mustFail "Failed to load index file in.cram.crai" out.bam "$driver" -r "$ref" -i in.cram --algo ReadWriter out.bam
    grep -qF "line 2 is not six numbers" driver.log || { cat driver.log >&2; fail "damaged line not named"; }
    samtools view -C -T "$ref" -o none.cram "$bam" chr1:1-1 && samtools index none.cram
    [ "$(samtools view -c none.cram)" = 0 ] || fail "fixture: records in none.cram"
    "$driver" -r "$ref" -i none.cram --algo ReadWriter none.bam 2>driver.log || { cat driver.log >&2; fail "empty CRAM refused"; }
    [ "$(samtools view -c none.bam)" = 0 ] || fail "records from an empty CRAM"
    ;;
  truncated_bam_unplaced_tail)
    # Unplaced reads over several blocks at the end; the last data block cut away, index kept:
    # the unplaced reads stop short of the index's count. Only the end-of-file block missing:
    # every read is there, a warning only.
    samtools view -b -o placed.bam "$bam" chr1 chr2
    # awk reads the whole stream: head would end samtools with SIGPIPE under pipefail.
    samtools view "$bam" |
      awk -F'\t' -v OFS='\t' 'NR > 3000 { next } { $2 = 4 + ($2 % 256 >= 128 ? 128 : 0) + ($2 % 128 >= 64 ? 64 : 0) + ($2 % 2)
        $3 = "*"; $4 = 0; $5 = 0; $6 = "*"; $7 = "*"; $8 = 0; $9 = 0; print }' >unplaced.sam
    { samtools view -H "$bam"; cat unplaced.sam; } | samtools view -b -o unplaced.bam
    samtools cat -o all.bam placed.bam unplaced.bam
    samtools index all.bam
    head -c "$(lastDataBlock all.bam)" all.bam >cut.bam
    cp all.bam.bai cut.bam.bai
    mustFail "truncated file" out.bam "$driver" -r "$ref" -i cut.bam --algo ReadWriter out.bam
    mustFail "truncated file" out.bam "$driver" -r "$ref" -i cut.bam -t 4 --algo ReadWriter out.bam
    head -c $(( $(stat -c %s all.bam) - 28 )) all.bam >noeof.bam
    cp all.bam.bai noeof.bam.bai
    "$driver" -r "$ref" -i noeof.bam -t 4 --algo ReadWriter out.bam 2>driver.log || { cat driver.log >&2; fail "complete file without EOF block refused"; }
    grep -q "end-of-file marker" driver.log || fail "no warning for the missing EOF block"
    [ "$(samtools view -c out.bam)" = "$(samtools view -c all.bam)" ] || fail "reads lost"
    ;;
  dash_output)
    # "-" as an algo's output file: refused with the cause, and no file named "-" is made.
    mustFail "Failed to open output file -: standard output is not supported" -- \
      "$driver" -r "$ref" -i "$bam" --algo Zovidudiru -
    mustFail "cannot open file -, Invalid argument" -- \
      "$driver" -r "$ref" -i "$bam" --algo GCBias --summary s.txt -
    ls -A | grep -v '^driver.log$' && fail "files left: $(ls -A)"
    # A VCF output in a missing directory names the cause.
    mustFail "Failed to open output file no/dir/o.vcf.gz: No such file or directory" no/dir/o.vcf.gz \
      "$driver" -r "$ref" -i "$bam" --algo Zovidudiru no/dir/o.vcf.gz
    ;;
  full_disk)
    # A 16 KiB tmpfs (root only; skipped elsewhere): the run fails naming the cause, and the
    # directory holds nothing afterwards, the haplotype BAM at its final name included.
    mkdir full
    mount -t tmpfs -o size=16k tmpfs full 2>/dev/null || exit 77
    trap 'umount "$work/full" 2>/dev/null; rm -rf "$work"' EXIT
    mustFail "No space left on device" full/o.vcf.gz \
      "$driver" -r "$ref" -i "$bam" -t 4 --algo Zovidudiru --bam_output full/h.bam full/o.vcf.gz
    [ -z "$(ls -A full)" ] || fail "left on the full disk: $(ls -A full)"
    # A GVCF part's record that does not fit names the write's own cause (one thread: the
    # record write fails before any close).
    mustFail "No space left on device" full/o.g.vcf.gz \
      "$driver" -r "$ref" -i "$bam" -t 1 --algo Zovidudiru --emit_mode gvcf full/o.g.vcf.gz
    grep -q "Interrupted system call" driver.log && { cat driver.log >&2; fail "GVCF part blames EINTR"; }
    [ -z "$(ls -A full)" ] || fail "left on the full disk by the GVCF run: $(ls -A full)"
    # LocusCollector's pieces fill it: a clean failure, no piece left.
    dd=$here/data/dedup
    mustFail "No space left on device" full/s.vcf.gz \
      "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" -t 4 --algo LocusCollector full/s.vcf.gz
    grep -q "Uncaught exception" driver.log && { cat driver.log >&2; fail "LocusCollector aborted"; }
    [ -z "$(ls -A full)" ] || fail "left on the full disk by LocusCollector: $(ls -A full)"
    # No inode left for the index (the parts go to --temp_dir): the message names the cause,
    # and an earlier output and its index stay as they were.
    vr=$here/data/vc_ref.fa vb=$here/data/vc_reads.bam
    mkdir inodes tmp
    "$driver" -r "$vr" -i "$vb" --algo Zovidudiru o.vcf.gz 2>driver.log || { cat driver.log >&2; fail "driver"; }
    mount -t tmpfs -o size=1m,nr_inodes=5 tmpfs inodes
    trap 'umount "$work/full" "$work/inodes" 2>/dev/null; rm -rf "$work"' EXIT
    cp -p o.vcf.gz o.vcf.gz.tbi inodes/
    if noLeakScan "$driver" -r "$vr" -i "$vb" --temp_dir tmp --algo Zovidudiru inodes/o.vcf.gz 2>driver.log; then
      fail "the index of a full disk was saved"
    fi
    grep -qF "Zovidudiru: failed to save index for file inodes/o.vcf.gz: No space left on device" driver.log ||
      { cat driver.log >&2; fail "no cause for the index not saved"; }
    cmp o.vcf.gz inodes/o.vcf.gz && cmp o.vcf.gz.tbi inodes/o.vcf.gz.tbi || fail "the earlier output was changed"
    [ "$(ls -A inodes | tr '\n' ' ')" = "o.vcf.gz o.vcf.gz.tbi " ] || fail "left beside the output: $(ls -A inodes)"
    dd=$here/data/dedup
    mustFail "LocusCollector: failed to save index for file inodes/s.vcf.gz: No space left on device" inodes/s.vcf.gz \
      "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" --temp_dir tmp --algo LocusCollector inodes/s.vcf.gz
    [ "$(ls -A inodes | tr '\n' ' ')" = "o.vcf.gz o.vcf.gz.tbi " ] || fail "left by LocusCollector: $(ls -A inodes)"
    ;;
  rerun_keeps_outputs)
    # A re-run that fails (a cut input BAM) or is killed (SIGKILL: a cluster's time limit, the
    # memory killer) leaves the earlier VCF, GVCF and haplotype BAM and their indexes as they
    # were. The kill comes while a test algo holds the run at a shard, the new outputs open
    # under their temporary names; what a SIGKILL leaves is those hidden temporary files
    # (never a file under an output's name) and the job's folder in --temp_dir.
    vr=$here/data/vc_ref.fa vb=$here/data/vc_reads.bam
    calls="--algo Zovidudiru --bam_output h.bam o.vcf.gz --algo Zovidudiru --emit_mode gvcf o.g.vcf.gz"
    outs="o.vcf.gz o.vcf.gz.tbi o.g.vcf.gz o.g.vcf.gz.tbi h.bam h.bam.bai"
    "$driver" -r "$vr" -i "$vb" -t 2 --traverse_param 1000 $calls 2>driver.log || { cat driver.log >&2; fail "driver"; }
    mkdir before
    cp -p $outs before/
    head -c "$(lastDataBlock "$vb")" "$vb" >cut.bam
    cp "$vb.bai" cut.bam.bai
    if noLeakScan "$driver" -r "$vr" -i cut.bam -t 2 --traverse_param 1000 $calls 2>driver.log; then
      fail "a cut BAM was read whole"
    fi
    grep -qF "cut.bam: truncated file" driver.log || { cat driver.log >&2; fail "the cut BAM not named"; }
    for f in $outs; do cmp before/$f $f || fail "the failed re-run changed $f"; done
    left=$(ls -A | grep -vxE 'before|cut\.bam(\.bai)?|driver\.log|o\.(g\.)?vcf\.gz(\.tbi)?|h\.bam(\.bai)?' || true)
    [ -z "$left" ] || fail "the failed re-run left: $left"
    mkdir tmp
    python3 - "$test_driver" "$vr" "$vb" $calls <<'PY' || fail "killed run"
import subprocess, sys, time
driver, ref, bam = sys.argv[1:4]
log = open("driver.log", "w")
p = subprocess.Popen([driver, "-r", ref, "-i", bam, "-t", "2", "--traverse_param", "1000", "--temp_dir", "tmp",
                      "--algo", "TestStallingWriter", "s.bam"] + sys.argv[4:], stderr=log)
deadline = time.time() + 120
while "TestStallingWriter: stalled" not in open("driver.log").read():
    if p.poll() is not None or time.time() > deadline:
        sys.exit("driver ended or never stalled: " + open("driver.log").read())
    time.sleep(0.05)
p.kill()
if p.wait(60) != -9:
    sys.exit("not ended by SIGKILL")
PY
    for f in $outs; do cmp before/$f $f || fail "the killed run changed $f"; done
    left=$(ls -A | grep -vxE 'before|tmp|cut\.bam(\.bai)?|driver\.log|o\.(g\.)?vcf\.gz(\.tbi)?|h\.bam(\.bai)?' || true)
    for f in $left; do
      case $f in
        .o.vcf.gz.* | .o.g.vcf.gz.* | .h.bam.* | .s.bam.*) ;;
        *) fail "the killed run left $f, not a hidden temporary file" ;;
      esac
    done
    echo "$left" | grep -q '^\.o\.g\.vcf\.gz\.' || fail "the GVCF was not open under a temporary name: $left"
    ;;
  gvcf_short_records)
    # A GVCF record cut after REF, without its sample column, or with an empty REF or ALT (two
    # adjacent tabs) would drop its site from the joint calls: refused, naming the file, the
    # record and the column.
    c="$here/data/germline/cohort"
    while IFS='|' read -r tag edit message; do
      zcat "$c/s1.g.vcf.gz" | awk -F'\t' -v OFS='\t' '!/^#/ && $2 == 6264 { '"$edit"' } { print }' |
        bgzip >$tag.g.vcf.gz
      tabix -f -p vcf $tag.g.vcf.gz
      mustFail "$tag.g.vcf.gz: 20_1000001:6264: $message" out.vcf.gz \
        "$driver" -r "$c/ref.fa" --algo GVCFtyper out.vcf.gz $tag.g.vcf.gz "$c/s2.g.vcf.gz"
    done <<'CASES'
noalt|NF = 4|record without its ALT column
nosample|NF = 9|record without its sample column
emptyalt|$5 = ""|record with an empty ALT column
emptyref|$4 = ""|record with an empty REF column
CASES
    ;;
  locus_collector_outputs)
    # LocusCollector's score-info output under the rules of every output: a
    # FIFO or device written through with no index, a symlink's target
    # replaced, nothing left by a failed run.
    dd=$here/data/dedup
    lc() { "$driver" -r "$dd/ref.fa" -i "$1" -t 2 --algo LocusCollector "$2" 2>driver.log || { cat driver.log >&2; fail "driver: $2"; }; }
    lc "$dd/dup.bam" plain.vcf.gz
    [ "$(zcat plain.vcf.gz | grep -vc '^#')" -gt 0 ] || fail "no score-info records"
    [ -s plain.vcf.gz.tbi ] || fail "no index beside the output"
    lc "$dd/dup.bam" plain.txt
    [ -s plain.txt.idx ] || fail "no index beside the plain output"
    mkfifo f.vcf.gz
    cat f.vcf.gz >got.vcf.gz &
    reader=$!
    lc "$dd/dup.bam" f.vcf.gz
    wait $reader
    [ -p f.vcf.gz ] || fail "the FIFO was replaced"
    [ ! -e f.vcf.gz.tbi ] || fail "an index beside a FIFO"
    cmp -s got.vcf.gz plain.vcf.gz || fail "the FIFO's bytes differ from a file's"
    # A null device of our own (root only); the pieces go to TMPDIR, not /dev.
    if mknod null c 1 3 2>/dev/null; then
      mkdir tmpd
      TMPDIR=$PWD/tmpd lc "$dd/dup.bam" null
      [ -c null ] || fail "the device was replaced"
      [ ! -e null.idx ] || fail "an index beside a device"
      [ -z "$(ls -A tmpd)" ] || fail "pieces left in TMPDIR: $(ls -A tmpd)"
      rmdir tmpd
      rm null
    fi
    mkdir real
    echo old >real/target.vcf.gz
    ln -s real/target.vcf.gz link.vcf.gz
    lc "$dd/dup.bam" link.vcf.gz
    [ -L link.vcf.gz ] || fail "the symlink was replaced"
    cmp -s real/target.vcf.gz plain.vcf.gz || fail "the link's target is not the output"
    [ "$(tabix link.vcf.gz c2 | wc -l)" = "$(tabix plain.vcf.gz c2 | wc -l)" ] || fail "the index does not serve the link"
    [ "$(ls -A real)" = target.vcf.gz ] || fail "files left beside the target: $(ls -A real)"
    # The index promises blocks the cut file does not hold: the run fails.
    head -c "$(lastDataBlock "$dd/dup.bam")" "$dd/dup.bam" >cut.bam
    cp "$dd/dup.bam.bai" cut.bam.bai
    mustFail "cut.bam: truncated file" cut.vcf.gz "$driver" -r "$dd/ref.fa" -i cut.bam -t 2 --algo LocusCollector cut.vcf.gz
    left=$(ls -A | grep -vxE 'plain\.(vcf\.gz|txt)(\.tbi|\.idx)?|f\.vcf\.gz|got\.vcf\.gz|real|link\.vcf\.gz(\.tbi)?|cut\.bam(\.bai)?|driver\.log' || true)
    [ -z "$left" ] || fail "files left: $left"
    ;;
  apply_var_cal_unscored)
    # Sites of the model's type that the recalibration file does not score pass through as
    # they came (the engine's rule), with a warning naming the file and the count; records of
    # the other type are not counted. One SNP site left out, then a header-only file.
    vq=$here/data/vqsr
    zcat "$vq/tiny_calls.vcf.gz" | python3 -c '
import sys
snps = 0
for line in sys.stdin:
    if line.startswith("##"):
        print(line, end="")
        continue
    if line.startswith("#"):
        print("##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">")
        print("##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"Score\">")
        print("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
        continue
    f = line.split("\t")
    if any(len(a) != len(f[3]) for a in f[4].split(",")):
        continue
    snps += 1
    if snps == 2:
        continue
    print("\t".join([f[0], f[1], ".", "N", "<VQSLOD>", ".", ".", "END=%d;VQSLOD=5" % (int(f[1]) + len(f[3]) - 1)]))
print(snps, file=open("snps", "w"))
' | bgzip >recal.vcf.gz
    tabix -p vcf recal.vcf.gz
    zcat recal.vcf.gz | grep '^#' | bgzip >empty.vcf.gz
    tabix -p vcf empty.vcf.gz
    [ "$(zcat "$vq/tiny_calls.vcf.gz" | grep -vc '^#')" -gt "$(cat snps)" ] || fail "the fixture holds no indel"
    while IFS='|' read -r recal count; do
      "$driver" -r "$vq/tiny_q.fa" -t 2 --algo ApplyVarCal --vcf "$vq/tiny_calls.vcf.gz" --recal $recal \
        --tranches_file "$here/../algo/vqsr/data/tranches.6.txt" --vqslod_cutoff 0 out.vcf.gz 2>driver.log ||
        { cat driver.log >&2; fail "driver $recal"; }
      grep -qF "Warning: ApplyVarCal: $count SNP record(s) have no record in the recalibration file $recal" driver.log ||
        { cat driver.log >&2; fail "no warning with $count for $recal"; }
      [ "$(bcftools view -H out.vcf.gz | wc -l)" = "$(zcat "$vq/tiny_calls.vcf.gz" | grep -vc '^#')" ] ||
        fail "records lost with $recal"
      [ "$(bcftools view -H -i 'INFO/VQSLOD=5' out.vcf.gz | wc -l)" = $(($(cat snps) - count)) ] ||
        fail "scored records with $recal"
    done <<CASES
recal.vcf.gz|1
empty.vcf.gz|$(cat snps)
CASES
    ;;
  region_text)
    # Region text typed in --interval and --shard: blanks, tabs and CRs around a whole region
    # (a list joined with ", ", a script saved with CRLF line ends) are ignored, single bases
    # too, and the run is the one the clean text gives; other text after a region is refused.
    # Thousands separators, an end before the start and text that is no position are named; a
    # quoted CR shows as \r.
    while IFS='|' read -r option typed clean; do
      printf -v value '%b' "$typed"
      "$driver" -r "$ref" -i "$bam" $option "$clean" --algo ReadWriter clean.bam 2>driver.log ||
        { cat driver.log >&2; fail "$option $clean"; }
      "$driver" -r "$ref" -i "$bam" $option "$value" --algo ReadWriter typed.bam 2>driver.log ||
        { cat driver.log >&2; fail "$option '$typed'"; }
      # A single base may hold no read start; a range does.
      [[ $clean =~ :[0-9]+$ ]] || [ "$(samtools view -c clean.bam)" -gt 0 ] || fail "no read in $option $clean"
      cmp -s <(samtools view typed.bam) <(samtools view clean.bam) || fail "$option '$typed' is not $option $clean"
    done <<'CASES'
--interval|chr1:1-3000 |chr1:1-3000
--interval|chr1:1-3000\r|chr1:1-3000
--interval|chr1:1-3000 \t\r,chr2:5-900\r|chr1:1-3000,chr2:5-900
--interval|chr1:2000\t|chr1:2000
--interval|chr2\r|chr2
--shard|chr1:1-3000\r|chr1:1-3000
--shard|chr1:2000 |chr1:2000
--interval| chr1:1-3000, chr2:5-900|chr1:1-3000,chr2:5-900
CASES
    while IFS='|' read -r option typed message; do
      printf -v value '%b' "$typed"
      mustFail "$message" out.bam "$driver" -r "$ref" -i "$bam" $option "$value" --algo ReadWriter out.bam
    done <<'CASES'
--interval|chr1:1-150k|Failed to parse interval string chr1:1-150k: unexpected "k" after chr1:1-150
--interval|chr1:1-150k\r|Failed to parse interval string chr1:1-150k\r: unexpected "k\r" after chr1:1-150
--shard|chr1:1-150k |Failed to parse interval string chr1:1-150k : unexpected "k " after chr1:1-150
--interval|chr1:1,000-2,000|The contigs in the interval list don't match the reference: contig 000-2 of --interval chr1:1,000-2,000 is not in the reference; region text takes no thousands separators: --interval chr1:1000-2000
--shard|chr1:1,000-2,000|Unknown contig 000 in --shard: not in the reference; region text takes no thousands separators: --shard chr1:1000-2000
--interval|chr1:1000-500|Failed to parse interval string chr1:1000-500: the end 500 is before the start 1000
--shard|chr1:1000-500|Failed to parse interval string chr1:1000-500: the end 500 is before the start 1000
--interval|chr1:100+0|Failed to parse interval string chr1:100+0: the length is 0
--interval|chr1:0-100|Failed to parse interval string chr1:0-100: "0" is not a position: positions start at 1, with no sign, as whole numbers
--shard|chr1:-5|Failed to parse interval string chr1:-5: "-5" is not a position: positions start at 1, with no sign, as whole numbers
--interval|chr1:1.5e3-2000|Failed to parse interval string chr1:1.5e3-2000: "1.5e3" is not a position: positions start at 1, with no sign, as whole numbers
--interval|HLA-A*01:01:01:01|contig HLA-A*01:01:01 of --interval HLA-A*01:01:01:01 is not in the reference; a contig whose name holds ':' is given as NAME:START-END (HLA-A*01:01:01:01:1-3503) or in a BED file
--shard|HLA-A*01:01:01:01|Unknown contig HLA-A*01:01:01 in --shard: not in the reference; a contig whose name holds ':' is given as NAME:START-END (HLA-A*01:01:01:01:1-3503) or in a BED file
CASES
    # A comma between regions is no thousands separator.
    mustFail "contig 200-300 of --interval chr1:1-100,200-300 is not in the reference" out.bam \
      "$driver" -r "$ref" -i "$bam" --interval chr1:1-100,200-300 --algo ReadWriter out.bam
    ! grep -q "thousands" driver.log || fail "thousands separators named: $(cat driver.log)"
    # A contig whose name holds ':' (the GRCh38 HLA contigs) is named by its name alone, in
    # --interval and --shard. A CR or LF typed in an argument is recorded as \r or \n: the BAM's
    # @PG CL and the VCF's command-line header line stay one line for a reader with universal
    # newlines; the jobs' parts, one with a CR after its shard, one with a blank before it, merge
    # into the one run's calls.
    hla='HLA-A*01:01:01:01'
    samtools faidx "$ref" chr1 chr2 | sed "s/^>chr2\$/>$hla/" >hla.fa && samtools faidx hla.fa
    samtools view -h "$bam" | awk -v n="$hla" 'BEGIN { FS = OFS = "\t" }
      /^@SQ/ { sub(/SN:chr2/, "SN:" n) } !/^@/ { if ($3 == "chr2") $3 = n; if ($7 == "chr2") $7 = n } { print }' |
      samtools view -b -o hla.bam - && samtools index hla.bam
    vcf=$(printf 'cr\n.vcf.gz')
    "$driver" -r hla.fa -i hla.bam --interval "$hla$(printf '\r')" --algo ReadWriter whole.bam --algo Zovidudiru "$vcf" \
      2>driver.log || { cat driver.log >&2; fail "--interval $hla"; }
    "$driver" -r hla.fa -i hla.bam --interval "$hla:1-120000" --algo ReadWriter range.bam 2>driver.log ||
      { cat driver.log >&2; fail "--interval $hla:1-120000"; }
    [ "$(samtools view -c whole.bam)" -gt 0 ] || fail "no read of $hla"
    cmp -s <(samtools view whole.bam) <(samtools view range.bam) || fail "--interval $hla is not $hla:1-120000"
    samtools view -H whole.bam | grep -F -- "--interval $hla\\r --algo ReadWriter" >/dev/null ||
      fail "@PG CL: $(samtools view -H whole.bam | grep '^@PG')"
    zcat "$vcf" | grep -F -- "--interval $hla\\r --algo Zovidudiru cr\\n.vcf.gz\"" >/dev/null ||
      fail "command-line header line: $(zcat "$vcf" | grep CommandLine)"
    [ "$(python3 -c 'import gzip, sys; print(sum(1 for _ in gzip.open(sys.argv[1], "rt")))' "$vcf")" = \
      "$(zcat "$vcf" | wc -l)" ] || fail "a reader with universal newlines splits a line"
    "$driver" -r hla.fa -i hla.bam --algo Zovidudiru one.vcf.gz 2>driver.log || { cat driver.log >&2; fail "one run"; }
    "$driver" -r hla.fa -i hla.bam --shard "$(printf 'chr1\r')" --algo Zovidudiru p1.vcf.gz 2>driver.log ||
      { cat driver.log >&2; fail "job 1"; }
    "$driver" -r hla.fa -i hla.bam --shard " $hla,NO_COOR" --algo Zovidudiru p2.vcf.gz 2>driver.log ||
      { cat driver.log >&2; fail "job 2"; }
    "$driver" --algo Zovidudiru --merge m.vcf.gz p2.vcf.gz p1.vcf.gz 2>driver.log || { cat driver.log >&2; fail "merge"; }
    ! grep -q "Warning" driver.log || { cat driver.log >&2; fail "the merge warned"; }
    [ "$(bcftools view -H m.vcf.gz | cut -f1 | grep -cxF "$hla")" -gt 0 ] || fail "no call on $hla"
    cmp -s <(bcftools view -H m.vcf.gz) <(bcftools view -H one.vcf.gz) || fail "the merged calls are not the one run's"
    ;;
  vmodel_engine_threads | vmodel_nproc)
    # DNAModelApply's oracle calls on their two contigs (bases of no consequence).
    vm=$here/data/vmodel
    python3 -c "open('ref.fa', 'w').write(''.join('>%s\n%s\n' % (n, 'ACGT' * (l // 4)) for n, l in (('c1', 300000), ('c2', 60000))))"
    samtools faidx ref.fa
    bgzip -c "$vm/apply.vcf" >apply.vcf.gz && tabix -p vcf apply.vcf.gz
    if [ "$case" = vmodel_engine_threads ]; then
      # Each engine loads two boosters on its worker: the library must start no
      # threads of its own there, nor for the checked copies the algo loads first.
      "$test_driver" -t 8 -r ref.fa --algo TestModelApplyThreads -m "$vm/oracle_rpa.model" -v apply.vcf.gz \
        o.vcf.gz 2>driver.log || { cat driver.log >&2; fail "run at -t 8"; }
      n=$(sed -n 's/^threads\t//p' driver.log)
      [ -n "$n" ] || { cat driver.log >&2; fail "no thread count"; }
      # Main, signal, progress and output threads, the 8 workers, a few spare.
      [ "$n" -le 14 ] || fail "$n threads once the 8 engines were made"
      bcftools view -H o.vcf.gz | wc -l | grep -qx "$(grep -vc '^#' "$vm/apply.vcf")" || fail "records lost"
      exit 0
    fi
    [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && command -v prlimit >/dev/null || exit 77
    # A user of its own (root ignores the limit): the limit counts every thread of the user.
    uid=60182
    user=(setpriv --reuid=$uid --regid=$uid --clear-groups)
    [ -z "$(ps -L -o lwp= -u $uid)" ] || exit 77
    mkdir out job && chmod 777 . out job && chmod 644 ref.fa ref.fa.fai apply.vcf.gz apply.vcf.gz.tbi
    cp "$vm/oracle_rpa.model" m.model && chmod 644 m.model
    "${user[@]}" test -x "$driver" -a -r m.model 2>/dev/null || exit 77
    touch driver.log
    files=$(ls -A)
    for t in 8 14 22 30 60; do
      set +e
      noLeakScan timeout 120 prlimit --nproc=40 "${user[@]}" "$driver" -t $t -r ref.fa --temp_dir job \
        --algo DNAModelApply -m m.model -v apply.vcf.gz out/s.vcf.gz 2>driver.log
      rc=$?
      set -e
      if [ "$rc" = 0 ]; then
        bcftools view -H out/s.vcf.gz >/dev/null || fail "-t $t: output unreadable"
        rm -f out/s.vcf.gz*
      else
        # Only the driver's own refusal: no crash, no message of the library's.
        [ "$rc" = 1 ] || [ "$rc" = 255 ] || { cat driver.log >&2; fail "-t $t: status $rc under a limit of 40"; }
        grep -q "^Error: driver: Cannot start .*(ulimit -u, now 40)" driver.log || { cat driver.log >&2; fail "-t $t: message"; }
        ! grep -q libgomp driver.log || { cat driver.log >&2; fail "-t $t: the library's message"; }
      fi
      [ -z "$(ls -A out)$(ls -A job)" ] || fail "-t $t left: $(ls -A out job)"
      [ "$(ls -A)" = "$files" ] || fail "-t $t left: $(ls -A)"
    done
    ;;
  new_user_messages)
    # Slips a new user made: each message keeps its text and adds the cause and the fix.
    data=$here/data
    onco=(-r "$data/vc_ref.fa" -i "$data/onco/tumor.bam" -i "$data/onco/normal.bam")
    gzip -dc "$data/vc_dbsnp.vcf.gz" | gzip -c >plain.vcf.gz
    bcftools annotate -x INFO/AF "$data/onco/germline.vcf.gz" -Oz -o noaf.vcf.gz &&
      tabix -p vcf noaf.vcf.gz
    printf 'Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\nTUMOR\tchr1\t1\t900\t3\t0.1\t0\n' >segs
    # says STATUS OUT TEXT -- ARGS...: the driver's status, TEXT as one line of its
    # messages, OUT left only by a run that succeeded.
    says() {
      local want=$1 out=$2 text=$3
      shift 4
      set +e
      noLeakScan "$driver" "$@" 2>driver.log
      local got=$?
      set -e
      [ "$got" = "$want" ] || { cat driver.log >&2; fail "status $got, not $want: $*"; }
      grep -qxF -- "$text" driver.log || { cat driver.log >&2; fail "no line '$text': $*"; }
      ! grep -q "Error: Warning\|WARN.*Error: " driver.log || { cat driver.log >&2; fail "two levels on a line: $*"; }
      if [ "$want" = 0 ]; then rm -f "$out"*; else [ ! -e "$out" ] || fail "output left: $*"; fi
    }
    bam=$data/onco/normal.bam
    form="the expected form is OLD_ID=ID:NEW_ID followed by any other tags, each after a tab or \\t (e.g. 'g1=ID:g2\\tSM:s1\\tLB:l1')"
    says 1 o.bam "Error: FASTA: Invalid header at line 1 in $bam: it is a BAM file of reads, not a FASTA reference; give the reference with -r and the reads with -i" \
      -- -r "$bam" -i "$data/onco/tumor.bam" --algo ReadWriter o.bam
    says 255 o.bam "Error: replace_rg: Invalid option \"g1\", no '=' after the old read group ID; $form" \
      -- -r "$data/vc_ref.fa" --replace_rg g1 -i "$bam" --algo ReadWriter o.bam
    says 255 o.bam "Error: replace_rg: Invalid option \"g1=SM:x\", no ID for readgroup g1; $form" \
      -- -r "$data/vc_ref.fa" --replace_rg g1=SM:x -i "$bam" --algo ReadWriter o.bam
    says 0 o.bam "Warning: No input BAM is after option --replace_rg g1=ID:g2" \
      -- -r "$data/vc_ref.fa" -i "$bam" --replace_rg g1=ID:g2 --algo ReadWriter o.bam
    says 0 o.sam "Warning: ReadWriter: the output o.sam is written as BAM, not SAM; name it .bam, or convert it with samtools view -h -o out.sam o.sam" \
      -- -r "$data/vc_ref.fa" -i "$bam" --algo ReadWriter o.sam
    says 255 o.vcf.gz "Warning: plain.vcf.gz: the BGZF end-of-file marker is absent; the file may be truncated: it is compressed with plain gzip, not bgzip, and cannot be read or indexed; recompress it with gzip -dc plain.vcf.gz | bgzip -c > new.gz, then index new.gz (tabix -p vcf new.gz for a VCF)" \
      -- -r "$data/vc_ref.fa" -i "$data/vc_reads.bam" --algo Zovidudiru --dbsnp plain.vcf.gz o.vcf.gz
    says 0 o.vcf.gz "Warning: VEverazerava2: the germline VCF noaf.vcf.gz defines no INFO field AF: every site takes the default allele frequency (--default_af); give a VCF of population allele frequencies with AF in INFO" \
      -- "${onco[@]}" --algo VEverazerava2 --tumor_sample TUMOR --normal_sample NORMAL --germline_vcf noaf.vcf.gz o.vcf.gz
    says 1 pre.seg "Ill-constructed input data file. TNcnv: --tan_normal segs holds CNV's segment calls (Sample, Chromosome, Start, ...), the --cnv input, not the tangent-normalized coverage table (contig, start, stop, name, then one column per sample; CNV's OUT.tn.tsv): give that table with --tan_normal and the segment calls with --cnv" \
      -- "${onco[@]}" --interval chr1:1-8000 --algo TNcnv --tumor_sample TUMOR --normal_sample NORMAL --tan_normal segs --cnv x pre
    ;;
  input_twice_samples)
    # One BAM given twice is refused only where both copies would be read into one sample:
    # a --replace_rg (bound to the input after it) that gives one copy read groups of their
    # own ID and SM makes it another sample, as in a tumour called against itself.
    t=$here/data/onco/tumor.bam vcref=$here/data/vc_ref.fa
    normal=$'t1=ID:n1\tSM:NORMAL\tLB:ln\tPL:ILLUMINA'
    tnsnv=(--algo TNsnv --tumor_sample TUMOR --normal_sample NORMAL)
    for order in second first; do
      inputs=(-i "$t" --replace_rg "$normal" -i "$t")
      [ $order = second ] || inputs=(--replace_rg "$normal" -i "$t" -i "$t")
      "$driver" -r "$vcref" "${inputs[@]}" "${tnsnv[@]}" self.vcf.gz 2>driver.log ||
        { cat driver.log >&2; fail "the copy renamed $order"; }
      [ "$(bcftools query -l self.vcf.gz | sort | tr '\n' ' ')" = "NORMAL TUMOR " ] || fail "samples of self.vcf.gz"
      [ "$(bcftools view -H -f PASS self.vcf.gz | wc -l)" = 0 ] || fail "a call passed against the sample itself"
    done
    twice="driver: Input files $t and $t (-i number 1 and 2) are the same file: an input given twice has every read counted twice; give it once"
    while IFS='|' read -r replace cause; do
      printf -v replace '%b' "$replace"
      rg=()
      [ -z "$replace" ] || rg=(--replace_rg "$replace")
      mustFail "$twice$cause" self2.vcf.gz "$driver" -r "$vcref" -i "$t" "${rg[@]}" -i "$t" "${tnsnv[@]}" self2.vcf.gz
    done <<'CASES'
|
t1=ID:n1\tSM:TUMOR\tLB:ln| (after --replace_rg both copies hold sample TUMOR; read as two samples, each copy needs read groups of its own ID and SM)
t1=ID:t1\tSM:NORMAL\tLB:ln| (after --replace_rg both copies hold read group ID t1; read as two samples, each copy needs read groups of its own ID and SM)
CASES
    ;;
  evidence_rerun_kept)
    # Named SV evidence (Somavix's --sv_data_tmp_output/--sv_mate_tmp_output, TNsv's
    # --data_tmp_output/--mate_tmp_output) is written under temporary names and takes its
    # name only when both files are whole: a re-run ended by SIGTERM, SIGINT or SIGKILL
    # early in the job, while the data evidence is sorted, or once both files are written
    # but not yet renamed, leaves the earlier evidence, its indexes and the job's VCF
    # byte-identical, no 0-byte file under an output's name, and after a SIGKILL only
    # hidden temporary files beside them.
    sv=$here/data/sv
    pair=(-r "$sv/ref.fa" -i "$sv/tumor.bam" -i "$sv/normal.bam" --shard w20:1-10000)
    while IFS='|' read -r label options outs runs; do
      rm -rf ev && mkdir ev && cd ev
      # shellcheck disable=SC2086
      "$driver" -t 2 "${pair[@]}" $options </dev/null 2>driver.log || { cat driver.log >&2; fail "$label: first run"; }
      for f in $outs; do [ -s "$f" ] || fail "$label: the first run wrote no $f"; done
      mkdir before tmp
      # shellcheck disable=SC2086
      cp -p $outs before/
      for run in $runs; do
        signal=${run%@*} moment=${run#*@}
        # shellcheck disable=SC2086
        signalAt "$signal" "$moment" "$driver" -t 2 --temp_dir tmp "${pair[@]}" $options ||
          fail "$label: SIG$signal at $moment"
        for f in $outs; do cmp before/$f $f || fail "$label: SIG$signal at $moment changed $f"; done
        left=$(ls -A | grep -vxE 'before|tmp|driver\.log' || true)
        for f in $left; do
          case " $outs " in *" $f "*) continue ;; esac
          [ "$signal" = KILL ] || fail "$label: SIG$signal at $moment left $f"
          case $f in
            .[dmp].vcf.gz.*) ;;
            *) fail "$label: SIG$signal at $moment left $f, not a hidden temporary file" ;;
          esac
          rm -f "$f"
        done
        rm -rf tmp && mkdir tmp
      done
      cd ..
    done <<'CASES'
somavix|--algo Somavix --tumor_sample TUMOR --normal_sample NORMAL --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz p.vcf.gz|d.vcf.gz d.vcf.gz.tbi m.vcf.gz m.vcf.gz.tbi p.vcf.gz p.vcf.gz.tbi|TERM@job INT@vcf_sorter_bucket KILL@tnsv_evidence_written
tnsv|--algo TNsv --tumor_sample TUMOR --normal_sample NORMAL --data_tmp_output d.vcf.gz --mate_tmp_output m.vcf.gz p.vcf.gz|d.vcf.gz d.vcf.gz.tbi m.vcf.gz m.vcf.gz.tbi|KILL@job TERM@tnsv_evidence_written INT@vcf_sorter_bucket
CASES
    ;;
  companions_kill_between_renames)
    # An output and its companions (index, statistics, metrics) renamed one after the other: a
    # SIGKILL after the new data file took its name and before its companions did leaves the new
    # data file alone, readable, never beside the earlier run's index or statistics.
    dd=$here/data/dedup s=$here/data/onco/somatic
    "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" --algo LocusCollector score.vcf.gz 2>driver.log ||
      { cat driver.log >&2; fail "LocusCollector"; }
    while IFS='|' read -r label command data companions; do
      # shellcheck disable=SC2086
      eval "set -- $command"
      "$@" </dev/null 2>driver.log || { cat driver.log >&2; fail "$label: first run"; }
      for f in $data $companions; do [ -s "$f" ] || fail "$label: the first run wrote no $f"; done
      signalAt KILL commit_companions "$@" || fail "$label: killed run"
      for f in $companions; do [ ! -e "$f" ] || fail "$label: $f of the earlier run beside the new $data"; done
      case $data in
        *.vcf.gz) bcftools view -H "$data" >/dev/null || fail "$label: the new $data is not whole" ;;
        *.cram) samtools view -T "$ref" "$data" >/dev/null || fail "$label: the new $data is not whole" ;;
        *) samtools view "$data" >/dev/null || fail "$label: the new $data is not whole" ;;
      esac
      rm -f $data .[a-z]*.*
    done <<CASES
vcf|"$driver" -r "$ref" -i "$bam" -t 2 --interval chr1:1-20000 --algo Zovidudiru o.vcf.gz|o.vcf.gz|o.vcf.gz.tbi
cram|"$driver" -r "$ref" -i "$bam" -t 2 --interval chr1:1-20000 --algo ReadWriter o.cram|o.cram|o.cram.crai o.cram.bai
dedup|"$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" -t 2 --algo Dedup --score_info score.vcf.gz --metrics m.txt d.bam|d.bam|d.bam.bai m.txt
somatic|"$driver" -r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam" --interval w20:1-2000 -t 2 --algo VEverazerava2 --tumor_sample TUMOR --normal_sample NORMAL v.vcf.gz|v.vcf.gz|v.vcf.gz.tbi v.vcf.gz.stats
CASES
    ;;
  short_bam_output)
    # --bam_output names shorter than ".bam" or without it, and a FIFO, for the three callers
    # that write one: the run ends whole (status 0; the BAM holds the records a plain name
    # gets, the VCF reads back) and leaves no temporary file here or in TMPDIR.
    s=$here/data/onco/somatic
    mkdir tmpd
    export TMPDIR=$PWD/tmpd
    call() {
      case $1 in
        VEverazerava2) "$driver" -t 2 -r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam" --algo VEverazerava2 \
                         --tumor_sample TUMOR --normal_sample NORMAL --bam_output "$2" o.vcf.gz ;;
        *) "$driver" -t 2 -r "$ref" -i "$bam" --algo "$1" --bam_output "$2" o.vcf.gz ;;
      esac
    }
    for algo in Zovidudiru Germlane VEverazerava2; do
      call $algo ref.bam 2>driver.log || { cat driver.log >&2; fail "$algo: ref.bam"; }
      samtools view ref.bam >ref.sam
      [ -s ref.sam ] || fail "$algo: no records in the haplotype BAM"
      for out in abcd ff x.b fifo; do
        name=$out got=$out
        if [ $out = fifo ]; then
          name=ff got=got.bam
          mkfifo ff
          cat ff >got.bam &
          reader=$!
        fi
        rm -f o.vcf.gz*
        rc=0
        call $algo $name 2>driver.log || rc=$?
        [ $rc = 0 ] || { cat driver.log >&2; fail "$algo --bam_output $out: status $rc"; }
        if [ $out = fifo ]; then
          wait $reader
          [ -p ff ] && [ ! -e ff.bai ] || fail "$algo: the FIFO was replaced or indexed"
        fi
        cmp -s ref.sam <(samtools view $got) || fail "$algo --bam_output $out: records differ from ref.bam's"
        bcftools view -H o.vcf.gz >/dev/null || fail "$algo --bam_output $out: the VCF"
        left=$(ls -A | grep -vxE "(ref|got)\.(bam|sam)|ref\.bam\.bai|o\.vcf\.gz(\.tbi|\.stats)?|tmpd|driver\.log|$name(\.bai)?" || true)
        [ -z "$left$(ls -A tmpd)" ] || fail "$algo --bam_output $out: left: $left $(ls -A tmpd)"
        rm -f got.bam "$name" "$name.bai"
      done
    done
    ;;
  dev_stdout_unprivileged)
    # As a user who cannot write /dev (nobody; skipped where the test cannot become it), in a
    # pipeline of that user's own: /dev/stdout takes the whole output, a VCF's, a BAM's, a
    # CRAM's, a table's, --bam_output's and Somavix's, while the per-shard parts and the temporary files
    # named after it go to TMPDIR and are gone at the end.
    asUser=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    "${asUser[@]}" test -x "$driver" -a -r "$bam" -a -r "$ref" -a ! -w /dev 2>/dev/null || exit 77
    mkdir -m 1777 tmpd out
    export TMPDIR=$PWD/tmpd
    asNobody() { (cd out && "${asUser[@]}" bash -c 'set -o pipefail; "$@" | cat' - "$@"); }
    # NAME|ARGS (the output last)|READER (of a file named $1)|FILE (the same output as a file)
    while IFS='|' read -r name args reader file; do
      # shellcheck disable=SC2086
      "$driver" -r "$ref" -i "$bam" -t 2 ${args//\/dev\/stdout/$file} 2>driver.log || { cat driver.log >&2; fail "$name: file"; }
      # shellcheck disable=SC2086
      asNobody "$driver" -r "$ref" -i "$bam" -t 2 $args >got 2>driver.log || { cat driver.log >&2; fail "$name: as nobody"; }
      eval "$reader" got >got.txt
      eval "$reader" "$file" >file.txt
      cmp -s got.txt file.txt || fail "$name: /dev/stdout differs from $file"
      if [ "$name" = "--bam_output" ]; then
        cmp -s <(bcftools view -H out/o.vcf.gz) <(bcftools view -H o.vcf.gz) || fail "$name: the VCF beside it"
        rm out/o.vcf.gz out/o.vcf.gz.tbi
      fi
      left=$(find tmpd out -mindepth 1)
      [ -z "$left" ] || fail "$name: left: $left"
      left=$(ls -A /dev | grep -E '^[.]?st(dout)?_' || true)
      [ -z "$left" ] || fail "$name: written into /dev: $left"
      rm -f got got.txt file.txt "$file"*
    done <<'CASES'
Zovidudiru|--algo Zovidudiru /dev/stdout|bcftools view -H|f.vcf.gz
ReadWriter BAM|--algo ReadWriter /dev/stdout|samtools view|f.bam
ReadWriter CRAM|--algo ReadWriter --output_format CRAM /dev/stdout|samtools view -T "$ref"|f.cram
OrientationBias|--algo OrientationBias --tumor_sample DEMO /dev/stdout|cat|f.txt
--bam_output|--algo Zovidudiru --bam_output /dev/stdout o.vcf.gz|samtools view|h.bam
CASES
    # Somavix, whose temporaries are named after the output, on the somatic pair.
    s=$here/data/onco/somatic
    tn=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam" -t 2 --algo Somavix --tumor_sample TUMOR --normal_sample NORMAL)
    "$driver" "${tn[@]}" f.vcf.gz 2>driver.log || { cat driver.log >&2; fail "Somavix: file"; }
    asNobody "$driver" "${tn[@]}" /dev/stdout >got 2>driver.log || { cat driver.log >&2; fail "Somavix: as nobody"; }
    bcftools view -H got >got.txt
    bcftools view -H f.vcf.gz >file.txt
    [ -s file.txt ] && cmp -s got.txt file.txt || fail "Somavix: /dev/stdout differs from f.vcf.gz"
    left=$(find tmpd out -mindepth 1; ls -A /dev | grep -E '^[.]?st(dout)?_' || true)
    [ -z "$left" ] || fail "Somavix: left: $left"
    ;;
  full_disk_part_names_output)
    # A GVCF part that fills the disk (a 16 KiB tmpfs as --temp_dir; root only, skipped elsewhere;
    # several threads): the message keeps the temporary part's name (and its cause, where the
    # part is closed) and adds the output it was for; the output is not left, nor anything on
    # the full disk.
    mkdir full
    mount -t tmpfs -o size=16k tmpfs full 2>/dev/null || exit 77
    trap 'umount "$work/full" 2>/dev/null; rm -rf "$work"' EXIT
    mustFail "; it is a temporary part of output o.g.vcf.gz" o.g.vcf.gz \
      "$driver" -r "$ref" -i "$bam" -t 4 --temp_dir full --algo Zovidudiru --emit_mode gvcf o.g.vcf.gz
    # Which part fills the disk, and whether as it is written or closed, is the threads' race:
    # either message names the part, and the output it was for.
    part='full/job[0-9]+/o\.g_[0-9]+_.{6}\.vcf\.gz'
    grep -qE "^(Error: )?Zovidudiru: (Failed to close output file $part, No space left on device|failed to write to temp file $part); it is a temporary part of output o\.g\.vcf\.gz$" driver.log ||
      { cat driver.log >&2; fail "the message"; }
    [ -z "$(ls -A full)" ] || fail "left on the full disk: $(ls -A full)"
    # One thread: the part fills while it is written, and that message names the output too.
    mustFail "; it is a temporary part of output o.g.vcf.gz" o.g.vcf.gz \
      "$driver" -r "$ref" -i "$bam" -t 1 --temp_dir full --algo Zovidudiru --emit_mode gvcf o.g.vcf.gz
    [ -z "$(ls -A full)" ] || fail "left on the full disk: $(ls -A full)"
    # The parts of a BAM, a CRAM, Dedup's BAM, a haplotype BAM and TNsv's evidence: each
    # message keeps its text and adds the output and the algo the part was for. A CRAM whose
    # parts fit but whose output does not: the part named as it is merged.
    dd=$here/data/dedup sv=$here/data/sv
    "$driver" -r "$dd/ref.fa" -i "$dd/dup.bam" --algo LocusCollector s.vcf.gz 2>driver.log ||
      { cat driver.log >&2; fail "LocusCollector"; }
    mkdir tmp
    while IFS='|' read -r text out args; do
      eval "args=($args)"
      mustFail "$text" "$out" "$driver" "${args[@]}"
      grep -qE "^Error: (ReadWriter: |Dedup: |TNsv: )?Failed to (write to|merge tmp) (file )?(full|tmp)/job[0-9]+/" driver.log ||
        { cat driver.log >&2; fail "$out: the part's own text"; }
      [ -z "$(find full tmp -mindepth 1)" ] || fail "$out: left: $(find full tmp -mindepth 1)"
    done <<'CASES'
No space left on device; it is a temporary part of output o.bam of ReadWriter|o.bam|-r "$ref" -i "$bam" -t 2 --temp_dir full --algo ReadWriter o.bam
No space left on device; it is a temporary part of output o.cram of ReadWriter|o.cram|-r "$ref" -i "$bam" -t 2 --temp_dir full --algo ReadWriter o.cram
No space left on device; it is a temporary part of output full/o.cram of ReadWriter|full/o.cram|-r "$ref" -i "$bam" -t 2 --temp_dir tmp --algo ReadWriter full/o.cram
No space left on device; it is a temporary part of output dd.bam of Dedup|dd.bam|-r "$dd/ref.fa" -i "$dd/dup.bam" -t 2 --temp_dir full --algo Dedup --score_info s.vcf.gz dd.bam
No space left on device; it is a temporary part of output h.bam of Zovidudiru|h.bam|-r "$ref" -i "$bam" -t 2 --temp_dir full --algo Zovidudiru --bam_output h.bam o.vcf.gz
No space left on device; it is a temporary part of output m.vcf.gz of TNsv|m.vcf.gz|-r "$sv/ref.fa" -i "$sv/tumor.bam" -i "$sv/normal.bam" --temp_dir full --algo TNsv --tumor_sample TUMOR --normal_sample NORMAL m.vcf.gz
CASES
    ;;
  thread_status)
    # A thread that cannot start under a process limit (as an unprivileged user, skipped where
    # that cannot be arranged): status 1 while the driver sets up (the signal, progress and
    # worker threads), 255 from an algo's init, the output thread or an algo's own later start
    # (Somavix's merge at its finish); one message everywhere, naming -t, the limit, the fix and
    # the cause, as the run's last line, and nothing left.
    [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && command -v prlimit >/dev/null || exit 77
    # A user of its own (root ignores the limit), since the limit counts every thread of the user.
    uid=60183
    user=(setpriv --reuid=$uid --regid=$uid --clear-groups)
    sv=$here/data/sv
    mkdir out job sv
    cp "$sv"/ref.fa* "$sv"/tumor.bam* "$sv"/normal.bam* sv/
    chmod 777 . out job && chmod 755 sv && chmod 644 sv/*
    "${user[@]}" test -x "$driver" -a -r sv/tumor.bam 2>/dev/null || exit 77
    [ -z "$(ps -L -o lwp= -u $uid)" ] || exit 77
    touch driver.log
    files=$(ls -A)
    seen=""
    for algo in Somavix ReadWriter; do
      args=(--algo ReadWriter out/o.bam)
      [ $algo = ReadWriter ] || args=(--algo Somavix --tumor_sample TUMOR --normal_sample NORMAL out/s.vcf.gz)
      for limit in $(seq 1 12); do
        set +e
        noLeakScan timeout 120 prlimit --nproc=$limit "${user[@]}" "$driver" -t 4 -r sv/ref.fa -i sv/tumor.bam \
          -i sv/normal.bam --temp_dir job "${args[@]}" 2>driver.log
        rc=$?
        set -e
        [ $rc != 0 ] || break
        line=$(tail -n 1 driver.log)
        fix="(-t 4): run with a smaller -t or a higher limit on processes (ulimit -u, now $limit): Resource temporarily unavailable"
        case ${line#Error: driver: Cannot start } in
          "the signal thread: run with a higher limit on processes (ulimit -u, now $limit): Resource temporarily unavailable")
            kind=signal want=1 ;;
          "the progress thread $fix") kind=progress want=1 ;;
          "worker thread "[1-4]" of 4 $fix") kind=worker want=1 ;;
          "the output thread $fix") kind=output want=255 ;;
          "a thread of $algo $fix") kind=$algo want=255 ;;
          *) cat driver.log >&2; fail "$algo, limit $limit: the last line is not the message: $line" ;;
        esac
        [ $rc = $want ] || { cat driver.log >&2; fail "$algo, limit $limit ($kind): status $rc, not $want"; }
        [ -z "$(ls -A out)$(ls -A job)" ] || fail "$algo, limit $limit: left $(ls -A out job)"
        [ "$(ls -A)" = "$files" ] || fail "$algo, limit $limit: left $(ls -A)"
        seen+=" $kind"
      done
      [ $rc = 0 ] || fail "no $algo run under a limit of 12 processes"
      rm -f out/*
    done
    for kind in signal progress worker output Somavix ReadWriter; do
      [[ " $seen " == *" $kind "* ]] || fail "no limit stopped the $kind thread (seen:$seen)"
    done
    ;;
  dev_stdout_to_file)
    # A VCF or GVCF to a descriptor's name that leads to a regular file (standard output redirected),
    # as this user and as an unprivileged one where the test can become it: exit 0 with the whole
    # output, and no index beside the name (/dev/stdout.idx) nor anything else in /dev or TMPDIR.
    asUser=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    users=(self)
    [ "$(id -u)" = 0 ] && "${asUser[@]}" test -x "$driver" -a -r "$bam" -a -r "$ref" -a ! -w /dev 2>/dev/null &&
      users+=(nobody)
    mkdir -m 1777 tmpd out
    export TMPDIR=$PWD/tmpd
    run=(-r "$ref" -i "$bam" -t 2 --interval chr1:1-20000 --algo Zovidudiru)
    "$driver" "${run[@]}" f.vcf 2>driver.log || { cat driver.log >&2; fail "VCF file"; }
    "$driver" "${run[@]}" --emit_mode gvcf f.g.vcf 2>driver.log || { cat driver.log >&2; fail "GVCF file"; }
    for user in "${users[@]}"; do
      as=()
      [ "$user" = self ] || as=("${asUser[@]}")
      # NAME|ALGO ARGS|FILE (the same output as a file)
      while IFS='|' read -r name args file; do
        rc=0
        # The user's own file: a descriptor's name is opened again, with the file's permissions.
        # shellcheck disable=SC2086
        (cd out && "${as[@]}" bash -c 'exec "$@" >got' - "$driver" "${run[@]}" $args "$name") 2>driver.log || rc=$?
        [ $rc = 0 ] || { cat driver.log >&2; fail "$user, $name $args: status $rc"; }
        [ -s out/got ] && cmp -s <(bcftools view -H out/got) <(bcftools view -H "$file") ||
          fail "$user, $name $args: the output differs from $file's"
        left=$(find tmpd out -mindepth 1 ! -path out/got; ls -A /dev | grep -E '^[.]?(stdout|fd)[._]' || true)
        [ -z "$left" ] || fail "$user, $name $args: left: $left"
        rm out/got
      done <<'CASES'
/dev/stdout||f.vcf
/dev/fd/1||f.vcf
/proc/self/fd/1|--emit_mode gvcf|f.g.vcf
/dev/stdout|--emit_mode gvcf|f.g.vcf
CASES
    done
    ;;
  two_outputs_one_descriptor)
    # Two outputs whose names stand for one descriptor, in any spelling (a symlink to one too),
    # through a pipe and to a file: refused before any work, status 1, nothing in the stream.
    ln -s /dev/stdout out.link
    # ARGS|MESSAGE
    while IFS='|' read -r args message; do
      for how in pipe file; do
        rc=0
        if [ $how = pipe ]; then
          # shellcheck disable=SC2086
          noLeakScan "$driver" -r "$ref" -i "$bam" $args 2>driver.log | cat >got || rc=$?
        else
          # shellcheck disable=SC2086
          noLeakScan "$driver" -r "$ref" -i "$bam" $args >got 2>driver.log || rc=$?
        fi
        [ $rc = 1 ] || { cat driver.log >&2; fail "$args ($how): status $rc, not 1"; }
        grep -qF -- "$message" driver.log || { cat driver.log >&2; fail "$args: message"; }
        [ ! -s got ] || fail "$args ($how): written to the stream"
      done
    done <<'CASES'
--algo Zovidudiru /dev/stdout --algo Germlane /dev/stdout|Refusing to write /dev/stdout (output of --algo Germlane): it is standard output, as /dev/stdout (output of --algo Zovidudiru) is, and two outputs in one stream cannot be read apart; give one of them a file name
--algo Zovidudiru /dev/stdout --algo ReadWriter /dev/fd/1|Refusing to write /dev/fd/1 (output of --algo ReadWriter): it is standard output, as /dev/stdout (output of --algo Zovidudiru) is
--algo Zovidudiru --bam_output /proc/self/fd/1 out.link|Refusing to write out.link (output of --algo Zovidudiru): it is standard output, as /proc/self/fd/1 (--algo Zovidudiru --bam_output) is
CASES
    left=$(ls -A | grep -vxE 'out\.link|got|driver\.log' || true)
    [ -z "$left" ] || fail "files left: $left"
    ;;
  stats_algos_to_stream)
    # The algos whose statistics file is named after their output, given a stream: VEverazerava2
    # is refused before any work (status 1; TNfilter needs the file); TNfilter streams its VCF,
    # warns once that no statistics file is written, and writes it where --output_stats names it.
    # Nothing is made in /dev or beside the stream.
    s=$here/data/onco/somatic t=$here/data/onco/tnfilter
    mkfifo ff
    for out in /dev/stdout ff; do
      rc=0
      noLeakScan "$driver" -r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam" --algo VEverazerava2 \
        --tumor_sample TUMOR --normal_sample NORMAL $out 2>driver.log | cat >got || rc=$?
      [ $rc = 1 ] || { cat driver.log >&2; fail "VEverazerava2 to $out: status $rc, not 1"; }
      grep -qF "VEverazerava2: output $out is a stream (a descriptor's name, a device or a FIFO): the statistics file that TNfilter reads is named after the output (OUTPUT.stats) and cannot be written beside a stream; give a file name" \
        driver.log || { cat driver.log >&2; fail "VEverazerava2 to $out: message"; }
      [ ! -s got ] && [ -p ff ] || fail "VEverazerava2 to $out: written"
    done
    # Calls enough for TNfilter to spill its statistics log to a temporary file named after the
    # output: the calls' one SNV copied at every third base.
    python3 - "$s/ref.fa" "$t/tn.vcf.gz" <<'PY' | bgzip >many.vcf.gz
import gzip, sys
seq = "".join(l.strip() for l in open(sys.argv[1]) if not l.startswith(">"))
lines = gzip.open(sys.argv[2], "rt").readlines()
sys.stdout.write("".join(l for l in lines if l.startswith("#")))
snv = next(f for f in (l.split("\t") for l in lines if not l.startswith("#")) if len(f[3]) == len(f[4]) == 1)
for pos in range(1, len(seq) + 1, 3):
    ref = seq[pos - 1].upper()
    snv[1:5] = [str(pos), ".", ref, "G" if ref == "C" else "C"]
    sys.stdout.write("\t".join(snv))
PY
    tabix -p vcf many.vcf.gz && cp "$t/tn.vcf.gz.stats" many.vcf.gz.stats
    filter=(-t 1 -r "$s/ref.fa" --algo TNfilter -v "$PWD/many.vcf.gz" --tumor_sample TUMOR --normal_sample NORMAL)
    "$driver" "${filter[@]}" f.vcf.gz 2>driver.log || { cat driver.log >&2; fail "TNfilter to a file"; }
    # As an unprivileged user where the test can become it (a file in /dev fails there), in a pipeline.
    asUser=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    as=()
    [ "$(id -u)" = 0 ] && "${asUser[@]}" test -x "$driver" -a -r many.vcf.gz -a ! -w /dev 2>/dev/null && as=("${asUser[@]}")
    mkdir -m 1777 out tmpd
    (cd out && TMPDIR=$PWD/../tmpd "${as[@]}" bash -c 'set -o pipefail; "$@" | cat >got' - "$driver" "${filter[@]}" \
      /dev/stdout) 2>driver.log || { cat driver.log >&2; fail "TNfilter to a pipe"; }
    cmp -s <(bcftools view -H out/got) <(bcftools view -H f.vcf.gz) || fail "TNfilter: the streamed VCF differs"
    [ -z "$(ls -A tmpd)" ] && [ "$(ls -A out)" = got ] || fail "TNfilter: left $(ls -A out tmpd)"
    [ "$(grep -c 'Warning: TNfilter: /dev/stdout is not a file: the statistics file named after the output (OUTPUT.stats) is not written; --output_stats FILE writes one' driver.log)" = 1 ] ||
      { cat driver.log >&2; fail "TNfilter: not warned once"; }
    "$driver" "${filter[@]}" --output_stats s.stats /dev/stdout >got 2>driver.log || { cat driver.log >&2; fail "TNfilter --output_stats"; }
    cmp -s s.stats f.vcf.gz.stats || fail "TNfilter: --output_stats differs from the file run's statistics"
    ! grep -q Warning driver.log || { cat driver.log >&2; fail "TNfilter --output_stats: warned"; }
    left=$(ls -A | grep -vxE 'ff|got|out|tmpd|(f|many)\.vcf\.gz(\.tbi|\.stats)?|s\.stats|driver\.log' || true)
    left+=$(ls -A /dev | grep -E '^[.]?(stdout|fd)[._]' || true)
    [ -z "$left" ] || fail "left: $left"
    ;;
  interval_pipe)
    # An interval file of each kind, of the same two intervals, read once through a pipe (<(...)),
    # and one through a FIFO: the intervals and the reads of the plain BED file.
    printf 'chr1\t1000\t50000\nchr2\t100\t30000\n' >t.bed
    { printf '@HD\tVN:1.6\n'; samtools view -H "$bam" | grep '^@SQ'; printf 'chr1\t1001\t50000\t+\ta\nchr2\t101\t30000\t+\tb\n'; } >t.interval_list
    printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t1001\t.\tA\t<DEL>\t.\t.\tEND=50000\nchr2\t101\t.\tA\t<DEL>\t.\t.\tEND=30000\n' >t.vcf
    printf 'chr2:101-30000\nchr1:1001-50000\n' >t.list
    "$driver" -r "$ref" -i "$bam" -t 2 --interval t.bed --algo ReadWriter a.bam 2>a.log || { cat a.log >&2; fail "the file"; }
    [ "$(samtools view -c a.bam)" -gt 0 ] || fail "no reads in the intervals"
    mkfifo fifo
    for f in t.bed t.interval_list t.vcf t.list fifo; do
      if [ $f = fifo ]; then
        cat t.bed >fifo &
        "$driver" -r "$ref" -i "$bam" -t 2 --interval fifo --algo ReadWriter b.bam 2>b.log
      else
        "$driver" -r "$ref" -i "$bam" -t 2 --interval <(cat $f) --algo ReadWriter b.bam 2>b.log
      fi || { cat b.log >&2; fail "$f: through a pipe"; }
      wait
      ! grep -q 'selects no bases' b.log || { cat b.log >&2; fail "$f: read as empty"; }
      [ "$(grep '^contig:' a.log)" = "$(grep '^contig:' b.log)" ] || fail "$f: intervals $(grep '^contig:' b.log)"
      cmp -s <(samtools view a.bam) <(samtools view b.bam) || fail "$f: the reads differ"
    done
    ;;
  tncnv_one_sample)
    # TNcnv given one sample as both tumor and normal: refused before any work with status 1,
    # saying the normal must be another sample, and nothing written. The way out fits the inputs:
    # a mistyped --normal_sample, or the normal's reads under the tumor's SM.
    het=$here/data/cnv/het
    samtools sort --no-PG -o hand.bam "$het/reads.sam" 2>/dev/null && samtools index hand.bam
    samtools view -H hand.bam | sed 's/\tSM:[NX]$/\tSM:T/' >h.sam
    samtools reheader h.sam hand.bam >one.bam && samtools index one.bam
    # BAM|MESSAGE
    while IFS='|' read -r input message; do
      rc=0
      noLeakScan "$driver" -r "$het/ref.fa" -i "$input" --interval "$het/targets.bed" --algo TNcnv --tumor_sample T \
        --normal_sample T --tan_normal "$het/tn.tsv" --cnv "$het/cnv.seg" pre 2>driver.log || rc=$?
      [ $rc = 1 ] || { cat driver.log >&2; fail "$input: status $rc, not 1"; }
      grep -qxF "$message" driver.log || { cat driver.log >&2; fail "$input: message"; }
      left=$(ls -A | grep -vxE '(hand|one)\.bam(\.bai)?|h\.sam|driver\.log' || true)
      [ -z "$left" ] || fail "$input: written: $left"
    done <<'CASES'
hand.bam|TNcnv: the normal must be another sample than the tumor (both are "T"); give --normal_sample the normal's sample name; the input holds samples "N", "T", "X"
one.bam|TNcnv: the normal must be another sample than the tumor (both are "T"); give the normal's read groups another SM, e.g. --replace_rg 'NORMAL_RG=ID:NORMAL_RG\tSM:NORMAL' before the normal's -i; the input holds sample "T"
CASES
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
