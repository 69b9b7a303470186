# The Realigner end to end: outputs checked with samtools by
# realigner_check.sh (skipped without samtools), and its bad inputs.
set(ra_data "${data}/realigner")
set(ra_ref "${ra_data}/ref.fa")
set(ra_bam "${ra_data}/reads.bam")
# realigner_check.sh cases on a fixture: NAME REF BAM KNOWN CASE...
function(qv_realigner_checks name ref bam known)
  foreach(case IN LISTS ARGN)
    add_test(NAME e2e.${name}_${case}
             COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/realigner_check.sh" "$<TARGET_FILE:driver>" "${ref}" "${bam}"
                     "${known}" "${CMAKE_CURRENT_BINARY_DIR}/cases/${name}_${case}" ${case})
    set_tests_properties(e2e.${name}_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
endfunction()
qv_realigner_checks(realigner "${ra_ref}" "${ra_bam}" "${ra_data}/truth.vcf.gz" conserve shards chunks flow truncated)
qv_realigner_checks(realigner_germline "${data}/germline/ref.fa" "${data}/germline/sim.bam"
                    "${data}/germline/truth.vcf.gz" conserve shards chunks placement)

set(ra_in -r ${ra_ref} -i ${ra_bam})
qv_e2e(realigner_usage ARGS --help algo Realigner STATUS 0
       EXPECT "Usage for Realigner:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo Realigner [algo_options] output.bam\n\nOptions for Realigner:\n  -k, --known_sites     VCF file of known indel\n"
       ABSENT "chunk_size" "max_isize_for_matefix" "output_format")
qv_e2e(realigner_two_outputs ARGS ${ra_in} --algo Realigner @TMP@/a.bam @TMP@/b.bam STATUS 1 EMPTY
       EXPECT "Realigner: extra argument after output")
qv_e2e(realigner_no_output ARGS ${ra_in} --algo Realigner STATUS 1 EMPTY EXPECT "Realigner: missing output file")
qv_e2e(realigner_unknown_option ARGS ${ra_in} --algo Realigner --output_flag_filter 4:0 @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Realigner: unknown option")
qv_e2e(realigner_no_reference ARGS -i ${ra_bam} --algo Realigner @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Realigner: Missing reference")
qv_e2e(realigner_no_input ARGS -r ${ra_ref} --algo Realigner @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Realigner: Missing bam input")
qv_e2e(realigner_known_sites_contigs ARGS ${ra_in} --algo Realigner -k ${ra_data}/bad_contig.vcf.gz @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "Realigner: Contigs in vcf ${ra_data}/bad_contig.vcf.gz are not compatible with reference")
qv_e2e(realigner_driver_interval ARGS ${ra_in} --interval chrA:1-5000 --algo Realigner @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Realigner: interval is not supported")
qv_e2e(realigner_driver_interval_debug ARGS ${ra_in} --interval chrA:1-5000 --algo Realigner @TMP@/o.bam
       ENVS dbglevel=0 STATUS 0)
qv_e2e(realigner_negative_matefix ARGS ${ra_in} --algo Realigner --max_isize_for_matefix -5 @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Realigner: invalid max_isize_for_matefix -5")
qv_e2e(realigner_unreadable_interval_list ARGS ${ra_in} --algo Realigner --interval_list @TMP@/none.bed @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "Realigner: Failed to load interval list @TMP@/none.bed")
qv_e2e(realigner_interval_list_contigs ARGS ${ra_in} --algo Realigner --interval_list ${ra_data}/unknown_contig.bed
       @TMP@/o.bam STATUS 1 EMPTY EXPECT "Realigner: the contigs in target list don't match the reference")
qv_e2e(realigner_interval_list ARGS ${ra_in} --algo Realigner --interval_list ${ra_data}/targets.bed @TMP@/o.bam
       STATUS 0)
qv_e2e(realigner_unwritable_output ARGS ${ra_in} --algo Realigner @TMP@/no/such/dir/o.bam STATUS 255
       EXPECT "@TMP@/no/such/dir/o.bam")
