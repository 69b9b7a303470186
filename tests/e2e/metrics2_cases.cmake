# Hybrid-selection and sequencing-artifact metrics end to end: outputs against
# the peer's committed outputs and layouts by metrics/metrics2_check.sh
# (skipped without samtools or python3), usage texts and bad inputs.
set(mx2_data "${data}/metrics")
set(mx2_check "${CMAKE_CURRENT_SOURCE_DIR}/metrics/metrics2_check.sh")
foreach(case hs_peer hs_lists art_peer art_layout art_hand)
  add_test(NAME e2e.metrics_${case}
           COMMAND "${mx2_check}" "$<TARGET_FILE:driver>" "${mx2_data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/metrics_${case}" ${case})
  set_tests_properties(e2e.metrics_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

foreach(algo HsMetricAlgo SequenceArtifactMetricsAlgo)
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

# SequenceArtifactMetricsAlgo: bad options and inputs; none of the six files is left.
set(art_in -r ${mx2_data}/ref.fa -i ${mx2_data}/framework.bam --algo SequenceArtifactMetricsAlgo)
qv_e2e(metrics_art_dbsnp_length ARGS ${art_in} --dbsnp ${mx2_data}/known_bad_length.vcf.gz @TMP@/art STATUS 1 EMPTY
       EXPECT
       "SequenceArtifactMetricsAlgo: Contigs in vcf ${mx2_data}/known_bad_length.vcf.gz are not compatible with reference")
qv_e2e(metrics_art_dbsnp_no_index ARGS ${art_in} --dbsnp ${mx2_data}/known_no_index.vcf.gz @TMP@/art STATUS 1 EMPTY
       EXPECT "Failed to load index for ${mx2_data}/known_no_index.vcf.gz")
qv_e2e(metrics_art_context_6 ARGS ${art_in} --context_size 6 @TMP@/art STATUS 1 EMPTY
       EXPECT "SequenceArtifactMetricsAlgo: context_size above 5 is not supported")
qv_e2e(metrics_art_context_negative ARGS ${art_in} --context_size -1 @TMP@/art STATUS 1 EMPTY
       EXPECT "SequenceArtifactMetricsAlgo: context_size should be a positive number")
qv_e2e(metrics_art_duplicates_yes ARGS ${art_in} --include_duplicates yes @TMP@/art STATUS 1 EMPTY
       EXPECT "SequenceArtifactMetricsAlgo: set true or false for argument include_duplicates")
qv_e2e(metrics_art_invalid_option ARGS ${art_in} --bogus @TMP@/art STATUS 1 EMPTY
       EXPECT "SequenceArtifactMetricsAlgo: invalid option ?")
qv_e2e(metrics_art_unwritable ARGS ${art_in} @TMP@/no/art STATUS 1 EMPTY
       EXPECT "cannot open file @TMP@/no/art, No such file or directory")
qv_e2e(metrics_art_no_output ARGS ${art_in} STATUS 1 EMPTY EXPECT "SequenceArtifactMetricsAlgo: missing output file")
qv_e2e(metrics_art_no_input ARGS -r ${mx2_data}/ref.fa --algo SequenceArtifactMetricsAlgo @TMP@/art STATUS 1 EMPTY
       EXPECT "SequenceArtifactMetricsAlgo: Missing bam input")
