// Per-worker collection of unordered VCF lines written as sorted runs for a
// later mergeVcfFiles, and printf-formatted lines into a VCFWriter.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "readdata/vcf_file_merge.h"
#include "readdata/vcf_handle.h"
#include "readdata/vcf_writer.h"

class IOHandle;

class WorkerVcfWriter {
 public:
  // basePath's last component names the temporary files; they go to tmpDir,
  // or beside basePath when tmpDir is empty.
  WorkerVcfWriter(const std::string& name, const std::string& basePath, const std::string& tmpDir,
                  int64_t flushBytes);
  // Frees the buffers; neither writes nor closes (call close first).
  ~WorkerVcfWriter();
  WorkerVcfWriter(const WorkerVcfWriter&) = delete;
  WorkerVcfWriter& operator=(const WorkerVcfWriter&) = delete;

  // Buffers one line of len bytes (newline included; a NUL follows them);
  // contig and pos are its sort key. Writes a run at the threshold. Throws
  // RuntimeError when a run cannot be written.
  void add(int32_t contig, int32_t pos, const char* text, int32_t len);
  // Writes the buffered lines as one sorted run. Throws RuntimeError.
  void flushRun();
  // Writes the last run and closes the file. Throws RuntimeError.
  void close();

  // Every run written, file by file, for mergeVcfFiles.
  const VcfRangeMap& runs() const { return runs_; }

 private:
  void closeFile();

  std::string name_;
  std::string basePath_;
  std::string tmpDir_;
  std::string filePath_;
  int64_t flushBytes_;
  std::deque<VcfLine> records_;
  int64_t bufferedBytes_ = 0;
  IOHandle* file_ = nullptr;
  int64_t runStart_ = 0;
  VcfRangeMap runs_;
  char* block_ = nullptr;
  int32_t blockUsed_ = 0;
  int32_t blockSize_ = 0;
  std::deque<std::unique_ptr<char[]>> blocks_;
};

// The writer a printf-written line goes to and the line's 0-based half-open
// span; ending the scope registers the line in the writer's index, also when
// the printing code is left by an exception.
class VCFWriter::RecordScope {
 public:
  RecordScope(VCFWriter* writer, uint32_t start, uint32_t end) : writer_(writer), start_(start), end_(end) {}
  ~RecordScope() { writer_->indexRecord(start_, end_); }
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;

  VCFWriter* writer() const { return writer_; }

 private:
  VCFWriter* writer_;
  uint32_t start_;
  uint32_t end_;
};

// Prints one piece of a data line into the scope's writer's output; the
// output handle's vprintf result.
int vcfRecordPrintf(VCFWriter::RecordScope* scope, const char* format, ...) __attribute__((format(printf, 2, 3)));
