#!/usr/bin/env bash
# A tumor-only run whose inputs hold a read group with an empty SM (the
# normal's reads, their sample name blanked) is refused naming the read group,
# and leaves no output: taken for the normal, those reads would give a sample
# column without a name or a silent normal.
# Usage: onco_blank_sm_check.sh DRIVER DATA WORKDIR ALGO. Exits 77 without samtools.
set -euo pipefail
driver=$1 data=$2 work=$3 algo=$4
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

s=$data/onco/somatic
samtools view -H "$s/normal.bam" | sed 's/^\(@RG.*\tSM:\)NORMAL/\1/' >h.sam
grep -qP '^@RG\tID:NORMAL\tSM:\t' h.sam || fail "no blank SM in the test header"
samtools reheader h.sam "$s/normal.bam" >blank.bam && samtools index blank.bam
if "$driver" -t 2 -r "$s/ref.fa" -i "$s/tumor.bam" -i blank.bam --interval w20:1-8000 --algo "$algo" \
  --tumor_sample TUMOR o.vcf.gz 2>err.log; then
  fail "a read group without a sample name was accepted"
fi
grep -qF "$algo: read group \"NORMAL\" has no sample name (SM); in a tumor-only run every read group must carry the tumor sample's name \"TUMOR\"" err.log ||
  fail "message: $(tail -3 err.log)"
[ -z "$(ls o.vcf.gz* 2>/dev/null)" ] || fail "output left: $(ls o.vcf.gz*)"
echo "ok $algo"
