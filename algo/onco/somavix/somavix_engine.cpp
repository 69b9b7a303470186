// The engine frame of the Somavix small-variant caller: per-engine copies,
// the read window and part files of a shard, read admission before the
// pair-HMM, and the shard result.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>

#include "algo/onco/core/somatic_frame.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/core/somatic_region_engine.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "algo/read_filter_chain.h"
#include "algo/vcalgo/activity_replay.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/exception.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

RErovivududaNovoBase::Result::~Result() = default;

// The filters, the haplotype-BAM writer and the known-site readers are copied, so that each engine
// works on its own. The priors are only pointed at and stay the algo's, which therefore has to
// outlive its engines.
RErovivududaNovoBase::Engine::Engine(AlgoContext* context, RErovivududaNovoBase* algo)
    : VariantCallAlgo::Engine(context, algo), RErovivududaNovoBase::Param(algo->param()), owner_(algo),
      snp_priors_(&algo->snp_priors()), indel_priors_(&algo->indel_priors()), pair_hmm_(algo->pair_hmm()),
      tumor_index_(algo->tumor_index()), normal_index_(algo->normal_index()),
      bam_output_path_(algo->bam_output_path()) {
  read_filters_.reset(algo->read_filters()->clone(context));
  if (algo->hap_bam_writer() != nullptr) hap_bam_writer_ = std::make_unique<HapBamWriter>(*algo->hap_bam_writer());
  pair_lists_.resize(2);
  // Only a starting capacity; call_region sizes the buffer anew for each region.
  byte_buffer_.reserve(1024);
  if (algo->dbsnp_reader() != nullptr) dbsnp_reader_ = std::make_unique<VCFCache>(*algo->dbsnp_reader());
  for (const auto& r : algo->cosmic_readers()) cosmic_readers_.push_back(std::make_unique<VCFCache>(*r));
  for (const auto& r : algo->pon_readers()) pon_readers_.push_back(std::make_unique<VCFCache>(*r));
  ActiveLocusScan::Settings scan;
  scan.tumor_index = tumor_index_;
  // Taken from the sample name, not from normal_index_.
  scan.has_normal = !algo->normal_sample().empty();
  scan.locus_min_map_qual = locus_min_map_qual;
  scan.min_base_qual = min_base_qual;
  scan.min_tumor_allele_frac = min_tumor_allele_frac;
  scan.min_init_tumor_lod = min_init_tumor_lod;
  scan.min_normalLOD_active = min_normalLOD_active;
  scan.max_normalAlt_active = max_normalAlt_active;
  scan.max_fisher_pv_active = max_fisher_pv_active;
  scan.ignore_normal_lod_loc = ignore_normal_lod_loc != 0;
  locus_scan_.configure(scan);
  // The replay holds the addresses of region_finder_ and window_, and its callback captures this,
  // so the engine must stay at its address for as long as replay_ lives.
  replay_ = std::make_unique<ActivityReplay>(
      context, algo->read_filters(), &region_finder_, &window_, resample_read_len, algo->name(),
      [this](uint32_t from, uint32_t to, ReadFilterChain& chain, uint32_t floor, bool quiet) {
        scanActivity(from, to, chain, floor, quiet);
      });
}

RErovivududaNovoBase::Engine::~Engine() {
  // Only an engine whose shard failed still holds an open part.
  if (area_info_stream_ != nullptr) fclose(area_info_stream_);
}

void RErovivududaNovoBase::Engine::start() {
  VariantCallAlgo::Engine::start();
  startRegionShard(*context_, resample_read_len,
                   {region_finder_, window_, *replay_, windowStart_, windowEnd_, last_region_start_, last_region_end_});
  // Puts the readers on the shard's contig; calcRegion later loads each region's sites by start
  // and stop alone.
  KnownSiteReaders{dbsnp_reader_.get(), cosmic_readers_, pon_readers_}.setContig(context_->shard.contig);
  openRegionSideParts(*this, owner_->area_info_path(), area_info_stream_, area_info_part_, hap_bam_writer_.get(),
                      bam_output_path_, bam_part_);
}

Algo::Result* RErovivududaNovoBase::Engine::end() {
  // Past the shard end only the regions starting inside it are processed;
  // the activity read beyond lets them end where a single run ends them.
  region_finder_.discardBefore(windowEnd_);
  // Comes after the discard, so that regions starting at or past the shard end are gone by then,
  // and before the part files are closed, since calcRegion still writes to them.
  scheduleRegions();
  read_filters_->advance(UINT32_MAX);
  // The VCF part first: a side part that fails to close then takes it along.
  auto r = std::make_unique<RErovivududaNovoBase::Result>();
  // Result takes ownership of the base engine's result at once, so a throw from one of the closes
  // below frees it.
  r->inner.reset(VariantCallAlgo::Engine::end());
  r->area_info_part = area_info_part_;
  r->bam_part = bam_part_;
  closeAreaInfoPart(owner_->name(), area_info_stream_, area_info_part_);
  if (hap_bam_writer_ != nullptr) hap_bam_writer_->close();
  // Ownership passes to the caller.
  return r.release();
}

bool RErovivududaNovoBase::Engine::admittedByBaseRule(const ReadClip& clip) const {
  return passesBaseRule(clip, normal_index_, min_map_qual);
}

// Applies the base rule to each clip; rowWidth is the number of likelihood columns per read, which
// evidenceRules sets to the haplotype count.
void RErovivududaNovoBase::Engine::admitReads(const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                                              std::vector<double>& likelihoods, size_t rowWidth) {
  admitClips(clips, [this](const ReadClip& c) { return admittedByBaseRule(c); }, clipstatus, likelihoods, rowWidth);
}

// --- RErovivududaNovo::Engine --------------------------------------------------------

RErovivududaNovo::Engine::Engine(AlgoContext* context, RErovivududaNovo* algo)
    : RErovivududaNovoBase::Engine(context, algo), novo_param_(algo->novo_param()) {}

RErovivududaNovo::Engine::~Engine() = default;

// The base start sets up region_finder_ for the shard first; smoothing is switched off after that,
// so this setting comes last.
void RErovivududaNovo::Engine::start() {
  RErovivududaNovoBase::Engine::start();
  region_finder_.setSmoothing(false);
}

// For syn_mode 1 to 4 a length test replaces the base rule and mapping quality is not looked at,
// since call_region later separates low-quality reads by their flags. Other values keep the base
// rule.
void RErovivududaNovo::Engine::admitReads(const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                                          std::vector<double>& likelihoods, size_t rowWidth) {
  // The range differs from the test in call_region, which takes its no-overlap branch for every
  // nonzero syn_mode: a value of 5 gets the base rule here and that branch there.
  if (novo_param_.syn_mode < 1 || novo_param_.syn_mode > 4) {
    RErovivududaNovoBase::Engine::admitReads(clips, clipstatus, likelihoods, rowWidth);
    return;
  }
  // The length is counted on the read: a clip from 10 to 40 spans 30 bases and is admitted, one
  // from 10 to 39 spans 29 and is not.
  admitClips(clips, [](const ReadClip& c) { return c.queryEnd - c.queryStart >= 30; }, clipstatus, likelihoods,
             rowWidth);
}
