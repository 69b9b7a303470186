#!/usr/bin/env bash
# End-to-end checks of CRAM output through the ReadWriter algo, with samtools
# as the independent reader and indexer.
# Usage: cram_output_check.sh DRIVER REF BAM WORKDIR CASE [CRAM_PROBE]
# Exits 77 (skipped) when samtools is not on PATH.
set -euo pipefail
driver=$1 ref=$2 bam=$3 work=$4 case=$5 probe=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" -r "$ref" -i "$bam" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
records() { samtools view -T "$ref" "$1"; }
# The .crai must be the one samtools builds over the same file.
sameIndex() {
  samtools index "$1" theirs.crai
  cmp <(zcat "$1.crai") <(zcat theirs.crai) || fail "$1.crai differs from samtools index"
}
# Start of the first data container: the end of the header container.
firstContainer() { zcat "$1.crai" | head -1 | cut -f4; }
noLeftovers() { ! ls ./*tmp* ./*_[0-9]_* 2>/dev/null || fail "temporary files left"; }
# Record counters run on from container to container (parts joined in order).
countersRunOn() {
  [ -n "$probe" ] || return 0
  "$probe" walk "$1" | awk '/^container/ && $14 > 0 { if ($16 != n) bad = 1; n += $14 } END { exit bad }' ||
    fail "$1: record counters do not run on"
}
# Nothing lost against the input: fields, and tags as multisets.
nothingLost() {
  samtools view --no-PG "$bam" >in.sam
  samtools calmd "$bam" "$ref" 2>/dev/null | grep -v '^@' >calmd.sam
  samtools view --no-PG -T "$ref" --input-fmt-option decode_md=0 "$1" >decoded.sam
  python3 "$here/cram_tag_multiset.py" in.sam decoded.sam calmd.sam || fail "$1: records lost"
}
# -t 1 and -t 8: samtools' records and index, the same bytes after the header
# container and the same .crai lines once shifted by its change in size.
threadsAgree() {
  run -t 1 --algo ReadWriter t1.cram
  run -t 8 --algo ReadWriter t8.cram
  samtools quickcheck t1.cram t8.cram || fail quickcheck
  samtools view -C -T "$ref" -o theirs.cram "$bam"
  cmp <(records t1.cram) <(records theirs.cram) || fail "records differ from samtools' CRAM"
  cmp <(records t1.cram) <(records t8.cram) || fail "-t 1 and -t 8 records differ"
  sameIndex t1.cram
  sameIndex t8.cram
  local a b
  a=$(firstContainer t1.cram) b=$(firstContainer t8.cram)
  cmp <(tail -c +$((a + 1)) t1.cram) <(tail -c +$((b + 1)) t8.cram) ||
    fail "-t 1 and -t 8 outputs differ after the header container"
  cmp <(zcat t1.cram.crai | awk -v d=$((b - a)) 'BEGIN { OFS = "\t" } { $4 += d; print }') <(zcat t8.cram.crai) ||
    fail "-t 1 and -t 8 .crai lines differ beyond the shift"
  countersRunOn t8.cram
  nothingLost t8.cram
}

case $case in
  roundtrip | tiny)
    if [ "$case" = tiny ]; then
      # freebayes' NA12878 chr22 slice over its own reference.
      cp "$ref" ref.fa
      samtools faidx ref.fa
      ref=$PWD/ref.fa
    fi
    threadsAgree
    samtools view -H t1.cram | grep -c "^@PG.*ID:quorvale-ReadWriter.*CL:.* --algo ReadWriter t1.cram" >/dev/null || fail "@PG"
    # Read back through the driver.
    "$driver" -r "$ref" -i t8.cram --algo ReadWriter back.bam 2>driver.log || { cat driver.log >&2; fail "read back"; }
    cmp <(samtools view back.bam) <(records t8.cram) || fail "read-back records differ"
    noLeftovers
    ;;
  options)
    # Container cuts follow the shards; the records stay the same.
    run -t 3 --traverse_param 20000 --algo ReadWriter small.cram
    run -t 2 --algo ReadWriter --output_format CRAM plain.out
    cmp <(records small.cram) <(records plain.out) || fail "records differ between shard sizes"
    samtools view -C -T "$ref" -o theirs.cram "$bam"
    cmp <(records plain.out) <(records theirs.cram) || fail "records differ from samtools' CRAM"
    sameIndex small.cram
    [ -f plain.out.crai ] || fail "no index beside --output_format CRAM output"
    for version in 2.1 3.0; do
      run -t 2 --algo ReadWriter \
        --cram_write_options version=$version,compressor=gzip+bzip2+rans,reads_per_slice=500,embed_ref=1 v$version.cram
      samtools quickcheck v$version.cram || fail "quickcheck $version"
      samtools view -H v$version.cram >/dev/null
      [ "$(head -c 6 v$version.cram | tail -c 2 | od -An -tu1 | tr -s ' ')" = " ${version%.*} ${version#*.}" ] ||
        fail "version $version not written"
      cmp <(records v$version.cram) <(records small.cram) || fail "records of version $version"
      sameIndex v$version.cram
    done
    # Small containers: the codec turns some into multi-reference slices,
    # which the index lists per reference.
    run -t 2 --algo ReadWriter --cram_write_options bases_per_container=20000,reads_per_slice=300 cut.cram
    cmp <(records cut.cram) <(records small.cram) || fail "records with bases_per_container"
    sameIndex cut.cram
    [ "$(zcat cut.cram.crai | wc -l)" -gt "$(zcat small.cram.crai | wc -l)" ] || fail "bases_per_container cut nothing"
    run -t 2 --algo ReadWriter --cram_write_options version=2.0 v2.0.cram
    cmp <(records v2.0.cram) <(records small.cram) || fail "records of version 2.0"
    # samtools reads no 1.0; the driver reads it back.
    run -t 2 --algo ReadWriter --cram_write_options version=1.0 v1.0.cram
    "$driver" -r "$ref" -i v1.0.cram --algo ReadWriter back.bam 2>driver.log || { cat driver.log >&2; fail "read 1.0"; }
    cmp <(samtools view back.bam) <(records small.cram) || fail "records of version 1.0"
    noLeftovers
    ;;
  failures)
    expectFailure() {
      local text=$1
      shift
      if "$driver" "$@" 2>err.log; then fail "driver $* succeeded"; fi
      grep -qF "$text" err.log || { cat err.log >&2; fail "no '$text' from driver $*"; }
      ! ls o.cram* 2>/dev/null || fail "output left by driver $*"
      noLeftovers
    }
    expectFailure "CramWriter: cram output requires reference" -i "$bam" --algo ReadWriter o.cram
    expectFailure "cram_write_options: Unknown option keys: colour" -r "$ref" -i "$bam" --algo ReadWriter \
      --cram_write_options colour=red o.cram
    expectFailure "cram_write_options: Invalid version value 9.9" -r "$ref" -i "$bam" --algo ReadWriter \
      --cram_write_options version=9.9 o.cram
    expectFailure "cram_write_options: Invalid reads_per_slice value x" -r "$ref" -i "$bam" --algo ReadWriter \
      --cram_write_options reads_per_slice=x o.cram
    expectFailure "cram_write_options: Invalid bases_per_container value -1" -r "$ref" -i "$bam" --algo ReadWriter \
      --cram_write_options bases_per_container=-1 o.cram
    expectFailure "No such file or directory" -r "$ref" -i "$bam" --algo ReadWriter no/such/dir/o.cram
    expectFailure "No space left on device" -r "$ref" -i "$bam" -t 2 --algo ReadWriter /dev/full
    # A record the encoder refuses fails its container, whole file or part.
    python3 "$here/cram_output_bad_bam.py" "$ref.fai" bad.bam
    for t in 1 3; do
      expectFailure "Failed to encode container" -r "$ref" -i bad.bam -t $t --algo ReadWriter o.cram
    done
    ;;
  contigs)
    # Many short contigs, some without reads, and unmapped reads: one
    # container per reference. The data is made here (fixed seed).
    command -v python3 >/dev/null || exit 77
    python3 - <<'PY'
import random
random.seed(7)
refs = [''.join(random.choice('ACGT') for _ in range(random.randint(1000, 3000))) for _ in range(60)]
with open('ref.fa', 'w') as f:
    for i, s in enumerate(refs):
        f.write('>c%d\n' % i + ''.join(s[j:j + 60] + '\n' for j in range(0, len(s), 60)))
recs = []
for i, s in enumerate(refs):
    for k in range(random.randint(0, 15)):
        p = random.randint(0, len(s) - 50)
        q = list(s[p:p + 50])
        if random.random() < 0.5:
            q[10] = 'A' if q[10] != 'A' else 'C'
        recs.append((i, p, 'r%d_%d' % (i, k), ''.join(q)))
with open('in.sam', 'w') as f:
    f.write('@HD\tVN:1.6\tSO:coordinate\n')
    f.write(''.join('@SQ\tSN:c%d\tLN:%d\n' % (i, len(s)) for i, s in enumerate(refs)))
    f.write('@RG\tID:g\tSM:s\n')
    for i, p, n, q in sorted(recs):
        f.write('%s\t0\tc%d\t%d\t60\t50M\t*\t0\t0\t%s\t%s\tRG:Z:g\n' % (n, i, p + 1, q, 'I' * 50))
    for k in range(30):
        q = ''.join(random.choice('ACGT') for _ in range(40))
        f.write('u%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:g\n' % (k, q, '#' * 40))
PY
    samtools faidx ref.fa
    samtools view -b -o in.bam in.sam
    samtools index in.bam
    ref=$PWD/ref.fa bam=$PWD/in.bam
    threadsAgree
    noLeftovers
    ;;
  simulated)
    # 200 contigs of 1-20 kb, dwgsim pairs aligned with bwa mem, and random
    # unmapped pairs.
    for tool in dwgsim bwa python3; do command -v $tool >/dev/null || exit 77; done
    python3 - <<'PY'
import random
random.seed(5)
with open('ref.fa', 'w') as f:
    for i in range(200):
        s = ''.join(random.choice('ACGT') for _ in range(random.randint(1000, 20000)))
        f.write('>s%d\n' % i + ''.join(s[j:j + 70] + '\n' for j in range(0, len(s), 70)))
with open('u1.fq', 'w') as a, open('u2.fq', 'w') as b:
    for k in range(300):
        for f in (a, b):
            q = ''.join(random.choice('ACGT') for _ in range(100))
            f.write('@rand%d\n%s\n+\n%s\n' % (k, q, 'F' * 100))
PY
    samtools faidx ref.fa
    bwa index ref.fa 2>/dev/null
    dwgsim -z 13 -N 3000 -1 100 -2 100 -y 0 ref.fa sim >/dev/null 2>&1
    { zcat sim.bwa.read1.fastq.gz; cat u1.fq; } >r1.fq
    { zcat sim.bwa.read2.fastq.gz; cat u2.fq; } >r2.fq
    bwa mem -t 2 -R '@RG\tID:sim\tSM:sim' ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -o in.bam - 2>/dev/null
    samtools index in.bam
    ref=$PWD/ref.fa bam=$PWD/in.bam
    threadsAgree
    noLeftovers
    ;;
  indexes)
    # Which index files appear, by CRAM_INDEX_OUTPUT_FORMAT (either case) and
    # by output_index_file; a run that writes none leaves no older index.
    indexFiles() { for f in "$1".crai "$1".bai; do [ ! -e "$f" ] || printf '%s ' "$f"; done; }
    for spec in "unset:o.cram.crai o.cram.bai " "BOTH:o.cram.crai o.cram.bai " "crai:o.cram.crai " "BAI:o.cram.bai " \
      "none:"; do
      value=${spec%%:*} want=${spec#*:}
      rm -f o.cram*
      if [ "$value" = unset ]; then
        run -t 2 --algo ReadWriter o.cram
      else
        touch o.cram.crai o.cram.bai
        CRAM_INDEX_OUTPUT_FORMAT=$value run -t 2 --algo ReadWriter o.cram
      fi
      [ "$(indexFiles o.cram)" = "$want" ] || fail "CRAM_INDEX_OUTPUT_FORMAT=$value gave '$(indexFiles o.cram)'"
      [ ! -f o.cram.crai ] || sameIndex o.cram
      noLeftovers
    done
    if CRAM_INDEX_OUTPUT_FORMAT=XYZ "$driver" -r "$ref" -i "$bam" --algo ReadWriter x.cram 2>err.log; then
      fail "CRAM_INDEX_OUTPUT_FORMAT=XYZ succeeded"
    fi
    grep -qF "Unknown env CRAM_INDEX_OUTPUT_FORMAT val XYZ" err.log || { cat err.log >&2; fail "no XYZ message"; }
    ! ls x.cram* 2>/dev/null || fail "output left by CRAM_INDEX_OUTPUT_FORMAT=XYZ"
    # A name of the user's wins over the variable; any other ending is refused.
    CRAM_INDEX_OUTPUT_FORMAT=none run -t 2 --algo ReadWriter --cram_write_options output_index_file=mine.bai n.cram
    [ -s mine.bai ] && [ -z "$(indexFiles n.cram)" ] || fail "output_index_file=mine.bai"
    if "$driver" -r "$ref" -i "$bam" --algo ReadWriter --cram_write_options output_index_file=i.idx y.cram 2>err.log; then
      fail "output_index_file=i.idx succeeded"
    fi
    grep -qF "Invalid cram index file name i.idx" err.log || { cat err.log >&2; fail "no index name message"; }
    ! ls y.cram* i.idx 2>/dev/null || fail "output left by output_index_file=i.idx"
    noLeftovers
    ;;
  regions)
    # Slices of 1000 reads on both sides keep samtools' 500 region queries short.
    run -t 4 --algo ReadWriter --cram_write_options reads_per_slice=1000 o.cram
    python3 - "$ref.fai" >regions.bed <<'PY'
import random, sys
random.seed(23)
contigs = [(l.split('\t')[0], int(l.split('\t')[1])) for l in open(sys.argv[1])]
out = set()
while len(out) < 500:
    name, length = random.choice(contigs)
    start = random.randrange(0, length)
    out.add((name, start, min(length, start + random.choice([1, 100, 2000, 30000]))))
for r in sorted(out):
    print('%s\t%d\t%d' % r)
PY
    mkdir onlybai
    cp o.cram o.cram.bai onlybai/
    "$driver" -r "$ref" -i o.cram --interval regions.bed --algo ReadWriter crai.bam 2>driver.log || fail "crai run"
    cram_index_crai_first=0 "$driver" -r "$ref" -i onlybai/o.cram --interval regions.bed --algo ReadWriter bai.bam \
      2>driver.log || { cat driver.log >&2; fail "bai run"; }
    diff <(samtools view crai.bam) <(samtools view bai.bam) >/dev/null || fail "the .bai answers other reads"
    [ "$(samtools view -c bai.bam)" = "$(samtools view -c -M -L regions.bed -T "$ref" o.cram)" ] || fail "bai count"
    for r in chr1:1-1 chr2:100000-120000 chr1:150000-150100; do
      cram_index_crai_first=0 "$driver" -r "$ref" -i onlybai/o.cram --interval "$r" --algo ReadWriter r.bam 2>driver.log
      [ "$(samtools view -c r.bam)" = "$(samtools view -c -T "$ref" o.cram "$r")" ] || fail "bai region $r"
    done
    # samtools' region queries: our .crai against its own, and against its CRAM.
    samtools index o.cram theirs.crai
    samtools view -C --output-fmt-option seqs_per_slice=1000 -T "$ref" -o theirs.cram "$bam"
    samtools index theirs.cram
    mapfile -t regions < <(awk '{print $1":"$2+1"-"$3}' regions.bed)
    samtools view -T "$ref" -X o.cram o.cram.crai "${regions[@]}" >ours.sam
    samtools view -T "$ref" -X o.cram theirs.crai "${regions[@]}" | cmp - ours.sam || fail "-X with samtools' .crai"
    samtools view -T "$ref" -X theirs.cram theirs.cram.crai "${regions[@]}" | cmp - ours.sam ||
      fail "-X against samtools' CRAM"
    [ -s ours.sam ] || fail "no reads in the regions"
    ;;
  reproducible)
    # Two runs of one command give the same bytes: the file id is the name
    # given, not the temporary one the output was written under.
    run -t 2 --algo ReadWriter o.cram
    mv o.cram first.cram
    mv o.cram.crai first.cram.crai
    run -t 2 --algo ReadWriter o.cram
    cmp first.cram o.cram || fail "two runs differ"
    cmp first.cram.crai o.cram.crai || fail "two runs' indexes differ"
    [ "$(head -c 26 o.cram | tail -c 20 | tr -d '\0')" = o.cram ] || fail "file id: $(head -c 26 o.cram | od -c)"
    samtools quickcheck o.cram || fail quickcheck
    [ "$(records o.cram | wc -l)" = "$(samtools view -c "$bam")" ] || fail "records lost"
    noLeftovers
    ;;
  *) fail "unknown case $case" ;;
esac
