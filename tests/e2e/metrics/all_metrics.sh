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
  --algo HsMetricAlgo --targets_list "$data/targets.interval_list" --baits_list "$data/baits.interval_list" hs.txt
  --algo SequenceArtifactMetricsAlgo --dbsnp "$data/known.vcf.gz" art
  --algo CoverageMetrics --partition sample --partition readgroup depth
)
# The files those arguments write, for comparisons.
all_metrics_files=(aln.txt is.txt mq.txt qd.txt bd.txt qy.txt gc.txt gc_summary.txt wgs.txt hs.txt
  art.pre_adapter_detail_metrics art.pre_adapter_summary_metrics art.bait_bias_detail_metrics
  art.bait_bias_summary_metrics art.error_summary_metrics art.oxog_metrics
  # CoverageMetrics: not its interval files, which follow the region list
  depth depth.sample_summary depth.sample_statistics depth.sample_cumulative_coverage_counts
  depth.sample_cumulative_coverage_proportions depth.readgroup_summary depth.readgroup_statistics
  depth.readgroup_cumulative_coverage_counts depth.readgroup_cumulative_coverage_proportions)
