# RErovivududa's set-up: usage, header, side outputs, threads, shards and
# merge, real pairs and bad known-site files (rerovivududa_check.sh, skipped
# without bcftools and samtools), and bad inputs.
foreach(case header outputs lifecycle bad_files real_pairs)
  add_test(NAME e2e.rerovivududa_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/rerovivududa_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/rerovivududa_${case}" ${case} "${CMAKE_CURRENT_SOURCE_DIR}/data/real")
  set_tests_properties(e2e.rerovivududa_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# Locus activity and active regions (rerovivududa_region_check.sh, skipped
# without samtools): locus values against a pysam oracle, activity, pieces,
# ownership across shardings and shard edges, assembly, the assembler
# choice, the calcRegion double, bad inputs and the debug lock.
foreach(case scan active pieces ownership assembly modes regions bad mend)
  add_test(NAME e2e.rerovivududa_region_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/rerovivududa_region_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/rerovivududa_region_${case}" ${case})
  set_tests_properties(e2e.rerovivududa_region_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

qv_e2e(rerovivududa_usage ARGS --help algo RErovivududa STATUS 0 GOLDEN "${data}/onco/rerovivududa_usage.txt")

set(rr_s ${data}/onco/somatic)
set(rr_in -r ${rr_s}/ref.fa -i ${rr_s}/tumor.bam -i ${rr_s}/normal.bam)
set(rr ${rr_in} --algo RErovivududa --tumor_sample TUMOR --normal_sample NORMAL)
qv_e2e(rerovivududa_no_reference ARGS -i ${rr_s}/tumor.bam --algo RErovivududa --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "RErovivududa: Missing reference\n")
qv_e2e(rerovivududa_no_bam ARGS -r ${rr_s}/ref.fa --algo RErovivududa --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "RErovivududa: Missing bam input\n")
qv_e2e(rerovivududa_no_inputs ARGS --algo RErovivududa --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "RErovivududa: Missing reference and bam input\n")
# The tumor name is checked first, whatever else is wrong.
qv_e2e(rerovivududa_tumor_misspelt ARGS ${rr_in} --algo RErovivududa --tumor_sample TUMOUR --normal_sample BLOOD
       @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "RErovivududa: tumor sample SM tag \"TUMOUR\" is not present in the bam file")
qv_e2e(rerovivududa_no_tumor_name ARGS ${rr_in} --algo RErovivududa --normal_sample NORMAL @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "RErovivududa: tumor sample SM tag \"\" is not present in the bam file")
qv_e2e(rerovivududa_normal_absent ARGS ${rr_in} --algo RErovivududa --tumor_sample TUMOR --normal_sample BLOOD
       @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "RErovivududa: normal sample SM tag \"BLOOD\" is not present in the bam file")
qv_e2e(rerovivududa_unused_sm ARGS ${rr_in} --algo RErovivududa --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT
       "RErovivududa: the input bam file has SM tags that are not being used: sample \"NORMAL\" is neither the tumor (--tumor_sample \"TUMOR\") nor a normal (no --normal_sample given); for a tumor/normal run give --normal_sample NORMAL, for tumor-only leave out its reads")
qv_e2e(rerovivududa_pon_two_samples ARGS ${rr_in} --algo RErovivududa --detect_pon @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "RErovivududa: multiple tumor sample id")
foreach(bad "unknown|--nope=1|RErovivududa: unknown option "
            "min_base_qual_300|--min_base_qual=300|RErovivududa: invalid min_base_qual 300"
            "pcr_model|--pcr_indel_model=x|RErovivududa: invalid PCR indel model x"
            "kmer_gap|--kmer_sizes=10,,25|RErovivududa: kmer size list 10,,25"
            "kmer_zero|--kmer_sizes=0|RErovivududa: kmer size list 0"
            "not_a_number|--min_tumor_lod=abc|RErovivududa: invalid min_tumor_lod abc"
            "fraction|--tumor_contamination_frac=1.5|RErovivududa: tumor_contamination_frac val 1.5 is out of range"
            "original_names|--output_original_names|RErovivududa: unknown option output_original_names"
            "read_flag_mask|--read_flag_mask=bogus|read_flag_mask: Invalid value \"bogus\"")
  string(REPLACE "|" ";" fields "${bad}")
  list(GET fields 0 tag)
  list(GET fields 1 opt)
  list(GET fields 2 msg)
  qv_e2e(rerovivududa_bad_${tag} ARGS ${rr} ${opt} @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "${msg}")
endforeach()
qv_e2e(rerovivududa_no_output ARGS ${rr} STATUS 1 EMPTY EXPECT "RErovivududa: missing output file")
qv_e2e(rerovivududa_extra_output ARGS ${rr} @TMP@/o.vcf.gz @TMP@/p.vcf.gz STATUS 1 EMPTY
       EXPECT "RErovivududa: extra argument after output")
qv_e2e(rerovivududa_dbsnp_contigs ARGS -r ${data}/vc_ref.fa -i ${data}/onco/tumor.bam -i ${data}/onco/normal.bam
       --algo RErovivududa --tumor_sample TUMOR --normal_sample NORMAL -d ${data}/onco/badcontig.vcf.gz @TMP@/o.vcf.gz
       STATUS 1 EMPTY
       EXPECT "RErovivududa: Contigs in vcf ${data}/onco/badcontig.vcf.gz are not compatible with reference")
qv_e2e(rerovivududa_missing_dbsnp ARGS ${rr} --dbsnp @TMP@/none.vcf.gz @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "@TMP@/none.vcf.gz")
foreach(opt cosmic pon)
  qv_e2e(rerovivududa_missing_${opt} ARGS ${rr} --${opt} @TMP@/none.vcf.gz @TMP@/o.vcf.gz STATUS 255 EMPTY
         EXPECT "@TMP@/none.vcf.gz")
endforeach()
qv_e2e(rerovivududa_area_info_unwritable ARGS ${rr} --area_info @TMP@/nodir/ai.tsv @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "RErovivududa: failed to create area info file." "@TMP@/nodir/ai.tsv")
qv_e2e(rerovivududa_bam_output_unwritable ARGS ${rr} --bam_output @TMP@/nodir/hap.bam @TMP@/o.vcf.gz
       STATUS 255 EMPTY EXPECT "@TMP@/nodir/hap.bam")
# A full disk under the area-info table: a failure, and no VCF that looks complete.
qv_e2e(rerovivududa_area_info_full ARGS ${rr} --area_info /dev/full @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "RErovivududa: Failed to write to file /dev/full: No space left on")
qv_e2e(rerovivududa_merge_with_inputs ARGS ${rr} --merge @TMP@/o.vcf.gz @TMP@/p.vcf.gz STATUS 1 EMPTY
       EXPECT "RErovivududa: --merge must not have input reference or bam files")
qv_e2e(rerovivududa_merge_without_parts ARGS --algo RErovivududa --merge @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "RErovivududa: no partial files for merge")
qv_e2e(rerovivududa_merge_bam_output ARGS --algo RErovivududa --merge --bam_output @TMP@/h.bam @TMP@/o.vcf.gz
       @TMP@/p.vcf.gz STATUS 1 EMPTY EXPECT "RErovivududa: bam_output cannot be used with --merge")

# Region evidence: the haplotype BAM and area-info table against the planted
# events (rerovivududa_evidence_check.sh, skipped without samtools).
add_test(NAME e2e.rerovivududa_evidence_content
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/rerovivududa_evidence_check.sh" "$<TARGET_FILE:driver>" "${data}"
                 "${CMAKE_CURRENT_BINARY_DIR}/cases/rerovivududa_evidence_content" content)
set_tests_properties(e2e.rerovivududa_evidence_content PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# The calls end to end (rerovivududa_calls_check.sh, skipped without bcftools):
# accuracy of the PASS records on the committed pair with valid output and the
# dbgloc traces, dbSNP IDs and the panel, tumor-only and --detect_pon,
# contamination reruns over threads and shard sizes, and bad input.
foreach(case calls known_sites tumor_only contamination bad_input)
  add_test(NAME e2e.rerovivududa_calls_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/rerovivududa_calls_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/rerovivududa_calls_${case}" ${case})
  set_tests_properties(e2e.rerovivududa_calls_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# Tumor-only with a read group whose SM is empty: refused by name, no output.
add_test(NAME e2e.rerovivududa_blank_sm
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/onco_blank_sm_check.sh" "$<TARGET_FILE:driver>" "${data}"
                 "${CMAKE_CURRENT_BINARY_DIR}/cases/rerovivududa_blank_sm" RErovivududa)
set_tests_properties(e2e.rerovivududa_blank_sm PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
