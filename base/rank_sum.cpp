// The Mann-Whitney rank-sum z-score declared in log10_math.h.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/log10_math.h"
#include "base/special_functions.h"

namespace {

constexpr int kExactLimit = 9;  // both samples this small: exact distribution

// Mid-p normal quantile of the observed statistic under every labelling of
// the sorted observations.
double exactZScore(int n1, int n2, const RankSumGroups& groups) {
  const int n = n1 + n2;
  std::vector<int> doubledRank;  // twice the mid-rank of each sorted position
  doubledRank.reserve(n);
  int64_t observed = -static_cast<int64_t>(n1) * (n1 + 1);
  int64_t before = 0, count1 = 0, count2 = 0;
  for (const auto& [c1, c2] : groups) {
    if (c1 < 0 || c2 < 0) return std::numeric_limits<double>::quiet_NaN();
    count1 += c1;
    count2 += c2;
    // Counts that disagree with n1 and n2 would overrun the position table.
    if (count1 > n1 || count2 > n2) return std::numeric_limits<double>::quiet_NaN();
    int64_t g = static_cast<int64_t>(c1) + c2;
    int64_t rank2 = 2 * before + g + 1;
    observed += c1 * rank2;
    doubledRank.insert(doubledRank.end(), g, static_cast<int>(rank2));
    before += g;
  }
  if (count1 != n1 || count2 != n2) return std::numeric_limits<double>::quiet_NaN();

  std::vector<char> label(n, 1);  // 0 = sample 1; the first arrangement is the smallest
  std::fill(label.begin(), label.begin() + n1, 0);
  std::vector<int64_t> histogram(2 * n1 * n2 + 1, 0);
  int64_t arrangements = 0;
  do {
    int64_t d = -static_cast<int64_t>(n1) * (n1 + 1);
    for (int i = 0; i < n; ++i) {
      if (label[i] == 0) d += doubledRank[i];
    }
    ++histogram[d];
    ++arrangements;
  } while (std::next_permutation(label.begin(), label.end()));

  int64_t below = 0;
  for (int64_t d = 0; d < observed; ++d) below += histogram[d];
  double p = static_cast<double>(2 * below + histogram[observed]) / static_cast<double>(arrangements);
  return -1.4142135623730951 * erfcinv(p);
}

}  // namespace

double rankSumZScore(const int* direction, int n1, int n2, const RankSumGroups& groups) {
  if (n1 <= 0 || n2 <= 0) return std::numeric_limits<double>::quiet_NaN();
  if (n1 <= kExactLimit && n2 <= kExactLimit) return exactZScore(n1, n2, groups);

  const int64_t a = n1, b = n2;
  __int128 d = -static_cast<__int128>(a) * (a + 1);
  // Cubes of merged cohort counts pass 2^63: the tie terms are kept in 128 bits.
  __int128 ties = 0;
  int64_t before = 0;
  for (const auto& [c1, c2] : groups) {
    const int64_t g = static_cast<int64_t>(c1) + c2;
    d += static_cast<__int128>(c1) * (2 * before + g + 1);
    ties += static_cast<__int128>(g) * (static_cast<__int128>(g) * g - 1);
    before += g;
  }
  const int64_t n = a + b;
  const __int128 f = static_cast<__int128>(n) * (static_cast<__int128>(n) * n - 1);
  if (ties == f) return 0.0;
  const __int128 centred = d - static_cast<__int128>(a) * b;
  const __int128 s = direction != nullptr ? *direction : centred;
  const int correction = (s > 0) - (s < 0);
  double variance = static_cast<double>(a) * static_cast<double>(b) * static_cast<double>(n + 1) *
                    static_cast<double>(1.0L - static_cast<long double>(ties) / static_cast<long double>(f)) / 3.0;
  return static_cast<double>(static_cast<long double>(centred - correction)) / std::sqrt(variance);
}
