/*
 * Collapses two samples into ascending groups of tied values, each holding its count from either
 * sample, and scores them with rankSumZScore. The ordered map does the sorting, so the values must
 * not include NaN.
 */
#include "algo/onco/core/rank_sum_score.h"

#include <map>
#include <utility>

#include "base/log10_math.h"

int somavixRankSumDirection = -1;

double rankSumTest(int& direction, const std::vector<double>& first, const std::vector<double>& second) {
  std::map<double, std::pair<int32_t, int32_t>> counts;
  for (double v : first) ++counts[v].first;
  for (double v : second) ++counts[v].second;
  RankSumGroups groups;
  groups.reserve(counts.size());
  for (const auto& [value, c] : counts) groups.push_back(c);
  return rankSumZScore(&direction, static_cast<int>(first.size()), static_cast<int>(second.size()), groups);
}
