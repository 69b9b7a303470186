// The abstract alignment writers and their factories: ReadWriter writes one
// file; ParallelReadWriter joins per-shard part files, written by many
// threads, into one output in genome order.
//
// ReadWriter::write/close report output failures by return value and the
// error fields; opening and index failures are thrown. Every
// ParallelReadWriter failure is thrown.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "readdata/bam_record.h"

class BamIndexHelper;
class FAHandle;
class thread_coop;

using WriterOptions = std::map<std::string, std::string>;

// Adds the "key=value,..." text of an algo's --cram_write_options to
// options; an index file it names is noted as an output of the run
// (base/run_files.h), which may throw InvalidArgument.
void addCramWriteOptions(const char* text, WriterOptions& options);

// One written record as the index sees it.
struct IndexEntry {
  int32_t tid;
  int32_t beg;  // the record's pos
  int32_t end;  // exclusive reference end
  uint32_t flag;
  int64_t voffset;  // BGZF virtual offset where the record starts
};

// Side data of a finished part, handed from the writer to the joiner.
class WriterDataImpl {
 public:
  virtual ~WriterDataImpl() = default;
};

// A BAM part's index entries not yet given to a builder, and the part's own
// single-contig builder when one was started.
class BamIndexData : public WriterDataImpl {
 public:
  BamIndexData();
  ~BamIndexData() override;
  BamIndexData(const BamIndexData&) = delete;
  BamIndexData& operator=(const BamIndexData&) = delete;

  std::deque<IndexEntry> entries;
  BamIndexHelper* builder = nullptr;  // owned
};

class ReadWriter {
 public:
  // A BamWriter when type is "bam" (any case); otherwise the CRAM writer,
  // which throws RuntimeError while the CRAM layer is not linked in.
  static ReadWriter* create(const std::string& path, FAHandle* reference, const WriterOptions& options,
                            const std::string& type);

  ReadWriter(const std::string& path, const WriterOptions& options);
  virtual ~ReadWriter();
  ReadWriter(const ReadWriter&) = delete;
  ReadWriter& operator=(const ReadWriter&) = delete;

  // path null: the construction path. writeHeader 0 writes a headerless
  // shard part. Throws RuntimeError when the output cannot be opened.
  virtual int open(const char* path, BamHeader* header, int writeHeader, int buildIndex);
  virtual int close() = 0;
  virtual int write(const BamRecord& record) = 0;
  // Block compression on the pool; call after open, before the first write.
  virtual void setAsync(thread_coop* pool) = 0;
  virtual int error() const { return errorCode_; }
  virtual std::string errorString() const { return errorText_; }

  // The part data close left behind (null when none); the caller owns it.
  WriterDataImpl* takeData() { return data_.release(); }
  const std::string& path() const { return path_; }
  const std::string& currentPath() const { return currentPath_; }
  int compressionLevel() const { return compressionLevel_; }

 protected:
  void setError(int code, const std::string& text) {
    errorCode_ = code;
    errorText_ = text;
  }

  std::string path_;
  std::string currentPath_;
  int32_t writeHeader_ = 0;
  int32_t buildIndex_ = 1;
  int32_t compressionLevel_ = -1;
  std::unique_ptr<WriterDataImpl> data_;
  WriterOptions options_;
  int32_t errorCode_ = 0;
  std::string errorText_;
};

class ParallelReadWriter {
 public:
  // A finished part: its file and its side data. Subclassed by the results
  // of the algos that write reads; merge deletes the whole object.
  class Result {
   public:
    Result() = default;
    Result(std::string path, WriterDataImpl* data) : path(std::move(path)), data(data) {}
    virtual ~Result() { delete data; }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    std::string path;
    WriterDataImpl* data = nullptr;  // owned
  };

  // A ParallelBamWriter for "bam" (any case); otherwise the CRAM joiner
  // (RuntimeError while the CRAM layer is not linked in).
  static ParallelReadWriter* create(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                    const std::string& type);

  ParallelReadWriter(const std::string& path, const WriterOptions& options);
  virtual ~ParallelReadWriter() = default;
  ParallelReadWriter(const ParallelReadWriter&) = delete;
  ParallelReadWriter& operator=(const ParallelReadWriter&) = delete;

  virtual void open(BamHeader* header) = 0;
  // Appends a part (never null) and takes it over; parts come in genome order.
  virtual void merge(Result* part) = 0;
  virtual void close() = 0;

  const std::string& path() const { return path_; }
  // The name the output will have once committed, for a format that records
  // its own name (a CRAM file's id): two runs then write the same bytes
  // whatever temporary name they wrote under. Call before open.
  void setFinalName(const std::string& name) { finalName_ = name; }

 protected:
  std::string path_;
  std::string finalName_;  // empty: path_
  int32_t compressionLevel_ = -1;
  WriterOptions options_;
};

// The CRAM writers live in a higher layer and register their makers here.
struct CramWriterSupport {
  ReadWriter* (*newWriter)(const std::string& path, FAHandle* reference, const WriterOptions& options);
  ParallelReadWriter* (*newParallelWriter)(const std::string& path, FAHandle* reference,
                                           const WriterOptions& options);
};
void registerCramWriterSupport(const CramWriterSupport& support);
// Null until the CRAM layer is linked in.
const CramWriterSupport* cramWriterSupport();
