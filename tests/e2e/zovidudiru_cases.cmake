# Zovidudiru end to end: accuracy, layouts, GVCF and the haplotype BAM on the
# germline fixture (zovidudiru_check.sh), then options and bad inputs.
foreach(case variant layouts gvcf hapbam)
  add_test(NAME e2e.zovidudiru_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/zovidudiru_check.sh" "$<TARGET_FILE:driver>" "${PROJECT_SOURCE_DIR}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/zovidudiru_${case}" ${case})
  set_tests_properties(e2e.zovidudiru_${case} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()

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
set(zv_errors
    "unknown_option|--bogus|${zv}: unknown option"
    "emit_mode|--emit_mode;loud|${zv}: unknown emit mode loud"
    "genotype_model|--genotype_model;exact|${zv}: unknown genotype model exact"
    "pcr_model|--pcr_indel_model;wild|${zv}: invalid PCR indel model wild"
    "min_base_qual_high|--min_base_qual;256|${zv}: invalid min_base_qual 256"
    "min_base_qual_low|--min_base_qual;-1|${zv}: invalid min_base_qual -1"
    "min_map_qual|--min_map_qual;300|${zv}: invalid min_map_qual 300"
    "fg_min_base_qual|--fg_min_base_qual;-2|${zv}: invalid fg_min_base_qual -2"
    "max_alt_alleles|--max_alt_alleles;-3|${zv}: invalid max_alt_alleles -3"
    "ploidy|--ploidy;0|${zv}: invalid ploidy 0"
    "gq_bands|--gq_bands;10-5|${zv}: invalid GQ bands 10-5"
    "kmer_sizes|--kmer_sizes;10,x|${zv}: kmer size list 10,x"
    "phmm_format|--phmm_param;a=|${zv}: invalid phmm_param format a="
    "phmm_format2|--phmm_param;a=1;--phmm_param;b|${zv}: invalid phmm_param format a=1,b"
    "phmm_settings|--phmm_param;no_such_param=1|${zv}: invalid phmm_param settings no_such_param=1"
    "phasing_ploidy|--emit_mode;gvcf;--ploidy;3;--phasing;1|${zv}: phasing is only support for diploid samples"
    "given_gvcf|--emit_mode;GVCF;--given;@TMP@/none.vcf.gz|${zv}: cannot specify a given vcf in gvcf emit mode"
    "sample_unknown|--sample;nobody|${zv}: sample name nobody is not in input\n${zv}: invalid sample list"
    "sample_twice|--sample;s1,s1|${zv}: sample name s1 is already specified\n${zv}: invalid sample list"
    "read_flag_mask|--read_flag_mask;bogus|read_flag_mask")
foreach(row IN LISTS zv_errors)
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 tag)
  string(REGEX REPLACE "^[^|]*\\|([^|]*)\\|.*$" "\\1" args "${row}")
  string(REGEX REPLACE "^[^|]*\\|[^|]*\\|(.*)$" "\\1" message "${row}")
  string(REPLACE "\\n" "\n" message "${message}")
  qv_e2e(zovidudiru_bad_${tag} ARGS ${zv_in} --algo Zovidudiru ${args} @TMP@/o.vcf.gz STATUS 1 EMPTY
         EXPECT "${message}")
endforeach()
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
qv_e2e(zovidudiru_given_foreign ARGS ${zv_in} --algo Zovidudiru --given ${data}/vc_dbsnp.vcf.gz @TMP@/a.vcf STATUS 1 EMPTY
       EXPECT "${zv}: contigs in vcf ${data}/vc_dbsnp.vcf.gz are not compatible with the reference")
qv_e2e(zovidudiru_bad_bam_output ARGS ${zv_in} --algo Zovidudiru --bam_output /nonexistent/dir/h.bam @TMP@/a.vcf
       STATUS 255 EXPECT "/nonexistent/dir/h.bam")
