# TNsv (the read pass of the tumor/normal SV caller) end to end through
# sv_check.sh, and its bad inputs.
foreach(case fixture identity odd matcher temporary)
  add_test(NAME e2e.sv_tnsv_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/sv_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/sv_tnsv_${case}" ${case})
  set_tests_properties(e2e.sv_tnsv_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
# The HCC1954 pair of the shared test data (skipped without it).
add_test(NAME e2e.sv_tnsv_manta
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/sv_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                 "${CMAKE_CURRENT_BINARY_DIR}/cases/sv_tnsv_manta" manta)
set_tests_properties(e2e.sv_tnsv_manta PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
add_test(NAME e2e.sv_tnsv_solver
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/sv_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                 "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/sv_tnsv_solver" solver)
set_tests_properties(e2e.sv_tnsv_solver PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# Bad inputs: the message, a non-zero exit and nothing written.
set(sv_ref -r ${data}/sv/ref.fa)
set(sv_tn ${sv_ref} -i ${data}/sv/tumor.bam -i ${data}/sv/normal.bam --algo TNsv --tumor_sample TUMOR
    --normal_sample NORMAL)
set(sv_paths --data_tmp_output @TMP@/d.vcf.gz --mate_tmp_output @TMP@/m.vcf.gz)
foreach(opt syn_mode min_isize max_isize)
  qv_e2e(sv_tnsv_${opt} ARGS ${sv_tn} --${opt} 1 @TMP@/o STATUS 1 EMPTY EXPECT "TNsv: unknown option ")
endforeach()
qv_e2e(sv_tnsv_no_output ARGS ${sv_tn} STATUS 1 EMPTY EXPECT "TNsv: missing output file")
qv_e2e(sv_tnsv_two_outputs ARGS ${sv_tn} @TMP@/o @TMP@/p STATUS 1 EMPTY EXPECT "TNsv: extra argument after output")
qv_e2e(sv_tnsv_no_reference ARGS -i ${data}/sv/tumor.bam --algo TNsv --tumor_sample TUMOR @TMP@/o STATUS 1 EMPTY
       EXPECT "TNsv: Missing reference")
qv_e2e(sv_tnsv_no_bam ARGS ${sv_ref} --algo TNsv --tumor_sample TUMOR @TMP@/o STATUS 1 EMPTY
       EXPECT "TNsv: Missing bam input")
qv_e2e(sv_tnsv_no_inputs ARGS --algo TNsv --tumor_sample TUMOR @TMP@/o STATUS 1 EMPTY
       EXPECT "TNsv: Missing reference and bam input")
qv_e2e(sv_tnsv_third_sample ARGS -r ${data}/vc_ref.fa -i ${data}/onco/tumor.bam -i ${data}/onco/normal.bam
       -i ${data}/onco/other.bam --algo TNsv --tumor_sample TUMOR --normal_sample NORMAL @TMP@/o STATUS 1 EMPTY
       EXPECT "TNsv: unmatched sample name")
qv_e2e(sv_tnsv_no_tumor_group ARGS ${sv_ref} -i ${data}/sv/normal.bam --algo TNsv --tumor_sample TUMOR
       --normal_sample NORMAL @TMP@/o STATUS 1 EMPTY EXPECT "TNsv: tumor sample id not initialized")
qv_e2e(sv_tnsv_read_flag_mask ARGS ${sv_tn} --read_flag_mask drop=NOSUCH @TMP@/o STATUS 1 EMPTY
       EXPECT "read_flag_mask: Invalid value \"drop=NOSUCH\"")
foreach(pair "max_locus_gap;12x" "min_mut_len;-1" "min_maq_sv;256" "init_min_read_support;1.5")
  list(GET pair 0 opt)
  list(GET pair 1 val)
  qv_e2e(sv_tnsv_invalid_${opt} ARGS ${sv_tn} --${opt} ${val} @TMP@/o STATUS 1 EMPTY
         EXPECT "TNsv: invalid ${opt} ${val}")
endforeach()
# An evidence path that cannot be written: the run fails and leaves neither file.
qv_e2e(sv_tnsv_unwritable_data ARGS ${sv_tn} --data_tmp_output @TMP@/nodir/d.vcf.gz --mate_tmp_output @TMP@/m.vcf.gz
       @TMP@/o STATUS 255 EMPTY EXPECT "@TMP@/nodir/d")
qv_e2e(sv_tnsv_unwritable_mate ARGS --temp_dir @TMP@ ${sv_tn} --data_tmp_output @TMP@/d.vcf.gz
       --mate_tmp_output @TMP@/nodir/m.vcf.gz @TMP@/o STATUS 255 EMPTY EXPECT "@TMP@/nodir/m.vcf.gz")
