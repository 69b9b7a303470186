// An algo's own ordered read filters, cloned per engine, with a per-engine
// cache so that overlapping windows filter each read only once.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "algo/algo.h"
#include "base/node_pool.h"

class Read;
class ReadFilter;

class ReadFilterChain {
 public:
  // An empty master chain. ownerName is the owning algo's name, referenced.
  ReadFilterChain(const std::string& ownerName, AlgoContext* context, uint32_t readFlagMask);
  ~ReadFilterChain();
  ReadFilterChain(const ReadFilterChain&) = delete;
  ReadFilterChain& operator=(const ReadFilterChain&) = delete;

  // Master only. Creates the filter as "<owner>:<name>", initialises it
  // against the context's read cache header, reference and pool, and appends
  // it. False after "Unknown ReadFilter %s\n", or when the filter failed to
  // parse or initialise (it has printed why).
  bool add(const char* name, const char* options);
  // Master only. A clone for one engine, owned by the caller.
  ReadFilterChain* clone(AlgoContext* engineContext) const;
  // Clone only. Appends to out (expected empty) the filtered reads of the
  // window overlapping [start, end), in cache order; returns the list size.
  // A read seen by an earlier fetch gives the same filtered object.
  int fetch(uint32_t start, uint32_t end, std::list<Read*>& out);
  // The same into a vector (cleared first), for callers that fetch every step
  // and reuse it.
  int fetch(uint32_t start, uint32_t end, std::vector<Read*>& out);
  // Clone only. Forgets the cached reads that end at or before pos.
  void advance(uint32_t pos);

  uint32_t readFlagMask() const { return readFlagMask_; }
  size_t size() const { return filters_.size(); }

 private:
  // Key: (read start, read end, address of the read the cache handed out).
  using Key = std::tuple<uint32_t, uint32_t, uintptr_t>;

  // The chain's result for one read: the read, null, or a new read owned by
  // the chain.
  Read* runFilters(Read* read);
  // Deletes a cached result that the filters made.
  static void releaseResult(const Key& key, Read* result);
  // The chain's cached result for a read of the cache (null: dropped).
  Read* filtered(Read* read);

  const std::string& ownerName_;
  AlgoContext* context_;
  uint32_t readFlagMask_;
  bool isClone_ = false;
  std::vector<ReadFilter*> filters_;
  std::map<Key, Read*, std::less<Key>, NodePoolAllocator<std::pair<const Key, Read*>>> cache_;
};

// The somatic callers' read filters, in this order: "MapQualFilter" with
// min_map_qual, "ReadLengthFilter" with min_read_len 30 and, when
// clipPalindromes is set, "ClipPalindromeReadTransform" with
// min_palindrome_size 5. Throws RuntimeError "<owner>: failed to instantiate
// the "<filter>" read filter\n" when one cannot be added.
void addSomaticReadFilters(ReadFilterChain& chain, const std::string& ownerName, int minMapQual, bool clipPalindromes);
