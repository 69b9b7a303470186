/*
 * Checks the BAQ engine against a slow reference and pins its quality-drop rule. One test builds
 * random reads from random genomes, runs baqForwardBackward and the long double model on the same
 * input, and compares state and quality base by base. The reference score stays untruncated so
 * that the test can tell a real mismatch from a score lying on an integer. The other test checks
 * baqQualityDrop on fixed values.
 */
#include "algo/qcal/baq.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The same HMM in long double without scaling: the reference the engine's
// scaled double passes must agree with.
struct Reference {
  std::vector<int32_t> state;
  std::vector<long double> score;  // -4.343 ln(1 - best / sum) + 0.499, before truncation
};

// Fills forward table f and backward table b over read base i and reference base k, both 1-based,
// with slots 0 match, 1 insertion, 2 deletion. Their product at a cell weighs that state for the
// base.
Reference longDoubleBaq(const AlignQualBase& p, const std::string& ref, const std::string& query,
                        const std::vector<uint8_t>& quals) {
  const int lr = static_cast<int>(ref.size()), lq = static_cast<int>(query.size());
  // The band is at least the length difference, so that the corner cell (lq, lr) stays inside it.
  int bw = std::max(std::min(p.bandWidth, std::max(lr, lq)), std::abs(lr - lq));
  using LD = long double;
  std::vector<std::vector<std::array<LD, 3>>> f(lq + 2, std::vector<std::array<LD, 3>>(lr + 2, {0, 0, 0}));
  auto b = f;
  const LD d = p.gapOpen, e = p.gapExtension, s = 1.0L / (2 * lq + 2);
  // Moves out of match or insertion carry the factor 1 - s, leaving s for ending there; a deletion
  // cannot end the read, so its two moves sum to 1 without it.
  const LD mMM = (1 - 2 * d) * (1 - s), mMI = d * (1 - s), mMD = d * (1 - s), mIM = (1 - e) * (1 - s),
           mII = e * (1 - s), mDM = 1 - e, mDD = e, bM = (1 - d) / lr, bI = d / lr;
  auto code = [](char c) { const char* acgt = "acgt"; const char* x = strchr(acgt, c | 0x20); return x && c ? int(x - acgt) : 4; };
  auto emit = [&](int i, int k) -> LD {
    const int r = code(ref[k - 1]), q = code(query[i - 1]);
    if (r > 3 || q > 3) return 1;
    // Qualities below 4 count as 4, an error rate of about 0.4.
    const LD eps = std::pow(10.0L, -std::max<int>(quals[i - 1], 4) / 10.0L);
    return r == q ? 1 - eps : eps * 0.33333333333L;
  };
  auto in = [&](int i, int k) { return k >= 1 && k <= lr && std::abs(k - i) <= bw; };
  for (int i = 1; i <= lq; ++i)
    for (int k = 1; k <= lr; ++k) {
      if (!in(i, k)) continue;
      if (i == 1) {
        f[i][k] = {emit(i, k) * bM, 0.25L * bI, 0};
        continue;
      }
      f[i][k][0] = emit(i, k) * (mMM * f[i - 1][k - 1][0] + mIM * f[i - 1][k - 1][1] + mDM * f[i - 1][k - 1][2]);
      f[i][k][1] = 0.25L * (mMI * f[i - 1][k][0] + mII * f[i - 1][k][1]);
      // Deletion reads the same row at k - 1, so k must ascend here and descend in the backward
      // pass.
      f[i][k][2] = in(i, k - 1) ? mMD * f[i][k - 1][0] + mDD * f[i][k - 1][2] : 0;
    }
  for (int k = 1; k <= lr; ++k)
    if (in(lq, k)) b[lq][k] = {s, s, 0};
  for (int i = lq - 1; i >= 1; --i)
    for (int k = lr; k >= 1; --k) {
      if (!in(i, k)) continue;
      const LD diag = in(i + 1, k + 1) ? emit(i + 1, k + 1) * b[i + 1][k + 1][0] : 0;
      const LD up = in(i + 1, k) ? b[i + 1][k][1] : 0;
      const LD right = in(i, k + 1) ? b[i][k + 1][2] : 0;
      b[i][k] = {diag * mMM + 0.25L * mMI * up + mMD * right, diag * mIM + 0.25L * mII * up,
                 i > 1 ? diag * mDM + mDD * right : 0};
    }
  Reference out;
  for (int i = 1; i <= lq; ++i) {
    LD sum = 0, best = 0;
    int32_t st = -1;
    for (int k = 1; k <= lr; ++k) {
      if (!in(i, k)) continue;
      for (int t = 0; t < 2; ++t) {
        const LD z = f[i][k][t] * b[i][k][t];
        // Strict comparison keeps the lowest k on a tie, and match before insertion.
        if (z > best) {
          best = z;
          // Zero-based reference index above two state bits: k = 13 as an insertion gives 12 << 2
          // | 1 = 49.
          st = (k - 1) << 2 | t;
        }
        sum += z;
      }
    }
    out.state.push_back(st);
    // Phred scale: a best share of 0.99 gives about 20.499, which truncates to 20. A share of 1
    // gives infinity, which the caller maps to 99.
    out.score.push_back(-4.343L * std::log(1 - best / sum) + 0.499L);
  }
  return out;
}

}  // namespace

TEST(Baq, AgreesWithALongDoubleForwardBackwardOnRandomReads) {
  std::mt19937 rng(20240613);
  AlignQualBase params;
  // Shared by all trials, so leftovers from a read of another length would show up as mismatches.
  CountScratch scratch;
  const char* letters = "ACGT";
  int compared = 0, boundary = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int readLength = 20 + static_cast<int>(rng() % 80);
    std::string genome;
    for (int i = 0; i < readLength + 40; ++i) genome += letters[rng() % 4];
    // The read: a stretch of the genome with substitutions, an indel now and then, an N.
    std::string read;
    for (int i = 10; static_cast<int>(read.size()) < readLength; ++i) {
      const unsigned r = rng() % 100;
      if (r < 3) read += letters[rng() % 4];  // substitution
      else if (r < 4) { read += genome[static_cast<size_t>(i)]; read += letters[rng() % 4]; }  // insertion
      else if (r < 5) continue;  // deletion
      else if (r < 6) read += 'N';
      else read += genome[static_cast<size_t>(i)];
    }
    // Sized from the read itself, since an insertion appends two letters and can overshoot
    // readLength by one.
    std::vector<uint8_t> quals(read.size());
    for (auto& q : quals) q = static_cast<uint8_t>(2 + rng() % 40);
    // Starts three bases before the read's first base and, without indels, ends three after its
    // last.
    const std::string ref = genome.substr(7, readLength + 6);
    std::vector<int32_t> state(read.size());
    std::vector<uint8_t> baq(read.size());
    baqForwardBackward(params, scratch, ref.data(), static_cast<int>(ref.size()), read.data(), quals.data(),
                       static_cast<int>(read.size()), state.data(), baq.data());
    const Reference want = longDoubleBaq(params, ref, read, quals);
    for (size_t i = 0; i < read.size(); ++i) {
      ++compared;
      EXPECT_EQ(state[i], want.state[i]) << trial << " " << i;
      const long double v = want.score[i];
      int q = std::isfinite(v) && v < 1e9 ? static_cast<int>(v) : 99;
      if (q > 100) q = 99;
      q = std::max(q, 4);
      // Truncation may go either way where the exact score is an integer to within rounding.
      if (std::fabs(v - std::round(v)) < 1e-9L) {
        ++boundary;
        EXPECT_LE(std::abs(baq[i] - q), 1);
      } else {
        EXPECT_EQ(baq[i], q) << trial << " " << i << " " << static_cast<double>(v);
      }
    }
  }
  EXPECT_GT(compared, 10000);
  // Keeps the one-off tolerance rare, so that it cannot hide a general disagreement.
  EXPECT_LT(boundary, compared / 100);
}

// State 12 << 2 means matched to reference index 12, the expected one here. The wrapped case is 2
// - 4 = 254 modulo 256; subtracting 254 from 2 in 8 bits gives the floor 4 again.
TEST(Baq, QualityDrops) {
  EXPECT_EQ(baqQualityDrop(30, 12 << 2, 12, 40, 4), 0);   // own match, BAQ above the quality
  EXPECT_EQ(baqQualityDrop(30, 12 << 2, 12, 20, 4), 10);  // own match, BAQ below it
  EXPECT_EQ(baqQualityDrop(30, 13 << 2, 12, 60, 4), 26);  // another state: down to the floor
  EXPECT_EQ(baqQualityDrop(30, 12 << 2 | 1, 12, 60, 4), 26);
  EXPECT_EQ(baqQualityDrop(2, -1, 12, 4, 4), 254);  // 8-bit arithmetic
  EXPECT_EQ(baqQualityDrop(4, -1, 12, 4, 4), 0);
}
