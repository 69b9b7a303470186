# What a new user meets first: help that names every option, messages that
# give the cause and the way out, the README's own command lines run on the
# bundled data (newuser/readme_check.sh), and a run split into --shard jobs
# joined by --merge (newuser/shard_merge_check.sh).
set(nu_check "${CMAKE_CURRENT_SOURCE_DIR}/newuser")
set(nu_ref ${PROJECT_SOURCE_DIR}/demo/ref.fa)
set(nu_in -r ${nu_ref} -i ${data}/demo_subset.bam)

# Help: every status, and what the user sees.
qv_e2e(newuser_help_algo_unknown ARGS --help algo NoSuch STATUS 1
       EXPECT "Unknown algo NoSuch\nType \"driver --help algo\" for the list of algos.\n")
qv_e2e(newuser_help_group_unknown ARGS --help --algo NoSuch STATUS 1 EXPECT "Unknown algo NoSuch\nType \"driver --help algo\"")
qv_e2e(newuser_unknown_algo_hint ARGS --algo HaploCaller STATUS 1 EMPTY
       EXPECT "Unknown algo HaploCaller\nType \"driver --help algo\" for the list of algos.\n")
qv_e2e(newuser_help_lists_driver_options ARGS --help STATUS 0
       EXPECT "\nMore options:\n      --passthru" "      --shard           Run only these regions" "      --traverse_param" "      --progress")
qv_e2e(newuser_help_bam_output ARGS --help algo Zovidudiru VEverazerava2 STATUS 0
       EXPECT "Options for Zovidudiru:" "      --bam_output      Output BAM of the reads realigned" "Options for VEverazerava2:")
qv_e2e(newuser_help_read_filters ARGS --help read_filter STATUS 0
       EXPECT "\nAvailable read filters:\n  OverclippingFilter\n  QualCalFilter\n"
              "\nMore read filters and transforms:\n" "  TrimPrimerReadTransform\n")

# Messages: the file or option, then the cause or the way out.
qv_e2e(newuser_vcf_output_no_dir ARGS ${nu_in} --algo Zurudurev @TMP@/nodir/o7.vcf.gz STATUS 255 EMPTY
       EXPECT "Zurudurev: Failed to open output file @TMP@/nodir/o7.vcf.gz: No such file or directory")
qv_e2e(newuser_tumor_sample_missing ARGS ${nu_in} --algo VEverazerava2 @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "VEverazerava2: tumor sample SM tag \"\" is not present in the bam file (--tumor_sample is required); the bam file holds sample \"DEMO\"")
qv_e2e(newuser_tumor_sample_wrong ARGS ${nu_in} --algo VEverazerava2 --tumor_sample TUMOR @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "VEverazerava2: tumor sample SM tag \"TUMOR\" is not present in the bam file; the bam file holds sample \"DEMO\"")
qv_e2e(newuser_s3_vcf_output ARGS ${nu_in} --algo Zurudurev s3://bucket/o.vcf.gz STATUS 255
       EXPECT "Zurudurev: Failed to open output file s3://bucket/o.vcf.gz: Read-only file system" ABSENT "credential")
qv_e2e(newuser_https_bam_output ARGS ${nu_in} --algo ReadWriter https://host/o.bam STATUS 255
       EXPECT "https://host/o.bam" "Read-only file system")
qv_e2e(newuser_s3_text_output ARGS ${nu_in} --algo AlignmentStat s3://bucket/aln.txt STATUS 1
       EXPECT "cannot open file s3://bucket/aln.txt, Read-only file system")
qv_e2e(newuser_apply_var_cal_tranches ARGS -r ${data}/vqsr/ref.fa --algo ApplyVarCal --vcf ${data}/vqsr/calls.vcf.gz
       --recal ${data}/vqsr/known.vcf.gz --tranches_file @TMP@/none.tranches @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "Error: cannot open file @TMP@/none.tranches, No such file or directory")
# Inputs without their index: copies made by the script.
foreach(case bam_index fasta_index vcf_index)
  add_test(NAME e2e.newuser_${case}
           COMMAND "${nu_check}/messages_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/newuser_${case}" ${case})
  set_tests_properties(e2e.newuser_${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()

# Shards on different thread counts joined by --merge give the single run.
add_test(NAME e2e.newuser_shard_merge
         COMMAND "${nu_check}/shard_merge_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                 "${CMAKE_CURRENT_BINARY_DIR}/cases/newuser_shard_merge")
set_tests_properties(e2e.newuser_shard_merge PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# The README's command lines that the bundled data can serve, in four parts of a few runs each.
foreach(part 0 1 2 3)
  add_test(NAME e2e.newuser_readme_commands_${part}
           COMMAND "${nu_check}/readme_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/newuser_readme_commands_${part}" ${part} 4)
  set_tests_properties(e2e.newuser_readme_commands_${part} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# CNV with a plain 3-column BED: the name column it needs, the file and line.
qv_e2e(newuser_cnv_bed_without_names
       ARGS -r ${data}/metrics/ref.fa -i ${data}/metrics/reads.bam --algo CNV
            --target ${data}/metrics/coverage/regions.bed --create_coverage @TMP@/o.tsv
       STATUS 255 EMPTY
       EXPECT "Target name cannot be empty in the input bed file. Exiting. ${data}/metrics/coverage/regions.bed, line 1: CNV needs a fourth column with a unique name for each target")
