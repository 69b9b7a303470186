# The VCF writers end to end through the test-only TestVcfEcho algo, checked
# with bcftools and tabix by vcf_echo_check.sh (skipped without them).
foreach(case bgzip plain gvcf corrupt_block_line split full_filesystem part_after_sweep)
  add_test(NAME e2e.vcf_echo_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/vcf_echo_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/vcf_echo_${case}" ${case})
  set_tests_properties(e2e.vcf_echo_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

