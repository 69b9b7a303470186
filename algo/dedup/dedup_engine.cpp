// Dedup::Engine: the steps of a shard, the decisions of each step and the
// writing of its reads, duplicate names and counters.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/dedup/dedup.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_filter.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

// Sets up one of two modes. With a writer algo the engine owns a writer engine; with only a
// collector it owns a collector engine and returns early, since start(), process(), exec_no_coor()
// and end() then forward to it and use none of the state below.
Dedup::Engine::Engine(AlgoContext* context, Dedup* algo) : Algo::Engine(context, algo) {
  if (algo->writer()) {
    writerEngine_.reset(static_cast<ReadWriterAlgo::Engine*>(algo->writer()->createEngine(context)));
  } else if (algo->collector()) {
    collectorEngine_ = static_cast<LocusCollector::Engine*>(algo->collector()->createEngine(context));
    return;
  }
  // Each engine copies the readers, because start() and process() move them to its own contig and
  // window.
  for (const std::unique_ptr<VCFCache>& r : algo->scoreInfo()) readers_.push_back(std::make_unique<VCFCache>(*r));
  lib_.counters.assign(algo->libraryCount(), DedupCounters());
  lib_.stats.assign(algo->libraryCount(), LocusStat());
  for (ReadFilter* f : algo->filters()) filters_.push_back(f->clone(context->reference));
}

// Deleting collectorEngine_ does nothing after releaseCollectorEngine() has cleared it. nameFile_
// is still open here only if end() did not get as far as closing it.
Dedup::Engine::~Engine() {
  delete collectorEngine_;
  if (nameFile_) fclose(nameFile_);
  for (ReadFilter* f : filters_) delete f;
}

// Maps a read's group to its library. A read without a group, or with an index outside the table,
// counts for library 0: with the table {0, 0, 1}, index 2 gives 1 and index 3 gives 0.
int32_t Dedup::Engine::libraryOf(const Read& r) const {
  const std::vector<int32_t>& of = owner()->libraryOf();
  if (!r.readGroup || r.readGroup->index < 0 || static_cast<size_t>(r.readGroup->index) >= of.size()) return 0;
  return of[static_cast<size_t>(r.readGroup->index)];
}

void Dedup::Engine::start() {
  Algo::Engine::start();
  if (collectorEngine_) {
    collectorEngine_->start();
    windowStart_ = collectorEngine_->windowStart();
    windowEnd_ = collectorEngine_->windowEnd();
    return;
  }
  if (writerEngine_) writerEngine_->start();
  const CollectParams& p = owner()->collectParams();
  const Shard& shard = context_->shard;
  // Compares before subtracting because positions are unsigned: start 100 with readbehind 300
  // gives 0 instead of wrapping round.
  windowStart_ = shard.start > static_cast<uint32_t>(p.readbehind) ? shard.start - p.readbehind : 0;
  windowEnd_ = shard.end + static_cast<uint32_t>(p.readahead);
  // Values are cleared but the vector keeps its size, which an earlier shard's steps may have
  // grown.
  for (DedupCounters& c : lib_.counters) c = DedupCounters();
  for (LocusStat& s : lib_.stats) s.reset();
  for (auto& r : readers_) r->setContig(shard.contig);
  namePart_.clear();
  nameFile_ = nullptr;
}

// Handles one step from a to b. Reads are fetched from readbehind before a, but decisions stop
// readahead short of b, so that a read is decided with its neighbours on both sides loaded. The
// last step fetches readahead beyond the shard and decides up to its end.
void Dedup::Engine::process(uint32_t a, uint32_t b) {
  if (collectorEngine_) {
    collectorEngine_->process(a, b);
    windowStart_ = collectorEngine_->windowStart();
    return;
  }
  const CollectParams& p = owner()->collectParams();
  const uint32_t ra = static_cast<uint32_t>(p.readahead);
  const uint32_t rb = static_cast<uint32_t>(p.readbehind);
  const Shard& shard = context_->shard;
  // The next step, starting at b, fetches from this same position, so nothing before it is needed
  // again.
  windowStart_ = b > rb ? b - rb : 0;
  const bool last = b == shard.end;
  const uint32_t e = last ? b + ra : b;
  const uint32_t from = a > rb ? a - rb : 0;
  reads_.clear();
  context_->readCache->getReads(from, e, 0, reads_);
  if (!readers_.empty() && !reads_.empty()) {
    // A fetched read may start before the requested position, so the score info is loaded from the
    // lowest read start.
    uint32_t f = from;
    for (const Read* r : reads_) f = std::min(f, r->pos);
    events_.clear();
    for (auto& r : readers_) {
      r->load(static_cast<int32_t>(f), static_cast<int32_t>(e));
      r->query(static_cast<int32_t>(f), static_cast<int32_t>(e), events_);
    }
    mates_.build(events_, context_->pool);
  }
  DecideRange range;
  // Ranges of successive steps must meet without overlap, or reads would be lost or written twice.
  // With readahead 300 and shard 1000 to 3000, step 1000-2000 decides 1000 to 1700 and step
  // 2000-3000 decides 1700 to 3000.
  range.lo = std::max(a > ra ? a - ra : 0, shard.start);
  range.hi = last ? b : (b > ra ? b - ra : 0);
  range.c = countFrom(range.lo);
  decide(range, reads_);
}

void Dedup::Engine::decide(const DecideRange& range, std::list<Read*>& reads) {
  switch (owner()->function()) {
    case kDedup:
      markDuplicatesStep(range, reads);
      break;
    case kFixmate:
      fixMatesStep(range, reads);
      break;
    case kListedNames:
      markListedStep(range, reads);
      break;
    case kScoreInfo:
      break;
  }
}

// Stops at the first filter that rejects the read; later filters do not see it.
Read* Dedup::Engine::applyFilters(Read* read) {
  for (ReadFilter* f : filters_)
    if (!f->apply(read)) return nullptr;
  return read;
}

// counters may be null only when fix is null, because corrections are counted through it.
void Dedup::Engine::writeRead(Read* read, uint32_t orFlag, const MateFix* fix, DedupCounters* counters) {
  if (!record_) record_.reset(newBamRecord());
  if (!record_ || read->toRecord(record_.get()) != 0) throw std::bad_alloc();
  if (fix) {
    if (fix->flag != record_->flag) {
      // XOR leaves the bits that differ: a stored 0x63 against a fixed 0x43 gives 0x20, so only
      // the mate-strand error is counted. 0x8 is the mate-unmapped bit.
      if ((fix->flag ^ record_->flag) & 0x8) ++(*counters)[DedupCounters::kUErrors];
      if ((fix->flag ^ record_->flag) & 0x20) ++(*counters)[DedupCounters::kRErrors];
      record_->flag = fix->flag;
    }
    if (owner()->fixisize() && fix->isize != record_->isize) {
      record_->isize = fix->isize;
      ++(*counters)[DedupCounters::kIsizeErrors];
    }
  }
  // Comes after the fix, which replaces the whole flag; in the other order the duplicate bit would
  // be lost. A fixed 0x63 with 0x400 is written as 0x463.
  record_->flag = static_cast<uint16_t>(record_->flag | orFlag);
  if (writerEngine_->writeRead(*record_) < 0) {
    // The writer engine's own message names its part file and error.
    throw RuntimeError(formatErrorMessage("%s: Failed to write to %s: %s\n", algo_->name().c_str(),
                                          owner()->writer()->outputFile().c_str(), strerror(errno)));
  }
}

// The search sees all fetched reads, but only those the range holds are counted and written. The
// sets are keyed by read pointer, so they are cleared for each step.
void Dedup::Engine::markDuplicatesStep(const DecideRange& range, std::list<Read*>& reads) {
  Dedup* algo = owner();
  dups_.clear();
  const bool fixing = algo->fixmate() != 0;
  if (fixing) fixes_.clear();
  findDuplicates(algo->decideParams(), mates_, range, reads, algo->libraryOf(), lib_, dups_, fixing ? &fixes_ : nullptr);
  const bool names = algo->namesOnly();
  for (Read* r : reads) {
    if (!range.holds(*r)) continue;
    const int32_t l = libraryOf(*r);
    // Grow before taking the reference below, which a resize would invalidate.
    if (lib_.counters.size() <= static_cast<size_t>(l)) lib_.counters.resize(static_cast<size_t>(l) + 1);
    DedupCounters& c = lib_.counters[static_cast<size_t>(l)];
    const bool dup = dups_.count(r) != 0;
    if (dup) {
      ++c[DedupCounters::kDuped];
      // Paired means that the read has a mate and the mate is mapped: flag 0x49 has 0x8 set and
      // counts as unpaired.
      ++c[(r->flag & 0x1) && !(r->flag & 0x8) ? DedupCounters::kDupedPaired : DedupCounters::kDupedUnpaired];
      if (r->tid != r->mtid && r->tid >= 0 && r->mtid >= 0) ++c[DedupCounters::kDupedChimericPaired];
      // Mates share a name, so the set lists it once per step. It can recur in the file when the
      // mates fall in different steps.
      if (names && stepNameSet_.insert(r->name).second) stepNames_.push_back(r->name);
      // Skipped only after counting, so removed duplicates still show in the metrics.
      if (algo->rmdup()) continue;
    }
    if (names) continue;
    const MateFix* fix = nullptr;
    if (fixing) {
      auto it = fixes_.find(r);
      if (it != fixes_.end()) fix = &it->second;
    }
    writeRead(r, dup ? 0x400 : 0, fix, &c);
  }
  if (!stepNames_.empty()) writeNames();
}

// Opens the part file at the first duplicate, so a shard without any leaves none. The file stays
// open over later steps until end() closes it.
void Dedup::Engine::writeNames() {
  if (!nameFile_) {
    namePart_ = tempfile(owner()->nameOutput(), 0);
    nameFile_ = fopenBeforeSweep(namePart_, "w");
    if (!nameFile_)
      throw RuntimeError(formatErrorMessage("%s: Cannot open file %s: %s\n", algo_->name().c_str(), namePart_.c_str(),
                                            strerror(errno)));
  }
  for (const std::string& n : stepNames_) fprintf(nameFile_, "%s\n", n.c_str());
  stepNames_.clear();
  stepNameSet_.clear();
}

// Writes each held read, with its mate fix if one was computed and unchanged otherwise. No
// duplicate search runs here.
void Dedup::Engine::fixMatesStep(const DecideRange& range, std::list<Read*>& reads) {
  Dedup* algo = owner();
  fixes_.clear();
  computeMateFixes(algo->collectParams().pairStartDistThr, mates_, range, reads, algo->decideParams().mask, fixes_);
  for (Read* r : reads) {
    if (!range.holds(*r)) continue;
    const int32_t l = libraryOf(*r);
    if (lib_.counters.size() <= static_cast<size_t>(l)) lib_.counters.resize(static_cast<size_t>(l) + 1);
    auto it = fixes_.find(r);
    writeRead(r, 0, it == fixes_.end() ? nullptr : &it->second, &lib_.counters[static_cast<size_t>(l)]);
  }
}

// A read the filters drop is a listed one: it gets the duplicate flag, or is left out under rmdup.
// Other reads pass unchanged.
void Dedup::Engine::markListedStep(const DecideRange& range, std::list<Read*>& reads) {
  for (Read* r : reads) {
    if (!range.holds(*r)) continue;
    if (applyFilters(r)) {
      writeRead(r, 0, nullptr, nullptr);
    } else if (!owner()->rmdup()) {
      writeRead(r, 0x400, nullptr, nullptr);
    }
  }
}

void Dedup::Engine::exec_no_coor() {
  if (collectorEngine_) {
    collectorEngine_->exec_no_coor();
    return;
  }
  std::list<Read*> reads;
  context_->readCache->getAllReads(0, reads);
  Dedup* algo = owner();
  for (Read* r : reads) {
    if (algo->function() == kListedNames) {
      // A listed read is flagged like a placed one; only --rmdup removes it.
      if (applyFilters(r)) {
        writeRead(r, 0, nullptr, nullptr);
      } else if (!algo->rmdup()) {
        writeRead(r, 0x400, nullptr, nullptr);
      }
      continue;
    }
    const int32_t l = libraryOf(*r);
    if (lib_.counters.size() <= static_cast<size_t>(l)) lib_.counters.resize(static_cast<size_t>(l) + 1);
    // One counter per read, with QC failure first: flag 0x204 counts as qcfail, not unmapped.
    ++lib_.counters[static_cast<size_t>(l)][(r->flag & 0x200) ? DedupCounters::kQcfail : DedupCounters::kUnmapped];
    if (!algo->namesOnly()) writeRead(r, 0, nullptr, nullptr);
  }
}

// Hands the shard's writer result, name file and counters to the caller, who owns the returned
// object. On failure it is deleted before the exception goes on.
Algo::Result* Dedup::Engine::end() {
  auto* result = new Result();
  try {
    if (collectorEngine_) {
      result->collectorResult = collectorEngine_->end();
      return result;
    }
    if (writerEngine_) result->writerResult = writerEngine_->end();
    if (nameFile_) {
      // Cleared before fclose, so that the destructor does not close the file a second time if the
      // check below throws.
      FILE* f = nameFile_;
      nameFile_ = nullptr;
      // fclose flushes buffered names, so a write error such as a full disk may first appear here.
      if (fclose(f) != 0)
        throw RuntimeError(formatErrorMessage("%s: Cannot write file %s: %s\n", algo_->name().c_str(),
                                              namePart_.c_str(), strerror(errno)));
      result->namePart = namePart_;
      namePart_.clear();
    }
    result->lib = lib_;
  } catch (...) {
    delete result;
    throw;
  }
  return result;
}
