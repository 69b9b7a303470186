#!/usr/bin/env bash
# Writes the synthetic inputs of the VCF writer checks into DIR: a reference
# (ref.fa, .fai) of three contigs, a three-sample VCF (in.vcf.gz, .tbi) and a
# one-sample GVCF (in.g.vcf.gz, .tbi) whose reference blocks tile every contig.
# Deterministic for a given awk. Needs bgzip and tabix.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
contigs="chr1:300000 chr2:120000 chr3:40000"

awk -v contigs="$contigs" 'BEGIN {
  srand(11); n = split(contigs, cs, " ")
  for (i = 1; i <= n; ++i) {
    split(cs[i], f, ":"); print ">" f[1]
    line = ""
    for (p = 0; p < f[2]; ++p) {
      line = line substr("ACGT", int(rand() * 4) + 1, 1)
      if (length(line) == 60) { print line; line = "" }
    }
    if (line != "") print line
  }
}' >ref.fa
awk -v contigs="$contigs" 'BEGIN {
  n = split(contigs, cs, " "); off = 0
  for (i = 1; i <= n; ++i) {
    split(cs[i], f, ":"); name = length(f[1]) + 2
    printf "%s\t%d\t%d\t60\t61\n", f[1], f[2], off + name
    off += name + f[2] + int((f[2] + 59) / 60)
  }
}' >ref.fa.fai

header() {
  echo "##fileformat=VCFv4.2"
  for c in $contigs; do echo "##contig=<ID=${c%%:*},length=${c##*:}>"; done
  echo '##FILTER=<ID=PASS,Description="All filters passed">'
  echo '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">'
  echo '##INFO=<ID=END,Number=1,Type=Integer,Description="End position">'
  echo '##ALT=<ID=NON_REF,Description="Any other allele">'
  echo '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">'
  echo '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">'
  echo '##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">'
  echo '##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description="Minimum depth">'
  echo '##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Likelihoods">'
}

{
  header
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3\n'
  awk -v contigs="$contigs" 'BEGIN {
    srand(5); n = split(contigs, cs, " ")
    for (i = 1; i <= n; ++i) {
      split(cs[i], f, ":")
      for (p = 1 + int(rand() * 50); p < f[2] - 10; p += 1 + int(rand() * 120)) {
        ref = substr("ACGT", int(rand() * 4) + 1, 1); alt = substr("CGTA", int(rand() * 4) + 1, 1)
        if (rand() < 0.1) ref = ref "TG"
        if (alt == ref) alt = "N"
        line = f[1] "\t" p "\t.\t" ref "\t" alt "\t" int(rand() * 900) / 10 "\tPASS\tDP=" int(rand() * 90) "\tGT:DP:GQ"
        for (s = 0; s < 3; ++s) line = line "\t" (rand() < 0.5 ? "0/1" : "1/1") ":" int(rand() * 40) ":" int(rand() * 99)
        print line
        if (rand() < 0.05) print f[1] "\t" p "\trs" p "\t" ref "\tT\t30\tPASS\tDP=7\tGT:DP:GQ\t0/0:1:2\t./.:0:0\t0/1:3:4"
      }
    }
  }'
} >in.vcf
bgzip -f in.vcf
tabix -f -p vcf in.vcf.gz

# GVCF: blocks of alternating GQ (so that neighbours never join) and SNPs.
{
  header
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n'
  awk -v contigs="$contigs" 'BEGIN {
    srand(3); n = split(contigs, cs, " ")
    for (i = 1; i <= n; ++i) {
      split(cs[i], f, ":"); p = 1; last = -1
      while (p <= f[2]) {
        base = substr("ACGT", int(rand() * 4) + 1, 1)
        if (rand() < 0.15 && last >= 0) {
          print f[1] "\t" p "\t.\t" base "\t" (base == "T" ? "C" : "T") ",<NON_REF>\t50.1\t.\tDP=20\tGT:DP:GQ:PL\t0/1:20:40:40,0,90,99,99,99"
          ++p; last = -1; continue
        }
        e = p + int(rand() * 3000); if (e > f[2]) e = f[2]
        do gq = int(rand() * 60); while (gq == last)
        dp = int(rand() * 40)
        print f[1] "\t" p "\t.\t" base "\t<NON_REF>\t.\t.\tEND=" e "\tGT:DP:GQ:MIN_DP:PL\t0/0:" dp ":" gq ":" dp ":0," gq "," (gq * 3 + 10)
        p = e + 1; last = gq
      }
    }
  }'
} >in.g.vcf
bgzip -f in.g.vcf
tabix -f -p vcf in.g.vcf.gz
