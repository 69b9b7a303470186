# CRAM output through the ReadWriter algo, checked with samtools by
# cram_output_check.sh (skipped without samtools).
set(co_ref "${PROJECT_SOURCE_DIR}/demo/ref.fa")
set(co_tiny "${data}/zurudurev/tiny")
foreach(spec "roundtrip;${PROJECT_SOURCE_DIR}/demo/reads.bam" "options;${data}/demo_subset.bam"
             "failures;${data}/demo_subset.bam" "contigs;${data}/demo_subset.bam"
             "indexes;${data}/demo_subset.bam" "regions;${PROJECT_SOURCE_DIR}/demo/reads.bam"
             "tiny;${co_tiny}/NA12878.chr22.tiny.bam;${co_tiny}/q.fa" "simulated;${data}/demo_subset.bam"
             "reproducible;${data}/demo_subset.bam")
  list(GET spec 0 case)
  list(GET spec 1 bam)
  set(ref "${co_ref}")
  list(LENGTH spec n)
  if(n GREATER 2)
    list(GET spec 2 ref)
  endif()
  add_test(NAME e2e.cram_output_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/cram_output_check.sh" "$<TARGET_FILE:driver>" "${ref}" "${bam}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/cram_output_${case}" ${case} "$<TARGET_FILE:cram_probe>")
  set_tests_properties(e2e.cram_output_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
