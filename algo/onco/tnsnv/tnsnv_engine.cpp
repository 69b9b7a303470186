// TNsnv::Engine: the shard frame (temporary parts, known-site readers, the
// wiggle span of the rows written) and the per-window driver: reads, the
// reference with its flanks, known-site marks, debug levels and read dumps,
// then the counting passes and the screen.
#include "algo/onco/tnsnv/tnsnv_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/onco/core/somatic_read_walk.h"
#include "algo/onco/tnsnv/tnsnv_tables.h"
#include "base/error_format_registry.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "readdata/contig.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"

// Takes a shard through start, a process call per window and end, which closes the parts and hands
// on their paths. Each full process pass rebuilds the shared window state (loci_, locusStatus_,
// prefix_, candidates_ and the read lists), and the counting, screening and scoring passes work on
// it in a fixed order. The reference and the known sites must be loaded before the loci can be
// marked. A failure throws, and the destructor then closes what is still open.
TNsnv::Engine::Engine(AlgoContext* context, TNsnv* algo) : Algo::Engine(context, algo), owner_(algo), isQ20_(tnsnvTables().isQ20) {
  if (algo->dbsnp() != nullptr) dbsnp_ = std::make_unique<VCFCache>(*algo->dbsnp());
  for (const auto& c : algo->cosmicCaches()) cosmic_.push_back(std::make_unique<VCFCache>(*c));
  for (const auto& p : algo->ponCaches()) pon_.push_back(std::make_unique<VCFCache>(*p));
  if (algo->writer() != nullptr) tempVcfWriter_.reset(algo->writer()->create());
}

TNsnv::Engine::~Engine() {
  // Parts still open belong to a failed run; their files go with it.
  for (FILE*& f : tempFiles_) {
    if (f != nullptr) fclose(f);
    f = nullptr;
  }
  if (tempVcfWriter_ != nullptr) {
    try {
      // end clears this flag once its own flush is done, so the index of a finished part is not
      // flushed a second time here.
      if (vcfPartOpen_) {
        // The part's contig index goes with the part.
        TNsnv::Result discarded;
        tempVcfWriter_->flush(&discarded);
      }
      tempVcfWriter_->close();
    } catch (const std::exception&) {
      // The run has failed already.
    }
  }
}

void TNsnv::Engine::start() {
  Algo::Engine::start();
  const Contig* contig = context_->currentContig;
  if (contig != nullptr) windowEnd_ = std::min(windowEnd_, contig->end);
  const char* name = context_->shard.contig;
  if (dbsnp_ != nullptr) dbsnp_->setContig(name);
  for (auto& c : cosmic_) c->setContig(name);
  for (auto& p : pon_) p->setContig(name);
  const auto& outputs = owner_->outputPaths();
  for (int slot = 0; slot < kSlots; ++slot) {
    tempFiles_[slot] = nullptr;
    tempPaths_[slot].clear();
    // An output not asked for keeps an empty path and a null handle, which is how end knows to
    // skip the slot.
    if (outputs[slot].empty()) continue;
    tempPaths_[slot] = tempfile(outputs[slot], 0);
    const char* path = tempPaths_[slot].c_str();
    if (slot == kVcfSlot) {
      tempVcfWriter_->open(path);
      tempVcfWriter_->setContig(name);
      // Set after open and setContig, so a throw from either leaves the destructor with no index
      // to flush.
      vcfPartOpen_ = true;
      continue;
    }
    tempFiles_[slot] = fopenBeforeSweep(path, "w");
    if (tempFiles_[slot] == nullptr) {
      perror(path);
      throw RuntimeError(owner_->name() + ": failed to open temp file");
    }
  }
  wiggleSpan_ = WiggleSpan();
  wiggleSpan_.startContig = wiggleSpan_.endContig = name;
}

// A window that returns early leaves loci_, candidates_ and the other records of the previous
// window in place, so the accessors describe this window only after a full pass.
void TNsnv::Engine::process(uint32_t start, uint32_t end) {
  windowFrom_ = start;
  windowTo_ = end;
  // The shard's last step fetches no further than the contig's end.
  fetchEnd_ = end == context_->shard.end ? windowEnd_ : end;
  // Moved ahead of the early returns, so a window that is empty or has no reads still advances it.
  windowStart_ = end;
  if (start >= end) return;
  const Settings& s = owner_->settings();
  fetched_.clear();
  if (context_->readCache != nullptr) context_->readCache->getReads(start, fetchEnd_, s.read_flag_mask, fetched_);
  if (fetched_.empty() && !s.out_all_locus) return;

  loadReference();
  loadKnownSites();
  const uint32_t n = end - start;
  loci_.assign(n, TNsnvLocus{});
  locusStatus_.assign(n, kLocusAlive);
  // One entry more than there are loci: the live positions from index a up to b number prefix_[b]
  // - prefix_[a], and entry n is the window's total. A window of 100 loci has 101 entries.
  prefix_.assign(n + 1, 0);
  candidates_.clear();
  candidates_.reserve(n + 1);
  // Runs after loci_ is zeroed and before markKnownSites, which prints a hit only if its locus
  // already has debug bit 1.
  setDebugLevels();
  const uint8_t* baseToIndex = tnsnvTables().baseToIndex;
  for (uint32_t i = 0; i < n; ++i) {
    loci_[i].position = start + i;
    if (baseToIndex[static_cast<uint8_t>(referenceAt(start + i))] == 4) locusStatus_[i] = kLocusBadReference;
  }
  markKnownSites();

  // Starts as a copy of all fetched pointers; extractMatePairs then takes the overlapping mates
  // out into pairs_, where one mate's base is chosen per position instead of counting both.
  singles_.assign(fetched_.begin(), fetched_.end());
  pairs_.clear();
  extractMatePairs(singles_, pairs_);
  dumpReads();

  countSingleReads(singles_);
  countOverlappingPairs(pairs_);
  screenLoci();
  if (prefix_[n] != prefix_[0]) {
    accumulateInitialLodSingles(singles_);
    accumulateInitialLodPairs(pairs_);
    filterByInitialLod();
    // The list closes with windowTo_, so a single entry means no candidate; three live positions
    // give a size of four.
    if (candidates_.size() > 1) {
      buildPileups(fetched_);
      scoreCandidates();
      clearPileups();
    }
  }

  fetched_.clear();
  singles_.clear();
  pairs_.clear();
}

void TNsnv::Engine::loadReference() {
  // 350 bases of flank, and every fetched read's whole span: what a pass
  // reads of the reference must not depend on where the window starts.
  uint64_t from = windowFrom_ >= kReferenceFlank ? windowFrom_ - kReferenceFlank : 0;
  uint64_t to = uint64_t{windowTo_} + kReferenceFlank;
  for (const Read* r : fetched_) {
    from = std::min<uint64_t>(from, r->pos);
    to = std::max<uint64_t>(to, r->end);
  }
  // The flank was added in 64 bits, so an end near the top of the range is cut here instead of
  // wrapping.
  to = std::min<uint64_t>(to, UINT32_MAX);
  refStart_ = static_cast<uint32_t>(from);
  refBuffer_.assign(to - from, 'N');
  const char* contig = context_->shard.contig;
  FAHandle* reference = context_->reference;
  const int got = reference == nullptr ? -1
                                       : reference->getSequence(contig, refStart_, static_cast<uint32_t>(to),
                                                                refBuffer_.data());
  if (got < 0)
    throw RuntimeError(formatErrorMessage("%s: failed to read contig %s from reference %s", owner_->name().c_str(),
                                          contig, reference != nullptr ? reference->path().c_str() : "(none)"));
}

char TNsnv::Engine::referenceAt(int64_t pos) const {
  // With refStart_ 650, position 649 gives 'N' and 650 the first letter; past the buffer it is 'N'
  // again, so callers may ask for flanks without a range check.
  if (pos < static_cast<int64_t>(refStart_)) return 'N';
  const uint64_t i = static_cast<uint64_t>(pos - refStart_);
  return i < refBuffer_.size() ? refBuffer_[i] : 'N';
}

void TNsnv::Engine::loadKnownSites() {
  const int32_t from = static_cast<int32_t>(windowFrom_), to = static_cast<int32_t>(windowTo_);
  auto take = [&](VCFCache& cache, std::vector<VCFCache::Event*>& hits) {
    cache.load(from, to);
    cache.query(from, to, hits);
  };
  dbsnpHits_.clear();
  cosmicHits_.clear();
  ponHits_.clear();
  if (dbsnp_ != nullptr) take(*dbsnp_, dbsnpHits_);
  for (auto& c : cosmic_) take(*c, cosmicHits_);
  for (auto& p : pon_) take(*p, ponHits_);
}

void TNsnv::Engine::markKnownSites() {
  auto mark = [&](const std::vector<VCFCache::Event*>& hits, uint8_t flag, const char* what) {
    for (VCFCache::Event* e : hits) {
      // A record counts only where it starts: in window [1000, 1100) one at 998 is passed over
      // even if it reaches 1005, and one at 1000 goes to index 0.
      if (e->pos < static_cast<int64_t>(windowFrom_) || e->pos >= static_cast<int64_t>(windowTo_)) continue;
      TNsnvLocus& locus = loci_[static_cast<uint32_t>(e->pos) - windowFrom_];
      locus.flags |= flag;
      // A later record at the same position replaces an earlier one.
      if (flag == kLocusDbsnp) locus.dbsnpId = e->column(VCFCache::Event::kId);
      if (flag == kLocusPon) locus.ponRecord = e;
      if (locus.debugLevel & 1) fprintf(stderr, "%s event %s:%d-%d\n", what, e->line, e->pos, e->end);
    }
  };
  mark(dbsnpHits_, kLocusDbsnp, "dbsnp");
  mark(cosmicHits_, kLocusCosmic, "cosmic");
  mark(ponHits_, kLocusPon, "pon");
}

namespace {

// A debug location applies to [start, end) of contig.
bool applies(const DebugLocations::Entry& e, const char* contig, uint32_t start, uint32_t end) {
  // "*" matches whatever the range; otherwise the two ranges must share a position, so an entry
  // starting at 200 does not apply to window [100, 200).
  return e.contig == "*" || (e.contig == contig && e.start < end && e.end > start);
}

}  // namespace

void TNsnv::Engine::setDebugLevels() {
  const DebugLocations& d = owner_->debugLocations();
  if (d.entries().empty() || d.level() == 0) return;
  const char* contig = context_->shard.contig;
  bool any = false, everywhere = false;
  for (const auto& e : d.entries()) {
    any = any || applies(e, contig, windowFrom_, windowTo_);
    everywhere = everywhere || e.contig == "*";
  }
  if (!any) return;
  for (TNsnvLocus& locus : loci_) {
    const uint32_t pos = windowFrom_ + static_cast<uint32_t>(&locus - loci_.data());
    bool traced = everywhere;
    for (const auto& e : d.entries()) traced = traced || (e.contig == contig && e.start <= pos && pos < e.end);
    if (!traced) continue;
    locus.debugLevel = d.level();
    fprintf(stderr, "debugLevel=%d at %s:%lu\n", d.level(), contig, static_cast<unsigned long>(pos));
  }
}

void TNsnv::Engine::dumpReads() const {
  const DebugLocations& d = owner_->debugLocations();
  if ((d.level() & 4) == 0) return;
  const char* contig = context_->shard.contig;
  const bool any = std::any_of(d.entries().begin(), d.entries().end(),
                               [&](const auto& e) { return applies(e, contig, windowFrom_, windowTo_); });
  if (!any) return;
  auto dump = [&](const char* what, const std::list<Read*>& reads) {
    fprintf(stderr, "%s in %s:%d-%d %lu\n", what, contig, static_cast<int>(windowFrom_), static_cast<int>(windowTo_),
            static_cast<unsigned long>(reads.size()));
    int i = 0;
    for (Read* r : reads) {
      fprintf(stderr, "%d\t", i++);
      dumpRead(stderr, *r, contig);
    }
  };
  dump("single reads", singles_);
  dump("overlaps reads", pairs_);
}

Algo::Result* TNsnv::Engine::end() {
  auto result = std::make_unique<TNsnv::Result>();
  result->tempPaths = tempPaths_;
  result->wiggleSpan = wiggleSpan_;
  if (!tempPaths_[kVcfSlot].empty()) {
    tempVcfWriter_->flush(result.get());
    // Cleared between flush and close: the index is already in result, so the destructor must not
    // flush again if close throws.
    vcfPartOpen_ = false;
    tempVcfWriter_->close();
  }
  for (int slot = 0; slot < kSlots; ++slot) {
    FILE* f = tempFiles_[slot];
    if (f == nullptr) continue;
    // Forgotten before fclose, since a throw below would otherwise have the destructor close the
    // same handle twice.
    tempFiles_[slot] = nullptr;
    // ferror: a row that failed to write must not pass for a whole part.
    const bool writeError = ferror(f) != 0;
    if (fclose(f) != 0 || writeError) {
      // The failed write may lie far back and errno be 0 by now; EIO keeps perror from reporting
      // success.
      if (writeError && errno == 0) errno = EIO;
      perror(tempPaths_[slot].c_str());
      throw RuntimeError(owner_->name() + ": failed to close tmp file");
    }
  }
  // The caller takes over the result; until here a throw frees it.
  return result.release();
}
