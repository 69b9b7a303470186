#!/usr/bin/env bash
# End-to-end checks of TNsnv: the VCF header (golden), the first lines of the
# call-statistics table and the wiggle tracks, outputs identical for any
# thread count and shard size, the two merge runs, bad inputs that need files
# made on the spot; the coverage tracks against an independent pysam count
# (tnsnv_coverage_oracle.py) and samtools depth (tnsnv_depth_check.py).
# Outputs are read back with bcftools and tabix.
# Usage: tnsnv_check.sh DRIVER DATA WORKDIR CASE SHARED_TESTDATA
# Exits 77 (skipped) without bcftools, tabix or samtools, or without the data a case needs
# (coverage cases: python3 with pysam and scipy; the short-insert set: art_illumina and bwa).
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4 shared=${5:-}
for tool in bcftools tabix samtools; do command -v $tool >/dev/null || exit 77; done
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$here/different_alts_pair.sh"

s=$data/onco/somatic
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")
tn=(--algo TNsnv --tumor_sample TUMOR --normal_sample NORMAL)
wiggles=(stdcov q20cov power tumor_depth normal_depth)
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
# The header as bcftools shows it, with the run's date, command line and paths masked.
header() {
  bcftools view -h "$1" 2>view.log | grep -v '^##bcftools' |
    sed -e 's/Date="[^"]*"/Date="DATE"/' -e 's/CommandLine="[^"]*"/CommandLine="COMMAND"/' -e "s#file://$data/#file://DATA/#"
  [ ! -s view.log ] || fail "bcftools warns on $1: $(cat view.log)"
}
# The header lines as written (bcftools trims trailing blanks of descriptions).
raw_header() { zcat "$1" | grep '^##' | grep -v '^##QuorvaleCommandLine'; }
columns() { bcftools query -l "$1" | paste -sd, -; }
# The seven outputs of a run into directory $1, with the remaining arguments
# for the driver and the array known for the algo.
known=()
all_outputs() {
  local dir=$1
  shift
  mkdir -p "$dir"
  local opts=(--call_stats_out "$dir/cs.txt")
  for w in "${wiggles[@]}"; do opts+=(--${w}_out "$dir/$w.wig"); done
  run "$@" "${tn[@]}" "${known[@]}" "${opts[@]}" "$dir/out.vcf.gz"
}
# Every file of two runs equal: text byte for byte, the VCF after the
# command-line line (it holds the run's own arguments and date).
same_outputs() {
  for f in cs.txt "${wiggles[@]/%/.wig}"; do cmp "$1/$f" "$2/$f" || fail "$f differs between $1 and $2"; done
  cmp <(zcat "$1/out.vcf.gz" | grep -v '^##QuorvaleCommandLine') <(zcat "$2/out.vcf.gz" | grep -v '^##QuorvaleCommandLine') ||
    fail "VCF differs between $1 and $2"
}
cs_first_lines() {
  printf '##quorvle TNsnv\n'
  printf 'contig\tposition\tcontext\tref_allele\talt_allele\ttumor_name\tnormal_name\tscore\t'
  printf 'dbsnp_site\tcovered\tpower\ttumor_power\tnormal_power\tnormal_power_nsp\tnormal_power_wsp\t'
  printf 'total_reads\tmap_Q0_reads\tinit_t_lod\tt_lod_fstar\tt_lod_fstar_forward\tt_lod_fstar_reverse\t'
  printf 'tumor_f\tcontaminant_fraction\tcontaminant_lod\tt_q20_count\tt_ref_count\tt_alt_count\tt_ref_sum\t'
  printf 't_alt_sum\tt_ref_max_mapq\tt_alt_max_mapq\tt_ins_count\tt_del_count\tnormal_best_gt\tinit_n_lod\t'
  printf 'normal_f\tn_q20_count\tn_ref_count\tn_alt_count\tn_ref_sum\tn_alt_sum\tpower_to_detect_positive_strand_artifact\t'
  printf 'power_to_detect_negative_strand_artifact\tstrand_bias_counts\ttumor_alt_fpir_median\ttumor_alt_fpir_mad\t'
  printf 'tumor_alt_rpir_median\ttumor_alt_rpir_mad\tobserved_in_normals_count\tfailure_reasons\tjudgement\n'
}
# A job's text part without the job's ranges and checksum, as an earlier
# version wrote it.
strip_marks() { grep -v '^#SHARDS \|^#CONTIGS \|^#OUTPUT \|^#CRC32 ' "$1"; }
# The rows of a text part: a table's after its column header, a track's
# after its track line.
rows_of() { grep -v '^#' "$1" | tail -n +2; }
# A --merge_txt of the parts $2... refused with message $1, leaving no output.
refused_txt() {
  local message=$1
  shift
  if "$driver" --algo TNsnv --merge --merge_txt x.txt "$@" 2>x.log; then fail "merged $*"; fi
  grep -qF "$message" x.log || fail "$*: $(cat x.log)"
  [ ! -e x.txt ] || fail "output left by a refused merge of $*"
}
# The first lines each output must start with, and hold once.
first_lines_once() {
  local dir=$1
  cmp <(head -2 "$dir/cs.txt") <(cs_first_lines) || fail "$dir/cs.txt first lines"
  [ "$(grep -c '^##quorvle' "$dir/cs.txt")" = 1 ] || fail "$dir/cs.txt repeats its first line"
  [ "$(head -2 "$dir/cs.txt" | tail -1 | tr '\t' '\n' | wc -l)" = 51 ] || fail "call statistics columns"
  for w in "${wiggles[@]}"; do
    [ "$(head -1 "$dir/$w.wig")" = "track type=wiggle_0 name=SomaticCoverage" ] || fail "$dir/$w.wig track line"
    [ "$(grep -c '^track' "$dir/$w.wig")" = 1 ] || fail "$dir/$w.wig repeats its track line"
  done
  [ "$(zcat "$dir/out.vcf.gz" | grep -c '^#CHROM')" = 1 ] || fail "$dir/out.vcf.gz header count"
  tabix -l "$dir/out.vcf.gz" >/dev/null || fail "$dir/out.vcf.gz has no index tabix reads"
}

# The five tracks of a run into directory $1 under the oracle's file names.
tracks() {
  local dir=$1
  shift
  mkdir -p "$dir"
  local opts=()
  for w in "${wiggles[@]}"; do opts+=(--${w}_out "$dir/$w.wig"); done
  run "$@" "${opts[@]}" "$dir/out.vcf.gz"
}
same_tracks() {
  for w in "${wiggles[@]}"; do cmp "$1/$w.wig" "$2/$w.wig" || fail "$w.wig differs between $1 and $2"; done
}
python_with_pysam() {
  py=
  for p in /usr/bin/python3 python3; do "$p" -c 'import pysam, scipy' 2>/dev/null && { py=$p; break; }; done
  [ -n "$py" ] || { echo "no python3 with pysam and scipy: skipped" >&2; exit 77; }
}
# oracle DIR REF BAMS... -- ORACLE ARGS: the oracle's tracks equal the driver's in DIR.
oracle() {
  local dir=$1 ref=$2
  shift 2
  local bams=()
  while [ "$1" != -- ]; do bams+=("$1"); shift; done
  shift
  "$py" "$here/tnsnv_coverage_oracle.py" "$ref" "${bams[@]}" "$@" --out "$dir.oracle" --compare "$dir" ||
    fail "oracle tracks differ from $dir"
}
# A VCF of the first ten somatic truth sites of set $1, as COSMIC.
ten_sites() {
  (bcftools view -h "$1/somatic_truth.vcf.gz"; bcftools view -H "$1/somatic_truth.vcf.gz" | sed -n 1,10p) |
    bgzip > "$2"
  tabix -p vcf "$2"
}

case $case in
  coverage_oracle)
    python_with_pysam
    ten_sites "$s" cosmic10.vcf.gz
    known=(--dbsnp "$s/germline_truth.vcf.gz" --cosmic cosmic10.vcf.gz)
    tracks pair -t 2 "${pair[@]}" "${tn[@]}" "${known[@]}"
    oracle pair "$s/ref.fa" "$s/tumor.bam" "$s/normal.bam" -- --tumor TUMOR --normal NORMAL "${known[@]}"
    for bam in tumor normal; do
      "$py" "$here/tnsnv_depth_check.py" "$s/$bam.bam" "pair/${bam}_depth.wig" w20 || fail "samtools depth of $bam.bam"
    done
    tracks alone -t 2 -r "$s/ref.fa" -i "$s/tumor.bam" --algo TNsnv --tumor_sample TUMOR "${known[@]}"
    oracle alone "$s/ref.fa" "$s/tumor.bam" -- --tumor TUMOR "${known[@]}"
    # The small cases (tests/e2e/data/onco/tnsnv): clips, mates, N, depths, a gap.
    c=$data/onco/tnsnv
    cpair=(-r "$c/ref.fa" -i "$c/tumor.bam" -i "$c/normal.bam")
    csites=(--dbsnp "$c/dbsnp.vcf.gz" --cosmic "$c/cosmic.vcf.gz")
    tracks cases "${cpair[@]}" "${tn[@]}" "${csites[@]}"
    oracle cases "$c/ref.fa" "$c/tumor.bam" "$c/normal.bam" -- --tumor TUMOR --normal NORMAL "${csites[@]}"
    tracks cases_q3 "${cpair[@]}" "${tn[@]}" "${csites[@]}" --min_base_qual 3
    oracle cases_q3 "$c/ref.fa" "$c/tumor.bam" "$c/normal.bam" -- --tumor TUMOR --normal NORMAL "${csites[@]}" \
      --min-base-qual 3
    tracks cases_pon -r "$c/ref.fa" -i "$c/tumor.bam" --algo TNsnv --detect_pon --verbose_wiggle_file "${csites[@]}"
    oracle cases_pon "$c/ref.fa" "$c/tumor.bam" -- --tumor TUMOR "${csites[@]}" --detect-pon --verbose
    ;;
  coverage_short_insert)
    # The fixture again with inserts of 150 +- 20: most mates overlap.
    python_with_pysam
    for tool in art_illumina bwa bgzip; do command -v $tool >/dev/null || exit 77; done
    [ -e /usr/share/doc/vt/examples/ref/20.fa.gz ] || exit 77
    "$data/onco/make_somatic_data.sh" 60000 short --insert 150,20 2>make.log || { cat make.log >&2; fail "short-insert set"; }
    ten_sites short cosmic10.vcf.gz
    sites=(--dbsnp short/germline_truth.vcf.gz --cosmic cosmic10.vcf.gz)
    tracks si -t 2 -r short/ref.fa -i short/tumor.bam -i short/normal.bam "${tn[@]}" "${sites[@]}"
    oracle si short/ref.fa short/tumor.bam short/normal.bam -- --tumor TUMOR --normal NORMAL "${sites[@]}"
    for bam in tumor normal; do
      "$py" "$here/tnsnv_depth_check.py" "short/$bam.bam" "si/${bam}_depth.wig" w20 || fail "samtools depth of $bam.bam"
    done
    ;;
  coverage_threads)
    # Any thread count, shard size or step: the same five tracks.
    known=(--dbsnp "$s/germline_truth.vcf.gz")
    tracks t1 -t 1 --traverse_param 1000000 "${pair[@]}" "${tn[@]}" "${known[@]}"
    [ "$(grep -c '^fixedStep' t1/stdcov.wig)" = 1 ] || fail "fixedStep lines of one block"
    for cfg in "8 50000" "8 10000" "3 10000/700"; do
      set -- $cfg
      d=t$1_${2//\//_}
      tracks "$d" -t "$1" --traverse_param "$2" "${pair[@]}" "${tn[@]}" "${known[@]}"
      same_tracks t1 "$d"
    done
    ;;
  coverage_bad)
    # A FASTA cut short: the window that reads its missing part stops the run,
    # naming reference and contig, and leaves no output.
    c=$data/onco/tnsnv
    head -c 12500 "$c/ref.fa" > cut.fa
    cp "$c/ref.fa.fai" cut.fa.fai
    if "$driver" -r cut.fa -i "$c/tumor.bam" -i "$c/normal.bam" "${tn[@]}" --stdcov_out x.wig x.vcf.gz 2>x.log; then
      fail "truncated reference accepted"
    fi
    grep -qF "TNsnv: failed to read contig c2 from reference cut.fa" x.log || fail "$(cat x.log)"
    [ ! -e x.vcf.gz ] && [ ! -e x.wig ] || fail "output left by a truncated reference"
    # c1 alone reads none of the missing part.
    run -r cut.fa -i "$c/tumor.bam" -i "$c/normal.bam" --interval c1 "${tn[@]}" --stdcov_out c1.wig c1.vcf.gz
    [ "$(grep -c '^[01]$' c1.wig)" -gt 1000 ] || fail "c1 rows"
    # A read without read group: the input is refused by name.
    if "$driver" -r "$c/ref.fa" -i "$c/norg.bam" --algo TNsnv --tumor_sample TUMOR y.vcf.gz 2>y.log; then
      fail "read without read group accepted"
    fi
    grep -qF "Read norg from $c/norg.bam has no readgroup" y.log || fail "$(cat y.log)"
    [ ! -e y.vcf.gz ] || fail "output left by a read without read group"
    ;;
  header)
    known=(--dbsnp "$s/germline_truth.vcf.gz")
    all_outputs o "${pair[@]}"
    header o/out.vcf.gz > got.txt
    diff got.txt "$data/onco/tnsnv_header.txt" >&2 || fail "header differs from tnsnv_header.txt"
    # bcftools shows its own PASS text; the file carries ours.
    zcat o/out.vcf.gz | grep -x '##FILTER=<ID=PASS,Description="Accept as a confident somatic mutation">' >/dev/null ||
      fail "PASS description"
    zcat o/out.vcf.gz | grep '^##QuorvaleCommandLine.TNsnv=<ID=TNsnv,Version="quorvale-genomics-202010.02",Date="[0-9-]*T[0-9:]*Z",CommandLine="' >/dev/null ||
      fail "command-line line"
    [ "$(bcftools view -H o/out.vcf.gz | wc -l)" -gt 0 ] || fail "no records written"
    first_lines_once o
    for w in "${wiggles[@]}"; do [ "$(grep -c '^[0-9]' "o/$w.wig")" = 59998 ] || fail "rows in $w.wig"; done
    # more_info_in_vcf: 12 FILTER, 3 FORMAT and 2 INFO lines more, failures in bit order.
    run "${pair[@]}" "${tn[@]}" --more_info_in_vcf m.vcf.gz
    raw_header m.vcf.gz | grep -vxF -f <(raw_header o/out.vcf.gz) > more.txt || true
    cat > want.txt <<'EOF'
##FILTER=<ID=fstar_tumor_lod,Description="Rejected due to low fstar tumor lod">
##FILTER=<ID=nearby_gap_events,Description="Rejected due to nearby indels">
##FILTER=<ID=possible_contamination,Description="Rejected due to possible contamination">
##FILTER=<ID=germline_risk,Description="Rejected due to germline risk">
##FILTER=<ID=normal_lod,Description="Rejected due to low normal lod">
##FILTER=<ID=alt_allele_in_normal,Description="Rejected due to alt allele in normal">
##FILTER=<ID=clustered_read_position,Description="Rejected due to clustered read position">
##FILTER=<ID=strand_artifact,Description="Rejected due to strand artifact">
##FILTER=<ID=poor_mapping_region_mapq0,Description="Rejected due to too many mapq0 reads in poor_mapping_region">
##FILTER=<ID=poor_mapping_region_alternate_allele_mapq,Description="Rejected due to low alternate_allele_mapq in poor_mapping_region">
##FILTER=<ID=seen_in_panel_of_normals,Description="Rejected due to panel_of_normals has the same variant">
##FILTER=<ID=triallelic_site,Description="Rejected due to triallelic site">
##FORMAT=<ID=RLOWBQ,Number=1,Type=Float,Description="ratio of low base quality < 5 ">
##FORMAT=<ID=RMAPQ0,Number=1,Type=Float,Description="ratio of mapq0 reads ">
##FORMAT=<ID=RSC,Number=1,Type=Float,Description="ratio of softclip reads ">
##INFO=<ID=NLOD,Number=1,Type=Float,Description="Normal LOD score">
##INFO=<ID=TLOD,Number=1,Type=Float,Description="Tumor LOD score">
EOF
    diff more.txt want.txt >&2 || fail "more_info_in_vcf lines"
    # Tumor only: one column. The assembly follows the reference's path.
    mkdir hg19
    cp "$s/ref.fa" hg19/ref.fa
    samtools faidx hg19/ref.fa
    run -r hg19/ref.fa -i "$s/tumor.bam" --algo TNsnv --tumor_sample TUMOR t.vcf.gz
    [ "$(columns t.vcf.gz)" = TUMOR ] || fail "tumor-only columns $(columns t.vcf.gz)"
    header t.vcf.gz | grep -x '##contig=<ID=w20,length=60000,assembly=hg19>' >/dev/null || fail "assembly from the path"
    ;;
  shards)
    # Small shards on 8 threads and one thread: every output equal, first
    # lines once, no part left in the job's temporary directory.
    mkdir tmp1 tmp8
    known=(--dbsnp "$s/germline_truth.vcf.gz" --cosmic "$s/given.vcf.gz" --pon "$s/pon.vcf.gz" --pon "$s/pon.vcf.gz")
    all_outputs t8 --temp_dir "$PWD/tmp8" -t 8 --traverse_param 10000 "${pair[@]}"
    all_outputs t1 --temp_dir "$PWD/tmp1" -t 1 "${pair[@]}"
    [ -z "$(find tmp1 tmp8 -mindepth 1)" ] || fail "parts left: $(find tmp1 tmp8 -mindepth 1)"
    first_lines_once t8
    same_outputs t1 t8
    # Without a temporary directory the parts live beside the outputs and go too.
    all_outputs beside -t 4 --traverse_param 7000 "${pair[@]}"
    known=()
    [ "$(ls beside | wc -l)" = 8 ] || fail "parts left beside the outputs: $(ls beside)"
    same_outputs t1 beside
    ;;
  merge)
    # Parts cut by bcftools from one VCF give the body bcftools concat gives
    # (cut by POS, as shards are: -r would put a deletion across the cut in
    # both, and the merge refuses parts that overlap).
    v=$s/germline_truth.vcf.gz
    bcftools view --no-version -t w20:1-30000 -Oz -o p1.vcf.gz "$v"
    bcftools view --no-version -t w20:30001-60000 -Oz -o p2.vcf.gz "$v"
    tabix p1.vcf.gz
    tabix p2.vcf.gz
    [ "$(bcftools view -H p2.vcf.gz | wc -l)" -gt 0 ] || fail "empty second part"
    run --algo TNsnv --merge m.vcf.gz p1.vcf.gz p2.vcf.gz
    grep -q '^output file size: [0-9]' driver.log || fail "merge run statistics"
    bcftools concat --no-version p1.vcf.gz p2.vcf.gz 2>/dev/null > c.vcf
    cmp <(bcftools view -H c.vcf) <(bcftools view -H m.vcf.gz) || fail "merged body differs from bcftools concat"
    [ "$(tabix -l m.vcf.gz)" = w20 ] || fail "merged index"
    # The later of --merge_txt and --merge_vcf decides.
    run --algo TNsnv --merge_txt --merge --merge_vcf m2.vcf.gz p1.vcf.gz p2.vcf.gz
    cmp <(bcftools view -H m.vcf.gz) <(bcftools view -H m2.vcf.gz) || fail "merge_vcf after merge_txt"
    # --shard runs then the two merges give the outputs of one run.
    all_outputs whole "${pair[@]}"
    all_outputs s1 --shard w20:1-20000 "${pair[@]}"
    all_outputs s2 --shard w20:20001-45000 --shard w20:45001-60000 "${pair[@]}"
    run --algo TNsnv --merge sm.vcf.gz s1/out.vcf.gz s2/out.vcf.gz
    cmp <(header whole/out.vcf.gz | grep -v '^##QuorvaleCommandLine') <(header sm.vcf.gz | grep -v '^##QuorvaleCommandLine') ||
      fail "merged shard header"
    cmp <(bcftools view -H whole/out.vcf.gz) <(bcftools view -H sm.vcf.gz) || fail "merged shard records"
    # Call-statistics parts: the first whole, later ones without their two
    # header lines; an empty part contributes nothing, but no job writes one:
    # said, naming it.
    : > empty.txt
    run --algo TNsnv --merge --merge_txt scs.txt s1/cs.txt empty.txt s2/cs.txt
    cmp scs.txt whole/cs.txt || fail "merged shard call statistics"
    grep -qF "Warning: TNsnv: partial file empty.txt is empty and contributes nothing" driver.log ||
      fail "empty part: $(cat driver.log)"
    [ "$(rows_of s1/cs.txt | wc -l)" -gt 1 ] && [ "$(rows_of s2/cs.txt | wc -l)" -gt 1 ] || fail "parts without rows"
    # Damaged parts are refused by name and line, and nothing is written: two
    # rows joined by a lost line end (the first row, line 7: after the two
    # header lines and the job's ranges, output and checksum), another column
    # header;
    # parts whose rows interleave overlap (parts without ranges: with them
    # the two would overlap by their ranges).
    awk 'NR == 7 { printf "%s\t", $0; next } 1' s2/cs.txt > glued.txt
    refused_txt "TNsnv: glued.txt: line 7: a row of 102 columns, where the header has 51" s1/cs.txt glued.txt
    sed '2s/judgement$/verdict/' s2/cs.txt > header.txt
    refused_txt "TNsnv: line 2 of header.txt, the column header, differs from line 2 of s1/cs.txt" s1/cs.txt header.txt
    strip_marks s1/cs.txt | awk 'NR <= 2 || NR % 2' > odd.txt
    strip_marks s1/cs.txt | awk 'NR <= 2 || NR % 2 == 0' > even.txt
    refused_txt "TNsnv: Partial files odd.txt and even.txt overlap (w20:" odd.txt even.txt s2/cs.txt
    # The five coverage tracks too: the later part's track line goes, and its
    # fixedStep line where its rows continue the first part's.
    for w in "${wiggles[@]}"; do
      run --algo TNsnv --merge --merge_txt s$w.wig s1/$w.wig s2/$w.wig
      cmp s$w.wig whole/$w.wig || fail "merged shard track $w"
    done
    # Parts of two contigs in a shell glob's order (part1, part10, part2): the
    # rows in genome order, as one run writes them.
    sv=$data/sv
    svpart() {
      local dir=$1
      shift
      mkdir -p "$dir"
      run -r "$sv/ref.fa" -i "$sv/tumor.bam" -i "$sv/normal.bam" "$@" "${tn[@]}" --call_stats_out "$dir/cs.txt" \
        --stdcov_out "$dir/stdcov.wig" "$dir/out.vcf.gz"
    }
    svpart svwhole
    svpart part1 --shard w20:1-15000
    svpart part2 --shard w20:15001-30000 --shard x20:1-5000
    svpart part10 --shard x20:5001-20000
    [ "$(tail -n +3 svwhole/cs.txt | cut -f1 | uniq | paste -sd,)" = w20,x20 ] || fail "rows of both contigs"
    for f in cs.txt stdcov.wig; do
      run --algo TNsnv --merge --merge_txt glob.$f part1/$f part10/$f part2/$f
      run --algo TNsnv --merge --merge_txt order.$f part1/$f part2/$f part10/$f
      cmp glob.$f svwhole/$f && cmp order.$f svwhole/$f || fail "$f of parts in a glob's order"
    done
    # Jobs of whole contigs (the second with NO_COOR: together the whole
    # reference) named in shard order give the one run, without a word;
    # named the other way round (no row shows the order), they are written
    # in the order named, without a word too.
    svpart w --shard w20
    svpart x --shard x20,NO_COOR
    for f in cs.txt stdcov.wig; do
      [ "$(rows_of w/$f | wc -l)" -gt 0 ] && [ "$(rows_of x/$f | wc -l)" -gt 0 ] || fail "$f of a job without rows"
      run --algo TNsnv --merge --merge_txt wx.$f w/$f x/$f
      cmp wx.$f svwhole/$f || fail "$f of jobs w20 and x20"
      ! grep -q Warning driver.log || fail "jobs w20 and x20: $(cat driver.log)"
      run --algo TNsnv --merge --merge_txt xw.$f x/$f w/$f
      skip=3
      [ $f = cs.txt ] || skip=2
      cmp xw.$f <(strip_marks x/$f; strip_marks w/$f | tail -n +$skip) || fail "$f of jobs x20 and w20"
      ! grep -q Warning driver.log || fail "jobs x20 and w20: $(cat driver.log)"
    done
    # A group of parts named out of order whose rows link them (part2 runs
    # from w20 into x20) is made in shard order, so merging it again gives the
    # one run. Parts that no row links keep the order named (parts without
    # ranges: with them a group of parts 10 and 1 leaves a gap); a later part
    # whose rows then fit no contig order is refused, naming the contigs.
    contigs_of() { rows_of "$1" | cut -f1 | uniq | paste -sd,; }
    [ "$(contigs_of part1/cs.txt)" = w20 ] && [ "$(contigs_of part2/cs.txt)" = w20,x20 ] &&
      [ "$(contigs_of part10/cs.txt)" = x20 ] || fail "the parts' rows are on other contigs"
    run --algo TNsnv --merge --merge_txt g.txt part2/cs.txt part1/cs.txt
    run --algo TNsnv --merge --merge_txt gg.txt part10/cs.txt g.txt
    cmp gg.txt svwhole/cs.txt || fail "a group named out of order, merged again"
    strip_marks part10/cs.txt > old10.txt
    strip_marks part1/cs.txt > old1.txt
    run --algo TNsnv --merge --merge_txt back.txt old10.txt old1.txt
    said="TNsnv: Partial files back.txt and part2/cs.txt disagree on the order of contigs x20 and w20: back.txt"
    said+=" has rows of w20 after x20, part2/cs.txt has rows of x20 after w20; where no row links two parts, a"
    said+=" merge keeps the order they are named in: name the parts of every merge in shard order"
    refused_txt "$said" back.txt part2/cs.txt
    # A part of another kind among the tracks is refused by name.
    if "$driver" --algo TNsnv --merge --merge_txt x.wig s1/stdcov.wig s2/cs.txt 2>x.log; then fail "table merged into a track"; fi
    grep -qF "TNsnv: s2/cs.txt: line 1: a coverage track part does not begin with its track line" x.log || fail "$(cat x.log)"
    [ ! -e x.wig ] || fail "track left by a failed merge"
    ;;
  bad)
    # A part that is not a call-statistics table is refused by name, and no output is left.
    if "$driver" --algo TNsnv --merge --merge_txt x.txt "$data/onco/SOURCES.md" 2>x.log; then fail "wrong part merged"; fi
    grep -qF "TNsnv: $data/onco/SOURCES.md does not begin with the two call statistics header lines" x.log ||
      fail "refusal message: $(cat x.log)"
    cs_first_lines | sed -n 1p > one.txt
    if "$driver" --algo TNsnv --merge --merge_txt x.txt one.txt 2>x.log; then fail "one-line part merged"; fi
    grep -qF "TNsnv: one.txt does not begin with the two call statistics header lines" x.log || fail "$(cat x.log)"
    if "$driver" --algo TNsnv --merge --merge_txt x.txt nothere.txt 2>x.log; then fail "missing part merged"; fi
    grep -qF "TNsnv: Failed to open file nothere.txt, No such file or directory" x.log || fail "$(cat x.log)"
    [ ! -e x.txt ] || fail "text output left by a failed merge"
    bcftools view --no-version -Oz -o p.vcf.gz "$s/germline_truth.vcf.gz"
    tabix p.vcf.gz
    if "$driver" --algo TNsnv --merge x.vcf.gz p.vcf.gz nothere.vcf.gz 2>x.log; then fail "missing VCF part merged"; fi
    grep -qF "TNsnv: Failed to load index for file nothere.vcf.gz: the partial file nothere.vcf.gz does not exist" x.log ||
      fail "$(cat x.log)"
    [ ! -e x.vcf.gz ] || fail "VCF left by a failed merge"
    # An unindexed known-site file fails at init, before any output exists.
    cp "$s/pon.vcf.gz" unindexed.vcf.gz
    if "$driver" "${pair[@]}" "${tn[@]}" --pon unindexed.vcf.gz --call_stats_out x.txt x.vcf.gz 2>x.log; then
      fail "unindexed PON accepted"
    fi
    grep -qF "Failed to load index for unindexed.vcf.gz" x.log || fail "$(cat x.log)"
    [ ! -e x.vcf.gz ] && [ ! -e x.txt ] || fail "output left by an unindexed PON"
    [ -z "$(ls | grep -v -e '\.log$' -e '^one.txt$' -e '^p.vcf.gz' -e '^unindexed.vcf.gz$')" ] || fail "left: $(ls)"
    ;;
  real_pair)
    different_alts_pair "$shared" || exit 77
    da=(-r 20.fa --interval 20:9999000-10021000)
    if "$driver" "${da[@]}" -i different-alts-tumor.bam -i different-alts-normal.bam --algo TNsnv \
        --tumor_sample NA12878 --normal_sample BIZARRO --call_stats_out d.txt d.vcf.gz 2>d.log; then
      fail "read groups of two samples under one ID accepted"
    fi
    grep -qF "Readgroup 20FUK.1 with different attributes is present in multiple bam files" d.log ||
      fail "read-group conflict message: $(cat d.log)"
    [ ! -e d.vcf.gz ] && [ ! -e d.txt ] || fail "output left by a refused pair"
    run "${da[@]}" -i different-alts-tumor.bam "${different_alts_renames[@]}" -i different-alts-normal.bam --algo TNsnv \
      --tumor_sample NA12878 --normal_sample BIZARRO --call_stats_out d.txt d.vcf.gz
    [ "$(columns d.vcf.gz)" = NA12878,BIZARRO ] || fail "different-alts columns $(columns d.vcf.gz)"
    header d.vcf.gz | grep '^##contig=<ID=20,length=63025520' >/dev/null || fail "different-alts contig line"
    cmp <(head -2 d.txt) <(cs_first_lines) || fail "different-alts call statistics"
    # Tumor and normal carry different alternates at four sites: none passes.
    bcftools view -H -f PASS d.vcf.gz | cut -f 2 > pass.txt
    for p in 10020042 10020124 10020229 10020990; do
      ! grep -qx $p pass.txt || fail "PASS record at 20:$p, where the normal carries another alternate"
    done
    ;;
  calls)
    # The committed fixture against its planted truth (PASS SNVs), read back by bcftools.
    run -t 2 "${pair[@]}" "${tn[@]}" --call_stats_out cs.txt c.vcf.gz
    bcftools view c.vcf.gz > /dev/null 2>&1 || fail "bcftools view refuses c.vcf.gz"
    bcftools norm -c e -f "$s/ref.fa" c.vcf.gz -Ou > /dev/null 2>norm.log || fail "bcftools norm: $(cat norm.log)"
    python3 "$here/tnsnv_eval.py" c.vcf.gz "$s/somatic_truth.vcf.gz" "$s/germline_truth.vcf.gz" \
      --min-recall-20 0.85 --min-precision 0.9 --max-germline 0 >&2 || fail "accuracy on the fixture"
    # Every row recomputed from the reads by an independent pileup (pysam).
    python_with_pysam
    "$py" "$here/tnsnv_calls_oracle.py" "$s/ref.fa" "$s/tumor.bam" "$s/normal.bam" cs.txt >&2 || fail "call statistics oracle"
    # bcftools mpileup counts within 2 reads at 95% of the records (tumor AD).
    bcftools query -f '%CHROM\t%POS\t%ALT\t[%AD\t]\n' c.vcf.gz > ours.txt
    bcftools mpileup -B -q 1 -Q 5 -a AD -d 100000 -f "$s/ref.fa" -T <(cut -f 1,2 ours.txt) "$s/tumor.bam" 2>/dev/null |
      bcftools query -f '%POS\t%ALT\t[%AD]\n' > peer.txt
    "$py" - ours.txt peer.txt <<'PY' >&2 || fail "bcftools mpileup AD"
import sys
ours = {(l.split()[1]): l.split() for l in open(sys.argv[1])}
close = n = 0
for l in open(sys.argv[2]):
    pos, alts, ad = l.split()
    if pos not in ours:
        continue
    alt = ours[pos][2]
    alts = alts.split(",")
    counts = [int(x) for x in ad.split(",")]
    peer_alt = counts[alts.index(alt) + 1] if alt in alts else 0
    ref, a = (int(x) for x in ours[pos][3].split(","))
    n += 1
    close += abs(ref - counts[0]) <= 2 and abs(a - peer_alt) <= 2
print("bcftools mpileup AD within 2 reads at %d of %d records" % (close, n))
sys.exit(0 if n and close * 100 >= 95 * n else 1)
PY
    # Traces of one locus (dbgloc, level 3) change no output.
    site=$(bcftools query -f '%POS\n' c.vcf.gz | head -1)
    dbgloc="w20:$site-$site#3" "$driver" -t 2 "${pair[@]}" "${tn[@]}" --call_stats_out tcs.txt t.vcf.gz 2>trace.log ||
      fail "traced run"
    cmp tcs.txt cs.txt || fail "a traced run's call statistics differ"
    for line in "c final tumor pileup at $((site - 1))" "c calc t2 likelihood at locus $((site - 1)) alt" \
        "c calc normal likelihood at locus $((site - 1))" "candidate score = " "Total cnt = "; do
      grep -qF "$line" trace.log || fail "trace line '$line' missing"
    done
    # A call-statistics row per record, at its position, with its verdict.
    cmp <(bcftools query -f '%POS %ALT %FILTER\n' c.vcf.gz | sed 's/PASS$/KEEP/; s/REJECT$/REJECT/') \
      <(tail -n +3 cs.txt | awk -F'\t' '{print $2, $5, $NF}') || fail "rows and records differ"
    # Known sites: dbSNP from the germline truth, COSMIC the first ten somatic sites, the fixture's PON.
    ten_sites "$s" cosmic10.vcf.gz
    zcat "$s/germline_truth.vcf.gz" | awk -v OFS='\t' '/^#/ {print; next} {$3 = "gs" NR; print}' | bgzip > dbsnp.vcf.gz
    tabix -p vcf dbsnp.vcf.gz
    known=(--dbsnp dbsnp.vcf.gz --cosmic cosmic10.vcf.gz --pon "$s/pon.vcf.gz")
    run "${pair[@]}" "${tn[@]}" "${known[@]}" --call_stats_out k.txt k.vcf.gz
    bcftools query -f '%POS\n' dbsnp.vcf.gz | sort > dbsnp.txt
    bcftools query -f '%POS\n' cosmic10.vcf.gz | sort > cosmic.txt
    bcftools query -f '%POS\n' "$s/pon.vcf.gz" | sort > pon.txt
    bcftools query -f '%POS %ID %INFO/DB\n' k.vcf.gz | while read -r p id db; do
      if grep -qx "$p" dbsnp.txt; then
        [ "$db" = 1 ] && [ "$id" = "$(bcftools query -r w20:$p -f '%ID\n' dbsnp.vcf.gz | head -1)" ] ||
          fail "dbSNP site $p: DB $db ID $id"
      else
        [ "$db" = . ] && [ "$id" = . ] || fail "DB or ID at $p"
      fi
    done
    tail -n +3 k.txt | awk -F'\t' '{print $2, $9, $(NF-1)}' > known.txt
    [ "$(grep -c . known.txt)" -gt 0 ] || fail "no rows with known sites"
    while read -r p site reasons; do
      case ,$reasons, in *,germline_risk,*) [ "$site" = DBSNP ] || fail "germline_risk at $p ($site)" ;; esac
      panel=0
      case ,$reasons, in *,seen_in_panel_of_normals,*) panel=1 ;; esac
      want=0
      if grep -qx "$p" pon.txt && ! grep -qx "$p" cosmic.txt; then want=1; fi
      [ $panel = $want ] || fail "seen_in_panel_of_normals at $p: $panel, want $want"
    done < known.txt
    # --out_only_pass: the PASS records alone; --out_all_allele: rows only.
    run "${pair[@]}" "${tn[@]}" "${known[@]}" --out_only_pass --call_stats_out kp.txt kp.vcf.gz
    cmp <(bcftools view -H -f PASS k.vcf.gz) <(bcftools view -H kp.vcf.gz) || fail "out_only_pass records"
    [ "$(bcftools view -H kp.vcf.gz | wc -l)" -gt 0 ] || fail "no PASS record"
    run "${pair[@]}" "${tn[@]}" "${known[@]}" --out_all_allele --call_stats_out ka.txt ka.vcf.gz
    [ "$(bcftools view -H ka.vcf.gz | wc -l)" = 0 ] || fail "records with out_all_allele"
    [ -z "$(tail -n +3 ka.txt | cut -f 2,5 | sort | uniq -d)" ] || fail "two rows for one base"
    [ "$(tail -n +3 ka.txt | wc -l)" -ge "$(tail -n +3 k.txt | wc -l)" ] || fail "out_all_allele rows"
    ;;
  calls_pon)
    # Panel generation from the normal alone: germline SNVs of depth >= 14 come out KEEP.
    run -r "$s/ref.fa" -i "$s/normal.bam" --algo TNsnv --detect_pon --more_info_in_vcf --call_stats_out p.txt p.vcf.gz
    bcftools query -i 'strlen(REF)=1 && strlen(ALT)=1' -f '%CHROM\t%POS\n' "$s/germline_truth.vcf.gz" > g.txt
    samtools depth -a -q 5 -Q 1 -b <(awk -v OFS='\t' '{print $1, $2 - 1, $2}' g.txt) "$s/normal.bam" |
      awk '$3 >= 14 {print $2}' | sort > deep.txt
    tail -n +3 p.txt | awk -F'\t' '$NF == "KEEP" {print $2}' | sort -u > keep.txt
    n=$(grep -c . deep.txt) k=$(comm -12 deep.txt keep.txt | grep -c . || true)
    echo "detect_pon KEEP at $k of $n germline SNVs of depth >= 14" >&2
    [ $((k * 100)) -ge $((n * 95)) ] && [ "$n" -gt 20 ] || fail "detect_pon: $k of $n germline SNVs KEEP"
    bad=$(bcftools query -f '%FILTER\n' p.vcf.gz | tr ';' '\n' | sort -u | grep -vx -e PASS -e fstar_tumor_lod -e triallelic_site || true)
    [ -z "$bad" ] || fail "detect_pon filters: $bad"
    ;;
  calls_threads)
    # The VCF body and the call statistics of any thread count and step.
    strip() { bcftools view -H "$1/out.vcf.gz"; }
    all_outputs t1 -t 1 --traverse_param 1000000 "${pair[@]}"
    [ "$(strip t1 | wc -l)" -gt 10 ] || fail "few records"
    for cfg in "8 1000000" "8 50000" "3 20000"; do
      set -- $cfg
      all_outputs "t$1_$2" -t "$1" --traverse_param "$2" "${pair[@]}"
      cmp <(strip t1) <(strip "t$1_$2") || fail "records of -t $1 --traverse_param $2"
      cmp t1/cs.txt "t$1_$2/cs.txt" || fail "call statistics of -t $1 --traverse_param $2"
    done
    ;;
  calls_bad)
    # Odd reads: a 5,000x locus, XT:A:M reads, reads without bases, three
    # alternates, mostly MAPQ-0 reads, a locus without normal reads.
    python_with_pysam
    sites=(10001 15001 20001 25001 32001 35001)
    "$py" "$here/tnsnv_bad_reads.py" "$s/tumor.bam" "$s/normal.bam" "$s/ref.fa" bt.bam bn.bam "${sites[@]}" ||
      fail "odd BAMs"
    run -t 2 -r "$s/ref.fa" -i bt.bam -i bn.bam "${tn[@]}" --call_stats_out b.txt b.vcf.gz
    bcftools view b.vcf.gz > /dev/null 2>&1 || fail "bcftools view refuses b.vcf.gz"
    row() { awk -F'\t' -v p=$1 '$2 == p' b.txt; }
    [ -n "$(row 10001)" ] || fail "no row at the 5,000x locus"
    [ "$(row 10001 | cut -f 16)" -gt 5000 ] || fail "total_reads at the 5,000x locus: $(row 10001 | cut -f 16)"
    [ -z "$(row 15001 | grep -w KEEP)" ] || fail "XT:A:M reads make a call"
    [ -z "$(row 20001)" ] || fail "reads without bases make a call"
    row 25001 | grep -c triallelic_site >/dev/null || fail "three alternates: $(row 25001)"
    row 32001 | grep -c poor_mapping_region_mapq0 >/dev/null || fail "MAPQ-0 locus: $(row 32001)"
    [ "$(row 35001 | cut -f 38)" = 0 ] && [ "$(row 35001 | cut -f 39)" = 0 ] || fail "locus without normal: $(row 35001)"
    # --out_all_locus: a row per base of every locus (15 kb here; the whole
    # contig takes over a minute under the sanitizers).
    run -t 2 "${pair[@]}" --interval w20:20001-35000 "${tn[@]}" --out_all_locus --out_all_allele \
      --call_stats_out all.txt all.vcf.gz
    [ "$(tail -n +3 all.txt | cut -f 2 | sort -u | wc -l)" = 15000 ] || fail "out_all_locus loci"
    [ "$(tail -n +3 all.txt | wc -l)" = 45000 ] || fail "out_all_locus rows"
    ;;
  *) fail "unknown case $case" ;;
esac
