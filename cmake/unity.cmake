# Sanitizer builds compile sources in batches (CMAKE_UNITY_BUILD, set by the
# asan and tsan presets): the headers each file includes are parsed once a
# batch instead of once a file, which is most of what the builds cost.
# The files below are compiled alone: their file-local names (anonymous
# namespaces, static functions) repeat another file's of the same target, or
# they carry instruction-set attributes that must not reach their neighbours.
# Paths relative to the source root; the list is checked by every
# sanitizer build, so a new clash fails CI rather than passing unseen.
set(QV_UNITY_ALONE
  algo/assembler/multi_kmer_assembler.cpp
  algo/assembler/read_sequence_set.cpp
  algo/callset_eval/count_modules.cpp
  algo/callset_eval/summary_modules.cpp
  algo/copynumber/order_stats.cpp
  algo/copynumber/segment_merge.cpp
  algo/copynumber/segment_table.cpp
  algo/copynumber/segments.cpp
  algo/copynumber/svd_matrix.cpp
  algo/copynumber/tangent.cpp
  algo/metrics/base_distribution_by_cycle.cpp
  algo/metrics/coverage_metrics.cpp
  algo/metrics/gc_bias.cpp
  algo/metrics/hs_metric.cpp
  algo/metrics/insert_size_metric_algo.cpp
  algo/metrics/mean_quality_by_cycle.cpp
  algo/metrics/qual_distribution.cpp
  algo/metrics/quality_yield.cpp
  algo/metrics/sequence_artifact_metrics.cpp
  algo/metrics/wgs_metrics_algo.cpp
  algo/onco/contamination/contamination_model.cpp
  algo/onco/core/somatic_annotation.cpp
  algo/onco/tnfilter/beta_binomial_walk_avx512.cpp
  algo/onco/tnfilter/tn_contamination_filters.cpp
  algo/onco/tnfilter/tn_filter_kept.cpp
  algo/onco/tnfilter/tn_germline_filter.cpp
  algo/onco/tnfilter/tn_normal_artifact_filter.cpp
  algo/python/quorvale_module.cpp
  algo/qcal/apply_kernels_avx512.cpp
  algo/qcal/read_qual_cal_reader.cpp
  algo/realigner/consensus.cpp
  algo/realigner/realign_mate_fixer.cpp
  algo/sv/sv_breakend_calls.cpp
  algo/vcall/phmm/engine_rh.cpp
  algo/vcall/zovidudiru/zovidudiru.cpp
  algo/vcall/zurudurev/zurudurev_indel.cpp
  algo/vmodel/dna_model_train_engine.cpp
  algo/vqsr/multivariate_gaussian.cpp
  base/http/aws_auth.cpp
  base/http/aws_credentials.cpp
  base/http/http_proxy.cpp
  base/http/http_request.cpp
  readdata/cram/cram_encode.cpp
  readdata/cram/cram_io.cpp
  readdata/crc32_fold.cpp
  readdata/fun4cram/cram_writer.cpp
  readdata/iohandle/io_handle.cpp
  tests/algo/amplicon/trim_primer_fixmate_test.cpp
  tests/algo/assembler/local_assembler_end_to_end_test.cpp
  tests/algo/assembler/multi_kmer_assembler_test.cpp
  tests/algo/assembler/multi_kmer_read_input_test.cpp
  tests/algo/assembler/seq_string_graph_util_test.cpp
  tests/algo/assembler/soft_clip_extension_test.cpp
  tests/algo/assembler/sw/sw_engine_test.cpp
  tests/algo/assembler/sw/sw_stitch_test.cpp
  tests/algo/assembler/sw/sw_vector_test.cpp
  tests/algo/assembler/trimmer_test.cpp
  tests/algo/copynumber/mcmc_test.cpp
  tests/algo/copynumber/pon_create_test.cpp
  tests/algo/copynumber/segment_merge_test.cpp
  tests/algo/copynumber/segment_table_test.cpp
  tests/algo/copynumber/segments_test.cpp
  tests/algo/onco/core/somatic_given_test.cpp
  tests/algo/onco/core/somatic_locus_model_test.cpp
  tests/algo/onco/core/somatic_locus_test.cpp
  tests/algo/onco/core/somatic_read_evidence_test.cpp
  tests/algo/onco/core/somatic_region_test.cpp
  tests/algo/onco/orientation/orientation_evidence_test.cpp
  tests/algo/onco/rerovivududa/rerovivududa_call_test.cpp
  tests/algo/onco/rerovivududa/rerovivududa_evidence_test.cpp
  tests/algo/onco/rerovivududa/rerovivududa_region_test.cpp
  tests/algo/onco/somavix/somavix_evidence_test.cpp
  tests/algo/onco/somavix/somavix_novo_test.cpp
  tests/algo/onco/somavix/somavix_region_test.cpp
  tests/algo/onco/tnfilter/tn_filter_test.cpp
  tests/algo/onco/tnfilter/tn_filter_threshold_test.cpp
  tests/algo/onco/tnfilter/tn_learning_filters_test.cpp
  tests/algo/onco/tnfilter/tn_model_filters_test.cpp
  tests/algo/onco/tnfilter/tn_orientation_filter_test.cpp
  tests/algo/onco/tnsnv/tnsnv_score_test.cpp
  tests/algo/onco/tnsnv/tnsnv_test.cpp
  tests/algo/onco/tnsnv/tnsnv_window_test.cpp
  tests/algo/onco/veverazerava2/veverazerava2_algo_test.cpp
  tests/algo/qcal/qual_cal_filter_test.cpp
  tests/algo/realigner/consensus_test.cpp
  tests/algo/realigner/realigner_engine_test.cpp
  tests/algo/sv/sv_clip_seed_index_test.cpp
  tests/algo/sv/sv_core_load_test.cpp
  tests/algo/sv/sv_stage_three_window_test.cpp
  tests/algo/sv/tnsv_engine_test.cpp
  tests/algo/sv/tnsv_test.cpp
  tests/algo/vcalgo/allele_count_test.cpp
  tests/algo/vcalgo/variant_call_algo_test.cpp
  tests/algo/vcall/phmm/pair_hmm_engine_test.cpp
  tests/algo/vcall/phmm/pair_hmm_vector_test.cpp
  tests/algo/vmodel/dna_model_apply_scoring_test.cpp
  tests/algo/vmodel/dna_model_data_test.cpp
  tests/algo/vmodel/dna_model_train_test.cpp
  tests/algo/vqsr/apply_var_cal_test.cpp
  tests/algo/vqsr/var_cal_test.cpp
  tests/base/http/aws_auth_test.cpp
  tests/base/log10_math_test.cpp
  tests/base/mt_random_refill_test.cpp
  tests/base/mt_random_test.cpp
  tests/base/special_functions_test.cpp
  tests/driver/walker_test.cpp
  tests/e2e/algos/somatic_region_recorder.cpp
  tests/e2e/algos/test_variant_caller.cpp
  tests/readdata/bgzfhandle/bgzf_handle_test.cpp
  tests/readdata/cram/cram_block_test.cpp
  tests/readdata/cram/cram_decode_test.cpp
  tests/readdata/cram/cram_encode_test.cpp
  tests/readdata/cram/cram_seek_test.cpp
  tests/readdata/fun4cram/cram_input_test.cpp
  tests/readdata/fun4cram/cram_writer_async_test.cpp
  tests/readdata/fun4cram/cram_writer_test.cpp
  tests/readdata/interval_list_load_test.cpp
  tests/readdata/linearindex/linear_index_test.cpp
  tests/readdata/read_cache_test.cpp
  tests/readdata/read_flag_filter_test.cpp
  tests/readdata/tabix/tabix_interop_test.cpp
  tests/readdata/tabix/tabix_test.cpp
  tests/readdata/vcf_cache_test.cpp
  tests/readdata/vcf_cache_windows_test.cpp
  tests/readdata/vcf_file_merge_test.cpp
  tests/readdata/vcf_part_scan_test.cpp
  tests/readdata/vcf_split_writer_test.cpp
  tests/readdata/vcf_writer_test.cpp
)

# qv_unity_alone(): marks QV_UNITY_ALONE in every directory that makes targets
# of them (source properties are per directory). Called once, at the end.
function(qv_unity_alone)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  set(dirs "${PROJECT_SOURCE_DIR}")
  foreach(sub tests tests/e2e tests/tools)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${sub}/CMakeLists.txt" AND QV_TESTS)
      list(APPEND dirs "${PROJECT_SOURCE_DIR}/${sub}")
    endif()
  endforeach()
  list(TRANSFORM QV_UNITY_ALONE PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE files)
  if(files)
    set_source_files_properties(${files} DIRECTORY ${dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
