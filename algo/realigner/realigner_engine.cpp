// Realigner::Engine: the window of a shard step by step, the target scan,
// the reads of each event, and the hand-over of every read to the mate fixer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "algo/realigner/realigner.h"
#include "base/exception.h"
#include "base/logger.h"
#include "base/system_info.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

Realigner::Engine::Engine(AlgoContext* context, Realigner* algo)
    : ReadWriterAlgo::Engine(context, algo),
      fixer_(context, nullptr, algo->maxIsizeForMateFix(), kMaxMove, kFlushThreshold),
      chunkSize_(algo->chunkSize()),
      allFlowBased_(algo->allFlowBased()),
      someFlowBased_(algo->someFlowBased()),
      maxIsize_(algo->maxIsizeForMateFix()),
      targetsGiven_(algo->targetsGiven()),
      targets_(&algo->targets()) {
  // Each engine copies the site caches because setContig and load are called on them as its own
  // window moves; targets_ is only pointed to, so the algo must outlive the engine.
  for (const std::unique_ptr<VCFCache>& sites : algo->knownSites())
    knownSites_.push_back(std::make_unique<VCFCache>(*sites));
}

Realigner::Engine::~Engine() = default;

ScanTrace Realigner::Engine::scanTrace() const {
  return ScanTrace{debugLevel(), context_->shard.start, context_->shard.end};
}

void Realigner::Engine::start() {
  ReadWriterAlgo::Engine::start();
  // The constructor gave the fixer a null writer, so the real one has to be set here, after the
  // base start and before a read is added.
  fixer_.setWriter(writer_.get());
  const Shard& shard = context_->shard;
  noCoor_ = strcmp(shard.contig, kNoCoorContig) == 0;
  events_.clear();
  stepReads_.clear();
  lastEmitted_ = nullptr;
  if (noCoor_) return;
  // Events around the shard's borders and the mates of its reads lie within
  // this margin.
  const uint64_t margin = static_cast<uint64_t>(maxIsize_) + 500;
  // With maxIsize_ 1000 the margin is 1500: a shard starting at 1,000,000 opens its window at
  // 998,500, while one starting at 1200 opens at 0 instead of wrapping below zero.
  windowStart_ = shard.start > margin ? static_cast<uint32_t>(shard.start - margin) : 0;
  // Taking the larger of contig end and shard end keeps windowEnd_ from falling before the shard's
  // end, which process relies on to recognise the last step.
  const uint64_t contigEnd =
      std::max<uint64_t>(context_->currentContig ? context_->currentContig->end : shard.end, shard.end);
  windowEnd_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{shard.end} + margin, contigEnd));
  // Scanning begins at the window, not at the shard, so the first step also finds events in the
  // left margin.
  scanEnd_ = windowStart_;
  for (std::unique_ptr<VCFCache>& sites : knownSites_) sites->setContig(shard.contig);
  fixer_.setTrace((debugLevel() & 0x20) ? stderr : nullptr);
  fixer_.reset(windowStart_);
  if (targetsGiven_) {
    nextTarget_ = 0;
    auto it = targets_->find(shard.contig);
    currentTargets_ = it == targets_->end() ? nullptr : &it->second;
  }
}

void Realigner::Engine::process(uint32_t s, uint32_t e) {
  if (noCoor_) return;
  // The shard's last step is stretched over the right margin; from here on, e equal to windowEnd_
  // means "last step".
  if (e == context_->shard.end) e = windowEnd_;
  for (std::unique_ptr<VCFCache>& sites : knownSites_)
    sites->load(static_cast<int32_t>(windowStart_), static_cast<int32_t>(e));
  // The fetch has to reach back to the last read handed over, because the search below needs it in
  // stepReads_ to find where to resume.
  const uint32_t from = std::max(windowStart_, lastEmitted_ ? lastEmitted_->pos : 0u);
  if (debugLevel() & 0x40) fprintf(stderr, "s = %d e = %d s_ = %d \n", static_cast<int>(s), static_cast<int>(e),
                                   static_cast<int>(from));
  // One fetch serves the scan too: the scan range [scanEnd_, e) lies inside
  // [from, e), since every read handed over ends before scanEnd_.
  stepReads_.clear();
  context_->readCache->getReads(from, e, owner()->readFlagMask(), stepReads_);
  // events_ may still hold the event kept by the previous step, so the scan is passed that one
  // along with room for its new ones.
  scanEvents(scanEnd_, e);
  scanEnd_ = std::max(scanEnd_, e);

  next_ = stepReads_.begin();
  if (lastEmitted_) {
    // The match is by pointer, so the cache must return the same Read object as before. Resuming
    // at a guessed place would write reads twice or drop them, hence the throw.
    auto it = std::find(stepReads_.begin(), stepReads_.end(), lastEmitted_);
    if (it == stepReads_.end())
      throw RuntimeError(formatErrorMessage("%s: lost track of the reads at %s:%u\n", algo_->name().c_str(),
                                            context_->shard.contig, lastEmitted_->pos + 1));
    next_ = std::next(it);
  }

  const bool last = e == windowEnd_;
  if (events_.empty()) {
    emitReads(e);
  } else {
    // The last event is taken out because it may reach past e. The ones before it are processed in
    // order, each after the reads that end at or before its position have left.
    RealignEvent pending = std::move(events_.back());
    events_.pop_back();
    for (const RealignEvent& ev : events_) {
      emitReads(static_cast<uint32_t>(ev.position()));
      processEvent(ev);
    }
    events_.clear();
    emitReads(static_cast<uint32_t>(pending.position()));
    // With e at 10,000, an event whose farestPos is 10,040 waits for the next step, while one at
    // 9,990 is processed now. The test for values up to 0 comes first, as the cast would turn a
    // negative one into a huge position.
    if (last || pending.farestPos <= 0 || static_cast<uint32_t>(pending.farestPos) <= e) {
      processEvent(pending);
      emitReads(e);
    } else {
      // The reads of a short indel span wait until the event is processed.
      const bool holds = pending.hasIndelSpan() && pending.eventStop - pending.eventStart < kMaxSpan;
      // The move empties pending, so holds has to be worked out before it.
      events_.push_back(std::move(pending));
      // processEvent would skip such an event anyway, so its reads need not wait.
      if (!holds) emitReads(e);
    }
  }
  if (last) {
    // UINT32_MAX also releases reads that end beyond windowEnd_; only then can the fixer be
    // emptied.
    emitReads(UINT32_MAX);
    fixer_.flushAll();
  }

  // low becomes the lowest position the next step still needs. With e at 20,000, a kept event at
  // 19,940, the last read at 19,900 and the fixer at 19,950, it is 19,900. The final max keeps the
  // window from moving backwards.
  uint64_t low = e;
  if (!events_.empty()) {
    const RealignEvent& p = events_.back();
    if (p.eventStart != -1 && p.position() > 0 && p.eventStop - p.eventStart >= 0 &&
        p.eventStop - p.eventStart < kMaxSpan)
      low = static_cast<uint64_t>(p.position());
  }
  if (lastEmitted_) low = std::min<uint64_t>(low, lastEmitted_->pos);
  low = std::min<uint64_t>(low, fixer_.lowestAccepted());
  low = std::max<uint64_t>(low, windowStart_);
  if (debugLevel() & 0x80) {
    const long left = static_cast<long>(std::distance(next_, stepReads_.end()));
    fprintf(stderr,
            "after exec %d, last_output_readpos=%d, lastMateFixLoc=%d, newstart=%d read_cnt=%lu curr_mem=%d "
            "peak_mem=%d ",
            static_cast<int>(s), lastEmitted_ ? static_cast<int>(lastEmitted_->pos) : -1,
            static_cast<int>(fixer_.lowestAccepted()), static_cast<int>(low), static_cast<unsigned long>(left),
            static_cast<int>(residentMemory() >> 20), static_cast<int>(peakMemory() >> 20));
    if (!events_.empty()) {
      fprintf(stderr, "remaining ev : %d-%d\n", events_.back().eventStart + 1, events_.back().farestPos + 1);
    } else {
      fputc('\n', stderr);
    }
  }
  windowStart_ = static_cast<uint32_t>(low);
  // This invalidates next_ as well; process sets it again before using it.
  if (last) stepReads_.clear();
}

void Realigner::Engine::scanEvents(uint32_t a, uint32_t b) {
  if (a >= b) return;
  if (targetsGiven_) {
    if (!currentTargets_) return;
    // nextTarget_ only moves forward, which works because a never decreases within a shard. For a
    // at 5000 and targets 100-200 and 4900-5100, it stops at the second. If the target it stops at
    // starts at or after b, there is nothing to scan.
    const std::vector<Contig>& t = *currentTargets_;
    while (static_cast<size_t>(nextTarget_) < t.size() && t[static_cast<size_t>(nextTarget_)].end <= a) ++nextTarget_;
    if (static_cast<size_t>(nextTarget_) >= t.size() || t[static_cast<size_t>(nextTarget_)].start >= b) return;
  }
  const ScanTrace trace = scanTrace();
  scan_.reset(static_cast<int32_t>(a), static_cast<int32_t>(b));
  records_.clear();
  for (std::unique_ptr<VCFCache>& sites : knownSites_)
    sites->query(static_cast<int32_t>(a), static_cast<int32_t>(b), records_);
  for (const VCFCacheEvent* record : records_) scan_.markKnownSite(*record, trace);
  for (Read* r : stepReads_) {
    // Stopping here relies on stepReads_ being ordered by start.
    if (r->pos >= b) break;
    // A read without reference length counts as one base: at position 500 it ends at 501, so a
    // scan starting at 500 still sees it.
    const uint32_t end = r->end == r->pos ? r->pos + 1 : r->end;
    if (end <= a || r->masked(kScanReadMask)) continue;
    scan_.markRead(*r, trace);
  }
  scan_.makeEvents(context_->shard.contig, targetsGiven_ ? currentTargets_ : nullptr, nextTarget_, events_, trace);
}

void Realigner::Engine::traceEmit(const BamRecord* record) const {
  flockfile(stderr);  // one whole line: the progress thread writes to stderr too
  fputs("emit ", stderr);
  dumpRecord(stderr, record);
  fputc('\n', stderr);
  funlockfile(stderr);
}

void Realigner::Engine::passThrough(Read* read, bool canFlush) {
  MateFixRead* m = fixer_.newRead();
  if (read->toRecord(m->record) != 0) {
    // The entry goes back to the fixer before the throw, since it has not been added yet and
    // nothing else holds it.
    fixer_.discard(m);
    throw std::bad_alloc();
  }
  m->record->end = static_cast<int32_t>(read->end);
  m->assign(m->record, MateFixRead::kOwned);
  if (debugLevel() & 0x1) traceEmit(m->record);
  fixer_.addRead(m, canFlush);
}

// Stops at the first read that ends past position, even if later ones end earlier, so reads leave
// in their fetched order. For position 1000, a read at 900-1050 also holds back one at 950-990
// behind it.
void Realigner::Engine::emitReads(uint32_t position) {
  while (next_ != stepReads_.end() && (*next_)->end <= position) {
    Read* r = *next_;
    ++next_;
    lastEmitted_ = r;
    passThrough(r, true);
  }
}

void Realigner::Engine::processEvent(const RealignEvent& ev) {
  // next_ is untouched on this path, so the event's reads leave later through emitReads.
  if (!ev.hasIndelSpan() || ev.eventStop - ev.eventStart >= kMaxSpan) return;
  const Shard& shard = context_->shard;
  // The window covers margins outside the shard, so only events starting within the shard are
  // traced.
  if ((debugLevel() & 0x4) && static_cast<uint32_t>(ev.eventStart) >= shard.start &&
      static_cast<uint32_t>(ev.eventStart) < shard.end) {
    StderrLineLock line;
    fprintf(stderr, "%s:%d", ev.contig, ev.eventStart + 1);
    if (ev.eventStop > ev.eventStart) fprintf(stderr, "-%d", ev.eventStop + 1);
    fputc('\n', stderr);
  }
  std::vector<Read*> toClean;
  std::vector<Read*> notToClean;
  AlignedReadMap rewritten;
  const int64_t start = ev.eventStart;
  while (next_ != stepReads_.end() && int64_t{(*next_)->pos} <= ev.eventStop) {
    Read* r = *next_;
    ++next_;
    lastEmitted_ = r;
    // A read ending before the event can still turn up here when a longer one ahead of it stopped
    // emitReads. It is written with the group, not realigned.
    if (int64_t{r->end} <= start) {
      notToClean.push_back(r);
      continue;
    }
    // Reads failing this test are still written, just unchanged. An isize of 3001 or -3001 is
    // enough to exclude a read.
    const bool clean = !allFlowBased_ && !r->masked(kNoCleanMask) && r->isize <= 3000 && r->isize >= -3000 &&
                       !(someFlowBased_ && r->readGroup && isFlowPlatform(r->readGroup->platform));
    (clean ? toClean : notToClean).push_back(r);
    // Pileups this deep are left as they are; the rest of the event's reads
    // leave through the normal emission.
    if (toClean.size() + notToClean.size() >= kMaxEventReads) {
      AlignedReadMap none;
      // next_ has already passed the reads collected so far, so they must be written here; the
      // empty map sends them out unchanged.
      writeEventReads(toClean, notToClean, none);
      return;
    }
  }
  if (!toClean.empty()) cleanReads(ev, toClean, rewritten);
  if (!toClean.empty() || !notToClean.empty()) writeEventReads(toClean, notToClean, rewritten);
}

void Realigner::Engine::writeEventReads(std::vector<Read*>& toClean, std::vector<Read*>& notToClean,
                                        AlignedReadMap& map) {
  if (debugLevel() & 0x2) {
    flockfile(stderr);  // the event's lists whole: the progress thread writes to stderr too
    MateFixRead* scratch = fixer_.newRead();
    auto dump = [&](Read* r) {
      if (r->toRecord(scratch->record) == 0) dumpRecord(stderr, scratch->record);
      fputc('\n', stderr);
    };
    fputs("readsNotToClean:\n", stderr);
    for (Read* r : notToClean) dump(r);
    fputs("readsToClean:\n", stderr);
    for (Read* r : toClean) {
      auto it = map.find(r);
      if (it == map.end()) {
        dump(r);
      } else if (const BamRecord* b = it->second->toRecord(false)) {
        dumpRecord(stderr, b);
        fputc('\n', stderr);
      }
    }
    fixer_.discard(scratch);
    fputs("-----\n", stderr);
    funlockfile(stderr);
  }
  std::vector<MateFixRead*> entries;
  entries.reserve(toClean.size() + notToClean.size());
  auto passEntry = [&](Read* r) {
    MateFixRead* m = fixer_.newRead();
    if (r->toRecord(m->record) != 0) {
      fixer_.discard(m);
      // Nothing has reached addRead yet, so every entry gathered so far is given back before the
      // throw.
      for (MateFixRead* e : entries) fixer_.discard(e);
      throw std::bad_alloc();
    }
    entries.push_back(m);
    m->record->end = static_cast<int32_t>(r->end);
    m->assign(m->record, MateFixRead::kOwned);
  };
  for (Read* r : notToClean) passEntry(r);
  for (Read* r : toClean) {
    auto it = map.find(r);
    // A read absent from the map was not rewritten and goes out as it came.
    if (it == map.end()) {
      passEntry(r);
      continue;
    }
    BamRecord* b = it->second->toRecord(true);
    if (!b) throw std::bad_alloc();
    entries.push_back(fixer_.newRead(b, true, true));
  }
  // Realigned reads may have a new start, so the group is sorted again. On ties the stable sort
  // keeps notToClean entries ahead of toClean ones, each in their earlier order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MateFixRead* a, const MateFixRead* b) { return readOrderCompare(*a, *b) < 0; });
  for (MateFixRead* m : entries) {
    if (debugLevel() & 0x1) traceEmit(m->record);
    fixer_.addRead(m, false);
  }
}
