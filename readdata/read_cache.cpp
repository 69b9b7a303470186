/*
 * Loads alignment records from several inputs in merged order, turns them into reads and keeps
 * those reads in one list sorted by start, from which overlap queries are answered. Control runs
 * from setContig to moveWindow, which calls fill; fill merges the fetch states and passes each
 * wanted record to addRawRead, which filters, renumbers, converts and inserts it. Window start,
 * filled end and current contig are shared by all these steps, so the contig must be set before
 * the window moves and the window moved before getReads. Evicted reads go to a spare list and are
 * reused, so a read pointer holds only until its read is evicted.
 */
#include "readdata/read_cache.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <typeinfo>

#include "base/exception.h"
#include "readdata/raw_read_filter.h"
#include "readdata/read/bam_read.h"
#include "readdata/read_filter.h"
#include "readdata/read_header_modifier.h"

namespace {

// The fallback serves only an unset variable: text that is no number gives 0 through atoi, and
// negative values become 0 too.
uint32_t envValue(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int v = text ? std::atoi(text) : fallback;
  return v < 0 ? 0 : static_cast<uint32_t>(v);
}

ReadCacheTuning gTuning{envValue("MIN_FILL_SIZE", 0), envValue("MIN_SKIP_DIST", 8192)};

// Exclusive end of a raw record; one without CIGAR takes a single base, so pos 500 gives 501.
uint32_t recordEnd(const BamRecord* r) {
  return r->n_cigar == 0 ? static_cast<uint32_t>(r->pos) + 1
                         : static_cast<uint32_t>(bam1_ref_end(r, bam1_cigar(r)));
}

}  // namespace

ReadCacheTuning& readCacheTuning() { return gTuning; }

ReadCache::ReadCache() = default;

ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs) : ReadCache(inputs, {}) {}

ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs, std::vector<ReadHeaderModifier*>&& modifiers)
    : isClone_(false), headerModifiers_(std::move(modifiers)) {
  try {
    header_ = new SamHeader(inputs, headerModifiers_, 1);
  } catch (...) {
    // No destructor runs for a constructor that throws.
    for (ReadHeaderModifier* m : headerModifiers_) delete m;
    throw;
  }
  // The transforms belong to the cache, apart from the modifiers that made them; a modifier
  // without one returns null and adds nothing.
  for (ReadHeaderModifier* m : headerModifiers_)
    if (RawReadFilter* t = m->createTransform()) rawFilters_.push_back(t);
  makeFetchStates();
}

ReadCache::~ReadCache() {
  // Must come first: it updates statistics through the input handles and moves reads into spare_,
  // which the next step frees.
  clearReads();
  for (BAMRead* r : spare_) delete r;
  fetchStates_.clear();  // before the handles they read
  for (BAMHandle* h : ownInputs_) delete h;
  for (ReadFilter* f : filters_) delete f;
  for (RawReadFilter* f : rawFilters_) delete f;
  for (ReadHeaderModifier* m : headerModifiers_) delete m;
  if (!isClone_) delete header_;
}

// The default constructor leaves isClone_ true, so input() uses ownInputs_ and the destructor
// spares the shared header. The copy starts without contig or reads and with the full owned range.
// Held by unique_ptr, a half-built copy is freed if an input cannot be cloned.
ReadCache* ReadCache::clone(FAHandle* reference) {
  auto copy = std::make_unique<ReadCache>();
  copy->header_ = header_;
  for (ReadFilter* f : filters_) copy->filters_.push_back(f->clone(reference));
  for (RawReadFilter* f : rawFilters_) copy->rawFilters_.push_back(f->clone(nullptr));
  for (size_t i = 0; i < inputCount(); ++i) {
    BAMHandle* h = header_->inputs[i]->clone();
    if (!h)
      throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", header_->inputs[i]->path().c_str(),
                                            "the input cannot be cloned"));
    copy->ownInputs_.push_back(h);
  }
  // Only after ownInputs_ is filled, since the states are made from the handles input() returns.
  copy->makeFetchStates();
  return copy.release();
}

void ReadCache::makeFetchStates() {
  currentContig_ = -1;
  readsTaken_ = 0;
  fetchStates_.clear();
  for (size_t i = 0; i < inputCount(); ++i) fetchStates_.emplace_back(input(i)->newFetchState());
}

// Filters act only as records arrive, so reads already cached keep what the former filters made of
// them.
void ReadCache::setFilters(std::vector<ReadFilter*>&& filters) {
  for (ReadFilter* f : filters_) delete f;
  filters_ = std::move(filters);
  filters.clear();
}

bool ReadCache::finishFilters() {
  bool ok = true;
  // finish() stands left of && so that an earlier failure cannot short-circuit it away.
  for (ReadFilter* f : filters_) ok = f->finish() && ok;
  return ok;
}

void ReadCache::clearReads() {
  for (Read* r : reads_) {
    // Such a read starts at or beyond everything the window has covered, so it counts as dropped,
    // not as passed over.
    if (r->pos >= filledEnd_) ++input(static_cast<size_t>(r->inputIndex))->stats().dropped;
    recycle(r);
  }
  reads_.clear();
  // A filled end of 0 marks the window as empty; the next moveWindow then loads from its own start
  // instead of reading on.
  winStart_ = filledEnd_ = 0;
}

const Contig* ReadCache::setContig(const char* name) {
  const int32_t index = header_ ? lookupContigIndex(*header_, name) : -1;
  if (index < 0) {
    currentContig_ = -1;
    clearReads();
    return nullptr;
  }
  // Naming the current contig again keeps the window and its reads.
  if (index != currentContig_) {
    clearReads();
    currentContig_ = index;
  }
  return &header_->contigs[static_cast<size_t>(index)];
}

namespace {

// A read without reference bases still takes its start position.
uint32_t effectiveEnd(const Read* r) { return r->end == r->pos ? r->pos + 1 : r->end; }

}  // namespace

void ReadCache::moveWindow(uint32_t start, uint32_t end) {
  if (start < winStart_) clearReads();
  // Set before the fill, which tests records against the new window start.
  winStart_ = start;
  if (filledEnd_ < end) {
    const uint32_t newEnd = std::max(end, filledEnd_ + gTuning.minFillSize);
    // Reads on from the filled end when the gap is small, otherwise jumps. With 1000 filled and a
    // skip distance of 8192, a window at 5000 reads on from 1000 (9192 > 5000), while one at 20000
    // starts afresh there. Overlapping windows also read on, so cached records are not loaded
    // twice. The 64-bit sum cannot wrap.
    const bool readOn = filledEnd_ != 0 && uint64_t{filledEnd_} + gTuning.minSkipDist > start;
    fill(readOn ? filledEnd_ : start, newEnd, filledEnd_);
    filledEnd_ = newEnd;
  }
  // Evicted here as well as in getReads, after the fill (reading on may add
  // reads that already lie behind): an engine that fetches nothing, or
  // seldom, would otherwise keep every read the walk passes.
  evictBehindWindow();
}

template <class Take>
void ReadCache::mergeInputs(const std::vector<size_t>& inputs, Take take) {
  // A single input is already in order and needs no heap.
  if (inputs.size() == 1) {
    BAMHandle::FetchState* fs = fetchStates_[inputs[0]].get();
    while (fs->current) {
      const bool more = take(fs->current, inputs[0]);
      fs->next();
      if (!more) return;
    }
    return;
  }
  // Smallest record on top; equal records go to the earlier input.
  auto later = [this](size_t a, size_t b) {
    const int c = bam1_core_compare(fetchStates_[a]->current, fetchStates_[b]->current, true, 0);
    return c != 0 ? c > 0 : a > b;
  };
  std::vector<size_t>& heap = heap_;  // reused: no allocation per step
  heap.clear();
  for (size_t i : inputs)
    if (fetchStates_[i]->current) heap.push_back(i);
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    // The input leaves the heap before its state advances, because the comparison reads the
    // current record and a key must not change inside the heap.
    std::pop_heap(heap.begin(), heap.end(), later);
    const size_t i = heap.back();
    heap.pop_back();
    const bool more = take(fetchStates_[i]->current, i);
    fetchStates_[i]->next();
    if (fetchStates_[i]->current) {
      heap.push_back(i);
      std::push_heap(heap.begin(), heap.end(), later);
    }
    // Tested after the advance, so the record on which take stops counts as consumed.
    if (!more) return;
  }
}

void ReadCache::fill(uint32_t from, uint32_t to, uint32_t previousFilledEnd) {
  if (currentContig_ < 0 || inputCount() == 0) return;
  std::vector<size_t>& taking = taking_;
  taking.clear();
  for (size_t i = 0; i < inputCount(); ++i) {
    const int32_t tid = header_->tidMaps[i][static_cast<size_t>(currentContig_)];
    // An input whose header lacks this contig sits out the fill.
    if (tid < 0) continue;
    fetchStates_[i]->setRegion(tid, static_cast<int32_t>(from), static_cast<int32_t>(to),
                               static_cast<int32_t>(previousFilledEnd));
    taking.push_back(i);
  }
  uint32_t running = from;
  mergeInputs(taking, [&](BamRecord* rec, size_t i) {
    // Once a start at or past the window start has been seen, later records start there too and
    // need no end computed. Before that, when reading on from 1000 to a window at 5000, a record
    // spanning 2000 to 2100 is skipped and one spanning 4950 to 5050 is taken.
    if (running >= winStart_ || recordEnd(rec) > winStart_) {
      addRawRead(rec, static_cast<int>(i));
      running = std::max(running, static_cast<uint32_t>(rec->pos));
    } else {
      ++input(i)->stats().skipped;
    }
    return true;
  });
}

BamRecord* ReadCache::applyRawFilters(BamRecord* record, int inputIndex) {
  for (RawReadFilter* f : rawFilters_) {
    record = f->apply(record, inputIndex);
    if (!record) return nullptr;
  }
  return record;
}

bool ReadCache::needsDefaultBIBD(const ReadGroupRecord* readGroup) {
  for (ReadFilter* f : filters_)
    if (f->readGroupInfo(readGroup)) return true;
  return false;
}

// A filter that returns another read or null must leave the old one alone, as it is deleted here.
// The replacement inherits the input index, which the statistics need later.
Read* ReadCache::applyFilters(Read* read) {
  for (ReadFilter* f : filters_) {
    Read* out = f->apply(read);
    if (out != read) {
      if (out) out->inputIndex = read->inputIndex;
      delete read;
    }
    read = out;
    if (!read) return nullptr;
  }
  return read;
}

void ReadCache::addRawRead(BamRecord* record, int inputIndex) {
  // Ownership by the loaded position: a transform may move the read.
  const bool owned = currentContig_ < 0 || record->pos < 0 ||
                     (static_cast<uint32_t>(record->pos) >= ownStart_ && static_cast<uint32_t>(record->pos) < ownEnd_);
  for (ReadFilter* f : filters_) f->setOwnedRead(owned);
  record = applyRawFilters(record, inputIndex);
  if (!record) return;
  const ReadGroupRecord* readGroup = getReadGroup(*header_, record, inputIndex);
  if (currentContig_ >= 0) {
    // Placed before the read is made, so that its checks against the contig
    // length see the merged contig, not the input's own numbering.
    if (record->mtid != record->tid) {
      const int32_t mate = lookupContigIndex(*header_, mergedContigName(*header_, inputIndex, record->mtid));
      if (mate < 0 && record->mtid >= 0)
        throw RuntimeError(formatErrorMessage(
            "Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n", bam1_qname(record),
            header_->contigs[static_cast<size_t>(currentContig_)].name, record->pos + 1, record->mtid,
            header_->inputPath(inputIndex).c_str()));
      record->mtid = mate;
    } else {
      record->mtid = currentContig_;
    }
    record->tid = currentContig_;
  }
  Read* read = makeRead(record, readGroup, needsDefaultBIBD(readGroup));
  read->inputIndex = inputIndex;
  read = applyFilters(read);
  // Counts reads that the read filters then remove, but not records the raw filters rejected.
  ++readsTaken_;
  if (read) insertSorted(read);
}

void ReadCache::recycle(Read* read) {
  // Only plain reads of the cache's own making are reused; a filter's
  // replacement may be of another kind.
  if (spare_.size() < kMaxSpareReads && typeid(*read) == typeid(BAMRead)) {
    spare_.push_back(static_cast<BAMRead*>(read));
    return;
  }
  delete read;
}

Read* ReadCache::makeRead(const BamRecord* record, const ReadGroupRecord* readGroup, bool addDefaultBIBD) {
  if (spare_.empty()) return new BAMRead(record, readGroup, addDefaultBIBD);
  // Held by unique_ptr so that the read is freed should reset throw.
  std::unique_ptr<BAMRead> read(spare_.back());
  spare_.pop_back();
  read->reset(record, readGroup, addDefaultBIBD);
  return read.release();
}

void ReadCache::insertSorted(Read* read) {
  // A transform may move a read right (primer clipping) past reads loaded
  // after it; getReads stops at the first read beyond its range, so the list
  // must stay sorted. The shift is short: search back from the end.
  auto it = reads_.end();
  while (it != reads_.begin()) {
    auto prev = std::prev(it);
    // Stopping at equal positions puts the new read behind them, which keeps the merge's order of
    // ties.
    if ((*prev)->pos <= read->pos) break;
    it = prev;
  }
  reads_.insert(it, read);
}

int ReadCache::getReads(uint32_t start, uint32_t end, uint32_t mask, std::list<Read*>& out) {
  // The result includes whatever out held before the call, yet is 0 when the range misses the
  // window.
  return collectReads(start, end, mask, [&out](Read* r) { out.push_back(r); }) ? static_cast<int>(out.size()) : 0;
}

int ReadCache::getReads(uint32_t start, uint32_t end, uint32_t mask, std::vector<Read*>& out) {
  return collectReads(start, end, mask, [&out](Read* r) { out.push_back(r); }) ? static_cast<int>(out.size()) : 0;
}

void ReadCache::evictBehindWindow() {
  // Sorted by start: no read starting at or after the window start ends before it.
  for (auto it = reads_.begin(); it != reads_.end() && (*it)->pos < winStart_;) {
    Read* r = *it;
    // Ends are not sorted, so the walk goes on past a survivor: with the window at 1000, a read
    // from 900 to 1100 stays and a later one from 950 to 1000 goes.
    if (effectiveEnd(r) > winStart_) {
      ++it;
      continue;
    }
    recycle(r);
    it = reads_.erase(it);
  }
}

template <class Take>
bool ReadCache::collectReads(uint32_t start, uint32_t end, uint32_t mask, Take take) {
  if (winStart_ >= end || filledEnd_ <= start) return false;
  for (auto it = reads_.begin(); it != reads_.end();) {
    Read* r = *it;
    const uint32_t readEnd = effectiveEnd(r);
    // Eviction goes by the window start, not by the requested start, so a query further right
    // leaves earlier reads cached for the next one.
    if (readEnd <= winStart_) {
      recycle(r);
      it = reads_.erase(it);
      continue;
    }
    if (r->pos >= end) break;
    if (readEnd > start && !r->masked(mask)) {
      take(r);
      ++input(static_cast<size_t>(r->inputIndex))->stats().fetched;
    }
    ++it;
  }
  return true;
}

// Ignores the window and evicts nothing, which suits the batches of fillUnmapped, whose reads have
// no range to ask for.
int ReadCache::getAllReads(uint32_t mask, std::list<Read*>& out) {
  for (Read* r : reads_) {
    if (r->masked(mask)) continue;
    out.push_back(r);
    ++input(static_cast<size_t>(r->inputIndex))->stats().fetched;
  }
  return static_cast<int>(out.size());
}

int ReadCache::fillUnmapped(int maxCount) {
  for (Read* r : reads_) recycle(r);
  reads_.clear();
  // Unplaced records must never be placed on the contig of an earlier window.
  currentContig_ = -1;
  std::vector<size_t>& all = taking_;
  all.clear();
  for (size_t i = 0; i < inputCount(); ++i) {
    fetchStates_[i]->setRegion(-1, 0, 0, 0);
    all.push_back(i);
  }
  int taken = 0;
  if (maxCount <= 0) return 0;
  mergeInputs(all, [&](BamRecord* rec, size_t i) {
    addRawRead(rec, static_cast<int>(i));
    // Counts records handed over, including those the filters drop, so a batch may return more
    // than it caches, and an empty cache does not mean the end.
    return ++taken < maxCount;
  });
  return taken;
}

int64_t ReadCache::totalIndexedReads() const {
  int64_t total = 0;
  if (header_)
    for (BAMHandle* h : header_->inputs) total += h->totalReads();
  return total;
}
