// The chunked store of the packed reads of one structural-variant core run.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace sv {

// Hands out zeroed word runs from 1 MiB chunks. A run never spans two chunks
// (the tail of a chunk that cannot hold a request stays unused), and nothing
// is freed before the arena is destroyed, so records keep plain pointers.
class PackedWordArena {
 public:
  static constexpr uint64_t kChunkWords = 131072;

  PackedWordArena() = default;
  PackedWordArena(const PackedWordArena&) = delete;
  PackedWordArena& operator=(const PackedWordArena&) = delete;

  // words zeroed words, owned by the arena. A request that would end exactly
  // at the chunk's end opens a new chunk of max(kChunkWords, words) words.
  uint64_t* take(uint64_t words);

  size_t chunkCount() const { return chunks_.size(); }
  // Words handed out from the last chunk.
  uint64_t fill() const { return fill_; }

 private:
  std::vector<std::unique_ptr<uint64_t[]>> chunks_;
  uint64_t fill_ = kChunkWords;  // so that the first request opens a chunk
};

}  // namespace sv
