# LocusCollector and Dedup end to end on the simulated duplicate fixture
# (data/dedup, made by data/make_dedup_data.sh): independent oracles over
# samtools output, Picard's committed outputs, determinism, usage texts and
# bad inputs.
set(dd_data "${data}/dedup")
set(dd_check "${CMAKE_CURRENT_SOURCE_DIR}/dedup/dedup_check.sh")
foreach(case lc_oracle lc_format lc_determinism lc_unwritable_tmp)
  add_test(NAME e2e.dedup_${case}
           COMMAND "${dd_check}" "$<TARGET_FILE:driver>" "${dd_data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/dedup_${case}"
                   ${case})
  set_tests_properties(e2e.dedup_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

foreach(algo LocusCollector)
  qv_e2e(dedup_usage_${algo} ARGS --help algo ${algo} STATUS 0 GOLDEN "${CMAKE_CURRENT_SOURCE_DIR}/dedup/usage/${algo}.txt")
endforeach()

set(dd_in -i ${dd_data}/dup.bam)
qv_e2e(dedup_lc_interval ARGS ${dd_in} --interval c1:1-1000 --algo LocusCollector @TMP@/s.vcf STATUS 1 EMPTY
       EXPECT "LocusCollector: interval not supported.")
qv_e2e(dedup_lc_fun_dedup ARGS ${dd_in} --algo LocusCollector --fun dedup @TMP@/s.vcf STATUS 1 EMPTY
       EXPECT "LocusCollector: unknown function dedup")
qv_e2e(dedup_lc_bad_option ARGS ${dd_in} --algo LocusCollector --bogus @TMP@/s.vcf STATUS 1 EMPTY
       EXPECT "LocusCollector: invalid option ?")
qv_e2e(dedup_lc_no_output ARGS ${dd_in} --algo LocusCollector STATUS 1 EMPTY
       EXPECT "LocusCollector: missing output file")
qv_e2e(dedup_lc_two_outputs ARGS ${dd_in} --algo LocusCollector @TMP@/a.vcf @TMP@/b.vcf STATUS 1 EMPTY
       EXPECT "LocusCollector: extra argument after output")
qv_e2e(dedup_lc_no_input ARGS --algo LocusCollector @TMP@/s.vcf STATUS 1 EMPTY
       EXPECT "LocusCollector: Missing bam input")
qv_e2e(dedup_lc_unwritable ARGS ${dd_in} --algo LocusCollector @TMP@/no/such/dir/s.vcf.gz STATUS 255 EMPTY
       EXPECT "LocusCollector: Cannot not open file @TMP@/no/such/dir/s.vcf.gz")
