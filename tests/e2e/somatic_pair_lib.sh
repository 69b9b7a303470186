# Sourced by tn_novo_check.sh and rerovivududa_check.sh (the somatic callers'
# set-up checks), which set driver and data and work in the case's folder.
. "$(dirname "${BASH_SOURCE[0]}")/different_alts_pair.sh"

fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
# The header as bcftools shows it, with the run's date, command line and paths masked.
header() {
  bcftools view -h "$1" 2>view.log | grep -v '^##bcftools' |
    sed -e 's/Date="[^"]*"/Date="DATE"/' -e 's/CommandLine="[^"]*"/CommandLine="COMMAND"/' -e 's/,Shards="[^"]*"//' \
      -e "s#file://$data/#file://DATA/#"
  [ ! -s view.log ] || fail "bcftools warns on $1: $(cat view.log)"
}
columns() { bcftools query -l "$1" | paste -sd, -; }
records() { bcftools view -H "$1"; }

# real_pair_checks ALGO REAL: ALGO on the two real pairs copied under REAL.
# The different-alts pair (tumor NA12878, normal BIZARRO) shares its read-group
# IDs: refused as given, set up once the normal's groups are renamed. The
# HCC1954 pair has the samples "HCC1954" and "HCC1954 BL". Exits 77 without
# the vt examples' chromosome 20.
real_pair_checks() {
  local algo=$1 real=$2
  different_alts_pair "$real" || exit 77
  local da=(-r 20.fa --interval 20:9999000-10021000)
  if "$driver" "${da[@]}" -i different-alts-tumor.bam -i different-alts-normal.bam --algo "$algo" \
      --tumor_sample NA12878 --normal_sample BIZARRO d.vcf.gz 2>d.log; then
    fail "read groups of two samples under one ID accepted"
  fi
  grep -qF "Readgroup 20FUK.1 with different attributes is present in multiple bam files" d.log ||
    fail "read-group conflict message: $(cat d.log)"
  [ ! -e d.vcf.gz ] || fail "output left by a refused pair"
  run "${da[@]}" -i different-alts-tumor.bam "${different_alts_renames[@]}" -i different-alts-normal.bam \
    --algo "$algo" --tumor_sample NA12878 --normal_sample BIZARRO --area_info d.tsv d.vcf.gz
  [ "$(columns d.vcf.gz)" = NA12878,BIZARRO ] || fail "different-alts columns $(columns d.vcf.gz)"
  header d.vcf.gz | grep -c '^##contig=<ID=20,length=63025520' >/dev/null || fail "different-alts contig line"
  rm -f 20.fa 20.fa.fai
  mkdir hcc
  tar -xjf "$real/manta/Homo_sapiens_assembly19.COST16011_region.fa.tar.bz2" -C hcc
  local fa md=$real/manta
  fa=$(find hcc -name '*.fa' | head -1)
  samtools faidx "$fa"
  run -r "$fa" -i "$md/G15512.HCC1954.1.COST16011_region.bam" -i "$md/HCC1954.NORMAL.30x.compare.COST16011_region.bam" \
    --interval 8:107640000-107670000,11:94965000-94990000 --algo "$algo" --tumor_sample HCC1954 \
    --normal_sample "HCC1954 BL" h.vcf.gz
  [ "$(columns h.vcf.gz)" = "HCC1954,HCC1954 BL" ] || fail "HCC1954 columns $(columns h.vcf.gz)"
  rm -rf hcc
}
