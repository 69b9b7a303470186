// The small-variant unit of the Somavix caller: its settings and inputs, the
// abstract algo RErovivududaNovoBase (samples, known-site readers, priors,
// pair-HMM, read filters, VCF, haplotype BAM and area-info outputs) and its
// per-worker engine frame. RErovivududaNovo, the concrete caller, is in
// somavix_algo.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/genome_loc.h"
#include "algo/assembler/trimmer.h"
#include "algo/onco/core/somatic_given.h"
#include "algo/onco/core/somatic_annotators.h"
#include "algo/onco/core/somatic_event.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/core/somatic_scan.h"
#include "algo/vcalgo/active_region_finder.h"
#include "algo/vcalgo/annotation_context.h"
#include "algo/vcalgo/position_window.h"
#include "algo/vcalgo/variant_call_algo.h"
#include "readdata/allele.h"

class ActivityReplay;
struct RegionEvidenceRules;
struct AreaInfo;
class AssemblyResultSet;
class HapBamWriter;
class Haplotype;
class PairHMM;
class Read;
class PendingOutput;
class ReadFilterChain;
class VCFCache;
struct OutputSamHeader;
struct ReadClip;
struct VCFCacheEvent;

// The Somavix caller's small-variant algo; the annotator builders of this
// unit answer only for algos of this type. Abstract: RErovivududaNovo
// supplies the engine.
class RErovivududaNovoBase : public VariantCallAlgo {
 public:
  // The caller's settings, copied whole into the algo and into every engine.
  // Defaults are the record's own; the Somavix preset (applySomavixPreset)
  // changes some of them.
  struct Param {
    int32_t fg_min_read_len = 10;
    int32_t fg_min_map_qual = 20;
    int32_t fg_min_base_qual = 15;
    int32_t fg_min_depth = 0;
    int32_t fg_min_indel_support = 2;
    double fg_min_indel_ratio = 0.01;
    int32_t fg_min_snp_support = 2;
    double fg_min_snp_ratio = 0.01;
    int32_t fg_min_scaffold_support = 0;
    int32_t fg_max_haplotype = 128;
    bool fg_realign_haplotypes = true;
    bool fg_extend_softclip = false;
    int32_t fg_extend_softclip_thresh = 0;
    float min_tumor_allele_frac = 0.005f;
    float min_init_tumor_lod = 4.0f;
    float min_tumor_lod = 6.3f;
    float min_dbsnp_normal_lod = 5.5f;
    double min_normal_lod = 2.2f;  // the single-precision 2.2, widened
    int32_t max_normal_alt_cnt = 2;
    double max_normal_alt_frac = 0.03;
    int32_t max_normal_alt_qsum = 20;
    int32_t read_filter_mask = 0x360704;
    int32_t read_flag_fixed = 0x360204;
    double min_init_normal_lod = 0.5;
    double tumor_contamination_frac = 0;
    double normal_contamination_frac = 0;
    int32_t contamination_downsample_mode = 1;
    int32_t locus_min_map_qual = 20;
    double min_normalLOD_active = 1.0;
    int32_t max_normalAlt_active = 4;
    double max_fisher_pv_active = 0;
    // One flag byte: weights 1, 2 and 4.
    uint8_t no_mapq_cap : 1 = 0;
    uint8_t ignore_normal_lod_loc : 1 = 0;
    uint8_t filter_str_contraction : 1 = 1;
    int32_t prune_factor = 2;
    double prune_init_err = 0.001;
    double prune_min_lod = 1.0;
    double prune_min_seed_lod = 4.0;
    int32_t prune_max_variants = 100;
    int32_t min_base_qual = 5;
    int32_t min_base_qual_asm = 10;
    int32_t min_map_qual = 20;
    int32_t phmm_chunk_size = 1000;
    int32_t pcr_indel_model = 3;  // 0 none, 1 hostile, 2 aggressive, 3 conservative
    std::vector<int32_t> kmer_sizes;
    int32_t assemble_mode = 1;
    int32_t resample_depth = 100000;
    int32_t resample_read_len = 100;
    double max_error_per_read = 2.0;
    double filter_t_alt_frac = 0;
    bool clip_by_minbq = false;
    bool per_sample_ranksum = false;
    bool phasing = true;
    bool ann_entropy = false;
    std::string read_flag_mask;
    int32_t read_clip_flags = 0;  // bit 0 trim_soft_clip; bit 1 keeps a proper pair's clips to its fragment
    std::string trim_primer;
  };

  // The names that are not numbers.
  struct Inputs {
    std::string normal_sample;  // empty: tumor only
    std::string tumor_sample;
    std::string dbsnp;
    std::string area_info;
    std::string output;
    std::string bam_output;
    std::vector<std::string> cosmic;
    std::vector<std::string> pon;
    std::string command_line;  // quoted, for the VCF header and the BAM program record
    std::string given;
    std::string temp_output_base;  // not empty: the VCF goes to a temporary file named from it
  };

  class Engine;
  class Result;

  // Copies the settings and names and runs the set-up: inputs, tables and
  // dbgloc, samples, the area-info table (header written), pair-HMM,
  // annotation switches and the haplotype BAM header. name is the name
  // errors carry. Throws InvalidArgument (inputs, samples) or RuntimeError
  // (files).
  RErovivududaNovoBase(AlgoContext* context, const char* name, const Param& param, const Inputs& inputs);
  ~RErovivududaNovoBase() override;

  // Read filters, known-site readers, priors, header, annotators, the VCF
  // writer and the haplotype BAM. Nothing in non-traversal mode.
  void init() override;
  // Closes the VCF, the haplotype BAM and the area-info table; throws
  // RuntimeError when a close fails.
  void finish() override;
  // Appends one engine result (a RErovivududaNovoBase::Result) to the outputs.
  void merge(const Shard& shard, Algo::Result* result) override;
  // Declares the FILTER, INFO and FORMAT lines, switches the annotations and
  // sets the sample columns (tumor, then normal).
  virtual void writeHeader();

  const TrimmerParams& trimmer() const { return trimmer_; }
  const Param& param() const { return param_; }
  const std::string& tumor_sample() const { return tumor_sample_; }
  const std::string& normal_sample() const { return normal_sample_; }
  int32_t tumor_index() const { return tumor_index_; }
  int32_t normal_index() const { return normal_index_; }
  VCFCache* dbsnp_reader() const { return dbsnp_reader_.get(); }
  const std::vector<std::unique_ptr<VCFCache>>& cosmic_readers() const { return cosmic_readers_; }
  const std::vector<std::unique_ptr<VCFCache>>& pon_readers() const { return pon_readers_; }
  const std::vector<std::vector<double>>& snp_priors() const { return snp_priors_; }
  const std::vector<std::vector<double>>& indel_priors() const { return indel_priors_; }
  const PairHMM* pair_hmm() const { return pair_hmm_.get(); }
  ReadFilterChain* read_filters() const { return read_filters_.get(); }
  HapBamWriter* hap_bam_writer() const { return hap_bam_writer_.get(); }
  const std::string& area_info_path() const { return area_info_path_; }
  const std::string& bam_output_path() const { return bam_output_path_; }
  // The normalised given records, or null without --given.
  const SomaticGivenAlleles* given_alleles() const { return given_alleles_.get(); }

 protected:
  TrimmerParams trimmer_;
  Param param_;
  std::string tumor_sample_;
  std::string normal_sample_;
  int32_t tumor_index_ = -1;
  int32_t normal_index_ = -1;
  std::string dbsnp_path_;
  std::vector<std::string> cosmic_paths_;
  std::vector<std::string> pon_paths_;
  std::unique_ptr<VCFCache> dbsnp_reader_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_readers_;
  std::vector<std::unique_ptr<VCFCache>> pon_readers_;
  std::string area_info_path_;
  FILE* area_info_file_ = nullptr;
  std::unique_ptr<PendingOutput> area_info_output_;
  std::string bam_output_path_;
  std::unique_ptr<OutputSamHeader> bam_header_;
  std::unique_ptr<HapBamWriter> hap_bam_writer_;
  std::unique_ptr<PairHMM> pair_hmm_;
  std::unique_ptr<ReadFilterChain> read_filters_;
  std::vector<std::vector<double>> snp_priors_;
  std::vector<std::vector<double>> indel_priors_;
  std::unique_ptr<SomaticGivenAlleles> given_alleles_;

 private:
  void setUp();
  void assignSamples();
};

// One engine's shard: its VCF part and its two side parts (empty when none).
class RErovivududaNovoBase::Result : public Algo::Result {
 public:
  ~Result() override;
  uint64_t memorySize() const override { return inner != nullptr ? inner->memorySize() : 1024; }

  std::string area_info_part;
  std::unique_ptr<Algo::Result> inner;  // the VariantCallAlgo::Result
  std::string bam_part;
};

// The per-worker engine: per-engine copies of the algo's readers, filters
// and BAM writer, the read window of a shard and its part files.
class RErovivududaNovoBase::Engine : public VariantCallAlgo::Engine, public RErovivududaNovoBase::Param {
 public:
  Engine(AlgoContext* context, RErovivududaNovoBase* algo);
  ~Engine() override;

  // Widens the read window (a look-back before the shard start, so that
  // region cuts do not depend on it), sets the readers' contig and opens the
  // shard's part files. Throws RuntimeError when a part cannot be made.
  void start() override;
  // The active-locus scan 100 bases behind the step (with the look-back and
  // the read window's tail at the shard's first and last steps), then the
  // finished regions.
  void process(uint32_t start, uint32_t end) override;
  // Processes the regions left at the read window's end that the shard
  // owns, then closes the parts; a RErovivududaNovoBase::Result. Throws
  // RuntimeError when the area-info part cannot be closed.
  Algo::Result* end() override;

  // Scans [start, end) of the shard's contig (ActiveLocusScan): activity to
  // the region finder, depths to the position window, the "At locus" debug
  // lines. Throws RuntimeError when the reference cannot be read.
  void detectActiveLoci(uint32_t start, uint32_t end);
  // Takes the finished regions of the finder and processes the pieces the
  // shard owns; the read window then starts 100 bases before the activity
  // still pending.
  void scheduleRegions();

  // Marks each clip admitted (CLIP_PASS_BASE_FILTER, somatic_read_evidence.h,
  // in clipstatus) or excluded (a quiet NaN as the first value of its
  // likelihood row, rows of rowWidth values). The base rule: a clip whose query span is below 30 is
  // excluded; so is a tumor clip whose read's mapping quality is below
  // min_map_qual or whose read is a "badmate".
  virtual void admitReads(const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                          std::vector<double>& likelihoods, size_t rowWidth);

  // The read x haplotype log10 likelihoods of a region A: clipstatus sized
  // to the clips and likelihoods to clips x views (new entries 0),
  // admitReads, then the pair-HMM over the admitted clips, in tasks of
  // phmm_chunk_size cells on the run's pool (scoreAdmittedReads; D the
  // region's debug level). Throws what a task threw, and RuntimeError
  // "pairhmm: internal error: ..." for an inconsistent admission (bit 16).
  void pairhmm(const GenomeLoc& A, const std::vector<Allele>& views, const std::vector<ReadClip>& clips, int32_t D,
               std::vector<int32_t>& clipstatus, std::vector<double>& likelihoods);
  // Realigns every scored clip of realigned (a copy of the region's clips)
  // through the haplotype whose likelihood leads the earlier ones by more
  // than 0.0001 (realignReads, on the run's pool): its read becomes a
  // RealignedRead the caller deletes. ordered gets the haplotypes in order.
  // With D bit 16 the CIGAR lengths are checked (RuntimeError "realign:
  // internal error: ...").
  void realign(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
               const std::vector<Allele>& views, const std::vector<double>& likelihoods, int32_t D,
               std::vector<Haplotype*>& ordered, std::vector<ReadClip>& realigned);

  RErovivududaNovoBase* owner() const { return owner_; }
  const std::string& area_info_part() const { return area_info_part_; }
  const std::string& bam_part() const { return bam_part_; }
  FILE* area_info_stream() const { return area_info_stream_; }
  const ActiveLocusScan& locus_scan() const { return locus_scan_; }
  uint32_t last_region_start() const { return last_region_start_; }
  uint32_t last_region_end() const { return last_region_end_; }

 protected:
  // The admission of one clip by the base rule.
  bool admittedByBaseRule(const ReadClip& clip) const;
  // How calcRegion gathers a region's evidence: admitReads, the run's pair-HMM and pool.
  RegionEvidenceRules evidenceRules();
  // detectActiveLoci with the reads of chain; floor, the replay's lowest
  // start, is not needed: the given alleles are held whole; quiet: no debug
  // lines (the look-back's wide retries).
  void scanActivity(uint32_t start, uint32_t end, ReadFilterChain& chain, uint32_t floor, bool quiet);
  // One piece R = [start, end) of an active region: the extended region X
  // (100 bases each side within the contig), its reference and reads, the
  // read clips of min_map_qual, the given alleles (with a given VCF, a piece
  // without any goes no further), the debug dumps under the process-wide
  // debug mutex, assembly, trimming and calcRegion.
  virtual void processActiveRegion(const char* contig, uint32_t start, uint32_t end);
  // The reference window becomes region's bases and its reads are fetched
  // into reads; the number of bases (0: none, nothing fetched). Throws
  // RuntimeError when the reference cannot be read.
  int loadRegion(const GenomeLoc& region, std::list<Read*>& reads);
  // The candidate haplotypes of X into result: the assemblers that
  // assemble_mode, depth and the given alleles choose, with one haplotype
  // per given allele for read threading.
  void assembleRegion(const GenomeLoc& X, const Haplotype& refHaplotype, const std::vector<ReadClip>& clips,
                      AssemblyResultSet& result, int32_t depth, const SomaticEventMap& events);
  // R cut to the span the haplotypes change: the trimmed active region A,
  // the haplotype region H and new trimmed haplotypes (the caller's).
  void trimRegion(const GenomeLoc& R, const AssemblyResultSet& result, const Haplotype& refHaplotype, GenomeLoc& A,
                  GenomeLoc& H, std::vector<Haplotype*>& trimmed);
  // The per-region pipeline of a trimmed region with at least one haplotype:
  // the known-site readers loaded over H, the haplotype events added to
  // events, the clips over H with their mate links, pairhmm, realign, the
  // poor-read test, the area statistics, the haplotype-BAM records, the
  // dumps of dbgloc bits 16 and 32, call_region and the area-info row.
  // Throws RuntimeError from its steps (internal checks name the step).
  virtual void calcRegion(const GenomeLoc& R, const GenomeLoc& A, const GenomeLoc& H, const Haplotype& refHaplotype,
                          std::vector<Haplotype*>& haplotypes, std::list<Read*>& reads, SomaticEventMap& events);
  // The caller proper on one region's evidence; it reports the region's
  // phase span. Nothing in this frame.
  virtual void call_region(const GenomeLoc& A, const Haplotype& refHaplotype, std::list<Read*>& reads,
                           std::vector<ReadClip>& realigned, const std::vector<Allele>& views, const AreaInfo& tumor,
                           const AreaInfo& normal, int32_t D, const std::vector<int>& mate_index,
                           std::vector<double>& likelihoods, SomaticEventMap& events, std::vector<int32_t>& clipstatus,
                           int32_t& phase_span);

  RErovivududaNovoBase* owner_;
  const std::vector<std::vector<double>>* snp_priors_;
  const std::vector<std::vector<double>>* indel_priors_;
  ActiveRegionFinder region_finder_{50, 17.0, 1e-5};
  PositionWindow window_;
  const PairHMM* pair_hmm_;
  std::unique_ptr<ReadFilterChain> read_filters_;
  uint32_t last_region_start_ = 0;
  uint32_t last_region_end_ = 0;
  std::unique_ptr<VCFCache> dbsnp_reader_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_readers_;
  std::vector<std::unique_ptr<VCFCache>> pon_readers_;
  int32_t tumor_index_;
  int32_t normal_index_;
  std::string area_info_part_;
  FILE* area_info_stream_ = nullptr;
  std::string bam_output_path_;
  std::string bam_part_;
  std::unique_ptr<HapBamWriter> hap_bam_writer_;
  // The scan's buffers and the look-back replay.
  ActiveLocusScan locus_scan_;
  std::unique_ptr<ActivityReplay> replay_;
  std::vector<Read*> scan_reads_;
  LocusWindowArrays scan_;
  std::vector<const GivenRecord*> given_events_;
  // Per-region buffers.
  std::vector<Allele> region_alleles_;
  std::vector<double> read_likelihoods_;  // reads x alleles, reference first
  std::vector<std::vector<int32_t>> pair_lists_;
  std::vector<char> byte_buffer_;
};
