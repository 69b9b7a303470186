# The orientation-bias learner end to end (orientation_check.sh, skipped without
# pysam or samtools): an independent pysam counter and samtools mpileup on the
# somatic fixture's tumor and on an edge-case BAM; identical output over threads
# and shard sizes; a planted 8-oxoG-like artifact; the HCC1954 tumor; bad input.
foreach(case fixture cases determinism planted hcc bad)
  add_test(NAME e2e.orientation_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/orientation_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/orientation_${case}" ${case})
  set_tests_properties(e2e.orientation_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

qv_e2e(orientation_help ARGS --help algo OrientationBias STATUS 0
       EXPECT "Usage for OrientationBias:" "--algo OrientationBias [algo_options] output_orientation_prior.tsv"
              "Options for OrientationBias:" "  --tumor_sample" "Minimum base quality (default: 20)")
