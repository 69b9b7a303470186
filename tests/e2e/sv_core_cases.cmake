# The SV core (RunSvCore) end to end through the test-only _SvCore algo on the
# SV fixture (sv_core_check.sh).
foreach(case symbolic insertion replay breakend default bad)
  add_test(NAME e2e.sv_core_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/sv_core_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/sv_core_${case}" ${case})
  set_tests_properties(e2e.sv_core_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
qv_e2e(sv_core_no_output TEST_ALGOS ARGS -r ${data}/sv/ref.fa -i ${data}/sv/tumor.bam --algo _SvCore
       --tumor_sample TUMOR STATUS 1 EMPTY EXPECT "_SvCore: missing output file")
