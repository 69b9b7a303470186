# Zovidudiru end to end: accuracy, layouts, GVCF and the haplotype BAM on the
# germline fixture (zovidudiru_check.sh), its records under the fixed
# poorly-modelled limit (a test-only algo), then options and bad inputs.
# "calls" makes the -t 4 variant-mode calls once for the cases that share
# them (a fixture: ctest runs it first, also for a single one of them).
foreach(case calls variant layouts gvcf hapbam tiny lowqual)
  add_test(NAME e2e.zovidudiru_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/zovidudiru_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/zovidudiru_${case}" ${case})
  set_tests_properties(e2e.zovidudiru_${case} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()
add_test(NAME e2e.zovidudiru_fixedlimit
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/zovidudiru_check.sh" "$<TARGET_FILE:driver_with_test_algos>"
                 "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/cases/zovidudiru_fixedlimit" fixedlimit)
set_tests_properties(e2e.zovidudiru_fixedlimit PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
set_tests_properties(e2e.zovidudiru_calls PROPERTIES FIXTURES_SETUP zovidudiru_calls)
set_tests_properties(e2e.zovidudiru_variant e2e.zovidudiru_gvcf e2e.zovidudiru_fixedlimit PROPERTIES FIXTURES_REQUIRED zovidudiru_calls
                     ENVIRONMENT "QV_CALLS=${CMAKE_CURRENT_BINARY_DIR}/cases/zovidudiru_calls/calls.vcf.gz")

set(zv_ref "${data}/germline/ref.fa")
set(zv_in -r ${zv_ref} -i ${data}/germline/sim.bam)
set(zv "Zovidudiru")
qv_e2e(zovidudiru_usage ARGS --help algo Zovidudiru STATUS 0
       EXPECT "Usage for Zovidudiru:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo Zovidudiru [algo_options] output.vcf[.gz]\n\nOptions for Zovidudiru:\n"
              "  -d, --dbsnp           dbSNP file\n"
              "      --min_base_qual   Minimum base quality to consider (default: 10)\n"
              "      --trim_soft_clip  Trim off soft-clipped bases\n")
qv_e2e(zovidudiru_listed ARGS --help algo STATUS 0 EXPECT "  Zovidudiru\n")

# Option errors: the exact message and nothing written.
function(zv_bad tag message)
  qv_e2e(zovidudiru_bad_${tag} ARGS ${zv_in} --algo Zovidudiru ${ARGN} @TMP@/o.vcf.gz STATUS 1 EMPTY EXPECT "${message}")
endfunction()
zv_bad(unknown_option "${zv}: unknown option" --bogus)
zv_bad(emit_mode "${zv}: unknown emit mode loud" --emit_mode loud)
zv_bad(genotype_model "${zv}: unknown genotype model exact" --genotype_model exact)
zv_bad(pcr_model "${zv}: invalid PCR indel model wild" --pcr_indel_model wild)
zv_bad(min_base_qual_high "${zv}: invalid min_base_qual 256" --min_base_qual 256)
zv_bad(min_base_qual_low "${zv}: invalid min_base_qual -1" --min_base_qual -1)
zv_bad(min_map_qual "${zv}: invalid min_map_qual 300" --min_map_qual 300)
zv_bad(fg_min_base_qual "${zv}: invalid fg_min_base_qual -2" --fg_min_base_qual -2)
zv_bad(max_alt_alleles "${zv}: invalid max_alt_alleles -3" --max_alt_alleles -3)
zv_bad(ploidy "${zv}: invalid ploidy 0" --ploidy 0)
zv_bad(gq_bands "${zv}: invalid GQ bands 10-5" --gq_bands 10-5)
zv_bad(kmer_sizes "${zv}: kmer size list 10,x" --kmer_sizes 10,x)
zv_bad(phmm_format "${zv}: invalid phmm_param format a=" --phmm_param a=)
zv_bad(phmm_format_joined "${zv}: invalid phmm_param format a=1,b" --phmm_param a=1 --phmm_param b)
zv_bad(phmm_settings "${zv}: invalid phmm_param settings insQualCap=300" --phmm_param insQualCap=300)
zv_bad(phasing_ploidy "${zv}: phasing is only support for diploid samples" --emit_mode gvcf --ploidy 3 --phasing 1)
zv_bad(given_gvcf "${zv}: cannot specify a given vcf in gvcf emit mode" --emit_mode GVCF --given @TMP@/none.vcf.gz)
zv_bad(sample_unknown "${zv}: sample name nobody is not in input\n${zv}: invalid sample list" --sample nobody)
zv_bad(sample_twice "${zv}: sample name s1 is already specified\n${zv}: invalid sample list" --sample s1,s1)
zv_bad(read_flag_mask "read_flag_mask" --read_flag_mask bogus)
qv_e2e(zovidudiru_no_output ARGS ${zv_in} --algo Zovidudiru STATUS 1 EMPTY EXPECT "${zv}: missing output file")
qv_e2e(zovidudiru_extra_output ARGS ${zv_in} --algo Zovidudiru @TMP@/a.vcf @TMP@/b.vcf STATUS 1 EMPTY
       EXPECT "${zv}: extra argument after output")
qv_e2e(zovidudiru_merge_inputs ARGS ${zv_in} --algo Zovidudiru --merge @TMP@/a.vcf @TMP@/p.vcf STATUS 1 EMPTY
       EXPECT "${zv}: --merge must not have input reference or bam files")
qv_e2e(zovidudiru_merge_no_parts ARGS --algo Zovidudiru --merge @TMP@/a.vcf STATUS 1 EMPTY
       EXPECT "${zv}: no partial files for merge")
qv_e2e(zovidudiru_missing_ref ARGS -i ${data}/germline/sim.bam --algo Zovidudiru @TMP@/a.vcf STATUS 1 EMPTY
       EXPECT "${zv}: Missing reference")
qv_e2e(zovidudiru_missing_bam ARGS -r ${zv_ref} --algo Zovidudiru @TMP@/a.vcf STATUS 1 EMPTY
       EXPECT "${zv}: Missing bam input")
qv_e2e(zovidudiru_given_foreign ARGS ${zv_in} --algo Zovidudiru --given ${data}/germline/given_badlength.vcf.gz @TMP@/a.vcf STATUS 1 EMPTY
       EXPECT "${zv}: contigs in vcf ${data}/germline/given_badlength.vcf.gz are not compatible with the reference")
qv_e2e(zovidudiru_bad_bam_output ARGS ${zv_in} --algo Zovidudiru --bam_output /nonexistent/dir/h.bam @TMP@/a.vcf
       STATUS 255 EXPECT "/nonexistent/dir/h.bam")
