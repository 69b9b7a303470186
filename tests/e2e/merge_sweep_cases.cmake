# Every algo's --merge against the unsharded run over seeded contiguous job
# layouts (merge_sweep.py): the germline callers, QualCal and GVCFtyper; the
# somatic small-variant callers with TNsnv's text parts; Somavix with its
# evidence merges and the solver; Dedup's metrics and BAM parts. A row:
# family, seed, layouts (job counts 2 and 4; 6; 4; 3 and 7). Skipped without
# bcftools, tabix or samtools.
foreach(row germline:18:2 somatic:4:1 somavix:6:1 dedup:21:2)
  string(REPLACE ":" ";" row "${row}")
  list(GET row 0 family)
  list(GET row 1 seed)
  list(GET row 2 layouts)
  add_test(NAME e2e.merge_sweep_${family}
           COMMAND "${QV_TEST_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/merge_sweep.py" "$<TARGET_FILE:driver_with_test_algos>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/merge_sweep_${family}" ${family} ${seed}
                   ${layouts})
  set_tests_properties(e2e.merge_sweep_${family} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()
