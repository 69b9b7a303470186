# The somatic caller's records end to end on the simulated pair (onco_genotyping_check.sh,
# skipped without bcftools): accuracy against the planted truth (recall at AF >= 0.1,
# precision at TLOD >= 6.3, germline sites, tumor AF against an mpileup count), ECNT per
# trimmed region, the engine's INFO/FORMAT values, tumor-only mode and its germline
# resource, the panel of normals with and without --call_pon_sites, given alleles below
# the TLOD floor, contamination downsampling leaving the values alone, merged mates off,
# odd germline AF values, byte-identical output over threads, shard sizes and merge, the
# per-read counts of the records against a pysam counter and bcftools mpileup (counts), and
# six alternates at a locus, MAPQ 255 reads and three reads sharing a name (bad_reads).
foreach(case calls tumor_only pon given contamination mates determinism bad_germline counts bad_reads)
  add_test(NAME e2e.onco_genotyping_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/onco_genotyping_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/onco_genotyping_${case}" ${case})
  set_tests_properties(e2e.onco_genotyping_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
