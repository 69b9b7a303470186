// libFuzzer target for the .bai loader: the input is the bytes of an index
// file, parsed as a file of that size; what loads is then queried, as the
// region reader and the unplaced-read seek use it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "readdata/bamimpl/bam_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BamIndex index("fuzz.bai", 0);
  size_t at = 0;
  try {
    index.parse(
        [&](void* dst, int64_t n) -> int64_t {
          const size_t take = std::min(static_cast<size_t>(n), size - at);
          if (take) std::memcpy(dst, data + at, take);
          at += take;
          return static_cast<int64_t>(take);
        },
        "fuzz.bai", static_cast<int64_t>(size));
  } catch (const std::exception&) {
    return 0;
  }
  std::vector<BamIndexChunk> chunks;
  for (int32_t tid = 0; tid < std::min(index.n_ref, 8); ++tid) {
    chunks.clear();
    (void)index.query(tid, 0, 1 << 29, chunks);
    chunks.clear();
    (void)index.query(tid, 16384 * 3 + 5, 16384 * 9, chunks);
  }
  (void)index.lastOffset(0);
  (void)index.lastOffset(1);
  (void)index.dataEnd();
  (void)index.totalReads();
  return 0;
}
