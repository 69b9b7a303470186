# cram_probe end to end: our reader and writer against samtools.
set(qv_probe_check "${CMAKE_CURRENT_SOURCE_DIR}/cram_probe_check.sh")
set(qv_cram_data "${PROJECT_SOURCE_DIR}/tests/readdata/cram/data")

function(qv_probe_case name)
  add_test(NAME cram_probe.${name}
           COMMAND bash "${qv_probe_check}" "$<TARGET_FILE:cram_probe>" "${qv_cram_data}" ${ARGN})
  set_tests_properties(cram_probe.${name} PROPERTIES TIMEOUT 300)
endfunction()

foreach(version 2.1 3.0)
  qv_probe_case(empty_${version}_header1 empty ${version} "${qv_cram_data}/0100_header1.sam")
  qv_probe_case(empty_${version}_demo empty ${version} "${PROJECT_SOURCE_DIR}/demo/reads.bam")
endforeach()
qv_probe_case(cut_files cut)
qv_probe_case(flipped_bytes flipped)
qv_probe_case(bad_definitions definition)
qv_probe_case(m5_demo m5 "${PROJECT_SOURCE_DIR}/demo/ref.fa" "${PROJECT_SOURCE_DIR}/demo/reads.bam")
