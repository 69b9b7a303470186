/*
 * Exercises BGZF writing with compression handed to a thread pool, using the synchronous writer's
 * output as the reference. The tests compare file bytes or decompressed content, and check the
 * offsets passed to the callback by seeking to them in the finished file. They also cover changing
 * the mode between writes, copying compressed blocks from another file and a device that refuses
 * data. Each pool is declared before the handle that uses it, so the handle is destroyed first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/coop/thread_coop.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/scratch_dir.h"

namespace {

// A pool whose workers only serve tasks; joined at the end of the test.
class Pool {
 public:
  // The spawned functions are empty, so a worker has nothing of its own to do and is left to run
  // the tasks the handle submits.
  explicit Pool(int workers) {
    for (int i = 0; i < workers; ++i) pool_.spawn([] {});
  }
  ~Pool() { pool_.join(); }
  thread_coop* get() { return &pool_; }

 private:
  thread_coop pool_;
};

struct Calls {
  std::vector<std::pair<int64_t, int64_t>> seen;  // block-index offset, file virtual offset
};

// The user pointer is the one given to setAsync, so it must be a Calls that outlives the writer's
// use of the callback.
void record(void* user, int64_t blockIndexOffset, int64_t fileOffset) {
  static_cast<Calls*>(user)->seen.push_back({blockIndexOffset, fileOffset});
}

// Reads the limit through the user pointer on each call, so the int64_t must stay alive while the
// callback is installed. The second argument is ignored.
int64_t budget(void* user, int) { return *static_cast<int64_t*>(user); }

// Writes the reference file and returns its compressed bytes. Writers compared with it must use
// the same level, 6, or the bytes could differ.
std::string writeSync(const std::string& path, const std::string& data) {
  BGZFHandle w(openIOHandle(path.c_str(), "w"), 6);
  EXPECT_EQ(w.write(data.data(), data.size()), static_cast<int64_t>(data.size()));
  EXPECT_EQ(w.close(), 0);
  return slurp(path);
}

TEST(BGZFAsync, SameBytesAsSynchronousAndCallbacksInOrder) {
  ScratchDir dir;
  std::string data = sampleBytes(65280 * 23 + 1234, 17);
  std::string expected = writeSync(dir.file("sync.gz"), data);
  for (int workers : {1, 2}) {
    Pool pool(workers);
    Calls calls;
    std::string path = dir.file("async" + std::to_string(workers) + ".gz");
    BGZFHandle w(openIOHandle(path.c_str(), "w"), 6);
    ASSERT_EQ(w.setAsync(pool.get(), record, &calls, nullptr), 1);
    // Write in uneven chunks so blocks fill across calls.
    for (size_t at = 0; at < data.size();) {
      // 65280 is not a multiple of 10007, so the seventh write already straddles a block boundary:
      // 6 * 10007 = 60042 and 7 * 10007 = 70049.
      size_t n = std::min<size_t>(data.size() - at, 10007);
      ASSERT_EQ(w.write(data.data() + at, n), static_cast<int64_t>(n));
      at += n;
    }
    // While writing asynchronously the upper bits hold a block index, not a file position, because
    // the compressed sizes of blocks in flight are not yet known. Here that is 23 full blocks plus
    // 1234 pending bytes.
    int64_t pendingIndex = w.virtualOffset();
    EXPECT_EQ(pendingIndex, (int64_t{23} << 16) + 1234);
    int64_t tell = w.seek(0, 1);  // waits for the blocks in flight
    ASSERT_EQ(w.close(), 0) << w.errorString();
    EXPECT_EQ(slurp(path), expected) << workers;

    // 23 full blocks, the pending entry of the tell's sync, the last block
    // (where the tell said) and the pending entry of close's sync.
    ASSERT_EQ(calls.seen.size(), 26u);
    for (size_t i = 1; i < 24; ++i) EXPECT_LT(calls.seen[i - 1].second, calls.seen[i].second) << i;
    EXPECT_EQ(calls.seen[23], std::make_pair(pendingIndex, tell));
    EXPECT_EQ(calls.seen[24], calls.seen[23]);
    EXPECT_LT(calls.seen[24].second, calls.seen[25].second);
    BGZFHandle r(openIOHandle(path.c_str(), "r"), -1);
    for (auto [index, file] : calls.seen) {
      // Turns the block index and in-block offset back into a position in the uncompressed data.
      // An entry at the very end of the data must read nothing, hence the expected count of 0
      // below.
      size_t at = static_cast<size_t>(index >> 16) * BGZF_BLOCK_SIZE + (index & 0xffff);
      ASSERT_EQ(r.seek(file, 0), file);
      char c;
      ASSERT_EQ(r.read(&c, 1), at < data.size() ? 1 : 0);
      if (at < data.size()) {
        EXPECT_EQ(c, data[at]) << index;
      }
    }
  }
}

TEST(BGZFAsync, MemoryBudgetAndSwitchingBack) {
  ScratchDir dir;
  std::string data = sampleBytes(65280 * 9, 5);
  std::string expected = writeSync(dir.file("sync.gz"), data);
  Pool pool(2);
  int64_t bytes = 5 * 65536;  // five blocks in flight
  BGZFHandle w(openIOHandle(dir.file("a.gz").c_str(), "w"), 6);
  ASSERT_EQ(w.setAsync(pool.get(), nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(w.write(data.data(), 65280 * 4), 65280 * 4);
  // Swaps the callbacks in mid-stream; the user pointer now carries the budget. The three stages
  // write 4, 3 and 2 blocks, which together make up the 9 of the reference.
  ASSERT_EQ(w.setAsync(pool.get(), nullptr, &bytes, budget), 1);
  ASSERT_EQ(w.write(data.data() + 65280 * 4, 65280 * 3), 65280 * 3);
  ASSERT_EQ(w.setAsync(nullptr, nullptr, nullptr, nullptr), 1);  // synchronous again
  ASSERT_EQ(w.write(data.data() + 65280 * 7, 65280 * 2), 65280 * 2);
  ASSERT_EQ(w.close(), 0);
  EXPECT_EQ(slurp(dir.file("a.gz")), expected);
}

TEST(BGZFAsync, CopyFromIntoAnAsynchronousWriter) {
  ScratchDir dir;
  std::string part = sampleBytes(65280 * 3 + 50, 8);
  writeSync(dir.file("part.gz"), part);
  Pool pool(2);
  BGZFHandle w(openIOHandle(dir.file("out.gz").c_str(), "w"), 6);
  ASSERT_EQ(w.setAsync(pool.get(), nullptr, nullptr, nullptr), 1);
  // The extra 7 bytes leave a partly filled block when copyFrom starts, so pending data has to
  // reach the file ahead of the copied blocks.
  std::string lead = sampleBytes(65280 * 2 + 7, 9);
  ASSERT_EQ(w.write(lead.data(), lead.size()), static_cast<int64_t>(lead.size()));
  BGZFHandle src(openIOHandle(dir.file("part.gz").c_str(), "r"), -1);
  // A virtual offset with in-block part 0, placed 28 bytes before the file's end. That leaves out
  // BGZF's 28-byte end-of-file block, which would otherwise land in the middle of the output.
  int64_t end = int64_t{static_cast<int64_t>(slurp(dir.file("part.gz")).size()) - 28} << 16;
  ASSERT_EQ(w.copyFrom(&src, 0, end, nullptr), 0);
  ASSERT_EQ(w.write(lead.data(), 70000), 70000);
  ASSERT_EQ(w.close(), 0);
  BGZFHandle r(openIOHandle(dir.file("out.gz").c_str(), "r"), -1);
  // One byte more than the expected content, so surplus output would be read and fail the
  // comparison.
  std::string back(lead.size() + part.size() + 70001, '\0');
  int64_t n = 0, got;
  while ((got = r.read(back.data() + n, back.size() - n)) > 0) n += got;
  EXPECT_TRUE(back.substr(0, n) == lead + part + lead.substr(0, 70000));
}

// Writes to /dev/full fail with a no-space error, which here can arise after write has already
// queued the block.
TEST(BGZFAsync, FullDiskFailsWithoutHanging) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Pool pool(2);
  BGZFHandle w(openIOHandle("/dev/full", "w"), 1);
  ASSERT_EQ(w.setAsync(pool.get(), nullptr, nullptr, nullptr), 1);
  std::string data = sampleBytes(65280 * 12, 4);
  (void)w.write(data.data(), data.size());
  // The result of write is ignored because the failure may show up there or later; close must
  // report it in either case.
  EXPECT_EQ(w.close(), -1);
  EXPECT_NE(w.error() & BGZFHandle::kIOError, 0);
}

}  // namespace
