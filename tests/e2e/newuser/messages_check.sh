#!/usr/bin/env bash
# Inputs without their index, or with the wrong one, and inputs the run
# cannot take as they are: the message names the file, the cause and the way
# out. Usage: messages_check.sh DRIVER SOURCE_DIR WORK_DIR CASE
set -euo pipefail
driver=$1 src=$2 work=$3 case=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the driver, which must fail; its standard error must hold every text.
expectFail() {
  local status=0
  "$driver" "${@:2}" 2>err.log || status=$?
  [ "$status" -ne 0 ] || fail "exit status 0: $(cat err.log)"
  local text
  while IFS= read -r text; do
    [ -z "$text" ] || grep -qF -- "$text" err.log || fail "missing \"$text\" in: $(cat err.log)"
  done <<<"$1"
}

case "$case" in
  bam_index)
    cp "$src/tests/e2e/data/demo_subset.bam" x.bam
    expectFail "Failed to load index file x.bai, No such file or directory (nor x.bam.bai; make the index with: samtools index x.bam)" \
      -r "$src/demo/ref.fa" -i x.bam --algo ReadWriter o.bam
    [ ! -e o.bam ] || fail "o.bam written";;
  fasta_index)
    cp "$src/demo/ref.fa" r.fa
    expectFail "Failed to find FASTA index file for r.fa (make it with: samtools faidx r.fa)" \
      -r r.fa -i "$src/tests/e2e/data/demo_subset.bam" --algo ReadWriter o.bam;;
  vcf_index)
    cp "$src/tests/e2e/data/vc_dbsnp.vcf.gz" d.vcf.gz
    expectFail "Failed to load index for d.vcf.gz (make it with: tabix -p vcf d.vcf.gz)" \
      -r "$src/tests/e2e/data/vc_ref.fa" -i "$src/tests/e2e/data/vc_reads.bam" --algo Zurudurev -d d.vcf.gz o.vcf.gz;;
  bam_name_sorted)
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    samtools sort -n -o x.bam "$src/tests/e2e/data/demo_subset.bam"
    expectFail "x.bam is sorted by queryname (@HD SO:queryname); inputs must be coordinate-sorted: samtools sort" \
      -r "$src/demo/ref.fa" -i x.bam --algo ReadWriter o.bam
    ! grep -q "make the index with" err.log || fail "advice to index a name-sorted BAM: $(cat err.log)"
    [ ! -e o.bam ] || fail "o.bam written";;
  progress_locus)
    # Small shards finish out of order on four threads: the locus of the
    # progress lines still only moves on, in the reference's contig order.
    "$driver" -t 4 --traverse_param 2000 -r "$src/demo/ref.fa" -i "$src/tests/e2e/data/demo_subset.bam" \
      --algo ReadWriter o.bam 2>err.log || fail "run failed: $(cat err.log)"
    grep -c '^progress [0-9]*% @' err.log >/dev/null || fail "no progress line: $(cat err.log)"
    awk -v fai="$src/demo/ref.fa.fai" '
      BEGIN { while ((getline line < fai) > 0) { split(line, f, "\t"); order[f[1]] = ++n } }
      /^progress [0-9]+% @/ {
        split(substr($3, 2), at, ":"); key = order[at[1]] * 1e12 + at[2]
        if (key < last) { print "locus went back: " $0; bad = 1 }
        last = key
      }
      END { exit bad }' err.log || fail "progress locus went back";;
  bam_no_hd | bam_unsorted)
    # A header that does not say coordinate order: the input checks refuse
    # it even once indexed, so the way out is sorting, not indexing.
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    if [ "$case" = bam_no_hd ]; then
      samtools view -H "$src/tests/e2e/data/demo_subset.bam" | grep -v '^@HD' >h.sam
      said="x.bam has no @HD header line"
    else
      samtools view -H "$src/tests/e2e/data/demo_subset.bam" | sed 's/^@HD.*/@HD\tVN:1.6\tSO:unsorted/' >h.sam
      said="x.bam is not sorted by coordinate (@HD SO:unsorted)"
    fi
    samtools reheader h.sam "$src/tests/e2e/data/demo_subset.bam" >x.bam
    expectFail "Failed to load index file x.bai, No such file or directory ($said; inputs must be coordinate-sorted: samtools sort -o sorted.bam x.bam, then samtools index sorted.bam)" \
      -r "$src/demo/ref.fa" -i x.bam --algo ReadWriter o.bam
    ! grep -q "make the index with" err.log || fail "advice to index an unsorted BAM: $(cat err.log)"
    [ ! -e o.bam ] || fail "o.bam written";;
  contig_length)
    # The reference holds a shorter chr2 than the BAM's: the BAM and both lengths.
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    samtools faidx "$src/demo/ref.fa" chr1 chr2:1-100000 | sed 's/^>chr2:1-100000/>chr2/' >r.fa
    samtools faidx r.fa
    expectFail "Contig chr2 has different size in the bam files than in the reference
Contig chr2 is 120000 bases long in $src/tests/e2e/data/demo_subset.bam but 100000 in the reference: give the reference the reads were aligned to" \
      -r r.fa -i "$src/tests/e2e/data/demo_subset.bam" --algo ReadWriter o.bam
    [ ! -e o.bam ] || fail "o.bam written";;
  index_older)
    # The BAM written again after its index: the index's offsets point into
    # other data, and the read error says the index is older.
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    cp "$src/tests/e2e/data/demo_subset.bam" x.bam
    samtools index x.bam
    touch -d '-1 minute' x.bam.bai
    samtools view -b -l 1 -o y.bam x.bam && mv y.bam x.bam
    expectFail "Failed to read x.bam: 
(the index x.bam.bai is older than x.bam: it describes an earlier version of the file; make it again with: samtools index x.bam)" \
      -r "$src/demo/ref.fa" -i x.bam --algo ReadWriter o.bam
    [ ! -e o.bam ] || fail "o.bam written";;
  index_other)
    # The index of another BAM, newer than this one: not a truncated file.
    # Which region fails first (past the end, or inside a block) depends on
    # the threads; either way the message names the index and the way out.
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    cp "$src/tests/e2e/data/demo_subset.bam" small.bam
    samtools index -o small.bam.bai "$src/demo/reads.bam"
    expectFail "Failed to read small.bam: 
small.bam.bai
another file
make the index again with: samtools index small.bam)" -r "$src/demo/ref.fa" -i small.bam --algo ReadWriter o.bam
    ! grep -q "truncated file" err.log || fail "reported as a truncated file: $(cat err.log)"
    # Past the end of the data on one thread: the file ends where a complete one does.
    expectFail "Failed to read small.bam: the file ends, with its end-of-file marker, before the data its index small.bam.bai lists: the index was made for another file, or data was lost from this one (if small.bam is complete, make the index again with: samtools index small.bam)" \
      -t 1 -r "$src/demo/ref.fa" -i small.bam --interval chr2 --algo ReadWriter o.bam
    # The other way round: a block does not start where the index points.
    cp "$src/demo/reads.bam" big.bam
    samtools index -o big.bam.bai "$src/tests/e2e/data/demo_subset.bam"
    expectFail "Failed to read big.bam: 
(the index big.bam.bai may belong to another file: if big.bam itself is intact, make the index again with: samtools index big.bam)" \
      -r "$src/demo/ref.fa" -i big.bam --algo ReadWriter o.bam
    [ ! -e o.bam ] || fail "o.bam written";;
  plain_vcf_index)
    # tabix indexes only compressed files: the advice compresses first.
    zcat "$src/tests/e2e/data/vc_dbsnp.vcf.gz" >d.vcf
    expectFail "Failed to load index for d.vcf (compress and index it: bgzip -c d.vcf > d.vcf.gz && tabix -p vcf d.vcf.gz, then give d.vcf.gz)" \
      -r "$src/tests/e2e/data/vc_ref.fa" -i "$src/tests/e2e/data/vc_reads.bam" --algo Zurudurev -d d.vcf o.vcf.gz
    [ ! -e o.vcf.gz ] || fail "o.vcf.gz written";;
  split_groups_crlf)
    # A split-group file with CRLF line ends reads as with LF ones.
    d=$src/tests/e2e/data/germline/cohort
    printf '# groups\r\nG1\ts1\r\nG2\ts2\r\n' >groups.txt
    "$driver" -r "$d/ref.fa" --interval 20_1000001:1-5000 --algo GVCFtyper --split_by_sample groups.txt o.vcf.gz \
      "$d/s1.g.vcf.gz" "$d/s2.g.vcf.gz" 2>err.log || fail "CRLF split groups refused: $(cat err.log)"
    [ "$(zcat -f G1 | grep '^#CHROM' | cut -f10-)" = s1 ] || fail "group G1: $(zcat -f G1 | grep '^#CHROM')"
    [ "$(zcat -f G2 | grep '^#CHROM' | cut -f10-)" = s2 ] || fail "group G2";;
  tncnv_samples)
    # A sample name the reads do not hold: the names they hold.
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    het=$src/tests/e2e/data/cnv/het
    samtools sort --no-PG -o hand.bam "$het/reads.sam" 2>/dev/null && samtools index hand.bam
    expectFail "Normal sample not found in the input BAM file. The input holds samples \"N\", \"T\", \"X\", not \"Q\"" \
      -r "$het/ref.fa" -i hand.bam --interval "$het/targets.bed" --algo TNcnv --tumor_sample T --normal_sample Q \
      --tan_normal "$het/tn.tsv" --cnv "$het/cnv.seg" pre
    [ ! -e pre.seg ] || fail "pre.seg written";;
  bam_no_read_group)
    # Mapped without a read group (bwa mem without -R), or with reads left out
    # of it: the way out the message gives, run as given, makes an input the
    # run takes.
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    bam=$src/tests/e2e/data/demo_subset.bam
    samtools view -h "$bam" | grep -v '^@RG' | sed 's/\tRG:Z:[^\t]*//' | samtools view -b -o x.bam -
    samtools index x.bam
    fix="samtools addreplacerg -r ID:x -r SM:name -o with_rg.bam x.bam, then samtools index with_rg.bam"
    expectFail "There is no readgroup (@RG) in BAM file x.bam: reads take their sample from their read group; give them one with: $fix" \
      -r "$src/demo/ref.fa" -i x.bam --algo ReadWriter o.bam
    [ ! -e o.bam ] || fail "o.bam written"
    samtools addreplacerg -r ID:x -r SM:name -o with_rg.bam x.bam && samtools index with_rg.bam
    "$driver" -r "$src/demo/ref.fa" -i with_rg.bam --algo ReadWriter o.bam 2>err.log || fail "fixed BAM: $(cat err.log)"
    samtools view -h "$bam" | awk '!/^@/ && ++n == 3 { sub(/\tRG:Z:[^\t]*/, "") } { print }' | samtools view -b -o y.bam -
    samtools index y.bam
    expectFail "from y.bam has no readgroup: reads take their sample from their read group; give them one with: samtools addreplacerg -m orphan_only -R <ID of their @RG> -o with_rg.bam y.bam, then samtools index with_rg.bam" \
      -r "$src/demo/ref.fa" -i y.bam --algo ReadWriter p.bam
    [ ! -e p.bam ] || fail "p.bam written"
    samtools addreplacerg -m orphan_only -R demo1 -o with_rg.bam y.bam && samtools index with_rg.bam
    "$driver" -r "$src/demo/ref.fa" -i with_rg.bam --algo ReadWriter p.bam 2>err.log || fail "fixed orphans: $(cat err.log)"
    # An @RG line without SM: the command given, with the sample's name for
    # "name", gives the line its SM and keeps its other tags and the reads.
    samtools view -H "$bam" | sed '/^@RG/s/\tSM:[^\t]*//' >h.sam
    samtools reheader h.sam "$bam" >z.bam && samtools index z.bam
    fix="samtools addreplacerg -m orphan_only -w -r ID:demo1 -r LB:lib1 -r PL:ILLUMINA -r SM:name -o with_rg.bam z.bam"
    expectFail "Readgroup demo1 from BAM file z.bam has no SM tag: reads take their sample from their read group's SM; give it one with: $fix, then samtools index with_rg.bam
Invalid input BAM files" -r "$src/demo/ref.fa" -i z.bam --algo ReadWriter q.bam
    [ ! -e q.bam ] || fail "q.bam written"
    ${fix/SM:name/SM:DEMO} && samtools index with_rg.bam
    [ "$(samtools view -H with_rg.bam | grep '^@RG' | tr '\t' '\n' | sort | paste -sd' ')" = \
      "@RG ID:demo1 LB:lib1 PL:ILLUMINA SM:DEMO" ] || fail "fixed @RG: $(samtools view -H with_rg.bam | grep '^@RG')"
    "$driver" -r "$src/demo/ref.fa" -i with_rg.bam --algo ReadWriter q.bam 2>err.log || fail "fixed SM: $(cat err.log)"
    cmp <(samtools view "$bam") <(samtools view q.bam) || fail "the reads of the fixed BAM differ";;
  interval_list_no_hd)
    # An interval list without its @HD line is taken for a BED file: the BED
    # reader's messages, then why it was read so and what a Picard list needs.
    printf '@SQ\tSN:chr1\tLN:300000\n@SQ\tSN:chr2\tLN:120000\nchr1\t100\t200\t+\tt1\n' >t.interval_list
    expectFail "Invalid chromStart value SN:chr1 at line 1
Failed to load BED file t.interval_list
Interval file t.interval_list was read as a BED file because it has no \"@HD\" line before its first interval: a Picard interval list needs one as its first line" \
      -r "$src/demo/ref.fa" -i "$src/tests/e2e/data/demo_subset.bam" --interval t.interval_list --algo ReadWriter o.bam
    [ ! -e o.bam ] || fail "o.bam written"
    # A BED file's own errors say nothing of @HD.
    printf 'chr1\tone\t200\n' >t.bed
    expectFail "Invalid chromStart value one at line 1" \
      -r "$src/demo/ref.fa" -i "$src/tests/e2e/data/demo_subset.bam" --interval t.bed --algo ReadWriter o.bam
    ! grep -q '@HD' err.log || fail "a BED file's error blames @HD: $(cat err.log)"
    { printf '@HD\tVN:1.6\n'; cat t.interval_list; } >hd.interval_list
    "$driver" -r "$src/demo/ref.fa" -i "$src/tests/e2e/data/demo_subset.bam" --interval hd.interval_list \
      --algo ReadWriter o.bam 2>err.log || fail "with @HD: $(cat err.log)";;
  somatic_one_sample)
    # The normal's reads under the tumor's SM (a lab that names both files by the patient) and
    # one name for --tumor_sample and --normal_sample: each somatic algo's own text, then the
    # cause and the way out, which run as given (with the normal's read group) makes a run that works.
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    s=$src/tests/e2e/data/onco/somatic
    samtools view -H "$s/normal.bam" | sed '/^@RG/s/\tSM:NORMAL/\tSM:TUMOR/' >h.sam
    samtools reheader h.sam "$s/normal.bam" >n.bam && samtools index n.bam
    cause="; the normal must be another sample than the tumor (both are \"TUMOR\"); give the normal's read groups another SM, e.g. --replace_rg 'NORMAL_RG=ID:NORMAL_RG\tSM:NORMAL' before the normal's -i"
    for algo in VEverazerava2 TNsnv RErovivududa Somavix TNsv; do
      said="$algo: normal sample SM tag \"TUMOR\" is not present in the bam file; the bam file holds sample \"TUMOR\""
      [ $algo != TNsv ] || said="TNsv: normal sample id not initialized"
      expectFail "$said$cause" \
        -r "$s/ref.fa" -i "$s/tumor.bam" -i n.bam --algo $algo --tumor_sample TUMOR --normal_sample TUMOR o.vcf.gz
      [ ! -e o.vcf.gz ] || fail "$algo: o.vcf.gz written"
    done
    "$driver" -r "$s/ref.fa" -i "$s/tumor.bam" --replace_rg 'NORMAL=ID:NORMAL\tSM:NORMAL' -i n.bam --algo TNsnv \
      --tumor_sample TUMOR --normal_sample NORMAL o.vcf.gz 2>err.log || fail "the way out: $(cat err.log)";;
  reference_compressed)
    # bgzipped with its .fai and .gzi (samtools reads it), or gzipped: the reference is read
    # uncompressed; the fix given, run as given, makes one the run takes.
    for tool in samtools bgzip; do command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }; done
    bgzip -c "$src/tests/e2e/data/vc_ref.fa" >b.fa.gz && samtools faidx b.fa.gz
    gzip -c "$src/tests/e2e/data/vc_ref.fa" >g.fa.gz
    for z in b.fa.gz g.fa.gz; do
      expectFail "Error: FASTA: Invalid header at line 1 in $z: the file is compressed, and the reference is read uncompressed: gzip -dc $z > ${z%.gz}; samtools faidx ${z%.gz}, then give -r ${z%.gz}" \
        -r $z -i "$src/tests/e2e/data/vc_reads.bam" --algo Zurudurev o.vcf.gz
      [ ! -e o.vcf.gz ] || fail "o.vcf.gz written"
    done
    gzip -dc b.fa.gz >b.fa && samtools faidx b.fa
    "$driver" -r b.fa -i "$src/tests/e2e/data/vc_reads.bam" --algo Zurudurev o.vcf.gz 2>err.log ||
      fail "the fixed reference: $(cat err.log)";;
  reference_index_stale)
    # The FASTA replaced, its .fai kept: two contigs of one length swapped, or the lines wrapped
    # narrower or wider. Each is refused at the first fetch of a contig (once the algos run:
    # status 255), naming both files; the index made again as told, the run gives the calls.
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    d=$src/tests/e2e/data
    { echo '>chr1'; samtools faidx -n 8000 "$d/vc_ref.fa" chr1 | tail -n 1
      echo '>chr2'; samtools faidx -n 8000 "$d/vc_ref.fa" chr2 | tail -n 1 | tr -d '\n'; printf '%4000s\n' '' | tr ' ' N
    } >one.fa
    samtools faidx -n 60 one.fa chr1 chr2 >r.fa && samtools faidx r.fa && cp r.fa.fai old.fai
    samtools view -H "$d/vc_reads.bam" | sed 's/SN:chr2\tLN:4000/SN:chr2\tLN:8000/' >h.sam
    samtools reheader h.sam "$d/vc_reads.bam" >x.bam && samtools index x.bam
    call() { "$driver" "$@" -r r.fa -i x.bam --algo Zovidudiru o.vcf.gz 2>err.log; }
    call || fail "the first reference: $(cat err.log)"
    calls=$(zcat o.vcf.gz | grep -vc '^#')
    [ "$calls" -gt 0 ] || fail "no calls"
    rm -f o.vcf.gz*
    "$driver" -r r.fa -i x.bam --algo ReadWriter good.cram 2>err.log || fail "good.cram: $(cat err.log)"
    while IFS='|' read -r width order cause; do
      samtools faidx -n "$width" one.fa $order >r.fa && cp old.fai r.fa.fai
      # One thread: chr1 is the contig read first.
      status=0
      call -t 1 || status=$?
      [ "$status" = 255 ] || fail "$width $order: status $status: $(cat err.log)"
      grep -qE "^Error: FASTA index r.fa.fai does not match r.fa at contig chr1: $cause; the index describes an earlier version of the FASTA, or another file: make it again with: samtools faidx r.fa\$" err.log ||
        fail "$width $order: $(cat err.log)"
      [ ! -e o.vcf.gz ] || fail "$width $order: o.vcf.gz written"
    done <<'CASES'
60|chr2 chr1|its first base, at offset 6 as the index says, does not follow its header line >chr1
50|chr1 chr2|its first line of bases does not end after 60 bases as the index says
70|chr1 chr2|its first line of bases does not end after 60 bases as the index says
CASES
    # The other readers of the reference: the Python algo's fetch_ref (no C++ exception may cross
    # the interpreter), a CRAM encoded against it, a CRAM decoded with it.
    samtools faidx -n 50 one.fa chr1 chr2 >r.fa && cp old.fai r.fa.fai
    while IFS='|' read -r what args; do
      status=0
      # shellcheck disable=SC2086
      "$driver" -t 1 -r r.fa $args 2>err.log || status=$?
      [ "$status" = 255 ] || fail "$what: status $status: $(cat err.log)"
      grep -qE "FASTA index r.fa.fai does not match r.fa at contig chr[12]: .*; the index describes an earlier version of the FASTA, or another file: make it again with: samtools faidx r.fa" err.log ||
        fail "$what: $(cat err.log)"
    done <<CASES
python|-i x.bam --algo Python $src/tests/e2e/python/gc.py Algo gc.txt
cram output|-i x.bam --algo ReadWriter o.cram
cram input|-i good.cram --algo ReadWriter o.bam
CASES
    [ ! -e o.cram ] && [ ! -e o.bam ] || fail "an output of a refused run was left"
    samtools faidx r.fa
    call || fail "the index made again: $(cat err.log)"
    [ "$(zcat o.vcf.gz | grep -vc '^#')" = "$calls" ] || fail "calls after the index was made again";;
  sam_input)
    # A SAM given as an input: the message alone, without warnings of a truncated BGZF file.
    command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
    samtools view -h "$src/tests/e2e/data/demo_subset.bam" >s.sam
    expectFail "Error: Failed to load index file s.sam.bai, No such file or directory (s.sam is not a BAM or CRAM file)" \
      -r "$src/demo/ref.fa" -i s.sam --algo ReadWriter o.bam
    ! grep -q "end-of-file marker" err.log || fail "warned of a truncated file: $(cat err.log)"
    [ ! -e o.bam ] || fail "o.bam written";;
  contamination_assessment_table)
    # ContaminationAssessment's table given to TNfilter: named as another algo's table.
    printf 'name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\tconfidence_interval_95_low\tconfidence_interval_95_high\tsites\nMETA\tCEU\t0.990\t1.500\t0.400\t1.300\t1.700\t120\n' >assess.txt
    expectFail "ContaminationTNFilter: contamination CEU of sample META in contamination file assess.txt is not a number in [0, 1): assess.txt is ContaminationAssessment's table (columns name, population, population_fit, contamination, ...), another algo's estimate: --contamination takes the contamination table (columns sample, contamination, error) that ContaminationModel writes to its output path" \
      -r "$src/tests/e2e/data/onco/somatic/ref.fa" --algo TNfilter -v "$src/tests/e2e/data/onco/tnfilter/tn.vcf.gz" \
      --tumor_sample TUMOR --contamination assess.txt o.vcf.gz
    [ ! -e o.vcf.gz ] || fail "o.vcf.gz written";;
  *) fail "unknown case $case";;
esac
echo "ok $case"
