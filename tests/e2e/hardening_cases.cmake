# Hardening of the I/O layers: damaged inputs, awkward outputs and signals,
# checked with samtools/bcftools by hardening_check.sh (skipped without them).
set(hard_ref "${PROJECT_SOURCE_DIR}/demo/ref.fa")
set(hard_bam "${data}/demo_subset.bam")
foreach(case truncated_bam_block truncated_bam_no_coor truncated_vcf_block output_fifo output_device output_symlink
             dev_stdout dev_stdout_closed short_bam_output dev_stdout_unprivileged full_disk_part_names_output
             two_writers_one_output finish_kept signal_term signal_int signal_hup signal_quit
             long_cigar negative_pos crlf_header bgz_vcf past_contig_end
             vcf_bad_records vcf_bad_pos_indexed vcf_nul_byte bai_contig_too_long
             locus_collector_outputs crai_empty_or_damaged gvcf_short_records
             truncated_bam_unplaced_tail dash_output full_disk rerun_keeps_outputs
             apply_var_cal_unscored long_cigar_cram signal_t8_dedup signal_t8_zovidudiru signal_t8_cram
             region_text input_twice_samples thread_status
             vmodel_engine_threads vmodel_nproc
             new_user_messages
             evidence_rerun_kept companions_kill_between_renames
             dev_stdout_to_file two_outputs_one_descriptor stats_algos_to_stream interval_pipe tncnv_one_sample)
  add_test(NAME e2e.hardening_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/hardening_check.sh" "$<TARGET_FILE:driver>"
                   "$<TARGET_FILE:driver_with_test_algos>" "${hard_ref}" "${hard_bam}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/hardening_${case}" ${case})
  set_tests_properties(e2e.hardening_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
# Each rename of a re-run's commit held and signalled (hardening_commit_check.sh): Somavix's and
# TNsv's evidence (sharded and not, with --pre_output), a VCF with its index and statistics,
# Dedup's BAM, index and metrics, its duplicate-name database, and the groups of CNV,
# CoverageMetrics and OrientationBias.
foreach(case somavix_shard somavix tnsv_shard tnsv vcf dedup dup_names cnv coverage orientation)
  add_test(NAME e2e.hardening_commit_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/hardening_commit_check.sh" "$<TARGET_FILE:driver>"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/hardening_commit_${case}" ${case})
  set_tests_properties(e2e.hardening_commit_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
