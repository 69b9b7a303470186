# The tumor/normal caller's set-up end to end: header, samples, statistics and
# merge through onco_check.sh (skipped without bcftools), and bad inputs.
foreach(case header samples merge fixture)
  add_test(NAME e2e.onco_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/onco_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/onco_${case}" ${case})
  set_tests_properties(e2e.onco_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

set(onco_ref -r ${data}/vc_ref.fa)
set(onco_tn ${onco_ref} -i ${data}/onco/tumor.bam -i ${data}/onco/normal.bam --algo VEverazerava2
    --tumor_sample TUMOR --normal_sample NORMAL)
set(onco_name VEverazerava2)
qv_e2e(onco_usage ARGS --help algo VEverazerava2 STATUS 0 GOLDEN "${data}/onco/usage.txt")
qv_e2e(onco_unknown_option ARGS ${onco_tn} --bogus 1 @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: unknown option ")
foreach(opt min_base_qual fg_min_base_qual)
  qv_e2e(onco_${opt}_256 ARGS ${onco_tn} --${opt} 256 @TMP@/o.vcf.gz STATUS 1 EMPTY
         EXPECT "${onco_name}: invalid ${opt} 256")
endforeach()
qv_e2e(onco_bad_pcr_model ARGS ${onco_tn} --pcr_indel_model loud @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: invalid PCR indel model loud")
foreach(k "" "+" "10x" "10,,25")
  string(MAKE_C_IDENTIFIER "k${k}" tag)
  qv_e2e(onco_kmer_${tag} ARGS ${onco_tn} --kmer_sizes "${k}" @TMP@/o.vcf.gz STATUS 1 EMPTY
         EXPECT "${onco_name}: kmer size list ${k}")
endforeach()
foreach(pair "min_tumor_lod;abc" "phmm_chunk_size;12x" "default_af;" "callable_depth;1.5")
  list(GET pair 0 opt)
  list(LENGTH pair n)
  set(val "")
  if(n GREATER 1)
    list(GET pair 1 val)
  endif()
  qv_e2e(onco_non_numeric_${opt} ARGS ${onco_tn} --${opt} "${val}" @TMP@/o.vcf.gz STATUS 1 EMPTY
         EXPECT "${onco_name}: invalid ${opt} ${val}")
endforeach()
qv_e2e(onco_missing_tumor_sm ARGS ${onco_ref} -i ${data}/onco/normal.bam --algo VEverazerava2 --tumor_sample TUMOR
       @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: tumor sample SM tag \"TUMOR\" is not present in the bam file")
qv_e2e(onco_missing_normal_sm ARGS ${onco_ref} -i ${data}/onco/tumor.bam --algo VEverazerava2 --tumor_sample TUMOR
       --normal_sample NORMAL @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: normal sample SM tag \"NORMAL\" is not present in the bam file")
qv_e2e(onco_unused_sm ARGS -i ${data}/onco/other.bam ${onco_tn} @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: the input bam file has SM tags that are not being used: sample \"OTHER\" is neither the tumor (--tumor_sample \"TUMOR\") nor the normal (--normal_sample \"NORMAL\"); a run calls one tumor and one normal: leave out the reads of the other samples")
qv_e2e(onco_detect_pon_two_samples ARGS ${onco_ref} -i ${data}/onco/tumor.bam -i ${data}/onco/normal.bam
       --algo VEverazerava2 --detect_pon @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: multiple tumor sample id: --detect_pon calls one sample's reads alone; the bam file holds samples \"TUMOR\", \"NORMAL\"")
# --detect_pon takes the one sample as the tumor: a normal named too is not found as one.
qv_e2e(onco_detect_pon_with_normal ARGS ${onco_ref} -i ${data}/onco/normal.bam --algo VEverazerava2
       --normal_sample NORMAL --detect_pon @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: normal sample SM tag \"NORMAL\" is not present in the bam file: --detect_pon took sample \"NORMAL\" as the tumor and calls one sample's reads alone, with no normal; give --detect_pon without --normal_sample")
# The read layer refuses inputs without read groups before the caller sees them.
qv_e2e(onco_no_read_groups ARGS ${onco_ref} -i ${data}/onco/norg.bam --algo VEverazerava2 --tumor_sample TUMOR
       @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "There is no readgroup (@RG) in BAM file ${data}/onco/norg.bam")
qv_e2e(onco_germline_contigs ARGS ${onco_tn} --germline_vcf ${data}/onco/badcontig.vcf.gz @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: Contigs in vcf ${data}/onco/badcontig.vcf.gz are not compatible with reference")
qv_e2e(onco_given_contigs ARGS ${onco_tn} --given ${data}/onco/badcontig.vcf.gz @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: contigs in vcf ${data}/onco/badcontig.vcf.gz are not compatible with the reference")
qv_e2e(onco_no_reads ARGS ${onco_ref} --algo VEverazerava2 --tumor_sample TUMOR @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: Missing bam input")
qv_e2e(onco_no_reference ARGS -i ${data}/onco/tumor.bam --algo VEverazerava2 --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "${onco_name}: Missing reference")
qv_e2e(onco_merge_with_inputs ARGS ${onco_tn} --merge @TMP@/o.vcf.gz @TMP@/p.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: --merge must not have input reference or bam files")
qv_e2e(onco_merge_without_parts ARGS --algo VEverazerava2 --merge @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: no partial files for merge")
qv_e2e(onco_merge_bam_output ARGS --algo VEverazerava2 --merge --bam_output @TMP@/h.bam @TMP@/o.vcf.gz @TMP@/p.vcf.gz
       STATUS 1 EMPTY EXPECT "${onco_name}: bam_output cannot be used with --merge")
qv_e2e(onco_no_output ARGS ${onco_tn} STATUS 1 EMPTY EXPECT "${onco_name}: missing output file")
qv_e2e(onco_two_outputs ARGS ${onco_tn} @TMP@/o.vcf.gz @TMP@/p.vcf.gz STATUS 1 EMPTY
       EXPECT "${onco_name}: extra argument after output")
qv_e2e(onco_stats_unwritable ARGS ${onco_tn} @TMP@/nodir/o.vcf.gz STATUS 255 EMPTY
       EXPECT "@TMP@/nodir/o.vcf.gz")

# The activity pass on the simulated pair (skipped without samtools).
foreach(case callable active bad lod pieces intervals replay)
  add_test(NAME e2e.onco_activity_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/onco_activity_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/onco_activity_${case}" ${case})
  set_tests_properties(e2e.onco_activity_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# Active-region processing on the simulated pair (skipped without samtools):
# ownership across shardings, assembled and given haplotypes, assemble_mode, bad inputs.
foreach(case ownership assembly modes bad)
  add_test(NAME e2e.onco_region_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/onco_region_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/onco_region_${case}" ${case})
  set_tests_properties(e2e.onco_region_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
add_test(NAME e2e.onco_region_mend
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/onco_region_check.sh" "$<TARGET_FILE:driver_with_test_algos>" "${data}"
                 "${CMAKE_CURRENT_BINARY_DIR}/cases/onco_region_mend" mend)
set_tests_properties(e2e.onco_region_mend PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
