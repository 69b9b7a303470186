#!/usr/bin/env bash
# SVSolver end to end.
#   planted:  the generated breakends against the expected VCF (sv/svsolver_data.py),
#             read back by bcftools, -t 1 and -t 8 alike, unpaired records copied
#             byte for byte, one dump line per candidate.
#   germlane: Germlane's breakends (VCF and GVCF) paired without a warning, every
#             pair joining planted breakpoints of the fixture's truth.
#   survive:  BNDHAP pieces without "|", a malformed CIGAR, fewer pieces than
#             alleles, sites-only input, CRLF lines.
#   bad:      missing and unindexed inputs fail naming the file and write nothing.
# Usage: svsolver_check.sh DRIVER ROOT WORKDIR CASE. Exits 77 without bcftools,
# bgzip, tabix or python3.
set -euo pipefail
driver=$1 root=$2 work=$3 case=$4
for tool in bcftools bgzip tabix python3; do command -v $tool >/dev/null || exit 77; done
here=$root/tests/e2e/sv
ref=$root/tests/e2e/data/sv/ref.fa
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
quiet_view() {  # file: bcftools reads it without a word
  bcftools view "$1" >/dev/null 2>view.log || { cat view.log >&2; fail "bcftools view $1"; }
  [ ! -s view.log ] || { cat view.log >&2; fail "bcftools view warns on $1"; }
}
# refs VCF REF: every REF is the reference base at POS (bcftools norm -c e,
# which cannot parse breakend ALTs with inserted bases or single breakends:
# those ALTs are shown to it as <BND>).
refs() {
  bcftools view "$1" | awk -F'\t' -v OFS='\t' '!/^#/ {
      n = split($5, a, ","); $5 = ""
      for (i = 1; i <= n; i++) $5 = $5 (i > 1 ? "," : "") (a[i] ~ /[][]|^\.|\.$/ ? "<BND>" : a[i]) } 1' |
    bcftools norm -c e -f "$2" -o /dev/null 2>norm.log || fail "bcftools norm -c e $1: $(cat norm.log)"
}
planted() {
  python3 "$here/svsolver_data.py" "$ref" .
  bcftools sort -Oz -o in.vcf.gz in.vcf 2>/dev/null
  tabix -p vcf in.vcf.gz
}

case $case in
planted)
  planted
  run -r "$ref" -t 1 --algo SVSolver -v in.vcf.gz t1.vcf.gz
  run -r "$ref" -t 8 --algo SVSolver -v in.vcf.gz --dump_matches t8.vcf.gz
  grep -P '^\d+\t-?\d+\t\S+:\d+:[LR]\t-?\d+\t\S+:\d+:[LR]\t-?\d+$' driver.log >dump.txt || true
  [ "$(wc -l <dump.txt)" = 7 ] || { cat dump.txt >&2; fail "dump_matches: not one line per candidate"; }
  cmp <(gzip -dc t1.vcf.gz) <(gzip -dc t8.vcf.gz) || fail "output differs between -t 1 and -t 8"
  quiet_view t1.vcf.gz
  refs t1.vcf.gz "$ref"
  [ -s t1.vcf.gz.tbi ] || fail "no index"
  cp t1.vcf.gz copy.vcf.gz
  bcftools index -f copy.vcf.gz || fail "bcftools index"
  [ "$(bcftools view -H -r x20:7001 t1.vcf.gz | cut -f5)" = "]w20:3000]T" ] || fail "index query"
  # Expected and written, both through bcftools view: the same records, the same header lines.
  bcftools view expected.vcf 2>/dev/null | grep -v '^##bcftools' >expected.txt
  bcftools view t1.vcf.gz | grep -v '^##bcftools' >written.txt
  diff <(grep -v '^#' expected.txt | sort -k1,1 -k2,2n) <(grep -v '^#' written.txt) >body.diff ||
    { head -20 body.diff >&2; fail "records differ from the expected VCF"; }
  diff <(grep '^#' expected.txt | sort) <(grep '^#' written.txt | sort) >head.diff ||
    { cat head.diff >&2; fail "header differs from the expected VCF"; }
  # Records without a pair are the input's lines, byte for byte.
  python3 - in.vcf <(gzip -dc t1.vcf.gz) <<'EOF'
import sys
inp = {tuple(l.split("\t")[:2]): l for l in open(sys.argv[1]) if not l.startswith("#")}
kept = 0
for line in open(sys.argv[2]):
    if line.startswith("#") or "BNDOVL=" in line:
        continue
    assert inp[tuple(line.split("\t")[:2])] == line, line
    kept += 1
assert kept >= 10, kept
EOF
  # A plain VCF output with its own index.
  run -r "$ref" -t 2 --algo SVSolver -v in.vcf.gz plain.vcf
  quiet_view plain.vcf
  cmp <(grep -v '^#' plain.vcf) <(gzip -dc t1.vcf.gz | grep -v '^#') || fail "plain output differs"
  ;;
germlane)
  b=$root/tests/e2e/data/germline/bnd
  run -t 4 -r "$b/ref.fa" -i "$b/s1.bam" --algo Germlane --var_type snp,indel,bnd g.vcf.gz
  run -t 4 -r "$b/ref.fa" -i "$b/s1.bam" --algo Germlane --var_type snp,indel,bnd --emit_mode gvcf g.g.vcf.gz
  for f in g.vcf.gz g.g.vcf.gz; do
    run -t 8 -r "$b/ref.fa" --algo SVSolver -v $f --dump_matches s.$f
    ! grep -qi "warn" driver.log || { cat driver.log >&2; fail "warning on $f"; }
    quiet_view s.$f
    refs s.$f "$b/ref.fa"
    # Every pair joins two planted breakpoints (deletion ends, insertion sites), within 10 bases.
    bcftools query -f '%POS\t%REF\n' -i 'INFO/TYPE="SV"' "$b/truth.vcf.gz" >truth.txt
    bcftools query -f '%CHROM\t%POS\t%ALT\t%INFO/BNDOVL\n' -i 'INFO/BNDOVL!="."' s.$f >pairs.txt
    python3 - truth.txt pairs.txt $f <<'EOF'
import re, sys
points = []
for line in open(sys.argv[1]):
    pos, ref = line.split()
    pos = int(pos)
    points += [pos, pos + 1, pos + len(ref) - 1, pos + len(ref)]
near = lambda p: any(abs(p - q) <= 10 for q in points)
pairs = 0
for line in open(sys.argv[2]):
    chrom, pos, alt, ovl = line.rstrip("\n").split("\t")
    for a, o in zip(alt.split(","), ovl.split(",")):
        if o == "0":
            continue
        m = re.search(r"[\[\]]([^:\[\]]+):(\d+)[\[\]]", a)
        assert m, a
        assert near(int(pos)) and near(int(m.group(2))), (sys.argv[3], line)
        pairs += 1
print(sys.argv[3], "paired alleles:", pairs)
EOF
  done
  ;;
survive)
  planted
  gzip -dc in.vcf.gz | python3 -c '
import re, sys
n = 0
for line in sys.stdin:
    if not line.startswith("#") and "BNDHAP=" in line:
        n += 1
        if n == 1: line = re.sub(r"\|[^;,\t]*", "", line, count=1)           # no "|"
        if n == 2: line = re.sub(r"\|[^;,\t]*", "|12Q3M", line, count=1)     # malformed CIGAR
        if n == 4 and ",A." in line: line = re.sub(r"(BNDHAP=[^,;\t]*),[^;\t]*", r"\1", line)  # fewer pieces
    sys.stdout.write(line)
' >odd.vcf
  bcftools view -Oz -o odd.vcf.gz odd.vcf && tabix -p vcf odd.vcf.gz
  run -r "$ref" -t 4 --algo SVSolver -v odd.vcf.gz odd.out.vcf.gz
  quiet_view odd.out.vcf.gz
  # Sites-only input stays sites-only.
  bcftools view -G -Oz -o sites.vcf.gz in.vcf.gz && tabix -p vcf sites.vcf.gz
  run -r "$ref" -t 4 --algo SVSolver -v sites.vcf.gz sites.out.vcf.gz
  quiet_view sites.out.vcf.gz
  gzip -dc sites.out.vcf.gz | grep -v '^#' | awk -F'\t' 'NF != 8 { exit 1 }' || fail "sites-only lines gained columns"
  # Without AD no breakend has support: nothing is paired.
  [ "$(bcftools view -H -i 'INFO/BNDOVL!="."' sites.out.vcf.gz | wc -l)" = 0 ] || fail "pairs without support"
  # CRLF lines: the CR ends the line; it never reaches a column, a value or the output. The
  # sites-only input loses its records with END, whose CR the reader refuses as part of END.
  gzip -dc sites.vcf.gz | grep -v 'END=' | bgzip >sites_noend.vcf.gz && tabix -p vcf sites_noend.vcf.gz
  for f in in sites_noend; do
    run -r "$ref" -t 4 --algo SVSolver -v $f.vcf.gz $f.lf.out.vcf.gz
    gzip -dc $f.vcf.gz | sed 's/$/\r/' | bgzip >$f.crlf.vcf.gz && tabix -p vcf $f.crlf.vcf.gz
    run -r "$ref" -t 4 --algo SVSolver -v $f.crlf.vcf.gz $f.crlf.out.vcf.gz
    cmp <(gzip -dc $f.lf.out.vcf.gz | grep -v '^#') <(gzip -dc $f.crlf.out.vcf.gz | grep -v '^#') ||
      fail "$f: CRLF input changed the records"
  done
  ;;
bad)
  planted
  for input in missing.vcf.gz unindexed.vcf.gz; do
    [ $input = unindexed.vcf.gz ] && cp in.vcf.gz unindexed.vcf.gz
    if "$driver" -r "$ref" --algo SVSolver -v $input out.vcf.gz 2>err.log; then fail "$input accepted"; fi
    grep -q "$input" err.log || { cat err.log >&2; fail "error does not name $input"; }
    ! ls out.vcf.gz* 2>/dev/null || fail "output left by a failed run on $input"
    ls -a | grep -c '^\.out' >/dev/null && fail "temporary output left on $input" || true
  done
  ;;
*) fail "unknown case $case" ;;
esac
echo OK
