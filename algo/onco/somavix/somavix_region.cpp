// RErovivududaNovoBase::Engine, from the walker's steps to one region piece:
// the active-locus scan behind the steps (with the shared look-back replay),
// the pieces the shard owns, and the region driver (reference and reads of
// the extended region, read clips, given alleles, debug dumps, assembly,
// trimming and the hand-over to calcRegion, somavix_evidence.cpp).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/haplotype.h"
#include "algo/onco/core/somatic_region.h"
#include "algo/onco/core/somatic_region_steps.h"
#include "algo/onco/core/somatic_tables.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "algo/read_filter_chain.h"
#include "algo/vcalgo/activity_replay.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"


// The scan feeds region_finder_ through detectActiveLoci, and scheduleRegions then takes the
// pieces from it, so the activity of this step has to be in place first.
void RErovivududaNovoBase::Engine::process(uint32_t start, uint32_t end) {
  scanWalkerStep(context_->shard, start, end, windowStart_, windowEnd_, *replay_, *read_filters_,
                 [this](uint32_t from, uint32_t to) { detectActiveLoci(from, to); });
  scheduleRegions();
}

void RErovivududaNovoBase::Engine::detectActiveLoci(uint32_t start, uint32_t end) {
  scanActivity(start, end, *read_filters_, windowStart_, false);
}

void RErovivududaNovoBase::Engine::scanActivity(uint32_t start, uint32_t end, ReadFilterChain& chain,
                                                uint32_t /*floor*/, bool quiet) {
  // The returned end replaces the requested one, and the reference bounds, the activity and the
  // depth window below all use it. An empty scan returns before any of them changes.
  end = scanReferenceWindow(*context_, owner_->name(), locus_scan_, chain, start, end, quiet, refBases_, scan_reads_,
                            scan_);
  if (end == start) return;
  refStart_ = static_cast<int32_t>(start);
  refEnd_ = static_cast<int32_t>(end);
  // Given alleles: active at their position, in target or not.
  if (const SomaticGivenAlleles* given = owner_->given_alleles()) {
    given_events_.clear();
    given->query(context_->shard.contig, start, end, given_events_);
    for (const GivenRecord* g : given_events_) {
      if (!g->pass) continue;
      // The scan arrays count from start: with start 1000, a given allele at 1050 sets entry 50.
      scan_.activity[static_cast<size_t>(g->pos) - start] = 1.0;
      scan_.band[static_cast<size_t>(g->pos) - start] = 0;
    }
  }
  // Handed over after the given alleles have overwritten their entries; earlier, the finder would
  // miss them.
  region_finder_.addActivity(start, end, scan_.activity.data(), scan_.band.data());
  window_.assign(static_cast<int32_t>(start), static_cast<int32_t>(end), scan_.depth.data());
}

void RErovivududaNovoBase::Engine::scheduleRegions() {
  // The next window begins 100 bases before the returned position, so 5000 gives 4900. A position
  // of 60 gives 0, because the unsigned subtraction would wrap around.
  const uint32_t p = scheduleOwnedRegions(region_finder_, context_->shard,
                                          [this](const char* contig, uint32_t start, uint32_t end) {
                                            processActiveRegion(contig, start, end);
                                          });
  // Never before the reads the walker loaded for the shard.
  windowStart_ = std::max(replay_->cacheFrom(), p > 100 ? p - 100 : 0);
}

// Loading replaces the contents of refBases_, so refStart_ and refEnd_ have to move with it: the
// base of a position is found at that position minus refStart_. If no bases come back, the bounds
// keep their old values and the result is 0.
int RErovivududaNovoBase::Engine::loadRegion(const GenomeLoc& region, std::list<Read*>& reads) {
  const int n = loadRegionReads(*context_->reference, owner_->name(), *read_filters_, region, refBases_, reads);
  if (n <= 0) return 0;
  refStart_ = region.start;
  refEnd_ = region.start + n;
  return n;
}

void RErovivududaNovoBase::Engine::processActiveRegion(const char* contig, uint32_t start, uint32_t end) {
  last_region_start_ = start;
  last_region_end_ = end;
  RegionInputs in;
  const RegionFetchFn fetch = [this](const GenomeLoc& X, std::list<Read*>& reads) { return loadRegion(X, reads); };
  openRegion(*context_, contig, start, end, fetch, min_base_qual, read_clip_flags, min_map_qual, in);
  const GenomeLoc& X = in.window;

  SomaticEventMap events;
  if (given_ != nullptr) {
    readGivenAlleles(*owner_->given_alleles(), contig, start, end, X.stop, false, events, kSomavixGivenRules);
    // With given alleles configured, a region holding none of them is dropped here, before
    // assembly.
    if (events.empty()) return;
  }

  const GenomeLoc R{static_cast<int32_t>(start), static_cast<int32_t>(end), contig};
  // Held until the function returns, so the dumps of two regions do not mix on stderr. Owning the
  // lock also serves below as the sign that this region is being dumped.
  const std::unique_lock<std::mutex> dumpLock = lockRegionDump(R, X, in.reads, in.clips, normal_index_);
  const int32_t depth = takeRegionDepth(window_, start, end);

  Haplotype refHaplotype;
  // A negative base count is passed as 0, since the cast to size_t would turn it into a huge
  // length.
  setReferenceHaplotype(refHaplotype, refBases_.data(), in.bases > 0 ? static_cast<size_t>(in.bases) : 0, X);
  AssemblyResultSet result;
  assembleRegion(X, refHaplotype, in.clips, result, depth, events);
  GenomeLoc A = R, H = R;
  TrimmedHaplotypes trimmed;
  trimRegion(R, result, refHaplotype, A, H, trimmed.list);
  // Without haplotypes left after trimming there is nothing to evaluate, and the region yields no
  // calls.
  if (trimmed.list.empty()) return;
  if (dumpLock.owns_lock()) fprintf(stderr, "#%s:%u-%u\n", contig, A.start + 1, A.stop);
  calcRegion(R, A, H, refHaplotype, trimmed.list, in.reads, events);
}
