# CNV panel of normals end to end: panels from reads (-t 1 against -t 8) and
# from coverage tables, the HDF5 layout read by h5py, loading with --pon and
# --dump_pon, the QC of the normals, the debug files, bad inputs and
# full disks (cnv/cnv_pon_check.sh, skipped without hdf5-tools or python3-h5py).
foreach(case reads coverage qc debug bad full)
  add_test(NAME e2e.cnv_pon_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/cnv/cnv_pon_check.sh" "$<TARGET_FILE:driver>" "${data}/cnv"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/cnv_pon_${case}" ${case})
  set_tests_properties(e2e.cnv_pon_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
