#!/usr/bin/env bash
# End-to-end checks of the somatic filter: the independent oracle
# (tnfilter_oracle.py with the clustering model of tnfilter_oracle_model.py)
# on the caller's fixture calls (tumor/normal and tumor-only), on synthetic
# calls and on the DREAM chr20 calls, for the three threshold strategies,
# with a contamination table and a segmentation table; bcftools as a peer on
# single-ALT records; bcftools and tabix reading the output; identical output
# for any thread count, shard size and with --interval; the options' edge
# cases; the learning filters' verdicts on labelled calls; and bad input,
# the tables' too.
# Usage: tnfilter_check.sh DRIVER DATA WORKDIR CASE. Exits 77 without bcftools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v bcftools >/dev/null && command -v bgzip >/dev/null && command -v tabix >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fx=$data/onco/tnfilter
sref=$data/onco/somatic/ref.fa
oracle=$here/tnfilter_oracle.py
fail() { echo "FAILED: $*" >&2; exit 1; }
# A run that must fail skips the leak scan at exit (as run_case.cmake's cases do).
noLeakScan() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@"; }
run() { "$driver" "$@" 2>run.log || { tail -20 run.log >&2; fail "driver $*"; }; }
# Synthetic calls (SIZE, folder, generator flags) with their reference.
synthetic() {
  python3 "$data/onco/make_tnfilter_synthetic.py" "$1" "$2" "${@:3}"
  bgzip -f "$2/calls.vcf"
  tabix -f -p vcf "$2/calls.vcf.gz"
}
# Readable by bcftools without a word on standard error; every column but
# FILTER and INFO as in the input; tabix regions hold the records a streaming
# bcftools finds there (bcftools rewrites the other columns' numbers).
readback() {
  local in=$1 out=$2 targets=()
  [ $# -lt 3 ] || targets=(-t "$3")  # the records of an --interval run
  bcftools view "$out" >/dev/null 2>view.err || fail "bcftools cannot read $out"
  [ ! -s view.err ] || fail "bcftools warns on $out: $(head -3 view.err)"
  local f='%CHROM\t%POS\t%ID\t%REF\t%ALT\t%QUAL[\t%GT\t%AD\t%AF]\n'
  diff <(bcftools query "${targets[@]}" -f "$f" "$in") <(bcftools query -f "$f" "$out") >/dev/null || fail "columns differ from $in"
  local contig
  for contig in $(tabix -l "$out"); do
    for region in "$contig" "$contig:1-1500" "$contig:999000-1001000" "$contig:40000-2100000"; do
      cmp -s <(tabix "$out" "$region" | cut -f1-5) <(bcftools view -H -t "$region" "$out" | cut -f1-5) ||
        fail "tabix $region of $out"
    done
  done
}
# The oracle against one run; the remaining arguments go to both.
judge() {
  local in=$1 out=$2
  shift 2
  python3 "$oracle" --input "$in" --output "$out" --stats "$out.stats" "$@" || fail "oracle on $out"
}
# The run must fail naming what, with no output that looks complete.
mustFail() {
  local what=$1
  shift
  if noLeakScan "$driver" "$@" 2>driver.log; then cat driver.log >&2; fail "run succeeded: $*"; fi
  grep -qF -- "$what" driver.log || { cat driver.log >&2; fail "message lacks '$what'"; }
  [ ! -e out.vcf.gz ] && [ ! -e out.vcf.gz.stats ] || fail "an output that looks complete was left: $*"
}
body() { zcat "$1" | grep -v '^##QuorvaleCommandLine.TNfilter'; }
# A contamination table of 0.02 for TUMOR and a segmentation table with an
# LOH segment (minor-allele fraction 0.05) on CONTIG from 20,001 to 40,000.
tables() {
  printf 'sample\tcontamination\terror\nTUMOR\t0.02\t0.001\n' > cont.tsv
  printf '#<METADATA>SAMPLE=TUMOR\ncontig\tstart\tend\tminor_allele_fraction\n' > seg.tsv
  printf '%s\t1\t20000\t0.48\n%s\t20001\t40000\t0.05\n%s\t40001\t1500000\t0.3\n' "$1" "$1" "$1" >> seg.tsv
}

# An orientation prior table of TUMOR: artifact priors 0.05 around a G, 1e-4
# elsewhere; the contexts of $2 (comma-separated) left out.
priors() { python3 "$here/tnfilter_oracle_orientation.py" TUMOR 0.05 1e-4 ${2:-} > "$1"; }

# Every option that a run may give the oracle too, one filter's limit each.
limits=(--min_alt_reads_per_strand 1 --max_n_ratio 0.3 --unique_alt_reads 2 --min_tumor_af 0.05
        --min_median_pos 5 --max_event_count 3)
olimits=(--option min_alt_reads_per_strand=1 --option max_n_ratio=0.3 --option unique_alt_reads=2
         --option min_tumor_af=0.05 --option min_median_pos=5 --option max_event_count=3)

case $case in
  crlf)
    # CRLF line ends in the calls, their statistics and the three tables read
    # as LF ones: the same records, and no CR copied into any of them.
    tables w20
    priors pri.tsv
    for f in cont.tsv seg.tsv pri.tsv; do sed 's/$/\r/' $f > crlf.$f; done
    zcat "$fx/tn.vcf.gz" | sed 's/$/\r/' | bgzip > crlf.vcf.gz && tabix -p vcf crlf.vcf.gz
    sed 's/$/\r/' "$fx/tn.vcf.gz.stats" > crlf.vcf.gz.stats
    both=(-t 2 -r "$sref" --algo TNfilter --tumor_sample TUMOR --normal_sample NORMAL)
    run "${both[@]}" -v "$fx/tn.vcf.gz" --contamination cont.tsv --tumor_segments seg.tsv --orientation_priors pri.tsv \
      lf.vcf.gz
    run "${both[@]}" -v crlf.vcf.gz --contamination crlf.cont.tsv --tumor_segments crlf.seg.tsv \
      --orientation_priors crlf.pri.tsv out.vcf.gz
    ! zcat out.vcf.gz | grep -q $'\r' || fail "a CR copied into the output"
    cmp <(zcat lf.vcf.gz | grep -v '^##') <(zcat out.vcf.gz | grep -v '^##') || fail "CRLF input filtered otherwise"
    ;;
  fixture)
    # The caller's calls, both modes (tumor-only with POPAF from the pair's
    # germline resource), the three strategies, with the three tables; the
    # probability rows with -t 1, whose blocks come in pass order.
    tables w20
    priors pri.tsv
    for mode in tn to; do
      normal=(--normal_sample NORMAL)
      onormal=(--normal NORMAL)
      [ $mode = to ] && normal=() && onormal=()
      for strategy in f_score precision constant; do
        out=$mode.$strategy.vcf.gz
        run -t 1 -r "$sref" --algo TNfilter -v "$fx/$mode.vcf.gz" --tumor_sample TUMOR "${normal[@]}" \
          --threshold_strategy $strategy --debug_prob 1 "${limits[@]}" --contamination cont.tsv \
          --tumor_segments seg.tsv --orientation_priors pri.tsv "$out" >rows.txt
        judge "$fx/$mode.vcf.gz" "$out" --tumor TUMOR "${onormal[@]}" --strategy $strategy --debug rows.txt \
          "${olimits[@]}" --contamination cont.tsv --segments seg.tsv --orientation-priors pri.tsv --reference "$sref"
        readback "$fx/$mode.vcf.gz" "$out"
      done
    done
    ;;
  synthetic)
    # Multi-ALT sites, symbolic ALTs, "." elements, records across step and
    # chunk borders, lists of the wrong length; tumor/normal and tumor-only.
    synthetic 1500 tn
    synthetic 800 to --tumor-only --seed=7
    tables syn1
    priors pri.tsv
    for strategy in f_score precision constant; do
      run -t 1 -r tn/ref.fa --algo TNfilter -v tn/calls.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL \
        --threshold_strategy $strategy --debug_prob 1 "${limits[@]}" --contamination cont.tsv \
        --tumor_segments seg.tsv --orientation_priors pri.tsv tn.$strategy.vcf.gz >rows.txt
      judge tn/calls.vcf.gz tn.$strategy.vcf.gz --tumor TUMOR --normal NORMAL --strategy $strategy \
        --debug rows.txt "${olimits[@]}" --contamination cont.tsv --segments seg.tsv --orientation-priors pri.tsv \
        --reference tn/ref.fa
    done
    # The model-based filters' own options.
    run -t 1 -r tn/ref.fa --algo TNfilter -v tn/calls.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL \
      --normal_p_value 0.2 --min_slippage_length 4 --slippage_rate 0.3 --contamination cont.tsv m.vcf.gz
    judge tn/calls.vcf.gz m.vcf.gz --tumor TUMOR --normal NORMAL --option normal_p_value=0.2 \
      --option min_slippage_length=4 --option slippage_rate=0.3 --contamination cont.tsv
    readback tn/calls.vcf.gz tn.f_score.vcf.gz
    run -t 2 -r to/ref.fa --algo TNfilter -v to/calls.vcf.gz --tumor_sample TUMOR --threshold_strategy precision \
      --max_fp_rate 0.2 --long_indel_length 2 --min_median_map_qual 40 --max_mfrl_diff 60 \
      --contamination cont.tsv --tumor_segments seg.tsv to.vcf.gz
    judge to/calls.vcf.gz to.vcf.gz --tumor TUMOR --strategy precision --max-fp-rate 0.2 \
      --option long_indel_length=2 --option min_median_map_qual=40 --option max_mfrl_diff=60 \
      --contamination cont.tsv --segments seg.tsv
    readback to/calls.vcf.gz to.vcf.gz
    # Disabling two filters leaves nine; enabling one again brings it back; the
    # options of a disabled filter are accepted and do nothing; a filter option
    # given twice keeps its first value; PRECISION is precision.
    run -t 1 -r tn/ref.fa --algo TNfilter -v tn/calls.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL \
      --disable_filter map_qual,position --enable_filter position --min_median_map_qual 50 --debug_prob 1 \
      --min_median_pos 5 --min_median_pos 1 --threshold_strategy PRECISION d.vcf.gz >rows.txt
    [ "$(head -1 rows.txt | tr , '\n' | grep -c -e qual -e position)" = 2 ] || fail "filter set: $(head -1 rows.txt)"
    judge tn/calls.vcf.gz d.vcf.gz --tumor TUMOR --normal NORMAL --strategy precision --disable map_qual \
      --option min_median_pos=5 --debug rows.txt
    # Without -v the second positional argument is the input; f_score_beta 0
    # and a threshold of 1 are accepted.
    run -r tn/ref.fa --algo TNfilter --tumor_sample TUMOR --f_score_beta 0 --threshold 1 b.vcf.gz tn/calls.vcf.gz
    judge tn/calls.vcf.gz b.vcf.gz --tumor TUMOR --beta 0 --threshold 1
    # Four header lines at -t 1: one per learning engine and one for the walker;
    # each ALT once per learning pass.
    [ "$(grep -c '^Contig,Position' rows.txt)" = 4 ] || fail "debug header lines"
    alts=$(bcftools query -f '%ALT\n' tn/calls.vcf.gz | awk -F, '{ n += NF } END { print n }')
    [ "$(grep -vc '^Contig,Position' rows.txt)" = $((3 * alts)) ] || fail "debug rows: not 3 x $alts"
    ;;
  peer)
    # One filter, constant 0.5: the records it fails are bcftools' matches.
    synthetic 1500 p --consistent
    ins=("$fx/tn.vcf.gz" "$fx/to.vcf.gz" p/calls.vcf.gz)
    check() {
      local in=$1 key=$2 expr=$3
      shift 3
      local all=base_qual,clustered_events,duplicate,fragment,low_allele_frac,map_qual,multiallelic,n_ratio
      all+=,panel_of_normals,position,strict_strand,contamination,germline,normal_artifact,slippage,weak_evidence
      all+=,haplotype,strand_bias
      local ref=$sref
      [ "$in" = p/calls.vcf.gz ] && ref=p/ref.fa
      run -r "$ref" --algo TNfilter -v "$in" --tumor_sample TUMOR --disable_filter $all --enable_filter $key \
        --threshold_strategy constant --threshold 0.5 "$@" peer.vcf.gz
      bcftools view -H -i "N_ALT=1 && FILTER~\"$key\"" peer.vcf.gz | cut -f1-5 > ours.txt
      bcftools view -H -i "N_ALT=1 && ($expr)" "$in" | cut -f1-5 > theirs.txt
      diff ours.txt theirs.txt >/dev/null || fail "$key on $in: $(diff ours.txt theirs.txt | head -5)"
      [ "$in" != p/calls.vcf.gz ] || [ -s ours.txt ] || fail "$key marked nothing in $in"
    }
    for in in "${ins[@]}"; do
      tumor=1
      [ "$in" = "$fx/to.vcf.gz" ] && tumor=0
      check "$in" base_qual 'INFO/MBQ[1]<20'
      check "$in" position 'INFO/MPOS[0]>-1 && INFO/MPOS[0]<1'
      check "$in" clustered_events 'INFO/ECNT>2'
      check "$in" fragment 'abs(INFO/MFRL[1]-INFO/MFRL[0])>10000'
      check "$in" low_allele_frac "FMT/AF[$tumor:0]<0.05" --min_tumor_af 0.05
    done
    ;;
  determinism)
    # -t 1, 2 and 8 (nested reads on every worker), 1-Mb and 50-kb shards, with
    # and without --interval, the three tables and a normal: the same bytes once
    # the command line is masked. Three layouts cover both: -t 1 at 1 Mb, then
    # a multi-thread run at each shard size.
    synthetic 2000 d
    tables syn1
    priors pri.tsv
    args=(-r d/ref.fa --algo TNfilter -v d/calls.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL "${limits[@]}"
          --contamination cont.tsv --tumor_segments seg.tsv --orientation_priors pri.tsv)
    for iv in none syn1:900001-2100000,syn2:1-300000; do
      ivargs=()
      [ $iv = none ] || ivargs=(--interval "$iv")
      first=
      for layout in "1 1000000" "2 50000" "8 1000000"; do
        read -r t step <<< "$layout"
        out=o.$t.$step.vcf.gz
        run -t $t --traverse_param $step "${ivargs[@]}" "${args[@]}" $out
        body $out > $out.txt
        if [ -z "$first" ]; then
          first=$out
          oiv=()
          [ $iv = none ] || oiv=(--interval syn1:900001-2100000 --interval syn2:1-300000)
          judge d/calls.vcf.gz $out --tumor TUMOR --normal NORMAL "${olimits[@]}" "${oiv[@]}" \
            --contamination cont.tsv --segments seg.tsv --orientation-priors pri.tsv --reference d/ref.fa
          if [ $iv = none ]; then readback d/calls.vcf.gz $out; else readback d/calls.vcf.gz $out $iv; fi
        else
          cmp -s $first.txt $out.txt || fail "$out differs from $first ($iv)"
          cmp -s $first.stats $out.stats || fail "$out.stats differs from $first.stats ($iv)"
        fi
      done
    done
    # Dense calls: a 1-Mb shard's statistics log outgrows memory and goes
    # through a file; 50-kb shards keep theirs. Same bytes, no file left.
    synthetic 60000 big
    bargs=(-r big/ref.fa --algo TNfilter -v big/calls.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL)
    run -t 1 --traverse_param 1000000 "${bargs[@]}" big1.vcf.gz
    run -t 8 --traverse_param 50000 "${bargs[@]}" big8.vcf.gz
    cmp -s <(body big1.vcf.gz) <(body big8.vcf.gz) || fail "dense calls: big1.vcf.gz differs from big8.vcf.gz"
    cmp -s big1.vcf.gz.stats big8.vcf.gz.stats || fail "dense calls: the .stats differ"
    left=$(ls | grep -F .stats_ || true)
    [ -z "$left" ] || fail "statistics log files left: $left"
    ;;
  dream)
    # A third party's calls: contig lines from the reference, a hand-written
    # .stats; the annotations it lacks give empty lists.
    ref20=/usr/share/doc/vt/examples/ref/20.fa.gz
    [ -r $ref20 ] || exit 77
    bgzip -dc $ref20 > 20.fa
    samtools faidx 20.fa
    bcftools reheader --fai 20.fa.fai "$fx/dream3-chr20.vcf.gz" -o dream.vcf.gz
    tabix -p vcf dream.vcf.gz
    cp "$fx/dream3-chr20.vcf.gz.stats" dream.vcf.gz.stats
    names=(--tumor_sample IS3.snv.indel.sv --normal_sample G15512.prenormal.sorted)
    for strategy in f_score constant; do
      run -t 2 -r 20.fa --algo TNfilter -v dream.vcf.gz "${names[@]}" --threshold_strategy $strategy \
        --min_tumor_af 0.1 out.$strategy.vcf.gz
      judge dream.vcf.gz out.$strategy.vcf.gz --tumor IS3.snv.indel.sv --normal G15512.prenormal.sorted \
        --strategy $strategy --option min_tumor_af=0.1
      readback dream.vcf.gz out.$strategy.vcf.gz
    done
    grep -qi -e warn -e error run.log && fail "DREAM run not clean: $(grep -i -e warn -e error run.log | head -3)"
    true
    ;;
  orientation)
    # One hand-made call per situation of the orientation filter, the rest
    # disabled, threshold 0.5: the ID says the verdict; the oracle agrees.
    python3 "$data/onco/make_orientation_calls.py" o
    bgzip -f o/calls.vcf
    tabix -f -p vcf o/calls.vcf.gz
    priors pri.tsv GCT
    all=base_qual,clustered_events,contamination,duplicate,fragment,germline,low_allele_frac,map_qual,multiallelic
    all+=,n_ratio,normal_artifact,panel_of_normals,position,slippage,strict_strand,weak_evidence,haplotype,strand_bias
    run -r o/ref.fa --algo TNfilter -v o/calls.vcf.gz --tumor_sample TUMOR --disable_filter $all \
      --threshold_strategy constant --threshold 0.5 --orientation_priors pri.tsv o.vcf.gz
    judge o/calls.vcf.gz o.vcf.gz --tumor TUMOR --disable $all --strategy constant --threshold 0.5 \
      --orientation-priors pri.tsv --reference o/ref.fa
    bcftools query -f '%ID\t%FILTER\t%ROQ\n' o.vcf.gz > verdicts.txt
    awk '($1 ~ /^fail/) != ($2 == "orientation") || ($1 ~ /^pass/ && $1 != "pass_balanced" && $3 != 93)' \
      verdicts.txt > wrong.txt
    [ ! -s wrong.txt ] && [ "$(wc -l < verdicts.txt)" = 13 ] || fail "orientation verdicts: $(cat wrong.txt)"
    # grep -c reads the whole stream: grep -q would end zcat with SIGPIPE under pipefail.
    [ "$(zcat o.vcf.gz | grep -cF '##INFO=<ID=ROQ,Number=1,Type=Float,')" = 1 ] || fail "no ROQ header line"
    # Without the table: no ROQ, every call passes.
    run -r o/ref.fa --algo TNfilter -v o/calls.vcf.gz --tumor_sample TUMOR --disable_filter $all \
      --threshold_strategy constant --threshold 0.5 n.vcf.gz
    [ "$(bcftools query -f '%FILTER %ROQ\n' n.vcf.gz | sort -u)" = "PASS ." ] || fail "a verdict without the table"
    # Bad tables: missing, without "#" line, of another sample, a one-value
    # line, priors that are no number in [0, 1]; long lines are read whole.
    base=(-r o/ref.fa --algo TNfilter -v o/calls.vcf.gz --tumor_sample TUMOR)
    mustFail "Cannot open orientation bias prior table file nothere.tsv, No such file or directory" "${base[@]}" \
      --orientation_priors nothere.tsv out.vcf.gz
    grep -v '^#' pri.tsv > nohash.tsv
    mustFail "Empty orientation bias prior table file nohash.tsv" "${base[@]}" --orientation_priors nohash.tsv \
      out.vcf.gz
    : > empty.tsv
    mustFail "Empty orientation bias prior table file empty.tsv" "${base[@]}" --orientation_priors empty.tsv out.vcf.gz
    sed 's/SAMPLE=TUMOR/SAMPLE=OTHER/' pri.tsv > other.tsv
    mustFail "Sample name in orientation bias prior table file other.tsv does not match tumor sample name. " \
      "${base[@]}" --orientation_priors other.tsv out.vcf.gz
    { cat pri.tsv; printf 'TTT\tAAA\n'; } > one.tsv
    mustFail "Incomplete line in orientation bias prior table file one.tsv: TTT" "${base[@]}" \
      --orientation_priors one.tsv out.vcf.gz
    for prior in abc -0.01 1.5 nan inf; do
      { head -3 pri.tsv; printf 'AAA\tTTT\t0\t%s\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.5\t0\t0\t0\t1\t1\n' $prior; } > bad.tsv
      mustFail "Invalid prior '$prior' in orientation bias prior table file bad.tsv line 4: not a number in [0, 1]" \
        "${base[@]}" --orientation_priors bad.tsv out.vcf.gz
    done
    { printf '#%03000d\n' 0; cat pri.tsv; printf 'long_%02000d\tx\t0\t0\t0\t0\t0\t0\t0\t0\t1\t0\t0\t0\n' 0; } > long.tsv
    run "${base[@]}" --disable_filter $all --threshold_strategy constant --threshold 0.5 --orientation_priors long.tsv \
      l.vcf.gz
    cmp -s <(body o.vcf.gz) <(body l.vcf.gz) || fail "long prior table lines changed the output"
    ;;
  learning)
    # The learning filters on labelled calls (make_tnfilter_synthetic.py
    # --learning), every filter on with the orientation priors: the oracle
    # agrees; one-strand artifacts get strand_bias and balanced calls seldom
    # do; a phased partner 50 bases from an orientation artifact gets
    # haplotype, one 150 bases away does not; -t 8 and small shards give the
    # same bytes. Then the count tables and phase texts the filters must
    # survive, and the filter list of the help text.
    synthetic 1000 l --learning
    priors pri.tsv
    args=(-r l/ref.fa --algo TNfilter -v l/calls.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL
          --orientation_priors pri.tsv)
    run -t 1 "${args[@]}" --debug_prob 1 l.vcf.gz >rows.txt
    judge l/calls.vcf.gz l.vcf.gz --tumor TUMOR --normal NORMAL --debug rows.txt --orientation-priors pri.tsv \
      --reference l/ref.fa
    bcftools query -f '%ID\t%FILTER\n' l.vcf.gz | awk '
      { n[$1]++; sb[$1] += $2 ~ /strand_bias/; hap[$1] += $2 ~ /haplotype/; ori[$1] += $2 ~ /orientation/ }
      END {
        printf "strand_bias: %d of %d artifacts, %d of %d balanced; haplotype: %d of %d near, %d of %d far\n",
          sb["sb_artifact"], n["sb_artifact"], sb["sb_true"], n["sb_true"], hap["hap_near"], n["hap_near"],
          hap["hap_far"], n["hap_far"]
        exit !(sb["sb_artifact"] >= 0.95 * n["sb_artifact"] && sb["sb_true"] <= 0.02 * n["sb_true"] &&
               ori["hap_anchor"] == n["hap_anchor"] && hap["hap_near"] == n["hap_near"] && hap["hap_far"] == 0 &&
               n["sb_artifact"] > 100 && n["hap_near"] > 20)
      }' || fail "learning filters' verdicts"
    body l.vcf.gz > l.txt
    for t in 2 8; do
      run -t $t --traverse_param 50000 "${args[@]}" l$t.vcf.gz
      cmp -s l.txt <(body l$t.vcf.gz) && cmp -s l.vcf.gz.stats l$t.vcf.gz.stats || fail "-t $t differs from -t 1"
    done
    # Tables of one group, of one-number groups, of more groups than alleles;
    # PID without PGT, PGT ".": no opinion or unphased, as the oracle has it.
    zcat l/calls.vcf.gz | awk -F'\t' -v OFS='\t' '
      /^#/ { print; next }
      { n++ }
      n == 5 { sub(/AS_SB_TABLE=[^;]*/, "AS_SB_TABLE=24,24") }
      n == 6 { sub(/AS_SB_TABLE=[^;]*/, "AS_SB_TABLE=30|12") }
      n == 7 { sub(/AS_SB_TABLE=[^;]*/, "AS_SB_TABLE=24,24|12,0|1,1") }
      $3 == "hap_anchor" && ++a == 2 { $9 = "GT:AD:AF:DP:F1R2:F2R1:PID"; sub(/:0\|1:/, ":", $10); sub(/:0\|1:/, ":", $11) }
      $3 == "hap_anchor" && a == 3 { gsub(/0\|1/, ".") }
      { print }' | bgzip > odd.vcf.gz
    tabix -p vcf odd.vcf.gz
    zcat odd.vcf.gz | grep -v '^#' > odd.txt
    for text in AS_SB_TABLE=24,24\; 'AS_SB_TABLE=30|12;' 'AS_SB_TABLE=24,24|12,0|1,1;' 'F2R1:PID' ':.:'; do
      grep -qF -- "$text" odd.txt || fail "no odd record $text"
    done
    cp l/calls.vcf.gz.stats odd.vcf.gz.stats
    run -t 2 -r l/ref.fa --algo TNfilter -v odd.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL odd.out.vcf.gz
    judge odd.vcf.gz odd.out.vcf.gz --tumor TUMOR --normal NORMAL
    # Counts that are no integers: an error naming the record.
    for bad in 1.5 x; do
      zcat l/calls.vcf.gz | awk -v bad=$bad '/^#/ || n++ != 3 { print; next } { sub(/AS_SB_TABLE=[0-9]+/, "AS_SB_TABLE=" bad); print }' |
        bgzip > bad.vcf.gz
      tabix -f -p vcf bad.vcf.gz
      cp l/calls.vcf.gz.stats bad.vcf.gz.stats
      pos=$(zcat bad.vcf.gz | grep -v '^#' | sed -n 4p | cut -f2)
      mustFail "StrandBiasTNFilter: Invalid AS_SB_TABLE value $bad," -r l/ref.fa --algo TNfilter -v bad.vcf.gz \
        --tumor_sample TUMOR out.vcf.gz
      grep -qF "at syn1:$pos: counts must be non-negative integers" driver.log || fail "no record in: $(cat driver.log)"
    done
    "$driver" --help algo TNfilter 2>&1 | sed -n '/^Available filters:/,$p' | diff - "$data/onco/tnfilter_help_filters.txt" ||
      fail "help text's filters"
    ;;
  bad)
    synthetic 300 s
    base=(-r s/ref.fa --algo TNfilter -v s/calls.vcf.gz --tumor_sample TUMOR)
    mustFail "TNfilter: unknown filter nosuch" "${base[@]}" --enable_filter base_qual,nosuch out.vcf.gz
    mustFail "TNfilter: unknown threshold strategy (f_score, precision, or constant)." "${base[@]}" \
      --threshold_strategy best out.vcf.gz
    mustFail "TNfilter: threshold value 1.5 is out of range [0.000000, 1.000000]." "${base[@]}" --threshold 1.5 \
      out.vcf.gz
    mustFail "TNfilter: Invalid max_fp_rate value abc." "${base[@]}" --max_fp_rate abc out.vcf.gz
    mustFail "TNfilter: Invalid f_score_beta value abc." "${base[@]}" --f_score_beta abc out.vcf.gz
    mustFail "TNfilter: fscore_beta has to be non-negative." "${base[@]}" --f_score_beta -0.5 out.vcf.gz
    mustFail "TNfilter: Invalid debug_prob value abc." "${base[@]}" --debug_prob abc out.vcf.gz
    mustFail "TNfilter: min_median_base_qual 300 is out of range [0, 255]." "${base[@]}" --min_median_base_qual 300 \
      out.vcf.gz
    mustFail "TNfilter: Invalid max_alt_count value abc." "${base[@]}" --max_alt_count abc out.vcf.gz
    mustFail "TNfilter: max_alt_count 0 is not an int >= 1." "${base[@]}" --max_alt_count 0 out.vcf.gz
    mustFail "TNfilter: unknown option" "${base[@]}" --no_such_option 1 out.vcf.gz
    mustFail "TNfilter: extra argument after output" "${base[@]}" out.vcf.gz other.vcf.gz
    mustFail "TNfilter: missing output file" "${base[@]}"
    mustFail "TNfilter: Missing reference" --algo TNfilter -v s/calls.vcf.gz --tumor_sample TUMOR out.vcf.gz
    mustFail "TNfilter: Missing tumor sample name" -r s/ref.fa --algo TNfilter -v s/calls.vcf.gz out.vcf.gz
    mustFail "TNfilter: Missing input VCF" -r s/ref.fa --algo TNfilter --tumor_sample TUMOR out.vcf.gz
    mustFail "TNfilter: sample TUMOUR is not in the input VCF" -r s/ref.fa --algo TNfilter -v s/calls.vcf.gz \
      --tumor_sample TUMOUR out.vcf.gz
    mustFail "does not support sharded traversal mode" --shard syn1:1-1000000 "${base[@]}" out.vcf.gz
    # Statistics files: none, header only, a bad callable.
    mustFail "TNfilter: cannot open file nothere.stats, No such file or directory" "${base[@]}" \
      --input_stats nothere.stats out.vcf.gz
    printf 'statistic\tvalue\n' > header.stats
    mustFail "TNfilter: Callable statistic is not found in Mutect2 stats file header.stats" "${base[@]}" \
      --input_stats header.stats out.vcf.gz
    printf 'statistic\tvalue\ncallable\tabc\n' > bad.stats
    mustFail "TNfilter: Invalid callable value abc." "${base[@]}" --input_stats bad.stats out.vcf.gz
    # Callable 0 only warns.
    printf 'statistic\tvalue\ncallable\t0\n' > zero.stats
    run "${base[@]}" --input_stats zero.stats z.vcf.gz
    grep -q "Warning: TNfilter: callable is 0" run.log || fail "no warning for callable 0"
    # Foreign contigs: in the header, or only in the index.
    mustFail "are not compatible with the reference" -r "$sref" --algo TNfilter -v s/calls.vcf.gz \
      --tumor_sample TUMOR out.vcf.gz
    zcat s/calls.vcf.gz | grep -v '^##contig' | sed 's/^syn2\t/other\t/' | bgzip > nocontig.vcf.gz
    tabix -p vcf nocontig.vcf.gz
    cp s/calls.vcf.gz.stats nocontig.vcf.gz.stats
    mustFail "Contig other from the vcf file nocontig.vcf.gz is not present in the reference" -r s/ref.fa \
      --algo TNfilter -v nocontig.vcf.gz --tumor_sample TUMOR out.vcf.gz
    # A truncated input: the last data block and the end-of-file block cut away.
    python3 "$here/bgzf_last_block.py" s/calls.vcf.gz > cut_at
    head -c "$(cat cut_at)" s/calls.vcf.gz > cut.vcf.gz
    cp s/calls.vcf.gz.tbi cut.vcf.gz.tbi
    cp s/calls.vcf.gz.stats cut.vcf.gz.stats
    mustFail "cut.vcf.gz" -t 2 -r s/ref.fa --algo TNfilter -v cut.vcf.gz --tumor_sample TUMOR out.vcf.gz
    # A reference that cannot be read at a step: an error, never a step without its calls.
    mkdir rt
    cp s/ref.fa.fai rt/
    head -c 1000000 s/ref.fa > rt/ref.fa
    mustFail "TNfilter: Failed to read the reference at syn1:" -t 2 -r rt/ref.fa --algo TNfilter \
      -v s/calls.vcf.gz --tumor_sample TUMOR out.vcf.gz
    # Contamination tables: missing (a URL too: local files only), of zero
    # bytes, with a fraction that is no number in [0, 1); one of another
    # sample gives no opinion, as no table does.
    mustFail "ContaminationTNFilter: cannot open contamination file nothere.tsv, No such file or directory" \
      "${base[@]}" --contamination nothere.tsv out.vcf.gz
    mustFail "ContaminationTNFilter: cannot open contamination file s3://bucket/c.tsv, No such file" \
      "${base[@]}" --contamination s3://bucket/c.tsv out.vcf.gz
    : > empty.tsv
    mustFail "ContaminationTNFilter: Empty input contamination file empty.tsv" "${base[@]}" \
      --contamination empty.tsv out.vcf.gz
    for fraction in abc -0.01 1 1.5; do
      printf 'sample\tcontamination\terror\nTUMOR\t%s\t0.1\n' $fraction > badc.tsv
      mustFail "ContaminationTNFilter: contamination $fraction of sample TUMOR in contamination file badc.tsv is not a number in [0, 1)" \
        "${base[@]}" --contamination badc.tsv out.vcf.gz
    done
    # The segmentation table ContaminationModel writes beside it: said so.
    printf '#<METADATA>SAMPLE=TUMOR\ncontig\tstart\tend\tminor_allele_fraction\nsyn1\t1\t1000\t0.3\n' > segs.tsv
    mustFail "ContaminationTNFilter: contamination start of sample contig in contamination file segs.tsv is not a number in [0, 1): segs.tsv is the segmentation table (columns contig, start, end, minor_allele_fraction), which --tumor_segments takes, not the contamination table (columns sample, contamination, error) that ContaminationModel writes to its output path" \
      "${base[@]}" --contamination segs.tsv out.vcf.gz
    printf 'sample\tcontamination\terror\nOTHER\t0.3\t0.1\n' > otherc.tsv
    run "${base[@]}" --contamination otherc.tsv c1.vcf.gz
    run "${base[@]}" c0.vcf.gz
    cmp -s <(body c1.vcf.gz) <(body c0.vcf.gz) || fail "another sample's contamination changed the output"
    # Segmentation tables: missing, without "#" line, of another sample, with
    # a three-field line; long lines are read whole.
    seghead='contig\tstart\tend\tminor_allele_fraction\n'
    mustFail "GermlineTNFilter: cannot open segmentation table file noseg.tsv, No such file or directory" \
      "${base[@]}" --tumor_segments noseg.tsv out.vcf.gz
    printf "$seghead"'syn1\t1\t1000\t0.3\n' > nohash.tsv
    mustFail "GermlineTNFilter: Empty segmentation table file nohash.tsv" "${base[@]}" --tumor_segments nohash.tsv \
      out.vcf.gz
    printf "#<METADATA>SAMPLE=OTHER\n$seghead" > others.tsv
    mustFail "GermlineTNFilter: sample name in segmentation table file others.tsv does not match tumor sample name. " \
      "${base[@]}" --tumor_segments others.tsv out.vcf.gz
    printf "#<METADATA>SAMPLE=TUMOR\n$seghead"'syn1\t1\t1000\n' > three.tsv
    mustFail "GermlineTNFilter: Incomplete line in segmentation table file three.tsv: syn1" "${base[@]}" \
      --tumor_segments three.tsv out.vcf.gz
    printf "#<METADATA>SAMPLE=TUMOR\n$seghead"'syn1\t1\t1500000\t0.1\n' > seg1.tsv
    { printf '#%03000d\n' 0; cat seg1.tsv; printf 'long_%02000d\t1\t9\t0.2\n' 0; } > seg2.tsv
    run "${base[@]}" --tumor_segments seg1.tsv g1.vcf.gz
    run "${base[@]}" --tumor_segments seg2.tsv g2.vcf.gz
    cmp -s <(body g1.vcf.gz) <(body g2.vcf.gz) || fail "long segmentation lines changed the output"
    # Unwritable outputs.
    mustFail "TNfilter: cannot open file nodir/o.stats" "${base[@]}" --output_stats nodir/o.stats out.vcf.gz
    mustFail "nodir/out.vcf.gz" "${base[@]}" nodir/out.vcf.gz
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
