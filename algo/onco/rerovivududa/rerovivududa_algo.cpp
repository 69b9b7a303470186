// RErovivududa: header, initialisation, merge of shard results, finish, and
// the engine's shard frame (read window, readers, part files).
#include "algo/algo_builder.h"
#include "algo/onco/core/somatic_frame.h"
#include "algo/onco/core/somatic_region_engine.h"
#include "algo/onco/rerovivududa/rerovivududa.h"
#include "algo/read_filter_chain.h"
#include "algo/vcalgo/activity_replay.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/output_file.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

namespace {

// INFO id and description pairs. writeHeader declares them only with filter_strand_bias, the same
// switch that lets call_region write these keys, so a key added in one place must be added in the
// other. The inner quotes are part of the header text.
const char* const kStrandBiasInfo[][2] = {
    {"TLOD_FWD", "\"TLOD from forward reads only\""},
    {"TLOD_REV", "\"TLOD from reverse reads only\""},
    {"TUMOR_SB_POWER_FWD", "\"Strand bias power for forward reads\""},
    {"TUMOR_SB_POWER_REV", "\"Strand bias power for reverse reads\""},
};

const char* const kPositionInRead[] = {"MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET", "MEDIAN_LEFT_OFFSET",
                                       "MEDIAN_RIGHT_OFFSET"};

}  // namespace

// init calls this before initAnnotators and openWriter, because it settles both the header lines
// and the list of annotations. A definition added later would miss that order.
void RErovivududa::writeHeader() {
  addSomaticFilterLines(header_);
  header_.addFormat("AF", "1", "Float", "\"Allele fraction of the event in the tumor\"");
  header_.addFormat("DP", "1", "Integer", "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
  for (const char* id : {"GQ", "GT", "PL"}) header_.addStandardFormat(id);
  addSomaticInfoLines(header_);
  for (const char* const* id = kSomaticFormatAnnotations; *id != nullptr; ++id) addFormatAnnotation(*id);
  for (const char* const* id = kSomaticInfoAnnotations; *id != nullptr; ++id) addInfoAnnotation(*id);
  // Without phasing the two ids are actively removed, not just left out, so an earlier request for
  // them does not survive.
  for (const char* id : {"PID", "PGT"}) param_.phasing ? addFormatAnnotation(id) : removeFormatAnnotation(id);

  // Columns: the tumor, then the normal, whatever the input order; each maps
  // to its read-group sample number, so that annotators find a column's reads.
  if (normal_sample_index_ != -1)
    setSampleColumns({tumor_sample_, normal_sample_}, {tumor_sample_index_, normal_sample_index_});
  else
    setSampleColumns({tumor_sample_}, {tumor_sample_index_});

  if (param_.filter_clustered_read_position) {
    header_.addDefinition("FILTER", "clustered_read_position", "Description",
                          "\"Evidence for somatic variant clusters near the ends of reads\"", nullptr);
    for (const char* id : kPositionInRead) addInfoAnnotation(id);
  }
  if (param_.filter_strand_bias) {
    // The id must match the string that call_region inserts into info.filters, or records would
    // carry a FILTER the header does not define.
    header_.addDefinition("FILTER", "strand_artifact", "Description",
                          "\"Evidence for alt allele comes from one read direction only\"", nullptr);
    for (const auto& line : kStrandBiasInfo) header_.addInfo(line[0], "1", "Float", line[1]);
  }
}

// Three ways through: a merge job leaves the setup to the base class, the non-traversal and help
// modes return with nothing opened, and a traversal opens filters, caches, annotators and writers
// in that order.
void RErovivududa::init() {
  if (merging_) {
    // Non-traversal: the merge job writes the output.
    VariantCallAlgo::init();
    return;
  }
  if (context_->mode == kModeNonTraversal || context_->mode == kModeHelp) return;
  // Each mode is one bit, so mode number m sets bit m and the two are joined with OR.
  supportedModes_ |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
  Algo::init();
  read_filters_ = std::make_unique<ReadFilterChain>(name_, context_, param_.read_flag_drop_mask);
  ensureLog10Tables(5);
  // These caches are the templates: every Engine copies them in its constructor, so they must be
  // in place before createEngine is called.
  if (!dbsnp_.empty()) dbsnp_cache_ = std::make_unique<VCFCache>(dbsnp_, GenomeIndex::Param());
  for (const std::string& p : cosmic_) cosmic_caches_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  for (const std::string& p : pon_) pon_caches_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  snp_priors_ = somaticPriors(0.001);
  // The indel argument is one eighth of the SNP one: 0.001 / 8 = 1.25e-4.
  indel_priors_ = somaticPriors(1.25e-4);
  writeHeader();
  initAnnotators();
  openWriter(false, false);
  if (hap_bam_writer_ != nullptr) hap_bam_writer_->open(bam_output_.c_str());
}

// The engine keeps the pointer to this object as owner_ and reads names and settings through it,
// so the algorithm must outlive its engines.
Algo::Engine* RErovivududa::createEngine(AlgoContext* context) { return new Engine(context, this); }

// Takes ownership of result, which Engine::end allocated with new. A null result or one of another
// type adds nothing to the output.
void RErovivududa::merge(const Shard& shard, Algo::Result* result) {
  if (result == nullptr) return;
  // Owned before the cast, so the early return for a foreign type still frees it.
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<RErovivududa::Result*>(result);
  if (r == nullptr) return;
  // release() hands the VCF part to the base merge; r no longer owns it, while the part names
  // below are still read from r.
  VariantCallAlgo::merge(shard, r->vc_result.release());
  if (hap_bam_writer_ != nullptr && !r->bam_part.empty())
    hap_bam_writer_->merge(r->bam_part.c_str(), somaticHapBamLaterStart(shard.end));
  if (area_info_file_ != nullptr && !r->area_info_part.empty())
    appendAreaInfoPart(name_, area_info_file_, area_info_, r->area_info_part);
}

void RErovivududa::finish() {
  // The side outputs first: one that cannot be finished (a full disk) leaves
  // no VCF that looks complete.
  closeAreaInfoTable(name_, area_info_file_, area_info_);
  if (hap_bam_writer_ != nullptr) hap_bam_writer_->close();
  VariantCallAlgo::finish();
  // The commits wait until the VCF is finished, so an exception from VariantCallAlgo::finish
  // leaves both side outputs uncommitted.
  if (area_info_output_ != nullptr) area_info_output_->commit();
  if (hap_bam_writer_ != nullptr) hap_bam_writer_->commit();
}

// --- Engine -----------------------------------------------------------------------

RErovivududa::Result::~Result() = default;

// The Param base is copied from the algorithm, so the bare parameter names in engine code read
// this engine's own copy.
RErovivududa::Engine::Engine(AlgoContext* context, RErovivududa* algo)
    : VariantCallAlgo::Engine(context, algo), RErovivududa::Param(algo->param()), owner_(algo),
      pair_hmm_(algo->pair_hmm()), tumor_sample_index_(algo->tumor_sample_index()),
      normal_sample_index_(algo->normal_sample_index()), bam_output_(algo->bam_output()) {
  site_arena_.reserve(1024);
  // Each engine gets its own reader objects, since start sets their contig and the region code
  // loads and queries them for its own shard.
  if (algo->dbsnp_cache() != nullptr) dbsnp_cache_ = std::make_unique<VCFCache>(*algo->dbsnp_cache());
  for (const auto& r : algo->cosmic_caches()) cosmic_caches_.push_back(std::make_unique<VCFCache>(*r));
  for (const auto& r : algo->pon_caches()) pon_caches_.push_back(std::make_unique<VCFCache>(*r));
  if (algo->hap_bam_writer() != nullptr) hap_bam_part_writer_ = std::make_unique<HapBamWriter>(*algo->hap_bam_writer());
  // The clone is bound to this engine's context, and reset takes ownership of the raw pointer it
  // returns.
  read_filters_.reset(algo->read_filters()->clone(context));
  ActiveLocusScan::Settings scan;
  scan.tumor_index = tumor_sample_index_;
  scan.has_normal = !algo->normal_sample().empty();
  scan.locus_min_map_qual = min_map_qual;
  scan.min_base_qual = min_base_qual;
  scan.min_tumor_allele_frac = min_tumor_allele_frac;
  scan.min_init_tumor_lod = min_init_tumor_lod;
  scan.min_normalLOD_active = min_normalLOD_active;
  scan.max_normalAlt_active = max_normalAlt_active;
  scan.max_fisher_pv_active = active_fisher_pvalue;
  scan.ignore_normal_lod_loc = ignore_normal_lod_loc != 0;
  locus_scan_.configure(scan);
  // The replay keeps the addresses of two members and a lambda that captures this, so the engine
  // must not be moved or copied while replay_ exists. The lambda scans with the chain it is
  // handed, not with read_filters_.
  replay_ = std::make_unique<ActivityReplay>(
      context, algo->read_filters(), &activity_profile_, &read_start_window_, resample_read_len, algo->name(),
      [this](uint32_t from, uint32_t to, ReadFilterChain& chain, uint32_t, bool quiet) {
        scanActivity(from, to, chain, quiet);
      });
}

RErovivududa::Engine::~Engine() {
  // Only an engine whose shard failed still holds an open part.
  if (area_info_part_file_ != nullptr) fclose(area_info_part_file_);
}

// The base class starts first, then the shard window is set, the known-site readers are put on the
// contig and the side parts are opened, so everything is ready before a region is called.
void RErovivududa::Engine::start() {
  VariantCallAlgo::Engine::start();
  startRegionShard(*context_, resample_read_len,
                   {activity_profile_, read_start_window_, *replay_, windowStart_, windowEnd_, last_region_start_,
                    last_region_end_});
  KnownSiteReaders{dbsnp_cache_.get(), cosmic_caches_, pon_caches_}.setContig(context_->shard.contig);
  // The part names set here are what end() puts into the Result and merge later reads; an empty
  // name means there is no part to merge.
  openRegionSideParts(*this, owner_->area_info(), area_info_part_file_, area_info_part_, hap_bam_part_writer_.get(),
                      bam_output_, bam_part_);
}

Algo::Result* RErovivududa::Engine::end() {
  // Past the shard end only the regions starting inside it are processed;
  // the activity evaluated beyond lets them end where a single run ends them.
  const Contig* interval = context_->shard.interval != nullptr ? context_->shard.interval : context_->currentContig;
  // The bound is the end of the shard's interval, or of the current contig when the shard has
  // none, and windowEnd_ when neither exists.
  activity_profile_.discardBefore(interval != nullptr ? interval->end : windowEnd_);
  // Must come before the parts are closed and before the base end(), because the last regions can
  // still add area rows, haplotype reads and records.
  flushActiveRegions();
  closeAreaInfoPart(owner_->name(), area_info_part_file_, area_info_part_);
  if (hap_bam_part_writer_ != nullptr) hap_bam_part_writer_->close();
  // The largest 32-bit position lies past any read, so the chain is moved beyond the whole shard.
  read_filters_->advance(UINT32_MAX);
  auto* r = new RErovivududa::Result;
  r->area_info_part = area_info_part_;
  r->vc_result.reset(VariantCallAlgo::Engine::end());
  r->bam_part = bam_part_;
  return r;
}

QV_REGISTER_ALGO("RErovivududa", RErovivududa)
