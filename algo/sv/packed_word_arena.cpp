/*
 * Serves each request by advancing fill_ in the last chunk, or from a new chunk when the request
 * would reach the end, and zeroes the run.
 */
#include "algo/sv/packed_word_arena.h"

#include <algorithm>
#include <cstring>

namespace sv {

uint64_t* PackedWordArena::take(uint64_t words) {
  uint64_t* out;
  if (fill_ + words < kChunkWords) {
    out = chunks_.back().get() + fill_;
    fill_ += words;
  } else {
    chunks_.push_back(std::make_unique_for_overwrite<uint64_t[]>(std::max(kChunkWords, words)));
    out = chunks_.back().get();
    fill_ = words;
  }
  std::memset(out, 0, words * sizeof(uint64_t));
  return out;
}

}  // namespace sv
