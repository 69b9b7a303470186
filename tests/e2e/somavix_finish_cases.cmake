# Somavix's closing steps: the output merge against its parts, the three-stage
# sharded job, side files and bad inputs (somavix_finish_check.sh).
foreach(case composite nosv stages sidefiles bad manta mapper)
  add_test(NAME e2e.somavix_finish_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/somavix_finish_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/somavix_finish_${case}" ${case})
  set_tests_properties(e2e.somavix_finish_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
