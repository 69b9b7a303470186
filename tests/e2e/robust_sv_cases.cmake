# Damaged SV evidence given to Somavix's solver run, and the SV step's side
# files when the final output cannot be opened (robust_sv_check.sh).
foreach(case evidence tbi)
  add_test(NAME e2e.robust_sv_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/robust_sv_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/robust_sv_${case}" ${case})
  set_tests_properties(e2e.robust_sv_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
