# TNsnv end to end: header, first lines, shard parts, merge runs, a real pair,
# the coverage tracks against an independent count and samtools depth, over
# any thread count and shard size (tnsnv_check.sh, skipped without bcftools,
# tabix and samtools), the usage and bad inputs.
foreach(case header shards merge bad real_pair coverage_oracle coverage_short_insert coverage_threads coverage_bad
             calls calls_pon calls_threads calls_bad)
  add_test(NAME e2e.tnsnv_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tnsnv_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/tnsnv_${case}" ${case} "${CMAKE_CURRENT_SOURCE_DIR}/data/real")
  set_tests_properties(e2e.tnsnv_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

set(tnsnv_s ${data}/onco/somatic)
set(tnsnv_in -r ${tnsnv_s}/ref.fa -i ${tnsnv_s}/tumor.bam -i ${tnsnv_s}/normal.bam)
set(tnsnv ${tnsnv_in} --algo TNsnv --tumor_sample TUMOR --normal_sample NORMAL)
qv_e2e(tnsnv_usage ARGS --help algo TNsnv STATUS 0 GOLDEN "${data}/onco/tnsnv_usage.txt")
qv_e2e(tnsnv_unknown_option ARGS ${tnsnv} --bogus 1 @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "TNsnv: unknown option ")
qv_e2e(tnsnv_missing_argument ARGS ${tnsnv} --min_tumor_lod STATUS 1 EMPTY EXPECT "TNsnv: unknown option ")
qv_e2e(tnsnv_no_output ARGS ${tnsnv} STATUS 1 EMPTY EXPECT "TNsnv: missing output file")
qv_e2e(tnsnv_two_outputs ARGS ${tnsnv} @TMP@/o.vcf.gz @TMP@/p.vcf.gz STATUS 1 EMPTY
       EXPECT "TNsnv: extra argument after output")
foreach(bad "min_tumor_lod;abc" "max_indel;1.5" "min_base_qual;5x" "contamination_frac;" "max_alt_mapq;300"
            "max_alt_mapq;-1")
  list(GET bad 0 opt)
  list(GET bad 1 val)
  string(MAKE_C_IDENTIFIER "${opt}_${val}" tag)
  # "--name=value": an empty value survives the case table.
  qv_e2e(tnsnv_invalid_${tag} ARGS ${tnsnv} --${opt}=${val} @TMP@/o.vcf.gz STATUS 1 EMPTY
         EXPECT "TNsnv: invalid ${opt} ${val}")
endforeach()
qv_e2e(tnsnv_no_reference ARGS -i ${tnsnv_s}/tumor.bam --algo TNsnv --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "TNsnv: Missing reference")
qv_e2e(tnsnv_no_bam ARGS -r ${tnsnv_s}/ref.fa --algo TNsnv --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "TNsnv: Missing bam input")
qv_e2e(tnsnv_no_inputs ARGS --algo TNsnv --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "TNsnv: Missing reference and bam input")
qv_e2e(tnsnv_tumor_absent ARGS ${tnsnv_in} --algo TNsnv --tumor_sample TUMOUR --normal_sample NORMAL @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "TNsnv: tumor sample SM tag \"TUMOUR\" is not present in the bam file")
qv_e2e(tnsnv_normal_absent ARGS ${tnsnv_in} --algo TNsnv --tumor_sample TUMOR --normal_sample BLOOD @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "TNsnv: normal sample SM tag \"BLOOD\" is not present in the bam file")
qv_e2e(tnsnv_unused_sm ARGS ${tnsnv_in} --algo TNsnv --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT
       "TNsnv: the input bam file has SM tags that are not being used: sample \"NORMAL\" is neither the tumor (--tumor_sample \"TUMOR\") nor a normal (no --normal_sample given); for a tumor/normal run give --normal_sample NORMAL, for tumor-only leave out its reads")
qv_e2e(tnsnv_detect_pon_two_samples ARGS ${tnsnv_in} --algo TNsnv --detect_pon @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "TNsnv: multiple tumor sample id")
qv_e2e(tnsnv_merge_with_inputs ARGS ${tnsnv} --merge @TMP@/o.vcf.gz @TMP@/p.vcf.gz STATUS 1 EMPTY
       EXPECT "TNsnv: --merge must not have input reference or bam files")
qv_e2e(tnsnv_merge_without_parts ARGS --algo TNsnv --merge @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "TNsnv: no partial files for merge")
# Known-site files are opened at init, before any output exists.
foreach(opt dbsnp cosmic pon)
  qv_e2e(tnsnv_missing_${opt} ARGS ${tnsnv} --${opt} @TMP@/none.vcf.gz --call_stats_out @TMP@/cs.txt @TMP@/o.vcf.gz
         STATUS 255 EMPTY EXPECT "@TMP@/none.vcf.gz")
endforeach()
# An output that cannot be created: the outputs made before it go too.
foreach(opt call_stats_out stdcov_out normal_depth_out)
  qv_e2e(tnsnv_${opt}_no_dir ARGS ${tnsnv} --call_stats_out @TMP@/cs.txt --${opt} @TMP@/nodir/x.txt @TMP@/o.vcf.gz
         STATUS 255 EMPTY EXPECT "@TMP@/nodir/x.txt: No such file or directory\nTNsnv: failed to open output file")
endforeach()
# A full disk under a wiggle track: a failure, and no output that looks complete.
qv_e2e(tnsnv_wiggle_full ARGS ${tnsnv} --call_stats_out @TMP@/cs.txt --power_out /dev/full @TMP@/o.vcf.gz
       STATUS 255 EMPTY EXPECT "TNsnv: Failed to write to file /dev/full: No space left on device\n")

# Tumor-only with a read group whose SM is empty: refused by name, no output.
add_test(NAME e2e.tnsnv_blank_sm
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/onco_blank_sm_check.sh" "$<TARGET_FILE:driver>" "${data}"
                 "${CMAKE_CURRENT_BINARY_DIR}/cases/tnsnv_blank_sm" TNsnv)
set_tests_properties(e2e.tnsnv_blank_sm PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
