// BAM output: a whole file with its .bai, or a headerless shard part whose
// index entries are collected for the joiner; blocks compressed in line or
// on the thread pool.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "readdata/bam_writer/read_writer.h"

class BAMImpl;
class BamIndex;
class BamIndexHelper;

// Opens a BAM output ("-": standard output) with mode "w" or "w<level>".
// With a header and writeHeader, writes the header; with buildIndex too and
// a non-empty indexPath, also makes the .bai and its builder positioned just
// after the header. Throws RuntimeError naming the file.
void openBamOutput(const std::string& path, BamHeader* header, int writeHeader, int level,
                   std::unique_ptr<BAMImpl>& bam, const std::string& indexPath, std::unique_ptr<BamIndex>& index,
                   std::unique_ptr<BamIndexHelper>& indexBuilder, int buildIndex);

// Removes an output that failed part-way, when it is a regular file.
void removeUnfinishedOutput(const std::string& path);

class BamWriter : public ReadWriter {
 public:
  BamWriter(const std::string& path, const WriterOptions& options);
  // An output opened and never closed is removed (not standard output).
  ~BamWriter() override;

  // Output "-" without "output_index_file" builds no index.
  int open(const char* path, BamHeader* header, int writeHeader, int buildIndex) override;
  // 0, or -1 with the error fields set.
  int write(const BamRecord& record) override;
  // 0, or -1 with the error fields set. A shard part leaves its BamIndexData
  // for takeData(); a whole file saves its .bai.
  int close() override;
  void setAsync(thread_coop* pool) override;

 private:
  static void translateAsyncOffsets(void* user, int64_t blockIndexOffset, int64_t fileVirtualOffset);
  static int64_t asyncPoolMemory(void* user, int unused);
  void recordIndexEntry(int32_t tid, int32_t beg, int32_t end, uint32_t flag, int64_t voffset);
  // Gives the pending entries to the builder; endOffset > 0 also closes a
  // part builder there.
  void flushIndexEntries(int64_t endOffset);

  std::unique_ptr<BAMImpl> bam_;
  BamHeader* header_ = nullptr;  // not owned
  std::unique_ptr<BamIndex> index_;
  std::unique_ptr<BamIndexHelper> indexBuilder_;
  BamIndexData pending_;
  thread_coop* pool_ = nullptr;
  std::deque<IndexEntry> asyncEntries_;
};
