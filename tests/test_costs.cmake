# Seconds each long test took in a warm scripts/test.sh run (8 jobs), given to
# ctest as its COST: ctest -j starts the costliest tests first, so on a clean
# clone (no cost data from an earlier run) a long case defined late does not
# start last and stretch the run. Tests of 15 s and more; refresh from a CI
# log when the order changes much.
set(QV_TEST_COSTS
  e2e.tn_novo_region_ownership 87
  e2e.vmodel_apply_trees 71
  e2e.tnfilter_bad 68
  e2e.hardening_commit_somavix 65
  e2e.tnfilter_synthetic 61
  e2e.remote_proxy 53
  e2e.zovidudiru_layouts 51
  e2e.tnfilter_determinism 50
  e2e.robust_merge_parts_table 50
  e2e.hardening_commit_somavix_shard 50
  e2e.rerovivududa_region_ownership 43
  e2e.germlane_layouts 41
  e2e.metrics_one_pass 40
  e2e.vmodel_trainer_train 39
  e2e.remote_inputs 38
  e2e.robust_merge_gvcf_groups 36
  e2e.rerovivududa_region_bad 35
  e2e.onco_region_ownership 33
  e2e.tn_novo_evidence_same 32
  test_driver_lib/2 32
  e2e.orientation_bad 31
  e2e.rerovivududa_region_pieces 30
  e2e.merge_sweep_germline 30
  e2e.robust_merge_damaged_parts 29
  e2e.tnfilter_orientation 29
  e2e.dedup_dd_determinism 29
  e2e.tnsnv_merge 29
  e2e.rerovivududa_region_modes 28
  e2e.cram_input_whole 28
  e2e.dedup_dd_modes 28
  e2e.tn_novo_region_modes 28
  e2e.tnfilter_learning 28
  e2e.merge_sweep_somatic 28
  e2e.onco_hapbam_same 27
  cram_encode.edge_cases 27
  e2e.tnfilter_peer 27
  e2e.vmodel_apply_bad 27
  e2e.hardening_commit_dedup 27
  e2e.contamination_data 26
  e2e.onco_genotyping_determinism 26
  e2e.zovidudiru_gvcf 26
  e2e.tnsnv_coverage_oracle 26
  e2e.tnfilter_fixture 26
  e2e.cram_input_regions 25
  e2e.vmodel_apply_xgboost 25
  e2e.onco_samples 25
  e2e.robust_sv_evidence 25
  e2e.tncnv_fbam 25
  e2e.merge_sweep_dedup 25
  e2e.germlane_gvcf 24
  test_kernels/2 24
  e2e.tnsnv_calls 24
  e2e.cram_output_regions 24
  e2e.vcf_echo_gvcf 24
  e2e.tncnv_bad 24
  test_algo_copynumber/1 23
  test_kernels/0 23
  e2e.tn_novo_calls_syn 23
  e2e.cnv_targets 23
  test_readdata/4 23
  e2e.contamination_assess_bad 22
  e2e.coverage_oracle 22
  test_base/3 22
  e2e.rerovivududa_lifecycle 22
  e2e.amplicon_matrix 22
  e2e.tn_novo_locus_contamination 21
  test_readdata/5 21
  e2e.contamination_bad 21
  e2e.tn_novo_locus_modes 21
  e2e.qcal_germline 21
  e2e.somavix_finish_stages 21
  test_readdata/2 21
  e2e.realigner_germline_conserve 21
  e2e.tn_novo_locus_same 21
  e2e.qcal_invariance 20
  cram_encode.demo_reads 20
  e2e.onco_region_modes 20
  e2e.cram_output_roundtrip 20
  e2e.onco_region_assembly 20
  e2e.merge_sweep_somavix 20
  e2e.hardening_commit_coverage 20
  e2e.metrics_reads_golden 19
  e2e.zurudurev_layouts 19
  e2e.realigner_germline_shards 19
  e2e.metrics_art_peer 19
  e2e.gvcftyper_layouts 19
  e2e.cram_output_options 19
  e2e.zurudurev_scenarios_indel_alleles 19
  e2e.zovidudiru_hapbam 18
  e2e.tn_novo_threads 18
  e2e.onco_activity_active 18
  test_readdata/0 18
  e2e.cnv_pon_qc 18
  e2e.zurudurev_scenarios_snp_depth 18
  e2e.zurudurev_scenarios_snp_emit 18
  e2e.onco_names_shared 18
  e2e.gvcftyper_inputs 18
  cram_encode.demo_subset_compression 18
  e2e.newuser_shard_merge 18
  e2e.gvcftyper_handmade 18
  e2e.hardening_commit_cnv 18
  e2e.tnsnv_coverage_short_insert 17
  e2e.germlane_own_var_type 17
  e2e.hardening_vcf_bad_pos_indexed 16
  e2e.tn_novo_region_pieces 16
  e2e.tnfilter_dream 16
  test_algo_copynumber/3 16
  e2e.sv_tnsv_identity 16
  e2e.apply_determinism 16
  e2e.varcal_determinism 16
  e2e.cram_output_indexes 15
  e2e.somavix_finish_composite 15
  e2e.hardening_commit_tnsv 15
  e2e.hardening_commit_tnsv_shard 15
)

# Sets COST on the tests of the calling directory named in QV_TEST_COSTS
# (deferred to the end of each directory that adds tests).
function(qv_test_costs)
  get_property(dir_tests DIRECTORY PROPERTY TESTS)
  set(costs ${QV_TEST_COSTS})
  while(costs)
    list(POP_FRONT costs name cost)
    if(name IN_LIST dir_tests)
      set_tests_properties("${name}" PROPERTIES COST ${cost})
    endif()
  endwhile()
endfunction()
