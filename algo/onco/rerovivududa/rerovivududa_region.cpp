// RErovivududa::Engine, from the walker's steps to one region piece: the loci
// evaluated behind the steps (with the shared look-back replay), the pieces
// the shard owns, and the region driver (padded region, reads, clips, debug
// dumps, assembly, trimming and the hand-over to calcRegion). The steps are
// the ones the Somavix small-variant caller takes (somatic_region_steps.h).
#include <algorithm>
#include <mutex>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/haplotype.h"
#include "algo/onco/core/somatic_region.h"
#include "algo/onco/core/somatic_region_steps.h"
#include "algo/onco/rerovivududa/rerovivududa.h"
#include "algo/read_filter_chain.h"
#include "algo/vcalgo/activity_replay.h"
#include "readdata/read/read_clip.h"

// Scans loci for activity and turns the active stretches into called regions. Each walker step
// first sends its loci through scanActivity, which adds them to the activity profile;
// flushActiveRegions then schedules the pieces this shard owns, and each one is fetched,
// assembled, trimmed and passed to calcRegion. The scan and the region fetch share refBases_,
// refStart_ and refEnd_, so a region overwrites what the scan left there. The scan must therefore
// be finished with them before the flush begins.
void RErovivududa::Engine::process(uint32_t start, uint32_t end) {
  scanWalkerStep(context_->shard, start, end, windowStart_, windowEnd_, *replay_, *read_filters_,
                 [this](uint32_t from, uint32_t to) { calcLociActivity(from, to); });
  flushActiveRegions();
}

void RErovivududa::Engine::calcLociActivity(uint32_t from, uint32_t to) {
  scanActivity(from, to, *read_filters_, false);
}

void RErovivududa::Engine::scanActivity(uint32_t from, uint32_t to, ReadFilterChain& chain, bool quiet) {
  // The returned end replaces the requested one and may equal from. In that case the early return
  // below leaves the profile, the depth window and the reference bounds untouched.
  to = scanReferenceWindow(*context_, owner_->name(), locus_scan_, chain, from, to, quiet, refBases_, scan_reads_,
                           scan_);
  if (to == from) return;
  refStart_ = static_cast<int32_t>(from);
  refEnd_ = static_cast<int32_t>(to);
  activity_profile_.addActivity(from, to, scan_.activity.data(), scan_.band.data());
  // Holds the depths of this span until processActiveRegion takes a piece's depth from them.
  read_start_window_.assign(static_cast<int32_t>(from), static_cast<int32_t>(to), scan_.depth.data());
}

void RErovivududa::Engine::flushActiveRegions() {
  const uint32_t p = scheduleOwnedRegions(activity_profile_, context_->shard,
                                          [this](const char* contig, uint32_t start, uint32_t end) {
                                            processActiveRegion(contig, start, end);
                                          });
  // Never before the reads the walker loaded for the shard.
  windowStart_ = std::max(replay_->cacheFrom(), p > 100 ? p - 100 : 0);
}

// Callback for openRegion. The end is set from the count returned, not from region.stop, and a
// count of zero or less is reported as 0 with the old bounds kept.
int RErovivududa::Engine::fetchRegion(const GenomeLoc& region, std::list<Read*>& reads) {
  const int n = loadRegionReads(*context_->reference, owner_->name(), *read_filters_, region, refBases_, reads);
  if (n <= 0) return 0;
  refStart_ = region.start;
  refEnd_ = region.start + n;
  return n;
}

void RErovivududa::Engine::processActiveRegion(const char* contig, uint32_t start, uint32_t end) {
  // Ownership was settled by flushActiveRegions: the piece is this shard's.
  last_region_start_ = start;
  last_region_end_ = end;
  RegionInputs in;
  const RegionFetchFn fetch = [this](const GenomeLoc& X, std::list<Read*>& reads) { return fetchRegion(X, reads); };
  openRegion(*context_, contig, start, end, fetch, min_base_qual, static_cast<int>(clip_flags), region_min_map_qual,
             in);
  const GenomeLoc piece{static_cast<int32_t>(start), static_cast<int32_t>(end), contig};
  // A local, so when the lock is taken it is held through calcRegion and one region's dump on
  // stderr stays together. An unowned lock means this region is not dumped.
  const std::unique_lock<std::mutex> dumpLock =
      lockRegionDump(piece, in.window, in.reads, in.clips, normal_sample_index_);
  const int32_t minDepth = takeRegionDepth(read_start_window_, start, end);

  Haplotype refHaplotype;
  // A count of zero or less gives an empty haplotype; cast directly, a negative one would become a
  // huge length.
  setReferenceHaplotype(refHaplotype, refBases_.data(), in.bases > 0 ? static_cast<size_t>(in.bases) : 0, in.window);
  AssemblyResultSet result;
  assembleRegion(in.window, refHaplotype, in.clips, result, minDepth);
  // Both start as the piece itself, and trimRegion receives them by reference to adjust.
  GenomeLoc active = piece, extended = piece;
  TrimmedHaplotypes trimmed;
  trimRegion(piece, result, refHaplotype, active, extended, trimmed.list);
  // With no haplotype left after trimming there is nothing to call, so calcRegion is skipped.
  if (trimmed.list.empty()) return;
  // Starts are 0-based and ends exclusive, so a region of 99 to 200 prints as 100-200.
  if (dumpLock.owns_lock()) fprintf(stderr, "#%s:%u-%u\n", contig, active.start + 1, active.stop);
  HaplotypeEventMap events;
  calcRegion(piece, active, extended, refHaplotype, trimmed.list, in.reads, events);
}

void RErovivududa::Engine::assembleRegion(const GenomeLoc& padded, const Haplotype& refHaplotype,
                                          const std::vector<ReadClip>& clips, AssemblyResultSet& result,
                                          int32_t minDepth) {
  RegionAssembly s;
  s.assembleMode = assemble_mode;
  s.resampleDepth = resample_depth;
  s.kmerSizes = &kmer_sizes;
  s.pruneFactor = prune_factor;
  // The assembly limit, not the min_base_qual that openRegion was given.
  s.minBaseQual = asm_min_base_qual;
  s.featureGraph = fg;
  s.verboseRefDump = true;
  assembleSomaticRegion(s, padded, refHaplotype, clips, result, minDepth, SomaticEventMap());
}

void RErovivududa::Engine::trimRegion(const GenomeLoc& piece, const AssemblyResultSet& result,
                                      const Haplotype& refHaplotype, GenomeLoc& active, GenomeLoc& extended,
                                      std::vector<Haplotype*>& trimmed) {
  // The settings belong to the owner, so changing them affects each engine that reads them.
  trimSomaticRegion(owner_->trim_settings(), piece, result, refHaplotype, active, extended, trimmed);
}
