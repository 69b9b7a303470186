// The format-independent handle on one alignment file (BAM or CRAM) and its
// region iterator, the input opener, and the handles' tuning statistics.
//
// Handle operations report by return value (0, a positive count, or -1 with
// error()/errorString() set); the fetch state turns read failures into
// RuntimeError naming the file. Regions are 0-based, end exclusive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam_record.h"
#include "readdata/bamimpl/bam_index.h"
#include "readdata/iohandle/io_handle.h"

class FAHandle;

// The seven statistics counters, in their fixed order.
struct BamHandleStats {
  int64_t fills = 0;    // region starts
  int64_t seeks = 0;    // chunk positionings that moved the stream
  int64_t fseeks = 0;   // those that changed the BGZF block
  int64_t records = 0;  // records read by fetch states
  int64_t skipped = 0;  // read but before the region (the read cache adds its own)
  int64_t dropped = 0;  // met beyond the region
  int64_t fetched = 0;  // handed out by the read cache
};

class BAMHandle {
 public:
  class FetchState;

  // error() of a read that found a record placed before its predecessor on
  // the same contig; errorString() says where.
  static constexpr int kErrorOutOfOrder = 0x10000;

  BAMHandle(const std::string& path, const char* formatName);
  // Over an already open stream; path only names it in messages. The stream
  // is owned by the implementation that uses it.
  BAMHandle(IOHandle* io, const std::string& path, const char* formatName);
  virtual ~BAMHandle();
  BAMHandle(const BAMHandle&) = delete;
  BAMHandle& operator=(const BAMHandle&) = delete;

  // Throws RuntimeError when the file cannot be opened.
  virtual void open(const char* mode) = 0;
  virtual int close() = 0;
  virtual void setReference(FAHandle* reference);
  // key=value options; the base accepts everything.
  virtual bool setOptions(const std::vector<std::string>& options);
  // An independent reader of the same file, sharing the index; null when
  // this handle is not open. Must be destroyed before this handle.
  virtual BAMHandle* clone() = 0;
  virtual int error() const;
  virtual std::string errorString() const;
  virtual void setAsync(thread_coop* pool, BlockCallback callback, void* user, MemoryQuery memory) = 0;
  // A region iterator bound to this handle, owned by the caller.
  virtual FetchState* newFetchState() = 0;
  virtual int readHeader() = 0;
  virtual int writeHeader() = 0;
  virtual int rewind() = 0;
  virtual int seekNoCoor() = 0;
  // Bytes consumed, 0 at end of file, -1 on error. *rec is allocated when
  // null and reused otherwise.
  virtual int readRecord(BamRecord** rec) = 0;
  virtual int writeRecord(const BamRecord* rec) = 0;
  virtual int64_t tell() = 0;
  virtual int seek(int64_t pos) = 0;
  virtual int flush() = 0;
  // Takes ownership of the index.
  virtual void setIndex(BamIndexBase* index);
  // Ownership stays with the caller unless the implementation says otherwise.
  virtual void setHeader(BamHeader* header);
  virtual int eofMarkerSize() const = 0;
  virtual const char* indexSuffix() const = 0;
  virtual int64_t totalReads() const;
  virtual bool hasReadCounts() const;

  // The header, read first when none is attached; null when that fails.
  BamHeader* header();
  // tid and mtid in [-1, n_targets), data_len >= l_qname, the name's first
  // NUL its last byte.
  bool isValidRecord(const BamRecord* rec) const;

  const std::string& path() const { return path_; }
  const std::string& formatName() const { return formatName_; }
  BamIndexBase* index() const { return index_; }
  FAHandle* reference() const { return reference_; }
  BamHandleStats& stats() { return stats_; }
  // The name of contig tid of the file's header (or of the header a clone
  // was made from), or "?" for one it does not list.
  const char* contigName(int32_t tid) const;

 protected:
  // Sets error kErrorOutOfOrder: "records out of order at <contig>:<pos>
  // (after <after>)", both 0-based here and 1-based in the text.
  void setOutOfOrder(int32_t tid, int64_t pos, int64_t after);
  void setError(int code, const std::string& text) {
    errorCode_ = code;
    errorText_ = text;
  }
  // A clone's counters go to its parent's when it is destroyed.
  void setParentStats(BamHandleStats* parent) { parentStats_ = parent; }
  // A clone has no header of its own: it keeps the contig names and lengths
  // so that its fetch states can tell a read placed past its contig's end.
  void copyContigsTo(BAMHandle* clone) const;

  std::string path_;
  std::string formatName_;
  BamHeader* header_ = nullptr;
  BamIndexBase* index_ = nullptr;
  int ownsIndex_ = 0;
  FAHandle* reference_ = nullptr;
  IOHandle* ioHandle_ = nullptr;
  int errorCode_ = 0;
  std::string errorText_;
  BamHandleStats stats_;
  BamHandleStats* parentStats_ = nullptr;
  std::vector<std::string> cloneContigNames_;
  std::vector<uint32_t> cloneContigLengths_;
};

// Region iterator: seeks through the index to a window's first record, then
// reads on; keeps the record that ended one window for the next, so that
// consecutive windows are read sequentially.
class BAMHandle::FetchState : public BamChunkList {
 public:
  explicit FetchState(BAMHandle* handle) : handle(handle) {}
  FetchState(const FetchState&) = delete;
  FetchState& operator=(const FetchState&) = delete;

  // Starts a region; tid < 0 means the unplaced reads. Afterwards current is
  // its first record or null.
  virtual void setRegion(int32_t tid, int32_t start, int32_t end, int32_t from);
  virtual void seekChunk(uint64_t offset);
  // The index query; throws when no index is attached.
  virtual int query(int32_t tid, int32_t start, int32_t end, std::vector<BamIndexChunk>& out);
  virtual bool nextChunk();
  virtual bool readInChunk();
  virtual bool readRecord();
  // Negative before the region, 0 inside, positive after.
  virtual int compareRegion(const BamRecord* rec);
  virtual void next();
  virtual void clear();
  virtual ~FetchState();

  BAMHandle* handle;
  BamRecord* current = nullptr;  // buffer reused by the next read: copy what you keep
  BamRecord* last = nullptr;
  int32_t tid = 0;
  int32_t start = -1;
  int32_t end = -1;
  int32_t from = -1;
  int32_t chunkIndex = -1;
  int32_t sequential = 0;
  // The contig and position of the last record read in file order since the
  // stream last moved back (-1: none): a coordinate-sorted input never goes
  // back on a contig.
  int32_t orderTid = -1;
  int64_t orderPos = -1;

 protected:
  // The handle's read failure as RuntimeError naming the file; the
  // out-of-order message when that was the failure.
  [[noreturn]] void throwHandleError() const;

 private:
  [[noreturn]] void throwReadError(const char* text) const;
};

// Opens an alignment file for reading: CRAM when its content says so, BAM
// otherwise, with its index when loadIndex is set (the index must exist).
// The header is not read. Throws naming the file; the caller owns the handle.
BAMHandle* openReadInput(const std::string& path, FAHandle* reference, bool loadIndex);
// The same over an already open stream; formatName "CRAM" (any case) selects CRAM.
BAMHandle* openReadInput(IOHandle* io, const std::string& path, const char* formatName, FAHandle* reference,
                         bool loadIndex);
// Drops the CRAM reference cache entry of that reference (teardown).
void releaseCramRef(FAHandle* reference);
