// CRAM output: CramWriter writes one file or one shard part (a complete CRAM
// file of the shard's records), its containers encoded on the pool and
// written in the order they were closed, with their index entries collected
// as they are written; ParallelCramWriter joins the parts into the final file,
// renumbering their containers and moving their entries into its index.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam_writer/read_writer.h"
#include "readdata/cram/crai_entry.h"

class CRAMImpl;
class CramIndexHelper;
struct CramContainer;
struct CramFd;

// What a CRAM part hands to the joiner: the index entries collected while
// its containers were written, their container offsets in the part file.
class CramData : public WriterDataImpl {
 public:
  void clear() {
    entries.clear();
    indexed = false;
  }

  std::deque<CraiEntry> entries;
  // Entries were collected: they cover every container of the part.
  bool indexed = false;
};

class CramWriter : public ReadWriter {
 public:
  // One encoding slot: a container encoded on the pool, and the result.
  struct Block {
    std::future<void> done;
    CramFd* fd = nullptr;
    CramContainer* container = nullptr;
    int32_t rc = 0;
  };
  class EncodeQueue;

  // Throws RuntimeError without a reference (unless no_ref is set).
  CramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options);
  ~CramWriter() override;

  int open(const char* path, BamHeader* header, int wholeFile, int collectIndex) override;
  int write(const BamRecord& record) override;
  // Writes what is still open or encoding, then the index: 0, or -1 with
  // the error set and nothing left of the output.
  int close() override;
  // Containers are encoded on pool (null: on the writer's thread) once a
  // container encoded here has settled the output's block methods; the
  // containers waiting for encoding are written first. Throws RuntimeError
  // when one of them fails.
  void setAsync(thread_coop* pool) override;

  // Blocks of a queue on pool: min(workers, 32); 0 keeps encoding synchronous.
  static int32_t blocksFor(thread_coop* pool);
  // Blocks taken on pool over all CRAM writers (0 when none uses it).
  static int32_t busyBlocks(thread_coop* pool);

 protected:
  // Encodes one detached container: 0 or -1. Runs on pool threads once the
  // writer is asynchronous.
  virtual int encodeContainer(CramFd* fd, CramContainer* c);

 private:
  void discard();
  // Waits for the containers still encoding and frees them unwritten.
  void abandonQueue();
  // Writes the containers still encoding, in order, and drops the queue;
  // false (error set) when one of them failed.
  bool drainQueue();
  // The handle's failure as the writer's error: 512 for a refused container.
  void setHandleError();
  // errno's text, or 256 "Failed to flush container".
  void setWriteError(int savedErrno);
  // Detaches the open container, if any, and encodes and writes it here or
  // hands it to the pool: 0 or -1.
  int flushContainer();
  // A container's encoding finished: writes it, or reports its failure; the
  // Block goes back to the free stack either way. 0 or -1.
  int retire(Block* b);
  // Writes an encoded container with its index entries and frees it: 0 / -1.
  int writeContainer(CramContainer* c);
  // A container that is not written: nothing more is, and the file gets no
  // end-of-file container.
  void lose(CramContainer* c, bool encodeFailed);

  FAHandle* reference_;
  std::unique_ptr<CRAMImpl> handle_;
  std::unique_ptr<CramIndexHelper> indexBuilder_;
  std::unique_ptr<EncodeQueue> queue_;
  CramData cramData_;
  int64_t baseLimit_ = 10485760;
  int64_t basesInContainer_ = 0;
  int64_t recordsInContainer_ = 0;
  int64_t recordsPerContainer_ = 10000;
  int32_t lastRefId_ = -2;
  // Containers of this output whose settled block methods the fd adopted
  // (at most one: later containers start from them).
  int32_t adoptedContainers_ = 0;
  int32_t multiRefPerSlice_ = 0;
  bool failed_ = false;
  BamHeader* header_ = nullptr;
  std::string indexFileName_;
  bool indexFileNameGiven_ = false;
};

class ParallelCramWriter : public ParallelReadWriter {
 public:
  ParallelCramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options);
  ~ParallelCramWriter() override;

  void open(BamHeader* header) override;
  void merge(Result* part) override;
  void close() override;

 private:
  void discard();

  FAHandle* reference_;
  std::unique_ptr<CRAMImpl> out_;
  std::unique_ptr<CramIndexHelper> indexBuilder_;
  // A part came without its entries: the index is read off the final file.
  bool indexFromFile_ = false;
  int32_t refCount_ = 0;
  std::string indexFileName_;
  bool indexFileNameGiven_ = false;
};

// Opens path for writing with the reference and options, and writes the
// file definition and SAM header. Throws RuntimeError / InvalidArgument.
// A part's header (part set) is replaced when the parts are joined: its @SQ
// M5 checksums, a pass over the whole reference, are not computed.
// fileId, when not empty, is the name the file records as its id instead of
// path (the name a file written under a temporary one will have).
std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                         BamHeader* header, bool part = false, const std::string& fileId = "");
// The index builder of a whole-file output at path with refCount reference
// sequences: the name given by
// output_index_file (present but empty: no index), none for "-", else the
// names CRAM_INDEX_OUTPUT_FORMAT derives from path. Throws InvalidArgument /
// RuntimeError.
std::unique_ptr<CramIndexHelper> openCramIndex(const std::string& path, int32_t refCount, bool nameGiven,
                                               const std::string& name);
// Hands the entries of the closed CRAM file at path to builder and saves it;
// throws RuntimeError.
void writeCramIndex(const std::string& path, FAHandle* reference, CramIndexHelper& builder);
