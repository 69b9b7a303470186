# CRAM inputs end to end: CRAMs made by samtools from the demo reads, read by
# the driver and compared with samtools (cram_input_check.sh, skipped without
# samtools), and the messages of bad CRAM inputs and options.
set(ci_ref "${PROJECT_SOURCE_DIR}/demo/ref.fa")
set(ci_bam "${PROJECT_SOURCE_DIR}/demo/reads.bam")
foreach(case whole two_inputs regions threads options bad_inputs)
  add_test(NAME e2e.cram_input_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/cram_input_check.sh" "$<TARGET_FILE:driver>" "${ci_ref}" "${ci_bam}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/cram_input_${case}" ${case} 50)
  set_tests_properties(e2e.cram_input_${case} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()

set(ci_cram "${PROJECT_SOURCE_DIR}/tests/readdata/cram/data/1400_index_simple.cram")
set(ci_ce "${PROJECT_SOURCE_DIR}/tests/readdata/cram/data/ce_head.fa")
qv_e2e(cram_input_needs_reference ARGS -i ${ci_cram} --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "cram input needs reference")
qv_e2e(cram_read_options_unknown_key ARGS -r ${ci_ce} -i ${ci_cram} --cram_read_options compressor=gzip
       --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "supported cram read options as key/value pairs, separated by \",\":\n  decode_md:   1/0 (default: 1)\n"
              "cram_read_options: Unknown option keys: compressor\n")
qv_e2e(cram_read_options_invalid_value ARGS -r ${ci_ce} -i ${ci_cram} --cram_read_options decode_md=yes
       --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY EXPECT "cram_read_options: Invalid decode_md value yes\n")
qv_e2e(help_cram_read_options ARGS --help cram_read_options STATUS 0
       EXPECT "supported cram read options as key/value pairs, separated by \",\":\n  decode_md:   1/0 (default: 1)\n")
qv_e2e(help_cram_write_options ARGS --help cram_write_options STATUS 0
       EXPECT "supported cram write options as key/value pairs, separated by \",\":\n  compressor: gzip, bzip2, lzma, rans (default: gzip)\n  version:     2.1, 3.0 (default: 3.0)\n")
