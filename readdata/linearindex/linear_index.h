// The .idx genome index ("TIDX", version 3) beside uncompressed VCF files, in
// its linear layout (file offsets per fixed-width bin) or its interval-tree
// layout (file ranges of up to 600 consecutive records).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "readdata/iohandle/genome_index.h"
#include "readdata/linearindex/interval_tree.h"

// Layout of new .idx indexes from the value of VCF_INDEX_TYPE: 2 for "2",
// else 1 (linear).
int parseVcfIndexType(const char* value);

class LinearIndex : public GenomeIndex {
 public:
  static constexpr uint32_t kMagic = 0x58444954;  // "TIDX"
  static constexpr int32_t kLinear = 1;
  static constexpr int32_t kIntervalTree = 2;
  // Unknown file size or time.
  static constexpr int64_t kUnknown = 4294967295;

  // The layout from VCF_INDEX_TYPE, read once per process.
  explicit LinearIndex(const Param& param);
  LinearIndex(const Param& param, int32_t type);

  GenomeIndex* create() const override;
  ContigIndex* newContigIndex(const char* name) const override;
  [[nodiscard]] bool loadIndices(const char* dataPath) override;
  [[nodiscard]] bool saveIndices(const char* dataPath) override;
  void recordDataName(const std::string& name) override { recordedName_ = name; }

  int32_t type() const { return type_; }
  int32_t version() const { return version_; }
  const std::string& indexedFile() const { return indexedFile_; }
  int64_t fileSize() const { return fileSize_; }
  int64_t fileTime() const { return fileTime_; }
  const std::string& md5() const { return md5_; }
  int32_t flags() const { return flags_; }
  const std::vector<std::pair<std::string, std::string>>& properties() const { return properties_; }
  int32_t binWidth() const { return binWidth_; }
  double threshold() const { return threshold_; }

 private:
  // false with the message's cause in *cause (null: the handle's failure).
  bool loadHeader(IOHandle* h, const char** cause);

  uint32_t magic_ = kMagic;
  int32_t type_;
  int32_t version_ = 3;
  std::string indexedFile_;
  std::string recordedName_;  // recorded instead of the saved path when set
  int64_t fileSize_ = 0;
  int64_t fileTime_ = 0;
  std::string md5_;
  int32_t flags_ = 0;
  std::vector<std::pair<std::string, std::string>> properties_;
  int32_t binWidth_;
  double threshold_;
};

// Per-contig base of the .idx kinds.
class ChrIndex : public GenomeIndex::ContigIndex {
 public:
  using ContigIndex::ContigIndex;
  // Regroups bins so the densest holds about threshold records.
  virtual void optimize(double threshold) = 0;
  // Reads one block, name included. False on a short read (*cause null) or
  // a value no index can hold (*cause says which).
  [[nodiscard]] virtual bool read(IOHandle* h, const char** cause) = 0;
  // Writes the whole block; false on a short write (*cause null) or when the
  // layout cannot hold the data (*cause says why).
  [[nodiscard]] virtual bool write(IOHandle* h, const char** cause) const = 0;
};

class LinearChrIndex : public ChrIndex {
 public:
  LinearChrIndex(const char* name, int32_t binWidth) : ChrIndex(name), binWidth_(binWidth) {}

  bool query(uint32_t start, uint32_t end, std::vector<GenomeIndex::Chunk>& chunks) const override;
  void startBin() override;
  void add(uint32_t s, uint32_t e, int64_t offset) override;
  void addIndex(const ContigIndex& other, const OffsetMap& offsets) override;
  void finish(int32_t n, int64_t offset) override;
  void optimize(double threshold) override;
  [[nodiscard]] bool read(IOHandle* h, const char** cause) override;
  [[nodiscard]] bool write(IOHandle* h, const char** cause) const override;

  int32_t firstBin() const { return firstBin_; }
  int32_t binWidth() const { return binWidth_; }
  int32_t longestFeature() const { return longestFeature_; }
  // Entry i: where the first record starting in bin firstBin() + i or later
  // begins; after startBin() one more entry, the contig's end offset.
  const std::vector<int64_t>& bins() const { return bins_; }

 private:
  int32_t firstBin_ = 0;
  int32_t binWidth_;
  int32_t longestFeature_ = 0;
  std::vector<int64_t> bins_;
};

class IntervalTreeChrIndex : public ChrIndex {
 public:
  static constexpr int32_t kRecordsPerInterval = 600;

  using ChrIndex::ChrIndex;

  bool query(uint32_t start, uint32_t end, std::vector<GenomeIndex::Chunk>& chunks) const override;
  void setOffset(int64_t offset) override;
  void startBin() override;
  void add(uint32_t s, uint32_t e, int64_t offset) override;
  void addIndex(const ContigIndex& other, const OffsetMap& offsets) override;
  void finish(int32_t n, int64_t offset) override;
  void optimize(double threshold) override;
  [[nodiscard]] bool read(IOHandle* h, const char** cause) override;
  [[nodiscard]] bool write(IOHandle* h, const char** cause) const override;

  const IntervalTree& tree() const { return tree_; }
  const Interval& pending() const { return pending_; }
  int32_t pendingCount() const { return pendingCount_; }

 private:
  IntervalTree tree_;
  Interval pending_;
  int32_t pendingCount_ = 0;
};
