#!/usr/bin/env bash
# ContaminationModel end to end on the small simulated mixture
# (data/onco/make_contamination_data.sh: 300 kb, tumour 40x with c = 0.02,
# 0.05 and 0.08 and an LOH region at 100,001-200,000, normal 20x, a normal of
# the contaminant 20x; made once by the "data" case).
#   data         make the mixture (fixture of the other cases)
#   recovery     the estimate within 0.015 of 0.05, tumour/normal and tumour-only; a
#                normal of another person short of 1 (other.bam) warned about
#   loh          a segment near the planted region with fraction within 0.05 of 0.2
#   pileup       both pileup tables equal samtools mpileup counted by an oracle
#   determinism  tables byte-identical for -t 1, 2, 8 and two shard sizes
#   tnfilter     TNfilter's contamination and tumor_segments options read the tables
#   sites        hand-made sites and reads (contamination_sites.py): site selection,
#                adapter trimming at template lengths 80 and 150, filtered reads, N
#   bad          bad input: message, non-zero exit, no output left; a normal of
#                another person (other.bam) refused
#   assess       ContaminationAssessment on genotypes of the clean normal (bcftools call -m):
#                c = 0.05 within 1 point, SAMPLE / READGROUP / META lines, base report
#                against samtools mpileup, identical outputs over -t and shard sizes
#   assess_rg    one BAM of two read groups (and samples) mixed at 2% and 8%: each
#                estimate within max(0.5, 20%) points, one line per category
#   assess_debug dbglevel's listings on hand-made reads at two sites against an oracle
#   assess_bad   its exit statuses 1 to 4 with their warnings, bad options and files
# Usage: contamination_check.sh DRIVER DATA WORKDIR CASE MIXDIR
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4 mix=$5
here=$(cd "$(dirname "$0")" && pwd)
for tool in samtools bcftools bwa art_illumina python3; do command -v $tool >/dev/null || exit 77; done
fail() { echo "FAILED: $*" >&2; exit 1; }
# A run that must fail skips the leak scan at exit (as run_case.cmake's cases do).
noLeakScan() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@"; }
run() { "$driver" "$@" 2>run.log || { tail -20 run.log >&2; fail "driver $*"; }; }

if [ "$case" = data ]; then
  rm -rf "$mix"
  "$data/onco/make_contamination_data.sh" --tdepth 40 --ndepth 20 --mix 0.02,0.05,0.08 --loh 100001-200000 --seed 3 "$mix"
  exit 0
fi
[ -s "$mix/tumor_0.05.bam" ] || fail "no mixture in $mix (run the data case first)"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
ref=$mix/ref.fa
pop=$mix/pop.vcf.gz
tn=(-r "$ref" -i "$mix/tumor_0.05.bam" -i "$mix/normal.bam")
cm=(--algo ContaminationModel -v "$pop" --tumor_sample TUMOR)

# near VALUE TRUTH TOLERANCE
near() { awk -v v="$1" -v t="$2" -v e="$3" 'BEGIN { d = v - t; if (d < 0) d = -d; exit !(d <= e) }'; }

case $case in
recovery)
  run -t 4 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL tn.tsv
  ! grep -q "Warning: ContaminationModel" run.log || { cat run.log >&2; fail "the matched pair warned"; }
  run -t 4 -r "$ref" -i "$mix/tumor_0.05.bam" "${cm[@]}" to.tsv
  for t in tn to; do
    [ "$(head -1 $t.tsv)" = "$(printf 'sample\tcontamination\terror')" ] || fail "$t: header"
    [ "$(wc -l < $t.tsv)" = 2 ] || fail "$t: not two lines"
    read -r sample c e < <(sed -n 2p $t.tsv)
    echo "$t: contamination $c error $e"
    [ "$sample" = TUMOR ] || fail "$t: sample $sample"
    near "$c" 0.05 0.015 || fail "$t: estimate $c is not within 0.015 of 0.05"
    near "$e" 0 0.02 || fail "$t: error $e"
  done
  # A normal of another person that stays short of 1 (0.97 with the 8% tumour):
  # the table as estimated, and a warning naming the pair, the figure and the fix.
  run -t 4 -r "$ref" -i "$mix/tumor_0.08.bam" -i "$mix/other.bam" "${cm[@]}" --normal_sample OTHER swap.tsv
  read -r sample c e < <(sed -n 2p swap.tsv)
  echo "swapped normal: contamination $c error $e"
  [ "$sample" = TUMOR ] && awk -v c="$c" 'BEGIN { exit !(c > 0.5 && c < 1) }' || fail "swapped normal: $(cat swap.tsv)"
  grep -qxF "Warning: ContaminationModel: the contamination estimated for tumor sample TUMOR with normal sample OTHER \
is $c, above one half (most of the tumor's reads would be another person's): the normal is likely from another \
individual than the tumor (a sample swap); give the tumor's matched normal" run.log || { cat run.log >&2; fail "swap warning"; }
  ;;
loh)
  run -t 4 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL --tumor_segments seg.tsv c.tsv
  cat seg.tsv
  [ "$(sed -n 1p seg.tsv)" = "#<METADATA>SAMPLE=TUMOR" ] || fail "segmentation metadata line"
  # Ends within 50 population sites (about 10 kb) of the region's.
  awk -F'\t' 'NR > 2 && $2 > 90000 && $2 < 110000 && $3 > 190000 && $3 < 210000 && $4 > 0.15 && $4 < 0.25 { ok = 1 }
              END { exit !ok }' seg.tsv || fail "no segment near 100001-200000 with fraction 0.2 +- 0.05"
  sites=$(python3 - "$pop" seg.tsv <<'EOF'
import subprocess, sys
pos = [int(p) for p in subprocess.run(['bcftools', 'query', '-f', '%POS\n', sys.argv[1]], capture_output=True,
                                      text=True, check=True).stdout.split()]
for line in open(sys.argv[2]).read().splitlines()[2:]:
    f = line.split('\t')
    s, e = int(f[1]), int(f[2])
    if 90000 < s < 110000:
        print(max(sum(1 for p in pos if min(s, 100001) <= p < max(s, 100001)),
                  sum(1 for p in pos if min(e, 200000) < p <= max(e, 200000))))
EOF
)
  [ -n "$sites" ] && [ "$sites" -le 50 ] || fail "segment ends $sites population sites from the region's"
  ;;
pileup)
  run -t 4 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL --tumor_pileup tp.tsv --normal_pileup np.tsv c.tsv
  python3 "$here/contamination_pileup_oracle.py" "$ref" "$pop" "$mix/tumor_0.05.bam" TUMOR tp.tsv
  python3 "$here/contamination_pileup_oracle.py" "$ref" "$pop" "$mix/normal.bam" NORMAL np.tsv
  # normal_pileup without normal_sample opens nothing.
  run -t 2 "${tn[@]}" "${cm[@]}" --normal_pileup np2.tsv c2.tsv
  [ ! -e np2.tsv ] || fail "normal_pileup without normal_sample wrote a file"
  ;;
determinism)
  outs() { echo "--tumor_segments $1.seg --tumor_pileup $1.tp --normal_pileup $1.np $1.tsv"; }
  run -t 1 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL $(outs t1)
  for v in "2" "8" "8 --traverse_param 7000" "2 --traverse_param 33333"; do
    tag=$(echo "$v" | tr -cd '0-9')
    run -t $v "${tn[@]}" "${cm[@]}" --normal_sample NORMAL $(outs t$tag)
    for x in seg tp np tsv; do cmp t1.$x t$tag.$x || fail "$x differs with -t $v"; done
  done
  ;;
tnfilter)
  run -t 4 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL --tumor_segments seg.tsv cont.tsv
  fx=$data/onco/tnfilter
  sref=$data/onco/somatic/ref.fa
  # Our table and a hand-written one with the same value filter alike.
  c=$(sed -n 2p cont.tsv | cut -f2)
  printf 'sample\tcontamination\terror\nTUMOR\t%s\t0.001\n' "$c" > hand.tsv
  run -t 2 -r "$sref" --algo TNfilter -v "$fx/tn.vcf.gz" --tumor_sample TUMOR --normal_sample NORMAL \
    --contamination cont.tsv --tumor_segments seg.tsv ours.vcf.gz
  run -t 2 -r "$sref" --algo TNfilter -v "$fx/tn.vcf.gz" --tumor_sample TUMOR --normal_sample NORMAL \
    --contamination hand.tsv --tumor_segments seg.tsv hand.vcf.gz
  body() { zcat "$1" | grep -v '^##QuorvaleCommandLine'; }
  cmp <(body ours.vcf.gz) <(body hand.vcf.gz) || fail "TNfilter reads our contamination table differently"
  ;;
sites)
  python3 "$here/contamination_sites.py" "$ref" .
  samtools view -b -o reads.bam reads.sam && samtools index reads.bam
  bgzip pop.vcf && tabix -p vcf pop.vcf.gz
  for v in "1" "2 --traverse_param 3000"; do
    run -t $v -r "$ref" -i reads.bam --algo ContaminationModel -v pop.vcf.gz --tumor_sample TUMOR --tumor_pileup tp.tsv \
      c.tsv
    diff tp.tsv expected.tsv || fail "pileup table with -t $v"
  done
  ;;
bad)
  # Each run must fail naming what, leaving no output.
  mustFail() {
    local what=$1
    shift
    rm -f out.tsv seg.tsv
    if noLeakScan "$driver" "$@" 2>run.log; then cat run.log >&2; fail "run succeeded: $*"; fi
    grep -qF -- "$what" run.log || { cat run.log >&2; fail "message lacks '$what': $*"; }
    [ ! -e out.tsv ] && [ ! -e seg.tsv ] || fail "an output was left: $*"
  }
  mustFail "max_af 0.2 has to be larger than min_af 0.2" "${tn[@]}" "${cm[@]}" --min_af 0.2 --max_af 0.2 out.tsv
  mustFail "ContaminationModel: Normal sample name not found: TUMOR." \
    "${tn[@]}" "${cm[@]}" --normal_sample TUMOR out.tsv
  mustFail "ContaminationModel: Germline population vcf (--vcf or -v) is required." \
    "${tn[@]}" --algo ContaminationModel --tumor_sample TUMOR out.tsv
  mustFail "ContaminationModel: Missing tumor sample name" "${tn[@]}" --algo ContaminationModel -v "$pop" out.tsv
  mustFail "ContaminationModel: min_af value 1.5 is out of range [0.000000, 1.000000]." \
    "${tn[@]}" "${cm[@]}" --min_af 1.5 out.tsv
  mustFail "ContaminationModel: Invalid min_depth value x." "${tn[@]}" "${cm[@]}" --min_depth x out.tsv
  mustFail 'Invalid value ""' "${tn[@]}" "${cm[@]}" --read_flag_mask out.tsv
  mustFail "Algo ContaminationModel does not support sharded traversal mode" "${tn[@]}" --shard 20_3000001:1-100000 "${cm[@]}" out.tsv
  mustFail "ContaminationModel: cannot open file nodir/out.tsv" "${tn[@]}" "${cm[@]}" nodir/out.tsv
  mustFail "ContaminationModel: cannot open file nodir/seg.tsv" "${tn[@]}" "${cm[@]}" --tumor_segments nodir/seg.tsv \
    out.tsv
  # Population VCFs: no AF header line, AF "abc", contigs not in the reference.
  zcat "$pop" | grep -v '^##INFO=<ID=AF' | bgzip > noaf.vcf.gz && tabix -p vcf noaf.vcf.gz
  mustFail "ContaminationModel: Population VCF file  noaf.vcf.gz does not contain AF INFO field." \
    "${tn[@]}" --algo ContaminationModel -v noaf.vcf.gz --tumor_sample TUMOR out.tsv
  zcat "$pop" | awk 'BEGIN { OFS = "\t" } /^#/ { print; next } NR == 20 { sub(/AF=[^;]*/, "AF=abc", $8) } { print }' |
    bgzip > abc.vcf.gz && tabix -p vcf abc.vcf.gz
  # awk reads to the end: grep -m1 leaving early would end zcat with SIGPIPE under pipefail.
  pos=$(zcat abc.vcf.gz | awk -F'\t' '!found && /AF=abc/ { print $2; found = 1 }')
  mustFail "AF value abc of the site 20_3000001:$pos in abc.vcf.gz is not a number" \
    "${tn[@]}" --algo ContaminationModel -v abc.vcf.gz --tumor_sample TUMOR out.tsv
  zcat "$pop" | sed 's/^##contig=<ID=20_3000001,/##contig=<ID=chrX,length=5>\n&/' | bgzip > ctg.vcf.gz
  tabix -p vcf ctg.vcf.gz
  mustFail "ContaminationModel: contigs in vcf ctg.vcf.gz are not compatible with the reference" \
    "${tn[@]}" --algo ContaminationModel -v ctg.vcf.gz --tumor_sample TUMOR out.tsv
  # AF "." counts as no AF: the site is left out, the run succeeds.
  zcat "$pop" | awk 'BEGIN { OFS = "\t" } /^#/ { print; next } NR == 20 { sub(/AF=[^;]*/, "AF=.", $8) } { print }' |
    bgzip > dot.vcf.gz && tabix -p vcf dot.vcf.gz
  dpos=$(zcat dot.vcf.gz | awk -F'\t' '!found && /AF=\.;/ { print $2; found = 1 }')
  run -t 2 "${tn[@]}" --algo ContaminationModel -v dot.vcf.gz --tumor_sample TUMOR --tumor_pileup dp.tsv d.tsv
  ! cut -f2 dp.tsv | grep -cx "$dpos" >/dev/null || fail "a site with AF . was used"
  # No site left after the depth filter: contamination 0 and error 1.
  run -t 2 "${tn[@]}" "${cm[@]}" --normal_sample NORMAL --min_depth 100000 deep.tsv
  [ "$(sed -n 2p deep.tsv)" = "$(printf 'TUMOR\t0\t1')" ] || fail "no site: $(sed -n 2p deep.tsv)"
  # A normal of another person (a sample swap) gives no fraction: refused naming
  # the samples, the figure and the cause, with none of the four files left.
  mkdir swap
  if noLeakScan "$driver" -t 2 -r "$ref" -i "$mix/tumor_0.05.bam" -i "$mix/other.bam" "${cm[@]}" --normal_sample OTHER \
      --tumor_segments swap/seg.tsv --tumor_pileup swap/tp.tsv --normal_pileup swap/np.tsv swap/cont.tsv 2>run.log; then
    fail "a swapped normal gave $(cat swap/cont.tsv)"
  fi
  grep -qE "^ContaminationModel: the contamination estimated for tumor sample TUMOR with normal sample OTHER is \
[0-9.]+, not a fraction in \[0, 1\): the normal is likely from another individual than the tumor \(a sample swap\); \
give the tumor's matched normal$" run.log || { cat run.log >&2; fail "swap message"; }
  [ -z "$(ls -A swap)" ] || fail "a swapped normal left $(ls -A swap | tr '\n' ' ')"
  ;;
assess_debug)
  python3 "$here/contamination_debug.py" make "$ref" .
  samtools view -b -o reads.bam reads.sam && samtools index reads.bam
  for v in pop gt; do bgzip $v.vcf && tabix -p vcf $v.vcf.gz; done
  # 0: dbglevel unset.
  for level in 3 1 2 0; do
    vars=(-u dbglevel)
    [ $level = 0 ] || vars=(dbglevel=$level)
    env "${vars[@]}" "$driver" -t 1 -r "$ref" -i reads.bam --algo ContaminationAssessment --pop_vcf pop.vcf.gz \
      --genotype_vcf gt.vcf.gz --precision 10 --trim_frac 0.5 --min_basecount 1 out$level.txt 2>log$level.txt ||
      { tail -20 log$level.txt >&2; fail "driver with dbglevel $level"; }
    python3 "$here/contamination_debug.py" check "$ref" $level log$level.txt out$level.txt
  done
  cmp out0.txt out3.txt || fail "dbglevel changed the table"
  ;;
assess | assess_rg | assess_bad)
  # Genotypes of the clean normal at the population sites.
  bcftools mpileup -f "$ref" -T "$pop" -a AD "$mix/normal.bam" 2>/dev/null | bcftools call -m -Oz -o gt.vcf.gz 2>/dev/null
  tabix -p vcf gt.vcf.gz
  ca=(--algo ContaminationAssessment --pop_vcf "$pop" --genotype_vcf gt.vcf.gz)
  header=$(printf 'name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\tconfidence_interval_95_low\tconfidence_interval_95_high\tsites')
  if [ "$case" = assess ]; then
    run -t 4 -r "$ref" -i "$mix/tumor_0.05.bam" "${ca[@]}" --base_report br.txt meta.txt
    cat meta.txt
    [ "$(head -1 meta.txt)" = "$header" ] || fail "result header"
    [ "$(wc -l < meta.txt)" = 2 ] || fail "META: not one line"
    read -r name popname fit c width low high sites < <(sed -n 2p meta.txt)
    [ "$name $popname $fit" = "META CEU n/a" ] || fail "META line: $name $popname $fit"
    near "$c" 5 1 || fail "estimate $c% is not within 1 point of 5%"
    awk -v l="$low" -v h="$high" 'BEGIN { exit !(l <= 5 && 5 <= h) }' || fail "interval $low-$high misses 5%"
    # The base report's counts equal samtools mpileup -Q 20 -q 20 at its sites.
    python3 - "$ref" "$mix/tumor_0.05.bam" br.txt <<'PY'
import subprocess, sys
ref, bam, report = sys.argv[1:4]
lines = open(report).read().splitlines()
assert lines[0].startswith('lane\tchrom\tposition\trs_id'), lines[0]
rows = [l.split('\t') for l in lines[1:]]
assert rows, 'empty base report'
with open('sites.bed', 'w') as f:
    for r in rows:
        f.write('%s\t%d\t%s\n' % (r[1], int(r[2]) - 1, r[2]))
out = subprocess.run(['samtools', 'mpileup', '-A', '-B', '-x', '-Q', '20', '-q', '20', '-d', '0', '--ff',
                      'UNMAP,SECONDARY,QCFAIL,DUP', '-l', 'sites.bed', '-f', ref, bam], check=True,
                     capture_output=True, text=True).stdout
seen = {}
for l in out.splitlines():
    f = l.split('\t')
    counts = {b: 0 for b in 'ACGT'}
    i, bases = 0, f[4]
    while i < len(bases):
        ch = bases[i]
        if ch == '^':
            i += 2; continue
        if ch == '$':
            i += 1; continue
        if ch in '+-':
            j = i + 1
            while bases[j].isdigit(): j += 1
            i = j + int(bases[i + 1:j]); continue
        b = f[2].upper() if ch in '.,' else ch.upper()
        if b in counts: counts[b] += 1
        i += 1
    seen[(f[0], f[1])] = [str(counts[b]) for b in 'ACGT']
bad = [r for r in rows if seen.get((r[1], r[2]), ['0'] * 4) != r[11:15]]
print('%d base report lines, %d differ' % (len(rows), len(bad)))
for r in bad[:5]: print(r, seen.get((r[1], r[2])))
sys.exit(1 if bad else 0)
PY
    # Categories: the pair as one run holds two samples and two read groups.
    run -t 4 -r "$ref" -i "$mix/tumor_0.05.bam" -i "$mix/normal.bam" "${ca[@]}" --type SAMPLE sample.txt
    [ "$(cut -f1 sample.txt | tail -n +2 | tr '\n' ' ')" = "TUMOR NORMAL " ] || fail "SAMPLE lines: $(cat sample.txt)"
    run -t 4 -r "$ref" -i "$mix/tumor_0.05.bam" -i "$mix/normal.bam" "${ca[@]}" --type READGROUP rg.txt
    [ "$(cut -f1 rg.txt | tail -n +2 | tr '\n' ' ')" = "tumor normal " ] || fail "READGROUP lines: $(cat rg.txt)"
    read -r _ _ _ cn _ < <(sed -n 3p rg.txt)
    awk -v c="$cn" 'BEGIN { exit !(c < 1) }' || fail "the clean normal's estimate is $cn%"
    for v in "1" "8 --traverse_param 7000" "2 --traverse_param 33333"; do
      tag=$(echo "$v" | tr -cd '0-9')
      run -t $v -r "$ref" -i "$mix/tumor_0.05.bam" "${ca[@]}" --base_report br$tag.txt m$tag.txt
      cmp meta.txt m$tag.txt || fail "result differs with -t $v"
      cmp br.txt br$tag.txt || fail "base report differs with -t $v"
    done
  elif [ "$case" = assess_rg ]; then
    # Each mixture's reads under a read group and sample of its own, in one BAM (level 0 and 1: seconds).
    for c in 0.02 0.08; do
      tag=mix${c#0.0}
      samtools addreplacerg -m overwrite_all -O bam,level=0 -r "@RG\tID:$tag\tSM:${tag^^}" -o $tag.bam \
        "$mix/tumor_$c.bam"
    done
    samtools merge -f -O bam,level=1 -o m.bam mix2.bam mix8.bam
    samtools view -H m.bam | grep -v '^@RG.ID:tumor' >h.sam
    samtools reheader h.sam m.bam >rg.bam && samtools index rg.bam
    for t in READGROUP SAMPLE META; do
      run -t 4 -r "$ref" -i rg.bam "${ca[@]}" --type $t $t.txt
      cat $t.txt
    done
    [ "$(cut -f1 READGROUP.txt | tail -n +2 | tr '\n' ' ')" = "mix2 mix8 " ] || fail "READGROUP lines"
    [ "$(cut -f1 SAMPLE.txt | tail -n +2 | tr '\n' ' ')" = "MIX2 MIX8 " ] || fail "SAMPLE lines"
    [ "$(cut -f1 META.txt | tail -n +2 | tr '\n' ' ')" = "META " ] || fail "META lines"
    # One read group per sample: the same estimates.
    cmp <(cut -f2- READGROUP.txt) <(cut -f2- SAMPLE.txt) || fail "SAMPLE and READGROUP estimates differ"
    for row in "2 2" "3 8"; do
      read -r line c <<<"$row"
      est=$(sed -n ${line}p READGROUP.txt | cut -f4)
      tol=$(awk -v c="$c" 'BEGIN { t = 0.2 * c; print (t > 0.5 ? t : 0.5) }')
      near "$est" "$c" "$tol" || fail "estimate $est% is not within $tol points of $c%"
    done
  else
    # status WARNING ARGS...: the status, the warning, a table of its header only.
    status() {
      local want=$1 what=$2
      shift 2
      rm -f out.txt
      set +e
      "$driver" -t 2 -r "$ref" "$@" out.txt 2>run.log
      local got=$?
      set -e
      [ "$got" = "$want" ] || { tail -5 run.log >&2; fail "status $got, not $want: $*"; }
      grep -qF -- "$what" run.log || { tail -5 run.log >&2; fail "no warning '$what'"; }
      # One level a line: the logger's, never "WARN :Error: ".
      ! grep -q "WARN.*Error: " run.log || { tail -5 run.log >&2; fail "a warning reads as an error: $*"; }
      [ "$(cat out.txt)" = "$header" ] || fail "table is not its header alone"
    }
    status 1 "no valid site having variant for population XYZ" -i "$mix/tumor_0.05.bam" "${ca[@]}" --population XYZ
    zcat gt.vcf.gz | sed 's#1/1#1|1#' | bgzip > phased.vcf.gz && tabix -p vcf phased.vcf.gz
    status 2 "no valid hom variant site from genotype vcf: only the unphased genotype 1/1 of phased.vcf.gz is read, a phased 1|1 is not; unphase it with bcftools +setGT phased.vcf.gz -Oz -o unphased.vcf.gz -- -t a -n u" -i "$mix/tumor_0.05.bam" --algo ContaminationAssessment \
      --pop_vcf "$pop" --genotype_vcf phased.vcf.gz
    status 3 "no valid site with enough read coverage" -i "$mix/tumor_0.05.bam" "${ca[@]}" --min_depth 100000
    status 4 "cnt of total valid bases" -i "$mix/tumor_0.05.bam" "${ca[@]}" --min_basecount 100000000
    mustFail() {
      local what=$1
      shift
      rm -f out.txt
      if noLeakScan "$driver" "$@" 2>run.log; then cat run.log >&2; fail "run succeeded: $*"; fi
      grep -qF -- "$what" run.log || { cat run.log >&2; fail "message lacks '$what': $*"; }
      [ ! -e out.txt ] || fail "an output was left: $*"
    }
    in=(-r "$ref" -i "$mix/tumor_0.05.bam")
    for p in 0 -1 1000; do
      mustFail "ContaminationAssessment: precision value" "${in[@]}" "${ca[@]}" --precision $p out.txt
    done
    mustFail "ContaminationAssessment: invalid type (must be SAMPLE, READGROUP or META) sample" \
      "${in[@]}" "${ca[@]}" --type sample out.txt
    mustFail "ContaminationAssessment: must provide genotype vcf name" "${in[@]}" --algo ContaminationAssessment \
      --pop_vcf "$pop" out.txt
    mustFail "ContaminationAssessment: must provide population vcf name" "${in[@]}" --algo ContaminationAssessment \
      --genotype_vcf gt.vcf.gz out.txt
    mustFail "ContaminationAssessment: missing output file" "${in[@]}" "${ca[@]}"
    mustFail "ContaminationAssessment: Failed to open file nodir/out.txt" "${in[@]}" "${ca[@]}" nodir/out.txt
    mustFail "ContaminationAssessment: Failed to open file nodir/br.txt" "${in[@]}" "${ca[@]}" \
      --base_report nodir/br.txt out.txt
    mustFail "Algo ContaminationAssessment does not support sharded traversal mode" "${in[@]}" \
      --shard 20_3000001:1-100000 "${ca[@]}" out.txt
    zcat gt.vcf.gz | cut -f1-8 | bgzip > nosample.vcf.gz && tabix -p vcf nosample.vcf.gz
    mustFail "has no sample column" "${in[@]}" --algo ContaminationAssessment --pop_vcf "$pop" \
      --genotype_vcf nosample.vcf.gz out.txt
  fi
  ;;
*) fail "unknown case $case" ;;
esac
