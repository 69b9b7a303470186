# The ReadWriter algo end to end: outputs checked with samtools by
# read_writer_check.sh (skipped without samtools), and its bad inputs.
set(rw_ref "${PROJECT_SOURCE_DIR}/demo/ref.fa")
set(rw_bam "${data}/demo_subset.bam")
foreach(case roundtrip shards filters truncated)
  add_test(NAME e2e.read_writer_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/read_writer_check.sh" "$<TARGET_FILE:driver>" "${rw_ref}" "${rw_bam}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/read_writer_${case}" ${case})
  set_tests_properties(e2e.read_writer_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

set(rw_in -r ${rw_ref} -i ${rw_bam})
qv_e2e(read_writer_usage ARGS --help algo ReadWriter STATUS 0
       EXPECT "Usage for ReadWriter:\n  driver -i input.bam [driver_options] \\\n         --algo ReadWriter [algo_options] output.bam\n")
qv_e2e(read_writer_two_outputs ARGS ${rw_in} --algo ReadWriter @TMP@/a.bam @TMP@/b.bam STATUS 1 EMPTY
       EXPECT "ReadWriter: extra argument after output")
qv_e2e(read_writer_no_output ARGS ${rw_in} --algo ReadWriter STATUS 1 EMPTY EXPECT "ReadWriter: missing output file")
qv_e2e(read_writer_dash_output ARGS ${rw_in} --algo ReadWriter - STATUS 255 EMPTY
       EXPECT "ReadWriter: Don't support using \"-\" as output file name")
qv_e2e(read_writer_sam_format ARGS ${rw_in} --algo ReadWriter --output_format sam @TMP@/o.bam STATUS 255 EMPTY
       EXPECT "ReadWriter: Invalid output_format sam")
qv_e2e(read_writer_bad_flag_filter ARGS ${rw_in} --algo ReadWriter --output_flag_filter 2:3 @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "output_flag_filter: Invalid value 3, having bits not included mask" "ReadWriter: invalid output_flag_filter 2:3")
qv_e2e(read_writer_mapq_out_of_range ARGS ${rw_in} --algo ReadWriter --output_mapq_filter max_map_qual=256 @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "output_mapq_filter: max_map_qual val 256 is out of range [0, 255]")
qv_e2e(read_writer_no_input ARGS -r ${rw_ref} --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "ReadWriter: Missing bam input")
qv_e2e(read_writer_unwritable_directory ARGS ${rw_in} --algo ReadWriter @TMP@/no/such/dir/o.bam STATUS 255
       EXPECT "@TMP@/no/such/dir/o.bam")
qv_e2e(read_writer_bare_read_flag_filter ARGS ${rw_in} --read_filter ReadFlagFilter --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "ReadFlagFilter: Missing value")
qv_e2e(help_read_flag_bits ARGS --help read_flag_bits STATUS 0
       EXPECT "          abbr\tflag\tdescr\n" "           DUP\t0x400\tPCR or optical duplicate\n")

# A walker that fails part-way: status and message as before, and neither the
# temporary output nor any part left behind, with or without a temp dir.
set(fail_in ${rw_in} -t 2 --traverse_param 20000)
qv_e2e(failed_walker_leaves_no_parts TEST_ALGOS ARGS ${fail_in} --algo TestFailingWriter @TMP@/o.bam
       STATUS 255 EMPTY EXPECT "TestFailingWriter: walker failed on request\n")
qv_e2e(failed_walker_leaves_no_temp_dir TEST_ALGOS ARGS ${fail_in} --temp_dir @TMP@ --algo TestFailingWriter @TMP@/o.bam
       STATUS 255 EMPTY EXPECT "TestFailingWriter: walker failed on request\n")
