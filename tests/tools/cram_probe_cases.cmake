# cram_probe end to end: our reader and writer against samtools.
set(qv_probe_check "${CMAKE_CURRENT_SOURCE_DIR}/cram_probe_check.sh")
set(qv_cram_data "${PROJECT_SOURCE_DIR}/tests/readdata/cram/data")

function(qv_probe_case name)
  add_test(NAME cram_probe.${name}
           COMMAND bash "${qv_probe_check}" "$<TARGET_FILE:cram_probe>" "${qv_cram_data}" ${ARGN})
  set_tests_properties(cram_probe.${name} PROPERTIES TIMEOUT 300)
endfunction()

foreach(version 2.1 3.0)
  qv_probe_case(empty_${version}_header1 empty ${version} "${qv_cram_data}/0100_header1.sam")
  qv_probe_case(empty_${version}_demo empty ${version} "${PROJECT_SOURCE_DIR}/demo/reads.bam")
endforeach()
qv_probe_case(cut_files cut)
qv_probe_case(flipped_bytes flipped)
qv_probe_case(bad_definitions definition)
qv_probe_case(m5_demo m5 "${PROJECT_SOURCE_DIR}/demo/ref.fa" "${PROJECT_SOURCE_DIR}/demo/reads.bam")

# Decoding: records equal samtools' own decoding of the same file.
set(qv_ce_head "${qv_cram_data}/ce_head.fa")
qv_probe_case(view_conformance view "${qv_ce_head}"
              ${qv_cram_data}/0200_cmpr_hdr.cram ${qv_cram_data}/0300_unmapped.cram ${qv_cram_data}/0400_mapped.cram
              ${qv_cram_data}/0500_mapped.cram ${qv_cram_data}/0503_mapped.cram ${qv_cram_data}/0600_mapped.cram
              ${qv_cram_data}/0700_tag.cram ${qv_cram_data}/0800_ctr.cram ${qv_cram_data}/0905_comp_rans1.cram
              ${qv_cram_data}/1000_name.cram ${qv_cram_data}/1002_qual.cram ${qv_cram_data}/1003_qual.cram
              ${qv_cram_data}/1005_qual.cram ${qv_cram_data}/1100_HUFFMAN.cram ${qv_cram_data}/1101_BETA.cram
              ${qv_cram_data}/1200_overflow.cram ${qv_cram_data}/1300_slice_aux.cram
              ${qv_cram_data}/1404_index_multislice.cram)
qv_probe_case(view_mates view "${qv_cram_data}/xx.fa" ${qv_cram_data}/htsjdk_xx_tlen.3.0.cram
              ${qv_cram_data}/htsjdk_xx_triplet.3.0.cram ${qv_cram_data}/htsjdk_xx_repeated.3.0.cram
              ${qv_cram_data}/htsjdk_xx_pair.2.1.cram ${qv_cram_data}/htsjdk_xx_rg.3.0.cram
              ${qv_cram_data}/htsjdk_xx_minimal.2.1.cram)
qv_probe_case(view_clips view "${qv_cram_data}/c1.fa" ${qv_cram_data}/htsjdk_c1_clip.2.1.cram
              ${qv_cram_data}/htsjdk_c1_noseq.3.0.cram)
qv_probe_case(view_ambiguous view "${qv_cram_data}/amb.fa" ${qv_cram_data}/htsjdk_amb_amb.3.0.cram)
qv_probe_case(view_no_reference view - ${qv_cram_data}/htslib_tlen_a4.cram ${qv_cram_data}/nucleus_embed_ref_1.cram
              ${qv_cram_data}/demo_noref.cram)
qv_probe_case(view_samtools_written written "${PROJECT_SOURCE_DIR}/demo/reads.bam" "${PROJECT_SOURCE_DIR}/demo/ref.fa"
              version=2.1 version=3.0 embed_ref=1 no_ref=1 "seqs_per_slice=100,slices_per_container=3"
              "seqs_per_slice=100,multi_seq_per_slice=1")
qv_probe_case(headers headers)
qv_probe_case(bad_reference bad_reference)
qv_probe_case(region_1400 region "${qv_ce_head}" ${qv_cram_data}/1400_index_simple.cram 0:333-444
              CHROMOSOME_I:333-444 121)
qv_probe_case(region_1404 region "${qv_ce_head}" ${qv_cram_data}/1404_index_multislice.cram 1:10-10
              CHROMOSOME_II:10-10 10)
qv_probe_case(region_1406 region "${qv_ce_head}" ${qv_cram_data}/1406_index_long.cram 0:500-550
              CHROMOSOME_I:500-550 61)
