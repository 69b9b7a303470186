# The Python algo end to end: results against samtools (python/python_check.sh),
# then the table of edge cases and bad inputs.
foreach(case gc numpy depth dump)
  add_test(NAME e2e.python_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/python/python_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/python_${case}" ${case})
  set_tests_properties(e2e.python_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

set(py_in -r ${PROJECT_SOURCE_DIR}/demo/ref.fa -i ${data}/demo_subset.bam)
set(py_dir "${CMAKE_CURRENT_SOURCE_DIR}/python")
set(edge ${py_dir}/edge.py)
qv_e2e(python_usage ARGS --help algo Python STATUS 0
       EXPECT "Usage for Python:\n  driver -r reference.fasta [driver_options] \\\n         --algo Python script.py [class [args]]\n"
       ABSENT "Options for")
# Arguments and loading: status 1, never the script's own.
qv_e2e(python_missing_script ARGS ${py_in} --algo Python STATUS 1 EMPTY EXPECT "Python: missing script file")
qv_e2e(python_option ARGS ${py_in} --algo Python --verbose ${edge} STATUS 1 EMPTY EXPECT "Python: unknown option")
qv_e2e(python_unreadable ARGS ${py_in} --algo Python @TMP@/none.py STATUS 1 EMPTY
       EXPECT "Python: Failed to open script file @TMP@/none.py, No such file or directory"
              "Python: Error loading script file")
qv_e2e(python_directory_script ARGS ${py_in} --algo Python @TMP@ STATUS 1
       EXPECT "Python: Failed to open script file @TMP@, Is a directory" "Python: Error loading script file")
foreach(bad syntax raise exit0 exit3)
  qv_e2e(python_load_${bad} ARGS ${py_in} --algo Python ${py_dir}/bad_${bad}.py STATUS 1
         EXPECT "Python: Error loading script file")
endforeach()
qv_e2e(python_load_syntax_message ARGS ${py_in} --algo Python ${py_dir}/bad_syntax.py STATUS 1
       EXPECT "SyntaxError")
qv_e2e(python_missing_class ARGS ${py_in} --algo Python ${edge} Missing STATUS 1
       EXPECT "has no attribute 'Missing'" "Python: Error loading script file")
qv_e2e(python_not_callable ARGS ${py_in} --algo Python ${edge} NotCallable STATUS 1
       EXPECT "Python: NotCallable is not callable" "Python: Error loading script file")
qv_e2e(python_raising_constructor ARGS ${py_in} --algo Python ${edge} RaisingConstructor STATUS 1
       EXPECT "KeyError: 'no'" "Python: Error loading script file")
# Modes.
qv_e2e(python_passthru_without_run ARGS ${py_in} --passthru --algo Python ${edge} STATUS 255
       EXPECT "Algo does not support non-traversal mode, Algo.run() method is not defined")
qv_e2e(python_run_without_engine ARGS ${py_in} --algo Python ${edge} Passthru STATUS 255
       EXPECT "Passthru does not support traversal mode, Passthru.engine() method is not defined")
qv_e2e(python_default_class ARGS ${py_in} -t 2 --algo Python ${edge} STATUS 0
       EXPECT "CHECK default class mode unsharded" "CHECK default class closed")
qv_e2e(python_class_args ARGS ${py_in} --algo Python ${edge} Args x y STATUS 0
       EXPECT "CHECK args ('x', 'y') str str")
qv_e2e(python_passthru_run_close ARGS ${py_in} --passthru --algo Python ${edge} Both STATUS 0
       EXPECT "CHECK run called, mode passthru fragment None contig None\nCHECK close called")
qv_e2e(python_traversal_close_only ARGS ${py_in} --algo Python ${edge} Both STATUS 0
       EXPECT "CHECK close called" ABSENT "run called")
qv_e2e(python_engine_mode_unsharded ARGS ${py_in} -t 2 --algo Python ${edge} Modes STATUS 0
       EXPECT "CHECK engine mode unsharded" ABSENT "CHECK engine mode sharded")
qv_e2e(python_engine_mode_sharded ARGS ${py_in} --shard chr1:1-50000 --algo Python ${edge} Modes STATUS 0
       EXPECT "CHECK engine mode sharded")
# Life cycle and windows.
qv_e2e(python_stop_none ARGS ${py_in} --traverse_param 100000 --algo Python ${edge} NoneStop STATUS 0
       EXPECT "CHECK accumulated 5 all None True")
qv_e2e(python_extension_at_500 ARGS ${py_in} --shard chr1:501-3000 --algo Python ${edge} Window STATUS 0
       EXPECT "CHECK fragment ('chr1', 500, 3000) contig ('chr1', 0, 300000) extension (1000, 1000)"
              "CHECK reads before fragment True")
qv_e2e(python_extension_at_contig_end ARGS ${py_in} --shard chr2:119001-120000 --algo Python ${edge} Window
       STATUS 0 EXPECT "CHECK fragment ('chr2', 119000, 120000) contig ('chr2', 0, 120000) extension (1000, 1000)")
qv_e2e(python_advance_in_start ARGS ${py_in} --shard chr1:20001-30000 --algo Python ${edge} AdvanceInStart STATUS 0
       EXPECT "CHECK reads from 7 to the shard 0 in the shard True")
qv_e2e(python_purged_read ARGS ${py_in} --algo Python ${edge} Keep STATUS 0
       EXPECT "CHECK kept read: The read has been purged" "CHECK kept read in coverage: The read has been purged")
qv_e2e(python_kept_context ARGS ${py_in} -t 2 --algo Python ${edge} KeptContext STATUS 0
       EXPECT "CHECK kept fetch_ref RuntimeError context used after its call"
              "CHECK kept fetch_reads RuntimeError context used after its call"
              "CHECK kept contig RuntimeError context used after its call")
qv_e2e(python_wide_coverage ARGS ${py_in} --shard chr1:1-50000 --algo Python ${edge} WideCoverage STATUS 0
       EXPECT "CHECK coverage past the contig ValueError range 0 to 2147483648 is longer than any contig")
qv_e2e(python_context_api ARGS ${py_in} --temp_dir @TMP@ --shard chr1:1-50000 --algo Python ${edge} Api STATUS 0
       EXPECT "CHECK fetch_ref empty ''" "CHECK coverage empty ()"
              "CHECK advance -1 OverflowError" "CHECK advance 2**32 OverflowError"
              "CHECK fetch_ref end<start ValueError" "CHECK coverage end<start ValueError"
              "CHECK coverage non-sequence TypeError The third argument is not a sequence"
              "CHECK coverage element TypeError Element 3 is not a Read object"
              "CHECK extension short TypeError The extension attribute value must be a tuple of size 2"
              "CHECK extension float TypeError The extension attribute values must be integers"
              "CHECK extension negative OverflowError" "CHECK extension delete TypeError Cannot delete the extension attribute"
              "CHECK tempfile suffix too long ValueError" "CHECK tempfile negative suffix OverflowError"
              "CHECK bases same object True quals same object True quals type bytearray"
              "CHECK quals change seen True" "CHECK aux missing None"
              "CHECK default mask drops True mask 0 keeps more True"
              "CHECK tempfiles distinct True exist True suffix True" "CHECK tempfile dir @TMP@/job")
qv_e2e(python_tempfile_fails ARGS ${py_in} --temp_dir @TMP@ --passthru --algo Python ${edge} TempfileFails STATUS 0
       EXPECT "CHECK tempfile OSError" "b_")
qv_e2e(python_passthru_reads ARGS ${py_in} --passthru --algo Python ${edge} Passthru STATUS 0
       EXPECT "CHECK passthru mode passthru reads True ref ACCG"
              "CHECK read after move RuntimeError The read has been purged"
              "CHECK unknown contig ref ValueError" "CHECK unknown contig reads []")
qv_e2e(python_two_groups ARGS ${py_in} --algo Python ${edge} Globals a --algo Python ${edge} Globals b STATUS 0
       EXPECT "CHECK globals a sees None" "CHECK globals b sees None" "CHECK import quorvale Quorvale builtin module")
# A method raising on one walker of eight: traceback, status 255, no hang.
qv_e2e(python_step_raises ARGS ${py_in} -t 8 --traverse_param 10000 --algo Python ${edge} Raise @TMP@/out.txt
       STATUS 255 EMPTY EXPECT "ValueError: boom in step" "Python: python execution error" ABSENT "CHECK closed")
qv_e2e(python_step_exits ARGS ${py_in} -t 8 --algo Python ${edge} Exit STATUS 255
       EXPECT "Python: python execution error" ABSENT "Traceback")
qv_e2e(python_aux_unknown_type ARGS -r ${PROJECT_SOURCE_DIR}/demo/ref.fa -i ${data}/python/bad_aux.bam --passthru
       --algo Python ${edge} AuxUnknown STATUS 0
       EXPECT "CHECK aux list TypeError Unknown auxiliary data type 'Q'" "CHECK aux RG g1")
qv_e2e(python_system_stdlib ARGS ${py_in} --passthru --algo Python ${edge} Stdlib STATUS 0
       EXPECT "CHECK stdlib /usr/lib/python3.11 prefix /usr")
