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
       EXPECT "\nAvailable read filters:\n  OverclippingFilter\n  QualCalFilter\n\nFor specific read filter"
       ABSENT "ReadFlagFilter" "TrimPrimerReadTransform" "More read filters")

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
# Inputs without their index (copies made by the script), a name-sorted BAM,
# and the progress lines of a run of many shards on several threads.
foreach(case bam_index fasta_index vcf_index bam_name_sorted progress_locus)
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

# What a new user tripped on: each message names the file or option and gives
# the way out.
qv_e2e(newuser_fasta_as_input ARGS -r ${nu_ref} -i ${nu_ref} --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Failed to load index file ${nu_ref}.bai" "(${nu_ref} is not a BAM or CRAM file)" ABSENT "samtools index")
qv_e2e(newuser_algo_option_unknown ARGS ${nu_in} --algo ReadWriter --bogus @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "ReadWriter: unrecognized option '--bogus'"
              "Type \"driver --help algo ReadWriter\" for the options of ReadWriter.\n")
qv_e2e(newuser_algo_option_value ARGS ${nu_in} --algo Zurudurev --var_type many @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "Zurudurev: unknown variant type many" "Type \"driver --help algo Zurudurev\"")
qv_e2e(newuser_driver_option_after_algo ARGS ${nu_in} --algo ReadWriter -t 2 @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "-t is a driver option: give it before --algo\n" ABSENT "driver --help algo ReadWriter")
qv_e2e(newuser_driver_long_option_after_output ARGS ${nu_in} --algo ReadWriter @TMP@/o.bam --interval chr1 STATUS 1 EMPTY
       EXPECT "--interval is a driver option: give it before --algo\n")
qv_e2e(newuser_help_read_filter_unknown ARGS --help read_filter Nope STATUS 1
       EXPECT "Unknown ReadFilter Nope\nType \"driver --help read_filter\" for the list of read filters.\n")
qv_e2e(newuser_tnfilter_without_stats ARGS -r ${data}/onco/somatic/ref.fa --algo TNfilter -v ${data}/onco/tnfilter/tn.vcf.gz
       --tumor_sample TUMOR --input_stats @TMP@/snv.vcf.gz.stats @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "TNfilter: cannot open file @TMP@/snv.vcf.gz.stats, No such file or directory (VEverazerava2 writes this file"
       ABSENT "driver --help algo")
qv_e2e(newuser_detect_pon_with_normal ARGS -r ${data}/vc_ref.fa -i ${data}/onco/normal.bam --algo RErovivududa
       --normal_sample NORMAL --detect_pon @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "RErovivududa: normal sample SM tag \"NORMAL\" is not present in the bam file: --detect_pon took sample \"NORMAL\" as the tumor and calls one sample's reads alone"
       ABSENT "the bam file holds")

# Help that names what the README explains, and says what it did not.
qv_e2e(newuser_help_lists_all_algos ARGS --help algo STATUS 0
       EXPECT "  CoverageMetrics\n  DNAModelApply\n  DNAModelTrain\n  Dedup\n" "  TNfilter\n  TNsnv\n  TNsv\n"
              "  VEverazerava2\n  VarCal\n  VariantEvaluator\n"
       ABSENT "More algos")
# CNV's mode 2 takes its targets from the panel: its usage line shows no --target.
qv_e2e(newuser_help_cnv_mode2_usage ARGS --help algo CNV STATUS 0
       EXPECT "  2. Call Copy Number Variant:\n      driver -r reference.fasta -i BAM_file1 [-i BAM_file2] "
              "[driver_options] \\\n         --algo CNV [algo_options] \\\n         --pon input_pon.h5 output_vcall\n")
qv_e2e(newuser_help_cram_keys ARGS --help cram_read_options cram_write_options STATUS 0 EXPECT "  ignore_md5:  1/0")
qv_e2e(newuser_help_cram_write_keys ARGS --help cram_write_options STATUS 0 EXPECT "  output_index_file: NAME.crai or NAME.bai")
qv_e2e(newuser_help_germlane_model ARGS --help algo Germlane STATUS 0
       EXPECT "      --model           Variant model file (DNAModelTrain): its options apply")
qv_e2e(newuser_help_model_train ARGS --help algo DNAModelTrain STATUS 0
       EXPECT "  -p, --param           Parameter file (JSON)" "      --out_mat         Feature matrix files beside the output"
              "(required for training) JSON file")
qv_e2e(newuser_help_somavix ARGS --help algo Somavix STATUS 0
       EXPECT "      --sv_mask_ext     Drop small variants within N bases" "      --sv_solver       Last run of a sharded job"
              "      --keep_tmp_output Keep the side files")
qv_e2e(newuser_help_cnv_target ARGS --help algo CNV STATUS 0
       EXPECT "      --target          Target file (Required)\n                        BED with a unique name per target"
              "not given with --pon or --coverage" "      --create_coverage Write the read counts")
qv_e2e(newuser_help_tncnv_prefix ARGS --help algo TNcnv STATUS 0 EXPECT "is a prefix PRE: the run writes PRE_normal.het")
qv_e2e(newuser_help_contamination ARGS --help algo ContaminationModel ContaminationAssessment STATUS 0
       EXPECT "and error (the standard error of that estimate" "95% interval,\nin percent")
qv_e2e(newuser_help_shard_parts ARGS --help algo Zovidudiru STATUS 0 EXPECT "the parts are for --merge only")

# CNV with a plain 3-column BED: the name column it needs, the file and line.
qv_e2e(newuser_cnv_bed_without_names
       ARGS -r ${data}/metrics/ref.fa -i ${data}/metrics/reads.bam --algo CNV
            --target ${data}/metrics/coverage/regions.bed --create_coverage @TMP@/o.tsv
       STATUS 255 EMPTY
       EXPECT "Target name cannot be empty in the input bed file. Exiting. ${data}/metrics/coverage/regions.bed, line 1: CNV needs a fourth column with a unique name for each target")

# Messages that sent a user the wrong way: the file, the cause and the fix,
# after the text the run always gave.
foreach(case bam_no_hd bam_unsorted contig_length index_older index_other plain_vcf_index split_groups_crlf
             tncnv_samples bam_no_read_group interval_list_no_hd somatic_one_sample)
  add_test(NAME e2e.newuser_${case}
           COMMAND "${nu_check}/messages_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/newuser_${case}" ${case})
  set_tests_properties(e2e.newuser_${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
set(nu_so ${data}/onco/somatic)
# A sample name the input does not hold: the names it holds.
qv_e2e(newuser_contamination_sample ARGS -r ${nu_so}/ref.fa -i ${nu_so}/tumor.bam --algo ContaminationModel
       -v ${nu_so}/germline_resource.vcf.gz --tumor_sample TUMOUR @TMP@/c.tsv STATUS 1 EMPTY
       EXPECT "ContaminationModel: Tumor sample name not found: TUMOUR. The bam file holds sample \"TUMOR\"")
qv_e2e(newuser_contamination_normal_sample ARGS -r ${nu_so}/ref.fa -i ${nu_so}/tumor.bam -i ${nu_so}/normal.bam
       --algo ContaminationModel -v ${nu_so}/germline_resource.vcf.gz --tumor_sample TUMOR --normal_sample BLOOD
       @TMP@/c.tsv STATUS 1 EMPTY
       EXPECT "ContaminationModel: Normal sample name not found: BLOOD. The bam file holds samples \"TUMOR\", \"NORMAL\"")
qv_e2e(newuser_orientation_sample ARGS -r ${nu_so}/ref.fa -i ${nu_so}/tumor.bam --algo OrientationBias
       --tumor_sample TUMOUR @TMP@/o.tsv STATUS 1 EMPTY
       EXPECT "OrientationBias: sample name not found: TUMOUR. The bam file holds sample \"TUMOR\"")
qv_e2e(newuser_tnfilter_sample ARGS -r ${nu_so}/ref.fa --algo TNfilter -v ${data}/onco/tnfilter/tn.vcf.gz
       --tumor_sample TUMOUR @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "TNfilter: sample TUMOUR is not in the input VCF ${data}/onco/tnfilter/tn.vcf.gz; the VCF holds samples \"NORMAL\", \"TUMOR\"")
qv_e2e(newuser_tncnv_tangent_sample ARGS -r ${data}/cnv/het/ref.fa --interval ${data}/cnv/het/targets.bed --algo TNcnv
       --tumor_sample Q --normal_sample N --tan_normal ${data}/cnv/het/tn.tsv --cnv ${data}/cnv/het/cnv.seg @TMP@/pre
       STATUS 255 EMPTY
       EXPECT "TNcnv: Tumor sample is not found in the tangent norm input file. The file ${data}/cnv/het/tn.tsv (--tan_normal) holds samples \"T\", \"X\", not \"Q\"")
# The interval-list message names the contig and ends its line.
qv_e2e(newuser_interval_contigs_line TEST_ALGOS ARGS -r @DATA@/xx.fa --interval chrQ:1-10 --algo TestRecorder
       STATUS 1 EMPTY
       EXPECT "The contigs in the interval list don't match the reference: contig chrQ of --interval chrQ:1-10 is not in the reference\n")
# Dedup's score info file that cannot be read is named as that, not as a VCF.
qv_e2e(newuser_dedup_score_info_missing ARGS -i ${data}/dedup/dup.bam --algo Dedup --score_info @TMP@/none.vcf.gz
       @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Dedup: cannot read score info file @TMP@/none.vcf.gz: No such file or directory (give the file LocusCollector wrote)"
       ABSENT "vcf file")
qv_e2e(newuser_dedup_score_info_directory ARGS -i ${data}/dedup/dup.bam --algo Dedup --score_info ${data}/dedup
       @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Dedup: cannot read score info file ${data}/dedup: Is a directory" ABSENT "vcf file")

# Inputs a new user tripped on: the message names the file, the cause and the fix.
foreach(case reference_index_stale reference_compressed sam_input contamination_assessment_table)
  add_test(NAME e2e.newuser_${case}
           COMMAND "${nu_check}/messages_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/newuser_${case}" ${case})
  set_tests_properties(e2e.newuser_${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()

# Messages that named no option, or the wrong cause: the text kept, then the
# cause and the fix.
qv_e2e(newuser_dedup_no_score_info ARGS -i ${data}/dedup/dup.bam --algo Dedup @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Dedup: missing score_info file; give it with --score_info: the score file that LocusCollector writes (driver -i in.bam --algo LocusCollector --fun score_info score.txt.gz)\n")
qv_e2e(newuser_tncnv_no_tan_normal ARGS -r ${data}/cnv/het/ref.fa --interval ${data}/cnv/het/targets.bed --algo TNcnv
       --tumor_sample T --normal_sample N --cnv ${data}/cnv/het/cnv.seg @TMP@/pre STATUS 1 EMPTY
       EXPECT "TNcnv: missing tangent normal input file; give it with --tan_normal: the tangent-normalized coverage table that CNV writes (OUT.tn.tsv)\n")
qv_e2e(newuser_reference_folder ARGS -r @TMP@ -i ${data}/demo_subset.bam --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Error: Failed to find FASTA index file for @TMP@ (@TMP@ is a folder: -r takes a FASTA file)\n"
       ABSENT "samtools faidx")
qv_e2e(newuser_algo_option_before_algo ARGS ${nu_in} -d ${data}/vc_dbsnp.vcf.gz --algo Zurudurev @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "invalid option -- 'd'" "\n-d is not a driver option: give the algo's options after --algo Zurudurev\n")
# "-" as an output: /dev/stdout is the way to standard output for these.
qv_e2e(newuser_bam_output_dash ARGS -r ${data}/vc_ref.fa -i ${data}/vc_reads.bam --algo Zovidudiru --bam_output -
       @TMP@/o.vcf.gz STATUS 255 EMPTY EXPECT "Error: Failed to open -: Invalid argument; give a file name, or /dev/stdout\n")
qv_e2e(newuser_read_writer_dash ARGS ${nu_in} --algo ReadWriter - STATUS 255 EMPTY
       EXPECT "Error: ReadWriter: Don't support using \"-\" as output file name; give a file name, or /dev/stdout\n")
qv_e2e(newuser_varcal_bad_lod_thresh ARGS -r ${data}/vqsr/ref.fa --algo VarCal --vcf ${data}/vqsr/calls.vcf.gz
       --resource ${data}/vqsr/train.vcf.gz --resource_param truth,known=false,training=true,truth=true,prior=15
       --annotation MQM --tranches_file @TMP@/t.tranches --bad_lod_thresh -100000 @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "scores below --bad_lod_thresh -100000.000000); --bad_lod_thresh sets the LOD below which a site trains the negative model: raise it (toward 0) so that some calls score below it\n")
