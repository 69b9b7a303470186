# Primer trimming while reads are read (TrimPrimerReadTransform): options and
# bad inputs, then amplicon_check.py against the simulated truth, an
# independent oracle, samtools ampliconclip and across threads and shards.
set(amp "${data}/amplicon")
set(amp_in -r ${amp}/amp.fa -i ${amp}/amp.bam)
set(tp "TrimPrimerReadTransform,amplicon_table=${amp}/amp.bed")
set(tp_fail "Failed to initialize some read filters")
qv_e2e(amp_help ARGS --help read_filter TrimPrimerReadTransform STATUS 0
       EXPECT "TrimPrimerReadTransform option:\n\n  --read_filter TrimPrimerReadTransform,amplicon_table=STRING,trim_base_qual=INT,align_tol=INT\n\n"
              "insert start, insert end" "low_bq (default: primer bases get trim_base_qual), soft or hard"
              "discard_unmatched=0" "standard error at the end of the run")
# Internal: works by name, not listed among the filters a user picks.
qv_e2e(amp_not_listed ARGS --help read_filter STATUS 0
       EXPECT "Available read filters:\n  OverclippingFilter\n  QualCalFilter\n\nFor specific read filter"
       ABSENT "TrimPrimerReadTransform")
qv_e2e(amp_no_table ARGS ${amp_in} --read_filter TrimPrimerReadTransform,align_tol=3 --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "TrimPrimerReadTransform: requires amplicon_table\n" "Invalid read filter string")
qv_e2e(amp_table_missing ARGS ${amp_in} --read_filter TrimPrimerReadTransform,amplicon_table=@TMP@/none.bed
       --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Failed to open file @TMP@/none.bed: No such file or directory\n"
              "TrimPrimerReadTransform: failed to load amplicon_table @TMP@/none.bed\n" "${tp_fail}")
qv_e2e(amp_table_empty ARGS ${amp_in} --read_filter TrimPrimerReadTransform,amplicon_table=${data}/empty.txt
       --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "TrimPrimerReadTransform: failed to load amplicon_table ${data}/empty.txt: it holds no amplicon\n"
              "${tp_fail}")
qv_e2e(amp_table_contig ARGS -r ${data}/vc_ref.fa -i ${data}/vc_reads.bam --read_filter ${tp} --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "TrimPrimerReadTransform: contig chr17 in the amplicon table don't match the reference"
       "${tp_fail}")
qv_e2e(amp_bad_tag ARGS ${amp_in} --read_filter ${tp},amplicon_tag=ZZZ --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Invalid amplicon_tag 'ZZZ': 2 bytes exact\n")
qv_e2e(amp_unknown_key ARGS ${amp_in} --read_filter ${tp},foo=1 --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "TrimPrimerReadTransform: Unknown option foo\n")
qv_e2e(amp_tol_range ARGS ${amp_in} --read_filter ${tp},align_tol=101 --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "TrimPrimerReadTransform: align_tol val 101 is out of range [0, 100]\n")
qv_e2e(amp_tol_text ARGS ${amp_in} --read_filter ${tp},align_tol=x --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "TrimPrimerReadTransform: Invalid align_tol value x\n")
qv_e2e(amp_bad_clip ARGS ${amp_in} --read_filter ${tp},clip=sharp --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "TrimPrimerReadTransform: Unknown clip value sharp\n")
qv_e2e(amp_no_reference ARGS -i ${amp}/amp.bam --read_filter ${tp} --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "TrimPrimerReadTransform: requires reference\n" "${tp_fail}")
qv_e2e(amp_metrics_dir ARGS ${amp_in} --read_filter ${tp},metrics=@TMP@/no/m.txt --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "Failed to open file @TMP@/no/m.txt: No such file or directory\n")
qv_e2e(amp_rescue_trace ARGS ${amp_in} --read_filter ${tp},clip=soft --algo ReadWriter @TMP@/o.bam STATUS 0
       ENVS dbg_amplicon_sw=1 EXPECT "new cigar " " wr1 " "Amplicon stat:\ntotal_matched : ")

foreach(case truth oracle ampliconclip order matrix metrics)
  add_test(NAME e2e.amplicon_${case}
           COMMAND "${QV_TEST_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/amplicon_check.py" "$<TARGET_FILE:driver>" "${amp}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/amplicon_${case}" ${case})
  set_tests_properties(e2e.amplicon_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
