// One calibration cell and its Bayesian empirical quality.
#pragma once

#include <cstdint>

inline constexpr double kErrorScale = 16777216.0;  // errors are fixed point with 24 fraction bits
inline constexpr int kMaxRecalQual = 93;

// 32 bytes, the layout partial count files store.
struct QCalDataUnit {
  double reportedQuality = 0.0;  // claimed quality: the table's estimate or the quality itself
  double empiricalCache = -1.0;  // last estimate; -1 when not computed
  int64_t observations = 0;
  uint64_t errors = 0;  // error count x 2^24, rounded to nearest

  // reportedQuality by atof, observations by atol, errors as rint(atof x 2^24).
  void parseCounts(const char* reported, const char* observationsText, const char* errorsText);
  // The most probable quality 0..60 under the prior centred on priorQuality,
  // capped at maxQ; also stored in empiricalCache.
  double empiricalQuality(double maxQ, double priorQuality);
  // observations x 10^(-q/10).
  double expectedErrors(int quality) const;
  // Adds other into this cell; an empty cell takes other's reported quality,
  // otherwise the reported quality becomes the observation-weighted mean of
  // the two error probabilities, in Phred.
  void mergeFrom(const QCalDataUnit& other);
  double errorCount() const { return static_cast<double>(errors) / kErrorScale; }
};
static_assert(sizeof(QCalDataUnit) == 32);

// priorTable[min(|trunc(a - b)|, 40)].
double priorWeight(double a, double b);
