# The cases: name, arguments, exit status, expected messages.

# Usage, help topics, version.
qv_e2e(no_arguments_print_usage STATUS 0 GOLDEN "${data}/usage.txt")
qv_e2e(help_prints_usage ARGS --help STATUS 0 GOLDEN "${data}/usage.txt")
qv_e2e(short_help_prints_usage ARGS -h STATUS 0 GOLDEN "${data}/usage.txt")
qv_e2e(help_algo_lists_every_shipped_algo ARGS --help algo STATUS 0
       GOLDEN "${CMAKE_CURRENT_BINARY_DIR}/algos_shipped.txt")
qv_e2e(help_algo_lists_every_linked_algo TEST_ALGOS ARGS --help algo STATUS 0
       GOLDEN "${CMAKE_CURRENT_BINARY_DIR}/algos_with_tests.txt")
qv_e2e(help_algo_prints_named_usages TEST_ALGOS ARGS --help algo TestRecorder Nope TestTraversalOnly STATUS 1
       EXPECT "Usage for TestRecorder:" "Unknown algo Nope\nUsage for TestTraversalOnly:"
       ABSENT "construct")
qv_e2e(help_with_algo_groups TEST_ALGOS ARGS --help --algo TestRecorder --algo --algo TestTraversalOnly STATUS 0
       EXPECT "Options for TestRecorder:\n      --fail_init" "\n\nMissing algo name\n\nUsage for TestTraversalOnly:")
qv_e2e(help_read_filter ARGS --help read_filter STATUS 0
       EXPECT "\nAvailable read filters:\n" "  driver --help read_filter read_filter_name\n")
# An unknown name fails (the known ones before it still get their help).
qv_e2e(help_read_filter_unknown_name_fails ARGS --help read_filter OverclippingFilter Bogus STATUS 1
       EXPECT "OverclippingFilter option:" "Unknown ReadFilter Bogus\n")
qv_e2e(help_unknown_topic ARGS --help nope STATUS 1
       EXPECT "Unknown --help nope\n\nFor algo or other help information, type\n  driver --help algo\n")
qv_e2e(version_on_standard_output ARGS --version -t 0 STATUS 0 STDOUT "quorvale-genomics-202010.02")
qv_e2e(query_error_format ARGS --query_error_format STATUS 0 EXPECT "Invalid read filter string")

# Option errors: the message, status 1, nothing written.
qv_e2e(unknown_algo ARGS --algo Nope STATUS 1 EMPTY EXPECT "Unknown algo Nope\n")
qv_e2e(missing_algo_name ARGS --algo STATUS 1 EMPTY EXPECT "Missing algo name\n")
qv_e2e(no_algo ARGS -t 2 STATUS 1 EMPTY EXPECT "Please specify at least one algo.\n" "\nOptions:\n")
qv_e2e(unknown_option ARGS --bogus --algo X STATUS 1 EMPTY EXPECT "Unknown option\nUsage: ")
qv_e2e(extra_argument ARGS stray --algo X STATUS 1 EMPTY EXPECT "driver: extra argument \"stray\"\n")
qv_e2e(dash_input ARGS -i - --algo X STATUS 1 EMPTY
       EXPECT "driver: Don't support \"-\" as input file name\n")
qv_e2e(zero_threads ARGS -t 0 --algo X STATUS 1 EMPTY EXPECT "Invalid thread count 0\n")
qv_e2e(text_threads ARGS --thread_count many --algo X STATUS 1 EMPTY EXPECT "Invalid thread count many\n")
qv_e2e(memory_capacity_suffix ARGS --scheduler_memory_capacity 2T --algo X STATUS 1 EMPTY
       EXPECT "Invalid --scheduler_memory_capacity 2T\n")
qv_e2e(memory_capacity_negative ARGS --scheduler_memory_capacity -5G --algo X STATUS 1 EMPTY
       EXPECT "Invalid --scheduler_memory_capacity -5G\n")
qv_e2e(inter_steal_policy ARGS --inter_traverse_group_steal_policy sideways --algo X STATUS 1 EMPTY
       EXPECT "Invalid --inter_traverse_group_steal_policy sideways, least/most/random expected\n")
qv_e2e(intra_steal_policy ARGS --intra_traverse_group_steal_policy middle --algo X STATUS 1 EMPTY
       EXPECT "Invalid --intra_traverse_group_steal_policy middle, first/last/random expected\n")
qv_e2e(traverse_param_zero ARGS --traverse_param 0 --algo X STATUS 1 EMPTY EXPECT "Invalid --traverse_param 0")
qv_e2e(traverse_param_zero_step ARGS --traverse_param 1000/0 --algo X STATUS 1 EMPTY
       EXPECT "Invalid --traverse_param 1000/0")
qv_e2e(read_filter_unknown ARGS --read_filter Bogus,min=3 --algo X STATUS 1 EMPTY
       EXPECT "Unknown ReadFilter Bogus\n" "Invalid read filter string \"Bogus,min=3\"\n")
qv_e2e(missing_reference TEST_ALGOS ARGS -r @TMP@/nope.fa --algo TestRecorder STATUS 1 EMPTY
       EXPECT "@TMP@/nope.fa" ABSENT "TestRecorder: construct")
qv_e2e(shard_with_passthru ARGS --shard xx:1-10 --passthru --algo X STATUS 1 EMPTY
       EXPECT "Non-sharded mode with --shard options\n")
qv_e2e(shard_bad_region ARGS --shard xx:5-2 --algo X STATUS 1 EMPTY EXPECT "Failed to parse interval string xx:5-2")
qv_e2e(interval_bad_region ARGS --interval yy:0-3 --algo X STATUS 1 EMPTY
       EXPECT "Failed to parse interval string yy:0-3")
qv_e2e(interval_unknown_contig TEST_ALGOS ARGS -r @DATA@/xx.fa --interval xx:1-5,chrQ:1-10 --algo TestRecorder
       STATUS 1 EMPTY EXPECT "The contigs in the interval list don't match the reference"
       ABSENT "TestRecorder: construct")
qv_e2e(input_contigs_out_of_reference_order TEST_ALGOS ARGS -r @DATA@/xx.fa -i @DATA@/yy_before_xx.bam
       --algo TestRecorder STATUS 1 EMPTY
       EXPECT "Contigs in bam file @DATA@/yy_before_xx.bam are not in the same order as the reference contigs."
       ABSENT "TestRecorder: construct")
qv_e2e(replace_rg_malformed_exits_255 TEST_ALGOS ARGS -i @DATA@/yy_before_xx.bam --replace_rg g1 --algo TestRecorder
       STATUS 255 EMPTY EXPECT "replace_rg: Invalid option" ABSENT "cmdline:")
qv_e2e(read_filters_all_initialised_then_refused TEST_ALGOS
       ARGS -i @DATA@/yy_before_xx.bam --passthru --read_filter TestInitFilter,fail_init --read_filter TestInitFilter
            --algo TestRecorder
       STATUS 1 EMPTY
       EXPECT "TestInitFilter: init with header\nTestInitFilter: init with header\nFailed to initialize some read filters\n"
       ABSENT "TestRecorder: init")
qv_e2e(unwritable_temp_dir TEST_ALGOS ARGS --temp_dir /dev/null/tmp --algo TestRecorder STATUS 1 EMPTY
       EXPECT "Failed to create temporary directory /dev/null/tmp/job" ABSENT "TestRecorder: init")
qv_e2e(algo_option_error TEST_ALGOS ARGS --algo TestRecorder --bogus STATUS 1 EMPTY
       EXPECT "Error: TestRecorder: unknown option")

# Non-traversal runs.
qv_e2e(non_traversal_call_order TEST_ALGOS ARGS --algo TestRecorder STATUS 0 EMPTY
       EXPECT "cmdline: " "sw version: quorvale-genomics-202010.02\n" "threads: 1 max "
              "algo: TestRecorder\n"
              "TestRecorder: construct\nsw version:"
              "TestRecorder: init\nTestRecorder: command line"
              "TestRecorder: finish\nTestRecorder: reportStats\nTestRecorder: destroy\ntest recorder: ok\n"
              "overall:"
       ABSENT "createEngine" "merge" "\nreads:")
qv_e2e(two_algos_in_order TEST_ALGOS ARGS --passthru --algo TestRecorder --note a --algo _TestHidden STATUS 0
       EXPECT "algo: TestRecorder _TestHidden\n"
              "TestRecorder: init\nTestRecorder: command line"
              "_TestHidden: init\n_TestHidden: command line"
              "TestRecorder: finish\n_TestHidden: finish\n"
              "test recorder: ok ok\n")
qv_e2e(passthru_with_reference TEST_ALGOS ARGS -r @DATA@/xx.fa --passthru --algo TestRecorder STATUS 0 EMPTY
       EXPECT "TestRecorder: init\n" "test recorder: ok\n" ABSENT "\nreads:")
qv_e2e(passthru_with_input_and_filter TEST_ALGOS
       ARGS -i @DATA@/yy_before_xx.bam --passthru --read_filter TestInitFilter --algo TestRecorder STATUS 0 EMPTY
       EXPECT "TestInitFilter: init with header\n" "TestRecorder: init\n" "input file size: 320\n" ABSENT "\nreads:")
qv_e2e(filters_unused_without_inputs TEST_ALGOS ARGS --read_filter TestInitFilter --algo TestRecorder STATUS 0 EMPTY
       EXPECT "TestRecorder: init\n" ABSENT "TestInitFilter: init")
qv_e2e(replace_rg_after_last_input_warns TEST_ALGOS
       ARGS -i @DATA@/yy_before_xx.bam --passthru --replace_rg g1=ID:g2 --algo TestRecorder STATUS 0 EMPTY
       EXPECT "Warning: No input BAM is after option --replace_rg g1=ID:g2\n" "TestRecorder: init\n")
qv_e2e(job_tag_in_run_log TEST_ALGOS ARGS --algo TestRecorder STATUS 0 ENVS QUORVALE_JOB_TAG=nightly-7
       EXPECT "job tag: nightly-7\n")
qv_e2e(job_temp_dir_private_and_removed TEST_ALGOS ARGS --algo TestRecorder STATUS 0 EMPTY
       ENVS QUORVALE_TMPDIR=@TMP@ EXPECT "TestRecorder: temp dir @TMP@/job" " mode 700\n")
qv_e2e(temp_dir_option_wins TEST_ALGOS ARGS --temp_dir @TMP@ --algo TestRecorder STATUS 0 EMPTY
       ENVS QUORVALE_TMPDIR=/dev/null/unused EXPECT "TestRecorder: temp dir @TMP@/job")
qv_e2e(command_line_credentials_masked TEST_ALGOS
       ARGS --cram_read_options https://user:secret@host/x?X-Amz-Signature=abc --algo TestRecorder
       --note http://u:pw@h/y
       STATUS 0
       EXPECT "cmdline: "
              "--cram_read_options https://***@host/x?X-Amz-Signature=*** --algo TestRecorder --note http://***@h/y"
              "TestRecorder: command line " "--cram_read_options https://***@host/x?X-Amz-Signature=***\n"
       ABSENT "secret" "u:pw" "=abc")
# A value refused by a driver option is quoted without its secrets.
qv_e2e(option_value_credentials_masked TEST_ALGOS
       ARGS --progress https://user:secret@host/x?X-Amz-Signature=abc --algo TestRecorder STATUS 1
       EXPECT "Invalid --progress https://***@host/x?X-Amz-Signature=***: not an integer"
       ABSENT "secret" "=abc")
qv_e2e(init_error_exits_255 TEST_ALGOS ARGS --algo TestRecorder --fail_init STATUS 255
       EXPECT "Error: TestRecorder: init failed on request\n" ABSENT "TestRecorder: finish")
qv_e2e(finish_error_exits_255 TEST_ALGOS ARGS --algo TestRecorder --fail_finish STATUS 255
       EXPECT "Error: TestRecorder: finish failed on request\n" ABSENT "TestRecorder: reportStats")
qv_e2e(unsupported_mode_exits_255 TEST_ALGOS ARGS --algo TestTraversalOnly STATUS 255
       EXPECT "Error: Algo TestTraversalOnly does not support non-traversal mode\n")

# Traversal runs: the sharder, walkers and output thread behind the driver.
qv_e2e(traversal_whole_reference TEST_ALGOS ARGS -r @DATA@/xx.fa -t 2 --algo TestRecorder STATUS 0 EMPTY
       EXPECT "TestRecorder: init\n" "TestRecorder: createEngine\n" "progress 100% @"
              "TestRecorder: finish\n" "contig: 4 intervals 70 bases\n")
qv_e2e(traversal_shard_timing_lines TEST_ALGOS
       ARGS -r @DATA@/xx.fa -t 1 --shard xx:11-20 --shard yy:1-5 --traverse_param 10/5 --progress 2
            --algo TestRecorder
       STATUS 0 EMPTY EXPECT "\n0: xx:10-20 rcv'd at " "\n1: yy:0-5 rcv'd at " "contig: 4 intervals 15 bases\n")
qv_e2e(traversal_shard_discontinuity TEST_ALGOS ARGS -r @DATA@/xx.fa --shard xx:1-5,xx:11-15 --algo TestRecorder
       STATUS 1 EMPTY EXPECT "Discontinuity between shard xx:1-5 and xx:11-15\n" ABSENT "TestRecorder: finish")
qv_e2e(traversal_shard_ends_inside_contig TEST_ALGOS ARGS -r @DATA@/xx.fa --shard xx:1-15,yy:1-5 --algo TestRecorder
       STATUS 1 EMPTY EXPECT "Discontinuity between shard xx:1-15 and yy:1-5\n")
qv_e2e(traversal_interval_beyond_contig_end TEST_ALGOS ARGS -r @DATA@/xx.fa --interval xx:30-40,yy:1-5 --algo TestRecorder
       STATUS 0 EMPTY EXPECT "contig: 2 intervals 5 bases\n" "TestRecorder: finish\n")

# Read-name filter: bad options and name files.
qv_e2e(read_name_filter_empty_names ARGS --read_filter ReadNameFilter,read_name= --algo X STATUS 1 EMPTY
       EXPECT "Error: ReadNameFilter: Empty read_name param\n"
              "Invalid read filter string \"ReadNameFilter,read_name=\"\n")
qv_e2e(read_name_filter_missing_file ARGS --read_filter ReadNameFilter,read_name_file=@TMP@/none.txt --algo X
       STATUS 1 EMPTY
       EXPECT "Error: ReadNameFilter: Failed to open file @TMP@/none.txt, No such file or directory\n"
              "Invalid read filter string")
qv_e2e(read_name_filter_bad_boolean ARGS --read_filter ReadNameFilter,read_name=a,exclude=maybe --algo X
       STATUS 1 EMPTY EXPECT "Error: ReadNameFilter: Invalid exclude value maybe\n" "Invalid read filter string")
qv_e2e(read_name_filter_db_not_lmdb ARGS --read_filter ReadNameFilter,read_name_file=@DATA@/not_lmdb.db --algo X
       STATUS 255 EMPTY EXPECT "readdata/ReadNameFilter:" ": MDB_INVALID: File is not an LMDB file\n" "mdb failed\n")
