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
       EXPECT "LocusCollector: Cannot open file @TMP@/no/such/dir/s.vcf.gz")

foreach(case dd_picard dd_modes dd_fixmate dd_determinism dd_qcfail dd_bad)
  add_test(NAME e2e.dedup_${case}
           COMMAND "${dd_check}" "$<TARGET_FILE:driver>" "${dd_data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/dedup_${case}"
                   ${case})
  set_tests_properties(e2e.dedup_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
qv_e2e(dedup_usage_Dedup ARGS --help algo Dedup STATUS 0 GOLDEN "${CMAKE_CURRENT_SOURCE_DIR}/dedup/usage/Dedup.txt")

# Dedup's bad arguments: the message, a failed status and nothing left behind.
qv_e2e(dedup_no_score_info ARGS ${dd_in} --algo Dedup @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Dedup: missing score_info file")
qv_e2e(dedup_score_info_and_names ARGS ${dd_in} --algo Dedup --score_info x.vcf --dup_read_name n.txt @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "Dedup: --score_info and --dup_read_name are exclusive")
qv_e2e(dedup_names_both_ways ARGS ${dd_in} --algo Dedup --dup_read_name n.txt --output_dup_read_name @TMP@/o.txt
       STATUS 1 EMPTY EXPECT "Dedup: --dup_read_name and --output_dup_read_name are exclusive")
qv_e2e(dedup_merge_with_input ARGS ${dd_in} --algo Dedup --merge @TMP@/m.txt a.txt STATUS 1 EMPTY
       EXPECT "Dedup: --merge must not have input reference or bam files")
qv_e2e(dedup_merge_nothing ARGS --algo Dedup --merge @TMP@/m.txt STATUS 1 EMPTY
       EXPECT "Dedup: no partial files for merge")
qv_e2e(dedup_merge_missing ARGS --algo Dedup --merge @TMP@/m.txt @TMP@/none.txt STATUS 1 EMPTY
       EXPECT "Dedup: cannot open file @TMP@/none.txt, No such file or directory")
qv_e2e(dedup_interval ARGS ${dd_in} --interval c1:1-1000 --algo Dedup @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Dedup: interval not supported.")
qv_e2e(dedup_fun_foo ARGS ${dd_in} --algo Dedup --fun foo @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Dedup: unknown function foo")
qv_e2e(dedup_no_output ARGS ${dd_in} --algo Dedup STATUS 1 EMPTY EXPECT "Dedup: missing output file")
qv_e2e(dedup_stdout_output ARGS ${dd_in} --algo Dedup --dup_read_name ${dd_data}/ref.fa.fai - STATUS 255 EMPTY
       EXPECT "Dedup: Don't support using \"-\" as output file name")
qv_e2e(dedup_unreadable_names ARGS ${dd_in} --algo Dedup --dup_read_name @TMP@/none.txt @TMP@/o.bam STATUS 255 EMPTY
       EXPECT "Dedup: Cannot open files @TMP@/none.txt")
qv_e2e(dedup_unwritable_output ARGS ${dd_in} --algo Dedup --dup_read_name ${dd_data}/ref.fa.fai @TMP@/no/dir/o.bam
       STATUS 255 EMPTY EXPECT "@TMP@/no/dir/o.bam")
