# DNAModelTrain: its matrix files, labels and model documents checked by
# vmodel_train_check.sh (vmodel_train_check.py), then usage and option errors.
foreach(case rows determinism features truth handmade package bad)
  add_test(NAME e2e.vmodel_train_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/vmodel_train_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/vmodel_train_${case}" ${case})
  set_tests_properties(e2e.vmodel_train_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

qv_e2e(vmodel_train_usage ARGS --help algo DNAModelTrain STATUS 0 GOLDEN "${data}/vmodel/train_usage.txt")
set(vt_train --algo DNAModelTrain)
qv_e2e(vmodel_train_bad_out_mat ARGS ${vt_train} --out_mat 1x @TMP@/o.model STATUS 1 EMPTY
       EXPECT "DNAModelTrain: Invalid out_mat value")
qv_e2e(vmodel_train_bad_weight ARGS ${vt_train} -w 0 @TMP@/o.model STATUS 1 EMPTY
       EXPECT "DNAModelTrain: Invalid weights input, weight must be positive")
qv_e2e(vmodel_train_bad_no_param ARGS ${vt_train} @TMP@/o.model STATUS 1 EMPTY
       EXPECT "DNAModelTrain: Missing parameter file ")
qv_e2e(vmodel_train_bad_no_reference ARGS -i ${data}/germline/sim.bam ${vt_train} @TMP@/o.model STATUS 1 EMPTY
       EXPECT "DNAModelTrain: Missing reference")
qv_e2e(vmodel_train_bad_no_hyper ARGS -r ${data}/germline/ref.fa ${vt_train} @TMP@/o.model STATUS 1 EMPTY
       EXPECT "DNAModelTrain: --hyper_param is required: a JSON file of hyper parameters ({} keeps the defaults)")
# A parameter file named but absent would leave the built-in feature lists in its place.
qv_e2e(vmodel_train_bad_param_file ARGS -r ${data}/germline/ref.fa ${vt_train} --param @TMP@/absent/x @TMP@/o.model
       STATUS 1 EMPTY EXPECT "DNAModelTrain: Missing parameter file @TMP@/absent/x: No such file or directory")

# The OpenMP runtime under the trees reads its wait policy when it loads, before main: the driver
# has it sleep, never spin, unless the user chose (its own report of what it read).
qv_e2e(vmodel_train_library_threads_passive ARGS --version STATUS 0
       ENVS --unset=OMP_WAIT_POLICY --unset=GOMP_SPINCOUNT OMP_DISPLAY_ENV=verbose
       EXPECT "OMP_WAIT_POLICY = 'PASSIVE'" "GOMP_SPINCOUNT = '0'")
qv_e2e(vmodel_train_library_threads_chosen ARGS --version STATUS 0
       ENVS OMP_WAIT_POLICY=active --unset=GOMP_SPINCOUNT OMP_DISPLAY_ENV=verbose
       EXPECT "OMP_WAIT_POLICY = 'ACTIVE'")

# Training: models DNAModelApply scores with, the matrix modes, the oracle of
# python3-xgboost's own loop, and bad input (vmodel_trainer_check.sh).
foreach(case train bad)
  add_test(NAME e2e.vmodel_trainer_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/vmodel_trainer_check.sh" "$<TARGET_FILE:driver>"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/vmodel_trainer_${case}" ${case})
  set_tests_properties(e2e.vmodel_trainer_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# The README's model workflow as written, on the germline test data: DNAModelApply's PASS calls keep
# at least 98% of the true calls (vmodel_readme_check.sh).
add_test(NAME e2e.vmodel_readme_workflow
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/vmodel_readme_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                 "${CMAKE_CURRENT_BINARY_DIR}/cases/vmodel_readme_workflow")
set_tests_properties(e2e.vmodel_readme_workflow PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
