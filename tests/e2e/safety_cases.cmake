# No run destroys an input and no failure leaves files or processes behind
# (safety_check.sh): outputs that name inputs, signals during the closing
# steps (an abort among them), a file-size limit.
foreach(case collide_ReadWriter collide_Dedup collide_Zovidudiru collide_Zurudurev collide_GVCFtyper
             collide_TNfilter collide_OrientationBias collide_ContaminationModel collide_ContaminationAssessment
             collide_CNV collide_TNcnv collide_DNAModelTrain collide_DNAModelApply collide_Somavix collide_SVSolver
             collide_metrics collide_Germlane collide_ApplyVarCal collide_index collide_run names folders
             sv_TERM sv_INT sv_HUP sv_QUIT sv_XFSZ svsort_TERM svcalls_TERM svcalls_ABRT svnamed_TERM svnamed_ABRT
             mapper_TERM mapper_INT mapper_HUP mapper_QUIT mapper_XFSZ
             train_TERM train_INT train_HUP train_QUIT train_XFSZ full_DNAModelTrain full_TNfilter full_Somavix
             full_gvcf input_twice nproc)
  add_test(NAME e2e.safety_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/safety_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/safety_${case}" ${case})
  set_tests_properties(e2e.safety_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
