// CRAM output: CramWriter writes one file or one shard part (a complete CRAM
// file of the shard's records); ParallelCramWriter joins the parts into the
// final file, renumbering their containers, and indexes the result.
#pragma once

#include <memory>
#include <string>

#include "readdata/BamWriter/read_writer.h"

class CRAMImpl;
class CramIndexHelper;

class CramWriter : public ReadWriter {
 public:
  // Throws RuntimeError without a reference (unless no_ref is set).
  CramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options);
  ~CramWriter() override;

  int open(const char* path, BamHeader* header, int wholeFile, int collectIndex) override;
  int write(const BamRecord& record) override;
  int close() override;
  // Containers are encoded on the writer's thread.
  void setAsync(thread_coop*) override {}

 private:
  void discard();
  // The handle's failure as the writer's error: 512 for a refused container.
  void setHandleError();
  // Encodes and writes the open container, if any: 0 or -1.
  int flushContainer();

  FAHandle* reference_;
  std::unique_ptr<CRAMImpl> handle_;
  std::unique_ptr<CramIndexHelper> indexBuilder_;
  int64_t baseLimit_ = 10485760;
  int64_t basesInContainer_ = 0;
  int64_t recordsInContainer_ = 0;
  int64_t recordsPerContainer_ = 10000;
  int32_t lastRefId_ = -2;
  int32_t multiRefPerSlice_ = 0;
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
  std::string indexFileName_;
  bool indexFileNameGiven_ = false;
};

// Opens path for writing with the reference and options, and writes the
// file definition and SAM header. Throws RuntimeError / InvalidArgument.
// A part's header (part set) is replaced when the parts are joined: its @SQ
// M5 checksums, a pass over the whole reference, are not computed.
std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                         BamHeader* header, bool part = false);
// The index builder of a whole-file output at path: the name given by
// output_index_file (present but empty: no index), none for "-", else the
// names CRAM_INDEX_OUTPUT_FORMAT derives from path. Throws InvalidArgument /
// RuntimeError.
std::unique_ptr<CramIndexHelper> openCramIndex(const std::string& path, const BamHeader* header, bool nameGiven,
                                               const std::string& name);
// Hands the entries of the closed CRAM file at path to builder and saves it;
// throws RuntimeError.
void writeCramIndex(const std::string& path, FAHandle* reference, CramIndexHelper& builder);
