// The .tbi genome index (BGZF-compressed, binning scheme with 16 kbp windows)
// beside compressed VCF files, with optional lazy, reference-counted loading
// of per-contig data for runs that open many inputs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/iohandle/genome_index.h"

class Tabix : public GenomeIndex {
 public:
  static constexpr uint32_t kMagic = 0x01494254;  // "TBI\1"
  // Positions must stay below 2^29.
  static constexpr uint32_t kMaxPosition = 1u << 29;
  // Highest real bin; others (the pseudo-bin of statistics) are kept as read.
  static constexpr uint32_t kMaxBin = 37449;

  class Index;
  using Bins = std::map<uint32_t, std::vector<Chunk>>;

  explicit Tabix(const Param& param);
  ~Tabix() override;

  GenomeIndex* create() const override;
  ContigIndex* newContigIndex(const char* name) const override;
  [[nodiscard]] bool loadIndices(const char* dataPath) override;
  [[nodiscard]] bool saveIndices(const char* dataPath) override;
  // The format preset of a save without a format comes from this name.
  void recordDataName(const std::string& name) override { dataName_ = name; }
  // With lazy loading, counts users and loads the bins on first use; throws
  // RuntimeError when the reload fails.
  ContigIndex* getContigIndex(const char* name) override;
  void releaseContigIndex(ContigIndex* index) override;

  int32_t formatCode() const { return formatCode_; }
  int32_t colSeq() const { return colSeq_; }
  int32_t colBeg() const { return colBeg_; }
  int32_t colEnd() const { return colEnd_; }
  int32_t meta() const { return meta_; }
  int32_t skip() const { return skip_; }
  uint64_t noCoorCount() const { return nNoCoor_; }
  int64_t mergeDistance() const { return mergeDistance_; }

 private:
  // Sets the header words from a format name, for a file with l_nm and
  // n_ref still to be counted.
  void setPreset(const std::string& formatName);

  uint32_t magic_ = kMagic;
  int32_t nRef_ = 0;
  int32_t formatCode_ = 0;
  int32_t colSeq_ = 0;
  int32_t colBeg_ = 0;
  int32_t colEnd_ = 0;
  int32_t meta_ = 0;
  int32_t skip_ = 0;
  int32_t lNm_ = 0;
  uint64_t nNoCoor_ = 0;
  int64_t mergeDistance_;
  std::mutex lock_;
  std::string tbiPath_;
  std::unique_ptr<IOHandle> tbiHandle_;
  std::string dataName_;
};

class Tabix::Index : public GenomeIndex::ContigIndex {
 public:
  explicit Index(const char* name) : ContigIndex(name) {}
  // A per-contig index still in use is an internal consistency error.
  ~Index() override;

  bool query(uint32_t start, uint32_t end, std::vector<Chunk>& chunks) const override;
  void add(uint32_t s, uint32_t e, int64_t offset) override;
  void addIndex(const ContigIndex& other, const OffsetMap& offsets) override;
  void finish(int32_t n, int64_t offset) override;

  int32_t refcnt() const { return refcnt_; }
  // -1 while the bins are not loaded (lazy mode).
  int32_t firstWindow() const { return firstWindow_; }
  int64_t tbiOffset() const { return tbiOffset_; }
  const std::vector<int64_t>& linear() const { return linear_; }
  const Bins& bins() const { return bins_; }
  // A record reached 2^29, which the binning scheme cannot hold.
  bool beyondScheme() const { return beyondScheme_; }

 private:
  friend class Tabix;
  friend void compressBins(Index& index, int64_t distance, bool compressed);
  friend bool loadContigBins(IOHandle* reader, Index& index, const char** cause);

  void freeBins();

  int32_t refcnt_ = 0;
  int32_t firstWindow_ = 0;
  int64_t tbiOffset_ = -1;
  std::vector<int64_t> linear_;
  Bins bins_;
  Bins::iterator lastBin_{};
  bool hasLastBin_ = false;
  bool beyondScheme_ = false;
};

// The bin of a record [s, e) in the binning scheme; e > s.
uint32_t tabixBin(uint32_t s, uint32_t e);
// Moves the chunks of bins whose data lies within distance into their parent
// bins, from the deepest level up (distance in compressed bytes when
// compressed).
void compressBins(Tabix::Index& index, int64_t distance, bool compressed);
// Reads one reference's bins and windows. False on a short read (*cause
// null) or a count no file can hold (*cause says which).
[[nodiscard]] bool loadContigBins(IOHandle* reader, Tabix::Index& index, const char** cause);
// Appends the chunks of bins low..high that end after minOffset.
void collectChunks(const Tabix::Bins& bins, uint32_t low, uint32_t high, std::vector<GenomeIndex::Chunk>& chunks,
                   int64_t minOffset);
