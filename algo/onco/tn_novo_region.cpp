// RErovivududaNovoBase::Engine, from the walker's steps to one region piece:
// the active-locus scan behind the steps (with the shared look-back replay),
// the pieces the shard owns, and the region driver (reference and reads of
// the extended region, read clips, given alleles, debug dumps, assembly,
// trimming and the hand-over to calcRegion, tn_novo_evidence.cpp).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/haplotype.h"
#include "algo/onco/somatic_region.h"
#include "algo/onco/tn_novo_algo.h"
#include "algo/onco/tn_novo_tables.h"
#include "algo/read_filter_chain.h"
#include "algo/vcalgo/activity_replay.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

namespace {

constexpr int kLocusLines = 64;   // debug bit of the "At locus" lines
constexpr int kPassLines = 128;   // debug bit of the per-read pass lines

// The region dumps of all engines, so that one region's lines stay together.
std::mutex& regionDumpMutex() {
  // A function-local static is initialised once even when several threads arrive together, and all
  // engines in the process then share it.
  static std::mutex m;
  return m;
}

// Deletes the trimmed haplotypes however the region ends.
struct TrimmedHaplotypes {
  // The list owns its haplotypes, so code that receives the pointers must not delete them or keep
  // them beyond the region.
  std::vector<Haplotype*> list;
  ~TrimmedHaplotypes() {
    for (Haplotype* h : list) delete h;
  }
};

// Reads [start, end) of contig into buffer; the number of bases, 0 past the
// contig's end. A read failure is an error.
int readReference(FAHandle& reference, const std::string& algoName, const char* contig, uint32_t start, uint32_t end,
                  std::vector<char>& buffer) {
  // An empty or reversed range leaves the buffer empty and returns 0 without touching the
  // reference.
  buffer.resize(end > start ? end - start : 0);
  if (buffer.empty()) return 0;
  const int n = reference.getSequence(contig, start, end, buffer.data());
  if (n < 0) throw RuntimeError(algoName + ": failed to read contig " + contig + " of reference " + reference.path());
  // Shrunk to what was read: for 900 to 1100 on a contig of 1000 bases, 100 bases remain and
  // callers shorten their range to match.
  buffer.resize(static_cast<size_t>(n));
  return n;
}

}  // namespace

// Scans 100 bases behind the walker: a step from 1000 to 1500 covers loci 900 to 1400. Regions are
// scheduled last, once the activity of this step has been added.
void RErovivududaNovoBase::Engine::process(uint32_t start, uint32_t end) {
  read_filters_->advance(windowStart_);
  const Shard& shard = context_->shard;
  const uint32_t d = start > 100 ? start - 100 : 0;
  const uint32_t e = end > 100 ? end - 100 : 0;
  // Only the first step of a shard can have a gap between the window's start and its first locus;
  // the replay fills it before the live scan continues at d.
  if (start == shard.start && windowStart_ < d) replay_->run(d, end - start, *read_filters_);
  detectActiveLoci(d, e);
  // The last step also scans the 100 bases held back and the stretch up to windowEnd_, which
  // start() placed beyond the shard where the contig allows.
  if (end == shard.end && e < windowEnd_) detectActiveLoci(e, windowEnd_);
  scheduleRegions();
}

// The live form of the scan: the engine's own filter chain, with debug lines enabled.
void RErovivududaNovoBase::Engine::detectActiveLoci(uint32_t start, uint32_t end) {
  scanActivity(start, end, *read_filters_, windowStart_, false);
}

// Computes activity and depth per base of [start, end) and passes both on at the end. The per-base
// arrays are indexed by position minus start. The floor serves only as the start of the range from
// which given alleles are loaded.
void RErovivududaNovoBase::Engine::scanActivity(uint32_t start, uint32_t end, ReadFilterChain& chain, uint32_t floor,
                                                bool quiet) {
  if (end <= start || context_->reference == nullptr) return;
  const char* contig = context_->shard.contig;
  const int n = readReference(*context_->reference, owner_->name(), contig, start, end, refBases_);
  if (n <= 0) return;
  // From here on the range ends where the reference bases end, so the arrays never extend past the
  // contig.
  end = start + static_cast<uint32_t>(n);
  refStart_ = static_cast<int32_t>(start);
  refEnd_ = static_cast<int32_t>(end);
  chain.fetch(start, end, scan_reads_);
  locus_scan_.reset(start, end, refBases_.data());
  // A quiet scan gets level 0, which suppresses the debug lines of its loci. The level of the
  // whole range only decides whether levels have to be looked up base by base.
  const int32_t level = quiet ? 0 : debugLevelAt(contig, start, end);
  if ((level & (kLocusLines | kPassLines)) != 0)
    for (uint32_t p = start; p < end; ++p) locus_scan_.setDebugLevel(p - start, debugLevelAt(contig, p, p + 1));
  // Zeroed before the read check, so a stretch without reads still reaches the region finder as
  // inactive and the depth window as depth 0.
  scan_activity_.assign(static_cast<size_t>(n), 0.0);
  scan_band_.assign(static_cast<size_t>(n), 0);
  scan_depth_.assign(static_cast<size_t>(n), 0);
  if (!scan_reads_.empty()) {
    locus_scan_.run(start, end, scan_reads_);
    // In target: the shard's interval and the ones before it on its contig
    // that reach into the window.
    in_target_.assign(static_cast<size_t>(n), 0);
    const Contig* current = context_->shard.interval;
    // The group value bounds how many earlier intervals may be visited, which keeps current - k
    // inside the interval array. Without an interval the current contig is the single target.
    const int32_t earlier = current != nullptr ? context_->shard.group : 0;
    if (current == nullptr) current = context_->currentContig;
    for (int32_t k = 0; current != nullptr && k <= earlier; ++k) {
      const Contig* iv = current - k;
      // Walking backwards stops at the first interval that ends at or before the window, which
      // relies on the intervals being sorted by position.
      if (iv->name != current->name || iv->end <= start) break;
      for (uint32_t p = std::max(iv->start, start); p < std::min(iv->end, end); ++p) in_target_[p - start] = 1;
    }
    const std::vector<LocusEvidence>& evidence = locus_scan_.locus_evidence();
    const std::vector<int32_t>& status = locus_scan_.locus_status();
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      // A status of 0 means that no rejection bit was set. Depth, in contrast, is recorded outside
      // the targets as well.
      if (in_target_[i] != 0 && status[i] == 0) scan_activity_[i] = 1.0;
      scan_depth_[i] = evidence[i].depth;
      // From here to the end of the loop there is only debug output; the checks stop at the stage
      // where the locus was rejected.
      if (in_target_[i] == 0 || (locus_scan_.debugLevel(i) & kLocusLines) == 0 ||
          (status[i] & (kLocusNotBase | kLocusLowFraction | kLocusNoTumor)) != 0)
        continue;
      const LocusEvidence& e = evidence[i];
      // Loci are 0-based internally and printed 1-based.
      const unsigned long pos = start + i + 1;
      fprintf(stderr, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n", contig,
              pos, e.tumor_ref_count, e.tumor_alt_count, e.tumor_fraction, e.tumor_alt_ll, e.tumor_ref_ll,
              e.tumor_lod);
      if ((status[i] & kLocusLowTumorLod) != 0) continue;
      fprintf(stderr, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", contig, pos,
              e.normal_ref_count, e.normal_alt_count, e.normal_ref_ll, e.normal_het_ll, e.normal_lod);
      if ((status[i] & kLocusNormalEvidence) != 0) continue;
      fprintf(stderr, "Locus %s:%lu is active %s normal.\n", contig, pos, (e.flags & 1u) != 0 ? "after check" : "without");
    }
  }
  // Given alleles: active at their position, in target or not.
  if (given_ != nullptr) {
    given_->load(static_cast<int32_t>(floor), static_cast<int32_t>(end));
    given_events_.clear();
    given_->query(static_cast<int32_t>(start), static_cast<int32_t>(end), given_events_);
    for (const VCFCacheEvent* ev : given_events_) {
      // An event starting outside the range is dropped, because its position minus start would
      // index outside the arrays.
      if (ev->pos < static_cast<int32_t>(start) || ev->pos >= static_cast<int32_t>(end)) continue;
      const char* filter = ev->column(VCFCacheEvent::kFilter);
      // Alleles with any filter value other than "." or "PASS" do not activate their position.
      if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) continue;
      scan_activity_[static_cast<size_t>(ev->pos) - start] = 1.0;
      scan_band_[static_cast<size_t>(ev->pos) - start] = 0;
    }
  }
  region_finder_.addActivity(start, end, scan_activity_.data(), scan_band_.data());
  window_.assign(static_cast<int32_t>(start), static_cast<int32_t>(end), scan_depth_.data());
}

// Runs the finished regions and then moves the window start to 100 bases before the returned
// position: 5000 gives 4900. The next process() call advances the read filters to that point.
void RErovivududaNovoBase::Engine::scheduleRegions() {
  const uint32_t p = scheduleOwnedRegions(region_finder_, context_->shard,
                                          [this](const char* contig, uint32_t start, uint32_t end) {
                                            processActiveRegion(contig, start, end);
                                          });
  // Never before the reads the walker loaded for the shard.
  windowStart_ = std::max(replay_->cacheFrom(), p > 100 ? p - 100 : 0);
}

// Overwrites the reference buffer that the scan also uses, together with its bounds. When no bases
// are available it returns 0 and leaves the reads and the old bounds alone.
int RErovivududaNovoBase::Engine::loadRegion(const GenomeLoc& region, std::list<Read*>& reads) {
  const uint32_t start = static_cast<uint32_t>(region.start), end = static_cast<uint32_t>(region.stop);
  const int n = readReference(*context_->reference, owner_->name(), region.contigName, start, end, refBases_);
  if (n <= 0) return 0;
  refStart_ = region.start;
  refEnd_ = region.start + n;
  read_filters_->fetch(start, start + static_cast<uint32_t>(n), reads);
  return n;
}

// Takes one active region from its reads to calcRegion(). It ends early when given alleles are in
// use and none falls into the region, or when trimming leaves no haplotype.
void RErovivududaNovoBase::Engine::processActiveRegion(const char* contig, uint32_t start, uint32_t end) {
  last_region_start_ = start;
  last_region_end_ = end;
  const uint32_t contigLength = context_->currentContig != nullptr ? context_->currentContig->end : end + 100;
  uint32_t xs = 0, xe = 0;
  somaticRegionWindow(start, end, contigLength, xs, xe);
  std::list<Read*> reads;
  const int n = loadRegion(GenomeLoc{static_cast<int32_t>(xs), static_cast<int32_t>(xe), contig}, reads);
  // The extended window shrinks to the bases actually read, so that reads, clips and haplotypes
  // share the same end.
  if (n > 0) xe = xs + static_cast<uint32_t>(n);
  const GenomeLoc X{static_cast<int32_t>(xs), static_cast<int32_t>(xe), contig};

  std::vector<ReadClip> clips;
  collectReadClips(xs, xe, min_base_qual & 0xFF, reads, clips, read_clip_flags);
  // Low-mapq reads are removed from the clips used for assembly only; the read list itself stays
  // complete and goes on to calcRegion().
  clips.erase(std::remove_if(clips.begin(), clips.end(),
                             [this](const ReadClip& c) { return c.read->mapq < min_map_qual; }),
              clips.end());

  SomaticEventMap events;
  if (given_ != nullptr) {
    readGivenAlleles(*given_, start, end, xe, false, events, kSomavixGivenRules);
    if (events.empty()) return;
  }

  // Scoped: an exception inside the region must not leave the next matching region waiting.
  const int32_t level = debugLevelAt(contig, xs, xe);
  // Once taken, the lock is held until the function returns, so the output of assembly, trimming
  // and calcRegion() stays with this region. Regions being dumped therefore run one at a time.
  std::unique_lock<std::mutex> dumpLock;
  if (level > 0) {
    dumpLock = std::unique_lock<std::mutex>(regionDumpMutex());
    fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", contig, start + 1, end, contig, xs + 1, xe);
    if ((level & 2) != 0) {
      fprintf(stderr, "org reads\n");
      dumpRegionReads(stderr, reads, normal_index_);
      for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& c = clips[i];
        dumpReadClip(stderr, static_cast<int>(i), *c.read, c.refStart, c.queryStart, c.queryEnd, c.read->getQual(),
                     normal_index_);
      }
    }
  }
  // The depth has to be read before the next line discards the window up to the region's end.
  const int32_t depth = window_.minWindowMean(static_cast<int32_t>(start), static_cast<int32_t>(end));
  window_.discardBefore(static_cast<int32_t>(end));

  Haplotype refHaplotype;
  setReferenceHaplotype(refHaplotype, refBases_.data(), n > 0 ? static_cast<size_t>(n) : 0, X);
  AssemblyResultSet result;
  assembleRegion(X, refHaplotype, clips, result, depth, events);
  const GenomeLoc R{static_cast<int32_t>(start), static_cast<int32_t>(end), contig};
  // Both start as the whole region, which is what calcRegion() gets if trimming leaves them
  // unchanged.
  GenomeLoc A = R, H = R;
  // Declared after the assembly result and the reference haplotype, so the trimmed haplotypes are
  // destroyed before either of them.
  TrimmedHaplotypes trimmed;
  trimRegion(R, result, refHaplotype, A, H, trimmed.list);
  if (trimmed.list.empty()) return;
  if (level > 0) fprintf(stderr, "#%s:%u-%u\n", contig, A.start + 1, A.stop);
  calcRegion(R, A, H, refHaplotype, trimmed.list, reads, events);
}

// Writes one tab-separated line: index, sample letter, name, 1-based start, mapping quality, flags
// and clipped bases, then the qualities if given. The query bounds index the whole read, so quals
// has to be the full array and not one cut to the clip.
void dumpReadClip(FILE* out, int index, Read& read, uint32_t refStart, int32_t queryStart, int32_t queryEnd,
                  const uint8_t* quals, int32_t normalSample) {
  const int32_t sample = read.readGroup != nullptr ? read.readGroup->sampleIndex : -1;
  fprintf(out, "R%d\t%c\t%s\t%u\t%d\t%d\t", index, sample == normalSample ? 'N' : 'T', read.name, refStart + 1,
          read.mapq, static_cast<int>(read.flagWord()));
  const char* seq = read.getSeq();
  if (queryEnd > queryStart) fwrite(seq + queryStart, 1, static_cast<size_t>(queryEnd - queryStart), out);
  if (quals != nullptr) {
    fputc('\t', out);
    // Qualities are printed as Phred+33, so 30 becomes '?' (63).
    for (int32_t q = queryStart; q < queryEnd; ++q) fputc(quals[q] + 33, out);
  }
  fputc('\n', out);
}
