// Hard-clips a clipped read end that is the reverse complement of the other
// end of its fragment (an adapter read-through artefact of short fragments).
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/read_filter.h"

class ClipPalindromeReadTransform : public ReadFilter {
 public:
  explicit ClipPalindromeReadTransform(const char* name) : ReadFilter(name) {}

  // The read, or a new BAMRead with the palindromic end hard-clipped.
  Read* apply(Read* read) override;
  bool parse(const char* options) override;
  // Fails without a reference.
  bool init(const SamHeader* header, FAHandle* reference, thread_coop* pool) override;
  // Options copied, cache empty; reference must not be null.
  ReadFilter* clone(FAHandle* reference) override;
  static void printHelp(const char* name);

 private:
  // The reference bases [start, end) of contig, or null when they cannot be had.
  const char* fetchWindow(const char* contig, int64_t start, int64_t end);

  FAHandle* reference_ = nullptr;
  // Window cache: the contig is compared by the identity of the name the reads point to.
  const char* cachedContig_ = nullptr;
  int64_t contigLength_ = -1;  // -1: not in the reference
  int64_t cacheStart_ = 0;
  int64_t cacheEnd_ = 0;
  std::vector<char> buffer_;
  double minMatchFraction_ = 0.9;
  int32_t minPalindromeSize_ = 5;
};
