// External sort of VCF data lines arriving in any order: contig buckets of
// chunk files, each chunk sorted in memory, each bucket merged, the buckets
// appended in contig order. Lines reach the output byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/contig.h"
#include "readdata/part_ranges.h"

class AbandonableVCFWriter;
class PendingOutput;
class VCFHeader;
class VCFWriter;
class thread_coop;

class VcfSorter {
 public:
  struct Chunk {
    FILE* file = nullptr;  // open for writing; null once closed
    std::string path;
    int32_t count = 0;
  };
  // The task record of one bucket's sort.
  class Data {
   public:
    explicit Data(int32_t index) : index(index) {}
    virtual ~Data() = default;
    int32_t index;
    int32_t count = 0;
    std::string path;  // the bucket's sorted file
  };

  // contigs must outlive the sorter; bucketCount >= 1. pool and tmpDir may
  // be set before the first line.
  VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& outputPath,
            int chunkSize, int bucketCount);
  // Closes; an error of that close is dropped.
  virtual ~VcfSorter();
  VcfSorter(const VcfSorter&) = delete;
  VcfSorter& operator=(const VcfSorter&) = delete;

  virtual void setHeader(const VCFHeader& header);
  // The output is a --shard job's part over ranges (VCFWriter::markJobPart).
  void markJobPart(const PartRanges& ranges) {
    jobPart_ = true;
    jobRanges_ = ranges;
  }
  // Distributes the data lines of a plain-text VCF stream to the buckets;
  // one thread at a time. Throws RuntimeError on a chunk file failure.
  virtual void addRecords(FILE* in);
  // addRecords of a file. Throws RuntimeError.
  virtual void addFile(const char* path);
  // Writes the sorted output with its index under temporary names beside
  // the output (VCFWriter::openOutput), complete until commit renames them,
  // and removes the chunk files. Throws RuntimeError or InvalidArgument.
  virtual void merge();
  // closeFile, then commit; a second close writes nothing.
  virtual void close();
  // merge when lines were collected: the output stays under its temporary
  // names, so that an earlier file at the path stays as it was until commit.
  void closeFile();
  // After closeFile: the output and its index, for another output's commit
  // that takes them as companions. Throws RuntimeError.
  std::vector<PendingOutput*> companionOutputs();
  // Renames the output, its index and then companions into place (the
  // earlier index and companions removed first). Throws RuntimeError.
  void commit(const std::vector<PendingOutput*>& companions = {});
  // Drops what was collected: the chunk files and an output not committed
  // are removed, so a sorter that will not finish leaves the file at its
  // path as it was. A later close writes nothing.
  void discard() noexcept;

  // Runs the bucket sorts as tasks; the pool must have workers.
  void setPool(thread_coop* pool) { pool_ = pool; }
  // Directory of the temporary files; empty: beside the output.
  void setTmpDir(const std::string& dir) { tmpDir_ = dir; }

 private:
  void sortBucket(Data& data);
  void appendBucket(VCFWriter& writer, Data& data);
  // The directory temporary files are created in.
  std::string tempDirectory() const;
  void closeChunks() noexcept;

  std::string name_;
  const std::vector<Contig>* contigs_;
  std::string outputPath_;
  std::vector<std::vector<Chunk>> buckets_;
  std::vector<int> contigBucket_;
  std::map<std::string, int, std::less<>> contigIndex_;
  int32_t chunkSize_;
  VCFHeader* header_ = nullptr;
  // The merged output until commit.
  std::unique_ptr<AbandonableVCFWriter> writer_;
  thread_coop* pool_ = nullptr;
  std::string tmpDir_;
  bool jobPart_ = false;
  PartRanges jobRanges_;
};

// Sorts the files (plain-text VCF) into outPath with chunks of 1,000,000
// lines in 256 buckets. header null: the first file's header. Throws
// RuntimeError or InvalidArgument.
void sortVcfFile(const std::string& name, const std::vector<Contig>* contigs, const std::vector<std::string>& files,
                 const char* outPath, const std::string& tmpDir, const VCFHeader* header, thread_coop* pool);
