# The SV core's second stage end to end through the test-only _SvCore algo on
# the SV fixture: breakend pairs without read pairs (sv_breakend_check.sh).
foreach(case fixture bad)
  add_test(NAME e2e.sv_breakend_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/sv_breakend_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/sv_breakend_${case}" ${case})
  set_tests_properties(e2e.sv_breakend_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
