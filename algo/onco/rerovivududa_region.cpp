// RErovivududa::Engine, from the walker's steps to one region piece: the loci
// evaluated behind the steps (with the shared look-back replay), the pieces
// the shard owns, and the region driver (padded region, reads, clips, debug
// dumps, assembly, trimming and the hand-over to calcRegion). The steps are
// the ones the Somavix small-variant caller takes (somatic_region_steps.h).
#include <algorithm>
#include <mutex>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/haplotype.h"
#include "algo/onco/rerovivududa.h"
#include "algo/onco/somatic_region.h"
#include "algo/onco/somatic_region_steps.h"
#include "algo/read_filter_chain.h"
#include "algo/vcalgo/activity_replay.h"
#include "readdata/read/read_clip.h"

// Loci are evaluated 100 bases behind the walker's step, so a step over [1000, 1300) scans [900,
// 1200). The scan fills the activity profile, and flushActiveRegions then takes from it the
// regions that can be worked on; that order matters because both use refBases_.
void RErovivududa::Engine::process(uint32_t start, uint32_t end) {
  read_filters_->advance(windowStart_);
  const Shard& shard = context_->shard;
  // Positions are unsigned, so a plain subtraction would wrap near the contig start; steps within
  // the first 100 bases clamp to 0 and can leave an empty range, which scanActivity skips.
  const uint32_t d = start > 100 ? start - 100 : 0;
  const uint32_t e = end > 100 ? end - 100 : 0;
  // Only the shard's first step replays, and only when the loaded window begins before the first
  // locus to scan. It must run before calcLociActivity, while no locus of this shard has been
  // scanned.
  if (start == shard.start && windowStart_ < d) replay_->run(d, end - start, *read_filters_);
  calcLociActivity(d, e);
  // The 100-base lag would leave the tail unscanned after the last step, so it is caught up here
  // to the window's end.
  if (end == shard.end && e < windowEnd_) calcLociActivity(e, windowEnd_);
  flushActiveRegions();
}

void RErovivududa::Engine::calcLociActivity(uint32_t from, uint32_t to) { scanActivity(from, to, *read_filters_, false); }

void RErovivududa::Engine::scanActivity(uint32_t from, uint32_t to, ReadFilterChain& chain, bool quiet) {
  if (to <= from || context_->reference == nullptr) return;
  // The reference may come back shorter than asked. The range is then cut to the n bases obtained,
  // so that reads, activity and depth all cover the same loci.
  const int n = readRegionReference(*context_->reference, owner_->name(), context_->shard.contig, from, to, refBases_);
  if (n <= 0) return;
  to = from + static_cast<uint32_t>(n);
  refStart_ = static_cast<int32_t>(from);
  refEnd_ = static_cast<int32_t>(to);
  chain.fetch(from, to, scan_reads_);
  scanLocusWindow(*context_, locus_scan_, from, to, refBases_.data(), scan_reads_, quiet, scan_);
  activity_profile_.addActivity(from, to, scan_.activity.data(), scan_.band.data());
  // The depths kept here are read again in processActiveRegion, for the minimum window mean that
  // goes to the assembly.
  read_start_window_.assign(static_cast<int32_t>(from), static_cast<int32_t>(to), scan_.depth.data());
}

void RErovivududa::Engine::flushActiveRegions() {
  // The callback runs processActiveRegion, whose fetchRegion overwrites refBases_, refStart_ and
  // refEnd_; nothing from the last scan may be expected there afterwards.
  const uint32_t p = scheduleOwnedRegions(activity_profile_, context_->shard,
                                          [this](const char* contig, uint32_t start, uint32_t end) {
                                            processActiveRegion(contig, start, end);
                                          });
  // Never before the reads the walker loaded for the shard.
  windowStart_ = std::max(replay_->cacheFrom(), p > 100 ? p - 100 : 0);
}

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
  // With no current contig the limit becomes end + 100, which leaves room for the full right-hand
  // pad.
  const uint32_t contigLength = context_->currentContig != nullptr ? context_->currentContig->end : end + 100;
  uint32_t ps = 0, pe = 0;
  somaticRegionWindow(start, end, contigLength, ps, pe);
  std::list<Read*> reads;
  const int n = fetchRegion(GenomeLoc{static_cast<int32_t>(ps), static_cast<int32_t>(pe), contig}, reads);
  // A short reference read pulls the padded end in, so the window and the reference haplotype have
  // the same length.
  if (n > 0) pe = ps + static_cast<uint32_t>(n);
  const GenomeLoc padded{static_cast<int32_t>(ps), static_cast<int32_t>(pe), contig};
  std::vector<ReadClip> clips;
  collectRegionClips(padded, min_base_qual, static_cast<int>(clip_flags), region_min_map_qual, reads, clips);

  const GenomeLoc piece{static_cast<int32_t>(start), static_cast<int32_t>(end), contig};
  // Held until the method returns, so the header line printed after trimming falls under the same
  // lock; owns_lock() there also tells whether this region is dumped.
  const std::unique_lock<std::mutex> dumpLock = lockRegionDump(piece, padded, reads, clips, normal_sample_index_);
  // The mean has to be taken before discardBefore drops the depths up to the region's end.
  const int32_t minDepth = read_start_window_.minWindowMean(static_cast<int32_t>(start), static_cast<int32_t>(end));
  read_start_window_.discardBefore(static_cast<int32_t>(end));

  Haplotype refHaplotype;
  setReferenceHaplotype(refHaplotype, refBases_.data(), n > 0 ? static_cast<size_t>(n) : 0, padded);
  AssemblyResultSet result;
  assembleRegion(padded, refHaplotype, clips, result, minDepth);
  // Both ranges start as the whole piece and are handed to trimRegion by reference to be narrowed
  // or widened.
  GenomeLoc active = piece, extended = piece;
  TrimmedHaplotypes trimmed;
  trimRegion(piece, result, refHaplotype, active, extended, trimmed.list);
  if (trimmed.list.empty()) return;
  // Start is 0-based and stop exclusive, so only start gets + 1: [999, 1200) prints as 1000-1200.
  if (dumpLock.owns_lock()) fprintf(stderr, "#%s:%u-%u\n", contig, active.start + 1, active.stop);
  HaplotypeEventMap events;
  calcRegion(piece, active, extended, refHaplotype, trimmed.list, reads, events);
}

void RErovivududa::Engine::assembleRegion(const GenomeLoc& padded, const Haplotype& refHaplotype,
                                          const std::vector<ReadClip>& clips, AssemblyResultSet& result,
                                          int32_t minDepth) {
  RegionAssembly s;
  s.assembleMode = assemble_mode;
  s.resampleDepth = resample_depth;
  s.kmerSizes = &kmer_sizes;
  s.pruneFactor = prune_factor;
  s.minBaseQual = asm_min_base_qual;
  s.featureGraph = fg;
  s.verboseRefDump = true;
  // The empty event map means that no given alleles take part in this assembly.
  assembleSomaticRegion(s, padded, refHaplotype, clips, result, minDepth, SomaticEventMap());
}

void RErovivududa::Engine::trimRegion(const GenomeLoc& piece, const AssemblyResultSet& result,
                                      const Haplotype& refHaplotype, GenomeLoc& active, GenomeLoc& extended,
                                      std::vector<Haplotype*>& trimmed) {
  trimSomaticRegion(owner_->trim_settings(), piece, result, refHaplotype, active, extended, trimmed);
}

void RErovivududa::Engine::calcRegion(const GenomeLoc&, const GenomeLoc&, const GenomeLoc&, const Haplotype&,
                                      std::vector<Haplotype*>&, std::list<Read*>&, HaplotypeEventMap&) {
  // Read likelihoods, realignment and the calls come with their own steps.
}
