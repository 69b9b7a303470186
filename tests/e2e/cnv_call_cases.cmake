# CNV calling against a panel of normals on F-bam: the planted events and
# cnvkit's committed outputs, the calling rule against numpy, identical
# outputs from reads, coverage tables, -t 1 and -t 8, and bad input
# (cnv/cnv_call_check.sh, skipped without samtools or numpy).
foreach(case truth rule bad)
  add_test(NAME e2e.cnv_call_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/cnv/cnv_call_check.sh" "$<TARGET_FILE:driver>" "${data}/cnv"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/cnv_call_${case}" ${case})
  set_tests_properties(e2e.cnv_call_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
