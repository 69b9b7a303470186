// rANS order 0 and 1 against zlib (deflate level 5, inflate) on the quality
// and base blocks of a samtools-written CRAM, in one run: MB/s of
// uncompressed bytes, compressed sizes, and the decode ratio to inflate.
//
// The CRAM is made from demo/reads.bam without a reference (so its bases sit
// in their own blocks); QV_BENCH_BAM and QV_BENCH_REPEAT override the input
// and the timing repetitions (the fastest counts).
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_cram_codec
//   build/release/bench/bench_cram_codec
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "readdata/cram/cram_io.h"
#include "readdata/cram/rANS_static.h"
#include "tests/readdata/cram/cram_walk.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The fastest of repeat runs: on a shared machine the minimum is the run
// least disturbed by other work.
double seconds(const std::function<void()>& fn, int repeat) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The decompressed external blocks of one content id, one entry per block.
std::vector<Bytes> blocksOf(const std::string& cram, int contentId) {
  std::vector<Bytes> blocks;
  CramFd* fd = cram_open_file(cram.c_str(), "rb");
  if (fd == nullptr) return blocks;
  WalkResult r = walkCram(fd, [&](const WalkedContainer&, const CramBlock& b) {
    if (b.contentType == kCramExternal && b.contentId == contentId) blocks.emplace_back(b.data, b.data + b.uncompressedSize);
  });
  if (!r.error.empty()) fprintf(stderr, "bench_cram_codec: %s: %s\n", cram.c_str(), r.error.c_str());
  (void)cram_close_file(fd);
  return blocks;
}

struct Row {
  const char* codec;
  double compressMBs, decompressMBs;
  size_t packedBytes;
};

void measure(const char* name, const std::vector<Bytes>& blocks, int repeat) {
  size_t raw = 0;
  for (const Bytes& b : blocks) raw += b.size();
  const double mb = static_cast<double>(raw) / 1e6;
  std::vector<Row> rows;
  for (int order : {0, 1}) {
    std::vector<Bytes> packed(blocks.size());
    Row row{order == 0 ? "rANS order 0" : "rANS order 1", 0, 0, 0};
    row.compressMBs = mb / seconds([&] {
      for (size_t i = 0; i < blocks.size(); ++i) {
        uint32_t n = 0;
        uint8_t* out = rans_compress_order(blocks[i].data(), static_cast<uint32_t>(blocks[i].size()), &n, order);
        packed[i].assign(out, out + n);
        free(out);
      }
    }, repeat);
    for (const Bytes& p : packed) row.packedBytes += p.size();
    row.decompressMBs = mb / seconds([&] {
      for (const Bytes& p : packed) {
        uint32_t n = 0;
        free(rans_uncompress_any(p.data(), static_cast<uint32_t>(p.size()), &n));
      }
    }, repeat);
    rows.push_back(row);
  }
  {
    std::vector<Bytes> packed(blocks.size());
    Row row{"zlib level 5", 0, 0, 0};
    row.compressMBs = mb / seconds([&] {
      for (size_t i = 0; i < blocks.size(); ++i) {
        uLongf n = compressBound(blocks[i].size());
        packed[i].resize(n);
        compress2(packed[i].data(), &n, blocks[i].data(), blocks[i].size(), 5);
        packed[i].resize(n);
      }
    }, repeat);
    for (const Bytes& p : packed) row.packedBytes += p.size();
    Bytes out;
    row.decompressMBs = mb / seconds([&] {
      for (size_t i = 0; i < blocks.size(); ++i) {
        out.resize(blocks[i].size());
        uLongf n = out.size();
        uncompress(out.data(), &n, packed[i].data(), packed[i].size());
      }
    }, repeat);
    rows.push_back(row);
  }
  printf("\n%s: %zu blocks, %zu bytes\n", name, blocks.size(), raw);
  printf("%-14s %12s %12s %12s %16s\n", "codec", "comp MB/s", "decomp MB/s", "bytes", "decode/inflate");
  for (const Row& r : rows)
    printf("%-14s %12.1f %12.1f %12zu %16.2f\n", r.codec, r.compressMBs, r.decompressMBs, r.packedBytes,
           r.decompressMBs / rows.back().decompressMBs);
}

}  // namespace

int main() {
  const char* bamEnv = getenv("QV_BENCH_BAM");
  const std::string bam = bamEnv ? bamEnv : std::string(QV_SOURCE_DIR) + "/demo/reads.bam";
  const char* repeatEnv = getenv("QV_BENCH_REPEAT");
  const int repeat = repeatEnv ? atoi(repeatEnv) : 15;
  std::string tmpl = (fs::temp_directory_path() / "qvbench.XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::string cram = tmpl + "/input.cram";
  const std::string cmd = "samtools view -C --output-fmt-option version=3.0 --output-fmt-option no_ref=1 -o " + cram +
                          " " + bam;
  if (std::system(cmd.c_str()) != 0) {
    fprintf(stderr, "bench_cram_codec: failed: %s\n", cmd.c_str());
    fs::remove_all(tmpl);
    return 1;
  }
  measure("qualities (QS, content id 12)", blocksOf(cram, 12), repeat);
  measure("bases (BB, content id 37)", blocksOf(cram, 37), repeat);
  fs::remove_all(tmpl);
  return 0;
}
