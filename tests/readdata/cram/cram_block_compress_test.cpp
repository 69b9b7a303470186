// The adaptive choice of block compression method.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "readdata/cram/cram_io.h"

namespace {

// Each constant is a single bit, shifted by the method number, so that a set of candidates is
// built with |.
constexpr int kRle = 1 << kCramGzipRle, kGz = 1 << kCramGzip, kR0 = 1 << kCramRans0, kR1 = 1 << kCramRans1,
              kBz = 1 << kCramBzip2, kXz = 1 << kCramLzma;

// Holds a CramFd for the length of a scope. The level set here is the file's own, apart from the
// level passed to cram_block_compress.
struct Fd {
  CramFd* fd = new CramFd();
  explicit Fd(int level) { fd->level = level; }
  ~Fd() { delete fd; }
};

// Quality-like bytes: rANS beats gzip on them.
std::vector<uint8_t> qualities(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  // The bytes run from 35 to 66: one of three low values, raised by up to 29 for about one byte in
  // eight.
  for (auto& x : b) x = static_cast<uint8_t>('#' + rng() % 3 + (rng() % 8 == 0 ? rng() % 30 : 0));
  return b;
}

// The caller frees the block. Both sizes are set by hand to the same count, since the block still
// holds plain bytes.
CramBlock* blockOf(const std::vector<uint8_t>& data) {
  CramBlock* b = cram_block_new(kCramExternal, 12);
  EXPECT_EQ(cram_block_append(b, data.data(), static_cast<int64_t>(data.size())), 0);
  b->uncompressedSize = b->compressedSize = static_cast<int32_t>(data.size());
  return b;
}

// Fresh metrics have one trial left and 50 blocks until the next cycle. So block 0 is a trial, a
// cycle of two trials starts at block 50, and the next cycle starts 51 blocks later, at 101.
TEST(CramAdaptive, TrialCyclesRunOnTwoBlocksInFiftyOne) {
  Fd fd(5);
  CramBlockMetrics* m = cram_metrics_new();
  EXPECT_EQ(m->trial, 1);
  EXPECT_EQ(m->nextTrial, 50);
  std::vector<int> trials;
  int64_t sizesBefore50[kCandidates] = {};
  for (int i = 0; i < 105; ++i) {
    const std::vector<uint8_t> data = qualities(4000, static_cast<unsigned>(i));
    CramBlock* b = blockOf(data);
    int64_t before[kCandidates];
    memcpy(before, m->sizes, sizeof before);
    if (i == 50) memcpy(sizesBefore50, m->sizes, sizeof before);
    ASSERT_EQ(cram_block_compress(fd.fd, b, m, kGz | kR0 | kR1, 5), 0);
    // A trial changes the size sums and other blocks leave them alone, which is how the test tells
    // the two apart.
    if (memcmp(before, m->sizes, sizeof before) != 0) trials.push_back(i);
    EXPECT_EQ(b->method, kCramRans0) << i;  // RANS1 is stored as RANS0 too
    if (i == 50) {
      // A new cycle halves the sums before adding the trial's sizes.
      int64_t gz = 0;
      // The same bytes compressed alone give the size that gzip must have added. Just the length
      // is wanted, so the buffer is freed at once.
      free(cram_compress_buffer(data.data(), 4000, &gz, kCramGzip, 5, Z_FILTERED));
      // The sum is exact, without the 2% that a decision at level 5 adds to gzip, because one
      // trial of this cycle is still to come.
      EXPECT_EQ(m->sizes[kCandGzip], sizesBefore50[kCandGzip] / 2 + gz);
      EXPECT_EQ(m->trial, 1);
    }
    cram_block_free(b);
  }
  EXPECT_EQ(trials, (std::vector<int>{0, 50, 51, 101, 102}));
  EXPECT_EQ(m->sizes[kCandGzipRle], 0);  // not in the set: nothing recorded
  // Three cycles are too few for a candidate to reach the fifth loss, at which it would be
  // dropped.
  EXPECT_EQ(m->revisedMethods, kGz | kR0 | kR1);
  free(m);
}

TEST(CramAdaptive, RunLengthGzipIsStoredAsGzipAndKeptAtTheFileLevel) {
  Fd fd(7);
  CramBlockMetrics* m = cram_metrics_new();
  std::vector<uint8_t> runs;
  // The runs are 50 to 62 bytes long and cycle through four letters, 22385 bytes in all.
  for (int r = 0; r < 400; ++r) runs.insert(runs.end(), 50 + r % 13, static_cast<uint8_t>('A' + r % 4));
  CramBlock* first = blockOf(runs);
  ASSERT_EQ(cram_block_compress(fd.fd, first, m, kRle, 7), 0);
  EXPECT_EQ(first->method, kCramGzip);
  EXPECT_EQ(m->method, kCramGzip);
  EXPECT_EQ(m->strategy, Z_RLE);
  // The next block is no trial: gzip, run-length strategy, the given level.
  CramBlock* next = blockOf(runs);
  ASSERT_EQ(cram_block_compress(fd.fd, next, m, kRle, 7), 0);
  int64_t length = 0;
  uint8_t* expected = cram_compress_buffer(runs.data(), static_cast<int64_t>(runs.size()), &length, kCramGzip, 7, Z_RLE);
  // A wrong length ends the test here, so that memcmp below stays inside both buffers.
  ASSERT_EQ(next->compressedSize, length);
  EXPECT_EQ(memcmp(next->data, expected, static_cast<size_t>(length)), 0);
  free(expected);
  cram_block_free(first);
  cram_block_free(next);
  free(m);
}

// cram_metrics_decide adds the penalties to the sums in place and picks the smallest result, so
// each case lists the sums expected afterwards as well as the winner. Fractions are cut off: at
// level 1 gzip's 970 plus 4% is 1008.8, kept as 1008, and loses to 1000.
TEST(CramAdaptive, DecisionPenaltiesTiesAndRemoval) {
  struct Case {
    const char* what;
    int level;
    int set;
    int64_t sizes[kCandidates];  // GZIP_RLE, GZIP, RANS0, RANS1, BZIP2, LZMA
    int method, strategy;
    int64_t after[kCandidates];
  };
  const Case cases[] = {
      {"level 3: gzip pays 4%", 3, kGz | kR0, {0, 1000, 1030, 0, 0, 0}, kCramRans0, Z_FILTERED, {0, 1040, 1030, 0, 0, 0}},
      {"level 5: gzip pays 2%", 5, kGz | kR0, {0, 1000, 1030, 0, 0, 0}, kCramGzip, Z_FILTERED, {0, 1020, 1030, 0, 0, 0}},
      {"level 7: no penalty", 7, kGz | kR0, {0, 1000, 1001, 0, 0, 0}, kCramGzip, Z_FILTERED, {0, 1000, 1001, 0, 0, 0}},
      {"level 2 table", 2, kR1 | kBz | kXz, {0, 0, 0, 1000, 1000, 1000}, kCramRans1, Z_FILTERED, {0, 0, 0, 1020, 1080, 1100}},
      {"level 6 table", 6, kR1 | kBz | kXz, {0, 0, 0, 1000, 1000, 1000}, kCramRans1, Z_FILTERED, {0, 0, 0, 1010, 1030, 1050}},
      {"ties: the earlier candidate", 9, kRle | kGz | kR0 | kR1 | kBz | kXz, {700, 700, 700, 700, 700, 700}, kCramGzip, Z_RLE,
       {700, 700, 700, 700, 700, 700}},
      {"ties without GZIP_RLE", 9, kR0 | kR1, {1, 1, 500, 500, 1, 1}, kCramRans0, Z_FILTERED, {1, 1, 500, 500, 1, 1}},
      {"GZIP_RLE never penalised", 1, kRle | kGz, {1000, 970, 0, 0, 0, 0}, kCramGzip, Z_RLE, {1000, 1008, 0, 0, 0, 0}},
      {"RANS0 never penalised", 1, kR0 | kR1, {0, 0, 1010, 995, 0, 0}, kCramRans0, Z_FILTERED, {0, 0, 1010, 1014, 0, 0}},
  };
  for (const Case& c : cases) {
    // Zeroed for each case, so that losses and excess from one case cannot influence the next.
    CramBlockMetrics m{};
    m.revisedMethods = c.set;
    memcpy(m.sizes, c.sizes, sizeof m.sizes);
    cram_metrics_decide(&m, c.level);
    EXPECT_EQ(m.method, c.method) << c.what;
    EXPECT_EQ(m.strategy, c.strategy) << c.what;
    // Sums of candidates outside the set must stay as they were, such as the 1s in the tie without
    // GZIP_RLE.
    for (int k = 0; k < kCandidates; ++k) EXPECT_EQ(m.sizes[k], c.after[k]) << c.what << " candidate " << k;
  }

  // A loser by 10% is dropped at the fifth loss: losses 4 and 5 add 0.1 each.
  CramBlockMetrics m{};
  m.revisedMethods = kGz | kR0;
  for (int round = 1; round <= 5; ++round) {
    m.sizes[kCandGzip] = 1100;
    m.sizes[kCandRans0] = 1000;
    cram_metrics_decide(&m, 9);
    EXPECT_EQ(m.method, kCramRans0);
    EXPECT_EQ(m.losses[kCandGzip], round);
    EXPECT_EQ((m.revisedMethods & kGz) != 0, round < 5) << round;
  }
  // The first three losses add nothing to the excess, so five rounds give 0.1 + 0.1.
  EXPECT_NEAR(m.excess[kCandGzip], 0.2, 1e-9);
  EXPECT_EQ(m.losses[kCandRans0], 0);
  // A method in the set that later wins is reset.
  m.revisedMethods |= kGz;
  // The bit had to be put back first: round 5 removed it, and a candidate outside the set does not
  // win however small its sum.
  m.sizes[kCandGzip] = 10;
  cram_metrics_decide(&m, 9);
  EXPECT_EQ(m.method, kCramGzip);
  EXPECT_EQ(m.losses[kCandGzip], 0);
  EXPECT_EQ(m.excess[kCandGzip], 0);

  // Nothing to choose from keeps the blocks valid with plain gzip.
  CramBlockMetrics none{};
  none.revisedMethods = kRle;
  none.sizes[kCandGzipRle] = INT32_MAX;
  cram_metrics_decide(&none, 9);
  EXPECT_EQ(none.method, kCramGzip);
}

TEST(CramAdaptive, LevelZeroAndNoMethodsStayRaw) {
  Fd fd(0);
  CramBlockMetrics* m = cram_metrics_new();
  // A level of 0 or an empty set is each enough to keep the block RAW. Both passes share m, so a
  // trial spent by either would show below.
  for (auto [methods, level] : {std::pair{kGz | kR0, 0}, std::pair{0, 5}}) {
    CramBlock* b = blockOf(qualities(1000, 1));
    ASSERT_EQ(cram_block_compress(fd.fd, b, m, methods, level), 0);
    EXPECT_EQ(b->method, kCramRaw);
    EXPECT_EQ(b->compressedSize, 1000);
    cram_block_free(b);
  }
  EXPECT_EQ(m->trial, 1);  // no trial was spent
  free(m);
  // Verbose names the winner.
  fd.fd->verbose = 1;
  CramBlock* b = blockOf(qualities(1000, 2));
  testing::internal::CaptureStderr();
  // Without metrics the set is used directly, and the level passed, 5, applies although the file's
  // level is 0.
  ASSERT_EQ(cram_block_compress(fd.fd, b, nullptr, kGz, 5), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Compressed block ID 12 from 1000 to " + std::to_string(b->compressedSize) + " by method GZIP\n");
  cram_block_free(b);
}

}  // namespace
