// The index builder of a CRAM output: entries (one per slice, or per run of
// one reference in a slice of several) become .crai lines and, at the same
// time, a .bai whose virtual offsets are CramPosition values (container
// offset * 65536 + slice number), as CRAM_INDEX_OUTPUT_FORMAT or the
// writer's index file name choose.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "readdata/bamimpl/bam_index.h"
#include "readdata/cram/crai_entry.h"

class IOHandle;

class CramIndexHelper : public BamIndexBaseHelper {
 public:
  // indexFileName null: "<outputPath>.crai" and/or ".bai" as
  // CRAM_INDEX_OUTPUT_FORMAT says (unset: both). Otherwise that name alone:
  // a .bai, a .crai, or, empty, no index. Throws InvalidArgument for an
  // unknown variable value or file name, RuntimeError when the .crai cannot
  // be created.
  CramIndexHelper(const std::string& outputPath, int32_t refCount, const char* indexFileName);
  // Unsaved: the index files are removed (an unfinished index never stays).
  ~CramIndexHelper() override;
  CramIndexHelper(const CramIndexHelper&) = delete;
  CramIndexHelper& operator=(const CramIndexHelper&) = delete;

  // Entries come in file order. Throws RuntimeError on a failed write.
  void addEntry(const CraiEntry& entry);
  // Parts are joined by copying containers, never by merging builders.
  void merge_one(BamIndexBaseHelper& other, int32_t tid, uint64_t shift, bool raw) override;
  void merge(BamIndexBaseHelper& other, uint64_t shift) override;
  // Writes what is pending and finishes both files; once. Throws RuntimeError.
  void save() override;

  const std::string& craiPath() const { return craiPath_; }
  const std::string& baiPath() const { return baiPath_; }

 private:
  void flush();
  void dropBai();

  std::deque<CraiEntry> queue_;
  std::string outputPath_;
  std::string craiPath_;
  std::string baiPath_;
  int32_t refCount_;
  IOHandle* crai_ = nullptr;
  std::unique_ptr<BamIndex> bai_;
  std::unique_ptr<BamIndexHelper> baiBuilder_;
  uint64_t lastPosition_ = 0;
  int64_t lastContainerOffset_ = -1;
  int32_t lastSliceOffset_ = -1;
  int32_t sliceNumber_ = 0;
  bool saved_ = false;
};
