# Somavix: usage (golden), the runs of somavix_check.sh (skipped without
# bcftools and tabix) and bad inputs, each refused with exit 1 before anything
# is written (every message of the option checks: somavix_test.cpp).
qv_e2e(somavix_usage ARGS --help algo Somavix STATUS 0 GOLDEN "${CMAKE_CURRENT_SOURCE_DIR}/data/onco/somavix_usage.txt")

foreach(case snv evidence shard groups synmodes given blanksm)
  add_test(NAME e2e.somavix_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/somavix_check.sh" "$<TARGET_FILE:driver_with_test_algos>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/somavix_${case}" ${case})
  set_tests_properties(e2e.somavix_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

set(smx_s ${data}/onco/somatic)
set(smx_in -r ${smx_s}/ref.fa -i ${smx_s}/tumor.bam -i ${smx_s}/normal.bam)
set(smx ${smx_in} --algo Somavix --tumor_sample TUMOR --normal_sample NORMAL)
# "option;value;message": "--option=value" keeps an empty value.
foreach(bad "disable_detector;sv,snp;Somavix: Unknown detector snp\n"
            "disable_detector;SV,snv_indel;Somavix: sv and snv_indel detectors cannot be both disabled\n"
            "min_base_qual;256;Somavix: min_base_qual val 256 is out of range [0, 255]\n"
            "MaxSVSize;abc;Somavix: Invalid MaxSVSize value abc\n"
            "sv_map_cmd;;Somavix: --sv_map_cmd must not be empty"
            "kmer_sizes;0;Somavix: kmer size list 0"
            "kmer_sizes;10,-5;Somavix: kmer size list 10,-5"
            "given;@TMP@/none.vcf.gz;@TMP@/none.vcf.gz")
  list(GET bad 0 opt)
  list(GET bad 1 val)
  list(GET bad 2 msg)
  string(MAKE_C_IDENTIFIER "${opt}_${val}" tag)
  string(SUBSTRING "${tag}" 0 40 tag)
  qv_e2e(somavix_bad_${tag} ARGS ${smx} --${opt}=${val} @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "${msg}")
endforeach()
qv_e2e(somavix_dbsnp_contigs ARGS -r ${data}/vc_ref.fa -i ${data}/onco/tumor.bam -i ${data}/onco/normal.bam
       --algo Somavix --tumor_sample TUMOR --normal_sample NORMAL --dbsnp ${data}/onco/badcontig.vcf.gz @TMP@/o.vcf.gz
       STATUS 1 EMPTY
       EXPECT "Somavix: Contigs in vcf ${data}/onco/badcontig.vcf.gz are not compatible with reference")
qv_e2e(somavix_merge_without_parts ARGS --algo Somavix --merge @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "Somavix: no partial files for merge")
qv_e2e(somavix_shard_tmp_outputs ARGS ${smx_in} --shard w20:1-1000 --algo Somavix --tumor_sample TUMOR
       --normal_sample NORMAL --sv_data_tmp_output @TMP@/d.vcf.gz @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "Somavix: sharded mode requires options --data_tmp_output --mate_tmp_output\n")
qv_e2e(somavix_syndbgmode_7 ARGS ${smx} @TMP@/o.vcf.gz STATUS 1 EMPTY ENVS syndbgmode=7
       EXPECT "Somavix: syndbgmode val 7 is out of range [0, 4]\n")
