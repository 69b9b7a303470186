#!/usr/bin/env bash
# The merges of partial outputs end to end, with bcftools and tabix as the
# independent readers:
#   gvcf_sets      GVCF partial sets merged back equal the unsharded run's
#                  body: the set whose second partial ends in a contig without
#                  records (.g.vcf.gz and .g.vcf), pieces of one and two
#                  shards at a contig's start, a set that does not start at a
#                  contig's start (against the run over its interval);
#   gvcf_groups    Zovidudiru GVCF parts (cut inside a deletion and inside a
#                  reference block) merged in groups, then the groups merged:
#                  the bases covered and the variant records of the one-step
#                  merge and of the unsharded run; a group of an earlier
#                  version (no ranges) merged with a warning; jobs 1 and 3 as
#                  a group refused for the gap;
#   damaged_parts  --merge of damaged small-variant parts (Somavix,
#                  Zovidudiru, GVCFtyper and the test caller): refused naming
#                  the file and the line, no output left, inputs unchanged;
#                  parts that lost lines, compressed and indexed again
#                  (their last line, the open block, all but 32 lines, a
#                  record): refused by the line that ends a job's part; one
#                  of an earlier version without it merged with a warning;
#                  parts cut at a BGZF block boundary, stale indexes (a
#                  plain part's .idx named as not matching it), parts
#                  and outputs of either compression, a BAM or an index
#                  among the parts, a part that does not exist;
#   evidence_parts --merge_sv_data and --merge_sv_mate of damaged evidence
#                  parts, the same way; on a full disk nothing is left; a
#                  stale index only warned about, a plain part merged; parts
#                  of the other kind than the option names merged as the
#                  right option merges them, with one warning;
#   parts_table    each merge (Somavix --merge, Zovidudiru --merge of plain
#                  and of GVCF parts, --merge_sv_data) over parts reversed,
#                  parts on two contigs reversed, a part compressed again by
#                  bgzip: the bytes of the parts merged in order, its index
#                  counting each contig's records; a part whose first record
#                  has POS 0, with a record doubled, with QUAL abc, given
#                  twice, or its copy among the parts, a part whose
#                  ##reference line differs: refused naming the file (and the
#                  line); a refused merge leaves its output folder as it was;
#                  a job's evidence cut at a line end refused;
#   shard_blanks   a --shard list with a blank, a tab and a CR before its
#                  commas: the caller's and Dedup's parts record every range,
#                  the complete layout merges to the one run's outputs, also
#                  again over them, an overlapping job is refused naming the
#                  range; a job's part of the parts' ranges as the output is
#                  refused and kept;
#   repeated_parts one part named twice (QualCal, Dedup, TNsnv --merge_txt and
#                  --merge): refused naming both names, nothing written; a
#                  copy is refused where the parts carry ranges;
#   dedup_parts, qcal_parts
#                  Dedup's partial counter files and QualCal's partial count
#                  files of a job layout (two shards without reads, three
#                  with): the complete layout gives the one-run output; a part
#                  left out, a copy of a part, a damaged part (Dedup: cut at
#                  each line, each line removed or glued to the next, 20
#                  seeded bit flips, a folder; QualCal: 40 seeded single-bit
#                  flips, an impossible count, cut, a folder) refused naming
#                  the part, nothing written; the parts without their ranges
#                  (an earlier version's) merged with a warning; the first
#                  job's part (Dedup: and its part of the version before)
#                  named as the output refused and kept; QualCal's parts
#                  through a pipe refused (it reads them twice); the merge
#                  into a pipe and into a FIFO, under a timeout; the first or
#                  last job left out warned about naming its range (NO_COOR
#                  for Dedup only), a final table given as a part refused as
#                  one; jobs that named their inputs, or a BAM's @RG lines, in
#                  another order merged into the one run's table;
#   tnsnv_text_parts
#                  TNsnv's call statistics and a coverage track of three jobs
#                  over a small interval: each part carries its job's ranges,
#                  output and samples and a checksum after its header lines,
#                  which the one run's text lacks; the complete layout, in any
#                  order, through pipes, into a pipe, as parts of the version
#                  before and as a group merged again, gives the one run's
#                  text; the middle job left out or copied, or of the
#                  samples' roles swapped or another track, is refused, the
#                  first or last left out is warned about, naming the range;
#                  an output name that is a part, or a group holding rows no
#                  part given holds, is refused and kept; the middle part with
#                  each line removed, cut after each line, and 20 seeded bit
#                  flips: refused naming it, or (cut to its header lines or
#                  nothing) merged with a warning naming it.
# Usage: robust_merge_check.sh DRIVER ROOT WORKDIR CASE (DRIVER with the
# test-only algos). Exits 77 without bcftools, bgzip or tabix (dedup_parts and
# qcal_parts: samtools).
set -euo pipefail
export LC_ALL=C
driver=$1 root=$2 work=$3 case=$4
for tool in bcftools bgzip tabix; do command -v $tool >/dev/null || exit 77; done
data=$root/tests/e2e/data
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { tail -20 driver.log >&2; fail "driver $*"; }; }
body() { bcftools view -H "$1"; }
# bcftools reads the file without a word, and a .gz has its index.
valid() {
  bcftools view "$1" >/dev/null 2>view.err || fail "bcftools view $1"
  [ -s view.err ] && { cat view.err >&2; fail "bcftools view warns on $1"; }
  case $1 in *.gz) tabix -l "$1" >/dev/null || fail "no index for $1" ;; esac
}
same() { cmp <(body "$1") <(body "$2") || { diff <(body "$1") <(body "$2") | head >&2; fail "$1 and $2 differ"; }; }
# The runs of positions a GVCF's lines cover, and each reference block that
# overlaps the lines before it; its variant records.
covered() {
  bcftools query -f '%CHROM\t%POS\t%END\t%ALT\n' "$1" | awk -F'\t' -v OFS='\t' '
    $1 != c { if (c != "") print c, s, e; c = $1; s = $2; e = $3; next }
    $4 == "<NON_REF>" && $2 <= e { print "overlap", c, $2 }
    $2 > e + 1 { print c, s, e; s = $2 }
    $3 > e { e = $3 }
    END { if (c != "") print c, s, e }'
}
variants() { bcftools view -H "$1" | awk -F'\t' '$5 != "<NON_REF>"'; }
sameCalls() {
  cmp <(covered "$1") <(covered "$2") || { diff <(covered "$1") <(covered "$2") | head >&2; fail "$1 covers other bases than $2"; }
  cmp <(variants "$1") <(variants "$2") || fail "$1 holds other variant records than $2"
}
# Line number (1-based in the whole file) of the first line matching a
# pattern, and of the nth record.
# (Read whole: a reader that stops early would fail the pipe.)
lineOf() { zcat -f "$1" | awk -v p="$2" '!n && $0 ~ p { n = NR } END { print n }'; }
recordLine() { zcat -f "$1" | awk -v k="$2" '!/^#/ && ++i == k { n = NR } END { print n }'; }
records() { zcat "$1" | grep -v '^#' || true; }
# The index finds each contig's records (a tabix query per contig) and holds
# no wrong count (the writers keep no count metadata, which bcftools then
# says; a bgzip part's index has some). $label and $row name the case.
counted() {
  cmp <(tabix -l "$1") <(records "$1" | cut -f1 | uniq) || fail "$label $row: tabix -l $1"
  for c in $(tabix -l "$1"); do
    [ "$(tabix "$1" "$c" | wc -l)" = "$(records "$1" | awk -v c="$c" '$1 == c' | wc -l)" ] ||
      fail "$label $row: the index of $1 misses records of $c"
  done
  if bcftools index -s "$1" >stats.txt 2>stats.err; then
    cmp <(cut -f1,3 stats.txt) <(records "$1" | cut -f1 | uniq -c | awk -v OFS='\t' '{ print $2, $1 }') ||
      { cat stats.txt >&2; fail "$label $row: the index of $1 miscounts"; }
  else
    grep -q "does not contain any count metadata" stats.err || { cat stats.err >&2; fail "bcftools index -s $1"; }
  fi
}
# refused LABEL TEXT OUTPUT ARGS...: exit status not 0, TEXT in the messages,
# no output or index left, no sanitizer report, the inputs' bytes unchanged.
refused() {
  local label=$1 text=$2 out=$3
  shift 3
  local before
  before=$(md5sum ./*.vcf* 2>/dev/null || true)
  if ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$driver" "$@" 2>run.log; then
    cat run.log >&2
    fail "$label: accepted"
  fi
  grep -qF -- "$text" run.log || { cat run.log >&2; fail "$label: no '$text' in the messages"; }
  ! grep -q "runtime error\|AddressSanitizer\|Assertion" run.log || { cat run.log >&2; fail "$label: sanitizer"; }
  [ ! -e "$out" ] && [ ! -e "$out.tbi" ] && [ ! -e "$out.idx" ] || fail "$label: output left by a refused run"
  [ "$(md5sum ./*.vcf* 2>/dev/null || true)" = "$before" ] || fail "$label: an input changed"
}

case $case in
  gvcf_sets)
    ref=$data/vc_ref.fa bam=$data/vc_reads.bam algo=_TestVariantCaller
    call() { run -r "$ref" -i "$bam" "$@"; }
    gvcf() { local out=$1; shift; call "$@" --algo $algo --emit_mode gvcf "$out"; }
    for ext in g.vcf.gz g.vcf; do
      gvcf full.$ext
      # chr1's last ten bases are one block with no record (kept as the head
      # line that joins the first partial's open block); chr2:1-10 is two
      # blocks and no record, which a .tbi keeps no offset for.
      gvcf a1.$ext --shard chr1:1-7990
      gvcf a2.$ext --shard chr1:7991-8000 --shard chr2:1-10
      gvcf a3.$ext --shard chr2:11-4000 --shard NO_COOR
      run --algo $algo --merge ma.$ext a1.$ext a2.$ext a3.$ext
      valid ma.$ext
      same full.$ext ma.$ext
    done
    # Pieces of one and two shards at chr2's start.
    gvcf c2.g.vcf.gz --shard chr1:7991-8000 --shard chr2:1-2
    gvcf c3.g.vcf.gz --shard chr2:3-5 --shard chr2:6-10
    run --algo $algo --merge mc.g.vcf.gz a1.g.vcf.gz c2.g.vcf.gz c3.g.vcf.gz a3.g.vcf.gz
    same full.g.vcf.gz mc.g.vcf.gz
    # Not from a contig's start: the first block keeps its start.
    gvcf span.g.vcf.gz --interval chr1:7990-8000,chr2:1-169
    gvcf b1.g.vcf.gz --shard chr1:7990-8000 --shard chr2:1-169
    run --algo $algo --merge mb.g.vcf.gz b1.g.vcf.gz
    valid mb.g.vcf.gz
    same span.g.vcf.gz mb.g.vcf.gz
    ;;
  gvcf_groups)
    demo=(-r "$root/demo/ref.fa" -i "$data/demo_subset.bam")
    gvcf() { local out=$1; shift; run "${demo[@]}" "$@" --algo Zovidudiru --emit_mode gvcf "$out"; }
    gvcf full.g.vcf.gz
    # Cut inside the deletion at chr1:8409-8410, at chr1:20000 (inside a
    # block) and inside the block without reads from chr1:40098 on.
    k=0
    for shard in chr1:1-8409 chr1:8410-20000 chr1:20001-200000 chr1:200001-300000,chr2; do
      k=$((k + 1))
      gvcf q$k.g.vcf.gz --shard $shard
    done
    run --algo Zovidudiru --merge one.g.vcf.gz q1.g.vcf.gz q2.g.vcf.gz q3.g.vcf.gz q4.g.vcf.gz
    same full.g.vcf.gz one.g.vcf.gz
    # Each row: the inputs of the last merge; gN... is the merge of parts N...
    # made first (a final file: no block lines, its open blocks as records).
    label=gvcf_groups
    for row in "g1 2 3 4" "g12 3 4" "g123 4" "1 g234" "g12 g34"; do
      inputs=()
      for t in $row; do
        if [ "${t#g}" = "$t" ]; then
          inputs+=(q$t.g.vcf.gz)
          continue
        fi
        parts=()
        for ((i = 1; i < ${#t}; i++)); do parts+=(q${t:i:1}.g.vcf.gz); done
        run --algo Zovidudiru --merge $t.g.vcf.gz "${parts[@]}"
        inputs+=($t.g.vcf.gz)
      done
      run --algo Zovidudiru --merge o.g.vcf.gz "${inputs[@]}"
      valid o.g.vcf.gz
      counted o.g.vcf.gz
      sameCalls o.g.vcf.gz one.g.vcf.gz
      sameCalls o.g.vcf.gz full.g.vcf.gz
      rm -f g*.g.vcf.gz* o.g.vcf.gz*
    done
    # A group merged by an earlier version names its first job's shards
    # only (no Shards value): merged as before, with the one warning, and
    # its output says its ranges are unknown.
    run --algo Zovidudiru --merge g12.g.vcf.gz q1.g.vcf.gz q2.g.vcf.gz
    zcat g12.g.vcf.gz | sed 's/,Shards="[^"]*"//' | bgzip >old12.g.vcf.gz
    tabix -p vcf old12.g.vcf.gz
    run --algo Zovidudiru --merge o.g.vcf.gz old12.g.vcf.gz q3.g.vcf.gz q4.g.vcf.gz
    grep -qF "Warning: Zovidudiru: partial file old12.g.vcf.gz carries no shard ranges" driver.log ||
      { cat driver.log >&2; fail "no warning on a group of an earlier version"; }
    [ "$(zcat o.g.vcf.gz | grep -c '^##QuorvaleCommandLine.Zovidudiru=.*,Shards="unknown">$')" = 1 ] ||
      fail "a merge of parts without ranges does not say so"
    sameCalls o.g.vcf.gz full.g.vcf.gz
    rm -f g12.g.vcf.gz* o.g.vcf.gz*
    # Jobs 1 and 3 merged as they finish: refused for the gap between them.
    refused "jobs 1 and 3" "Zovidudiru: Partial files q1.g.vcf.gz and q3.g.vcf.gz leave a gap: no part holds chr1:8410-20000; a failed job's part is re-run, not left out, and a group merged on its own is a run of neighbouring jobs" \
      g13.g.vcf.gz --algo Zovidudiru --merge g13.g.vcf.gz q3.g.vcf.gz q1.g.vcf.gz
    ;;
  damaged_parts)
    ref=$data/vc_ref.fa bam=$data/vc_reads.bam
    call() { run -r "$ref" -i "$bam" "$@"; }
    call --shard chr1:1-4000 --algo _TestVariantCaller --emit_mode gvcf p1.g.vcf.gz
    call --shard chr1:4001-8000 --shard chr2 --algo _TestVariantCaller --emit_mode gvcf p2.g.vcf.gz
    call --shard chr1:1-4000 --algo _TestVariantCaller v1.vcf.gz
    call --shard chr1:4001-8000 --shard chr2 --algo _TestVariantCaller v2.vcf.gz
    # Line numbers in p2 and v2: chr1's head line, the third record, chr2's
    # first record, the last line.
    head1=$(lineOf p2.g.vcf.gz '^#FGQB')
    rec3=$(recordLine p2.g.vcf.gz 3)
    chr2=$(lineOf p2.g.vcf.gz '^chr2\t')
    last=$(zcat p2.g.vcf.gz | wc -l)
    vrec=$(recordLine v2.vcf.gz 2)
    vlast=$(zcat v2.vcf.gz | wc -l)
    algos=(Somavix Zovidudiru GVCFtyper _TestVariantCaller)
    n=0
    # label | the change (a filter of the part's text) | the part | the text of the refusal
    while IFS='@' read -r label edit part text; do
      rm -f bad.* m.*
      zcat "$part" | eval "$edit" | bgzip >bad.${part#*.}
      # The part's own index: the text is refused before it is used.
      cp "$part.tbi" bad.${part#*.}.tbi
      first=p1.g.vcf.gz
      [ "$part" = v2.vcf.gz ] && first=v1.vcf.gz
      algo=${algos[$((n % ${#algos[@]}))]}
      n=$((n + 1))
      refused "$label" "$algo: Cannot merge file bad.${part#*.}: $text" m.${part#*.} \
        --algo "$algo" --merge m.${part#*.} $first bad.${part#*.}
    done <<CASES
no_contig_line@sed 's/^chr2\t/chrZ\t/'@p2.g.vcf.gz@line $chr2 is on contig chrZ, which has no contig line in the header
head_names_other@awk 'NR == $head1 { sub(/\tchr1\t/, "\tchr2\t") } { print }'@p2.g.vcf.gz@line $head1 is an "#FGQB" block line that ends at
block_in_body@awk 'NR == $head1 { h = \$0; next } { print } NR == $rec3 { print h }'@p2.g.vcf.gz@line $rec3 is an "#FGQB" block line among the lines of contig chr1
column_dropped@awk -F'\t' -v OFS='\t' 'NR == $rec3 { NF = 9 } { print }'@p2.g.vcf.gz@line $rec3 has 9 columns; the "#CHROM" line names 10
nul@awk 'NR == $rec3 { sub(/\t/, "\t\001") } { print }' | tr '\001' '\000'@p2.g.vcf.gz@line $rec3 holds a NUL byte
crlf@sed 's/\$/\r/'@p2.g.vcf.gz@line 1 ends in CR LF: the file has Windows line ends
no_final_newline@head -c -1@p2.g.vcf.gz@line $last has no line end: the file is cut short
cut_last_line@head -c -5@p2.g.vcf.gz@line $last has no line end: the file is cut short
unsorted@awk 'NR == $rec3 { h = \$0; next } { print } NR == $((rec3 + 2)) { print h }'@p2.g.vcf.gz@line $((rec3 + 2)) is out of order: chr1:
header_line_in_body@awk '{ print } NR == $rec3 { print "##INFO=<ID=X,Number=1,Type=Integer,Description=\"x\">" }'@p2.g.vcf.gz@line $((rec3 + 1)) is a header line among the records
variant_column_dropped@awk -F'\t' -v OFS='\t' 'NR == $vrec { NF = 8 } { print }'@v2.vcf.gz@line $vrec has 8 columns; the "#CHROM" line names 10
variant_no_final_newline@head -c -1@v2.vcf.gz@line $vlast has no line end: the file is cut short
CASES
    # Lines lost from a job's part, compressed and indexed again (the index
    # then matches the text): the line that ends the part counts its records
    # and their checksum. Its last line removed (the GVCF's open block would
    # start later), the open block before it, the issue's head -n 32, a
    # record.
    while IFS='@' read -r label edit part text; do
      rm -f bad.*
      zcat "$part" | eval "$edit" | bgzip >bad.${part#*.}
      tabix -p vcf bad.${part#*.}
      first=p1.g.vcf.gz
      [ "$part" = v2.vcf.gz ] && first=v1.vcf.gz
      refused "$label" "Zovidudiru: Cannot merge file bad.${part#*.}: $text" m.${part#*.} \
        --algo Zovidudiru --merge m.${part#*.} $first bad.${part#*.}
    done <<CASES
last_line@head -n -1@p2.g.vcf.gz@it ends at line $((last - 1)) without the "#JOBEND" line
open_block@awk 'NR != $((last - 1))'@p2.g.vcf.gz@line $((last - 1)) is the "#JOBEND" line that ends the job's part: the lines before it do not give its checksum
head_32@head -n 32@v2.vcf.gz@it ends at line 32 without the "#JOBEND" line that its header announces
record@awk 'NR != $vrec'@v2.vcf.gz@line $((vlast - 1)) is the "#JOBEND" line that ends the job's part: it counts
CASES
    # An earlier version's part (neither line): merged as before, with one
    # warning naming it. The index checks below are what such a part (or a
    # group, which has no such line either) meets.
    earlier() { grep -v '^##QuorvaleCommandLine.ShardJob=\|^#JOBEND'; }
    zcat p2.g.vcf.gz | earlier | bgzip >old.g.vcf.gz
    tabix -p vcf old.g.vcf.gz
    run --algo Zovidudiru --merge m.g.vcf.gz p1.g.vcf.gz p2.g.vcf.gz
    run --algo Zovidudiru --merge o.g.vcf.gz p1.g.vcf.gz old.g.vcf.gz
    [ "$(grep -c '"#JOBEND"' driver.log)" = 1 ] && grep -qF "Warning: Zovidudiru: partial file old.g.vcf.gz ends in no \"#JOBEND\" line (written by an earlier version, or a merge's output)" driver.log ||
      { cat driver.log >&2; fail "no warning on a part of an earlier version"; }
    cmp <(zcat m.g.vcf.gz) <(zcat o.g.vcf.gz) || fail "a part of an earlier version merged otherwise"
    rm -f m.g.vcf.gz* o.g.vcf.gz* old.g.vcf.gz*
    # A stale index (a record dropped after indexing): refused, not copied.
    zcat p2.g.vcf.gz | awk "NR != $((head1 + 1))" | earlier | bgzip >bad.g.vcf.gz
    cp p2.g.vcf.gz.tbi bad.g.vcf.gz.tbi
    refused stale_index "The index of file bad.g.vcf.gz does not match it" m.g.vcf.gz \
      --algo Zovidudiru --merge m.g.vcf.gz p1.g.vcf.gz bad.g.vcf.gz
    # A record-less part whose index is stale (its records dropped after
    # indexing): refused by Somavix as by the callers.
    zcat v2.vcf.gz | grep '^#' | earlier | bgzip >bad.vcf.gz
    cp v2.vcf.gz.tbi bad.vcf.gz.tbi
    refused stale_index_no_records "Somavix: The index of file bad.vcf.gz does not match it: contig chr1 has some records in the index, 0 in the file" \
      m.vcf.gz --algo Somavix --merge m.vcf.gz v1.vcf.gz bad.vcf.gz
    # Parts cut at a BGZF block boundary, their last two lines gone: every
    # line left whole, the index of the whole part beside them. (bgzip per
    # piece: a block ends where a piece does.) Without its end-of-file block,
    # and with it put back.
    for part in p2.g.vcf.gz v2.vcf.gz; do
      ext=${part#*.}
      keep=$(($(zcat "$part" | wc -l) - 2))
      rm -f whole.* cut.*
      head -n "$keep" <(zcat "$part") | earlier | bgzip >piece.gz
      { cat piece.gz; zcat "$part" | tail -n +"$((keep + 1))" | bgzip; } >whole.$ext
      tabix -p vcf whole.$ext
      first=p1.g.vcf.gz
      [ "$part" = v2.vcf.gz ] && first=v1.vcf.gz
      # The whole one merges as the part does.
      run --algo Zovidudiru --merge m.$ext $first "$part"
      run --algo Zovidudiru --merge w.$ext $first whole.$ext
      valid w.$ext
      same m.$ext w.$ext
      rm -f m.$ext* w.$ext*
      head -c -28 piece.gz >cut.$ext
      cp whole.$ext.tbi cut.$ext.tbi
      refused "cut_at_block_$ext" "Zovidudiru: Cannot merge file cut.$ext: the BGZF end-of-file marker is absent" \
        m.$ext --algo Zovidudiru --merge m.$ext $first cut.$ext
      cp piece.gz cut.$ext
      refused "cut_at_block_eof_$ext" "Somavix: The index of file cut.$ext does not match it: contig chr2 reaches past the end of the file" \
        m.$ext --algo Somavix --merge m.$ext $first cut.$ext
    done
    rm -f whole.* cut.* piece.gz
    # Parts and output of either compression: the matched pairs merge alike,
    # the mixed ones are refused naming the first part of the other kind,
    # before any part is read.
    call --shard chr1:1-4000 --algo _TestVariantCaller x1.vcf
    call --shard chr1:4001-8000 --shard chr2 --algo _TestVariantCaller x2.vcf
    run --algo GVCFtyper --merge m.vcf.gz v1.vcf.gz v2.vcf.gz
    run --algo GVCFtyper --merge m.vcf x1.vcf x2.vcf
    valid m.vcf.gz
    valid m.vcf
    same m.vcf.gz m.vcf
    rm -f m.vcf*
    while IFS='@' read -r label out parts text; do
      # shellcheck disable=SC2086
      refused "$label" "GVCFtyper: Failed to load index for file $text" $out --algo GVCFtyper --merge $out $parts
      ! grep -q "Failed to open" run.log || { cat run.log >&2; fail "$label: a part was read"; }
    done <<CASES
compressed_into_plain@m.vcf@v1.vcf.gz v2.vcf.gz@v1.vcf.gz: the parts and the output of a merge must both be compressed or both plain, and v1.vcf.gz is compressed while the output m.vcf is plain
plain_into_compressed@m.vcf.gz@x1.vcf x2.vcf@x1.vcf: the parts and the output of a merge must both be compressed or both plain, and x1.vcf is plain while the output m.vcf.gz is compressed
mixed_parts@m.vcf@x1.vcf v2.vcf.gz@v2.vcf.gz: the parts and the output of a merge must both be compressed or both plain
CASES
    # A glob that catches a BAM, or an index, among the parts.
    cp "$bam" part1.bam
    cp v1.vcf.gz part1.vcf.gz
    cp v1.vcf.gz.tbi part1.vcf.gz.tbi
    cp v2.vcf.gz part2.vcf.gz
    refused bam_part "_TestVariantCaller: Failed to load index for file part1.bam: it is a BAM file, not a VCF, and so no part of this merge" \
      calls.vcf.gz --algo _TestVariantCaller --merge calls.vcf.gz part*
    rm part1.bam
    refused index_part "Zovidudiru: Failed to load index for file part1.vcf.gz.tbi: it is not a VCF" \
      calls.vcf.gz --algo Zovidudiru --merge calls.vcf.gz part*
    rm -f part*
    # A part that does not exist: its index is not found, and the part is named as missing.
    while read -r algo out part; do
      refused "missing_part $algo" \
        "$algo: Failed to load index for file nothere.vcf.gz: the partial file nothere.vcf.gz does not exist" \
        $out --algo $algo --merge $out nothere.vcf.gz $part
      grep -qF "Failed to open tabix file nothere.vcf.gz.tbi: No such file or directory" run.log ||
        { cat run.log >&2; fail "missing_part $algo: the index's own message"; }
    done <<CASES
Zovidudiru m.vcf.gz v2.vcf.gz
GVCFtyper m.vcf.gz v2.vcf.gz
Zovidudiru m.g.vcf.gz p2.g.vcf.gz
CASES
    # Plain parts indexed in two kinds (.idx linear and interval tree).
    call --shard chr1:1-4000 --algo _TestVariantCaller w1.vcf
    VCF_INDEX_TYPE=2 call --shard chr1:4001-8000 --shard chr2 --algo _TestVariantCaller w2.vcf
    refused mixed_index_kinds "The index of file w2.vcf is of another kind than the index of the files merged" \
      m.vcf --algo Zovidudiru --merge m.vcf w1.vcf w2.vcf
    # A plain part changed (its last line lost) after its .idx was written.
    head -n -1 x1.vcf >cut1.vcf
    cp x1.vcf.idx cut1.vcf.idx
    refused stale_idx "GVCFtyper: Failed to load index for file cut1.vcf; the index of file cut1.vcf does not match it: index it again" \
      m.vcf --algo GVCFtyper --merge m.vcf cut1.vcf x2.vcf
    # The parts themselves merge.
    run --algo Somavix --merge m.g.vcf.gz p1.g.vcf.gz p2.g.vcf.gz
    valid m.g.vcf.gz
    ;;
  evidence_parts)
    corpus=$root/fuzz/corpus/sv_evidence
    # Two parts of each evidence kind: the lines before and after a cut.
    split() {  # file, lines in the first part, prefix
      { grep '^#' "$1"; grep -v '^#' "$1" | head -n "$2"; } | bgzip >"${3}1.vcf.gz"
      { grep '^#' "$1"; grep -v '^#' "$1" | tail -n +"$(($2 + 1))"; } | bgzip >"${3}2.vcf.gz"
    }
    split "$corpus/data.vcf" 2 d
    split "$corpus/mate.vcf" 3 m
    for k in data:d mate:m; do
      run --algo Somavix --merge_sv_${k%%:*} o.vcf.gz ${k#*:}1.vcf.gz ${k#*:}2.vcf.gz
      tabix -l o.vcf.gz >/dev/null || fail "no index for the merged ${k%%:*} parts"
      cmp <(zcat o.vcf.gz | grep -v '^#') <(grep -v '^#' "$corpus/${k%%:*}.vcf") || fail "--merge_sv_${k%%:*} differs from its parts"
      ! grep -q "look swapped" driver.log || { cat driver.log >&2; fail "--merge_sv_${k%%:*}: a warning on parts of its kind"; }
      mv o.vcf.gz ${k%%:*}.vcf.gz
    done
    # Parts of the other kind than the option names (the two kinds share one
    # header): one warning, and the merge the right option makes.
    while IFS=: read -r option named other parts first; do
      rm -f o.vcf.gz*
      # shellcheck disable=SC2086
      run --algo Somavix --merge_sv_$option o.vcf.gz $parts
      [ "$(grep -c "look swapped" driver.log)" = 1 ] && grep -qxF "Warning: Somavix: 2 of the 2 parts (the first $first) hold $other evidence lines, not the $named evidence lines --merge_sv_$named names: the two kinds look swapped; the parts are merged as given" driver.log ||
        { cat driver.log >&2; fail "--merge_sv_$option of $other parts: no warning"; }
      cmp <(zcat o.vcf.gz) <(zcat $other.vcf.gz) || fail "--merge_sv_$option of $other parts differs from --merge_sv_$other"
    done <<KINDS
mate:mate:data:d2.vcf.gz d1.vcf.gz:d2.vcf.gz
data:data:mate:m1.vcf.gz m2.vcf.gz:m1.vcf.gz
KINDS
    rm -f o.vcf.gz* data.vcf.gz* mate.vcf.gz*
    # The evidence merges read whole parts, never their indexes: an index
    # that no longer matches its part is worth a warning only.
    tabix -p vcf d2.vcf.gz
    zcat d2.vcf.gz | grep '^#' | bgzip >e2.vcf.gz
    cp d2.vcf.gz.tbi e2.vcf.gz.tbi
    run --algo Somavix --merge_sv_data o.vcf.gz d1.vcf.gz e2.vcf.gz
    grep -qF "Warning: Somavix: The index of file e2.vcf.gz does not match it (the merge reads the whole file, not its index): contig x20 has records in the index, none in the file" driver.log ||
      { cat driver.log >&2; fail "no warning on the stale index of e2.vcf.gz"; }
    ! grep -q "look swapped" driver.log || { cat driver.log >&2; fail "a part without lines taken for the other kind"; }
    run --algo Somavix --merge_sv_mate o2.vcf.gz e2.vcf.gz m1.vcf.gz
    ! grep -q "look swapped" driver.log || { cat driver.log >&2; fail "a part without lines taken for the other kind"; }
    rm -f o2.vcf.gz*
    # (The merged file names the shards of both parts.)
    cmp <(zcat o.vcf.gz | grep -v '^##QuorvaleCommandLine') <(zcat d1.vcf.gz | grep -v '^##QuorvaleCommandLine') ||
      fail "--merge_sv_data with a header-only part differs from its other part"
    run --algo Somavix --merge_sv_data o.vcf.gz d1.vcf.gz d2.vcf.gz
    ! grep -q "does not match" driver.log || { cat driver.log >&2; fail "a warning on parts whose indexes match"; }
    # Evidence parts of both kinds merge (read as their bytes are); a cut
    # one and a BAM do not.
    zcat d2.vcf.gz >d2.vcf
    run --algo Somavix --merge_sv_data o.vcf d1.vcf.gz d2.vcf
    cmp <(grep -v '^#' o.vcf) <(grep -v '^#' "$corpus/data.vcf") || fail "--merge_sv_data of a plain part differs"
    rm -f o.vcf* d2.vcf e2.vcf.gz*
    head -c -28 d2.vcf.gz >cut.vcf.gz
    refused evidence_cut "Somavix: Cannot merge file cut.vcf.gz: the BGZF end-of-file marker is absent" o.vcf.gz \
      --algo Somavix --merge_sv_data o.vcf.gz d1.vcf.gz cut.vcf.gz
    cp "$data/vc_reads.bam" reads.bam
    refused evidence_bam "Somavix: Cannot merge file reads.bam: it is a BAM file, not a VCF, and so no part of this merge" o.vcf.gz \
      --algo Somavix --merge_sv_mate o.vcf.gz m1.vcf.gz reads.bam
    rm -f cut.vcf.gz reads.bam
    while IFS='@' read -r label edit mode part text; do
      rm -f bad.vcf.gz*
      zcat "$part" | eval "$edit" | bgzip >bad.vcf.gz
      parts="${part%2.vcf.gz}1.vcf.gz bad.vcf.gz"
      # shellcheck disable=SC2086
      refused "$label" "Somavix: Cannot merge file bad.vcf.gz: $text" o.vcf.gz \
        --algo Somavix --merge_sv_$mode o.vcf.gz $parts
    done <<CASES
nul@awk 'NR == 5 { sub(/;/, ";\001") } { print }' | tr '\001' '\000'@data@d2.vcf.gz@line 5 holds a NUL byte
crlf@sed 's/\$/\r/'@mate@m2.vcf.gz@line 1 ends in CR LF: the file has Windows line ends
no_final_newline@head -c -1@data@d2.vcf.gz@line 6 has no line end: the file is cut short
cut_last_line@head -c -40@mate@m2.vcf.gz@line 7 has no line end: the file is cut short
column_dropped@awk -F'\t' -v OFS='\t' 'NR == 5 { NF = 7 } { print }'@mate@m2.vcf.gz@line 5 has 7 columns; the "#CHROM" line names 8
block_line@awk '{ print } NR == 4 { print "#FGQB\t1\t0\t1\tx20\t1\tA\t1\t1\t0,1,2" }'@data@d2.vcf.gz@line 5 is a header line among the records
unsorted@awk 'NR == 5 { h = \$0; next } { print } NR == 7 { print h }'@mate@m2.vcf.gz@line 7 is out of order: w20:16496 after w20:16530
CASES
    # A full disk (a 16 KiB tmpfs; root only): the merge fails naming the
    # cause and leaves nothing there.
    mkdir full
    if mount -t tmpfs -o size=16k tmpfs full 2>/dev/null; then
      trap 'umount "$work/full" 2>/dev/null; rm -rf "$work"' EXIT
      # Lines that do not compress, far more than the disk holds.
      { grep '^#' "$corpus/data.vcf"
        head -c 150000 /dev/urandom | base64 -w 200 |
          awk -v OFS='\t' '{ print "w20", NR, "*", "*", "*", "*", "*", "end=" NR + 1 ";ref=" $0 }'; } | bgzip >big.vcf.gz
      refused full_disk "No space left on device" full/o.vcf.gz --algo Somavix --merge_sv_data full/o.vcf.gz big.vcf.gz
      [ -z "$(ls -A full)" ] || fail "left on the full disk: $(ls -A full)"
    fi
    ;;
  parts_table)
    demo=(-r "$root/demo/ref.fa" -i "$data/demo_subset.bam")
    s=$data/onco/somatic
    somatic=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
    somavix=(--algo Somavix --tumor_sample TUMOR --normal_sample NORMAL)
    sv=$data/sv
    svpair=(-r "$sv/ref.fa" -i "$sv/tumor.bam" -i "$sv/normal.bam")
    # Zovidudiru's parts, plain and GVCF, of chr1's start, chr1's rest and chr2.
    k=0
    for shard in chr1:1-20000 chr1:20001-300000 chr2; do
      k=$((k + 1))
      run "${demo[@]}" --shard $shard --algo Zovidudiru z$k.vcf.gz --algo Zovidudiru --emit_mode gvcf g$k.g.vcf.gz
    done
    run "${somatic[@]}" --shard w20:1-30000 "${somavix[@]}" --min_tumor_lod 3 --disable_detector sv s1.vcf.gz
    run "${somatic[@]}" --shard w20:30001-60000 "${somavix[@]}" --min_tumor_lod 3 --disable_detector sv s2.vcf.gz
    # Evidence of w20's halves and of x20 (the small-variant parts unused).
    k=0
    for shard in w20:1-15000 w20:15001-30000 x20; do
      k=$((k + 1))
      run -t 2 "${svpair[@]}" --shard $shard "${somavix[@]}" --sv_data_tmp_output d$k.vcf.gz \
        --sv_mate_tmp_output m$k.vcf.gz sv$k.vcf.gz
    done
    # A job's evidence that lost its last lines, compressed and indexed
    # again: refused as cut short, before the solver could call from it.
    zcat d1.vcf.gz | head -n -3 | bgzip >cut.vcf.gz
    tabix -p vcf cut.vcf.gz
    refused evidence_cut "Somavix: Cannot merge file cut.vcf.gz: it ends at line" o.vcf.gz \
      --algo Somavix --merge_sv_data o.vcf.gz cut.vcf.gz d2.vcf.gz d3.vcf.gz
    rm -f cut.vcf.gz*
    # label @ merge arguments @ parts of one contig (in order) @ parts of two contigs @ whose messages
    merges=(
      "somavix@--algo Somavix --merge@s1.vcf.gz s2.vcf.gz@z2.vcf.gz z3.vcf.gz@Somavix"
      "zovidudiru@--algo Zovidudiru --merge@z1.vcf.gz z2.vcf.gz@z2.vcf.gz z3.vcf.gz@Zovidudiru"
      "gvcf@--algo Zovidudiru --merge@g1.g.vcf.gz g2.g.vcf.gz@g2.g.vcf.gz g3.g.vcf.gz@Zovidudiru"
      "sv_data@--algo Somavix --merge_sv_data@d1.vcf.gz d2.vcf.gz@d2.vcf.gz d3.vcf.gz@Somavix"
    )
    merge() {  # output folder, parts...
      local dir=$1
      shift
      rm -rf "$dir" && mkdir "$dir"
      # shellcheck disable=SC2086
      run $args "$dir/o.vcf.gz" "$@"
      [ "$(ls -A "$dir" | paste -sd' ')" = "o.vcf.gz o.vcf.gz.tbi" ] || fail "$label $row: left $(ls -A "$dir")"
      counted "$dir/o.vcf.gz"
      [ "$label" = sv_data ] || valid "$dir/o.vcf.gz"
    }
    # A part changed by an awk program over its lines (the first record, the
    # second one), with the index of the part (it is read before the text).
    edit() {  # part, awk program, new part
      zcat "$1" | awk -F'\t' -v OFS='\t' "!/^#/ { ++r } $2" | bgzip >"$3"
      [ ! -e "$1.tbi" ] || cp "$1.tbi" "$3.tbi"
    }
    for m in "${merges[@]}"; do
      IFS='@' read -r label args one two name <<<"$m"
      read -r a b <<<"$one"
      read -r x y <<<"$two"
      row=in_order
      merge ref "$a" "$b"
      merge ref2 "$x" "$y"
      [ "$(records ref2/o.vcf.gz | cut -f1 | uniq | wc -l)" = 2 ] || fail "$label: the parts do not hold two contigs"
      row=reversed
      merge out "$b" "$a"
      cmp out/o.vcf.gz ref/o.vcf.gz && cmp out/o.vcf.gz.tbi ref/o.vcf.gz.tbi || fail "$label reversed: other bytes"
      row=two_contigs_reversed
      merge out "$y" "$x"
      cmp out/o.vcf.gz ref2/o.vcf.gz && cmp out/o.vcf.gz.tbi ref2/o.vcf.gz.tbi || fail "$label two contigs: other bytes"
      row=bgzip
      # Blocks of bgzip's, not the writer's: bookkeeping lines fall inside them.
      zcat "$a" | bgzip >r.vcf.gz && tabix -f -p vcf r.vcf.gz
      merge out r.vcf.gz "$b"
      cmp <(zcat out/o.vcf.gz) <(zcat ref/o.vcf.gz) || fail "$label bgzip: other text"
      [ "$(zcat out/o.vcf.gz | grep -c '^#FGQB')" = 0 ] || fail "$label bgzip: a block line in the output"
      first=$(recordLine "$a" 1)
      second=$(recordLine "$a" 2)
      while IFS='@' read -r row program text; do
        rm -rf out && mkdir out
        edit "$a" "$program" bad.vcf.gz
        refused "$label $row" "$name: Cannot merge file bad.vcf.gz: $text" out/o.vcf.gz $args out/o.vcf.gz bad.vcf.gz "$b"
        [ -z "$(ls -A out)" ] || fail "$label $row: left $(ls -A out)"
      done <<ROWS
pos0@r == 1 { \$2 = 0 } { print }@line $first has POS 0; positions begin at 1
doubled@{ print } r == 2 { print }@line $((second + 1)) repeats the record before it
qual@r == 1 { \$6 = "abc" } { print }@line $first has QUAL "abc", which is neither "." nor a finite number
ROWS
      rm -rf out && mkdir out
      row=twice
      refused "$label twice" "$name: Partial files $a and $a are the same file: a part is given twice" out/o.vcf.gz \
        $args out/o.vcf.gz "$a" "$b" "$a"
      [ -z "$(ls -A out)" ] || fail "$label twice: left $(ls -A out)"
      row=copy
      cp "$a" "copy.$a"
      [ ! -e "$a.tbi" ] || cp "$a.tbi" "copy.$a.tbi"
      refused "$label copy" "$name: Partial files $a and copy.$a overlap (both hold" out/o.vcf.gz $args out/o.vcf.gz "$a" "$b" "copy.$a"
      [ -z "$(ls -A out)" ] || fail "$label copy: left $(ls -A out)"
      rm -f "copy.$a" "copy.$a.tbi"
      # The second part from a run given -r ./ref.fa: named with the line
      # that differs and the part it was compared with. (The evidence merges
      # compare the contig lines only.)
      [ "$label" = sv_data ] && continue
      row=header
      reference=$(zcat "$a" | grep '^##reference=')
      zcat "$b" | sed 's|^##reference=.*|##reference=file://./ref.fa|' | bgzip >bad.vcf.gz
      tabix -f -p vcf bad.vcf.gz
      n=$(lineOf bad.vcf.gz '^##reference=')
      refused "$label header" "$name: Inconsistent header in file bad.vcf.gz: its line $n \`##reference=file://./ref.fa\` differs from line $n \`$reference\` of file $a" \
        out/o.vcf.gz $args out/o.vcf.gz "$a" bad.vcf.gz
      [ -z "$(ls -A out)" ] || fail "$label header: left $(ls -A out)"
    done
    ;;
  shard_blanks)
    # One --shard argument with a blank, a tab and a CR before its commas,
    # which the recorded command line cannot tell from several arguments:
    # each part records the ranges its job read. The complete layout merges
    # to the one run's outputs; a job whose list overlaps it is refused,
    # naming the range both hold (Dedup's counts would hold it twice).
    reads=(-r "$data/vc_ref.fa" -i "$data/vc_reads.bam")
    run "${reads[@]}" --algo LocusCollector score.vcf.gz
    job() {  # stem, driver options...
      local stem=$1
      shift
      run "${reads[@]}" "$@" --algo _TestVariantCaller "$stem.vcf.gz" \
        --algo Dedup --score_info score.vcf.gz --metrics "$stem.txt" "$stem.bam"
    }
    job full
    job a1 --shard "chr1:1-2000 ,chr1:2001-4000"$'\t'",chr1:4001-6000"$'\r'",chr1:6001-8000"
    job a2 --shard chr2,NO_COOR
    job b2 --shard chr1:6001-8000,chr2,NO_COOR
    grep -qxF '#SHARDS chr1:1-8000' a1.txt || { grep '^#SHARDS' a1.txt >&2 || true; fail "a1.txt records other ranges"; }
    grep -qF 'ShardJob,Shards="chr1:1-8000"' <(zcat a1.vcf.gz) || fail "a1.vcf.gz records other ranges"
    # The same merge again over its own outputs writes them again.
    for k in 1 2; do
      run --algo _TestVariantCaller --merge m.vcf.gz a1.vcf.gz a2.vcf.gz --algo Dedup --merge m.txt a1.txt a2.txt
      grep -q Warning driver.log && { cat driver.log >&2; fail "a warning on the complete layout"; }
      same full.vcf.gz m.vcf.gz
      cmp <(tail -n +2 full.txt) <(tail -n +2 m.txt) || fail "the merged metrics differ from the one run's"
    done
    # A job's part of another layout that held all the parts hold: refused, kept.
    run "${reads[@]}" --shard chr1,chr2,NO_COOR --algo _TestVariantCaller c.vcf.gz
    cp c.vcf.gz kept.vcf.gz
    refused "job part of the same ranges" "_TestVariantCaller: Output file c.vcf.gz holds chr1:1-8000,chr2:1-4000,NO_COOR \
of a sharded run (a job's part, or an earlier merge's output), as the parts given do, but it is a job's part" o.vcf.gz \
      --algo _TestVariantCaller --merge c.vcf.gz a1.vcf.gz a2.vcf.gz
    cmp c.vcf.gz kept.vcf.gz || fail "the job's part named as the output changed"
    refused overlap_vcf "_TestVariantCaller: Partial files a1.vcf.gz and b2.vcf.gz overlap (both hold chr1:6001-8000)" \
      o.vcf.gz --algo _TestVariantCaller --merge o.vcf.gz a1.vcf.gz b2.vcf.gz
    refused overlap_dedup "Dedup: Partial files a1.txt and b2.txt overlap (both hold chr1:6001-8000)" \
      o.txt --algo Dedup --merge o.txt a1.txt b2.txt
    ;;
  repeated_parts)
    # One part named twice (its name again, ./name, a symbolic or a hard
    # link) is refused by every merge, naming both, before anything is
    # written. An equal copy holds the same shard ranges and is refused as
    # an overlap where the parts carry ranges (QualCal's, TNsnv's VCF and
    # text); one without them (a Dedup part of an earlier version) is another
    # part and merges, with a warning that names the two. The TNsnv parts
    # hold no record and no row, which the records' overlap rule cannot catch.
    run -r "$data/vc_ref.fa" -i "$data/vc_reads.bam" --shard chr2 --algo QualCal q.table
    run -r "$data/sv/ref.fa" -i "$data/sv/tumor.bam" -i "$data/sv/normal.bam" --shard x20:1-100 --algo TNsnv \
      --tumor_sample TUMOR --normal_sample NORMAL --call_stats_out c.txt v.vcf.gz
    # (The call statistics: its column header the one line that is no comment.)
    [ -z "$(body v.vcf.gz)" ] && [ "$(grep -vc '^#' c.txt)" = 1 ] || fail "the TNsnv parts hold records"
    # A part of an earlier version: no shard ranges.
    printf '#QuorvaleCommandLine: driver --algo Dedup d.txt\n#LIBRARY libA\n0 duped 3\n0 chimeric_paired 2\n' >d.txt
    # merge arguments @ part @ output @ its other names given after it @
    # what a merge with its copy says: refused with, or warns
    merges=("QualCal --merge@q.table@o.table@q.table@refused:overlap (both hold chr2:"
            "Dedup --merge@d.txt@o.txt@./d.txt@warns:partial files d.txt and copy.d.txt are equal"
            "TNsnv --merge --merge_txt@c.txt@o.txt@link.c.txt@refused:overlap (both hold x20:1-100)"
            "TNsnv --merge@v.vcf.gz@o.vcf.gz@hard.v.vcf.gz v.vcf.gz@refused:overlap (both hold x20:1-100)")
    for m in "${merges[@]}"; do
      IFS='@' read -r args part out names copied <<<"$m"
      name=${args%% *}
      ln -s "$part" "link.$part"
      ln "$part" "hard.$part"
      cp "$part" "copy.$part"
      [ ! -e "$part.tbi" ] || cp "$part.tbi" "copy.$part.tbi"
      for second in $names; do
        # shellcheck disable=SC2086
        refused "$name $second" "$name: Partial files $part and $second are the same file: a part is given twice" \
          "$out" --algo $args "$out" "$part" "$second"
      done
      if [ "${copied%%:*}" = refused ]; then
        # shellcheck disable=SC2086
        refused "$name copy" "Partial files $part and copy.$part ${copied#refused:}" "$out" --algo $args "$out" \
          "$part" "copy.$part"
      else
        # shellcheck disable=SC2086
        run --algo $args "$out" "$part" "copy.$part"
        [ -s "$out" ] || fail "$name: no output from a part and its copy"
        grep -qF -- "${copied#warns:}" driver.log || fail "$name copy: no '${copied#warns:}' in the messages"
      fi
      rm -f "$out" "$out.tbi"
    done
    ;;
  dedup_parts | qcal_parts)
    command -v samtools >/dev/null || exit 77
    reads=(-r "$data/vc_ref.fa" -i "$data/vc_reads.bam")
    if [ "$case" = dedup_parts ]; then
      run "${reads[@]}" --algo LocusCollector score.vcf.gz
      job() {  # output, driver options...
        local out=$1
        shift
        run "${reads[@]}" "$@" --algo Dedup --score_info score.vcf.gz --metrics "$out" "${out%.*}.bam"
      }
      algo=Dedup ext=txt
      # The same metrics but the command line.
      sameOutput() { cmp <(tail -n +2 "$1") <(tail -n +2 "$2") || fail "$1 and $2 differ"; }
      # A file of an earlier version: no range lines, checksum or end line.
      strip() { grep -v '^#SHARDS \|^#CONTIGS \|^#CRC32 \|^#END$' "$1" >"$2"; }
    else
      job() {
        local out=$1
        shift
        # Short cycles: small parts (the reads are 101 bases long).
        run "${reads[@]}" "$@" --algo QualCal --cycle_val_max 110 "$out"
      }
      algo=QualCal ext=table
      sameOutput() { cmp "$1" "$2" || fail "$1 and $2 differ"; }
      strip() { head -c "$(grep -obUa QVSHARDS "$1" | tail -1 | cut -d: -f1)" "$1" >"$2"; }
    fi
    # No read starts before chr1:21: the first two parts hold nothing and
    # are equal but for their ranges.
    one=chr1 two=chr2 half=4000 end=8000
    job full.$ext
    k=0
    for shard in $one:1-10 $one:11-20 $one:21-$half $one:$((half + 1))-$end $two,NO_COOR; do
      k=$((k + 1))
      job p$k.$ext --shard $shard
    done
    strip p1.$ext o1.$ext && strip p2.$ext o2.$ext
    sameOutput o1.$ext o2.$ext
    if [ $algo = Dedup ]; then
      [ -z "$(grep -v '^#' p1.$ext)" ] && [ -n "$(grep -v '^#' p3.$ext)" ] || fail "which parts hold counts"
    fi
    run --algo $algo --merge m.$ext p1.$ext p2.$ext p3.$ext p4.$ext p5.$ext
    grep -q Warning driver.log && { cat driver.log >&2; fail "a warning on the complete layout"; }
    sameOutput full.$ext m.$ext
    rm m.$ext
    refused "$algo gap" "$algo: Partial files p3.$ext and p5.$ext leave a gap: no part holds $one:$((half + 1))-$end;" \
      m.$ext --algo $algo --merge m.$ext p1.$ext p2.$ext p3.$ext p5.$ext
    mkdir copy && cp p3.$ext copy/
    refused "$algo copy" "$algo: Partial files p3.$ext and copy/p3.$ext overlap (both hold $one:21-$half)" \
      m.$ext --algo $algo --merge m.$ext p1.$ext p2.$ext p3.$ext p4.$ext p5.$ext copy/p3.$ext
    # An earlier version's parts: merged as before, with the warning; the
    # equal ones that count something named.
    for k in 3 4 5; do strip p$k.$ext o$k.$ext; done
    run --algo $algo --merge m.$ext o1.$ext o2.$ext o3.$ext o4.$ext o5.$ext
    grep -qF "Warning: $algo: partial files o1.$ext, o2.$ext, o3.$ext, o4.$ext and o5.$ext carry no shard ranges" \
      driver.log || { cat driver.log >&2; fail "no warning on parts without ranges"; }
    [ "$(grep -c Warning driver.log)" = 1 ] || { cat driver.log >&2; fail "warnings on parts without ranges"; }
    sameOutput full.$ext m.$ext
    rm m.$ext
    cp o3.$ext copy/
    run --algo $algo --merge m.$ext o1.$ext o2.$ext o3.$ext copy/o3.$ext o4.$ext o5.$ext
    grep -qF "Warning: $algo: partial files o3.$ext and copy/o3.$ext are equal" driver.log ||
      { cat driver.log >&2; fail "no warning on equal parts"; }
    rm m.$ext
    # Damaged parts, each merged in the place of p3 (QualCal's alone: its
    # parts are larger), two runs at a time: refused naming it (@ in the
    # text stands for its name), nothing written.
    before=(p1.$ext p2.$ext) after=(p4.$ext p5.$ext)
    [ $algo = Dedup ] || before=() after=()
    refusedEach() {  # label, text, damaged parts...
      local label=$1 text=$2 f
      shift 2
      for f in "$@"; do
        (ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$driver" --algo $algo --merge "m.$f" \
          "${before[@]}" "$f" "${after[@]}" 2>"$f.log" && echo ACCEPTED >>"$f.log"
          true) &
        if [ "$(jobs -rp | wc -l)" -ge 2 ]; then wait -n; fi
      done
      wait
      for f in "$@"; do
        ! grep -q "^ACCEPTED" "$f.log" || { cat "$f.log" >&2; fail "$label $f: accepted"; }
        grep -qF -- "${text//@/$f}" "$f.log" || { cat "$f.log" >&2; fail "$label $f: no '${text//@/$f}' in the messages"; }
        ! grep -q "runtime error\|AddressSanitizer\|Assertion" "$f.log" || { cat "$f.log" >&2; fail "$label $f: sanitizer"; }
        [ ! -e "m.$f" ] || fail "$label $f: output left by a refused run"
      done
    }
    mkdir bad.d
    flip() {  # part, seed, output: one bit flipped
      local size at bit byte
      size=$(stat -c %s "$1")
      RANDOM=$2
      at=$(((RANDOM * 32768 + RANDOM) % size))
      bit=$((RANDOM % 8))
      byte=$(od -An -tu1 -j $at -N1 "$1" | tr -d ' ')
      cp "$1" "$3"
      printf "\\$(printf %o $((byte ^ (1 << bit))))" | dd of="$3" bs=1 seek=$at conv=notrunc status=none
      ! cmp -s "$1" "$3" || fail "flip $2 changed nothing"
    }
    if [ $algo = Dedup ]; then
      lines=$(wc -l <p3.$ext)
      cuts=()
      for ((n = 0; n < lines; n++)); do
        head -n $n p3.$ext >cut$n.$ext
        cuts+=(cut$n.$ext)
      done
      refusedEach "cut at each line" "Dedup: cannot read file @: " "${cuts[@]}"
      grep -qF "Dedup: cannot read file cut0.$ext: the file is empty" cut0.$ext.log || fail "the empty part"
      grep -qF "Dedup: cannot read file cut1.$ext: it has no \"#LIBRARY\" line" cut1.$ext.log || fail "the command line alone"
      grep -qF "Dedup: cannot read file cut$((lines - 1)).$ext: its last line is not \"#END\": the file is cut short" \
        cut$((lines - 1)).$ext.log || fail "the part without its last line"
      head -c -1 p3.$ext >noend.$ext
      refusedEach "no final line end" "Dedup: cannot read file @: line $lines has no line end: the file is cut short" noend.$ext
      cp p3.$ext after.$ext && echo "0 reads 5" >>after.$ext
      refusedEach "a line after the end" "Dedup: cannot read file @: line $((lines + 1)) follows the \"#END\" line" after.$ext
      refusedEach folder "Dedup: cannot open file @, Is a directory" bad.d
      # Each line removed, each line glued to the next, seeded bit flips: the
      # checksum (or the lines around it) refuses every one.
      changed=()
      for ((n = 1; n <= lines; n++)); do
        sed "${n}d" p3.$ext >removed$n.$ext
        changed+=(removed$n.$ext)
        if [ $n -lt $lines ]; then
          awk -v n=$n 'NR == n { printf "%s", $0; next } { print }' p3.$ext >glued$n.$ext
          changed+=(glued$n.$ext)
        fi
      done
      for seed in $(seq 1 20); do
        flip p3.$ext $seed flip$seed.$ext
        changed+=(flip$seed.$ext)
      done
      refusedEach "line removed, lines glued or bit flipped" "Dedup: cannot read file @: " "${changed[@]}"
      crc=$(cat removed*.log glued*.log flip*.log | grep -c "do not match its \"#CRC32\" line" || true)
      echo "Dedup: ${#changed[@]} changed parts refused, $crc of them by the checksum"
      [ "$crc" -gt 0 ] || fail "no changed part refused by the checksum"
      rm -f removed* glued* flip*
    else
      flips=()
      for seed in $(seq 1 40); do
        flip p3.$ext $seed flip$seed.$ext
        flips+=(flip$seed.$ext)
      done
      refusedEach "single-bit flip" "File @ " "${flips[@]}"
      crc=$(cat flip*.log | grep -c "its checksum does not match" || true)
      echo "QualCal: 40 single-bit flips refused, $crc of them by the checksum"
      [ "$crc" -gt 0 ] || fail "no flip refused by the checksum"
      rm -f flip*
      # Observations of the first read group's first cell: the lowest 64-bit number.
      at=$(($(grep -obUa RGdemo1 p3.$ext | head -1 | cut -d: -f1) + 7 + 16))
      cp p3.$ext count.$ext
      printf '\0\0\0\0\0\0\0\200' | dd of=count.$ext bs=1 seek=$at conv=notrunc status=none
      refusedEach "impossible count" \
        "File @ holds counts that no run writes: cell 0 of read group RGdemo1 has -9223372036854775808 observations" \
        count.$ext
      head -c -1 p3.$ext >cut.$ext
      : >empty.$ext
      refusedEach "cut or empty" "File @ terminated unexpectedly" cut.$ext empty.$ext
      refusedEach folder "Failed to read file @: Is a directory" bad.d
    fi
    # The output named last, as a glob puts it: the first job's part is
    # refused and kept byte for byte; a merge's output written over again is not.
    cp p1.$ext kept.$ext
    refused "$algo output that is a part" \
      "$algo: Output file p1.$ext holds $one:1-10 of a sharded run (a job's part, or an earlier merge's output), which no part given holds" \
      none.$ext --algo $algo --merge p1.$ext p2.$ext p3.$ext p4.$ext p5.$ext
    cmp p1.$ext kept.$ext || fail "$algo: the part named as the output changed"
    run --algo $algo --merge m.$ext p1.$ext p2.$ext p3.$ext p4.$ext p5.$ext
    run --algo $algo --merge m.$ext p1.$ext p2.$ext p3.$ext p4.$ext p5.$ext
    sameOutput full.$ext m.$ext
    # Into a pipe and a FIFO, which are never read as a part (reading its
    # own pipe, or opening a FIFO for reading, would wait for ever).
    timeout 120 "$driver" --algo $algo --merge /dev/stdout p1.$ext p2.$ext p3.$ext p4.$ext p5.$ext 2>driver.log |
      cat >piped.$ext || { tail driver.log >&2; fail "$algo: the merge into a pipe"; }
    sameOutput full.$ext piped.$ext
    mkfifo fifo
    timeout 120 cat fifo >fifo.$ext &
    timeout 120 "$driver" --algo $algo --merge fifo p1.$ext p2.$ext p3.$ext p4.$ext p5.$ext 2>driver.log ||
      { tail driver.log >&2; fail "$algo: the merge into a FIFO"; }
    wait $! || fail "$algo: the FIFO's reader"
    sameOutput full.$ext fifo.$ext
    rm fifo piped.$ext fifo.$ext
    if [ $algo = Dedup ]; then
      # A part of the version before (range lines, no checksum) as the output.
      grep -v '^#CRC32 \|^#END$' p1.$ext >older.$ext
      cp older.$ext kept.$ext
      refused "Dedup older part as the output" "Dedup: Output file older.$ext holds $one:1-10 of a sharded run" \
        none.$ext --algo Dedup --merge older.$ext p2.$ext p3.$ext p4.$ext p5.$ext
      cmp older.$ext kept.$ext || fail "Dedup: the older part named as the output changed"
    else
      # Each part is read twice: a pipe reads empty the second time.
      refused "QualCal parts through pipes" \
        "terminated unexpectedly; QualCal reads each part twice, so its parts must be regular files" none.$ext \
        --algo QualCal --merge none.$ext <(cat p1.$ext) p2.$ext p3.$ext p4.$ext p5.$ext
    fi
    # The first or the last job left out: merged, the range no part holds
    # named (NO_COOR where the output counts unplaced reads: Dedup's).
    last=$two:1-4000
    [ $algo = QualCal ] || last=$last,NO_COOR
    for left in "p2 p3 p4 p5@$one:1-10" "p1 p2 p3 p4@$last"; do
      parts=() && for k in ${left%@*}; do parts+=($k.$ext); done
      run --algo $algo --merge left.$ext "${parts[@]}"
      grep -qF "Warning: $algo: no part holds ${left#*@}: the merged table counts only the parts' ranges" driver.log ||
        { cat driver.log >&2; fail "$algo: no warning naming ${left#*@}"; }
      rm left.$ext
    done
    # A final table given as a part: named as one.
    if [ $algo = Dedup ]; then
      final="Dedup: cannot read file @: line 2 is not a counter line \"<library index> <counter> <value>\": the file is a final metrics table"
    else
      final="File @ terminated unexpectedly: the file is a final calibration table"
    fi
    for f in full.$ext m.$ext; do
      refused "$algo final table $f" "${final//@/$f}" final.$ext --algo $algo --merge final.$ext $f
    done
    # Jobs that named their inputs, or a BAM's @RG lines, in another order
    # (dup.bam's first 60 kb: rgA and rgB in libA, rgC in libB): libraries and
    # read groups are matched by name, and each layout gives the one run's table.
    dd=$data/dedup
    samtools view -b -o sub.bam "$dd/dup.bam" c1:1-60000
    samtools view -b -o libA.bam -R <(printf 'rgA\nrgB\n') sub.bam
    samtools view -b -o libB.bam -r rgC sub.bam
    { samtools view -H sub.bam | grep -v '^@RG'; samtools view -H sub.bam | grep '^@RG' | tac; } >rev.sam
    samtools reheader rev.sam sub.bam >rev.bam
    for b in sub libA libB rev; do samtools index $b.bam; done
    [ "$(samtools view -H libB.bam | grep -c '^@RG')" = 1 ] || fail "libB.bam holds other read groups than rgC"
    if [ $algo = Dedup ]; then
      run -r "$dd/ref.fa" -i sub.bam --algo LocusCollector sub.score.vcf.gz
      orderJob() {  # output, inputs and shard...
        local out=$1
        shift
        run -r "$dd/ref.fa" "$@" --algo Dedup --score_info sub.score.vcf.gz --metrics "$out" "${out%.*}.bam"
      }
    else
      orderJob() {
        local out=$1
        shift
        run -r "$dd/ref.fa" "$@" --algo QualCal --cycle_val_max 150 "$out"
      }
    fi
    orderJob one.$ext -i sub.bam
    rest=c1:30001-250000,c2,NO_COOR
    orderJob in1.$ext -i libA.bam -i libB.bam --shard c1:1-30000
    orderJob in2.$ext -i libB.bam -i libA.bam --shard $rest
    orderJob rg1.$ext -i sub.bam --shard c1:1-30000
    orderJob rg2.$ext -i rev.bam --shard $rest
    for layout in in rg; do
      run --algo $algo --merge m.$ext $layout"1.$ext" $layout"2.$ext"
      grep -q Warning driver.log && { cat driver.log >&2; fail "$layout: a warning on the complete layout"; }
      sameOutput one.$ext m.$ext
      rm m.$ext
    done
    if [ $algo = Dedup ]; then
      [ "$(grep -m1 '^#LIBRARY' in2.$ext)" = "#LIBRARY libB" ] || fail "job 2 does not number libB first"
    fi
    ;;
  tnsnv_text_parts)
    command -v python3 >/dev/null || exit 77
    # Rows on both contigs: call statistics at w20:15288 and x20:2206 (both
    # in job 2), a track row at every position.
    job() {  # stem, driver options...
      local stem=$1
      shift
      run -r "$data/sv/ref.fa" -i "$data/sv/tumor.bam" -i "$data/sv/normal.bam" \
        --interval w20:15286-15295,x20:2202-2211 "$@" --algo TNsnv ${samples:---tumor_sample TUMOR --normal_sample NORMAL} \
        --call_stats_out "$stem.cs.txt" --stdcov_out "$stem.wig" ${q20:+--q20cov_out $q20} "$stem.vcf.gz"
    }
    job whole
    job j1 --shard w20:1-15287
    job j2 --shard w20:15288-30000,x20:1-2208
    job j3 --shard x20:2209-20000,NO_COOR
    ranges=("w20:1-15287" "w20:15288-30000,x20:1-2208" "x20:2209-20000,NO_COOR")
    # Job 2 again with the samples' roles swapped, and with its Q20 track.
    samples="--tumor_sample NORMAL --normal_sample TUMOR" job sw2 --shard w20:15288-30000,x20:1-2208
    q20=j2.q20.wig job q2 --shard w20:15288-30000,x20:1-2208
    # A part as the version before wrote it: no "#OUTPUT" line.
    earlier() {
      python3 - "$1" "$2" <<'PY'
import re, sys, zlib
t = open(sys.argv[1], "rb").read()
t = re.sub(rb"(?m)^#OUTPUT [^\n]*\n", b"", t, count=1)
c = re.search(rb"(?m)^#CRC32 [0-9a-f]{8}\n", t)
t = t[:c.start()] + b"#CRC32 %08x\n" % zlib.crc32(t[:c.start()] + t[c.end():]) + t[c.end():]
open(sys.argv[2], "wb").write(t)
PY
    }
    # merged OUT PARTS...: exit 0 with the one run's text; the warnings in
    # driver.log.
    merged() {
      local out=$1
      shift
      run --algo TNsnv --merge --merge_txt "$out" "$@"
      cmp "$out" "whole.${out#*.}" || fail "the merge of $* differs from the one run"
    }
    warned() { grep -qF -- "$1" driver.log || { cat driver.log >&2; fail "no '$1' in the messages"; }; }
    for f in cs.txt wig; do
      header=2
      [ $f = cs.txt ] || header=1
      ! grep -q '^#SHARDS \|^#CONTIGS \|^#CRC32 ' whole.$f || fail "the one run's $f carries marks"
      [ "$(grep -v '^#' j2.$f | wc -l)" -gt 2 ] || fail "job 2's $f holds no rows"
      for k in 1 2 3; do
        sed -n "$((header + 1)),$((header + 4))p" j$k.$f | cut -d' ' -f1 | paste -sd, |
          grep -qx '#SHARDS,#CONTIGS,#OUTPUT,#CRC32' || fail "j$k.$f: no marks after its header lines"
        [ "$(sed -n "$((header + 1))p" j$k.$f)" = "#SHARDS ${ranges[k - 1]}" ] || fail "j$k.$f: $(sed -n "$((header + 1))p" j$k.$f)"
      done
      # The complete layout, named in any order; the same merge again over
      # its own output.
      merged m.$f j1.$f j2.$f j3.$f
      ! grep -q Warning driver.log || { cat driver.log >&2; fail "a warning on the complete layout of $f"; }
      merged m.$f j3.$f j1.$f j2.$f
      # Through pipes (read once, as <(zcat part.gz) gives them), into a pipe.
      merged m.$f <(cat j3.$f) <(cat j1.$f) <(cat j2.$f)
      "$driver" --algo TNsnv --merge --merge_txt /dev/stdout j2.$f <(cat j1.$f) j3.$f 2>driver.log |
        cmp - whole.$f || { tail driver.log >&2; fail "the merge of $f into a pipe differs from the one run"; }
      # Parts of the version before, which name no output, beside this one's.
      for k in 1 2 3; do earlier j$k.$f e$k.$f; done
      merged m.$f e1.$f e2.$f e3.$f
      merged m.$f e1.$f j2.$f j3.$f
      ! grep -q Warning driver.log || { cat driver.log >&2; fail "a warning on the earlier parts of $f"; }
      # A group: its merged text carries no ranges, and is taken as a part
      # without them.
      run --algo TNsnv --merge --merge_txt g.$f j2.$f j3.$f
      warned "Warning: TNsnv: no part holds ${ranges[0]}: the merged output holds only the parts' ranges"
      ! grep -q '^#SHARDS ' g.$f || fail "the group's $f carries ranges"
      merged gm.$f j1.$f g.$f
      warned "Warning: TNsnv: partial file g.$f carries no shard ranges"
      # The group named as a later merge's output: its rows tell, it is kept.
      sum=$(md5sum g.$f)
      refused "$f group as the output" "TNsnv: Output file g.$f holds a row at w20:15288, which no part given holds" \
        none.$f --algo TNsnv --merge --merge_txt g.$f j3.$f
      [ "$(md5sum g.$f)" = "$sum" ] || fail "g.$f changed"
      # The first or the last job left out: warned, naming its range (no
      # NO_COOR: no text takes anything from unplaced reads).
      run --algo TNsnv --merge --merge_txt first.$f j2.$f j3.$f
      warned "Warning: TNsnv: no part holds ${ranges[0]}:"
      run --algo TNsnv --merge --merge_txt last.$f j1.$f j2.$f
      warned "Warning: TNsnv: no part holds ${ranges[2]%,NO_COOR}:"
      rm -f m.$f g.$f gm.$f first.$f last.$f e?.$f
      # Job 2's part of the samples' roles swapped, and of another track.
      other=sw2.$f
      [ $f = cs.txt ] || other=j2.q20.wig
      refused "$f of another output" "TNsnv: Partial files j1.$f and $other are parts of different outputs" x.$f \
        --algo TNsnv --merge --merge_txt x.$f j1.$f $other j3.$f
      refused "$f middle left out" \
        "TNsnv: Partial files j1.$f and j3.$f leave a gap: no part holds ${ranges[1]};" x.$f \
        --algo TNsnv --merge --merge_txt x.$f j1.$f j3.$f
      mkdir -p copy && cp j2.$f copy/
      refused "$f copy" "TNsnv: Partial files j2.$f and copy/j2.$f overlap (both hold w20:15288-30000)" x.$f \
        --algo TNsnv --merge --merge_txt x.$f j1.$f j2.$f copy/j2.$f j3.$f
      # The output name forgotten: job 1's part is not written over.
      sum=$(md5sum j1.$f)
      refused "$f output forgotten" \
        "TNsnv: Output file j1.$f holds ${ranges[0]} of a sharded run (a job's part, or an earlier merge's output), which no part given holds" j1.$f.tmp \
        --algo TNsnv --merge --merge_txt j1.$f j2.$f j3.$f
      [ "$(md5sum j1.$f)" = "$sum" ] && [ -z "$(ls -a | grep "^\.\?j1\.$f.")" ] || fail "j1.$f changed"
      # Job 2's part damaged, each merged between jobs 1 and 3, two runs at
      # a time.
      python3 "$root/tests/e2e/text_part_damage.py" j2.$f damaged.$f 0x7E57 20 >damaged.$f.list
      while IFS=$'\t' read -r part kind k; do
        (ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$driver" --algo TNsnv --merge --merge_txt \
          "$part.out" j1.$f "$part" j3.$f 2>"$part.log" || echo "REFUSED $?" >>"$part.log") &
        if [ "$(jobs -rp | wc -l)" -ge 2 ]; then wait -n; fi
      done <damaged.$f.list
      wait
      declare -A count=()
      while IFS=$'\t' read -r part kind k; do
        what="$f $kind $k ($part)"
        ! grep -q "runtime error\|AddressSanitizer\|Assertion" "$part.log" || { cat "$part.log" >&2; fail "$what: sanitizer"; }
        if grep -q '^REFUSED' "$part.log"; then
          grep "^TNsnv: " "$part.log" | grep -qF "$part" || { cat "$part.log" >&2; fail "$what: the refusal does not name it"; }
          [ ! -e "$part.out" ] || fail "$what: output left by a refused merge"
          count[$kind.refused]=$((${count[$kind.refused]:-0} + 1))
        elif cmp -s "$part.out" whole.$f; then
          count[$kind.whole]=$((${count[$kind.whole]:-0} + 1))
        elif [ "$kind" = cut ] && [ "$k" -le $header ] &&
          grep -qF "Warning: TNsnv: partial file $part carries no shard ranges" "$part.log"; then
          # No file tells a part cut to its header lines (or to nothing) from
          # a part of no rows and no ranges, as a merged group can be.
          count[$kind.warned]=$((${count[$kind.warned]:-0} + 1))
        else
          cat "$part.log" >&2
          fail "$what: merged into other text than the one run's"
        fi
        count[$kind]=$((${count[$kind]:-0} + 1))
      done <damaged.$f.list
      for kind in gone cut flip; do
        echo "TNsnv $f: of ${count[$kind]} ($kind) ${count[$kind.refused]:-0} refused, ${count[$kind.whole]:-0} the one" \
          "run's text, ${count[$kind.warned]:-0} merged with a warning"
      done
      [ "${count[cut.warned]:-0}" -le $((header + 1)) ] || fail "$f: more cuts warned about than the header lines allow"
      unset count
      rm -rf damaged.$f
    done
    ;;
  *) fail "unknown case $case" ;;
esac
exit 0
