# Fuzz targets built without libFuzzer around fuzz/replay_main.cpp: each runs
# its corpus (fuzz/corpus/<name>), then each input with a NUL byte at spread-out
# places and with each kind of damage a text file meets (CR LF line ends, a
# line repeated, lines out of order, no final newline, a column dropped,
# numbers replaced), then a fixed number of deterministic mutations of them.
# fuzz/build.sh builds the same sources for libFuzzer.
# RUNS: mutations per run, sized so each case takes seconds under ASan.
# The replay driver is compiled once for all targets.
add_library(fuzz_replay_main OBJECT "${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp")
function(qv_fuzz_replay name runs)
  add_executable(fuzz_${name} "${PROJECT_SOURCE_DIR}/fuzz/${name}_fuzz.cpp" $<TARGET_OBJECTS:fuzz_replay_main>)
  target_include_directories(fuzz_${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  add_test(NAME fuzz.${name}
           COMMAND fuzz_${name} -runs=${runs} -log=${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name}.log
                   "${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120)
endfunction()

# File layers.
qv_fuzz_replay(bgzf_reader 1000 readdata)
qv_fuzz_replay(bam_record 1000 readdata)
qv_fuzz_replay(sam_header 1000 readdata)
qv_fuzz_replay(vcf_text 1000 readdata)
# CRAM: the record stream is decoded against tests/readdata/cram/data/ce_head.fa,
# named from the source root.
qv_fuzz_replay(cram_container 300 cram)
set_tests_properties(fuzz.cram_container PROPERTIES WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
qv_fuzz_replay(http_response 1000 base)

# Index loaders. For the .bai, one allocation larger than the file could
# justify is a failure.
qv_fuzz_replay(genome_index 1000 readdata)
qv_fuzz_replay(bai_index 3000 readdata)
set_tests_properties(fuzz.bai_index PROPERTIES ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::max_allocation_size_mb=64")

# Partial outputs: the "#FGQB" block lines and whole parts through the merges.
qv_fuzz_replay(gq_block_line 1000 readdata)
qv_fuzz_replay(merge_part 300 readdata)

# Algo inputs.
qv_fuzz_replay(raw_annotation 1000 algo)
qv_fuzz_replay(calibration_table 1000 algo_qcal)
# A chunk's name storage is a 1 MiB block: fewer runs.
qv_fuzz_replay(score_info 300 algo_dedup)
qv_fuzz_replay(amplicon_table 1000 algo_amplicon)
qv_fuzz_replay(gvcf_record 3000 algo_vcall)
qv_fuzz_replay(sv_evidence 1000 algo_sv)
qv_fuzz_replay(contamination_table 3000 algo_onco_tnfilter)
qv_fuzz_replay(segmentation_table 3000 algo_onco_tnfilter)
qv_fuzz_replay(orientation_table 3000 algo_onco_orientation)
qv_fuzz_replay(het_file 3000 algo_copynumber)
# Each run opens an HDF5 file: fewer runs. libhdf5 1.10 itself leaks on some
# damaged metadata (H5Fopen, H5Lexists failing, H5Fclose: 848 bytes with no
# call of ours between), so the leak scan is off for this target alone; and
# on the old object formats it asks malloc for what a damaged size field says
# (terabytes, in H5C_protect): that allocation fails as in a release build
# rather than ending the run.
qv_fuzz_replay(panel_file 1000 algo_copynumber)
set_tests_properties(fuzz.panel_file PROPERTIES ENVIRONMENT_MODIFICATION
                     "ASAN_OPTIONS=string_append::detect_leaks=0:allocator_may_return_null=1")
# Each run parses a model document and loads two small boosters into the library.
qv_fuzz_replay(model_document 1000 algo_vmodel)
