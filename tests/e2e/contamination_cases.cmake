# ContaminationModel end to end (contamination_check.sh, skipped without samtools,
# bcftools, bwa or art_illumina): the small mixture made once at test time, the
# estimate's recovery, the LOH segment, the pileup tables against samtools
# mpileup, identical tables over threads and shard sizes, TNfilter reading the
# tables, hand-made sites and reads, bad input; ContaminationAssessment on the
# same mixture, on one BAM of two read groups mixed at 2% and 8%, and its
# dbglevel listings on hand-made reads; the usages.
set(contamination_mix "${CMAKE_CURRENT_BINARY_DIR}/cases/contamination_mix")
foreach(case data recovery loh pileup determinism tnfilter sites bad assess assess_rg assess_debug assess_bad)
  add_test(NAME e2e.contamination_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/contamination_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/contamination_${case}" ${case} "${contamination_mix}")
  set_tests_properties(e2e.contamination_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  if(NOT case STREQUAL "data")
    set_tests_properties(e2e.contamination_${case} PROPERTIES FIXTURES_REQUIRED contamination_mix)
  endif()
endforeach()
set_tests_properties(e2e.contamination_data PROPERTIES FIXTURES_SETUP contamination_mix)

qv_e2e(contamination_usage ARGS --help algo ContaminationModel STATUS 0
       EXPECT "Usage for ContaminationModel:\n\
  driver -i input.bam -r reference.fasta [driver_options] \\\n\
         --algo ContaminationModel [algo_options] output_contamination.tsv\n\
\n\
Options for ContaminationModel:\n"
              "      --min_map_qual    Minimum mapping quality (default: 50)\n"
              "  -v, --vcf             Common population variant VCF file\n"
              "      --tumor_segments  Output minor allele frequency segmentation file\n"
       ABSENT "--min_base_qual" "--tumor_pileup" "--read_flag_mask")

qv_e2e(contamination_assessment_usage ARGS --help algo ContaminationAssessment STATUS 0
       EXPECT "Usage for ContaminationAssessment:\n\
  driver -i input.bam -r reference.fasta [driver_options] \\\n\
         --algo ContaminationAssessment [algo_options] output.txt\n\
\n\
Options for ContaminationAssessment:\n"
              "      --type            Estimate type SAMPLE,READGROUP or META (default: META)\n"
       ABSENT "--beta_thresh" "--read_flag_mask" "--min_depth")
