// The active-locus scan of the Somavix small-variant caller: for every
// position of a window the tumor counts, a quick tumor log-odds of a
// non-reference allele, the normal check and the reasons the position is not
// active. Three read passes, the later two over the surviving candidates
// only; all counting uses the quality-30 row of qualTable (the base's own
// quality only decides whether the base counts).
//
// Positions are 0-based, ends exclusive; buffers are indexed by position
// minus the window start. One per engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class Read;
struct CigarWalk;

struct LocusEvidence {
  int32_t tumor_ref_count = 0;
  int32_t tumor_alt_count = 0;  // non-reference bases and deletions
  double tumor_fraction = 0;
  double tumor_ref_ll = 0;  // log10, fraction 0
  double tumor_alt_ll = 0;  // log10, at tumor_fraction
  double tumor_lod = 0;
  double normal_ref_ll = 0;  // log10, normal homozygous reference
  double normal_het_ll = 0;  // log10, normal heterozygous
  double normal_lod = 0;
  int32_t normal_ref_count = 0;
  int32_t normal_alt_count = 0;
  // Every aligned base and deletion of the tumor reads of pass 1 and, where
  // pass 3 looks, of the normal reads, whatever their quality.
  int32_t depth = 0;
  // Bit 1: a normal read covers the position; above it the position's debug
  // level shifted left by one.
  uint32_t flags = 0;
};

// Reasons a position is not active (locus_status bits; 0: active).
enum LocusStatus : int32_t {
  kLocusNotBase = 1,          // reference base not A, C, G or T
  kLocusLowFraction = 2,      // tumor fraction below min_tumor_allele_frac
  kLocusLowTumorLod = 4,      // tumor LOD not above min_init_tumor_lod (assigned)
  kLocusNoTumor = 8,          // no counted tumor base
  kLocusNormalEvidence = 16,  // the normal shows the variant
};

class ActiveLocusScan {
 public:
  struct Settings {
    int32_t tumor_index = -1;  // read-group sample number of the tumor
    bool has_normal = false;   // the algo has a normal sample name
    int32_t locus_min_map_qual = 20;
    int32_t min_base_qual = 5;
    float min_tumor_allele_frac = 0.005f;
    float min_init_tumor_lod = 4.0f;
    double min_normalLOD_active = 1.0;
    int32_t max_normalAlt_active = 4;
    double max_fisher_pv_active = 0;
    bool ignore_normal_lod_loc = false;
  };

  void configure(const Settings& settings) { settings_ = settings; }
  const Settings& settings() const { return settings_; }
  // Sizes and zeroes the buffers for [start, end), whose reference bases ref
  // holds (end - start bytes; not owned, read until the next reset).
  void reset(uint32_t start, uint32_t end, const char* ref);
  // Stores position i's debug level (low 16 bits) in its flags.
  void setDebugLevel(size_t i, int32_t level);
  // Where the pass lines go (standard error by default).
  void setDebugStream(FILE* out) { debug_ = out; }

  // The passes and tests in order: pass 1, tumor fraction, pass 2, tumor
  // LOD, and unless ignore_normal_lod_loc pass 3 and the normal test.
  void run(uint32_t start, uint32_t end, const std::vector<Read*>& reads);

  // Pass 1: tumor counts and depth.
  void lociCalcSingleRead1(uint32_t start, uint32_t end, const std::vector<Read*>& reads);
  // Pass 2: tumor likelihoods at the candidates of positions (sentinel last;
  // counts the prefix counts of candidates).
  void lociCalcSingleRead2(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
                           const std::vector<int32_t>& counts, const std::vector<uint32_t>& positions);
  // Pass 3: normal counts and likelihoods at the LOD candidates.
  void lociCalcSingleRead3(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
                           const std::vector<int32_t>& counts, const std::vector<uint32_t>& positions);
  void calcTumorFraction(uint32_t start, uint32_t end);
  void checkTumorLod(uint32_t start, uint32_t end);
  void checkNormalEvidence(uint32_t start);

  const std::vector<LocusEvidence>& locus_evidence() const { return locus_evidence_; }
  const std::vector<int32_t>& locus_status() const { return locus_status_; }
  const std::vector<uint32_t>& candidate_positions() const { return candidate_positions_; }
  const std::vector<int32_t>& candidate_counts() const { return candidate_counts_; }
  const std::vector<uint32_t>& lod_positions() const { return lod_positions_; }
  const std::vector<int32_t>& lod_counts() const { return lod_counts_; }
  // Position i's debug level.
  int32_t debugLevel(size_t i) const { return static_cast<int32_t>(locus_evidence_[i].flags >> 1); }

 private:
  struct Bases {
    const char* seq;
    const uint8_t* qual;
  };
  bool isTumor(const Read& read) const;
  // The observation of pass kPass (1 to 3) at position p of the counted
  // block of a CIGAR walk over the read.
  template <int kPass>
  void observe(const Read& read, const Bases& bases, uint32_t start, uint32_t p, const CigarWalk& block);
  template <int kPass>
  void candidatePass(uint32_t start, uint32_t end, const std::vector<Read*>& reads, const std::vector<int32_t>& counts,
                     const std::vector<uint32_t>& positions);

  Settings settings_;
  FILE* debug_ = stderr;
  const char* ref_ = nullptr;
  std::vector<LocusEvidence> locus_evidence_;
  std::vector<int32_t> locus_status_;
  std::vector<uint32_t> candidate_positions_;
  std::vector<int32_t> candidate_counts_;
  std::vector<uint32_t> lod_positions_;
  std::vector<int32_t> lod_counts_;
  // Per position of pass 2: the alternate model's log10 terms of a reference
  // and a non-reference observation at the position's tumor fraction.
  std::vector<double> alt_ref_term_;
  std::vector<double> alt_alt_term_;
};

// The per-window arrays a scan feeds the region finder and the depth window
// with (scanLocusWindow, somatic_region_steps.h), kept by the engine and reused.
struct LocusWindowArrays {
  std::vector<double> activity;
  std::vector<int32_t> band;  // 0: each value is spread over the finder's kernel
  std::vector<int32_t> depth;
  std::vector<uint8_t> inTarget;
};

// The counted reference span of a read over [start, end): [from, to), cut to
// the fragment of a short pair (insert size in [-inf, 100] but not 0, both
// mates mapped on opposite strands). False when nothing is left.
bool countedSpan(const Read& read, uint32_t start, uint32_t end, uint32_t& from, uint32_t& to);
