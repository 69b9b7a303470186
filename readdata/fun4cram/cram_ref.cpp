/*
 * Caches reference bases and hands out pointers into its buffers. A registry keeps one root per
 * FASTA handle, and clones hang below it with handles of their own. getRef serves windows around
 * the requested range, or passes to getWholeRef, where pool tasks load entire contigs and callers
 * wait for the part they need. The registry mutex guards roots and parent links, cacheMutex_ the
 * tables and counters, and fastaMutex_ the reads through ref_.
 */
#include "readdata/fun4cram/cram_ref.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"

namespace {

// Bases read per step of a whole contig. One of 20000000 bases arrives in three steps, ending at
// 8388608, 16777216 and 20000000.
constexpr int64_t kChunk = 8388608;

// cacheSize counts windows, the two lengths count bases. With totalLenMax at 0, any cached window
// makes the next miss evict every idle one, so windows in use are what stays.
struct Settings {
  int64_t cacheSize = 16;
  int64_t lenMin = 16384;
  int64_t totalLenMax = 0;
  bool dumpStat = false;
  bool preload = false;
};

// Read from the environment once.
const Settings& settings() {
  static const Settings s = [] {
    Settings r;
    if (const char* v = getenv("cram_ref_cache_size")) r.cacheSize = atoi(v);
    if (const char* v = getenv("cram_ref_cache_len_min")) r.lenMin = atoi(v);
    if (const char* v = getenv("cram_ref_cache_total_len_max")) r.totalLenMax = atoi(v);
    if (const char* v = getenv("cram_dumpstat")) r.dumpStat = atoi(v) != 0;
    if (const char* v = getenv("cram_ref_preload")) r.preload = atoi(v) != 0;
    return r;
  }();
  return s;
}

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

// Keyed by the address of the caller's handle, so two handles on the same file get separate roots.
// Null is a key too.
std::map<FAHandle*, CramRef*>& registry() {
  static std::map<FAHandle*, CramRef*> r;
  return r;
}

void printCramRefStats();

struct Statistics {
  std::mutex mutex;
  std::map<std::string, CramRef::Counters> byPath;
};

Statistics& statistics() {
  static Statistics s;
  // Registered once s is complete, so the handler runs before s is destroyed.
  static const bool printAtExit = atexit(printCramRefStats) == 0;
  (void)printAtExit;
  return s;
}

// Only objects already destroyed are counted, because the destructor is what adds counters to
// byPath.
void printCramRefStats() {
  if (!settings().dumpStat) return;
  Statistics& s = statistics();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& [path, c] : s.byPath)
    fprintf(stderr, "CramRef stat: total %ld/%ld gets/len %ld/%ld reads/len %ld purges, %s\n",
            static_cast<long>(c.gets), static_cast<long>(c.getsLength), static_cast<long>(c.reads),
            static_cast<long>(c.readsLength), static_cast<long>(c.purges), path.c_str());
}

[[noreturn]] void missingReference() { throw RuntimeError(formatErrorMessage("CramRef: Missing reference\n")); }
[[noreturn]] void unknownReference(const char* name) {
  throw RuntimeError(formatErrorMessage("CramRef: Unknow reference %s\n", name));
}

}  // namespace

CramRef::CramRef(FAHandle* reference, bool owns, CramRef* parent)
    : path_(reference != nullptr ? reference->path() : std::string()), ref_(reference), ownsRef_(owns),
      parent_(parent) {
  (void)statistics();  // exists before any root can outlive it
}

// Returns the root for this handle, made on first use over its own copy of the handle. Callers are
// not counted: one release ends the root for everyone who acquired it.
CramRef* CramRef::acquire(FAHandle* reference) {
  std::lock_guard<std::mutex> lock(registryMutex());
  CramRef*& root = registry()[reference];
  if (root == nullptr) {
    try {
      // root refers to the map slot itself. If construction throws, the slot is erased so that no
      // null entry stays behind.
      root = reference != nullptr ? new CramRef(new FAHandle(*reference), true, nullptr)
                                  : new CramRef(nullptr, false, nullptr);
    } catch (...) {
      registry().erase(reference);
      throw;
    }
  }
  return root;
}

void CramRef::release(FAHandle* reference) {
  CramRef* root = nullptr;
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(reference);
    if (it == registry().end()) return;
    root = it->second;
    registry().erase(it);
  }
  // Destroyed outside the registry mutex: the destructor takes it to detach
  // the children.
  delete root;
}

// The child reads windows through its own handle copy and cache, without waiting on its parent,
// but leaves whole contigs to the parent. The parent deletes it unless it is destroyed earlier.
CramRef* CramRef::clone() {
  auto* child = new CramRef(ref_ != nullptr ? new FAHandle(*ref_) : nullptr, ref_ != nullptr, this);
  std::lock_guard<std::mutex> lock(registryMutex());
  children_.insert(child);
  return child;
}

CramRef::~CramRef() {
  {
    Statistics& s = statistics();
    std::lock_guard<std::mutex> lock(s.mutex);
    CramRef::Counters& c = s.byPath[path_];
    c.gets += counters_.gets;
    c.getsLength += counters_.getsLength;
    c.reads += counters_.reads;
    c.readsLength += counters_.readsLength;
    c.purges += counters_.purges;
  }
  std::set<CramRef*> children;
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    if (parent_ != nullptr) parent_->children_.erase(this);
    // The children are taken out under the lock and deleted after it, since each child's
    // destructor locks the same mutex. Their parent_ is cleared so that they do not reach back
    // into this object.
    children.swap(children_);
    for (CramRef* child : children) child->parent_ = nullptr;
  }
  for (CramRef* child : children) delete child;
  // The loader reads through the handle: it finishes before the handle goes.
  if (pool_ != nullptr) {
    {
      std::lock_guard<std::mutex> lock(cacheMutex_);
      reapPending();
    }
    // Joined without cacheMutex_, which a running load needs to publish its chunk; holding it here
    // would block both sides.
    pool_->join();
    pool_.reset();
    // Whole contigs are never evicted, so their buffers live until this point.
    for (CacheEntry* e : wholeTable_) {
      if (e == nullptr) continue;
      free(e->buffer);
      delete e;
    }
  }
  clearWindows();
  if (ownsRef_) delete ref_;
}

CramRef::Counters CramRef::counters() {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  return counters_;
}

size_t CramRef::windowCount() {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  return windows_.size();
}

int64_t CramRef::windowTotal() {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  return total_;
}

// An unknown name gives -1 here, whereas getRef throws for it.
int64_t CramRef::getRefLength(const char* name) {
  if (ref_ == nullptr) missingReference();
  const FaiEntry* e = ref_->findContig(name);
  return e != nullptr ? static_cast<int64_t>(e->length) : -1;
}

// Returns a pointer to the base at start, to be given back through freeRef, or null when start
// lies outside the contig or the read fails. lengthOut is set only for whole contigs.
const char* CramRef::getRef(const char* name, int64_t start, int64_t end, bool whole, int64_t* lengthOut) {
  if (whole || wholeMode_.load() || settings().preload) return getWholeRef(name, start, end, lengthOut);
  if (ref_ == nullptr) missingReference();
  const FaiEntry* fai = ref_->findContig(name);
  if (fai == nullptr) unknownReference(name);
  const auto index = static_cast<int32_t>(fai->contigNumber);
  const int64_t contigLength = fai->length;

  std::lock_guard<std::mutex> lock(cacheMutex_);
  ++counters_.gets;
  counters_.getsLength += end - start;
  if (start < 0 || start >= contigLength) return nullptr;
  // Bases past the contig cannot be had: a window reaching its end serves.
  const int64_t needEnd = std::min(end, contigLength);

  CacheEntry* hit = nullptr;
  CacheEntry* partial = nullptr;
  // Only a window that begins at or before start can hold the first base, so the scan runs from
  // the contig's first window and stops once they begin later.
  for (auto it = windows_.lower_bound({index, INT32_MIN, INT32_MIN});
       it != windows_.end() && it->first.contig == index && it->first.start <= start; ++it) {
    CacheEntry* w = it->second;
    if (w->end >= needEnd) {
      hit = w;
      break;
    }
    // Remembers the overlapping window that reaches furthest, to reuse as many of its bases as
    // possible.
    if (w->end > start && (partial == nullptr || w->end > partial->end)) partial = w;
  }
  if (hit == nullptr) {
    if (partial != nullptr) ++partial->refCount;  // eviction must not take it
    if (static_cast<int64_t>(windows_.size()) > settings().cacheSize || total_ > settings().totalLenMax) evict();
    // Short requests are widened to lenMin, then cut at the contig's end: 40000 to 40100 on a
    // contig of 50000 first becomes 16384 bases, then 10000.
    int64_t length = std::max(end - start, settings().lenMin);
    length = std::max<int64_t>(0, std::min(length, contigLength - start));
    auto* buffer = static_cast<char*>(malloc(static_cast<size_t>(length > 0 ? length : 1)));
    int64_t readStart = start;
    // The overlap is copied and only the rest is read. With 1000 to 17384 cached, a request for
    // 17000 to 20000 makes the window 17000 to 33384: 384 bases are copied and 16000 read.
    if (partial != nullptr) {
      if (buffer != nullptr)
        memcpy(buffer, partial->buffer + (start - partial->start), static_cast<size_t>(partial->end - start));
      readStart = partial->end;
      --partial->refCount;
    }
    int got = 0;
    if (buffer != nullptr) {
      // Taken while cacheMutex_ is held. readEntry never holds both at once, so the two cannot
      // deadlock.
      std::lock_guard<std::mutex> fasta(fastaMutex_);
      try {
        got = ref_->getSequence(name, static_cast<uint32_t>(readStart), static_cast<uint32_t>(start + length),
                                buffer + (readStart - start));
      } catch (...) {
        free(buffer);
        throw;
      }
    }
    // A failed allocation ends here as well, since got is then still 0.
    if (got <= 0) {
      free(buffer);
      return nullptr;
    }
    ++counters_.reads;
    counters_.readsLength += start + length - readStart;
    auto* entry = new CacheEntry;
    entry->contigIndex = index;
    entry->start = start;
    entry->end = start + length;
    // True only for a window that starts at 0 and spans the contig; freeRef drops such a window as
    // soon as its last user is done.
    entry->whole = length == contigLength;
    entry->buffer = buffer;
    auto [it, added] = windows_.emplace(
        WindowKey{index, static_cast<int32_t>(start), static_cast<int32_t>(start + length)}, entry);
    if (!added) {
      // Cannot happen (it would have been a hit); keep the cached one.
      free(buffer);
      delete entry;
      entry = it->second;
    } else {
      // total_ is the number of bases in windows_, so each place that removes a window must
      // subtract its length.
      total_ += length;
    }
    hit = entry;
  }
  ++hit->refCount;
  const char* pointer = hit->buffer + (start - hit->start);
  // The pointer is the key by which freeRef finds the window again, so callers must return exactly
  // this address.
  handedOut_.emplace(pointer, hit);
  return pointer;
}

// Windows that do not span a contig stay cached at count 0 until evicted. Pointers from
// getWholeRef are not in handedOut_, so for them no count changes.
void CramRef::freeRef(const char* pointer) {
  if (pointer == nullptr) return;
  std::lock_guard<std::mutex> lock(cacheMutex_);
  auto it = handedOut_.find(pointer);
  if (it != handedOut_.end()) {
    CacheEntry* e = it->second;
    handedOut_.erase(it);
    if (--e->refCount == 0 && e->whole) {
      windows_.erase(WindowKey{e->contigIndex, static_cast<int32_t>(e->start), static_cast<int32_t>(e->end)});
      total_ -= e->end - e->start;
      free(e->buffer);
      delete e;
    }
  }
  if (static_cast<int64_t>(windows_.size()) > settings().cacheSize) evict();
}

// Frees idle windows in key order, not by age, until total_ is within its limit; at least one goes
// if any is idle. The caller holds cacheMutex_.
void CramRef::evict() {
  for (auto it = windows_.begin(); it != windows_.end();) {
    CacheEntry* e = it->second;
    if (e->refCount != 0) {
      ++it;
      continue;
    }
    total_ -= e->end - e->start;
    free(e->buffer);
    delete e;
    it = windows_.erase(it);
    ++counters_.purges;
    if (total_ <= settings().totalLenMax) break;
  }
}

// Frees windows even if they are still in use, after reporting them, so no pointer from getRef may
// outlive this object.
void CramRef::clearWindows() {
  for (auto& [key, e] : windows_) {
    if (e->refCount > 0)
      fprintf(stderr, "ref %d:%d-%d refcnt %d\n", key.contig, key.start, key.end, e->refCount);
    total_ -= e->end - e->start;
    free(e->buffer);
    delete e;
  }
  windows_.clear();
  handedOut_.clear();
}

// Clones pass the request up, so a contig is loaded once and shared. The first request for a
// contig starts its load; later ones find the slot filled and only wait.
const char* CramRef::getWholeRef(const char* name, int64_t start, int64_t end, int64_t* lengthOut) {
  if (ref_ == nullptr) missingReference();
  if (parent_ != nullptr) return parent_->getWholeRef(name, start, end, lengthOut);
  const FaiEntry* fai = ref_->findContig(name);
  if (fai == nullptr) unknownReference(name);
  const auto index = static_cast<int32_t>(fai->contigNumber);

  std::unique_lock<std::mutex> lock(cacheMutex_);
  ++counters_.gets;
  counters_.getsLength += end - start;
  if (settings().preload)
    preloadAll();
  else if (wholeTable_.empty())
    setup_read_async(nullptr);
  if (start < 0 || start >= fai->length || static_cast<size_t>(index) >= wholeTable_.size()) return nullptr;
  CacheEntry*& slot = wholeTable_[static_cast<size_t>(index)];
  if (slot == nullptr) {
    slot = newWholeEntry(name, index, fai->length);
    if (slot == nullptr) return nullptr;
    reapPending();
    // Kept in pending_ until the task has finished, when reapPending collects its future.
    pending_.insert(slot);
    CacheEntry* entry = slot;
    entry->loader = pool_->submit([this, entry] { readEntry(entry); });
  }
  CacheEntry* entry = slot;
  // Only bases the contig has can arrive.
  const int64_t need = std::min(end, entry->length);
  // Waiting releases cacheMutex_ so that the loader can publish. A request ending at 10000000
  // continues after the second chunk, at 16777216, without waiting for the rest of the contig.
  loaded_.wait(lock, [&] { return entry->end >= need || entry->failed; });
  // A failure is permanent for the contig: even a request within the part already loaded gets the
  // error or null.
  if (!entry->error.empty()) throw RuntimeError(entry->error);
  if (entry->failed) return nullptr;
  // This is how far loading has come, which can be less than the contig's length.
  if (lengthOut != nullptr) *lengthOut = entry->end;
  ++entry->refCount;
  return entry->buffer + start;
}

// Sizes the table with one empty slot per contig and creates the pool. Callers hold cacheMutex_
// and test for an empty table first, since assigning over a filled one would lose its entries.
void CramRef::setup_read_async(std::vector<Contig>* contigs) {
  std::vector<Contig> local;
  std::map<std::string, uint32_t> positions;
  if (contigs == nullptr) contigs = &local;
  ref_->getContigs(*contigs, positions);
  wholeTable_.assign(contigs->size(), nullptr);
  pool_ = std::make_unique<thread_coop>();
  pool_->spawn([] {});
  // From now on getRef on this object takes the whole-contig path. It reads this flag before
  // locking anything.
  wholeMode_ = true;
}

void CramRef::preloadAll() {
  if (!wholeTable_.empty()) return;
  fprintf(stderr, "CramRef preloads all references\n");
  std::vector<Contig> contigs;
  setup_read_async(&contigs);
  for (size_t i = 0; i < contigs.size(); ++i) {
    CacheEntry* entry = newWholeEntry(contigs[i].name, static_cast<int32_t>(i), contigs[i].end);
    // The slot stays null when memory runs out, and getWholeRef tries again when that contig is
    // asked for.
    if (entry == nullptr) continue;
    wholeTable_[i] = entry;
    pending_.insert(entry);
    entry->loader = pool_->submit([this, entry] { readEntry(entry); });
  }
}

// Prepares an entry without starting its load. At least one byte is allocated, so a null buffer
// means lack of memory and not an empty contig.
CramRef::CacheEntry* CramRef::newWholeEntry(const char* name, int32_t index, int64_t length) {
  auto* entry = new CacheEntry;
  entry->name = name;
  entry->contigIndex = index;
  entry->length = length;
  entry->buffer = static_cast<char*>(malloc(static_cast<size_t>(length > 0 ? length : 1)));
  if (entry->buffer == nullptr) {
    delete entry;
    return nullptr;
  }
  return entry;
}

// Runs on the pool. fastaMutex_ is held only while reading and cacheMutex_ only while publishing,
// so other contigs can load in between and waiters can wake.
void CramRef::readEntry(CacheEntry* entry) {
  // Chunks arrive in order, so the loaded part is always a prefix.
  for (int64_t from = 0; from < entry->length; from += kChunk) {
    const int64_t to = std::min(from + kChunk, entry->length);
    int got = -1;
    std::string error;
    {
      std::lock_guard<std::mutex> fasta(fastaMutex_);
      try {
        got = ref_->getSequence(entry->name.c_str(), static_cast<uint32_t>(from), static_cast<uint32_t>(to),
                                entry->buffer + from);
      } catch (const std::exception& e) {
        // Kept as text in the entry, so that getWholeRef can throw it in the thread that asked for
        // the bases.
        error = e.what();  // a reference whose index does not match it
      }
    }
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (!error.empty()) {
      entry->error = error;
      entry->failed = true;
      loaded_.notify_all();
      return;
    }
    if (got < 1) {
      fprintf(stderr, "Failed to fetch reference %s:%d-%d\n", entry->name.c_str(), 1,
              static_cast<int>(entry->length));
      entry->failed = true;  // the waiters get no bases instead of a hang
      loaded_.notify_all();
      return;
    }
    ++counters_.reads;
    // Moved forward only once the chunk is in the buffer: bases below end are final, and the
    // loader writes only above it.
    entry->end = to;
    loaded_.notify_all();
  }
  // A contig of length 0 has one empty chunk: nothing to read, nothing to serve.
  if (entry->length == 0) {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    entry->failed = true;
    loaded_.notify_all();
  }
}

// Callers hold cacheMutex_, under which the loader sets end and failed. Unfinished loads stay in
// pending_ for a later call.
void CramRef::reapPending() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    CacheEntry* e = *it;
    if (e->end == e->length || e->failed) {
      // Finished: collecting the future cannot block.
      e->loader.get();
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}
