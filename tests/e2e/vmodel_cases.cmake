# Variant-model features against the independent python oracle
# (vmodel_check.sh, through the test-only TestVModelFeatures algo).
foreach(case synthetic germlane bad_value)
  add_test(NAME e2e.vmodel_features_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/vmodel_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/vmodel_features_${case}" ${case})
  set_tests_properties(e2e.vmodel_features_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# DNAModelApply against the python3-xgboost oracle and peers' readers
# (vmodel_apply_check.sh), then usage and option errors.
foreach(case oracle xgboost determinism interval germlane bad trees)
  add_test(NAME e2e.vmodel_apply_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/vmodel_apply_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/vmodel_apply_${case}" ${case})
  set_tests_properties(e2e.vmodel_apply_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

set(vm_model "${data}/vmodel/oracle.model")
set(vm_vcf "${data}/germline/truth.vcf.gz")
set(vm_ref "${data}/germline/ref.fa")
qv_e2e(vmodel_apply_usage ARGS --help algo DNAModelApply STATUS 0
       EXPECT "Usage for DNAModelApply:\n\
  driver -r reference.fasta [driver_options] \\\n\
         --algo DNAModelApply -m model -v input.vcf [algo_options] output.vcf\n\
\n\
Options for DNAModelApply:\n\
  -m, --model           Model File\n\
  -v, --vcf             Input VCF file for model prediction\n")
set(vm_apply -r ${vm_ref} --algo DNAModelApply)
qv_e2e(vmodel_apply_bad_no_model_file ARGS ${vm_apply} -m @TMP@/absent.model -v ${vm_vcf} @TMP@/o.vcf.gz STATUS 1
       EMPTY EXPECT "DNAModelApply: Cannot access the model file")
qv_e2e(vmodel_apply_bad_option ARGS ${vm_apply} --mdoel ${vm_model} -v ${vm_vcf} @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "DNAModelApply: unkown option")
qv_e2e(vmodel_apply_bad_no_output ARGS ${vm_apply} -m ${vm_model} -v ${vm_vcf} STATUS 1 EMPTY
       EXPECT "DNAModelApply: missing output file")
qv_e2e(vmodel_apply_bad_two_outputs ARGS ${vm_apply} -m ${vm_model} -v ${vm_vcf} @TMP@/a.vcf @TMP@/b.vcf STATUS 1 EMPTY
       EXPECT "DNAModelApply: extra argument after output")
qv_e2e(vmodel_apply_bad_no_reference ARGS --algo DNAModelApply -m ${vm_model} -v ${vm_vcf} @TMP@/o.vcf.gz STATUS 1
       EMPTY EXPECT "DNAModelApply: Missing reference")
qv_e2e(vmodel_apply_bad_no_vcf ARGS ${vm_apply} -m ${vm_model} @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "DNAModelApply: no vcf file for analysis")
qv_e2e(vmodel_apply_bad_no_model ARGS ${vm_apply} -v ${vm_vcf} @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "DNAModelApply: no model file is provided")
