# The SV core's realignment round trip through the read mapper, end to end
# through the test-only _SvCore algo on the realignment fixture
# (sv_realign_check.sh).
foreach(case bwa strand safety failing)
  add_test(NAME e2e.sv_realign_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/sv_realign_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/sv_realign_${case}" ${case})
  set_tests_properties(e2e.sv_realign_${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
