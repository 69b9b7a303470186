# Variant recalibration end to end on the simulated chr20 fixtures
# (data/vqsr): outputs checked with bcftools by vqsr_check.sh, and bad inputs.
foreach(case varcal_snp varcal_determinism varcal_indel varcal_ranking apply_thresholds apply_determinism
             evaluator_counts evaluator_validation evaluator_determinism collect_peer collect_edges)
  add_test(NAME e2e.${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/vqsr_check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/${case}" ${case})
  set_tests_properties(e2e.${case} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()

set(vq ${data}/vqsr)
set(vq_res --resource ${vq}/train.vcf.gz --resource_param truth,known=false,training=true,truth=true,prior=15)
set(vq_base -r ${vq}/ref.fa --algo VarCal --vcf ${vq}/calls.vcf.gz ${vq_res} --annotation DP
            --tranches_file @TMP@/t.tranches)
# Option failures, each before anything is written.
foreach(spec
    "tranche_101|--tranche|101|VarCal: tranche val 101 is out of range [0.000000, 100.000000]"
    "tranche_nan|--tranche|nan|VarCal: tranche val nan is out of range [0.000000, 100.000000]"
    "max_gaussians_0|--max_gaussians|0|VarCal: max_gaussians val 0 is not an integer >= 1"
    "max_iter_0|--max_iter|0|VarCal: max_iter val 0 is not an integer >= 1"
    "iter_for_marginal_0|--iter_for_marginal|0|VarCal: iter_for_marginal val 0 is not an integer >= 1"
    "plot_simu_steps_0|--plot_simu_steps|0|VarCal: plot_simu_steps val 0 is not an integer >= 1"
    "plot_simu_steps_neg|--plot_simu_steps|-1|VarCal: plot_simu_steps val -1 is not an integer >= 1"
    "srand_abc|--srand|abc|VarCal: Invalid srand value abc"
    "max_mq_neg|--max_mq|-1|VarCal: max_mq val -1 is not a double >= 0.000000"
    "partsize_big|--partsize|99999999999|VarCal: partsize val 99999999999 is not an integer >= 1"
    "var_type|--var_type|MNP|VarCal: Invalid var_type value MNP"
    "all_poly|--all_poly|yes|VarCal: Invalid all_poly value yes"
    "dup_annotation|--annotation|DP|VarCal: --annotation DP duplicated"
    "prior_counts|--prior_counts|1|VarCal: prior_counts 1 must be bigger than number of annotations 1.")
  string(REPLACE "|" ";" parts "${spec}")
  list(GET parts 0 tag)
  list(GET parts 1 option)
  list(GET parts 2 value)
  list(GET parts 3 message)
  qv_e2e(varcal_bad_${tag} ARGS ${vq_base} ${option} ${value} @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "${message}")
endforeach()
qv_e2e(varcal_resource_twice ARGS -r ${vq}/ref.fa --algo VarCal --vcf ${vq}/calls.vcf.gz --resource ${vq}/train.vcf.gz
       --resource ${vq}/known.vcf.gz @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "VarCal: --resource_param need follow --resource")
qv_e2e(varcal_resource_last ARGS ${vq_base} --resource ${vq}/known.vcf.gz @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "VarCal: --resource_param need follow --resource")
qv_e2e(varcal_resource_no_comma ARGS -r ${vq}/ref.fa --algo VarCal --vcf ${vq}/calls.vcf.gz --resource
       ${vq}/train.vcf.gz --resource_param truth --annotation DP --tranches_file @TMP@/t.tranches @TMP@/o.vcf.gz
       STATUS 255 EMPTY EXPECT "ValCal: Failed to parse training data source truth")
qv_e2e(varcal_resource_bad_flag ARGS -r ${vq}/ref.fa --algo VarCal --vcf ${vq}/calls.vcf.gz --resource
       ${vq}/train.vcf.gz --resource_param truth,training=yes --annotation DP --tranches_file @TMP@/t.tranches
       @TMP@/o.vcf.gz STATUS 255 EMPTY EXPECT "resource_param: Invalid training value yes")
qv_e2e(varcal_missing_tranches ARGS -r ${vq}/ref.fa --algo VarCal --vcf ${vq}/calls.vcf.gz ${vq_res} --annotation DP
       @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "VarCal: missing option --tranches_file")
qv_e2e(varcal_missing_annotation ARGS -r ${vq}/ref.fa --algo VarCal --vcf ${vq}/calls.vcf.gz ${vq_res}
       --tranches_file @TMP@/t.tranches @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "VarCal: missing option --annotation")
qv_e2e(varcal_missing_output ARGS ${vq_base} STATUS 1 EMPTY EXPECT "VarCal: missing output file")
qv_e2e(varcal_no_reference ARGS --algo VarCal --vcf ${vq}/calls.vcf.gz ${vq_res} --annotation DP
       --tranches_file @TMP@/t.tranches @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "VarCal: Missing reference")
qv_e2e(varcal_contigs ARGS -r ${data}/vc_ref.fa --algo VarCal --vcf ${vq}/calls.vcf.gz ${vq_res} --annotation DP
       --tranches_file @TMP@/t.tranches @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "Contig 20 from the vcf file ${vq}/calls.vcf.gz is not present in the reference"
              "VarCal: Contigs in vcf ${vq}/calls.vcf.gz are not compatible with reference")
qv_e2e(varcal_unindexed ARGS -r ${vq}/ref.fa --algo VarCal --vcf ${vq}/vqsr_fixture.py ${vq_res} --annotation DP
       --tranches_file @TMP@/t.tranches @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "vqsr_fixture.py")
# Failures in finish leave no output behind.
qv_e2e(varcal_flag_annotation ARGS ${vq_base} --annotation NOTTHERE @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "There is no training data for annotation NOTTHERE for var_type SNP. Please remove NOTTHERE from annotations")
qv_e2e(varcal_constant_annotation ARGS ${vq_base} --annotation NUMALT @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "Training data is constant for annotation NUMALT for var_tpe SNP")
qv_e2e(varcal_unwritable_tranches ARGS -r ${vq}/ref.fa --algo VarCal --vcf ${vq}/calls.vcf.gz ${vq_res}
       --annotation DP --tranches_file @TMP@/no/dir/t.tranches @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "@TMP@/no/dir/t.tranches")
qv_e2e(varcal_unwritable_plot ARGS ${vq_base} --plot_file @TMP@/no/dir/p.plot @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "@TMP@/no/dir/p.plot")
qv_e2e(varcal_no_negative ARGS ${vq_base} --annotation MQM --bad_lod_thresh -100000 @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "VarCal: negative model: no training variants")
qv_e2e(varcal_empty_region ARGS -r ${vq}/ref.fa --interval 20:1-100 --algo VarCal --vcf ${vq}/calls.vcf.gz ${vq_res}
       --annotation DP --tranches_file @TMP@/t.tranches @TMP@/o.vcf.gz STATUS 0
       EXPECT "could not find training data. Skip the recalibration.")

# ApplyVarCal: specification and input failures (the recalibration files are
# any indexed VCFs here: the header and option checks come first).
set(ap -r ${vq}/ref.fa --algo ApplyVarCal --vcf ${vq}/calls.vcf.gz)
set(snp_model var_type=SNP,recal=${vq}/known.vcf.gz,tranches_file=${CMAKE_CURRENT_SOURCE_DIR}/../algo/vqsr/data/tranches.6.txt)
qv_e2e(apply_both_options ARGS ${ap} --vqsr_model ${snp_model},sensitivity=99,vqslod_cutoff=0 @TMP@/o.vcf.gz
       STATUS 255 EMPTY EXPECT "vqsl_model_SNP: Cannot set both --sensitivity and --vqslod_cutoff"
       "vqsl_model_SNP: Failed to load vqsr model")
qv_e2e(apply_both_with_snp ARGS ${ap} --vqsr_model ${snp_model} --vqsr_model
       var_type=BOTH,recal=x,tranches_file=y @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "ApplyVarCal: vqsr model for var_type BOTH is conflicting with some other vqsr model var_type SNP")
qv_e2e(apply_two_snp ARGS ${ap} --vqsr_model ${snp_model} --vqsr_model var_type=snp,recal=x,tranches_file=y
       @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "ApplyVarCal: Duplicated vqsr model for var_type snp")
qv_e2e(apply_model_and_sensitivity ARGS ${ap} --vqsr_model ${snp_model} --sensitivity 99 @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "ApplyVarCal: --vqsr_model and other options in [var_type, recal, tranches_file, sensitivity, vqslod_cutoff] are exclusive")
qv_e2e(apply_unknown_key ARGS ${ap} --vqsr_model ${snp_model},level=3 @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "recal_mode: Unknown param level" "ApplyVarCal: Failed to parse recal model")
qv_e2e(apply_no_model ARGS ${ap} @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "ApplyVarCal: Missing param recal" "ApplyVarCal: Missing param tranches_file"
       "ApplyVarCal: Failed to parse recal model")
qv_e2e(apply_missing_tranches ARGS ${ap} --recal ${vq}/known.vcf.gz --tranches_file @TMP@/none.tranches
       @TMP@/o.vcf.gz STATUS 255 EMPTY EXPECT "cannot open file @TMP@/none.tranches")
qv_e2e(apply_bad_tranche_model ARGS ${ap} --recal ${vq}/known.vcf.gz --tranches_file ${vq}/bad_model.tranches
       @TMP@/o.vcf.gz STATUS 255 EMPTY EXPECT "Unsupported model=MNP in tranche file ${vq}/bad_model.tranches")
qv_e2e(apply_old_tranches ARGS ${ap} --recal ${vq}/known.vcf.gz
       --tranches_file ${CMAKE_CURRENT_SOURCE_DIR}/../algo/vqsr/data/tranches.4.txt @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "Unsupported tranche file")
qv_e2e(apply_unindexed_recal ARGS ${ap} --recal ${vq}/vqsr_fixture.py
       --tranches_file ${CMAKE_CURRENT_SOURCE_DIR}/../algo/vqsr/data/tranches.6.txt @TMP@/o.vcf.gz STATUS 255 EMPTY
       EXPECT "vqsr_fixture.py")
qv_e2e(apply_contigs ARGS -r ${data}/vc_ref.fa --algo ApplyVarCal --vcf ${vq}/calls.vcf.gz --recal x --tranches_file y
       @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "ApplyVarCal: Contigs in vcf ${vq}/calls.vcf.gz are not compatible with reference")
qv_e2e(apply_sensitivity_above ARGS ${ap} --recal ${vq}/known.vcf.gz --sensitivity 99.95
       --tranches_file ${CMAKE_CURRENT_SOURCE_DIR}/../algo/vqsr/data/tranches.6.txt @TMP@/o.vcf.gz STATUS 0
       EXPECT "Warning: no tranche in the tranches file")

# VariantEvaluator failures.
set(ve -r ${vq}/ref.fa --algo VariantEvaluator)
qv_e2e(evaluator_no_eval ARGS ${ve} --dbsnp ${vq}/known.vcf.gz @TMP@/r.txt STATUS 1 EMPTY
       EXPECT "VariantEvaluator: no evaluation track")
qv_e2e(evaluator_no_output ARGS ${ve} --eval ${vq}/calls.vcf.gz STATUS 1 EMPTY
       EXPECT "VariantEvaluator: missing output file")
qv_e2e(evaluator_contigs ARGS ${ve} --eval ${vq}/tiny_calls.vcf.gz @TMP@/r.txt STATUS 1 EMPTY
       EXPECT "VariantEvaluator: Contigs in vcf ${vq}/tiny_calls.vcf.gz are not compatible with reference")
qv_e2e(evaluator_giab_as_shipped ARGS -r ${vq}/tiny_q.fa --algo VariantEvaluator --eval ${vq}/tiny_calls.vcf.gz
       --comp ${vq}/calls.vcf.gz @TMP@/r.txt STATUS 1 EMPTY
       EXPECT "Contig 20 from the vcf file ${vq}/calls.vcf.gz is not present in the reference")
qv_e2e(evaluator_unindexed ARGS ${ve} --eval ${vq}/vqsr_fixture.py @TMP@/r.txt STATUS 1 EMPTY EXPECT "vqsr_fixture.py")
qv_e2e(evaluator_unwritable ARGS ${ve} --eval ${vq}/calls.vcf.gz @TMP@/no/dir/r.txt STATUS 255 EMPTY
       EXPECT "@TMP@/no/dir/r.txt")
qv_e2e(evaluator_no_comp ARGS ${ve} --eval ${vq}/calls.vcf.gz @TMP@/r.txt STATUS 0)

# CollectVCMetrics failures: no output file is left behind.
set(cm -r ${vq}/ref.fa --algo CollectVCMetrics)
qv_e2e(collect_no_dbsnp ARGS ${cm} --vcf ${vq}/calls.vcf.gz @TMP@/out STATUS 1 EMPTY
       EXPECT "CollectVCMetrics: no reference dbSNP file")
qv_e2e(collect_no_vcf ARGS ${cm} -d ${vq}/known.vcf.gz @TMP@/out STATUS 1 EMPTY
       EXPECT "CollectVCMetrics: no vcf file for analysis")
qv_e2e(collect_unindexed ARGS ${cm} -v ${vq}/vqsr_fixture.py -d ${vq}/known.vcf.gz @TMP@/out STATUS 1 EMPTY
       EXPECT "vqsr_fixture.py")
qv_e2e(collect_contigs ARGS -r ${data}/vc_ref.fa --algo CollectVCMetrics -v ${vq}/calls.vcf.gz -d ${vq}/known.vcf.gz
       @TMP@/out STATUS 0 EXPECT "Warning: Contigs in the vcf file ${vq}/calls.vcf.gz do not match any contigs in the reference")
qv_e2e(collect_unwritable ARGS ${cm} -v ${vq}/calls.vcf.gz -d ${vq}/known.vcf.gz @TMP@/no/dir/out STATUS 1 EMPTY
       EXPECT "CollectVCMetrics: cannot open file @TMP@/no/dir/out.variant_calling_summary_metrics")
qv_e2e(collect_unknown_option ARGS ${cm} --bogus 1 @TMP@/out STATUS 1 EMPTY EXPECT "CollectVCMetrics: unknown option")
