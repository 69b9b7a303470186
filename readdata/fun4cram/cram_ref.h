// The cache of reference sequence behind the CRAM codec's reference
// callbacks: windows of a FASTA reference, or whole contigs loaded in the
// background in 8 MiB chunks.
//
// One root per reference handle, found through a process-wide registry; a
// cloned reader gets a child reading through its own copy of the handle,
// whose whole-contig requests its root serves. Coordinates are 0-based with
// exclusive ends. Locks: per CramRef a cache mutex and a FASTA mutex, taken
// in that order; process-wide a registry mutex and a statistics mutex, taken
// in that order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "readdata/contig.h"

class FAHandle;
class thread_coop;

class CramRef {
 public:
  struct Counters {
    int64_t gets = 0;         // requests
    int64_t getsLength = 0;   // sum of end - start over requests
    int64_t reads = 0;        // FASTA reads
    int64_t readsLength = 0;  // bases window misses asked of the FASTA
    int64_t purges = 0;       // windows evicted
  };

  struct CacheEntry {
    std::string name;  // whole-contig entries
    bool whole = false;  // a window spanning its whole contig
    int32_t contigIndex = 0;
    int32_t refCount = 0;
    int64_t start = 0;
    int64_t end = 0;     // a window's end; a whole contig's length loaded so far
    int64_t length = 0;  // a whole contig's length
    bool failed = false;  // its background read failed
    std::string error;    // why, when the read threw (the waiters throw it)
    char* buffer = nullptr;
    std::future<void> loader;
  };

  // The root registered for reference (made when there is none). The root
  // reads through its own copy of the handle: the caller's may be used by
  // other code without this cache's locks. Throws InvalidArgument when the
  // FASTA cannot be opened again.
  static CramRef* acquire(FAHandle* reference);
  // Destroys the root registered for reference, if any.
  static void release(FAHandle* reference);

  // A child over a new copy of this cache's handle; destroyed by its root or
  // by its user, whichever comes first. Throws as acquire.
  CramRef* clone();
  ~CramRef();
  CramRef(const CramRef&) = delete;
  CramRef& operator=(const CramRef&) = delete;

  // A pointer to base start of the contig with at least the bases up to end
  // (or the contig's end) behind it, valid until given back to freeRef; null
  // when the bases cannot be read, also for a start at or past the contig's
  // end. whole (or a root in whole-contig mode, or cram_ref_preload) serves
  // it from the whole-contig table and writes the length loaded so far to
  // lengthOut. Throws RuntimeError "CramRef: Missing reference" without a
  // handle and "CramRef: Unknow reference <name>" for an unknown contig.
  const char* getRef(const char* name, int64_t start, int64_t end, bool whole, int64_t* lengthOut);
  // Gives a window pointer back; others (null, whole-contig) change nothing.
  void freeRef(const char* pointer);
  // The contig's length, or -1 for an unknown contig; throws without a handle.
  int64_t getRefLength(const char* name);

  const std::string& path() const { return path_; }
  FAHandle* handle() const { return ref_; }
  Counters counters();
  // Windows cached now, and their total length.
  size_t windowCount();
  int64_t windowTotal();

 private:
  CramRef(FAHandle* reference, bool owns, CramRef* parent);

  const char* getWholeRef(const char* name, int64_t start, int64_t end, int64_t* lengthOut);
  // Lists the contigs (into contigs when given), sizes the whole-contig
  // table and starts the one-thread loader pool. Cache mutex held.
  void setup_read_async(std::vector<Contig>* contigs);
  void preloadAll();
  CacheEntry* newWholeEntry(const char* name, int32_t index, int64_t length);
  void readEntry(CacheEntry* entry);
  void reapPending();
  void evict();
  void clearWindows();

  struct WindowKey {
    int32_t contig, start, end;
    bool operator<(const WindowKey& o) const {
      if (contig != o.contig) return contig < o.contig;
      if (start != o.start) return start < o.start;
      return end < o.end;
    }
  };

  std::string path_;
  Counters counters_;
  FAHandle* ref_;
  bool ownsRef_;
  std::mutex cacheMutex_;
  std::mutex fastaMutex_;
  int64_t total_ = 0;
  CramRef* parent_;
  std::set<CramRef*> children_;
  std::map<WindowKey, CacheEntry*> windows_;
  std::multimap<const char*, CacheEntry*> handedOut_;
  std::atomic<bool> wholeMode_{false};
  std::condition_variable loaded_;
  std::unique_ptr<thread_coop> pool_;
  std::vector<CacheEntry*> wholeTable_;
  std::set<CacheEntry*> pending_;
};
