// Split VCF output: a sites-only main file and one file per sample group,
// their lines linked by the INFO key "RECID".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/gvcf_writer.h"

class VCFSplitWriter : public GVCFWriter {
 public:
  static constexpr int32_t SAMPLE_GROUP_LAST = 0x40000000;

  using GVCFWriter::GVCFWriter;
  // Deletes group writers that close() did not get to (after a failure).
  ~VCFSplitWriter() override;

  using GVCFWriter::open;
  // Opens the main file at path and one file per group (group name: its
  // output path -> its sample columns, 0 = first sample), each through
  // openOutput. Throws RuntimeError.
  void open(const char* path, const std::map<std::string, std::vector<int32_t>>& groups);
  void writeHeader(const VCFHeader& header) override;
  // Routes the lines of a part's contig into the main and group files.
  // Throws RuntimeError "Error splitting output" after printing the causes.
  void copy(IOHandle* part, GenomeIndex::ContigIndex* ci) override;
  // Closes every file, then gives each its name (main first).
  void close() override;
  void closeAfterFailure(bool removeOutput = false) noexcept override;
  void setAsync(thread_coop* pool) override;

 private:
  // Routes one data line (without its newline); false after printing why.
  bool routeLine(const char* line, size_t length, const std::string& contig);

  std::vector<std::string> groupPaths_;
  std::vector<int32_t> smgrps_;
  std::vector<VCFWriter*> groupWriters_;
  uint32_t recordId_ = 0;
  // Reused per line: the main line and one line per group.
  std::string mainLine_;
  std::vector<std::string> groupLines_;
};
