// Phred-scaled probability tables of the pair-HMM, in double and in float:
// qualToErrorProbTable<T>[q] = 10^(-q/10) for q = 0..127, and
// matchToMatchProbTable<T>[max * (max + 1) / 2 + min] = 1 - (10^(-min/10) +
// 10^(-max/10)) for 0 <= min <= max <= 254, or 0 when that sum reaches 1.
// Filled before main; read-only afterwards.
#pragma once

#include <cstddef>

inline constexpr size_t kQualToErrorProbEntries = 128;
inline constexpr size_t kMatchToMatchProbEntries = 255 * 256 / 2;

namespace phred_detail {
template <typename T>
struct Tables {
  static T qualToErrorProb[kQualToErrorProbEntries];
  static T matchToMatchProb[kMatchToMatchProbEntries];
};
template <> double Tables<double>::qualToErrorProb[kQualToErrorProbEntries];
template <> double Tables<double>::matchToMatchProb[kMatchToMatchProbEntries];
template <> float Tables<float>::qualToErrorProb[kQualToErrorProbEntries];
template <> float Tables<float>::matchToMatchProb[kMatchToMatchProbEntries];
}  // namespace phred_detail

template <typename T>
inline constexpr const T (&qualToErrorProbTable)[kQualToErrorProbEntries] =
    phred_detail::Tables<T>::qualToErrorProb;

template <typename T>
inline constexpr const T (&matchToMatchProbTable)[kMatchToMatchProbEntries] =
    phred_detail::Tables<T>::matchToMatchProb;
