/*
 * Opens BAM and CRAM input behind one handle type and walks the records of a region through the
 * chunks its index names. openReadInput chooses the format, opens the handle and attaches the
 * index on request. FetchState::setRegion queries the index, seekChunk moves the stream, and
 * readInChunk reads records that compareRegion places before, inside or after the window. The
 * record that ended a window is parked in last, so a window starting where the previous one ended
 * can read on without a new query. CRAM goes through the hooks given to registerCramSupport, which
 * must run before a CRAM file is opened.
 */
#include "readdata/bam_handle/bam_handle.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>

#include "base/exception.h"
#include "readdata/bam_handle/cram_support.h"
#include "readdata/bamimpl/bam_impl.h"

namespace {

// The environment is read once, on the first call; later changes to the variable have no effect.
// Text that is not a number counts as 0, which keeps the statistics off.
int dumpStat() {
  static const int value = [] {
    const char* v = std::getenv("BAMCACHE_DUMPSTAT");
    return v ? std::atoi(v) : 0;
  }();
  return value;
}

std::mutex& statsMutex() {
  static std::mutex m;
  return m;
}

const CramSupport*& cramSlot() {
  static const CramSupport* slot = nullptr;
  return slot;
}

[[noreturn]] void cramNotBuilt(const std::string& path) {
  throw RuntimeError(formatErrorMessage("Failed to open %s: CRAM support is not built yet\n", path.c_str()));
}

BAMHandle* openCram(IOHandle* io, const std::string& path, FAHandle* reference, bool loadIndex) {
  const CramSupport* cram = cramSupport();
  if (!cram) {
    // No handle exists yet to take over the stream, so it is freed here before the throw; io is
    // null when the file is opened by path.
    delete io;
    cramNotBuilt(path);
  }
  std::unique_ptr<BAMHandle> h(cram->newHandle(io, path));
  h->open("r");
  // A null reference is passed on when no index is wanted; with an index it is an error, thrown on
  // the next line after the file itself has opened.
  if (reference || !loadIndex) h->setReference(reference);
  if (loadIndex && !reference) throw InvalidArgument(errorFormat("cram input needs reference"));
  if (loadIndex) {
    // header() reads the header if none is attached yet. When that fails the index is still built,
    // with -1 for an unknown number of references.
    const BamHeader* header = h->header();
    h->setIndex(cram->newIndex(path, "0", header != nullptr ? header->n_targets : -1));
  }
  return h.release();
}

BAMHandle* openBam(std::unique_ptr<BAMImpl> h, const std::string& path, bool loadIndex) {
  h->open("r");
  if (loadIndex) h->setIndex(new BamIndex(path, "0"));
  return h.release();
}

}  // namespace

// --- CRAM hooks -------------------------------------------------------------

void registerCramSupport(const CramSupport& support) {
  // The hooks are copied, so the caller's struct need not outlive the call. A later registration
  // overwrites the same storage, and pointers already returned by cramSupport() see the new hooks.
  static CramSupport stored;
  stored = support;
  cramSlot() = support.newHandle ? &stored : nullptr;
}

const CramSupport* cramSupport() { return cramSlot(); }

bool isCramFile(const std::string& path) {
  IOHandle* io = openIOHandle(path.c_str(), "r");
  if (!io) return false;
  char head[26];
  int64_t n = io->read(head, sizeof head);
  io->close();
  delete io;
  // A file shorter than 26 bytes is not CRAM even when it starts with the four letters.
  return n == static_cast<int64_t>(sizeof head) && std::memcmp(head, "CRAM", 4) == 0;
}

void releaseCramRef(FAHandle* reference) {
  if (const CramSupport* cram = cramSupport(); cram && cram->releaseRef) cram->releaseRef(reference);
}

// --- BAMHandle ----------------------------------------------------------------

BAMHandle::BAMHandle(const std::string& path, const char* formatName) : path_(path), formatName_(formatName) {
  (void)dumpStat();
}

BAMHandle::BAMHandle(IOHandle* io, const std::string& path, const char* formatName)
    : path_(path), formatName_(formatName), ioHandle_(io) {
  (void)dumpStat();
}

BAMHandle::~BAMHandle() {
  if (ownsIndex_) delete index_;
  if (!dumpStat()) return;
  // A clone adds its counters to its parent's, so the parent must still exist here; the lock keeps
  // clones that end on different threads from mixing their additions. A handle without a parent
  // prints the totals, provided it started at least one region.
  if (parentStats_) {
    std::lock_guard<std::mutex> lock(statsMutex());
    parentStats_->fills += stats_.fills;
    parentStats_->seeks += stats_.seeks;
    parentStats_->fseeks += stats_.fseeks;
    parentStats_->records += stats_.records;
    parentStats_->skipped += stats_.skipped;
    parentStats_->dropped += stats_.dropped;
    parentStats_->fetched += stats_.fetched;
  } else if (stats_.fills > 0) {
    std::fprintf(stderr, "stat: total %ld/%ld/%ld fills/seeks/fseeks %ld/%ld/%ld/%ld records/skipped/dropped/fetched %s\n",
                 static_cast<long>(stats_.fills), static_cast<long>(stats_.seeks), static_cast<long>(stats_.fseeks),
                 static_cast<long>(stats_.records), static_cast<long>(stats_.skipped),
                 static_cast<long>(stats_.dropped), static_cast<long>(stats_.fetched), path_.c_str());
  }
}

void BAMHandle::setReference(FAHandle* reference) { reference_ = reference; }
bool BAMHandle::setOptions(const std::vector<std::string>&) { return true; }
int BAMHandle::error() const { return errorCode_; }
std::string BAMHandle::errorString() const { return errorText_; }

void BAMHandle::setIndex(BamIndexBase* index) {
  index_ = index;
  ownsIndex_ = 1;
}

void BAMHandle::setHeader(BamHeader* header) { header_ = header; }

void BAMHandle::copyContigsTo(BAMHandle* clone) const {
  // A handle without a header may itself be a clone, so it hands on the lists it was given. The
  // header is not read for this: if it has not been read yet, the clone gets empty lists.
  if (!header_) {
    clone->cloneContigNames_ = cloneContigNames_;
    clone->cloneContigLengths_ = cloneContigLengths_;
    return;
  }
  clone->cloneContigNames_.assign(header_->target_name, header_->target_name + header_->n_targets);
  clone->cloneContigLengths_.assign(header_->target_len, header_->target_len + header_->n_targets);
}
const char* BAMHandle::contigName(int32_t tid) const {
  if (header_) return tid >= 0 && tid < header_->n_targets ? header_->target_name[tid] : "?";
  return tid >= 0 && static_cast<size_t>(tid) < cloneContigNames_.size() ? cloneContigNames_[static_cast<size_t>(tid)].c_str()
                                                                         : "?";
}

void BAMHandle::setOutOfOrder(int32_t tid, int64_t pos, int64_t after) {
  char text[64];
  snprintf(text, sizeof text, ":%lld (after %lld)", static_cast<long long>(pos) + 1, static_cast<long long>(after) + 1);
  setError(kErrorOutOfOrder, std::string("records out of order at ") + contigName(tid) + text);
}

int64_t BAMHandle::totalReads() const { return 0; }
bool BAMHandle::hasReadCounts() const { return false; }

BamHeader* BAMHandle::header() {
  if (!header_ && readHeader() != 0) return nullptr;
  return header_;
}

bool BAMHandle::isValidRecord(const BamRecord* r) const {
  if (r->tid < -1 || r->mtid < -1) return false;
  if (header_ && (r->tid >= header_->n_targets || r->mtid >= header_->n_targets)) return false;
  // The length test comes first so that the search for the NUL stays inside the data.
  if (r->data_len < static_cast<int32_t>(r->l_qname) || r->l_qname == 0) return false;
  const void* nul = std::memchr(r->data, 0, r->l_qname);
  return nul == r->data + r->l_qname - 1;
}

// --- Opening --------------------------------------------------------------------

BAMHandle* openReadInput(const std::string& path, FAHandle* reference, bool loadIndex) {
  if (isCramFile(path)) return openCram(nullptr, path, reference, loadIndex);
  return openBam(std::make_unique<BAMImpl>(path), path, loadIndex);
}

BAMHandle* openReadInput(IOHandle* io, const std::string& path, const char* formatName, FAHandle* reference,
                         bool loadIndex) {
  if (formatName && strcasecmp(formatName, "CRAM") == 0) return openCram(io, path, reference, loadIndex);
  return openBam(std::make_unique<BAMImpl>(io, path), path, loadIndex);
}

// --- FetchState -------------------------------------------------------------------

BAMHandle::FetchState::~FetchState() {
  freeBamRecord(current);
  freeBamRecord(last);
}

void BAMHandle::FetchState::throwReadError(const char* text) const {
  throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", handle->path().c_str(), text));
}

void BAMHandle::FetchState::throwHandleError() const {
  if (handle->error() == kErrorOutOfOrder)
    throw RuntimeError(formatErrorMessage("%s: %s\n", handle->path().c_str(), handle->errorString().c_str()));
  throwReadError(handle->error() ? handle->errorString().c_str() : "corrupted or truncated");
}

int BAMHandle::FetchState::compareRegion(const BamRecord* rec) {
  const int32_t r = rec->tid, t = tid;
  // Unplaced reads (tid -1) come after the placed ones in file order, so they are past a placed
  // region, and a placed read is before the unplaced region.
  if (r >= 0 && t < 0) return -1;
  if (r < 0 && t >= 0) return 1;
  if (r < 0 && t < 0) return 0;
  if (r != t) return r < t ? -1 : 1;
  // A read placed at or past its contig's end lies in no region: the walk
  // would pass over it without a word, so the run stops naming it.
  if (rec->pos >= 0) {
    const BamHeader* h = handle->header_;
    const bool known = h ? t < h->n_targets : static_cast<size_t>(t) < handle->cloneContigLengths_.size();
    const uint32_t length = !known ? 0 : h ? h->target_len[t] : handle->cloneContigLengths_[static_cast<size_t>(t)];
    if (known && static_cast<uint32_t>(rec->pos) >= length)
      throw RuntimeError(formatErrorMessage(
          "Failed to read %s: read %s at %s:%lld starts past the end of its contig (length %u)\n",
          handle->path().c_str(), bam1_qname(rec), handle->contigName(t),
          static_cast<long long>(rec->pos) + 1, length));
  }
  // A non-zero end is taken as already computed. A read without a CIGAR is given one base.
  int32_t e = rec->end;
  if (e == 0) e = rec->n_cigar == 0 ? rec->pos + 1 : bam1_ref_end(rec, bam1_cigar(rec));
  // from bounds where a read may start, start bounds where it must reach. With from equal to
  // start, windows 100-200 and 200-300 share no read: one at 190 ending at 240 goes to the first
  // and counts as before the second.
  if (rec->pos >= end) return 1;
  if (e < start) return -1;
  if (rec->pos < from) return -1;
  return 0;
}

int BAMHandle::FetchState::query(int32_t t, int32_t s, int32_t e, std::vector<BamIndexChunk>& out) {
  BamIndexBase* index = handle->index();
  if (!index) throw RuntimeError(formatErrorMessage("Index not loaded for BAM file %s\n", handle->path().c_str()));
  return index->query(t, s, e, out);
}

void BAMHandle::FetchState::setRegion(int32_t t, int32_t s, int32_t e, int32_t f) {
  if (!handle) return;
  ++handle->stats().fills;
  if (t < 0) {
    // Takes back the parked record, whose buffer the next read reuses, and leaves last null as
    // clear() requires. If the walk is already among the unplaced reads, no seek is made.
    if (last) std::swap(current, last);
    if (tid >= 0) {
      if (handle->seekNoCoor() != 0)
        throwReadError(handle->error() ? handle->errorString().c_str() : "corrupted or truncated");
      if (!readRecord()) clear();
    }
    tid = t;
    start = end = from = 0;
    chunkIndex = -1;
    return;
  }
  // The window begins exactly where the last one ended, for example 100-200 then 200-300, and the
  // walk was already reading in file order. One open-ended chunk from the current stream position
  // replaces the index query.
  if (t == tid && s == f && end == f && sequential) {
    chunks.assign(1, BamIndexChunk{static_cast<uint64_t>(handle->tell()), kBaiUnset});
  } else {
    chunks.clear();
    query(t, s, e, chunks);
    sequential = 0;
  }
  tid = t;
  start = s;
  end = e;
  from = f;
  chunkIndex = -1;
  if (last) {
    std::swap(current, last);
    // The parked record was read but not handed out, so it is judged against the new window first:
    // inside, it becomes the first record; past the end, the window is empty and it is parked
    // again; before, reading goes on. After a new index query it is just a spare buffer.
    if (sequential) {
      const int c = compareRegion(current);
      if (c == 0) {
        chunkIndex = 0;
        return;
      }
      if (c > 0) {
        clear();
        return;
      }
    }
  }
  if (!nextChunk()) clear();
}

void BAMHandle::FetchState::seekChunk(uint64_t offset) {
  const uint64_t was = static_cast<uint64_t>(handle->tell());
  if (offset == was) return;
  ++handle->stats().seeks;
  // Records are read again from an earlier place: the order check starts over.
  if (offset < was) orderTid = -1;
  if (handle->seek(static_cast<int64_t>(offset)) != 0) throwHandleError();
  // The upper 48 bits of the offset name the compressed block; a move within one block is not
  // counted.
  if (was >> 16 != offset >> 16) ++handle->stats().fseeks;
}

bool BAMHandle::FetchState::nextChunk() {
  if (++chunkIndex >= static_cast<int32_t>(chunks.size())) return false;
  seekChunk(chunks[static_cast<size_t>(chunkIndex)].begin);
  return readInChunk();
}

bool BAMHandle::FetchState::readInChunk() {
  // Marks the old record as stale. If the chunk yields no further read, the test after the inner
  // loop must not take its position for a new one.
  if (current) current->tid = -1;
  // One pass per chunk; moving to the next chunk loops here rather than
  // recursing, so a region of many chunks cannot exhaust the stack.
  for (;;) {
    const uint64_t chunkEnd = chunks[static_cast<size_t>(chunkIndex)].end;
    while (static_cast<uint64_t>(handle->tell()) < chunkEnd) {
      const int r = handle->readRecord(&current);
      if (handle->error()) throwHandleError();
      if (r <= 0) {
        freeBamRecord(current);
        current = nullptr;
        return false;
      }
      if (static_cast<uint64_t>(handle->tell()) > chunkEnd) break;
      ++handle->stats().records;
      // A record before its predecessor would be taken for one before the
      // window and dropped without a word.
      if (current->tid >= 0 && current->tid == orderTid && current->pos < orderPos) {
        handle->setOutOfOrder(current->tid, current->pos, orderPos);
        throwHandleError();
      }
      if (current->tid >= 0) {
        orderTid = current->tid;
        orderPos = current->pos;
      }
      const int c = compareRegion(current);
      // current is left set on purpose: the caller's clear() parks it for the next window.
      if (c > 0) {
        ++handle->stats().dropped;
        return false;
      }
      if (c == 0) {
        // In a sorted file the records after the first one starting at or past start need no more
        // index jumps. The later chunks are dropped and this one is left open-ended, which also
        // allows the next window to continue from here.
        if (!sequential && current->pos >= start) {
          chunks.resize(static_cast<size_t>(chunkIndex) + 1);
          chunks.back().end = kBaiUnset;
          sequential = 1;
        }
        return true;
      }
      ++handle->stats().skipped;
    }
    // The later chunks of a sorted file cannot hold a read of this window once one starts past its
    // end.
    if (current && current->tid == tid && current->pos >= end) {
      ++handle->stats().dropped;
      return false;
    }
    if (++chunkIndex >= static_cast<int32_t>(chunks.size())) return false;
    seekChunk(chunks[static_cast<size_t>(chunkIndex)].begin);
  }
}

bool BAMHandle::FetchState::readRecord() {
  const int r = handle->readRecord(&current);
  if (r > 0) {
    ++handle->stats().records;
    return true;
  }
  if (handle->error()) throwReadError(handle->errorString().c_str());
  freeBamRecord(current);
  current = nullptr;
  return false;
}

void BAMHandle::FetchState::next() {
  // An ended window may have a record parked in last, so next() is for a walk that still has a
  // current record.
  assert(!last);
  if (!handle) return;
  const bool ok = tid < 0 ? readRecord() : readInChunk();
  if (!ok) clear();
}

void BAMHandle::FetchState::clear() {
  assert(!last);
  last = current;
  current = nullptr;
}
