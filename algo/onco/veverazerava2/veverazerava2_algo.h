// VEverazerava2: the haplotype-based tumor/normal small-variant caller. This
// unit holds the algo object: options, samples, header, readers, writers,
// engine set-up, merge of shard results and the callable-position statistics
// file (the output path with ".stats" appended).
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/genome_loc.h"
#include "algo/onco/core/somatic_given.h"
#include "algo/onco/core/somatic_activity.h"
#include "algo/onco/core/somatic_locus.h"
#include "algo/onco/core/somatic_region.h"
#include "algo/onco/core/somatic_stats_file.h"
#include "algo/vcalgo/active_region_finder.h"
#include "algo/vcalgo/debug_locations.h"
#include "algo/vcalgo/position_window.h"
#include "algo/vcalgo/variant_call_algo.h"

class ActivityReplay;
class AssemblyResultSet;
class HapBamWriter;
class Haplotype;
struct ReadClip;
class PendingOutput;
class PairHMM;
class ReadCache;
class ReadFilterChain;
class VCFCache;
struct VCFCacheEvent;
struct OutputSamHeader;

class VEverazerava2 : public VariantCallAlgo {
 public:
  class Engine;
  class Result;

  // The option values, copied into every engine.
  struct Param {
    int32_t prune_factor = 0;
    int32_t assembler_min_base_qual = 10;
    std::vector<int32_t> kmer_sizes{10, 25};
    int32_t assemble_mode = 1;
    int32_t resample_depth = 100000;
    int32_t resample_read_len = 100;
    bool adaptive_pruning = true;
    double prune_init_err = 0.001;
    double prune_min_lod = 1.0;
    double prune_min_seed_lod = 4.0;
    int32_t prune_max_vars = 100;
    // Feature-graph settings block.
    int32_t fg_fixed = 10;
    int32_t fg_min_map_qual = 20;
    int32_t fg_min_base_qual = 15;
    int32_t fg_min_depth = 0;
    int32_t fg_min_indel_support = 2;
    double fg_min_indel_ratio = 0.01;
    int32_t fg_min_snp_support = 2;
    double fg_min_snp_ratio = 0.01;
    int32_t fg_min_scaffold_support = 0;
    int32_t fg_max_haplotype = 128;
    bool fg_fixed_flag = true;
    bool fg_extend_softclip = false;
    int32_t fg_extend_softclip_thresh = -10;
    bool detect_pon = false;
    int32_t contamination_downsample_mode = 1;
    float min_init_tumor_lod = 2.0f;
    float min_normal_lod = 2.2f;
    double min_tumor_lod = 3.0;
    double tumor_contamination_frac = 0;
    double normal_contamination_frac = 0;
    double default_af_tn = 1e-6;
    double default_af_to = 5e-8;
    uint32_t read_flag_mask = 0x360704;
    uint32_t read_flag_mask_second = 0x360204;
    int32_t min_base_qual = 10;
    int32_t min_map_qual = 20;
    int32_t phmm_chunk_size = 1000;
    int32_t pcr_indel_model = 3;  // 0 none, 1 hostile, 2 aggressive, 3 conservative
    double max_error_per_read = 2.0;
    int32_t max_mnp_distance = 1;
    bool independent_mates = false;
    bool phasing = true;
    std::string read_flag_mask_text;
    bool call_pon_sites = false;
    double max_germline_af = 0.01;
    int32_t read_clip_flags = 2;  // bit 0 trim_soft_clip; bit 1 set by default
    int32_t callable_depth = 10;
    bool given_include_all = false;
  };

  VEverazerava2(AlgoContext* context, int argc, char** argv);
  ~VEverazerava2() override;

  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  // Fills the header with the caller's definitions and sample columns.
  void writeHeader();

  const Param& param() const { return param_; }
  const std::string& tumorSample() const { return tumorName_; }
  const std::string& normalSample() const { return normalName_; }
  int32_t tumorSampleNumber() const { return tumorNumber_; }
  int32_t normalSampleNumber() const { return normalNumber_; }
  uint64_t callableTotal() const { return callable_; }
  // The dbgloc diagnostics read at construction: level 0 when unset.
  int32_t debugLevel() const { return debug_.level(); }
  // True when the dbgloc list matches [start, end) of contig (an empty list
  // matches everything).
  bool debugMatches(const char* contig, uint32_t start, uint32_t end) const {
    return debug_.matches(contig, start, end);
  }
  const std::vector<std::string>& ponPaths() const { return ponPaths_; }
  // The normalised given records, or null without --given.
  const SomaticGivenAlleles* givenAlleles() const { return givenAlleles_.get(); }
  const int32_t* trimSettings() const { return trim_; }

 private:
  void applyOption(const std::string& name, const char* value);
  void setUpSamples();
  void openStats();
  // Writes the callable count and closes the statistics file. Throws
  // RuntimeError.
  void closeStats();

  void parseDebugLocations();

  DebugLocations debug_;
  int32_t trim_[4] = {0, 0, 0, 0};  // indel, SNP, tandem-repeat padding; maximum extension
  bool assembleBit3_ = false;
  Param param_;
  std::unique_ptr<PairHMM> pairHmm_;
  std::unique_ptr<ReadFilterChain> filters_;
  std::string tumorName_;
  std::string normalName_;
  std::string germlinePath_;
  int32_t tumorNumber_ = -1;
  int32_t normalNumber_ = -1;
  std::vector<std::string> ponPaths_;
  std::string givenPath_;
  std::unique_ptr<SomaticGivenAlleles> givenAlleles_;
  std::unique_ptr<VCFCache> germline_;
  std::vector<std::unique_ptr<VCFCache>> pons_;
  std::string bamOutput_;
  std::unique_ptr<OutputSamHeader> bamHeader_;
  std::unique_ptr<HapBamWriter> hapBam_;
  // 64-bit: a 32-bit total wraps on deep whole genomes.
  uint64_t callable_ = 0;
  int32_t trimItrErrors_ = 1;
  bool mergeMode_ = false;
  std::vector<std::string> partials_;
  std::string commandLine_;
  FILE* stats_ = nullptr;
  std::unique_ptr<PendingOutput> statsOutput_;
};

class VEverazerava2::Engine : public VariantCallAlgo::Engine, public VEverazerava2::Param {
 public:
  Engine(AlgoContext* context, VEverazerava2* algo);
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

  // One activity pass over [from, to).
  void calcActivity(uint32_t from, uint32_t to);
  // Cuts the finalised regions into pieces for processActiveRegion; returns
  // the position before which no further region can start.
  uint32_t collectActiveRegions();
  uint64_t callableCount() const { return callable_; }

 protected:
  // One piece of an active region, inside one target interval, at most 300 b,
  // starting inside this shard: reads, clips, given alleles, assembly and
  // trimming; two haplotypes or more go on to calcRegion.
  virtual void processActiveRegion(const char* contig, uint32_t start, uint32_t end);
  // Candidate haplotypes of the padded window into result by the assemblers
  // that assemble_mode and the depth figure choose, plus given-allele ones.
  void assembleRegion(const GenomeLoc& window, const Haplotype& refHaplotype, const std::vector<ReadClip>& clips,
                      AssemblyResultSet& result, int32_t depth, const SomaticEventMap& given, int32_t regionLevel);
  // The region cut to the span of the assembled variation; haplotypes are new
  // and belong to the caller.
  void trimRegion(const GenomeLoc& region, const AssemblyResultSet& result, const Haplotype& refHaplotype,
                  GenomeLoc& trimmed, GenomeLoc& padded, std::vector<Haplotype*>& haplotypes, bool debug);
  // Scores, realigns and genotypes a trimmed region with two haplotypes or more.
  virtual void calcRegion(const GenomeLoc& region, const GenomeLoc& trimmed, const GenomeLoc& padded,
                          const Haplotype& refHaplotype, std::vector<Haplotype*>& haplotypes,
                          std::list<Read*>& reads, const SomaticEventMap& given);
  // The pair-HMM input filter over the region's clips (markPairHmmReads).
  virtual void selectPairHMMReads(const std::vector<Haplotype*>& haplotypes, const std::vector<ReadClip>& clips,
                                  std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods);
  // Genotypes the event positions of a trimmed region and writes its records;
  // phaseSets receives the phaser's phase-set count.
  virtual void zurudureVegion(const GenomeLoc& trimmed, const Haplotype& refHaplotype, std::list<Read*>& reads,
                              std::vector<ReadClip>& clips, const std::vector<Allele>& hapAlleles,
                              int32_t debugLevel, std::vector<double>& likelihoods, HaplotypeEventMap& events,
                              const SomaticEventMap& given, std::vector<int32_t>& clipstatus, int32_t& phaseSets);
  // The reference window of the region being processed ([start, end), its bases).
  uint32_t regionRefStart() const { return regionRefStart_; }
  const std::vector<char>& regionRef() const { return regionRef_; }

 private:
  VEverazerava2* owner_;
  SomaticActivity activity_;
  SomaticActivity::CheckParam check_;
  std::vector<char> refBuf_;
  std::vector<double> activityBuf_;
  std::vector<int32_t> bandBuf_;
  std::vector<int32_t> depthBuf_;
  std::vector<const GivenRecord*> givenEvents_;
  std::vector<Read*> readsBuf_;  // one step's reads, reused
  // One activity pass over [from, to) with the reads of chain; VCF windows
  // start at floor; quiet: no diagnostics.
  void calcActivity(uint32_t from, uint32_t to, ReadFilterChain& chain, uint32_t floor, bool quiet);

  // The look-back before the shard start, so that region cuts do not depend
  // on where the shard starts.
  std::unique_ptr<ActivityReplay> replay_;
  uint32_t refWindowStart_ = 0;
  uint32_t refWindowEnd_ = 0;
  ActiveRegionFinder finder_{50, 17, 1e-5};
  PositionWindow positions_;
  std::unique_ptr<ReadFilterChain> filters_;
  std::unique_ptr<VCFCache> germline_;
  std::vector<std::unique_ptr<VCFCache>> pons_;
  std::unique_ptr<HapBamWriter> part_;
  std::string partPath_;
  uint32_t lastAdded_ = 0;
  uint64_t callable_ = 0;
  std::vector<char> regionRef_;
  uint32_t regionRefStart_ = 0;
};

class VEverazerava2::Result : public Algo::Result {
 public:
  ~Result() override;
  std::unique_ptr<Algo::Result> inner;
  std::string partPath;
  uint64_t callable = 0;
};

