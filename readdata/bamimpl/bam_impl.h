// BAM files read and written through a BGZF stream: the header, length-
// prefixed records, and positioning at the unplaced reads.
//
// Every decoded record is checked before it is handed out (contig numbers,
// sizes, name, tag block), so later code can walk it without bounds checks.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/bam_handle/bam_handle.h"

class BGZFHandle;

class BAMImpl : public BAMHandle {
 public:
  class FetchState : public BAMHandle::FetchState {
   public:
    using BAMHandle::FetchState::FetchState;
  };

  // Error codes stored beside their texts.
  static constexpr int kBadHeader = 32;
  static constexpr int kCorrupt = 64;
  static constexpr int kBadTid = 128;
  static constexpr int kEmptyName = 256;
  static constexpr int kTruncated = 512;

  explicit BAMImpl(const std::string& path);
  // Over an open stream (standard output for writers); takes it over.
  BAMImpl(IOHandle* io, const std::string& path);
  ~BAMImpl() override;

  // mode "r", or "w" with an optional compression digit. Throws RuntimeError
  // "Failed to open ..." naming the file.
  void open(const char* mode) override;
  int close() override;
  BAMHandle* clone() override;
  void setAsync(thread_coop* pool, BlockCallback callback, void* user, MemoryQuery memory) override;
  BAMHandle::FetchState* newFetchState() override;
  int readHeader() override;
  int writeHeader() override;
  int rewind() override;
  int seekNoCoor() override;
  int readRecord(BamRecord** rec) override;
  int writeRecord(const BamRecord* rec) override;
  int64_t tell() override;
  int seek(int64_t pos) override;
  int flush() override;
  // Also refuses contigs the index cannot address (throws RuntimeError).
  void setIndex(BamIndexBase* index) override;
  int eofMarkerSize() const override { return 28; }
  const char* indexSuffix() const override { return ".bai"; }
  int64_t totalReads() const override;
  bool hasReadCounts() const override { return true; }
  // Writes one record from its core and variable block; bytes written or -1.
  virtual int encodeRecord(const BamRecord* rec, int n, const uint8_t* data);

  // Makes room for n bytes in the current BGZF block, so that tell() is then
  // where the next record starts. Throws RuntimeError on failure.
  void ensureSpace(int64_t n);
  BGZFHandle* bgzf() const { return bgzf_; }

 private:
  void copyStreamError();
  // copyStreamError for reads and seeks of records, which the index steers.
  void copyRecordStreamError();
  // The read error of a file with its end-of-file block whose index lists
  // data past its end.
  std::string indexBeyondDataText() const;
  int failHeader(int code, const char* text);
  // Header fields after the magic; 0 or -1 with the error set.
  int readHeaderBody(BamHeader* h);
  int failRecord(int code, const char* text);
  // The end of the data: 0, or -1 ("truncated file") when the index
  // promises records the file does not hold.
  int atEndOfData();
  // Reads exactly n bytes into dst (growing it when needed): true on success;
  // false with the error set otherwise.
  bool readExact(void* dst, int64_t n, int shortCode, const char* shortText);
  // The contig count records are checked against (-1: no check).
  int32_t targetCount() const;

  BGZFHandle* bgzf_ = nullptr;
  int ownsHeader_ = 0;
  // A clone has no header of its own but still checks records against its
  // parent's contig count.
  int32_t cloneTargets_ = -1;
  // From the index (BamIndex::dataEnd); checked when the file ends.
  uint64_t indexDataEnd_ = 0;
  bool indexHasNoCoor_ = false;
  // A file without its end-of-file block whose unplaced reads, read from where they start,
  // stop short of the index's count was cut inside them.
  uint64_t indexNoCoor_ = 0;
  uint64_t noCoorRead_ = 0;
  bool countingNoCoor_ = false;
  bool missingEof_ = false;
  // The loaded .bai's name, and the cause added to every read error when it
  // is older than this file (empty otherwise).
  std::string indexFile_;
  std::string staleIndexHint_;
};
