/*
 * Builds and edits byte maps that replace one quality by another: from fixed levels, from rows of
 * a table, or by merging neighbouring qualities of a histogram. A map has to be sized before rows
 * are parsed into it, and static levels act on the values it holds at that moment, so they come
 * after it is filled.
 */
#include "algo/qcal/quant_map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/string_util.h"

namespace {

constexpr int kRemapSize = 254;
constexpr int kMinLevelQual = 6;

double accuracy(int q) { return 1.0 - std::pow(10.0, -q / 10.0); }

}  // namespace

void QuantMap::resize(int32_t n) {
  map.assign(static_cast<size_t>(n), 0);
  counts.assign(static_cast<size_t>(n), 0);
}

void QuantMap::setIdentity(int32_t n) {
  resize(n);
  for (int32_t i = 0; i < n; ++i) map[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
}

// Qualities below 6 keep their value, and 6 serves as the lower neighbour until the first level.
// Others go to the neighbouring level nearer in accuracy, not in quality units: with levels 10 and
// 20, 12 (0.937) goes down to 10 and 13 (0.950) up to 20, as the midpoint is 0.945. From 20 up all
// become 20. With roundDown, 13 becomes 10 too.
std::vector<uint8_t> staticLevelRemap(std::vector<int32_t> levels, bool roundDown) {
  // Levels are kept inside the byte range that quality maps hold.
  for (int32_t& l : levels) l = std::clamp(l, 0, kRemapSize - 1);
  std::vector<uint8_t> r(kRemapSize);
  for (int q = 0; q < kRemapSize; ++q) r[static_cast<size_t>(q)] = static_cast<uint8_t>(q);
  if (levels.empty()) return r;
  if (levels.size() == 1) {
    for (int q = kMinLevelQual; q < kRemapSize; ++q) r[static_cast<size_t>(q)] = static_cast<uint8_t>(levels[0]);
    return r;
  }
  std::sort(levels.begin(), levels.end());
  int a = kMinLevelQual;
  for (int32_t b : levels) {
    for (int q = std::max(a, kMinLevelQual); q < b; ++q) {
      const bool up = !roundDown && accuracy(q) - accuracy(a) > accuracy(b) - accuracy(q);
      r[static_cast<size_t>(q)] = static_cast<uint8_t>(up ? b : a);
    }
    a = b;
  }
  for (int q = std::max(a, kMinLevelQual); q < kRemapSize; ++q) r[static_cast<size_t>(q)] = static_cast<uint8_t>(a);
  return r;
}

void QuantMap::applyStaticLevels(const std::vector<int32_t>& levels, bool roundDown) {
  if (levels.empty()) return;
  const std::vector<uint8_t> r = staticLevelRemap(levels, roundDown);
  // The levels are looked up by the map's value, not its index, so they stack on a quantization
  // already there; 254 and 255 lie past the remap and stay.
  for (uint8_t& v : map) v = v < kRemapSize ? r[v] : v;
}

bool QuantMap::parseTableRow(const char* line) {
  std::vector<std::string> f;
  splitString(line, "\t", f);
  if (f.size() != 3) {
    fprintf(stderr, "Error: there should be 3 tokens in this line: %s\n", line);
    return false;
  }
  const int level = atoi(f[0].c_str());
  if (level < 0) {
    fprintf(stderr, "Error: wrong format for quality table in this line: %s\n", line);
    return false;
  }
  if (level >= entries()) {
    fprintf(stderr, "Error: the quantization level %d exceeds the maximum %d in this line: %s\n", level, entries(),
            line);
    return true;
  }
  map[static_cast<size_t>(level)] = static_cast<uint8_t>(atoi(f[2].c_str()));
  counts[static_cast<size_t>(level)] = atol(f[1].c_str());
  return true;
}

QuantMap QuantMap::quantizeHistogram(const std::vector<int64_t>& histogram, int32_t levels, int32_t floor,
                                     int32_t maxQ) {
  struct Interval {
    int first;
    int end;  // exclusive
    int64_t n;
    int64_t e;
    double rate;  // log10 error rate
  };
  const int size = static_cast<int>(histogram.size());
  std::vector<Interval> leaves;
  for (int i = 0; i < size; ++i) {
    const int64_t n = histogram[static_cast<size_t>(i)];
    leaves.push_back({i, i + 1, n, static_cast<int64_t>(static_cast<double>(n) * std::pow(10.0, -i / 10.0)),
                      -i / 10.0});
  }
  std::vector<Interval> list = leaves;
  const size_t wanted = static_cast<size_t>(std::max(levels, 1));
  while (list.size() > wanted) {
    double bestPenalty = DBL_MAX;
    size_t best = 0;
    Interval bestMerged{};
    for (size_t p = 0; p + 1 < list.size(); ++p) {
      const Interval& a = list[p];
      const Interval& b = list[p + 1];
      Interval m{a.first, b.end, a.n + b.n, a.e + b.e, 0.0};
      double penalty = 0.0;
      // A pair without observations costs nothing, so empty neighbours merge before any pair with
      // a positive penalty.
      if (m.n != 0) {
        // One is added to both counts so the logarithm never sees zero. For 1000 observations each
        // at 20 and 21, e is 10 + 7, the rate log10(18 / 2001) = -2.046 and the penalty about 46 +
        // 54 = 100; the merged pair would become quality 20.
        m.rate = std::log10(static_cast<double>(m.e + 1) / static_cast<double>(m.n + 1));
        for (int k = std::max(a.first, floor + 1); k < m.end; ++k)
          penalty += static_cast<double>(leaves[static_cast<size_t>(k)].n) * std::fabs(leaves[static_cast<size_t>(k)].rate - m.rate);
      }
      if (penalty < bestPenalty) {
        bestPenalty = penalty;
        best = p;
        bestMerged = m;
      }
    }
    list[best] = bestMerged;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  QuantMap out;
  out.resize(size);
  // A quality left alone keeps its value even if above maxQ; an empty merged interval takes maxQ,
  // since its rate was never computed.
  for (const Interval& iv : list) {
    int q;
    if (iv.end - iv.first == 1)
      q = iv.first;
    else if (iv.n == 0)
      q = maxQ;
    else
      q = std::clamp(static_cast<int>(std::lround(-10.0 * iv.rate)), 1, maxQ);
    for (int k = iv.first; k < iv.end; ++k) {
      out.map[static_cast<size_t>(k)] = static_cast<uint8_t>(q);
      out.counts[static_cast<size_t>(k)] = histogram[static_cast<size_t>(k)];
    }
  }
  return out;
}
