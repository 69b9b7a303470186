# Damaged and unordered inputs of the copy-number algos and ContaminationModel
# (robust_cnv_check.sh, skipped without samtools): TNcnv het files out of order
# or repeated, coverage and tangent-normalized values that are no number or out
# of range, CNV target lines on an unknown contig or with numbers that are not
# whole, and side outputs on a full disk. Each run fails naming the file and
# line, leaves its inputs unchanged and nothing that looks complete.
foreach(case het_order coverage tan_normal target full_tncnv full_contamination)
  add_test(NAME e2e.robust_cnv_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/robust_cnv_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/robust_cnv_${case}" ${case})
  set_tests_properties(e2e.robust_cnv_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
