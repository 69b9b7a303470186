# The variant-call base end to end through the test-only caller: outputs
# checked with bcftools by vc_check.sh (skipped without it), and bad inputs.
foreach(case variant merge gvcf dbsnp split model empty_intervals)
  add_test(NAME e2e.vc_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/vc_check.sh" "$<TARGET_FILE:driver_with_test_algos>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/vc_${case}" ${case})
  set_tests_properties(e2e.vc_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

set(vc_in -r ${data}/vc_ref.fa -i ${data}/vc_reads.bam --algo _TestVariantCaller)
qv_e2e(vc_bad_emit_mode TEST_ALGOS ARGS ${vc_in} --emit_mode loud @TMP@/o.vcf STATUS 1 EMPTY
       EXPECT "_TestVariantCaller: unknown emit mode loud")
qv_e2e(vc_bad_genotype_model TEST_ALGOS ARGS ${vc_in} --genotype_model exact @TMP@/o.vcf STATUS 1 EMPTY
       EXPECT "_TestVariantCaller: unknown genotype model exact")
foreach(bands "1-60,50" "0-10" "10-5" "10-20/0" "x")
  string(MAKE_C_IDENTIFIER "${bands}" tag)
  qv_e2e(vc_bad_gq_bands_${tag} TEST_ALGOS ARGS ${vc_in} --gq_bands ${bands} @TMP@/o.vcf STATUS 1 EMPTY
         EXPECT "_TestVariantCaller: invalid GQ bands ${bands}")
endforeach()
qv_e2e(vc_unknown_annotations TEST_ALGOS ARGS ${vc_in} --annotation DP,NOPE,!FS,ZILCH @TMP@/o.vcf STATUS 1 EMPTY
       EXPECT "_TestVariantCaller: unknown annotation NOPE\n_TestVariantCaller: unknown annotation ZILCH\n_TestVariantCaller: unknown annotations")
qv_e2e(vc_incompatible_dbsnp TEST_ALGOS ARGS ${vc_in} --dbsnp ${data}/vc_dbsnp_badcontig.vcf.gz @TMP@/o.vcf STATUS 255 EMPTY
       EXPECT "_TestVariantCaller: contigs in vcf ${data}/vc_dbsnp_badcontig.vcf.gz are not compatible with the reference")
qv_e2e(vc_missing_split_config TEST_ALGOS ARGS ${vc_in} --split_by_sample @TMP@/none.txt @TMP@/o.vcf STATUS 1 EMPTY
       EXPECT "_TestVariantCaller: failed to open split config file @TMP@/none.txt, No such file or directory")
qv_e2e(vc_split_sample_without_group TEST_ALGOS ARGS ${vc_in} --split_by_sample ${data}/vc_split_nogroup.txt @TMP@/o.vcf
       STATUS 1 EMPTY
       EXPECT "_TestVariantCaller: Missing split group name at line 2 in file ${data}/vc_split_nogroup.txt\n"
              "_TestVariantCaller: failed to load split config file ${data}/vc_split_nogroup.txt")
qv_e2e(vc_split_group_errors TEST_ALGOS ARGS ${vc_in} --split_by_sample ${data}/vc_split_bad.txt @TMP@/o.vcf
       STATUS 255 EMPTY
       EXPECT "_TestVariantCaller: empty split group 'E'\n"
              "_TestVariantCaller: unknown sample name 'NOBODY' in split group 'G1'\n"
              "_TestVariantCaller: sample name 'DEMO' in both split group 'G1' and 'G2'\n"
              "_TestVariantCaller: split group configuration error"
       ABSENT "not in any split group")
qv_e2e(vc_split_sample_in_no_group TEST_ALGOS ARGS ${vc_in} --split_by_sample ${data}/vc_split_nosample.txt @TMP@/o.vcf
       STATUS 255 EMPTY
       EXPECT "_TestVariantCaller: unknown sample name 'NOBODY' in split group 'G1'\n"
              "_TestVariantCaller: sample name 'DEMO' not in any split group\n"
              "_TestVariantCaller: split group configuration error")
qv_e2e(vc_merge_unreadable_partial TEST_ALGOS ARGS --algo _TestVariantCaller --split_by_sample ${data}/vc_split_ok.txt
       --merge @TMP@/m.vcf.gz ${data}/empty.txt STATUS 255 EMPTY
       EXPECT "_TestVariantCaller: Failed to read vcf header from file ${data}/empty.txt")
