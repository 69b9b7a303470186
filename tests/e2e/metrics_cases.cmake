# The metrics algos end to end: outputs against the peer's committed outputs
# and determinism by metrics/metrics_check.sh (skipped without samtools or
# python3), usage texts and bad inputs.
set(mx_data "${data}/metrics")
set(mx_check "${CMAKE_CURRENT_SOURCE_DIR}/metrics/metrics_check.sh")
# "primary": the peers' input (primary records) made once, a fixture of the
# cases here and in coverage_cases.cmake that run on it.
set(mx_primary "QV_PRIMARY=${CMAKE_CURRENT_BINARY_DIR}/cases/metrics_primary/primary.bam")
foreach(case primary aln_peer aln_empty aln_truncated one_pass reads_peer reads_golden gc_peer gc_bad_reference wgs_peer
             wgs_hand)
  add_test(NAME e2e.metrics_${case}
           COMMAND "${mx_check}" "$<TARGET_FILE:driver>" "${mx_data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/metrics_${case}"
                   ${case})
  set_tests_properties(e2e.metrics_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
set_tests_properties(e2e.metrics_primary PROPERTIES FIXTURES_SETUP metrics_primary)
set_tests_properties(e2e.metrics_aln_peer e2e.metrics_reads_peer e2e.metrics_gc_peer e2e.metrics_wgs_peer PROPERTIES
                     FIXTURES_REQUIRED metrics_primary ENVIRONMENT "${mx_primary}")
add_test(NAME e2e.metrics_framework
         COMMAND "${mx_check}" "$<TARGET_FILE:driver_with_test_algos>" "${mx_data}"
                 "${CMAKE_CURRENT_BINARY_DIR}/cases/metrics_framework" framework)
set_tests_properties(e2e.metrics_framework PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# Usage texts, byte for byte.
foreach(algo AlignmentStat InsertSizeMetricAlgo MeanQualityByCycle QualDistribution BaseDistributionByCycle
             QualityYield GCBias WgsMetricsAlgo)
  qv_e2e(metrics_usage_${algo} ARGS --help algo ${algo} STATUS 0
         GOLDEN "${CMAKE_CURRENT_SOURCE_DIR}/metrics/usage/${algo}.txt")
endforeach()

# Bad arguments and inputs: the message, a failed status and no output left.
set(mx_in -r ${mx_data}/ref.fa -i ${mx_data}/framework.bam)
qv_e2e(metrics_no_output ARGS ${mx_in} --algo AlignmentStat STATUS 1 EMPTY EXPECT "AlignmentStat: missing output file")
qv_e2e(metrics_two_outputs ARGS ${mx_in} --algo AlignmentStat @TMP@/a.txt @TMP@/b.txt STATUS 1 EMPTY
       EXPECT "AlignmentStat: extra argument after output")
qv_e2e(metrics_invalid_option ARGS ${mx_in} --algo AlignmentStat --bogus @TMP@/a.txt STATUS 1 EMPTY
       EXPECT "AlignmentStat: invalid option ?")
qv_e2e(metrics_no_reference ARGS -i ${mx_data}/framework.bam --algo AlignmentStat @TMP@/a.txt STATUS 1 EMPTY
       EXPECT "AlignmentStat: Missing reference\n")
qv_e2e(metrics_no_input ARGS -r ${mx_data}/ref.fa --algo AlignmentStat @TMP@/a.txt STATUS 1 EMPTY
       EXPECT "AlignmentStat: Missing bam input")
qv_e2e(metrics_no_reference_no_input ARGS --algo AlignmentStat @TMP@/a.txt STATUS 1 EMPTY
       EXPECT "AlignmentStat: Missing reference and bam input")
qv_e2e(metrics_unwritable_output ARGS ${mx_in} --algo AlignmentStat @TMP@/no/such/dir/a.txt STATUS 1 EMPTY
       EXPECT "cannot open file @TMP@/no/such/dir/a.txt, No such file or directory")
qv_e2e(metrics_sharded ARGS ${mx_in} --shard w1 --algo AlignmentStat @TMP@/a.txt STATUS 255 EMPTY
       EXPECT "Algo AlignmentStat does not support sharded traversal mode")

# Algos without options refuse every option; the switches take exactly "true" or "false".
foreach(algo InsertSizeMetricAlgo MeanQualityByCycle QualDistribution)
  qv_e2e(metrics_${algo}_option ARGS ${mx_in} --algo ${algo} --bogus 1 @TMP@/a.txt STATUS 1 EMPTY
         EXPECT "${algo}: unknown option")
endforeach()
foreach(pair BaseDistributionByCycle:aligned_reads_only BaseDistributionByCycle:pf_reads_only
             QualityYield:include_secondary QualityYield:include_supplementary)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 algo)
  list(GET pair 1 option)
  foreach(value yes True)
    qv_e2e(metrics_${algo}_${option}_${value} ARGS ${mx_in} --algo ${algo} --${option} ${value} @TMP@/a.txt
           STATUS 1 EMPTY EXPECT "${algo}: set true or false for argument ${option}")
  endforeach()
endforeach()

set(gc_out --summary @TMP@/s.txt @TMP@/g.txt)
qv_e2e(metrics_gc_no_summary ARGS ${mx_in} --algo GCBias @TMP@/g.txt STATUS 1 EMPTY
       EXPECT "GCBias: missing option --summary")
qv_e2e(metrics_gc_invalid_option ARGS ${mx_in} --algo GCBias --bogus ${gc_out} STATUS 1 EMPTY
       EXPECT "GCBias: invalid option ?")
qv_e2e(metrics_gc_unwritable_summary ARGS ${mx_in} --algo GCBias --summary @TMP@/no/s.txt @TMP@/g.txt STATUS 1 EMPTY
       EXPECT "cannot open file @TMP@/no/s.txt, No such file or directory")
qv_e2e(metrics_gc_unwritable_output ARGS ${mx_in} --algo GCBias --summary @TMP@/s.txt @TMP@/no/g.txt STATUS 1 EMPTY
       EXPECT "cannot open file @TMP@/no/g.txt, No such file or directory")
qv_e2e(metrics_gc_no_input ARGS -r ${mx_data}/ref.fa --algo GCBias ${gc_out} STATUS 1 EMPTY
       EXPECT "GCBias: Missing bam input")

foreach(cap 0 -3)
  qv_e2e(metrics_wgs_cap_${cap} ARGS ${mx_in} --algo WgsMetricsAlgo --coverage_cap ${cap} @TMP@/w.txt STATUS 1 EMPTY
         EXPECT "WgsMetricsAlgo: coverage_cap should be a positive number")
endforeach()
foreach(option include_unpaired base_qual_histogram)
  foreach(value True yes)
    qv_e2e(metrics_wgs_${option}_${value} ARGS ${mx_in} --algo WgsMetricsAlgo --${option} ${value} @TMP@/w.txt
           STATUS 1 EMPTY EXPECT "WgsMetricsAlgo: set true or false for argument ${option}")
  endforeach()
endforeach()
qv_e2e(metrics_wgs_invalid_option ARGS ${mx_in} --algo WgsMetricsAlgo --bogus @TMP@/w.txt STATUS 1 EMPTY
       EXPECT "WgsMetricsAlgo: invalid option?")
qv_e2e(metrics_wgs_unwritable ARGS ${mx_in} --algo WgsMetricsAlgo @TMP@/no/w.txt STATUS 1 EMPTY
       EXPECT "WgsMetricsAlgo: failed to create output file @TMP@/no/w.txt: No such file or directory")
qv_e2e(metrics_wgs_sharded ARGS ${mx_in} --shard w1 --algo WgsMetricsAlgo @TMP@/w.txt STATUS 255 EMPTY
       EXPECT "Algo WgsMetricsAlgo does not support sharded traversal mode")
