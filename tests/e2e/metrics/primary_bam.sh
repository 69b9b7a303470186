# Sourced by the metrics and coverage checks (data: a fixture holding
# reads.bam). primary: the input the peers run on, primary records only, as
# primary.bam in the working directory. QV_PRIMARY, when set, names the same
# BAM made once by metrics_check.sh ... primary (a fixture): it is linked.
primary() {
  [ -e primary.bam ] && return
  if [ -n "${QV_PRIMARY:-}" ]; then
    ln -s "$QV_PRIMARY" primary.bam
    ln -s "$QV_PRIMARY.bai" primary.bam.bai
    return
  fi
  samtools view -b -F 0x900 -o primary.bam "$data/reads.bam"
  samtools index primary.bam
}
