# Sourced by the metrics checks: every metrics algo built so far, as the
# arguments of one driver run writing into the current directory. Each new
# metrics algo adds its group here, so the one-pass cases cover it.
all_metrics_args=(
  --algo AlignmentStat aln.txt
  --algo InsertSizeMetricAlgo is.txt
  --algo MeanQualityByCycle mq.txt
  --algo QualDistribution qd.txt
  --algo BaseDistributionByCycle bd.txt
  --algo QualityYield --include_secondary true --include_supplementary true qy.txt
  --algo GCBias --summary gc_summary.txt --accum_level SAMPLE,LIBRARY,READ_GROUP --also_ignore_duplicates gc.txt
  --algo WgsMetricsAlgo --base_qual_histogram true wgs.txt
)
# The files those arguments write, for comparisons.
all_metrics_files=(aln.txt is.txt mq.txt qd.txt bd.txt qy.txt gc.txt gc_summary.txt wgs.txt)
