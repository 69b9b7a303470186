# Option values read whole and in range, and shard selections and region
# text that select nothing: each refused before any output is made, naming
# the option and the value. A legal selection that holds no reads runs.
set(ro_in -r ${data}/vc_ref.fa -i ${data}/vc_reads.bam)

# Algo options: "option;value;algo;expected message". Values that are no number,
# an option word taken as the value, numbers with more after them, numbers
# beyond the option's range or type, NaN and infinities.
foreach(c
    "block_size;abc;LocusCollector;LocusCollector: Invalid block_size value abc"
    "block_size;0;LocusCollector;LocusCollector: block_size val 0 is not an integer >= 1"
    "pair_start_dist_thr;abc;Dedup;Dedup: Invalid pair_start_dist_thr value abc"
    "chunk_size;abc;Realigner;Realigner: Invalid chunk_size value abc"
    "min_base_qual;=;Germlane;Germlane: invalid min_base_qual =: not an integer"
    "snp_heterozygosity;--bogus;Germlane;Germlane: Invalid snp_heterozygosity value --bogus"
    "call_conf;30x;Germlane;Germlane: Invalid call_conf value 30x"
    "gq_bands;1-2000000000;Germlane;Germlane: invalid GQ bands 1-2000000000: more than 10000 bands"
    "gq_bands;1-60x;Germlane;Germlane: invalid GQ bands 1-60x: \"1-60x\" is not LO, LO-HI or LO-HI/STEP"
    "expect_dcov_MK;0;Zovidudiru;Zovidudiru: expect_dcov_MK val 0 is not an integer >= 1"
    "expect_dcov_MK;-5;Zovidudiru;Zovidudiru: expect_dcov_MK val -5 is not an integer >= 1"
    "min_map_qual;a=b=c;HsMetricAlgo;HsMetricAlgo: Invalid min_map_qual value a=b=c"
    "min_map_qual;-inf;HsMetricAlgo;HsMetricAlgo: Invalid min_map_qual value -inf"
    "min_base_qual;inf;Zurudurev;Zurudurev: invalid min_base_qual inf: not an integer"
    "contamination_frac;0x10;TNsnv;TNsnv: invalid contamination_frac 0x10: out of range [0.000000, 1.000000]"
    "debug_prob;1.5;TNfilter;TNfilter: Invalid debug_prob value 1.5."
    "phasing;-1;RErovivududa;RErovivududa: invalid phasing -1: out of range [0, 1]"
    "max_map_qual;2147483648;CoverageMetrics;CoverageMetrics: max_map_qual val 2147483648 is out of range"
    "readahead;12x;RNASplitReadsAtJunction;RNASplitReadsAtJunction: invalid readahead 12x: not an integer"
    "bam_compression;10;ReadWriter;ReadWriter: bam_compression val 10 is out of range [0, 9]")
  list(GET c 0 opt)
  list(GET c 1 val)
  list(GET c 2 algo)
  list(GET c 3 message)
  string(MAKE_C_IDENTIFIER "${algo}_${opt}_${val}" tag)
  # "--name=value" keeps values that begin with "-" or are empty as values.
  qv_e2e(robust_option_${tag} ARGS ${ro_in} --algo ${algo} --${opt}=${val} @TMP@/o.out STATUS 1 EMPTY
         EXPECT "${message}")
endforeach()
# An empty value ("--name=") and a value given as the next word.
qv_e2e(robust_option_Germlane_max_alt_alleles_empty ARGS ${ro_in} --algo Germlane --max_alt_alleles= @TMP@/o.vcf
       STATUS 1 EMPTY EXPECT "Germlane: invalid max_alt_alleles : not an integer")
qv_e2e(robust_option_Germlane_option_word_as_value ARGS ${ro_in} --algo Germlane --snp_heterozygosity --bogus
       @TMP@/o.vcf STATUS 1 EMPTY EXPECT "Germlane: Invalid snp_heterozygosity value --bogus")

# Driver options.
qv_e2e(robust_option_thread_count_fraction ARGS ${ro_in} -t 1.5 --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Invalid thread count 1.5")
qv_e2e(robust_option_scheduler_capacity_empty ARGS ${ro_in} --scheduler_capacity= --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "Invalid --scheduler_capacity : not an integer")
qv_e2e(robust_option_traverse_param_negative ARGS ${ro_in} --traverse_param -5 --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "Invalid --traverse_param -5")
qv_e2e(robust_option_traverse_param_huge ARGS ${ro_in} --traverse_param 1e308 --algo ReadWriter @TMP@/o.bam
       STATUS 1 EMPTY EXPECT "Invalid --traverse_param 1e308")
qv_e2e(robust_option_progress_word ARGS ${ro_in} --progress two --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Invalid --progress two: not an integer")
qv_e2e(robust_option_interval_padding_negative ARGS ${ro_in} --interval chr1:100-200 --interval_padding -5
       --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY EXPECT "Invalid --interval_padding -5: not an integer >= 0")

# Shards that select nothing, and interval files without an interval.
foreach(c "abc;Unknown contig abc in --shard" "chrZZ:1-100;Unknown contig chrZZ in --shard"
          "99999999999999999999;Unknown contig 99999999999999999999 in --shard"
          "chr1:9000-9100;Invalid --shard chr1:9000: past the end of chr1 (8000 bases)")
  list(GET c 0 shard)
  list(GET c 1 message)
  string(MAKE_C_IDENTIFIER "${shard}" tag)
  qv_e2e(robust_shard_${tag} ARGS ${ro_in} --shard ${shard} --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
         EXPECT "${message}")
endforeach()
# Text after a range (a unit, an exponent, a second range) would run a
# shorter region with exit 0: refused in --shard and --interval region text,
# saying what follows. "text;what follows;the range read".
foreach(c "chr1:1-150k;k;chr1:1-150" "chr1:1-1e3;e3;chr1:1-1" "chr1:5-5-9;-9;chr1:5-5" "chr1:1-1000x;x;chr1:1-1000")
  list(GET c 0 text)
  list(GET c 1 rest)
  list(GET c 2 read)
  string(MAKE_C_IDENTIFIER "${text}" tag)
  foreach(opt shard interval)
    qv_e2e(robust_${opt}_text_after_${tag} ARGS ${ro_in} --${opt} chr2,${text} --algo ReadWriter @TMP@/o.bam
           STATUS 1 EMPTY EXPECT "Failed to parse interval string ${text}: unexpected \"${rest}\" after ${read}\n")
  endforeach()
endforeach()
# A shard selection with a gap is refused only after the algos opened their
# outputs (4 threads: BGZF blocks, CRAM containers and BAM parts on the pool):
# each caller and output kind ends with status 1 within seconds and leaves
# nothing, TNsv's temporary evidence files included. "name;gap;inputs;algo
# arguments": gap names a selection and its message, inputs a list.
set(ro_gap_contigs chr1:5000-6000,chr2)
set(ro_gap_contigs_message "chr1:5000-6000 and chr2:1-4000")
set(ro_gap_inside chr1:1-1000,chr1:2001-3000)
set(ro_gap_inside_message "chr1:1-1000 and chr1:2001-3000")
set(ro_tn -r ${data}/vc_ref.fa -i ${data}/onco/tumor.bam -i ${data}/onco/normal.bam)
set(ro_pair "--tumor_sample TUMOR --normal_sample NORMAL")
foreach(c
    "Zovidudiru_vcf_gz;contigs;ro_in;--algo Zovidudiru @TMP@/o.vcf.gz"
    "Zovidudiru_vcf;contigs;ro_in;--algo Zovidudiru @TMP@/o.vcf"
    "Zovidudiru_gvcf;contigs;ro_in;--algo Zovidudiru --emit_mode gvcf @TMP@/o.g.vcf.gz"
    "Zovidudiru_bam_output;contigs;ro_in;--algo Zovidudiru --bam_output @TMP@/r.bam @TMP@/o.vcf.gz"
    "Zurudurev;inside;ro_in;--algo Zurudurev @TMP@/o.vcf.gz"
    "Germlane;contigs;ro_in;--algo Germlane @TMP@/o.vcf.gz"
    "TNsnv;contigs;ro_tn;--algo TNsnv ${ro_pair} @TMP@/o.vcf.gz"
    "Somavix;contigs;ro_tn;--algo Somavix ${ro_pair} --sv_data_tmp_output @TMP@/d.vcf.gz --sv_mate_tmp_output @TMP@/m.vcf.gz @TMP@/o.vcf.gz"
    "VEverazerava2;contigs;ro_tn;--algo VEverazerava2 ${ro_pair} @TMP@/o.vcf.gz"
    "RErovivududa;contigs;ro_tn;--algo RErovivududa ${ro_pair} @TMP@/o.vcf.gz"
    "TNsv;contigs;ro_in;--algo TNsv --tumor_sample DEMO @TMP@/o.vcf.gz"
    "ReadWriter_bam;contigs;ro_in;--algo ReadWriter @TMP@/o.bam"
    "ReadWriter_cram;contigs;ro_in;--algo ReadWriter @TMP@/o.cram"
    "QualCal_table;contigs;ro_in;--algo QualCal @TMP@/o.table"
    "LocusCollector_score;contigs;ro_in;--algo LocusCollector @TMP@/o.score.gz")
  list(GET c 0 tag)
  list(GET c 1 gap)
  list(GET c 2 inputs)
  list(GET c 3 text)
  separate_arguments(args UNIX_COMMAND "${text}")
  qv_e2e(robust_shard_gap_${tag} ARGS ${${inputs}} -t 4 --shard ${ro_gap_${gap}} ${args} STATUS 1 EMPTY
         EXPECT "Discontinuity between shard ${ro_gap_${gap}_message}\n")
  # The guard: a run that waits for good on its outputs fails here.
  set_tests_properties(e2e.robust_shard_gap_${tag} PROPERTIES TIMEOUT 60)
endforeach()
# Region text that names no contig is a mistake; an interval file that selects
# nothing (a scatter part, the sites of a record-less VCF) runs with a warning
# (outputs checked with bcftools by vc_check.sh empty_intervals).
qv_e2e(robust_interval_no_region ARGS ${ro_in} --interval , --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "Invalid --interval \",\": no region (CHR, CHR:START-END or an interval file expected)")
# A value that names no readable file is region text: a file name taken for a
# contig is told as a missing file; an interval file's line on a contig the
# reference lacks names the file and the contig.
qv_e2e(robust_interval_missing_file ARGS ${ro_in} --interval nosuch.bed --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "The contigs in the interval list don't match the reference: --interval nosuch.bed: no such file\n")
qv_e2e(robust_interval_missing_file_in_list ARGS ${ro_in} --interval chr1:1-100,nosuch.bed --algo ReadWriter
       @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "The contigs in the interval list don't match the reference: --interval chr1:1-100,nosuch.bed: nosuch.bed: no such file\n")
qv_e2e(robust_interval_file_absent_contig ARGS -r ${data}/cnv/bam/ref.fa -i ${data}/cnv/bam/n1.bam
       --interval ${data}/cnv/bam/targets.bed --algo ReadWriter @TMP@/o.bam STATUS 1 EMPTY
       EXPECT "The contigs in the interval list don't match the reference: interval file ${data}/cnv/bam/targets.bed has a line on a contig the reference lacks (20c)\n")
qv_e2e(robust_interval_absent_contig ARGS ${ro_in} --interval chr4:1-1000 --algo ReadWriter @TMP@/o.bam STATUS 1
       EMPTY
       EXPECT "The contigs in the interval list don't match the reference: contig chr4 of --interval chr4:1-1000 is not in the reference\n")
qv_e2e(robust_interval_empty_file ARGS ${ro_in} --interval ${data}/empty.txt --algo ReadWriter @TMP@/o.bam
       STATUS 0 EXPECT "Warning: interval file ${data}/empty.txt selects no bases")
qv_e2e(robust_interval_header_only ARGS ${ro_in} --interval ${data}/vc_header_only.interval_list
       --algo ReadWriter @TMP@/o.bam STATUS 0
       EXPECT "Warning: interval file ${data}/vc_header_only.interval_list selects no bases")
# Intervals that select bases, but none of the run: warned of as a file
# without an interval is.
qv_e2e(robust_interval_outside_shard ARGS ${ro_in} --interval chr2:1-500 --shard chr1:1-1000 --algo ReadWriter
       @TMP@/o.bam STATUS 0
       EXPECT "Warning: --shard chr1:1-1000 with --interval chr2:1-500 selects no bases; no interval lies in the shards, so the outputs will be empty\n")
qv_e2e(robust_interval_past_contig_end ARGS ${ro_in} --interval chr1:9000-9100 --algo ReadWriter @TMP@/o.bam
       STATUS 0
       EXPECT "Warning: --interval chr1:9000-9100 selects no bases; no interval lies within the contigs, so the outputs will be empty\n")
# Legal regions without reads still run, and a shard that reaches past its
# contig's end is cut to it.
qv_e2e(robust_interval_without_reads ARGS ${ro_in} --interval chr1:7950-8000 --algo ReadWriter @TMP@/o.bam
       STATUS 0)
qv_e2e(robust_shard_past_end_cut ARGS ${ro_in} --shard chr2:3900-9000 --algo ReadWriter @TMP@/o.bam STATUS 0)
