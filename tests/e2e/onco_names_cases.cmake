# The somatic caller's fragments are made of reads of one sample (onco_names_check.sh,
# skipped without samtools or bcftools): the simulated pair with the normal's reads
# renamed, a pair whose tumor and normal share their read names, and a normal read
# group without SM.
foreach(case renamed shared no_sm)
  add_test(NAME e2e.onco_names_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/onco_names_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/onco_names_${case}" ${case})
  set_tests_properties(e2e.onco_names_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
