# CNV end to end: read counts per target against samtools bedcov on F-bam,
# determinism across threads, shards and steps, coverage-table round trips,
# the hand-made counting rules and the target preparation (cnv/cnv_check.sh,
# skipped without samtools), the usage text and bad inputs.
set(cnv_data "${data}/cnv")
set(cnv_check "${CMAKE_CURRENT_SOURCE_DIR}/cnv/cnv_check.sh")
foreach(case bedcov determinism roundtrip hand targets)
  add_test(NAME e2e.cnv_${case}
           COMMAND "${cnv_check}" "$<TARGET_FILE:driver>" "${cnv_data}" "${CMAKE_CURRENT_BINARY_DIR}/cases/cnv_${case}"
                   ${case})
  set_tests_properties(e2e.cnv_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

qv_e2e(cnv_usage ARGS --help algo CNV STATUS 0 GOLDEN "${CMAKE_CURRENT_SOURCE_DIR}/cnv/usage/CNV.txt")

# Bad options and inputs: the message, a failed status and nothing left behind.
set(cnv_bam "${cnv_data}/bam")
set(cnv_in -r ${cnv_bam}/ref.fa -i ${cnv_bam}/n1.bam --algo CNV --target ${cnv_bam}/targets.bed --create_coverage)
qv_e2e(cnv_option_kmax ARGS ${cnv_in} --kmax 0 @TMP@/out.tsv STATUS 1 EMPTY
       EXPECT "CNV: kmax value 0 is not an integer >= 1.")
qv_e2e(cnv_option_alpha ARGS ${cnv_in} --alpha 1.5 @TMP@/out.tsv STATUS 1 EMPTY
       EXPECT "CNV: alpha value 1.5 is out of range [0.000000, 1.000000].")
qv_e2e(cnv_option_trim ARGS ${cnv_in} --trim 0.5 @TMP@/out.tsv STATUS 1 EMPTY
       EXPECT "CNV: trim value 0.5 is out of range [0.000000, 0.490000].")
qv_e2e(cnv_option_split ARGS ${cnv_in} --target_min_split 9 @TMP@/out.tsv STATUS 1 EMPTY
       EXPECT "CNV: Split size is too small to be feasible for CNV.")
qv_e2e(cnv_no_reference ARGS -i ${cnv_bam}/n1.bam --algo CNV --target ${cnv_bam}/targets.bed --create_coverage
       @TMP@/out.tsv STATUS 1 EMPTY EXPECT "CNV: missing reference")
qv_e2e(cnv_no_counts ARGS -r ${cnv_bam}/ref.fa --algo CNV --target ${cnv_bam}/targets.bed --create_coverage
       @TMP@/out.tsv STATUS 1 EMPTY
       EXPECT "CNV: You need to specify either the input BAM file(s) or input target weight file (use --coverage algo option).")
qv_e2e(cnv_two_outputs ARGS ${cnv_in} @TMP@/a.tsv @TMP@/b.tsv STATUS 1 EMPTY EXPECT "CNV: extra argument after output")
qv_e2e(cnv_no_output ARGS ${cnv_in} STATUS 1 EMPTY EXPECT "CNV: missing output file")
qv_e2e(cnv_sharded ARGS -r ${cnv_bam}/ref.fa -i ${cnv_bam}/n1.bam --shard 20a --algo CNV --target
       ${cnv_bam}/targets.bed --create_coverage @TMP@/out.tsv STATUS 255 EMPTY
       EXPECT "Algo CNV does not support sharded traversal mode")
qv_e2e(cnv_target_unloadable ARGS -r ${cnv_bam}/ref.fa -i ${cnv_bam}/n1.bam --algo CNV --target @TMP@/absent.bed
       --create_coverage @TMP@/out.tsv STATUS 1 EMPTY EXPECT "@TMP@/absent.bed" "CNV: Failed to load target file")
qv_e2e(cnv_target_empty ARGS -r ${cnv_bam}/ref.fa -i ${cnv_bam}/n1.bam --algo CNV --target ${data}/empty.txt
       --create_coverage @TMP@/out.tsv STATUS 255 EMPTY
       EXPECT "Invalid target file format. ${data}/empty.txt: the file holds no line")
qv_e2e(cnv_unwritable ARGS ${cnv_in} @TMP@/no/such/dir/out.tsv STATUS 255 EMPTY
       EXPECT "Error: CNV: Failed to open file @TMP@/no/such/dir/out.tsv: No such file or directory")
qv_e2e(cnv_pon_absent ARGS -r ${cnv_bam}/ref.fa -i ${cnv_bam}/n1.bam --algo CNV --pon @TMP@/p.h5 @TMP@/out
       STATUS 255 EMPTY EXPECT "Failed to open Panel of Normals input file. File: @TMP@/p.h5: No such file or directory")
# A coverage table where the panel goes: said so, and where it goes.
qv_e2e(cnv_pon_coverage_table ARGS -r ${cnv_bam}/ref.fa -i ${cnv_bam}/n1.bam --algo CNV
       --pon ${cnv_data}/cov/normals.tsv @TMP@/out STATUS 255 EMPTY
       EXPECT "Failed to open Panel of Normals input file. File: ${cnv_data}/cov/normals.tsv: it is a coverage table (CNV --create_coverage writes one), which --coverage takes; --pon takes a panel of normals, the HDF5 file that --create_pon writes")
# Coverage tables the reader refuses (the reference only needs to exist here).
foreach(pair data_before_header:Ill-constructed_input_data_file.
             header_after_data:Ill-constructed_input_data_file.
             four_field_header:Incomplete_header_in_the_input_file.
             no_data:Incorrect_input_target_weights_file.
             empty:Incorrect_input_target_weights_file.)
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 table)
  list(GET parts 1 message)
  string(REPLACE "_" " " message "${message}")
  qv_e2e(cnv_table_${table} ARGS -r ${cnv_bam}/ref.fa --algo CNV --coverage ${cnv_data}/cov/bad_${table}.tsv
         --create_coverage @TMP@/out.tsv STATUS 255 EMPTY EXPECT "${message}")
endforeach()
