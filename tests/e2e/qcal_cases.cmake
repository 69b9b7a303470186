# Base-quality recalibration end to end: QualCal counting and its table, the
# --qual_cal filter applying tables, checked by qcal_check.sh with pysam.
foreach(case apply_peer golden invariance platforms apply_own oq two_groups germline)
  add_test(NAME e2e.qcal_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/qcal_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/qcal_${case}" ${case})
  set_tests_properties(e2e.qcal_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# QualCal's options, modes and bad inputs.
set(qc_ref "${data}/vc_ref.fa")
set(qc_in -r ${qc_ref} -i ${data}/vc_reads.bam)
qv_e2e(qcal_usage ARGS --help algo QualCal STATUS 0
       EXPECT "Usage for QualCal (calibration mode):\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo QualCal [algo_options] output.txt\nor in plot mode,\n  driver --algo QualCal --plot [plot_options] plot.txt\n\nOptions for QualCal:\n  -k, --known_sites     VCF file of known polymorphic sites\n      --plot            Plot mode\n      --cycle_val_max   Maximum value allowed for cycle\n      --before          'before' calibration table (plot mode only)\n      --after           'after' calibration table (plot mode only)\n")
qv_e2e(qcal_no_output ARGS ${qc_in} --algo QualCal STATUS 1 EMPTY EXPECT "QualCal: missing output file")
qv_e2e(qcal_extra_argument ARGS ${qc_in} --algo QualCal @TMP@/a @TMP@/b STATUS 1 EMPTY
       EXPECT "QualCal: extra argument after output")
qv_e2e(qcal_unknown_option ARGS ${qc_in} --algo QualCal --bogus @TMP@/a STATUS 1 EMPTY EXPECT "QualCal: unknown option")
qv_e2e(qcal_merge_with_inputs ARGS ${qc_in} --algo QualCal --merge @TMP@/a @TMP@/p STATUS 1 EMPTY
       EXPECT "QualCal: --merge must not have input reference or bam files")
qv_e2e(qcal_plot_with_inputs ARGS ${qc_in} --algo QualCal --plot --after @TMP@/t @TMP@/a STATUS 1 EMPTY
       EXPECT "QualCal: --plot must not have input reference or bam files")
qv_e2e(qcal_missing_reference ARGS -i ${data}/vc_reads.bam --algo QualCal @TMP@/a STATUS 1 EMPTY
       EXPECT "QualCal: Missing reference")
qv_e2e(qcal_missing_bam ARGS -r ${qc_ref} --algo QualCal @TMP@/a STATUS 1 EMPTY EXPECT "QualCal: Missing bam input")
qv_e2e(qcal_no_mode ARGS --algo QualCal @TMP@/a STATUS 1 EMPTY
       EXPECT "QualCal: --merge or --plot option is expected, or missing input reference and bam files")
qv_e2e(qcal_merge_and_plot ARGS --algo QualCal --merge --plot @TMP@/a @TMP@/p STATUS 1 EMPTY
       EXPECT "QualCal: --merge and --plot options are mutally exclusive")
qv_e2e(qcal_merge_no_parts ARGS --algo QualCal --merge @TMP@/a STATUS 1 EMPTY EXPECT "QualCal: no partial files for merge")
qv_e2e(qcal_plot_no_tables ARGS --algo QualCal --plot @TMP@/a STATUS 1 EMPTY EXPECT "QualCal: no input for plot")
qv_e2e(qcal_merge_missing_part ARGS --algo QualCal --merge @TMP@/a @TMP@/nope STATUS 1 EMPTY
       EXPECT "Error: Failed to open file @TMP@/nope: No such file or directory")
qv_e2e(qcal_merge_foreign_part ARGS --algo QualCal --merge @TMP@/a ${data}/usage.txt STATUS 1 EMPTY
       EXPECT "usage.txt terminated unexpectedly")
qv_e2e(qcal_plot_missing_table ARGS --algo QualCal --plot --after @TMP@/nope @TMP@/plot.csv STATUS 255 EMPTY
       EXPECT "Error: QualCal failed to load table file @TMP@/nope")
qv_e2e(qcal_cycle_val_max_range ARGS ${qc_in} --algo QualCal --cycle_val_max 0 @TMP@/a STATUS 1 EMPTY
       EXPECT "QualCal: cycle_val_max 0 is out of range [1, 10000]")
qv_e2e(qcal_cycle_bound ARGS ${qc_in} --algo QualCal --cycle_val_max 50 @TMP@/a STATUS 255 EMPTY
       EXPECT "exceeding the maximum allowed: 50, please use the --cycle_val_max argument")
qv_e2e(qcal_known_sites_bad_contigs ARGS ${qc_in} --algo QualCal -k ${data}/vc_dbsnp_badcontig.vcf.gz @TMP@/a
       STATUS 1 EMPTY EXPECT "QualCal: Contigs in vcf ${data}/vc_dbsnp_badcontig.vcf.gz are not compatible with reference")
qv_e2e(qcal_without_known_sites ARGS ${qc_in} --algo QualCal @TMP@/a STATUS 0
       EXPECT "QualCal: Missing VCF file of known polymorphic sites, this may lead to inaccurate results\n")

# The --qual_cal filter's options and messages.
set(qc_table "${data}/qcal/vc_reads.table")
set(qcf "QualCalFilter")
qv_e2e(qcal_filter_help ARGS --help read_filter QualCalFilter STATUS 0
       EXPECT "QualCalFilter option:\n\n  --read_filter QualCalFilter,table=qctable_file,prior=FLOAT,min_qual=INT,indel=true/false,levels=l1/l2/l3,rounding_down=true/false,keep_oq=true/false\n\n  --read_filter QualCalFilter,use_oq=true\n")
qv_e2e(qcal_filter_listed ARGS --help read_filter STATUS 0 EXPECT "  QualCalFilter\n")
qv_e2e(qcal_filter_bare ARGS ${qc_in} --read_filter QualCalFilter --algo ReadWriter @TMP@/o.bam STATUS 0
       ABSENT "QualCalFilter:" "Warning")
qv_e2e(qcal_filter_table_and_use_oq ARGS ${qc_in} --read_filter ${qcf},table=${qc_table},use_oq=true --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "QualCalFilter: table and use_oq cannot be used together\n" "Invalid read filter string")
qv_e2e(qcal_filter_prior_alone ARGS ${qc_in} --read_filter ${qcf},prior=30 --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "QualCalFilter: missing param table\n")
qv_e2e(qcal_filter_remove_oq_alone ARGS ${qc_in} --read_filter ${qcf},table=${qc_table},remove_oq=true --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "QualCalFilter: remove_oq should be used with use_oq=true\n")
qv_e2e(qcal_filter_bad_indel ARGS ${qc_in} --read_filter ${qcf},table=${qc_table},indel=maybe --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "QualCalFilter: Unknown indel val maybe\n")
qv_e2e(qcal_filter_negative_level ARGS ${qc_in} --read_filter ${qcf},table=${qc_table},levels=10/-2/30 --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "QualCalFilter: Negative level -2\n")
qv_e2e(qcal_filter_last_key_wins ARGS ${qc_in} --read_filter ${qcf},table=${qc_table},indel=maybe,indel=false --algo ReadWriter @TMP@/o.bam
       STATUS 0 ABSENT "Unknown")
qv_e2e(qcal_filter_unknown_key ARGS ${qc_in} --read_filter ${qcf},table=${qc_table},bogus=1 --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "QualCalFilter: Unknown param bogus\n")
qv_e2e(qcal_filter_prior_not_a_number ARGS ${qc_in} --read_filter ${qcf},table=${qc_table},prior=3x --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "QualCalFilter: Unknown prior val 3x\n")
qv_e2e(qcal_filter_min_qual_not_a_number ARGS ${qc_in} --read_filter ${qcf},table=${qc_table},min_qual=six --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "QualCalFilter: Unknown min_qual val six\n")
qv_e2e(qcal_filter_not_boolean ARGS ${qc_in} --read_filter ${qcf},use_oq=yes --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "QualCalFilter: Unknown use_oq val yes\n")
qv_e2e(qcal_path_with_comma ARGS ${qc_in} -q @TMP@/a,b --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "QualCalFilter: Unknown param b\n" "Invalid QualCal table \"@TMP@/a,b\"\n")
qv_e2e(qcal_missing_table ARGS ${qc_in} -q @TMP@/nope --algo ReadWriter @TMP@/o.bam STATUS 255 EMPTY
       EXPECT "Error: Failed to open file @TMP@/nope: No such file or directory\n"
              "Error: QualCal failed to load table file @TMP@/nope\n")
qv_e2e(qcal_malformed_table ARGS ${qc_in} -q ${data}/usage.txt --algo ReadWriter @TMP@/o.bam STATUS 255 EMPTY
       EXPECT "Error: QualCal failed to load table file ${data}/usage.txt\n")
qv_e2e(qcal_conflicting_tables ARGS ${qc_in} -q ${qc_table} -q ${qc_table} --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Error: read group demo1 is in more than one QualCal tables\nError: Conflicting QualCal tables\nFailed to initialize some read filters\n")
qv_e2e(qcal_full_disk ARGS ${qc_in} --algo QualCal /dev/full STATUS 255 EXPECT "Failed to write to file /dev/full")
qv_e2e(qcal_unwritable_output ARGS ${qc_in} --algo QualCal @TMP@/no/such/dir/t.table STATUS 255 EMPTY
       EXPECT "@TMP@/no/such/dir/t.table")
