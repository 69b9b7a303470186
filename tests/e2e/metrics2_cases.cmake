# Hybrid-selection and sequencing-artifact metrics end to end: outputs against
# the peer's committed outputs and layouts by metrics/metrics2_check.sh
# (skipped without samtools or python3), usage texts and bad inputs.
set(mx2_data "${data}/metrics")
set(mx2_check "${CMAKE_CURRENT_SOURCE_DIR}/metrics/metrics2_check.sh")
foreach(case hs_peer hs_lists)
  add_test(NAME e2e.metrics_${case}
           COMMAND "${mx2_check}" "$<TARGET_FILE:driver>" "${mx2_data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/metrics_${case}"
                   ${case})
  set_tests_properties(e2e.metrics_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

foreach(algo HsMetricAlgo)
  qv_e2e(metrics_usage_${algo} ARGS --help algo ${algo} STATUS 0
         GOLDEN "${CMAKE_CURRENT_SOURCE_DIR}/metrics/usage/${algo}.txt")
endforeach()

# HsMetricAlgo: bad options and lists; the message, a failed status, no output.
set(hs_in -r ${mx2_data}/ref.fa -i ${mx2_data}/framework.bam --algo HsMetricAlgo)
set(hs_targets --targets_list ${mx2_data}/targets.interval_list)
qv_e2e(metrics_hs_no_lists ARGS ${hs_in} @TMP@/hs.txt STATUS 1 EMPTY
       EXPECT "HsMetricAlgo: missing options --targets_list and --baits_list")
qv_e2e(metrics_hs_missing_list ARGS ${hs_in} --baits_list @TMP@/none.interval_list @TMP@/hs.txt STATUS 1 EMPTY
       EXPECT "HsMetricAlgo: cannot open interval list file @TMP@/none.interval_list")
foreach(list regions.list known.vcf.gz)
  qv_e2e(metrics_hs_invalid_${list} ARGS ${hs_in} ${hs_targets} --baits_list ${mx2_data}/${list} @TMP@/hs.txt
         STATUS 1 EMPTY EXPECT "HsMetricAlgo: invalid interval list file ${mx2_data}/${list}")
endforeach()
qv_e2e(metrics_hs_target_length ARGS ${hs_in} --targets_list ${mx2_data}/bad_length.interval_list @TMP@/hs.txt
       STATUS 1 EMPTY EXPECT "Contig w1 from the interval list has an unexpected size"
       "HsMetricAlgo: the contigs in target list don't match the reference")
qv_e2e(metrics_hs_bait_length ARGS ${hs_in} ${hs_targets} --baits_list ${mx2_data}/bad_length.interval_list
       @TMP@/hs.txt STATUS 1 EMPTY EXPECT "HsMetricAlgo: the contigs in baits list don't match the reference")
qv_e2e(metrics_hs_clip_no ARGS ${hs_in} ${hs_targets} --clip_overlapping_reads no @TMP@/hs.txt STATUS 1 EMPTY
       EXPECT "HsMetricAlgo: clip_overlapping_reads possible values: {true, false} ")
qv_e2e(metrics_hs_clip_upper ARGS ${hs_in} ${hs_targets} --clip_overlapping_reads FALSE @TMP@/hs.txt STATUS 0)
qv_e2e(metrics_hs_invalid_option ARGS ${hs_in} ${hs_targets} --bogus @TMP@/hs.txt STATUS 1 EMPTY
       EXPECT "HsMetricAlgo: invalid option ?")
foreach(cap -1 40000)
  qv_e2e(metrics_hs_cap_${cap} ARGS ${hs_in} ${hs_targets} --coverage_cap ${cap} @TMP@/hs.txt STATUS 1 EMPTY
         EXPECT "HsMetricAlgo: coverage_cap should not be negative")
endforeach()
qv_e2e(metrics_hs_no_reference ARGS -i ${mx2_data}/framework.bam --algo HsMetricAlgo ${hs_targets} @TMP@/hs.txt
       STATUS 1 EMPTY EXPECT "HsMetricAlgo: Missing reference\n")
qv_e2e(metrics_hs_unwritable ARGS ${hs_in} ${hs_targets} @TMP@/no/hs.txt STATUS 1 EMPTY
       EXPECT "cannot open file @TMP@/no/hs.txt, No such file or directory")
