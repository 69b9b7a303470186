#!/usr/bin/env bash
# Makes the tumor/normal set-up fixtures beside this script from the
# variant-calling fixture (../vc_reads.bam, reads of chr1:1-4000): the same
# reads under different read groups and samples. Needs samtools.
set -euo pipefail
cd "$(dirname "$0")"
src=../vc_reads.bam
mk() {  # name, @RG line or "none"
  if [ "$2" = none ]; then
    samtools view -h "$src" chr1:1-4000 | grep -v '^@RG' | sed 's/\tRG:Z:[^\t]*//' | samtools view -b -o "$1.bam" -
  else
    samtools view -b "$src" chr1:1-4000 | samtools addreplacerg -r "$2" -m overwrite_all -o "$1.bam" -
  fi
  samtools index "$1.bam"
}
mk tumor '@RG\tID:t1\tSM:TUMOR\tLB:lt\tPL:ILLUMINA'
mk normal '@RG\tID:n1\tSM:NORMAL\tLB:ln\tPL:ILLUMINA'
mk other '@RG\tID:o1\tSM:OTHER\tLB:lo\tPL:ILLUMINA'
mk tumor2 '@RG\tID:t2\tSM:TUMOR\tLB:lt2\tPL:ILLUMINA'
mk emptysm '@RG\tID:e1\tSM:\tLB:le\tPL:ILLUMINA'
mk norg none
# A germline resource and a given-alleles file on the reference's contigs, and
# one whose chr1 length differs from the reference's.
printf '##fileformat=VCFv4.2\n##contig=<ID=chr1,length=8000>\n##contig=<ID=chr2,length=4000>\n##INFO=<ID=AF,Number=A,Type=Float,Description="Allele frequency">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t1000\t.\tA\tG\t.\tPASS\tAF=0.01\n' |
  bgzip > germline.vcf.gz
tabix -f -p vcf germline.vcf.gz
printf '##fileformat=VCFv4.2\n##contig=<ID=chr1,length=9000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t1000\t.\tA\tG\t.\tPASS\t.\n' |
  bgzip > badcontig.vcf.gz
tabix -f -p vcf badcontig.vcf.gz
