// The engine frame of the Somavix small-variant caller: per-engine copies,
// the read window and part files of a shard, read admission before the
// pair-HMM, and the shard result.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include "algo/onco/somatic_read_evidence.h"
#include "algo/onco/tn_novo_algo.h"
#include "algo/read_filter_chain.h"
#include "algo/vcalgo/activity_replay.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/exception.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

namespace {

// The characters of a part's name kept after "_<shard index>": the file
// name's extension with its dot, none when it has none.
int extensionLength(const std::string& path) {
  // Only a dot inside the file name proper counts. "out/a.vcf.gz" gives 3 for ".gz"; "run.d/calls"
  // gives 0 because its dot lies before the slash; "out/.calls" gives 0 because a leading dot
  // starts a name, not an extension.
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return 0;
  return static_cast<int>(path.size() - dot);
}

}  // namespace

RErovivududaNovoBase::Result::~Result() = default;

// Filters, writer and VCF caches are cloned or copied for this engine, while the priors are
// pointers into the algorithm object, which therefore has to outlive the engine.
RErovivududaNovoBase::Engine::Engine(AlgoContext* context, RErovivududaNovoBase* algo)
    : VariantCallAlgo::Engine(context, algo), RErovivududaNovoBase::Param(algo->param()), owner_(algo),
      snp_priors_(&algo->snp_priors()), indel_priors_(&algo->indel_priors()), pair_hmm_(algo->pair_hmm()),
      tumor_index_(algo->tumor_index()), normal_index_(algo->normal_index()),
      bam_output_path_(algo->bam_output_path()) {
  read_filters_.reset(algo->read_filters()->clone(context));
  // Stays null when the algorithm has no writer; start() and end() test this pointer to decide
  // whether the shard gets a BAM part.
  if (algo->hap_bam_writer() != nullptr) hap_bam_writer_ = std::make_unique<HapBamWriter>(*algo->hap_bam_writer());
  pair_lists_.resize(2);
  byte_buffer_.reserve(1024);
  if (algo->dbsnp_reader() != nullptr) dbsnp_reader_ = std::make_unique<VCFCache>(*algo->dbsnp_reader());
  for (const auto& r : algo->cosmic_readers()) cosmic_readers_.push_back(std::make_unique<VCFCache>(*r));
  for (const auto& r : algo->pon_readers()) pon_readers_.push_back(std::make_unique<VCFCache>(*r));
  // The scan gets its thresholds by value here, once, so a later change to the engine's parameters
  // would not reach it.
  ActiveLocusScan::Settings scan;
  scan.tumor_index = tumor_index_;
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
  // The replay works directly on this engine's region finder and depth window and calls back into
  // scanActivity() through the captured this. Replayed loci thus pass through the same code as
  // live ones, and the engine must not be moved or copied afterwards.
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

// Sets up everything process() and end() rely on for one shard. The order matters: the margin
// needs the reset region finder, and the depth window needs the start position that the replay
// returns.
void RErovivududaNovoBase::Engine::start() {
  VariantCallAlgo::Engine::start();
  const Shard& shard = context_->shard;
  region_finder_.reset(static_cast<int32_t>(shard.interval != nullptr ? shard.interval->start : shard.start));
  const uint32_t margin = static_cast<uint32_t>(std::max(100, region_finder_.extent()));
  // The subtraction is unsigned, so it is clamped: with a margin of 100, a shard starting at 50
  // asks for 0 and one starting at 5000 asks for 4900.
  windowStart_ = replay_->start(shard.start >= margin ? shard.start - margin : 0);
  // Summed in 64 bits so that a shard end near the 32-bit limit cannot wrap before the clamp to
  // the contig's end. With a margin of 100, a shard ending at 10000 wants 10700.
  const uint64_t wantedEnd = static_cast<uint64_t>(shard.end) + margin + 600;
  const uint64_t contigEnd = context_->currentContig != nullptr ? context_->currentContig->end : wantedEnd;
  windowEnd_ = static_cast<uint32_t>(std::min(wantedEnd, contigEnd));
  last_region_start_ = last_region_end_ = shard.start;
  window_.reset(static_cast<int32_t>(windowStart_), resample_read_len);
  if (dbsnp_reader_ != nullptr) dbsnp_reader_->setContig(shard.contig);
  for (auto& r : cosmic_readers_) r->setContig(shard.contig);
  for (auto& r : pon_readers_) r->setContig(shard.contig);
  // Cleared for each shard, so that an output that is switched off reports an empty part name in
  // the result.
  area_info_part_.clear();
  bam_part_.clear();
  const std::string& areaInfo = owner_->area_info_path();
  if (!areaInfo.empty()) {
    area_info_part_ = tempfile(areaInfo, extensionLength(areaInfo));
    area_info_stream_ = fopen(area_info_part_.c_str(), "w");
    if (area_info_stream_ == nullptr)
      throw RuntimeError("Failed to open areainfo file " + area_info_part_ + ": " + strerror(errno));
  }
  if (hap_bam_writer_ != nullptr) {
    bam_part_ = tempfile(bam_output_path_, extensionLength(bam_output_path_));
    hap_bam_writer_->open(bam_part_.c_str());
  }
}

// Finishes the remaining regions first, because they may still write to the part files, and closes
// those files before their names are handed out in the result.
Algo::Result* RErovivududaNovoBase::Engine::end() {
  // Past the shard end only the regions starting inside it are processed;
  // the activity read beyond lets them end where a single run ends them.
  region_finder_.discardBefore(windowEnd_);
  scheduleRegions();
  if (area_info_stream_ != nullptr) {
    FILE* f = area_info_stream_;
    // The member is cleared before anything can throw; otherwise the destructor would close the
    // same stream a second time.
    area_info_stream_ = nullptr;
    // The error flag has to be read before fclose(), after which the stream may no longer be
    // touched.
    const bool writeError = ferror(f) != 0;
    const int closed = fclose(f);
    // When fclose() succeeds but an earlier write failed, errno no longer tells the cause, so a
    // general I/O error is reported.
    const int cause = closed != 0 ? errno : EIO;
    if (writeError || closed != 0)
      throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", owner_->name().c_str(),
                                            area_info_part_.c_str(), strerror(cause)));
  }
  if (hap_bam_writer_ != nullptr) hap_bam_writer_->close();
  read_filters_->advance(UINT32_MAX);
  auto* r = new RErovivududaNovoBase::Result;
  r->area_info_part = area_info_part_;
  // The base engine's result is owned by this one and is deleted with it.
  r->inner.reset(VariantCallAlgo::Engine::end());
  r->bam_part = bam_part_;
  return r;
}

// The length rule holds for both samples: a clip over query 10 to 40 has 30 bases and passes, 10
// to 39 fails. Mapping quality and the mate flag are checked for non-normal reads only, and a read
// without a read group is treated as one of those.
bool RErovivududaNovoBase::Engine::admittedByBaseRule(const ReadClip& clip) const {
  if (clip.queryEnd - clip.queryStart < 30) return false;
  const Read& read = *clip.read;
  const bool normal = normal_index_ != -1 && read.readGroup != nullptr && read.readGroup->sampleIndex == normal_index_;
  if (normal) return true;
  return read.mapq >= min_map_qual && (read.extraFlags & 1) == 0;  // extra bit 0: badmate
}

// Likelihoods are laid out as one row of rowWidth values per clip. A rejected clip is marked by a
// NaN in the first cell of its row alone: with rowWidth 4, clip 2 is marked at index 8. Other
// status bits are kept.
void RErovivududaNovoBase::Engine::admitReads(const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                                              std::vector<double>& likelihoods, size_t rowWidth) {
  for (size_t i = 0; i < clips.size(); ++i) {
    if (admittedByBaseRule(clips[i]))
      clipstatus[i] |= CLIP_PASS_BASE_FILTER;
    else
      likelihoods[i * rowWidth] = std::numeric_limits<double>::quiet_NaN();
  }
}

// --- RErovivududaNovo::Engine --------------------------------------------------------

RErovivududaNovo::Engine::Engine(AlgoContext* context, RErovivududaNovo* algo)
    : RErovivududaNovoBase::Engine(context, algo), novo_param_(algo->novo_param()) {}

RErovivududaNovo::Engine::~Engine() = default;

void RErovivududaNovo::Engine::start() {
  RErovivududaNovoBase::Engine::start();
  // Set after the base start(), since that call resets the region finder.
  region_finder_.setSmoothing(false);
}

// In modes 1 to 4 the length rule alone decides, so tumor reads with low mapping quality or a
// flagged mate are admitted too. Any other mode falls back to the base rule.
void RErovivududaNovo::Engine::admitReads(const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                                          std::vector<double>& likelihoods, size_t rowWidth) {
  if (novo_param_.syn_mode < 1 || novo_param_.syn_mode > 4) {
    RErovivududaNovoBase::Engine::admitReads(clips, clipstatus, likelihoods, rowWidth);
    return;
  }
  for (size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].queryEnd - clips[i].queryStart >= 30)
      clipstatus[i] |= CLIP_PASS_BASE_FILTER;
    else
      likelihoods[i * rowWidth] = std::numeric_limits<double>::quiet_NaN();
  }
}
