# Variant-model features against the independent python oracle
# (vmodel_check.sh, through the test-only TestVModelFeatures algo).
foreach(case synthetic germlane bad_value)
  add_test(NAME e2e.vmodel_features_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/vmodel_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/vmodel_features_${case}" ${case})
  set_tests_properties(e2e.vmodel_features_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
