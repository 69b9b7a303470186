# Sourced by the metrics checks: every metrics algo built so far, as the
# arguments of one driver run writing into the current directory. Each new
# metrics algo adds its group here, so the one-pass cases cover it.
all_metrics_args=(
  --algo AlignmentStat aln.txt
)
# The files those arguments write, for comparisons.
all_metrics_files=(aln.txt)
