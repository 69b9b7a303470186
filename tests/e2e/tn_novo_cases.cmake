# The Somavix small-variant caller's set-up through the test-only algo
# _TNnovo: header, side outputs, threads and shards, real pairs
# (tn_novo_check.sh, skipped without bcftools and samtools), and bad inputs.
foreach(case header outputs threads primer real_pairs)
  add_test(NAME e2e.tn_novo_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tn_novo_check.sh" "$<TARGET_FILE:driver_with_test_algos>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/tn_novo_${case}" ${case} "${CMAKE_CURRENT_SOURCE_DIR}/data/real")
  set_tests_properties(e2e.tn_novo_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# Active loci and regions through _TNnovo (tn_novo_region_check.sh, skipped
# without samtools): the scan against a pysam oracle, activity, pieces,
# ownership across shardings, assembly, the assembler choice, given alleles,
# bad inputs and the debug lock.
foreach(case scan active pieces ownership assembly modes given bad mend)
  add_test(NAME e2e.tn_novo_region_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tn_novo_region_check.sh" "$<TARGET_FILE:driver_with_test_algos>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/tn_novo_region_${case}" ${case})
  set_tests_properties(e2e.tn_novo_region_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# Region evidence through _TNnovo (tn_novo_evidence_check.sh, skipped without
# samtools): the haplotype BAM and area-info table against the planted events,
# the same outputs for any threads, shard and chunk sizes, the region dumps,
# and about 5,000 reads in one region on one thread.
foreach(case content same debug deep)
  add_test(NAME e2e.tn_novo_evidence_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tn_novo_evidence_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/tn_novo_evidence_${case}" ${case})
  set_tests_properties(e2e.tn_novo_evidence_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

set(tnn_s ${data}/onco/somatic)
set(tnn_in -r ${tnn_s}/ref.fa -i ${tnn_s}/tumor.bam -i ${tnn_s}/normal.bam)
set(tnn ${tnn_in} --algo _TNnovo --tumor_sample TUMOR --normal_sample NORMAL)
qv_e2e(tn_novo_no_reference TEST_ALGOS ARGS -i ${tnn_s}/tumor.bam --algo _TNnovo --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "_TNnovo: Missing reference\n")
qv_e2e(tn_novo_no_bam TEST_ALGOS ARGS -r ${tnn_s}/ref.fa --algo _TNnovo --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "_TNnovo: Missing bam input\n")
qv_e2e(tn_novo_no_inputs TEST_ALGOS ARGS --algo _TNnovo --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "_TNnovo: Missing reference and bam input\n")
# The tumor name is checked first, whatever else is wrong.
qv_e2e(tn_novo_tumor_misspelt TEST_ALGOS ARGS ${tnn_in} --algo _TNnovo --tumor_sample TUMOUR --normal_sample NORMAL2
       @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "_TNnovo: tumor sample SM tag \"TUMOUR\" is not present in the bam file")
qv_e2e(tn_novo_tumor_absent TEST_ALGOS ARGS -r ${tnn_s}/ref.fa -i ${tnn_s}/normal.bam --algo _TNnovo
       --tumor_sample TUMOR @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "_TNnovo: tumor sample SM tag \"TUMOR\" is not present in the bam file")
qv_e2e(tn_novo_normal_absent TEST_ALGOS ARGS ${tnn_in} --algo _TNnovo --tumor_sample TUMOR --normal_sample BLOOD
       @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "_TNnovo: normal sample SM tag \"BLOOD\" is not present in the bam file")
qv_e2e(tn_novo_unused_sm TEST_ALGOS ARGS ${tnn_in} --algo _TNnovo --tumor_sample TUMOR @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT
       "_TNnovo: the input bam file has SM tags that are not being used: sample \"NORMAL\" is neither the tumor (--tumor_sample \"TUMOR\") nor a normal (no --normal_sample given); for a tumor/normal run give --normal_sample NORMAL, for tumor-only leave out its reads")
foreach(bad "kmer_sizes;1x;_TNnovo: kmer size list 1x"
            "kmer_sizes;;_TNnovo: kmer size list "
            "pcr_indel_model;x;_TNnovo: invalid PCR indel model x"
            "min_base_qual;256;_TNnovo: min_base_qual val 256 is out of range [0, 255]\n"
            "prune_min_lod;abc;_TNnovo: Invalid prune_min_lod value abc\n"
            "min_tumor_lod;-1;_TNnovo: min_tumor_lod val -1 is not a double >= 0.000000\n")
  list(GET bad 0 opt)
  list(GET bad 1 val)
  list(GET bad 2 msg)
  string(MAKE_C_IDENTIFIER "${opt}_${val}" tag)
  # "--name=value": an empty value survives the case table.
  qv_e2e(tn_novo_bad_${tag} TEST_ALGOS ARGS ${tnn} --${opt}=${val} @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "${msg}")
endforeach()
qv_e2e(tn_novo_syndbgmode_7 TEST_ALGOS ARGS ${tnn} @TMP@/o.vcf.gz STATUS 1 EMPTY ENVS syndbgmode=7
       EXPECT "_TNnovo: syndbgmode val 7 is out of range [0, 4]\n")
qv_e2e(tn_novo_given_contigs TEST_ALGOS ARGS -r ${data}/vc_ref.fa -i ${data}/onco/tumor.bam -i ${data}/onco/normal.bam
       --algo _TNnovo --tumor_sample TUMOR --normal_sample NORMAL --given ${data}/onco/badcontig.vcf.gz @TMP@/o.vcf.gz
       STATUS 1 EMPTY
       EXPECT "_TNnovo: contigs in vcf ${data}/onco/badcontig.vcf.gz are not compatible with the reference")
foreach(opt dbsnp cosmic pon)
  qv_e2e(tn_novo_missing_${opt} TEST_ALGOS ARGS ${tnn} --${opt} @TMP@/none.vcf.gz @TMP@/o.vcf.gz STATUS 255 EMPTY
         EXPECT "@TMP@/none.vcf.gz")
endforeach()
qv_e2e(tn_novo_area_info_unwritable TEST_ALGOS ARGS ${tnn} --area_info @TMP@/nodir/ai.tsv @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "_TNnovo: failed to create area info file." "@TMP@/nodir/ai.tsv")
qv_e2e(tn_novo_bam_output_unwritable TEST_ALGOS ARGS ${tnn} --bam_output @TMP@/nodir/hap.bam @TMP@/o.vcf.gz
       STATUS 255 EMPTY EXPECT "@TMP@/nodir/hap.bam")
qv_e2e(tn_novo_primer_missing TEST_ALGOS ARGS ${tnn} --trim_primer @TMP@/none.bed @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "_TNnovo:TrimPrimerReadTransform: failed to load amplicon_table @TMP@/none.bed\n"
              "_TNnovo: failed to instantiate the \"TrimPrimerReadTransform\" read filter\n")
qv_e2e(tn_novo_merge_with_inputs TEST_ALGOS ARGS ${tnn} --merge @TMP@/o.vcf.gz @TMP@/p.vcf.gz STATUS 1 EMPTY
       EXPECT "_TNnovo: --merge must not have input reference or bam files")
qv_e2e(tn_novo_merge_without_parts TEST_ALGOS ARGS --algo _TNnovo --merge @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "_TNnovo: no partial files for merge")
# A full disk under the area-info table: a failure, and no VCF that looks complete.
qv_e2e(tn_novo_area_info_full TEST_ALGOS ARGS ${tnn} --area_info /dev/full @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "_TNnovo: Failed to close file /dev/full: No space left on device\n")

# The per-locus model through _TNnovo (tn_novo_locus_check.sh, skipped without
# samtools): the dumped TNInfo lines recomputed with the planted sites'
# outcomes, the same lines for any threads and shard size, the
# contamination downsampling's choice and the modes.
foreach(case model same contamination modes)
  add_test(NAME e2e.tn_novo_locus_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tn_novo_locus_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/tn_novo_locus_${case}" ${case})
  set_tests_properties(e2e.tn_novo_locus_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# The calls through _TNnovo (tn_novo_calls_check.sh, skipped without bcftools
# and samtools): valid records and accuracy of the PASS ones, QUAL and the
# p-values recomputed, shard sizes, known sites, the synthetic modes and
# phasing (a 10-kb pair made by make_somatic_data.sh --phased-pair).
foreach(case calls same known syn phasing)
  add_test(NAME e2e.tn_novo_calls_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tn_novo_calls_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/tn_novo_calls_${case}" ${case})
  set_tests_properties(e2e.tn_novo_calls_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
