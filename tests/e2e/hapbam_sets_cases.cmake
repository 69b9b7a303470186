# The haplotype BAM of both haplotype callers on the germline and the somatic fixture
# (hapbam_sets_check.sh, skipped without samtools): every region once, sorted, and the
# same records for any thread count and shard size.
foreach(caller Zovidudiru VEverazerava2)
  foreach(fixture germline somatic)
    add_test(NAME e2e.hapbam_sets_${caller}_${fixture}
             COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/hapbam_sets_check.sh" "$<TARGET_FILE:driver>" "${data}"
                     "${CMAKE_CURRENT_BINARY_DIR}/cases/hapbam_sets_${caller}_${fixture}" ${caller} ${fixture})
    set_tests_properties(e2e.hapbam_sets_${caller}_${fixture} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
endforeach()
