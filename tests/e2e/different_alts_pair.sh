# Sourced by end-to-end checks: the different-alts pair of the real test data
# (tumor NA12878 and normal BIZARRO under one set of read-group IDs) made
# usable in the current directory.
# different_alts_pair SHARED_TESTDATA: writes 20.fa (+ .fai) from Debian's
# vt-examples and different-alts-{tumor,normal}.bam (+ .bai) without the
# chromosome 21 their headers list but no read uses; sets the array
# different_alts_renames to the --replace_rg options that give the normal's
# read groups IDs of their own. Returns 1 when vt-examples is not installed.
different_alts_pair() {
  local shared=$1 ref20=/usr/share/doc/vt/examples/ref/20.fa.gz side rg
  [ -e "$ref20" ] || return 1
  zcat "$ref20" > 20.fa
  samtools faidx 20.fa
  for side in tumor normal; do
    samtools view -H "$shared/gatk/different-alts-$side.bam" | grep -v 'SN:21' > h.sam
    samtools reheader h.sam "$shared/gatk/different-alts-$side.bam" > "different-alts-$side.bam"
    samtools index "different-alts-$side.bam"
  done
  rm -f h.sam
  different_alts_renames=()
  for rg in $(samtools view -H different-alts-normal.bam | sed -n 's/^@RG\tID:\([^\t]*\).*/\1/p'); do
    different_alts_renames+=(--replace_rg "$rg=ID:N$rg\tSM:BIZARRO\tLB:ln\tPL:illumina")
  done
}
