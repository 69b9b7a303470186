// The window of reads over all alignment inputs that walkers advance through
// the genome: one fetch state per input, reads merged in position order
// (ties to the earlier input), contig numbers translated into the merged
// header's, raw transforms and read filters applied as records arrive, reads
// handed out by range and flag mask, unplaced reads in batches. One thread
// uses a cache at a time; each walker works on its own clone.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "base/node_pool.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

class ReadFilter;
class BAMRead;
class RawReadFilter;
class ReadHeaderModifier;
class FAHandle;

// MIN_FILL_SIZE (default 0) and MIN_SKIP_DIST (default 8192), read from the
// environment at start-up; tests may change them.
struct ReadCacheTuning {
  uint32_t minFillSize;
  uint32_t minSkipDist;
};
ReadCacheTuning& readCacheTuning();

class ReadCache {
 public:
  // An empty cache without header or inputs.
  ReadCache();
  // Merges the input headers (shared read groups, the modifiers applied),
  // takes each modifier's raw transform and owns the modifiers. Throws what
  // the header merge throws.
  ReadCache(const std::vector<BAMHandle*>& inputs, std::vector<ReadHeaderModifier*>&& modifiers);
  explicit ReadCache(const std::vector<BAMHandle*>& inputs);
  virtual ~ReadCache();
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  // Own input clones, fetch states and filter copies (each filter's clone is
  // given reference); the header is shared. Destroy before this cache.
  virtual ReadCache* clone(FAHandle* reference);

  // Takes the filters; the current ones are destroyed.
  void setFilters(std::vector<ReadFilter*>&& filters);
  // Every filter's finish, in order (all run); false when one failed.
  bool finishFilters();
  // The merged contig, or null for an unknown name (the cache is then empty).
  const Contig* setContig(const char* name);
  // Moves the window to [start, end), reading records up to end; reads that
  // end at or before start are freed, whether or not anyone fetched them.
  void moveWindow(uint32_t start, uint32_t end);
  // The current shard's range on the contig: reads starting in it are its
  // own (see ReadFilter::ownedRead). Everything, until set.
  void setOwnedRange(uint32_t start, uint32_t end) {
    ownStart_ = start;
    ownEnd_ = end;
  }
  // Appends the cached reads overlapping [start, end) whose flag word has no
  // bit of mask; evicts reads that end at or before the window start. The
  // reads stay owned by the cache. Returns the size of out.
  int getReads(uint32_t start, uint32_t end, uint32_t mask, std::list<Read*>& out);
  // The same into a vector, for callers that fetch every step and reuse it.
  int getReads(uint32_t start, uint32_t end, uint32_t mask, std::vector<Read*>& out);
  int getAllReads(uint32_t mask, std::list<Read*>& out);
  // Replaces the cached reads by the next batch of at most maxCount unplaced
  // records of all inputs; returns the number taken, 0 when none are left.
  int fillUnmapped(int maxCount);
  int64_t totalIndexedReads() const;

  // Inner steps.
  void addRawRead(BamRecord* record, int input);
  void fill(uint32_t from, uint32_t to, uint32_t previousFilledEnd);
  void clearReads();
  bool needsDefaultBIBD(const ReadGroupRecord* readGroup);
  // The read, a replacement (the old read deleted) or null (deleted).
  Read* applyFilters(Read* read);
  BamRecord* applyRawFilters(BamRecord* record, int input);

  SamHeader* header() const { return header_; }
  int32_t currentContig() const { return currentContig_; }
  uint32_t winStart() const { return winStart_; }
  uint32_t filledEnd() const { return filledEnd_; }
  int64_t readsTaken() const { return readsTaken_; }
  size_t cachedReads() const { return reads_.size(); }

 private:
  void makeFetchStates();
  // Frees the reads that end at or before the window start.
  void evictBehindWindow();
  // Evicts reads that end at or before the window start and hands take()
  // those overlapping [start, end) without a bit of mask; false when the
  // range lies outside the window.
  template <class Take>
  bool collectReads(uint32_t start, uint32_t end, uint32_t mask, Take take);
  BAMHandle* input(size_t i) const { return isClone_ ? ownInputs_[i] : header_->inputs[i]; }
  size_t inputCount() const { return header_ ? header_->inputs.size() : 0; }
  // Hands the fetch states' records of the given inputs to take(record,
  // input) in merged order, advancing past each; take returns false to stop.
  template <class Take>
  void mergeInputs(const std::vector<size_t>& inputs, Take take);

  // Keeps reads_ in position order when a filter moved a read right.
  void insertSorted(Read* read);
  // Evicted reads are kept for reuse (their buffers too): a read's allocation
  // and release were a large share of a scan's time.
  void recycle(Read* read);
  Read* makeRead(const BamRecord* record, const ReadGroupRecord* readGroup, bool addDefaultBIBD);
  static constexpr size_t kMaxSpareReads = 4096;

  int32_t currentContig_ = -1;
  uint32_t winStart_ = 0;
  uint32_t filledEnd_ = 0;
  std::list<Read*, NodePoolAllocator<Read*>> reads_;
  std::vector<std::unique_ptr<BAMHandle::FetchState>> fetchStates_;
  std::vector<BAMHandle*> ownInputs_;
  SamHeader* header_ = nullptr;
  bool isClone_ = true;
  std::vector<ReadFilter*> filters_;
  std::vector<RawReadFilter*> rawFilters_;
  std::vector<ReadHeaderModifier*> headerModifiers_;
  int64_t readsTaken_ = 0;
  uint32_t ownStart_ = 0;
  uint32_t ownEnd_ = UINT32_MAX;
  std::vector<size_t> taking_;  // inputs of the current fill
  std::vector<BAMRead*> spare_;
  std::vector<size_t> heap_;
};
