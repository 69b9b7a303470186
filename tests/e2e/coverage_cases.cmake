# CoverageMetrics end to end: per-locus depths against samtools depth and
# mosdepth, summaries against an independent script, determinism and the
# hand-made cases (metrics/coverage_check.sh, skipped without samtools or
# python3), the usage text and bad inputs.
set(cov_data "${data}/metrics")
set(cov_check "${CMAKE_CURRENT_SOURCE_DIR}/metrics/coverage_check.sh")
foreach(case peer_depth peer_groups oracle determinism hand_defaults hand_depth30 hand_stack600 hand_omit
             hand_histogram hand_base_counts hand_quality hand_count_type hand_fragment_clip hand_null_library
             hand_user_files
             hand_no_read_group)
  add_test(NAME e2e.coverage_${case}
           COMMAND "${cov_check}" "$<TARGET_FILE:driver>" "${cov_data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/coverage_${case}"
                   ${case})
  set_tests_properties(e2e.coverage_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
# The primary-records BAM of metrics_cases.cmake, made once.
set_tests_properties(e2e.coverage_peer_depth e2e.coverage_peer_groups e2e.coverage_oracle PROPERTIES
                     FIXTURES_REQUIRED metrics_primary ENVIRONMENT "${mx_primary}")

qv_e2e(coverage_usage ARGS --help algo CoverageMetrics STATUS 0
       GOLDEN "${CMAKE_CURRENT_SOURCE_DIR}/metrics/usage/CoverageMetrics.txt")

# Bad arguments and inputs: the message, a failed status and no output left.
set(cov_in -r ${cov_data}/ref.fa -i ${cov_data}/framework.bam --algo CoverageMetrics)
foreach(value readgroup,sample sample,readgroup)
  qv_e2e(coverage_partition_${value} ARGS ${cov_in} --partition ${value} @TMP@/d STATUS 1 EMPTY
         EXPECT "CoverageMetrics: unsupported partition ${value}, readgroup cannot combine with the others")
endforeach()
qv_e2e(coverage_partition_unknown ARGS ${cov_in} --partition sample,foo @TMP@/d STATUS 1 EMPTY
       EXPECT "CoverageMetrics: unknown partition sample,foo")
qv_e2e(coverage_histogram_scale ARGS ${cov_in} --histogram_scale cubic @TMP@/d STATUS 1 EMPTY
       EXPECT "CoverageMetrics: unknown histogram_scale cubic")
qv_e2e(coverage_gene_list_columns ARGS ${cov_in} --gene_list ${cov_data}/coverage/genes.15columns.txt @TMP@/d
       STATUS 1 EMPTY EXPECT "expecting at least 16 columns"
       "CoverageMetrics: failed to load ${cov_data}/coverage/genes.15columns.txt")
qv_e2e(coverage_read_flag_mask ARGS ${cov_in} --read_flag_mask bogus @TMP@/d STATUS 1 EMPTY
       EXPECT "read_flag_mask: Invalid value \"bogus\"")
foreach(pair histogram_low:-1 histogram_high:1 histogram_bin_count:0 histogram_bin_count:65536)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 option)
  list(GET pair 1 value)
  qv_e2e(coverage_${option}_${value} ARGS ${cov_in} --${option} ${value} @TMP@/d STATUS 1 EMPTY
         EXPECT "CoverageMetrics: invalid histogram options histogram_low")
endforeach()
qv_e2e(coverage_histogram_log_low0 ARGS ${cov_in} --histogram_low 0 --histogram_high 1 @TMP@/d STATUS 1 EMPTY
       EXPECT "CoverageMetrics: invalid histogram options histogram_low 0, histogram_high 1, histogram_bin_count 499")
qv_e2e(coverage_unknown_option ARGS ${cov_in} --bogus @TMP@/d STATUS 1 EMPTY EXPECT "CoverageMetrics: unknown option")
qv_e2e(coverage_no_output ARGS ${cov_in} STATUS 1 EMPTY EXPECT "CoverageMetrics: missing output file")
qv_e2e(coverage_two_outputs ARGS ${cov_in} @TMP@/d @TMP@/e STATUS 1 EMPTY
       EXPECT "CoverageMetrics: extra argument after output")
qv_e2e(coverage_sharded ARGS -r ${cov_data}/ref.fa -i ${cov_data}/framework.bam --shard w1 --algo CoverageMetrics
       @TMP@/d STATUS 255 EMPTY EXPECT "Algo CoverageMetrics does not support sharded traversal mode")
qv_e2e(coverage_unwritable_output ARGS ${cov_in} @TMP@/no/such/dir/d STATUS 1 EMPTY
       EXPECT "CoverageMetrics: cannot open file @TMP@/no/such/dir/d, No such file or directory")
qv_e2e(coverage_no_reference ARGS -i ${cov_data}/framework.bam --algo CoverageMetrics @TMP@/d STATUS 1 EMPTY
       EXPECT "CoverageMetrics: Missing reference\n")
qv_e2e(coverage_no_input ARGS -r ${cov_data}/ref.fa --algo CoverageMetrics @TMP@/d STATUS 1 EMPTY
       EXPECT "CoverageMetrics: Missing bam input")
qv_e2e(coverage_no_reference_no_input ARGS --algo CoverageMetrics @TMP@/d STATUS 1 EMPTY
       EXPECT "CoverageMetrics: Missing reference and bam input")
