# SVSolver end to end (svsolver_check.sh) and its option errors.
foreach(case planted germlane survive bad)
  add_test(NAME e2e.svsolver_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/svsolver_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/svsolver_${case}" ${case})
  set_tests_properties(e2e.svsolver_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
set(svs_vcf ${data}/germline/bnd/truth.vcf.gz)
qv_e2e(svsolver_unknown_option ARGS -r ${data}/sv/ref.fa --algo SVSolver -v ${svs_vcf} --bogus 1 @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "SVSolver: unknown option")
qv_e2e(svsolver_no_output ARGS -r ${data}/sv/ref.fa --algo SVSolver -v ${svs_vcf}
       STATUS 1 EMPTY EXPECT "SVSolver: missing output file")
qv_e2e(svsolver_extra_argument ARGS -r ${data}/sv/ref.fa --algo SVSolver -v ${svs_vcf} @TMP@/o.vcf.gz @TMP@/p.vcf.gz
       STATUS 1 EMPTY EXPECT "SVSolver: extra argument after output")
qv_e2e(svsolver_no_reference ARGS --algo SVSolver -v ${svs_vcf} @TMP@/o.vcf.gz
       STATUS 1 EMPTY EXPECT "SVSolver: Missing reference")
foreach(bad "min_match;0" "min_match;20x" "min_support;-1" "max_insertion;-2" "max_overlap;1e3"
        "max_overlap;99999999999")
  list(GET bad 0 option)
  list(GET bad 1 value)
  string(MAKE_C_IDENTIFIER "${option}_${value}" id)
  qv_e2e(svsolver_invalid_${id} ARGS -r ${data}/sv/ref.fa --algo SVSolver -v ${svs_vcf} --${option} ${value}
         @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "SVSolver: invalid ${option} ${value}")
endforeach()
qv_e2e(svsolver_help ARGS --help algo SVSolver STATUS 0
       EXPECT "Usage for SVSolver:\n  driver -r reference.fasta [driver_options] \\\n         --algo SVSolver [algo_options] output.vcf[.gz]\n\nOptions for SVSolver:\n  -v, --vcf             Input VCF file")
