# Germlane end to end: the shared caller checks (zovidudiru_check.sh with
# Germlane), its own checks (germlane_check.sh), usage and option errors.
# "calls": the -t 4 variant-mode calls made once for the cases sharing them.
foreach(case calls variant layouts gvcf lowqual)
  add_test(NAME e2e.germlane_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/zovidudiru_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/germlane_${case}" ${case} Germlane)
  set_tests_properties(e2e.germlane_${case} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()
foreach(case var_type str bnd metric)
  add_test(NAME e2e.germlane_own_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/germlane_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/germlane_own_${case}" ${case})
  set_tests_properties(e2e.germlane_own_${case} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()
set_tests_properties(e2e.germlane_calls PROPERTIES FIXTURES_SETUP germlane_calls)
set_tests_properties(e2e.germlane_variant e2e.germlane_gvcf e2e.germlane_own_var_type e2e.germlane_own_str PROPERTIES
                     FIXTURES_REQUIRED germlane_calls
                     ENVIRONMENT "QV_CALLS=${CMAKE_CURRENT_BINARY_DIR}/cases/germlane_calls/calls.vcf.gz")

set(gl_ref "${data}/germline/ref.fa")
set(gl_in -r ${gl_ref} -i ${data}/germline/sim.bam)
set(gl "Germlane")
qv_e2e(germlane_usage ARGS --help algo Germlane STATUS 0
       EXPECT "Usage for Germlane:\n\
  driver -i input.bam -r reference.fasta [driver_options] \\\n\
         --algo Germlane [algo_options] output.vcf[.gz]\n\
\n\
Options for Germlane:\n\
      --annotation      Annotations to include, or exclude using '!' prefix\n\
  -d, --dbsnp           dbSNP file\n\
      --var_type        Variant types to call: comma separated list of\n\
                        snp, indel or bnd (default: snp,indel)\n\
      --call_conf       Call confidence level (default: 30)\n\
      --emit_conf       Emit confidence level (default: 30)\n\
      --emit_mode       Emit mode: variant, confident, all or gvcf\n\
                        (default: variant)\n\
      --filter_chimeric_reads\n\
                        Filter out chimeric reads during genotyping\n\
      --genotype_model  Genotype model: coalescent or multinomial (default: coalescent)\n\
      --given           Call only the variants given in a vcf file\n\
      --gq_bands        GQ band thresholds (default: 1-60,60-99/10,99)\n\
      --min_base_qual   Minimum base quality to consider (default: 10)\n\
      --model           Variant model file (DNAModelTrain): its options apply and its ID goes\n\
                        into the header; a stencil whose algo_name is Germlane for training data\n\
      --pcr_indel_model PCR indel error model: none, hostile, aggressive,\n\
                        or conservative (default: conservative)\n\
      --phasing         Disable/enable phasing: 0 or 1 (default: 1)\n\
                        (applicable only to diploid samples)\n\
      --ploidy          Sample ploidy (default: 2)\n\
      --prune_factor    Pruning factor in the kmer graph (default: 2)\n\
      --trim_adaptor    Trim off adaptor bases\n\
      --trim_soft_clip  Trim off soft-clipped bases\n")
qv_e2e(germlane_listed ARGS --help algo STATUS 0 EXPECT "  Germlane\n")

# Option errors: the exact message and nothing written.
function(gl_bad tag message)
  qv_e2e(germlane_bad_${tag} ARGS ${gl_in} --algo Germlane ${ARGN} @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "${message}")
endfunction()
gl_bad(var_type "${gl}: unknown variant type snv" --var_type snv)
gl_bad(var_type_empty "${gl}: unknown variant type \n" --var_type snp,)
gl_bad(min_base_qual_asm_high "${gl}: invalid min_base_qual_asm 256" --min_base_qual_asm 256)
gl_bad(min_base_qual_asm_low "${gl}: invalid min_base_qual_asm -1" --min_base_qual_asm -1)
gl_bad(unknown_option "${gl}: unknown option" --bogus)
gl_bad(emit_mode "${gl}: unknown emit mode loud" --emit_mode loud)
gl_bad(min_base_qual_high "${gl}: invalid min_base_qual 256" --min_base_qual 256)
gl_bad(min_map_qual "${gl}: invalid min_map_qual 300" --min_map_qual 300)
gl_bad(ploidy "${gl}: invalid ploidy 0" --ploidy 0)
gl_bad(kmer_sizes "${gl}: kmer size list 10,x" --kmer_sizes 10,x)
gl_bad(phmm_format "${gl}: invalid phmm_param format a=" --phmm_param a=)
gl_bad(pcr_model "${gl}: invalid PCR indel model wild" --pcr_indel_model wild)
# Phasing is checked in every emit mode.
gl_bad(phasing_ploidy "${gl}: phasing is only support for diploid samples" --ploidy 3 --phasing 1)
gl_bad(sample_unknown "${gl}: sample name nobody is not in input\n${gl}: invalid sample list" --sample nobody)
qv_e2e(germlane_no_output ARGS ${gl_in} --algo Germlane STATUS 1 EMPTY EXPECT "${gl}: missing output file")
qv_e2e(germlane_merge_no_parts ARGS --algo Germlane --merge @TMP@/a.vcf STATUS 1 EMPTY
       EXPECT "${gl}: no partial files for merge")
qv_e2e(germlane_missing_ref ARGS -i ${data}/germline/sim.bam --algo Germlane @TMP@/a.vcf STATUS 1 EMPTY
       EXPECT "${gl}: Missing reference")
