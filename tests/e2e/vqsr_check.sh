#!/usr/bin/env bash
# End-to-end checks of the recalibration algos on the simulated chr20
# fixtures, read back with bcftools and tabix and recomputed by vqsr_check.py.
# Usage: vqsr_check.sh DRIVER DATA WORKDIR CASE. Exits 77 (skipped) without bcftools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
command -v bcftools >/dev/null || exit 77
here="$(cd "$(dirname "$0")" && pwd)"
d=$data/vqsr
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
resources=(--resource "$d/train.vcf.gz" --resource_param truth,known=false,training=true,truth=true,prior=15
           --resource "$d/known.vcf.gz" --resource_param dbsnp,known=true,training=false,truth=false,prior=2)
annotations=(--annotation DP --annotation MQM --annotation ODDS --annotation QA --annotation SAP --annotation EPP)
[ "${case}" = varcal_indel ] && annotations=(--annotation DP --annotation ODDS --annotation QA --annotation SAP --annotation AB)
# varcal OUT_PREFIX [driver options] -- [algo options]
varcal() {
  local out=$1; shift
  local pre=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do pre+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  run -r "$d/ref.fa" "${pre[@]}" --algo VarCal --vcf "$d/calls.vcf.gz" "${resources[@]}" "${annotations[@]}" \
    --tranches_file "$out.tranches" "$@" "$out.recal.vcf.gz"
}
# The three outputs without the lines that name the run.
digest() {
  { bcftools view -h "$1.recal.vcf.gz" | grep -v '^##QuorvaleCommandLine' | grep -v '^##bcftools'
    bcftools view -H "$1.recal.vcf.gz"; cat "$1.tranches"; [ -f "$1.plot" ] && cat "$1.plot"; } | md5sum
}

case $case in
  varcal_snp)
    varcal snp -t 4 -- --plot_file snp.plot
    bcftools view snp.recal.vcf.gz > /dev/null 2> view.err || fail "bcftools view"
    [ -s view.err ] && { cat view.err >&2; fail "bcftools warns"; }
    # One record per collected SNP-class call, joined by CHROM, POS and END.
    cmp <(bcftools view -H -V indels "$d/calls.vcf.gz" | awk -v OFS='\t' '{ print $1, $2, $2 + length($4) - 1 }') \
        <(bcftools query -f '%CHROM\t%POS\t%INFO/END\n' snp.recal.vcf.gz) || fail "recal records differ from the calls"
    # Header as bcftools reads it: the recalibration fields, one command line, no FILTER of ours.
    bcftools view -h snp.recal.vcf.gz > header.txt
    "$here/vqsr_check.py" header header.txt INFO/END/1/Integer INFO/VQSLOD/1/Float INFO/culprit/1/String \
      INFO/NEGATIVE_TRAIN_SITE/0/Flag INFO/POSITIVE_TRAIN_SITE/0/Flag FILTERS/ COUNT/QuorvaleCommandLine.VarCal=/1 \
      COUNT/contig=/1 || fail "header"
    # The index serves a region query.
    [ "$(bcftools view -H -r 20:100000-200000 snp.recal.vcf.gz | wc -l)" = \
      "$(bcftools view -H snp.recal.vcf.gz | awk '$2 + 0 <= 200000 && $2 + 0 >= 100000' | wc -l)" ] || fail "region query"
    # Tranches recomputed from the records and the resources.
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\n' -e 'TYPE~"indel"' "$d/calls.vcf.gz" > calls.txt
    bcftools query -f '%CHROM\t%POS\t%INFO/END\t%INFO/VQSLOD\n' snp.recal.vcf.gz > recal.txt
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n' "$d/train.vcf.gz" > truth.txt
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n' "$d/known.vcf.gz" > known.txt
    "$here/vqsr_check.py" tranches calls.txt recal.txt truth.txt known.txt snp.tranches || fail "tranche counts"
    [ "$(grep -c '^#SNP_vqsr_data_' snp.plot)" = 15 ] || fail "plot blocks"
    # Aggregate calls are trained on but never written; the log counts them.
    varcal agg -t 2 -- --aggregate_data "$d/calls3.vcf.gz"
    [ "$(bcftools view -H agg.recal.vcf.gz | wc -l)" = "$(bcftools view -H snp.recal.vcf.gz | wc -l)" ] ||
      fail "aggregate calls written"
    grep -q "^data size = $(( $(bcftools view -H -V indels "$d/calls.vcf.gz" | wc -l) + \
      $(bcftools view -H -V indels "$d/calls3.vcf.gz" | wc -l) ))\$" driver.log || fail "aggregate calls not collected"
    grep -q "positive training data size [0-9]*\$" driver.log || fail "size line"
    ;;
  varcal_determinism)
    plot=(--plot_simu_steps 6)
    varcal a -t 1 -- --plot_file a.plot "${plot[@]}"
    for t in 2 8; do
      varcal b -t $t -- --plot_file b.plot "${plot[@]}"
      [ "$(digest a)" = "$(digest b)" ] || fail "-t $t differs from -t 1"
    done
    varcal b -t 4 --traverse_param 50000 -- --plot_file b.plot "${plot[@]}"
    [ "$(digest a)" = "$(digest b)" ] || fail "--traverse_param 50000 differs"
    varcal b -t 4 --traverse_param 1000000 -- --plot_file b.plot "${plot[@]}"
    [ "$(digest a)" = "$(digest b)" ] || fail "--traverse_param 1000000 differs"
    # Without plot data the other two outputs stay the same.
    varcal c -t 2 --
    [ ! -e c.plot ] || fail "plot file made without --plot_file"
    cmp <(bcftools view -H a.recal.vcf.gz) <(bcftools view -H c.recal.vcf.gz) || fail "recal differs without plot"
    cmp a.tranches c.tranches || fail "tranches differ without plot"
    varcal s -t 2 -- --srand 0
    if cmp -s <(bcftools query -f '%VQSLOD\n' a.recal.vcf.gz) <(bcftools query -f '%VQSLOD\n' s.recal.vcf.gz); then
      fail "--srand 0 gave the default seed's VQSLODs"
    fi
    ;;
  varcal_indel)
    for type in INDEL BOTH; do
      varcal $type -t 2 -- --var_type $type
      bcftools view $type.recal.vcf.gz > /dev/null || fail "bcftools view $type"
      if [ $type = INDEL ]; then filter='-i TYPE~"indel"'; else filter=''; fi
      n_in=$(bcftools view -H $filter "$d/calls.vcf.gz" | wc -l)
      [ "$(bcftools view -H $type.recal.vcf.gz | wc -l)" = "$n_in" ] || fail "$type record count"
      grep -q "VQSRTranche${type}" $type.tranches || fail "$type tranche names"
    done
    # QA and AB leave a negative set of two whose model gives most indels a -inf likelihood:
    # every VQSLOD stays a finite number and ApplyVarCal filters by tranche as usual.
    annotations=(--annotation QA --annotation AB)
    varcal tiny -t 2 -- --var_type INDEL
    grep -q "^negative training data size 2\$" driver.log || fail "negative set not tiny"
    bcftools query -f '%INFO/VQSLOD\n' tiny.recal.vcf.gz |
      awk '{ if ($1 !~ /^-?[0-9]+(\.[0-9]+)?$/) { print "VQSLOD " $1; bad = 1 } } END { exit bad }' ||
      fail "VQSLOD not finite"
    run -r "$d/ref.fa" --algo ApplyVarCal --vcf "$d/calls.vcf.gz" --var_type INDEL --recal tiny.recal.vcf.gz \
      --tranches_file tiny.tranches --sensitivity 99 tiny.vcf.gz
    indels=(-i 'TYPE~"indel"')
    bcftools query "${indels[@]}" -f '%CHROM\t%POS\t%REF\t%ALT\t%FILTER\t.\t.\n' "$d/calls.vcf.gz" > in.txt
    # The substitutes lie near -2000 to -4000: their text as written, beyond a 32-bit float's digits.
    zcat tiny.recal.vcf.gz | awk -F'\t' -v OFS='\t' '!/^#/ { match($8, /END=[0-9]+/); e = substr($8, RSTART + 4, RLENGTH - 4)
      match($8, /VQSLOD=[^;]+/); print $1, $2, e, substr($8, RSTART + 7, RLENGTH - 7) }' > tiny.txt
    bcftools view -H "${indels[@]}" tiny.vcf.gz | awk -F'\t' -v OFS='\t' '{ v = "."
      if (match($8, /VQSLOD=[^;]+/)) v = substr($8, RSTART + 7, RLENGTH - 7); print $1, $2, $4, $5, $7, v }' > out.txt
    grep -q VQSRTrancheINDEL out.txt || fail "tiny negative set: nothing filtered by tranche"
    "$here/apply_var_cal_check.py" in.txt out.txt INDEL:tiny.txt:tiny.tranches:sensitivity:99 > check.txt ||
      { cat check.txt >&2; fail "tiny negative set: tranche filtering"; }
    ;;
  varcal_ranking)
    varcal r -t 4 --
    # Calls that match the planted truth after normalisation.
    bcftools norm -f "$d/ref.fa" -m -both "$d/calls.vcf.gz" -Oz -o norm.vcf.gz 2> /dev/null && tabix norm.vcf.gz
    bcftools norm -f "$d/ref.fa" -m -both "$d/truth.vcf.gz" -Oz -o truth.vcf.gz 2> /dev/null && tabix truth.vcf.gz
    bcftools isec -n=2 -w1 -c none norm.vcf.gz truth.vcf.gz 2> /dev/null | bcftools query -f '%CHROM\t%POS\n' | sort -u > tp.txt
    bcftools query -f '%CHROM\t%POS\t%QUAL\n' -e 'TYPE~"indel"' "$d/calls.vcf.gz" > q.txt
    bcftools query -f '%CHROM\t%POS\t%INFO/END\t%INFO/VQSLOD\n' r.recal.vcf.gz > recal.txt
    read -r ours peer tp kept < <("$here/vqsr_check.py" ranking q.txt recal.txt tp.txt r.tranches 99.0)
    echo "precision at 99.0: VQSLOD $ours, QUAL cut $peer ($tp true of $kept)"
    awk -v a="$ours" -v b="$peer" 'BEGIN { exit !(a >= b - 0.01) }' || fail "VQSLOD ranks below the QUAL cut"
    ;;
  apply_*)
    # Two VarCal runs (SNP and INDEL models) feed ApplyVarCal.
    varcal snp -t 4 --
    # Few indels (270): two Gaussians over two annotations generalise best.
    annotations=(--annotation QA --annotation ODDS)
    varcal indel -t 4 -- --var_type INDEL --max_gaussians 2
    snp99="var_type=SNP,recal=snp.recal.vcf.gz,tranches_file=snp.tranches,sensitivity=99"
    indel95="var_type=INDEL,recal=indel.recal.vcf.gz,tranches_file=indel.tranches,sensitivity=95"
    indel0="var_type=INDEL,recal=indel.recal.vcf.gz,tranches_file=indel.tranches,vqslod_cutoff=0"
    apply() { local out=$1; shift; run -r "$d/ref.fa" "$@" --algo ApplyVarCal --vcf "$d/calls.vcf.gz" "${models[@]}" "$out"; }
    query='%CHROM\t%POS\t%REF\t%ALT\t%FILTER\t%INFO/VQSLOD\n'
    # The calls carry neither END nor VQSLOD.
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%FILTER\t.\t.\n' "$d/calls.vcf.gz" > in.txt
    bcftools query -f '%CHROM\t%POS\t%INFO/END\t%INFO/VQSLOD\n' snp.recal.vcf.gz > snp.txt
    bcftools query -f '%CHROM\t%POS\t%INFO/END\t%INFO/VQSLOD\n' indel.recal.vcf.gz > indel.txt
    case $case in
      apply_thresholds)
        models=(--vqsr_model "$snp99" --vqsr_model "$indel95")
        apply both.vcf.gz -t 4
        bcftools view both.vcf.gz > /dev/null 2> view.err || fail "bcftools view"
        [ -s view.err ] && { cat view.err >&2; fail "bcftools warns"; }
        bcftools query -f "$query" both.vcf.gz > out.txt
        "$here/apply_var_cal_check.py" in.txt out.txt SNP:snp.txt:snp.tranches:sensitivity:99 \
          INDEL:indel.txt:indel.tranches:sensitivity:95 > check.txt || { cat check.txt >&2; fail "tranche mode"; }
        models=(--vqsr_model "$snp99" --vqsr_model "$indel0")
        apply cut.vcf.gz -t 2
        bcftools query -f "$query" cut.vcf.gz > out.txt
        "$here/apply_var_cal_check.py" in.txt out.txt SNP:snp.txt:snp.tranches:sensitivity:99 \
          INDEL:indel.txt:indel.tranches:cutoff:0 > check.txt || { cat check.txt >&2; fail "cutoff mode"; }
        # Nothing lost: the records and their samples, in order.
        cmp <(bcftools query -f '%CHROM %POS %REF %ALT [%GT:%DP:%AD]\n' "$d/calls.vcf.gz") \
            <(bcftools query -f '%CHROM %POS %REF %ALT [%GT:%DP:%AD]\n' cut.vcf.gz) || fail "records changed"
        # Header as bcftools reads it: a FILTER per tranche band of each model, the recal INFO lines,
        # the command lines of VarCal (two models) and ApplyVarCal.
        bcftools view -h both.vcf.gz > header.txt
        bands=
        for m in SNP INDEL; do
          bands+=VQSRTranche${m}99.00to99.90,VQSRTranche${m}99.90to100.00,VQSRTranche${m}99.90to100.00+,
        done
        "$here/vqsr_check.py" header header.txt "FILTERS/${bands%,}" INFO/VQSLOD/1/Float INFO/culprit/1/String \
          INFO/NEGATIVE_TRAIN_SITE/0/Flag INFO/POSITIVE_TRAIN_SITE/0/Flag COUNT/QuorvaleCommandLine/3 || fail "header"
        # Accuracy against the planted truth: false positives among PASS calls
        # at most half those of the input, recall loss within 2 (SNP) and 5 (indel) points.
        bcftools norm -f "$d/ref.fa" -m -both "$d/truth.vcf.gz" -Oz -o truth.vcf.gz 2> /dev/null && tabix truth.vcf.gz
        for v in "$d/calls.vcf.gz" both.vcf.gz; do
          bcftools view -f PASS,. "$v" | bcftools norm -f "$d/ref.fa" -m -both -Oz -o p.vcf.gz 2> /dev/null
          tabix -f p.vcf.gz
          for t in snps indels; do
            bcftools view -v $t p.vcf.gz -Oz -o c.vcf.gz && tabix -f c.vcf.gz
            tp=$(bcftools isec -n=2 -w1 -c none c.vcf.gz truth.vcf.gz 2>/dev/null | grep -vc '^#' || true)
            all=$(bcftools view -H c.vcf.gz | wc -l)
            echo "$(basename "$v") $t $tp $((all - tp))"
          done
        done > acc.txt
        cat acc.txt
        truth_snps=$(bcftools view -H -v snps truth.vcf.gz | wc -l)
        truth_indels=$(bcftools view -H -v indels truth.vcf.gz | wc -l)
        awk -v ts="$truth_snps" -v ti="$truth_indels" '
          { tp[$1, $2] = $3; fp[$1, $2] = $4 }
          END {
            ok = 1
            for (i = 0; i < 2; ++i) {
              t = i ? "indels" : "snps"; total = i ? ti : ts; loss = i ? 0.05 : 0.02
              if (fp["both.vcf.gz", t] > fp["calls.vcf.gz", t] / 2) { print "FP " t; ok = 0 }
              if ((tp["calls.vcf.gz", t] - tp["both.vcf.gz", t]) / total > loss) { print "recall " t; ok = 0 }
            }
            exit !ok
          }' acc.txt || fail "accuracy"
        ;;
      apply_determinism)
        models=(--vqsr_model "$snp99" --vqsr_model "$indel0")
        apply a.vcf.gz -t 1
        apply b.vcf.gz -t 8
        cmp <(bcftools view -H a.vcf.gz) <(bcftools view -H b.vcf.gz) || fail "-t 8 differs"
        apply c.vcf.gz -t 4 --traverse_param 50000
        cmp <(bcftools view -H a.vcf.gz) <(bcftools view -H c.vcf.gz) || fail "--traverse_param 50000 differs"
        apply c.vcf.gz -t 4 --traverse_param 1000000
        cmp <(bcftools view -H a.vcf.gz) <(bcftools view -H c.vcf.gz) || fail "--traverse_param 1000000 differs"
        apply s1.vcf.gz -t 2 --shard 20:1-150000
        apply s2.vcf.gz -t 2 --shard 20:150001-300000
        bcftools concat s1.vcf.gz s2.vcf.gz 2> /dev/null | bcftools view -H > joined.txt
        cmp joined.txt <(bcftools view -H a.vcf.gz) || fail "sharded outputs differ"
        # One run with both models equals two single-model runs class by class.
        models=(--var_type SNP --recal snp.recal.vcf.gz --tranches_file snp.tranches --sensitivity 99)
        apply snp.vcf.gz -t 2
        models=(--var_type INDEL --recal indel.recal.vcf.gz --tranches_file indel.tranches --vqslod_cutoff 0)
        apply indel.vcf.gz -t 2
        cmp <(bcftools view -H -v snps a.vcf.gz) <(bcftools view -H -v snps snp.vcf.gz) || fail "SNP class differs"
        cmp <(bcftools view -H -v indels a.vcf.gz) <(bcftools view -H -v indels indel.vcf.gz) || fail "indel class differs"
        ;;
    esac
    ;;
  evaluator_counts)
    # The normalised biallelic call set against bcftools stats and isec.
    bcftools norm -f "$d/ref.fa" -m -both "$d/calls.vcf.gz" -Oz -o norm.vcf.gz 2> /dev/null && tabix norm.vcf.gz
    bcftools norm -f "$d/ref.fa" -m -both "$d/known.vcf.gz" -Oz -o known.vcf.gz 2> /dev/null && tabix known.vcf.gz
    run -r "$d/ref.fa" -t 4 --algo VariantEvaluator --eval norm.vcf.gz --dbsnp known.vcf.gz report.txt
    "$here/variant_evaluator_check.py" format report.txt || fail "report layout"
    bcftools stats -s - norm.vcf.gz > stats.txt
    n=$(bcftools isec -n=2 -w1 -c none norm.vcf.gz known.vcf.gz 2> /dev/null | grep -vc '^#' || true)
    "$here/variant_evaluator_check.py" stats report.txt stats.txt dbsnp "$n" || fail "counts differ from bcftools"
    # Known/novel split against isec: the dbsnp track alone, by its file, by a comp track's name.
    total=$(bcftools view -H norm.vcf.gz | wc -l)
    novelty() {
      "$here/variant_evaluator_check.py" table "$1" CompOverlap CompRod Novelty nEvalVariants |
        awk -v c="$2" -v s="$3" '$1 == c && $2 == s { print $3 }'
    }
    run -r "$d/ref.fa" -t 2 --algo VariantEvaluator --eval norm.vcf.gz --dbsnp known.vcf.gz --known known.vcf.gz k.txt
    run -r "$d/ref.fa" -t 2 --algo VariantEvaluator --known pop --eval norm.vcf.gz --name pop --comp known.vcf.gz n.txt
    for r in report.txt:dbsnp k.txt:dbsnp n.txt:pop; do
      f=${r%%:*} c=${r#*:}
      [ "$(novelty "$f" "$c" known)" = "$n" ] || fail "$f: known rows $(novelty "$f" "$c" known), isec $n"
      [ "$(novelty "$f" "$c" novel)" = $((total - n)) ] || fail "$f: novel rows $(novelty "$f" "$c" novel), want $((total - n))"
    done
    ;;
  evaluator_validation)
    # freebayes on the tiny NA12878 slice against its 14 GIAB calls.
    run -r "$d/tiny_q.fa" -t 2 --algo VariantEvaluator --eval "$d/tiny_calls.vcf.gz" --name giab \
      --comp "$d/tiny_giab.vcf.gz" v.txt
    "$here/variant_evaluator_check.py" format v.txt || fail "report layout"
    got=$("$here/variant_evaluator_check.py" table v.txt ValidationReport Novelty TP FP FN TN sensitivity specificity PPV |
          awk '$1 == "all"' | cut -f2-)
    # Expected from bcftools: GIAB sites with a type-compatible call at their position.
    bcftools query -f '%POS\t%REF\t%ALT\t%FILTER[\t%GT]\n' "$d/tiny_calls.vcf.gz" > calls.txt
    bcftools query -f '%POS\t%REF\t%ALT\t%FILTER[\t%GT]\n' "$d/tiny_giab.vcf.gz" > giab.txt
    want=$(python3 - calls.txt giab.txt <<'PY'
import sys
def rows(p): return [l.rstrip("\n").split("\t") for l in open(p)]
def kind(ref, alt): return {("snp" if len(a) == len(ref) == 1 else "mnp" if len(a) == len(ref) else "indel") for a in alt.split(",") if a not in (ref, ".")}
def status(r):
    if r is None or not kind(r[1], r[2]): return "nocall"
    if r[3] not in (".", "PASS", ""): return "filtered"
    alts = sum(a not in "0." for g in r[4:] for a in g.replace("|", "/").split("/"))
    return "poly" if alts else "mono"
calls = rows(sys.argv[1])
c = {}
for g in rows(sys.argv[2]):
    partner = None
    for r in calls:
        if r[0] == g[0] and (not kind(r[1], r[2]) or not kind(g[1], g[2]) or kind(r[1], r[2]) == kind(g[1], g[2])):
            partner = r
            break
    key = (status(g), status(partner))
    c[key] = c.get(key, 0) + 1
tp = c.get(("poly", "poly"), 0); fp = c.get(("mono", "poly"), 0)
fn = sum(c.get(("poly", e), 0) for e in ("nocall", "filtered", "mono"))
tn = sum(c.get(("mono", e), 0) for e in ("nocall", "filtered", "mono"))
pct = lambda a, b: "%.2f" % (100 if b <= 0 else a * 100.0 / b)
print("\t".join(map(str, [tp, fp, fn, tn, pct(tp, tp + fn), pct(tn, tn + fp), pct(tp, tp + fp)])))
PY
)
    echo "ValidationReport: $got (expected $want)"
    [ "$got" = "$want" ] || fail "validation counts"
    ;;
  collect_peer)
    for n in 1 3; do
      in="$d/calls.vcf.gz"
      [ $n = 3 ] && in="$d/calls3.vcf.gz"
      bcftools norm -f "$d/ref.fa" -m -both "$in" -Oz -o norm$n.vcf.gz 2> /dev/null && tabix -f norm$n.vcf.gz
      run -r "$d/ref.fa" -t 4 --algo CollectVCMetrics --vcf norm$n.vcf.gz --dbsnp "$d/known.vcf.gz" ours$n
      "$here/collect_vc_metrics_check.py" ours$n "$d/picard$n" || fail "differs from Picard ($n samples)"
    done
    # The same tables for any thread count, shard size and interval split.
    cmpmetrics() {
      for t in summary detail; do
        cmp <(tail -n +2 "$1.variant_calling_${t}_metrics") <(tail -n +2 "$2.variant_calling_${t}_metrics") ||
          fail "$2 differs from $1 ($t)"
      done
    }
    run -r "$d/ref.fa" -t 1 --algo CollectVCMetrics --vcf norm3.vcf.gz --dbsnp "$d/known.vcf.gz" a
    for opts in "-t 8" "-t 4 --traverse_param 50000" "-t 4 --traverse_param 1000000" \
                "-t 2 --interval 20:1-150000 --interval 20:150001-300000"; do
      # shellcheck disable=SC2086
      run -r "$d/ref.fa" $opts --algo CollectVCMetrics --vcf norm3.vcf.gz --dbsnp "$d/known.vcf.gz" b
      cmpmetrics a b
    done
    ;;
  collect_edges)
    # Small hand-written call sets, one behaviour each.
    head_() { printf '##fileformat=VCFv4.2\n##contig=<ID=20,length=300000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO%b\n' "$1"; }
    mk() { { head_ "$1"; printf '%b' "$2"; } | bgzip -c > "$3" && tabix -f -p vcf "$3"; }
    mk "" "20\t1000\trs1\tA\tG\t.\t.\t.\n20\t2000\trs2\tC\tCT,T\t.\t.\t.\n20\t2999\trs3\tGTT\tG\t.\t.\t.\n" known.vcf.gz
    field() { "$here/collect_vc_metrics_check.py" field "$1" "$2" "$3" "$4"; }
    expect() { local got; got=$(field "$1" "$2" "$3" "$4"); [ "$got" = "$5" ] || fail "$1 $4: $got, expected $5"; }
    S='\tFORMAT\tS1\tS2'
    # 1000 known SNP; 1500 transversion in lower case; 2000: known site with SNP and
    # indel alleles (no flag); 3000: inside a known deletion (indel known, SNP not);
    # 3001: all 0/0; 4000 filtered multi-allelic SNP; 5000 MNP; 6000 genotype names
    # only the SNP allele of a SNP+indel site; 7000 complex biallelic indel;
    # 8000 "./1" and haploid genotypes (class 0, still counted); 9000 a no-call
    # beside a heterozygous sample with AD.
    mk "$S" "20\t1000\t.\tA\tG\t50\tPASS\t.\tGT:AD\t0/1:10,5\t0/0:9,0\n\
20\t1500\t.\ta\tg\t50\tPASS\t.\tGT\t1/1\t0/1\n\
20\t2000\t.\tC\tT\t50\tPASS\t.\tGT\t0/1\t0/0\n\
20\t3000\t.\tT\tTA\t50\tPASS\t.\tGT\t0/1\t0/0\n\
20\t3000\t.\tT\tC\t50\tPASS\t.\tGT\t0/1\t0/0\n\
20\t3001\t.\tT\tC\t50\tPASS\t.\tGT\t0/0\t0/0\n\
20\t4000\t.\tA\tC,G\t50\tLowQual\t.\tGT\t1/2\t0/0\n\
20\t5000\t.\tAC\tGT\t50\tPASS\t.\tGT\t0/1\t0/0\n\
20\t6000\t.\tA\tC,AT\t50\tPASS\t.\tGT\t0/1\t0/0\n\
20\t7000\t.\tAT\tGC\t50\tPASS\t.\tGT\t0/0\t0/0\n\
20\t7100\t.\tATG\tCA\t50\tPASS\t.\tGT\t0/1\t0/0\n\
20\t8000\t.\tA\tG\t50\tPASS\t.\tGT\t./1\t1\n\
20\t9000\t.\tA\tG\t50\tPASS\t.\tGT:AD\t.\t0/1:3,4\n" calls.vcf.gz
    run -r "$d/ref.fa" --algo CollectVCMetrics --vcf calls.vcf.gz --dbsnp known.vcf.gz e
    expect e summary 0 TOTAL_SNPS 6
    expect e summary 0 NUM_IN_DB_SNP 1
    expect e summary 0 FILTERED_SNPS 1
    expect e summary 0 TOTAL_INDELS 1
    expect e summary 0 NUM_IN_DB_SNP_INDELS 1
    expect e summary 0 TOTAL_MULTIALLELIC_SNPS 1
    expect e summary 0 TOTAL_COMPLEX_INDELS 1
    expect e summary 0 NOVEL_TITV 4
    expect e summary 0 NUM_SINGLETONS 8
    expect e summary 0 SNP_REFERENCE_BIAS 0.590909
    expect e detail 0 SAMPLE_ALIAS S1
    expect e detail 0 TOTAL_SNPS 4
    expect e detail 1 TOTAL_SNPS 2
    # No samples, or no GT: nothing counted, undefined ratios "?", and no detail rows without samples
    # (the rows Picard 2.27 writes for the same files).
    mk "" "20\t1000\t.\tA\tG\t50\tPASS\t.\n" sites.vcf.gz
    run -r "$d/ref.fa" --algo CollectVCMetrics --vcf sites.vcf.gz --dbsnp known.vcf.gz s
    [ "$(tail -n +2 s.variant_calling_summary_metrics | sed -n 2p)" = "0	0	0	0	?	0	0	0	0	0	?	0	0	0	0	0	0	0	?	0" ] || fail "sites-only totals"
    [ "$(wc -l < s.variant_calling_detail_metrics)" = 3 ] || fail "sites-only detail rows"
    # One heterozygous insertion: no SNP and no depth.
    mk "\tFORMAT\tS1" "20\t5000\t.\tA\tAT\t50\tPASS\t.\tGT\t0/1\n" ins.vcf.gz
    run -r "$d/ref.fa" --algo CollectVCMetrics --vcf ins.vcf.gz --dbsnp known.vcf.gz i
    [ "$(tail -n +2 i.variant_calling_summary_metrics | sed -n 2p)" = "0	0	0	0	?	0	0	1	1	0	0	0	0	0	0	0	0	0	?	1" ] || fail "insertion-only totals"
    [ "$(tail -n +2 i.variant_calling_detail_metrics | sed -n 2p | cut -f1,2,7,21)" = "S1	?	?	?" ] || fail "insertion-only sample row"
    ;;
  evaluator_determinism)
    run -r "$d/ref.fa" -t 1 --algo VariantEvaluator --eval "$d/calls.vcf.gz" --dbsnp "$d/known.vcf.gz" \
      --name truth --comp "$d/truth.vcf.gz" a.txt
    for opts in "-t 8" "-t 4 --traverse_param 50000" "-t 4 --traverse_param 1000000"; do
      # shellcheck disable=SC2086
      run -r "$d/ref.fa" $opts --algo VariantEvaluator --eval "$d/calls.vcf.gz" --dbsnp "$d/known.vcf.gz" \
        --name truth --comp "$d/truth.vcf.gz" b.txt
      cmp a.txt b.txt || fail "report differs with $opts"
    done
    ;;
  *) fail "unknown case $case" ;;
esac
