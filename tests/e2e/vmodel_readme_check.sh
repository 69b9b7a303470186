#!/usr/bin/env bash
# The README's model workflow, run line by line exactly as written (stencil,
# Germlane with the stencil, comparison VCF, training, DNAModelApply) on the
# germline test data: ref.fa, in.bam (sim.bam) and truth.vcf.gz of
# tests/e2e/data/germline, with demo/ and bench/ of the source tree. Then
# DNAModelApply's PASS calls must keep at least 98% of the true calls (the
# calls compare_calls.py labels TP).
# Usage: vmodel_readme_check.sh DRIVER ROOT WORKDIR
# Exits 77 (skipped) without bgzip, tabix, bcftools, python3 or pysam.
set -euo pipefail
driver=$1 root=$2 work=$3
for tool in bgzip tabix bcftools python3; do command -v $tool >/dev/null || exit 77; done
python3 -c 'import pysam' 2>/dev/null || exit 77
g=$root/tests/e2e/data/germline
rm -rf "$work"
mkdir -p "$work/bin"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }
ln -s "$driver" bin/driver
for f in ref.fa ref.fa.fai ref.dict truth.vcf.gz truth.vcf.gz.tbi; do ln -s "$g/$f" "$f"; done
ln -s "$g/sim.bam" in.bam && ln -s "$g/sim.bam.bai" in.bam.bai
ln -s "$root/demo" demo && ln -s "$root/bench" bench
# The indented block after "Training a variant model", continuation lines joined.
python3 - "$root/README.md" >workflow.sh <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
at = next(i for i, l in enumerate(lines) if l.startswith("Training a variant model"))
while not lines[at].startswith("    "):
    at += 1
cmd = ""
while at < len(lines) and lines[at].startswith("    "):
    cmd += lines[at].strip()
    if cmd.endswith("\\"):
        cmd = cmd[:-1].rstrip() + " "
    else:
        print(cmd)
        cmd = ""
    at += 1
PY
[ "$(grep -c '^driver' workflow.sh)" = 4 ] || fail "the README's model workflow is not the expected block: $(cat workflow.sh)"
while IFS= read -r line; do
  echo "run: $line"
  PATH="$work/bin:$PATH" bash -c "$line" >out.log 2>err.log || { tail -20 err.log >&2; fail "README line: $line"; }
  case "$line" in *DNAModelTrain*--truth*) cat err.log >train.log;; esac
done <workflow.sh
grep -E "^DNAModelTrain: (SNP|INDEL) model: kept [0-9]+ of [0-9]+ rounds, validation mlogloss:" train.log ||
  { cat train.log >&2; fail "no training summary"; }
bcftools view -h calls.vcf.gz | grep -q '^##QuorvaleModelID=germlane-demo-1$' || fail "calls without the stencil's ID"
# True calls (TP in the comparison) and those DNAModelApply passes.
bcftools query -s QUERY -i 'FMT/BD="TP"' -f '%CHROM\t%POS\t%REF\t%ALT\n' cmp.vcf.gz | sort >true.txt
bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n' scored.vcf.gz | awk '$5 == "PASS" || $5 == "."' |
  cut -f1-4 | sort >pass.txt
n=$(wc -l <true.txt) kept=$(comm -12 true.txt pass.txt | wc -l)
echo "PASS calls keep $kept of $n true calls"
[ "$n" -ge 50 ] || fail "only $n true calls"
[ $((kept * 100)) -ge $((n * 98)) ] || fail "PASS calls keep $kept of $n true calls, less than 98%"
