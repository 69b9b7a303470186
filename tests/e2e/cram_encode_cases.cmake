# CRAM record encoder end to end: cram_probe write against samtools' own
# CRAM of the same input (same records, quickcheck, nothing lost, @SQ M5).
set(qv_encode_check "${CMAKE_CURRENT_SOURCE_DIR}/cram_encode_check.sh")
set(qv_encode_data "${CMAKE_CURRENT_SOURCE_DIR}/data/cram_encode")
set(qv_encode_ce "${PROJECT_SOURCE_DIR}/tests/readdata/cram/data/ce_head.fa")

function(qv_encode_case name ref input)
  add_test(NAME cram_encode.${name}
           COMMAND bash "${qv_encode_check}" "$<TARGET_FILE:cram_probe>" "${ref}" "${input}" ${ARGN})
  set_tests_properties(cram_encode.${name} PROPERTIES TIMEOUT 600)
endfunction()

set(qv_encode_options default version=2.1 version=2.0 embed_ref=1 no_ref=1
    "reads_per_slice=100,slices_per_container=3" multi_ref_per_slice=1 compressor=bzip2+lzma
    compression_level=0 compression_level=1 compression_level=9)

# The demo reads (40,000 records): the defaults of 3.0 and 2.1; every option
# set runs on the demo subset, split so that each case takes seconds.
qv_encode_case(demo_reads "${PROJECT_SOURCE_DIR}/demo/ref.fa" "${PROJECT_SOURCE_DIR}/demo/reads.bam"
               default version=2.1)
set(qv_demo_subset "${CMAKE_CURRENT_SOURCE_DIR}/data/demo_subset.bam")
qv_encode_case(demo_subset_versions "${PROJECT_SOURCE_DIR}/demo/ref.fa" "${qv_demo_subset}"
               default version=2.1 version=2.0)
qv_encode_case(demo_subset_references "${PROJECT_SOURCE_DIR}/demo/ref.fa" "${qv_demo_subset}"
               embed_ref=1 no_ref=1 "version=2.1,no_ref=1")
qv_encode_case(demo_subset_slices "${PROJECT_SOURCE_DIR}/demo/ref.fa" "${qv_demo_subset}"
               "reads_per_slice=100,slices_per_container=3" multi_ref_per_slice=1)
qv_encode_case(demo_subset_compression "${PROJECT_SOURCE_DIR}/demo/ref.fa" "${qv_demo_subset}"
               compressor=bzip2+lzma compression_level=0 compression_level=1 compression_level=9)
# 1.0, read back by our own reader (its flags hold no supplementary bit).
qv_encode_case(demo_subset_1_0 "${PROJECT_SOURCE_DIR}/demo/ref.fa" "${CMAKE_CURRENT_SOURCE_DIR}/data/demo_subset.bam"
               version=1.0 "version=1.0,no_ref=1" "version=1.0,reads_per_slice=100,slices_per_container=3")

# Edge cases (every tag type, MD/NM against the reference, an RG naming no
# read group, IUPAC and N bases, SEQ "*", mates, overhang) and hts-specs
# records, all over the head of the C. elegans reference.
qv_encode_case(edge_cases "${qv_encode_ce}" "${qv_encode_data}/edge_cases.sam" ${qv_encode_options}
               "version=2.1,no_ref=1" "reads_per_slice=4,slices_per_container=2")
file(GLOB qv_encode_sams "${qv_encode_data}/0*.sam" "${qv_encode_data}/1*.sam")
foreach(sam IN LISTS qv_encode_sams)
  get_filename_component(stem "${sam}" NAME_WE)
  qv_encode_case(hts_${stem} "${qv_encode_ce}" "${sam}" default version=2.1 no_ref=1
                 "reads_per_slice=2,slices_per_container=3")
endforeach()
