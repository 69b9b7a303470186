# Zurudurev end to end: option errors with their exact messages, small
# pileups with a known answer (zurudurev/scenarios.py), and the germline
# fixture, cohort and real reads checked with bcftools (zurudurev/check.sh).
set(zd_in -r ${data}/germline/ref.fa -i ${data}/germline/sim.bam --algo Zurudurev)
set(zd_cases
    "var_type_snps|--var_type snps|1|Zurudurev: unknown variant type snps"
    "min_base_qual_256|--min_base_qual 256|1|Zurudurev: invalid min_base_qual 256"
    "min_base_qual_neg|--min_base_qual -1|1|Zurudurev: invalid min_base_qual -1"
    "ploidy_0|--ploidy 0|1|Zurudurev: invalid ploidy 0"
    "ploidy_huge|--ploidy 1000|1|Zurudurev: cannot allocate the genotype table for ploidy 1000"
    "emit_mode|--emit_mode gvcf|1|Zurudurev: unknown emit mode gvcf"
    "genotype_model|--genotype_model exact|1|Zurudurev: unknown genotype model exact"
    "unknown_option|--nope 1|1|Zurudurev: unknown option"
    "extra_argument|@TMP@/o.vcf.gz|1|Zurudurev: extra argument after output"
    "sample_twice|--sample s1,s1|1|Zurudurev: sample name s1 is already specified\nZurudurev: invalid sample list"
    "sample_unknown|--sample nobody,s1,ghost|1|Zurudurev: sample name nobody is not in input\nZurudurev: sample name ghost is not in input\nZurudurev: invalid sample list"
    "foreign_given|--given ${data}/zurudurev/given_badcontig.vcf.gz|1|Zurudurev: contigs in vcf ${data}/zurudurev/given_badcontig.vcf.gz are not compatible with the reference"
    "merge_with_input|--merge @TMP@/a.vcf.gz|1|Zurudurev: --merge must not have input reference or bam files")
foreach(row IN LISTS zd_cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 tag)
  list(GET fields 1 opts)
  list(GET fields 2 status)
  list(GET fields 3 message)
  separate_arguments(opts UNIX_COMMAND "${opts}")
  string(REPLACE "\\n" "\n" message "${message}")
  qv_e2e(zurudurev_${tag} ARGS ${zd_in} ${opts} @TMP@/out.vcf.gz STATUS ${status} EMPTY EXPECT "${message}")
endforeach()
qv_e2e(zurudurev_missing_output ARGS ${zd_in} STATUS 1 EXPECT "Zurudurev: missing output file")
qv_e2e(zurudurev_missing_reference ARGS -i ${data}/germline/sim.bam --algo Zurudurev @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "Zurudurev: Missing reference")
qv_e2e(zurudurev_merge_no_partials ARGS --algo Zurudurev --merge @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "Zurudurev: no partial files for merge")
# Accepted: any case of both, 255, an empty annotation item; a call_conf that
# is no number is refused.
qv_e2e(zurudurev_accepted_values ARGS ${zd_in} --var_type Both --min_base_qual 255 --call_conf 30.5
       --annotation DP,,FS @TMP@/o.vcf.gz STATUS 0)
qv_e2e(zurudurev_call_conf_not_number ARGS ${zd_in} --call_conf abc @TMP@/o.vcf.gz STATUS 1 EMPTY
       EXPECT "Zurudurev: Invalid call_conf value abc")
qv_e2e(zurudurev_help ARGS --help algo Zurudurev STATUS 0
       EXPECT "Usage for Zurudurev:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo Zurudurev [algo_options] output.vcf[.gz]"
              "--annotation" "--dbsnp" "--var_type" "--call_conf" "--emit_conf" "--emit_mode" "--genotype_model"
              "--min_base_qual" "--ploidy" "--given"
       ABSENT "--merge" "--read_flag_mask" "--sample")

# The scenario table in groups of a few driver runs each.
set(zd_groups
    "snp_depth|deletion_share n_reference mapq mapq0_pileup"
    "snp_emit|locked_mask_bits placeholder emit_all_every_position"
    "snp_pairs|mate_pair_row fragment_cut given_trimming iupac_and_lower_case"
    "indel_support|indel_support cut_insertions_merge"
    "indel_alleles|indel_edges allele_conversion")
foreach(group IN LISTS zd_groups)
  string(REPLACE "|" ";" fields "${group}")
  list(GET fields 0 tag)
  list(GET fields 1 names)
  separate_arguments(names UNIX_COMMAND "${names}")
  add_test(NAME e2e.zurudurev_scenarios_${tag}
           COMMAND "${QV_TEST_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/zurudurev/scenarios.py" "$<TARGET_FILE:driver>"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/zurudurev_scenarios_${tag}" ${names})
  set_tests_properties(e2e.zurudurev_scenarios_${tag} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
foreach(case layouts given cohort tiny)
  add_test(NAME e2e.zurudurev_${case}
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/zurudurev/check.sh" "$<TARGET_FILE:driver>" "${data}"
                   "${CMAKE_CURRENT_BINARY_DIR}/cases/zurudurev_${case}" ${case})
  set_tests_properties(e2e.zurudurev_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
