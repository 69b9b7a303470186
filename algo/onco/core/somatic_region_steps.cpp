/*
 * Finds active loci in reference windows and turns a region into candidate haplotypes. For the
 * scan, scanReferenceWindow loads bases and reads and scanLocusWindow fills arrays indexed by
 * offset from the window start. For a region, openRegion gathers the padded window, its reads and
 * clips, assembleSomaticRegion fills the result set by read threading and then by feature graph,
 * and trimSomaticRegion narrows regions and haplotypes. Wherever the reference yields fewer bases
 * than asked, the window shrinks to match, so bases, reads and arrays keep covering the same span.
 * Diagnostics depend on a debug level looked up by position.
 */
#include "algo/onco/core/somatic_region_steps.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/hap_coverage.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/local_assembler.h"
#include "algo/assembler/multi_kmer_assembler.h"
#include "algo/assembler/read_sequence_set.h"
#include "algo/assembler/trimmer.h"
#include "algo/onco/core/somatic_region.h"
#include "algo/onco/core/somatic_scan.h"
#include "algo/onco/core/somatic_tables.h"
#include "algo/read_filter_chain.h"
#include "algo/vcalgo/activity_replay.h"
#include "algo/vcalgo/position_window.h"
#include "base/exception.h"
#include "base/logger.h"
#include "base/string_util.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read_clip.h"

namespace {

constexpr int kLocusLines = 64;   // debug bit of the "At locus" lines
constexpr int kPassLines = 128;   // debug bit of the per-read pass lines

Logger assemblyLogger("Onco2Algo");

void logAssembly(const std::string& text) { assemblyLogger.log(kLogInfo, text.c_str()); }

// The region dumps of all engines, so that one region's lines stay together.
std::mutex& regionDumpMutex() {
  // A function-local static is built on first use, and the language makes that initialization
  // thread-safe.
  static std::mutex m;
  return m;
}

void dumpRows(const ReadSequenceSet& set, const AssemblerBase& assembler, const AssemblyResultSet& result,
              const Haplotype& refHaplotype) {
  fprintf(stderr, "read clips matching haps:\n");
  int unmatched = 0;
  for (const ReadSequence& seq : set.sequences) {
    fputs(readSequenceToString(seq).c_str(), stderr);
    // The max keeps a reversed range from wrapping to a huge size. It becomes an empty view, which
    // find reports at offset 0 of every haplotype, so such a read counts as matched.
    const std::string_view bases(seq.bases + seq.start, static_cast<size_t>(std::max(seq.stop - seq.start, 0)));
    bool matched = false;
    for (size_t j = 0; j < result.haplotypes.size(); ++j) {
      const Haplotype& h = *result.haplotypes[j];
      // Only an exact substring counts, and only its first position is printed; a single differing
      // base leaves the read without a match on that haplotype.
      const size_t at = std::string_view(h.bases, h.len).find(bases);
      if (at == std::string_view::npos) continue;
      fprintf(stderr, " (%lu,%ld)", static_cast<unsigned long>(j), static_cast<long>(at));
      matched = true;
    }
    fputc('\n', stderr);
    unmatched += matched ? 0 : 1;
  }
  fprintf(stderr, "Total %d unmatched reads\n", unmatched);
  std::vector<HapCoverInfo> rows;
  evaluateHaplotypes(assembler, set, result.haplotypes, rows);
  fprintf(stderr, "p_cover\tp_distinct\to_distinct\to_cover\n");
  for (const HapCoverInfo& row : rows) {
    fprintf(stderr, "%d\t%d\t%d\t%d\t", row.cumulativeUniqueWeight, row.uniqueWeight, row.initialUniqueWeight,
            row.coveredWeight);
    // Each row names its haplotype through hapIndex, so the table does not depend on the order of
    // the rows.
    result.haplotypes[static_cast<size_t>(row.hapIndex)]->dumpEvents(stderr, refHaplotype, true);
    fputc('\n', stderr);
  }
}

// The read-threading assembler of a region: HCLocalAssembler over the k-mer
// sizes, or the multi-k-mer one at the smallest size k.
std::unique_ptr<AssemblerBase> readThreadingAssembler(const RegionAssembly& s, bool multiKmer, int k, int debug) {
  std::unique_ptr<AssemblerBase> assembler;
  if (multiKmer) {
    auto mk = std::make_unique<MultiKmerAssembler>();
    // Equal bounds pin this assembler to the one size k.
    mk->minKmerSize = mk->maxKmerSize = k;
    mk->maxIndelLength = 100;
    mk->maxHaplotypes = 128;
    mk->maxPathVertices = 500;
    mk->setParam(MultiKmerDepthParam(), 10);
    mk->iterativeCigars = true;
    assembler = std::move(mk);
  } else {
    auto hc = std::make_unique<HCLocalAssembler>();
    hc->maxPathsPerGraph = 128;
    hc->recoverDangling = true;
    hc->minDanglingBranchLength = 0;
    // This branch takes the whole list of sizes; k serves the other branch only.
    hc->kmerSizes = s.kmerSizes;
    hc->adaptivePruning = s.adaptivePruning;
    hc->pruneInitialErrorRate = s.pruneInitialErrorRate;
    hc->pruneMinLod = s.pruneMinLod;
    hc->pruneMinSeedLod = s.pruneMinSeedLod;
    hc->pruneMaxVariants = s.pruneMaxVariants;
    assembler = std::move(hc);
  }
  assembler->debugFlags = debug;
  assembler->minBaseQuality = s.minBaseQual;
  assembler->pruneFactor = s.pruneFactor;
  assembler->maxPruneFactor = 15;
  return assembler;
}

}  // namespace

int readRegionReference(FAHandle& reference, const std::string& algo, const char* contig, uint32_t start, uint32_t end,
                        std::vector<char>& bases) {
  // A reversed or empty range gives 0 bases instead of an unsigned wrap in end - start.
  bases.resize(end > start ? end - start : 0);
  if (bases.empty()) return 0;
  const int n = reference.getSequence(contig, start, end, bases.data());
  if (n < 0) throw RuntimeError(algo + ": failed to read contig " + contig + " of reference " + reference.path());
  // Cut to what was read: if 300 bases were asked for and 120 came, the vector holds 120. Callers
  // must take the returned count, not end - start, as the span.
  bases.resize(static_cast<size_t>(n));
  return n;
}

void scanLocusWindow(const AlgoContext& context, ActiveLocusScan& scan, uint32_t start, uint32_t end, const char* ref,
                     const std::vector<Read*>& reads, bool quiet, LocusWindowArrays& out) {
  const char* contig = context.shard.contig;
  const size_t n = end > start ? end - start : 0;
  scan.reset(start, end, ref);
  // quiet forces level 0, so no per-locus level is looked up or set on the scan below.
  const int32_t level = quiet ? 0 : debugLevelAt(contig, start, end);
  // The window is asked as a whole first, and the look-up for each position is made only when one
  // of the two bits is set somewhere in it.
  if ((level & (kLocusLines | kPassLines)) != 0)
    for (uint32_t p = start; p < end; ++p) scan.setDebugLevel(p - start, debugLevelAt(contig, p, p + 1));
  // Filled before the return for no reads, so a window without reads still yields n zeros of
  // activity, band and depth.
  out.activity.assign(n, 0.0);
  out.band.assign(n, 0);
  out.depth.assign(n, 0);
  if (reads.empty()) return;
  scan.run(start, end, reads);
  // In target: the shard's interval and the ones before it on its contig
  // that reach into the window.
  out.inTarget.assign(n, 0);
  // Walks backwards through neighbouring Contig entries, with the shard's group limiting how many
  // steps are taken. Without a shard interval the current contig alone is the target.
  const Contig* current = context.shard.interval;
  const int32_t earlier = current != nullptr ? context.shard.group : 0;
  if (current == nullptr) current = context.currentContig;
  for (int32_t k = 0; current != nullptr && k <= earlier; ++k) {
    const Contig* iv = current - k;
    // Stopping at the first interval that ends at or before start relies on the entries being in
    // position order, so that those further back end earlier still.
    if (iv->name != current->name || iv->end <= start) break;
    // Clamped to the window on both sides: for window [1000, 1300) and interval [900, 1100),
    // offsets 0 to 99 are set.
    for (uint32_t p = std::max(iv->start, start); p < std::min(iv->end, end); ++p) out.inTarget[p - start] = 1;
  }
  const std::vector<LocusEvidence>& evidence = scan.locus_evidence();
  const std::vector<int32_t>& status = scan.locus_status();
  for (size_t i = 0; i < n; ++i) {
    // Activity is all or nothing: 1.0 takes a target position and a status with no bit set. Depth
    // is recorded outside the target as well.
    if (out.inTarget[i] != 0 && status[i] == 0) out.activity[i] = 1.0;
    out.depth[i] = evidence[i].depth;
    if (out.inTarget[i] == 0 || (scan.debugLevel(i) & kLocusLines) == 0 ||
        (status[i] & (kLocusNotBase | kLocusLowFraction | kLocusNoTumor)) != 0)
      continue;
    const LocusEvidence& e = evidence[i];
    // Printed positions are 1-based, while start and i count from 0.
    const unsigned long pos = start + i + 1;
    fprintf(stderr, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n", contig,
            pos, e.tumor_ref_count, e.tumor_alt_count, e.tumor_fraction, e.tumor_alt_ll, e.tumor_ref_ll, e.tumor_lod);
    // The lines come in stages: a locus stopped by its tumor LOD prints the first, one stopped by
    // normal evidence the first two.
    if ((status[i] & kLocusLowTumorLod) != 0) continue;
    fprintf(stderr, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", contig, pos,
            e.normal_ref_count, e.normal_alt_count, e.normal_ref_ll, e.normal_het_ll, e.normal_lod);
    if ((status[i] & kLocusNormalEvidence) != 0) continue;
    fprintf(stderr, "Locus %s:%lu is active %s normal.\n", contig, pos, (e.flags & 1u) != 0 ? "after check" : "without");
  }
}

void scanWalkerStep(const Shard& shard, uint32_t start, uint32_t end, uint32_t windowStart, uint32_t windowEnd,
                    ActivityReplay& replay, ReadFilterChain& chain,
                    const std::function<void(uint32_t, uint32_t)>& scan) {
  // The chain is moved to the window start before the replay or the scans make use of it.
  chain.advance(windowStart);
  // Scans trail the walker by 100 bases, and consecutive steps still meet. A shard [1000, 2000)
  // walked in steps of 500 scans [900, 1400) and [1400, 1900), then the rest from 1900 to
  // windowEnd. Near the contig start both bounds stop at 0, so a step ending by 100 scans an empty
  // range.
  const uint32_t d = start > 100 ? start - 100 : 0;
  const uint32_t e = end > 100 ? end - 100 : 0;
  // Only the shard's first step replays, and it does so before its own scan, so that activity
  // ahead of d is handled first.
  if (start == shard.start && windowStart < d) replay.run(d, end - start, chain);
  scan(d, e);
  // The last step scans the tail that the 100-base lag would otherwise leave out.
  if (end == shard.end && e < windowEnd) scan(e, windowEnd);
}

uint32_t scanReferenceWindow(const AlgoContext& context, const std::string& algo, ActiveLocusScan& scan,
                             ReadFilterChain& chain, uint32_t start, uint32_t end, bool quiet,
                             std::vector<char>& bases, std::vector<Read*>& reads, LocusWindowArrays& out) {
  // Returning start tells the caller that nothing was scanned.
  if (end <= start || context.reference == nullptr) return start;
  const int n = readRegionReference(*context.reference, algo, context.shard.contig, start, end, bases);
  if (n <= 0) return start;
  // Reads and arrays must not reach past the bases at hand: a request for 500 that yields 200 ends
  // at start + 200, and the caller learns this from the returned end.
  end = start + static_cast<uint32_t>(n);
  chain.fetch(start, end, reads);
  scanLocusWindow(context, scan, start, end, bases.data(), reads, quiet, out);
  return end;
}

int loadRegionReads(FAHandle& reference, const std::string& algo, ReadFilterChain& chain, const GenomeLoc& region,
                    std::vector<char>& bases, std::list<Read*>& reads) {
  const uint32_t start = static_cast<uint32_t>(region.start);
  const int n = readRegionReference(reference, algo, region.contigName, start, static_cast<uint32_t>(region.stop), bases);
  // With no bases the chain is not asked, and reads stays as it came in.
  if (n > 0) chain.fetch(start, start + static_cast<uint32_t>(n), reads);
  return n;
}

void collectRegionClips(const GenomeLoc& X, int minBaseQual, int options, int32_t minMapQual,
                        const std::list<Read*>& reads, std::vector<ReadClip>& clips) {
  // The mask passes on the low eight bits of minBaseQual, so 266 would act as 10.
  collectReadClips(static_cast<uint32_t>(X.start), static_cast<uint32_t>(X.stop), minBaseQual & 0xFF, reads, clips,
                   options);
  // Erasing shifts indices, so this must happen before anything refers to clips by number. The
  // order of the rest is kept, a quality equal to minMapQual stays, and the reads list itself is
  // not filtered.
  clips.erase(std::remove_if(clips.begin(), clips.end(), [&](const ReadClip& c) { return c.read->mapq < minMapQual; }),
              clips.end());
}

void openRegion(const AlgoContext& context, const char* contig, uint32_t start, uint32_t end,
                const RegionFetchFn& fetch, int minBaseQual, int clipOptions, int32_t minMapQual, RegionInputs& in) {
  // Without a current contig the assumed length is just large enough to leave the right-hand
  // padding uncut.
  const uint32_t contigLength =
      context.currentContig != nullptr ? context.currentContig->end : end + kSomaticWindowPad;
  uint32_t ws = 0, we = 0;
  somaticRegionWindow(start, end, contigLength, ws, we);
  in.bases = fetch(GenomeLoc{static_cast<int32_t>(ws), static_cast<int32_t>(we), contig}, in.reads);
  // Region [1000, 1300) asks for [900, 1400); if 450 bases come back, the window ends at 1350.
  // With none, it keeps the end it asked for.
  if (in.bases > 0) we = ws + static_cast<uint32_t>(in.bases);
  in.window = GenomeLoc{static_cast<int32_t>(ws), static_cast<int32_t>(we), contig};
  collectRegionClips(in.window, minBaseQual, clipOptions, minMapQual, in.reads, in.clips);
}

int32_t takeRegionDepth(PositionWindow& window, uint32_t start, uint32_t end) {
  // The mean has to be taken before the discard, which covers the region's own positions. Regions
  // must therefore come in increasing order, each one once.
  const int32_t depth = window.minWindowMean(static_cast<int32_t>(start), static_cast<int32_t>(end));
  window.discardBefore(static_cast<int32_t>(end));
  return depth;
}

std::unique_lock<std::mutex> lockRegionDump(const GenomeLoc& piece, const GenomeLoc& X, const std::list<Read*>& reads,
                                            const std::vector<ReadClip>& clips, int32_t normalSample) {
  const int32_t level = debugLevelAt(X.contigName, static_cast<uint32_t>(X.start), static_cast<uint32_t>(X.stop));
  // A default lock owns no mutex, so silent regions do not wait for one another.
  if (level <= 0) return {};
  // The caller has to keep the returned lock until the region's last line is out. The mutex is not
  // recursive, so a thread holding it must not call this again.
  std::unique_lock<std::mutex> lock(regionDumpMutex());
  // Start is raised by one and stop is not, since a 0-based exclusive end equals the 1-based
  // inclusive one: [999, 1300) prints as 1000-1300.
  fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", piece.contigName, piece.start + 1, piece.stop, X.contigName, X.start + 1,
          X.stop);
  if ((level & 2) != 0) {
    fprintf(stderr, "org reads\n");
    dumpRegionReads(stderr, reads, normalSample);
    for (size_t i = 0; i < clips.size(); ++i) {
      const ReadClip& c = clips[i];
      dumpReadClip(stderr, static_cast<int>(i), *c.read, c.refStart, c.queryStart, c.queryEnd, c.read->getQual(),
                   normalSample);
    }
  }
  return lock;
}

void assembleSomaticRegion(const RegionAssembly& s, const GenomeLoc& X, const Haplotype& refHaplotype,
                           const std::vector<ReadClip>& clips, AssemblyResultSet& result, int32_t depth,
                           const SomaticEventMap& given) {
  // Leaves 0 or 4, used below both as a yes/no test and as the assemblers' debugFlags.
  const int debug = debugLevelAt(X.contigName, static_cast<uint32_t>(X.start), static_cast<uint32_t>(X.stop)) & 4;
  if (debug != 0) {
    StderrLineLock line;
    fprintf(stderr, "extened active region %s:%u-%u\n", X.contigName, X.start + 1, X.stop);
    fprintf(stderr, "refHaplotype : ");
    refHaplotype.dumpEvents(stderr, refHaplotype, s.verboseRefDump);
    fputc('\n', stderr);
  }
  // Given alleles switch the choice to its read-threading-only rule.
  const AssemblerChoice choice = chooseAssemblers(s.assembleMode, depth, s.resampleDepth, !given.empty());
  const bool threading = choice.readThreading || choice.multiKmer;
  if (debug != 0)
    logAssembly(printfString("%s:%d-%d, %lu reads, doFeatureAssemble=%c doHCAssemble=%c", X.contigName, X.start, X.stop,
                             static_cast<unsigned long>(clips.size()), choice.featureGraph ? 't' : 'f',
                             threading ? 't' : 'f'));
  // Nothing to assemble against without reference bases.
  if (refHaplotype.len == 0) return;
  // An empty k-mer list (the options refuse one) leaves read threading out.
  if (threading && s.kmerSizes != nullptr && !s.kmerSizes->empty()) {
    // The smallest size sets up the read sequences for either assembler and is also the
    // multi-k-mer one's only size.
    const int k = *std::min_element(s.kmerSizes->begin(), s.kmerSizes->end());
    std::unique_ptr<AssemblerBase> assembler = readThreadingAssembler(s, choice.multiKmer, k, debug);
    // Owns the grafted haplotypes while givenList points at them. Moving a unique_ptr leaves the
    // object where it is, so the raw pointers stay valid; owned must live until the assembly is
    // done.
    std::vector<std::unique_ptr<Haplotype>> owned;
    std::vector<Haplotype*> givenList;
    for (const auto& [pos, list] : given)
      for (const LocusEvent& e : list)
        if (auto h = givenAlleleHaplotype(refHaplotype, pos, e.ref, e.alt)) {
          givenList.push_back(h.get());
          owned.push_back(std::move(h));
        }
    const ReadSequenceSet set =
        buildReadSequenceSet(s.minBaseQual, clips, refHaplotype, givenList, debug != 0 ? stderr : nullptr, k);
    assembler->runLocalAssembly(set, refHaplotype, result);
    if (debug != 0) {
      logAssembly(printfString("after local assembler, got %d haplotypes on %s:%d-%d",
                               static_cast<int>(result.haplotypes.size()), X.contigName, X.start, X.stop));
      dumpRows(set, *assembler, result, refHaplotype);
    }
    // Released only now because dumpRows above still evaluates the haplotypes with it.
    assembler.reset();
    if (debug != 0)
      logAssembly(printfString("after hc assembler, got %d haplotypes on %s:%d-%d",
                               static_cast<int>(result.haplotypes.size()), X.contigName, X.start, X.stop));
  }
  // Mode 4 can be settled only after read threading, as it depends on the result so far: with 0 or
  // 1 haplotypes the feature graph runs whatever the choice said. Other modes follow the choice
  // alone.
  const bool featureGraph =
      s.assembleMode == 4 ? choice.featureGraph || result.haplotypes.size() < 2 : choice.featureGraph;
  if (featureGraph) {
    FeatureGraphAssembler assembler;
    // Points into s rather than copying, which holds because the assembler ends with this block.
    assembler.param = &s.featureGraph;
    assembler.debugFlags = debug;
    colorScaffolds(assembler, refHaplotype, clips, result);
    if (debug != 0)
      logAssembly(printfString("after fg assembler, got %d haplotypes on %s:%d-%d",
                               static_cast<int>(result.haplotypes.size()), X.contigName, X.start, X.stop));
  }
  if (debug != 0) {
    // Sorts a copy, so that switching the debug output on does not change the haplotype order
    // later steps see.
    std::vector<Haplotype*> sorted = result.haplotypes;
    stableSortHaplotypes(sorted);
    fprintf(stderr, "haplotype after assembleReads:%zu\n", sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      StderrLineLock line;
      fprintf(stderr, "%d : ", static_cast<int>(i));
      sorted[i]->dumpEvents(stderr, refHaplotype, true);
      fputc('\n', stderr);
    }
  }
}

void trimSomaticRegion(const TrimmerParams& trimmer, const GenomeLoc& R, const AssemblyResultSet& result,
                       const Haplotype& refHaplotype, GenomeLoc& A, GenomeLoc& H, std::vector<Haplotype*>& trimmed) {
  const bool debug =
      (debugLevelAt(R.contigName, static_cast<uint32_t>(R.start), static_cast<uint32_t>(R.stop)) & 32) != 0;
  // Both start out as the whole region, the value they keep wherever the trimming sets nothing.
  A = H = R;
  trimActiveRegion(trimmer, R, 100, refHaplotype, result.haplotypes, EventMap(), A, H, trimmed,
                   debug ? stderr : nullptr);
  // Set again after the call, so both carry R's contig name whatever the trimming wrote.
  A.contigName = H.contigName = R.contigName;
}

// The list is the sole owner of its haplotypes: a pointer also held by another owner, such as a
// result set that frees its own, would be deleted twice.
TrimmedHaplotypes::~TrimmedHaplotypes() {
  for (Haplotype* h : list) delete h;
}
