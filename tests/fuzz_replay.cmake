# Fuzz targets built without libFuzzer around fuzz/replay_main.cpp: each runs
# its corpus (fuzz/corpus/<name>) and a fixed number of deterministic
# mutations of it. fuzz/build.sh builds the same sources for libFuzzer.
# RUNS: mutations per run, sized so each case takes seconds under ASan.
function(qv_fuzz_replay name runs)
  add_executable(fuzz_${name} "${PROJECT_SOURCE_DIR}/fuzz/${name}_fuzz.cpp" "${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp")
  target_include_directories(fuzz_${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  add_test(NAME fuzz.${name}
           COMMAND fuzz_${name} -runs=${runs} -log=${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name}.log
                   "${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120)
endfunction()
qv_fuzz_replay(calibration_table 1000 algo_qcal)
# A chunk's name storage is a 1 MiB block: fewer runs.
qv_fuzz_replay(score_info 300 algo_dedup)
qv_fuzz_replay(amplicon_table 1000 algo_amplicon)
qv_fuzz_replay(gvcf_record 3000 algo_vcall)
# Each run parses a model document and loads two small boosters into the library.
qv_fuzz_replay(model_document 1000 algo_vmodel)
