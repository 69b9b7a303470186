# Base-quality recalibration end to end: QualCal counting and its table, the
# --qual_cal filter applying tables, checked by qcal_check.sh with pysam.
foreach(case apply_peer golden invariance)
  add_test(NAME e2e.qcal_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/qcal_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/qcal_${case}" ${case})
  set_tests_properties(e2e.qcal_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
