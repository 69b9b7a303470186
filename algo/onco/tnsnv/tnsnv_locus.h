// The per-position records of TNsnv: the window's accumulation record of a
// locus (TNsnvLocus), the scoring record of a candidate locus (LocusSummary)
// and of one of its alternate bases (AltCandidate) that the VCF record and
// the call-statistics row are written from. Plain data, zeroed per use.
// Bases are indexed A 0, C 1, G 2, T 3.
#pragma once

#include <cstdint>

struct VCFCacheEvent;

// TNsnvLocus::flags.
enum TNsnvLocusFlag : uint8_t {
  kLocusDbsnp = 0x01,
  kLocusCosmic = 0x02,
  kLocusPon = 0x04,
  kLocusCovered = 0x08,
  kLocusTouched = 0x10,  // an aligned or deleted base of some read lies here
};

// locus_status words beside the window's records.
enum TNsnvLocusStatus : int32_t {
  kLocusAlive = 0,
  kLocusBadReference = 1,  // the reference base is not A, C, G or T
  kLocusNoAlleleFraction = 2,
  kLocusNoInitialLod = 4,
};

// allele_status of a base (the scoring adds 8 and 0x10).
enum TNsnvAlleleStatus : int32_t {
  kAlleleAlive = 0,
  kAlleleReference = 1,
  kAlleleLowFraction = 2,
  kAlleleLowInitialLod = 4,
  kAlleleNoT2Entry = 8,
  kAlleleNoSupport = 0x10,
};

struct TNsnvLocus {
  uint32_t position;  // 0-based
  int32_t debugLevel;
  char refBase;
  int64_t tumorCount[4];     // tumor bases passing min_base_qual
  const char* dbsnpId;       // ID text of the dbSNP record here (cache-owned), or null
  const VCFCacheEvent* ponRecord;  // the PON record here (cache-owned), or null
  int64_t normal_depth;      // normal bases passing min_base_qual
  int64_t tumor_depth;       // sum of tumorCount, set by the screen
  int64_t tumorQ20Count;     // counted tumor bases of quality >= 20
  int64_t normalQ20Count;
  double alleleFraction[4];  // tumor allele fraction of each non-reference base
  double initialLod[4];
  int32_t allele_status[4];
  uint8_t flags;  // TNsnvLocusFlag
};

struct AltCandidate {
  int32_t allele_status;
  int32_t failure_reasons;  // bit i: TNsnv::kFailureNames[i]
  double tumor_f;
  double init_t_lod;
  double t_lod_fstar;
  double tumor_lod_margin;
  double contaminant_lod;
  uint64_t t_final_depth;
  uint64_t t_alt_count, t_ref_count;
  uint64_t t_alt_sum, t_ref_sum;
  double tumor_alt_fpir_median, tumor_alt_fpir_mad;  // -1 without alternate entries
  double tumor_alt_rpir_median, tumor_alt_rpir_mad;
  uint8_t t_ref_max_mapq, t_alt_max_mapq;
  char alt_allele;
  double tumor_f_forward;
  double t_lod_fstar_forward;
  double tumor_f_reverse;
  double t_lod_fstar_reverse;
  double power_to_detect_positive_strand_artifact;
  double power_to_detect_negative_strand_artifact;
  // forward reference, reverse reference, forward alternate, reverse alternate
  uint64_t strand_bias_counts[4];
  uint64_t n_alt_count, n_ref_count;
  uint64_t n_alt_sum, n_ref_sum;
  double normal_f;
  double init_n_lod;
  double normal_lod_margin;
  int64_t normal_best_gt;  // index into TNsnvTables::genotypeNames
};

struct LocusSummary {
  TNsnvLocus locus;  // its covered flag is recomputed from the depths below
  int32_t t_del_count, t_ins_count;
  uint64_t tumor_depth, normal_depth;
  uint64_t t_final_count, n_final_count;
  uint64_t t_q20_count, n_q20_count;
  uint64_t t_pileup_size, n_pileup_size;
  uint64_t t_base_count, n_base_count;
  uint64_t t_qual_count, n_qual_count;
  uint64_t t_qual_mapq0_count, n_qual_mapq0_count;
  uint64_t t_noisy_read_count, n_noisy_read_count;
  AltCandidate alt[4];  // A, C, G, T
  uint64_t total_reads, map_Q0_reads;
  double normal_power, normal_power_nsp, normal_power_wsp, tumor_power, power;
};
