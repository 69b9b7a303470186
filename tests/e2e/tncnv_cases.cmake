# TNcnv inputs, het-site pileup and modelling (tncnv/tncnv_check.sh, skipped
# without samtools or /usr/bin/python3 with scipy and pysam): the hand-made het
# fixture against pysam, F-bam's matched pair against samtools mpileup and its
# segment file against the planted events, with determinism across -t and
# shard sizes, the input checks, bad input, a table of bad tumour het files,
# and the usage text.
foreach(case hand fbam inputs bad hetfile)
  add_test(NAME e2e.tncnv_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tncnv/tncnv_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${data}/cnv" "${CMAKE_CURRENT_BINARY_DIR}/cases/tncnv_${case}" ${case})
  set_tests_properties(e2e.tncnv_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
qv_e2e(tncnv_usage TEST_ALGOS ARGS --help algo TNcnv STATUS 0 GOLDEN "${CMAKE_CURRENT_SOURCE_DIR}/tncnv/usage/TNcnv.txt")
