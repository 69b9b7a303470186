# The somatic caller's haplotype BAM on the simulated pair (skipped without
# samtools): content against the planted events, and identical records across
# threads, shard sizes, pair-HMM chunk sizes and shard runs.
foreach(case content same)
  add_test(NAME e2e.onco_hapbam_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/onco_hapbam_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/onco_hapbam_${case}" ${case})
  set_tests_properties(e2e.onco_hapbam_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
qv_e2e(onco_hapbam_unwritable ARGS -r ${data}/onco/somatic/ref.fa -i ${data}/onco/somatic/tumor.bam
       --algo VEverazerava2 --tumor_sample TUMOR --bam_output /nonexistent/dir/h.bam @TMP@/o.vcf.gz
       STATUS 255 EXPECT "Failed to open /nonexistent/dir/h.bam")
