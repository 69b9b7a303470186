# The merges of partial outputs: GVCF partial sets merged back (also in
# groups) against the unsharded run, damaged small-variant and evidence parts
# refused naming the file and the line (or, cut at a block boundary, not a
# VCF, of the other compression, the file), each merge over parts out of order,
# compressed again or edited, a part named twice; a --shard list with blanks
# before its commas; Dedup's and QualCal's parts left out, copied or damaged;
# TNsnv's text parts checked the same way (robust_merge_check.sh; skipped
# without bcftools).
foreach(case gvcf_sets gvcf_groups damaged_parts evidence_parts parts_table shard_blanks repeated_parts dedup_parts
             qcal_parts tnsnv_text_parts)
  add_test(NAME e2e.robust_merge_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/robust_merge_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/robust_merge_${case}" ${case})
  set_tests_properties(e2e.robust_merge_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
