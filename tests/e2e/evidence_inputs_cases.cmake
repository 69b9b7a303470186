# Readers of SV evidence, partial files and contamination inputs against
# damaged files, a table of rows per reader (evidence_inputs_check.sh).
foreach(case merge solver svsolver contamination)
  add_test(NAME e2e.evidence_inputs_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/evidence_inputs_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/evidence_inputs_${case}" ${case})
  set_tests_properties(e2e.evidence_inputs_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
