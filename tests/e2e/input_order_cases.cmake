# Inputs read by coordinate whose records go back on a contig fail naming
# both positions; damaged CRAMs and failing servers get messages a user can
# act on (input_order_check.sh, skipped without samtools).
set(io_cram_data "${PROJECT_SOURCE_DIR}/tests/readdata/cram/data")
foreach(row "swapped;${PROJECT_SOURCE_DIR}/demo/ref.fa"
             "hts_specs;${io_cram_data}/ce_head.fa;${io_cram_data}"
             "messages;${PROJECT_SOURCE_DIR}/demo/ref.fa;${PROJECT_SOURCE_DIR}/tests/base/http/http_test_server.py")
  list(POP_FRONT row case ref)
  add_test(NAME e2e.input_order_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/input_order_check.sh" "$<TARGET_FILE:driver>" "${ref}" ${case} ${row})
  set_tests_properties(e2e.input_order_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
