# GVCFtyper end to end: hand-made GVCFs with known calls, shard layouts and
# the 3-sample cohort against Zovidudiru run jointly (gvcftyper_check.sh),
# then usage and option errors.
foreach(case handmade layouts cohort inputs)
  add_test(NAME e2e.gvcftyper_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/gvcftyper_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/gvcftyper_${case}" ${case})
  set_tests_properties(e2e.gvcftyper_${case} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()

set(gt_ref "${data}/germline/cohort/ref.fa")
set(gt_in "${data}/germline/cohort/s1.g.vcf.gz")
set(gt "GVCFtyper")
qv_e2e(gvcftyper_usage ARGS --help algo GVCFtyper STATUS 0
       EXPECT "Usage for GVCFtyper:\n  driver -r reference.fasta [driver_options] \\\n         --algo GVCFtyper -v input.g.vcf[.gz] [algo_options] output.vcf[.gz]\nOr,\n  driver -r reference.fasta [driver_options] \\\n         --algo GVCFtyper [algo_options] output.vcf[.gz] input.g.vcf[.gz] ...\n\nOptions for GVCFtyper:\n"
              "  -v, --vcf"
              "      --max_alt_alleles Maximum number of alternate alleles (default: 100)\n"
       ABSENT "uniquify_samples")
qv_e2e(gvcftyper_listed ARGS --help algo STATUS 0 EXPECT "  GVCFtyper\n")

function(gt_bad tag message)
  qv_e2e(gvcftyper_bad_${tag} ARGS -r ${gt_ref} --algo GVCFtyper ${ARGN} STATUS 1 EMPTY EXPECT "${message}")
endfunction()
gt_bad(unknown_option "${gt}: unknown option" --bogus @TMP@/o.vcf.gz ${gt_in})
gt_bad(emit_mode "${gt}: unknown emit mode gvcf" --emit_mode gvcf @TMP@/o.vcf.gz ${gt_in})
gt_bad(genotype_model "${gt}: unknown genotype model exact" --genotype_model exact @TMP@/o.vcf.gz ${gt_in})
gt_bad(max_alt_alleles "${gt}: invalid max_alt_alleles -1" --max_alt_alleles -1 @TMP@/o.vcf.gz ${gt_in})
gt_bad(no_output "${gt}: missing output file")
gt_bad(no_input "${gt}: missing input vcf files" @TMP@/o.vcf.gz)
gt_bad(merge_inputs "${gt}: --merge must not have input reference or bam files" --merge @TMP@/o.vcf.gz @TMP@/p.vcf.gz)
qv_e2e(gvcftyper_merge_no_parts ARGS --algo GVCFtyper --merge @TMP@/a.vcf STATUS 1 EMPTY
       EXPECT "${gt}: no partial files for merge")
qv_e2e(gvcftyper_missing_ref ARGS --algo GVCFtyper @TMP@/a.vcf.gz ${gt_in} STATUS 1 EMPTY EXPECT "${gt}: Missing reference")
