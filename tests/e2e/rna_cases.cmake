# RNASplitReadsAtJunction end to end: outputs checked with samtools and the
# independent splitting oracle by rna_check.sh (skipped without samtools),
# and its bad inputs.
set(rna_data "${data}/rna")
foreach(case oracle overhang threads shards intervals hist cases)
  add_test(NAME e2e.rna_split_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/rna_check.sh" "$<TARGET_FILE:driver>" "${rna_data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/rna_split_${case}" ${case})
  set_tests_properties(e2e.rna_split_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

set(rna_in -r ${rna_data}/ref.fa -i ${rna_data}/cases.bam)
set(rna RNASplitReadsAtJunction)
qv_e2e(rna_split_usage ARGS --help algo ${rna} STATUS 0
       EXPECT "Usage for ${rna}:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo ${rna} --reassign_mapq 255:60 [algo_options] \\\n         output.bam\n\nOptions for ${rna}:\n      --bam_compression BAM compression: 0-9, 0-faster, 9-better (default: 6)\n      --cram_write_options\n                        CRAM output options\n      --reassign_mapq   Set mapq mapping as mapq_from:mapq_to\n      --ignore_overhang Do not fix overhanging sections of the reads\n      --overhang_max_bases\n                        Maximum bases in overhang, no clip if > (default: 40)\n      --overhang_max_mismatches\n                        Maximum mismatches in overhang, clip if > (default: 1)\n"
       ABSENT "readahead" "splices_hist")
qv_e2e(rna_split_mapq_one_value ARGS ${rna_in} --algo ${rna} --reassign_mapq 255 @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "${rna}: invalid reassign_mapq value, \"from:to\" expected")
qv_e2e(rna_split_mapq_range ARGS ${rna_in} --algo ${rna} --reassign_mapq 255:256 @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "${rna}: invalid mapq values, [0,255] expected")
qv_e2e(rna_split_no_reference ARGS -i ${rna_data}/cases.bam --algo ${rna} @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "${rna}: Missing reference")
qv_e2e(rna_split_no_input ARGS -r ${rna_data}/ref.fa --algo ${rna} @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "${rna}: Missing bam input")
qv_e2e(rna_split_two_outputs ARGS ${rna_in} --algo ${rna} @TMP@/a.bam @TMP@/b.bam STATUS 1 EMPTY
       EXPECT "${rna}: extra argument after output")
qv_e2e(rna_split_no_output ARGS ${rna_in} --algo ${rna} STATUS 1 EMPTY EXPECT "${rna}: missing output file")
qv_e2e(rna_split_unknown_option ARGS ${rna_in} --algo ${rna} --output_flag_filter 4:0 @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "${rna}: invalid option ?")
qv_e2e(rna_split_negative_readahead ARGS ${rna_in} --algo ${rna} --readahead -3 @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "${rna}: invalid readahead -3")
qv_e2e(rna_split_negative_readbehind ARGS ${rna_in} --algo ${rna} --readbehind -3 @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "${rna}: invalid readbehind -3")
qv_e2e(rna_split_unwritable_hist ARGS ${rna_in} --algo ${rna} --reads_hist @TMP@/no/such/dir/r.txt @TMP@/o.bam
       STATUS 255 EMPTY EXPECT "${rna}: cannot open file @TMP@/no/such/dir/r.txt")
qv_e2e(rna_split_cram_output ARGS ${rna_in} --algo ${rna} @TMP@/o.cram STATUS 0 ABSENT "Error")
# A FASTA cut short after its index was made: the first step that needs the
# missing bases fails, naming the contig, and leaves no output.
qv_e2e(rna_split_reference_unreadable ARGS -r ${rna_data}/short_ref.fa -i ${rna_data}/cases.bam --algo ${rna}
       @TMP@/o.bam STATUS 255 EMPTY EXPECT "${rna}: Failed to read the reference bases of 20:")
