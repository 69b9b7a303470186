// RErovivududa: the older haplotype-based somatic caller of a tumor sample
// with an optional matched normal. This unit holds its options and
// parameter block, the construction (samples, tables, pair-HMM), the VCF
// header with its annotators, the engine frame with its shard parts, the
// merge of shard results and of partial outputs, and the per-site annotation
// step of the calling pipeline.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/feature_graph_assembler.h"
#include "algo/assembler/genome_loc.h"
#include "algo/assembler/trimmer.h"
#include "algo/onco/core/power_tables.h"
#include "algo/onco/core/somatic_annotators.h"
#include "algo/onco/core/somatic_event.h"
#include "algo/onco/core/somatic_locus.h"
#include "algo/onco/core/somatic_locus_model.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/core/somatic_scan.h"
#include "algo/vcalgo/active_region_finder.h"
#include "algo/vcalgo/position_window.h"
#include "algo/vcalgo/variant_call_algo.h"

class ActivityReplay;
struct RegionEvidenceRules;
class AssemblyResultSet;
class HapBamWriter;
class Haplotype;
class PairHMM;
class PendingOutput;
class Read;
class ReadFilterChain;
class VCFCache;
struct OutputSamHeader;
struct ReadClip;
struct VCFCacheEvent;

class RErovivududa : public VariantCallAlgo {
 public:
  class Engine;
  class Result;

  // Every calling setting, copied whole into each engine. Defaults are the
  // values used when the option is not given.
  struct Param {
    // The feature-graph assembler's settings, handed to it by address.
    FeatureGraphParam fg{10, 20, 15, 0, 2, 0.01, 2, 0.01, 0, 128, true, false, -10};
    bool detect_pon = false;
    float min_tumor_allele_frac = 1e-5f;
    float min_init_tumor_lod = 4.0f;
    float min_tumor_lod = 6.3f;
    float min_dbsnp_normal_lod = 5.5f;
    double min_normal_lod = 2.2f;  // the single-precision 2.2, widened
    double min_pir_median = 10.0;
    double min_pir_mad = 3.0;
    float min_strand_bias_lod = 2.0f;
    float min_strand_bias_power = 0.9f;
    double strand_artifact_error_rate = 0.001f;  // widened likewise
    int32_t max_normal_alt_cnt = 1;
    double max_normal_alt_frac = 0.03;
    int32_t max_normal_alt_qsum = 20;
    int32_t strand_artifact_max_depth = 1024;
    uint32_t read_flag_drop_mask = 0x360704;
    uint32_t read_flag_fixed_bits = 0x360204;  // read_flag_mask cannot change these
    double min_init_normal_lod = 0.5;
    double tumor_contamination_frac = 0;
    double normal_contamination_frac = 0;
    int32_t contamination_downsample_mode = 1;
    int32_t min_map_qual = 20;
    double min_normalLOD_active = 1.0;
    int32_t max_normalAlt_active = 4;
    double active_fisher_pvalue = 0;  // applies only strictly between 0 and 1
    // The filter flags, weights 1 to 16.
    uint8_t no_mapq_cap : 1 = 0;
    uint8_t ignore_normal_lod_loc : 1 = 0;
    uint8_t filter_str_contraction : 1 = 1;
    uint8_t filter_clustered_read_position : 1 = 0;
    uint8_t filter_strand_bias : 1 = 0;
    int32_t prune_factor = 2;
    int32_t min_base_qual = 10;
    int32_t asm_min_base_qual = 10;
    int32_t region_min_map_qual = 20;
    int32_t phmm_chunk_size = 1000;
    int32_t pcr_indel_model = 1;  // 0 none, 1 hostile, 2 aggressive, 3 conservative
    std::vector<int32_t> kmer_sizes{10, 25};
    int32_t assemble_mode = 1;
    int32_t resample_depth = 10000;
    int32_t resample_read_len = 100;
    double max_error_per_read = 2.0;
    double filter_t_alt_frac = 0;
    bool clip_by_minbq = false;
    bool phasing = true;
    std::string read_flag_mask;
    uint32_t clip_flags = 2;  // bit 0 trim_soft_clip
  };

  // Parses the options (argv[0] is the algo name, the output follows them,
  // then the partial files of a merge). In help mode prints the usage only;
  // with merge sets up the merge job; otherwise checks the inputs and the
  // samples and builds the tables, the pair-HMM, the area-info table and the
  // haplotype BAM writer. Throws InvalidArgument on bad options, inputs or
  // samples, RuntimeError on files.
  RErovivududa(AlgoContext* context, int argc, char** argv);
  ~RErovivududa() override;

  // Known-site readers, priors, header, annotators, the VCF writer and the
  // haplotype BAM; a merge run writes its output here.
  void init() override;
  // Closes the area-info table and the haplotype BAM, then the VCF. Throws
  // RuntimeError when one cannot be finished.
  void finish() override;
  // Appends a RErovivududa::Result's VCF, BAM and area-info parts.
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  // The FILTER, INFO and FORMAT lines, the annotations and the sample
  // columns (tumor, then the normal).
  virtual void writeHeader();

  const TrimmerParams& trim_settings() const { return trim_settings_; }
  const Param& param() const { return param_; }
  const PairHMM* pair_hmm() const { return pair_hmm_.get(); }
  const std::vector<std::vector<double>>& snp_priors() const { return snp_priors_; }
  const std::vector<std::vector<double>>& indel_priors() const { return indel_priors_; }
  const StrandArtifactPowerTable& strand_artifact_power() const { return strand_artifact_power_; }
  const std::string& tumor_sample() const { return tumor_sample_; }
  const std::string& normal_sample() const { return normal_sample_; }
  int32_t tumor_sample_index() const { return tumor_sample_index_; }
  int32_t normal_sample_index() const { return normal_sample_index_; }
  const std::string& dbsnp_path() const { return dbsnp_; }
  const std::vector<std::string>& cosmic() const { return cosmic_; }
  const std::vector<std::string>& pon() const { return pon_; }
  VCFCache* dbsnp_cache() const { return dbsnp_cache_.get(); }
  const std::vector<std::unique_ptr<VCFCache>>& cosmic_caches() const { return cosmic_caches_; }
  const std::vector<std::unique_ptr<VCFCache>>& pon_caches() const { return pon_caches_; }
  const std::string& area_info() const { return area_info_; }
  const std::string& bam_output() const { return bam_output_; }
  HapBamWriter* hap_bam_writer() const { return hap_bam_writer_.get(); }
  // The reads of the scan and the regions: those without a flag of
  // read_flag_drop_mask. Made by init; engines take clones.
  const ReadFilterChain* read_filters() const { return read_filters_.get(); }
  bool merging() const { return merging_; }

 private:
  void applyOption(const std::string& name, const char* value);
  void setUp();

  TrimmerParams trim_settings_;
  Param param_;
  std::unique_ptr<PairHMM> pair_hmm_;
  std::vector<std::vector<double>> snp_priors_;
  std::vector<std::vector<double>> indel_priors_;
  StrandArtifactPowerTable strand_artifact_power_;
  std::string tumor_sample_;
  std::string normal_sample_;
  int32_t tumor_sample_index_ = -1;
  int32_t normal_sample_index_ = -1;
  std::string dbsnp_;
  std::vector<std::string> cosmic_;
  std::vector<std::string> pon_;
  std::unique_ptr<VCFCache> dbsnp_cache_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_caches_;
  std::vector<std::unique_ptr<VCFCache>> pon_caches_;
  std::string area_info_;
  FILE* area_info_file_ = nullptr;
  std::unique_ptr<PendingOutput> area_info_output_;
  std::string bam_output_;
  std::unique_ptr<OutputSamHeader> bam_header_;
  std::unique_ptr<HapBamWriter> hap_bam_writer_;
  std::unique_ptr<ReadFilterChain> read_filters_;
  std::string command_line_;
  bool merging_ = false;
};

// One engine's shard: its VCF part and its two side parts (empty when none).
class RErovivududa::Result : public Algo::Result {
 public:
  ~Result() override;
  uint64_t memorySize() const override { return vc_result != nullptr ? vc_result->memorySize() : 1024; }

  std::string area_info_part;
  std::unique_ptr<Algo::Result> vc_result;  // the VariantCallAlgo::Result
  std::string bam_part;
};

// What the calling step keeps for one record besides the record itself;
// annotateSite fills the annotation values.
struct SomaticCallInfo {
  double tumor_af = 0;
  int32_t normal_alt_depth = 0;
  double normal_af = 0;
  int32_t normal_alt_qual_sum = 0;
  int32_t repeat_unit_length = 0;
  std::string repeat_unit;
  int32_t repeat_count_ref = 0;
  int32_t repeat_count_alt = 0;
  // The tumor's position-in-read statistics; -1 when no read contributed.
  double median_left_offset = 0;
  double median_right_offset = 0;
  double mad_left_offset = 0;
  double mad_right_offset = 0;
  std::set<std::string> filters;
};

// The per-walker engine: per-engine copies of the algo's readers and BAM
// writer, the read window of a shard and its part files.
class RErovivududa::Engine : public VariantCallAlgo::Engine, public RErovivududa::Param {
 public:
  Engine(AlgoContext* context, RErovivududa* algo);
  ~Engine() override;

  // Widens the read window (100 before, 700 after the shard, within the
  // contig; lowered to the look-back that region cuts need), points the
  // readers at the contig and opens the shard's parts. Throws RuntimeError
  // when a part cannot be made.
  void start() override;
  // Evaluates the loci 100 bases behind the step (with the look-back replay
  // at the shard's first step and the read window's tail at its last) and
  // processes the regions the finder can close.
  void process(uint32_t start, uint32_t end) override;
  // Cuts the activity at the end of the shard's interval, processes the
  // regions left that the shard owns, closes the parts; a
  // RErovivududa::Result. Throws RuntimeError when a part cannot be closed.
  Algo::Result* end() override;

  // The loci of [from, to) of the shard's contig: activity to the finder,
  // depth to the position window, the "At locus" lines. Throws RuntimeError
  // when the reference cannot be read.
  void calcLociActivity(uint32_t from, uint32_t to);
  // Hands the pieces of the finished regions that the shard owns to
  // processActiveRegion; the read window then starts 100 bases before the
  // activity still pending.
  void flushActiveRegions();
  // The reference bases of region into the engine's reference window and
  // the reads over them appended to reads; the number of bases (0: none,
  // nothing fetched). Throws RuntimeError when the reference cannot be read.
  int fetchRegion(const GenomeLoc& region, std::list<Read*>& reads);

  // Annotates the record of alternate altIndex of the site at pos with the
  // algo's annotators: clips without kClipInformative in clipstatus get NaN
  // as the first value of their likelihood row (rows of alts.size() + 1
  // values, reference first); the other alternates take no part (length 0 in
  // the context's allele list); alts holds the site's alternates rebuilt
  // against longestRef (the site's longest REF); ref is the record's REF.
  // Fills the annotation values of info (position statistics -1 when no read
  // contributed or the position annotator is off).
  void annotateSite(int32_t pos, const Allele& ref, const std::list<Read*>& reads, const std::vector<ReadClip>& clips,
                    std::vector<double>& likelihoods, const std::vector<LocusEvent*>& alts,
                    const std::vector<int32_t>& clipstatus, int32_t altIndex, const Allele& longestRef,
                    VCFRecord& record, SomaticCallInfo& info) const;

  // Marks each clip scoreable (CLIP_PASS_BASE_FILTER) or excluded (NaN, sign
  // set, as the first value of its row of likelihoods, nRead x views.size()):
  // 30 bases or more, and for reads not of the normal sample also MAPQ of
  // region_min_map_qual or more and no badmate bit.
  virtual void filterReads(const std::vector<Allele>& views, const std::vector<ReadClip>& clips,
                           std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods);
  // The caller proper of one region; phaseSpan reports the region's phase span.
  virtual void call_region(const GenomeLoc& active, const Haplotype& refHaplotype, std::list<Read*>& reads,
                           std::vector<ReadClip>& realigned, const std::vector<Allele>& views, int32_t debug,
                           const std::vector<int>& mates, std::vector<double>& likelihoods,
                           HaplotypeEventMap& events, std::vector<int32_t>& clipstatus, int32_t& phaseSpan);
  // Sizes clipstatus and likelihoods to the clips (new entries 0), runs
  // filterReads, then scores the scoreable clips on the pool in chunks of
  // phmm_chunk_size cells.
  void pairhmm(const GenomeLoc& active, const std::vector<Allele>& views, const std::vector<ReadClip>& clips,
               int32_t debug, std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods);
  // The site steps of event position p. collectAlleles: the site's alleles
  // against its longest REF (rebuilt alternates written at cursor, which
  // advances), the haplotypes of each, CLIP_SPANS_EVENT (bits above 0x02
  // cleared first) and the read x allele matrix (site().readLikelihoods);
  // true when some clip got a row. downsample: CLIP_KEPT by the two
  // contamination fractions. removeOverlap: CLIP_ALLELE_PASS_OVERLAP on the
  // kept clips but one of each mate pair covering p; mates restored.
  bool call_region_collectAlleles(int32_t p, const LocusInputs& in, std::vector<LocusEvent>& events, char*& cursor,
                                  std::vector<int32_t>& clipstatus);
  void call_region_downsample(const std::vector<ReadClip>& clips, const ContaminationSettings& contamination,
                              int32_t debug, std::vector<int32_t>& clipstatus);
  void call_region_removeOverlap(int32_t p, const std::vector<ReadClip>& clips, int32_t debug,
                                 std::vector<int>& mates, std::vector<int32_t>& clipstatus);
  // A dbSNP record at p and no COSMIC record there (positions only).
  bool call_region_germlineAtRisk(int32_t p, int32_t debug);
  // The ID (and INFO DB) of the first dbSNP record at p with REF siteRef and alt among its ALTs.
  void call_region_annotateDbsnp(int32_t p, VCFRecord& record, const Allele& siteRef, const Allele& alt);
  const SomaticLocus& site() const { return locus_; }

  // ordered gets the haplotypes; every scored clip of realigned is realigned
  // to the haplotype that leads its row by more than 0.0001.
  void realign(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
               const std::vector<Allele>& views, const std::vector<double>& likelihoods, int32_t debug,
               std::vector<Haplotype*>& ordered, std::vector<ReadClip>& realigned);

  RErovivududa* owner() const { return owner_; }
  const std::string& area_info_part() const { return area_info_part_; }
  FILE* area_info_part_file() const { return area_info_part_file_; }
  const std::string& bam_part() const { return bam_part_; }
  HapBamWriter* hap_bam_part_writer() const { return hap_bam_part_writer_.get(); }
  int32_t tumor_sample_index() const { return tumor_sample_index_; }
  int32_t normal_sample_index() const { return normal_sample_index_; }
  const ActiveLocusScan& locus_scan() const { return locus_scan_; }
  const ActiveRegionFinder& activity_profile() const { return activity_profile_; }
  uint32_t last_region_start() const { return last_region_start_; }
  uint32_t last_region_end() const { return last_region_end_; }

 protected:
  // calcLociActivity reading through chain; quiet: no debug lines (the
  // look-back's wide retries).
  void scanActivity(uint32_t from, uint32_t to, ReadFilterChain& chain, bool quiet);
  // One piece [start, end) of an active region: the padded region, its
  // reference and reads, the clips of region_min_map_qual, the debug dumps
  // under the process-wide dump lock, the minimum windowed depth, assembly,
  // trimming and, with a trimmed haplotype left, calcRegion.
  virtual void processActiveRegion(const char* contig, uint32_t start, uint32_t end);
  // The candidate haplotypes of the padded region into result: the
  // assemblers that assemble_mode and minDepth choose.
  void assembleRegion(const GenomeLoc& padded, const Haplotype& refHaplotype, const std::vector<ReadClip>& clips,
                      AssemblyResultSet& result, int32_t minDepth);
  // The piece cut to the span the haplotypes change: the trimmed active
  // region, the trimmed extended region and new trimmed haplotypes (the
  // caller's).
  void trimRegion(const GenomeLoc& piece, const AssemblyResultSet& result, const Haplotype& refHaplotype,
                  GenomeLoc& active, GenomeLoc& extended, std::vector<Haplotype*>& trimmed);
  // How calcRegion gathers a region's evidence: filterReads, the run's pair-HMM and pool.
  RegionEvidenceRules evidenceRules();
  // The per-region pipeline of a trimmed region with at least one haplotype.
  virtual void calcRegion(const GenomeLoc& piece, const GenomeLoc& active, const GenomeLoc& extended,
                          const Haplotype& refHaplotype, std::vector<Haplotype*>& haplotypes, std::list<Read*>& reads,
                          HaplotypeEventMap& events);

  RErovivududa* owner_;
  ActiveRegionFinder activity_profile_{50, 17.0, 1e-5};
  PositionWindow read_start_window_;
  const PairHMM* pair_hmm_;
  uint32_t last_region_start_ = 0;
  uint32_t last_region_end_ = 0;
  std::vector<char> site_arena_;
  std::vector<double> likelihoods_;  // reads x alleles
  // The site's reads as the locus model reads them (samples and MAPQs as last filled).
  LocusReads siteReads(const std::vector<ReadClip>& clips, const std::vector<int32_t>& clipstatus) const;
  // Per site and per region of call_region, kept for their capacity.
  SomaticLocus locus_;
  std::vector<int32_t> read_samples_;
  std::vector<uint8_t> read_mapq_;
  std::vector<uint8_t> read_reverse_;
  std::vector<int> mate_links_;
  std::vector<VCFCacheEvent*> known_scratch_;
  std::vector<VCFRecord> region_records_;
  std::vector<SomaticCallInfo> region_infos_;
  std::unique_ptr<VCFCache> dbsnp_cache_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_caches_;
  std::vector<std::unique_ptr<VCFCache>> pon_caches_;
  int32_t tumor_sample_index_;
  int32_t normal_sample_index_;
  std::string area_info_part_;
  FILE* area_info_part_file_ = nullptr;
  std::string bam_output_;
  std::string bam_part_;
  std::unique_ptr<HapBamWriter> hap_bam_part_writer_;
  // The locus evaluation's reads, buffers and look-back replay.
  std::unique_ptr<ReadFilterChain> read_filters_;
  ActiveLocusScan locus_scan_;
  std::unique_ptr<ActivityReplay> replay_;
  std::vector<Read*> scan_reads_;
  LocusWindowArrays scan_;
};

// Bytes of the allele arena of region: the rebuilt alternates of the event
// positions in [region.start, region.stop); their indel marks are in
// LocusEvent::pad, as collectHaplotypeEvents enters them for this caller.
size_t paddedAlleleBytes(const GenomeLoc& region, const HaplotypeEventMap& events);
