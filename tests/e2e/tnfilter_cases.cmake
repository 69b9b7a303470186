# The somatic filter end to end (tnfilter_check.sh, skipped without bcftools): the
# independent oracle (tnfilter_oracle.py) on the caller's fixture calls in both modes,
# on synthetic calls and on the DREAM chr20 calls, for the three threshold strategies;
# bcftools as a peer on single-ALT records; output read back by bcftools and tabix;
# identical output over threads, shard sizes and --interval; the orientation filter's
# verdicts on hand-made calls and its bad prior tables; the learning filters'
# verdicts on labelled calls; bad input; CRLF input and tables.
foreach(case fixture synthetic peer determinism dream orientation learning bad crlf)
  add_test(NAME e2e.tnfilter_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tnfilter_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/tnfilter_${case}" ${case})
  set_tests_properties(e2e.tnfilter_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

qv_e2e(tnfilter_help ARGS --help algo TNfilter STATUS 0
       EXPECT "Usage for TNfilter:" "--algo TNfilter -v input.vcf[.gz] [algo_options] output.vcf[.gz]"
              "Options for TNfilter:" "  -v, --vcf             Input vcf file" "Available filters:"
              "  base_qual             Median Base Quality Filter" "      --min_median_base_qual"
              "  panel_of_normals      Panel of Normal Filter")
