#include "algo/qcal/qcal_data_unit.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "algo/qcal/recal_tables.h"
#include "base/log10_math.h"
#include "base/phred_tables.h"

void QCalDataUnit::parseCounts(const char* reported, const char* observationsText, const char* errorsText) {
  reportedQuality = atof(reported);
  empiricalCache = -1.0;
  observations = atol(observationsText);
  const double e = std::rint(atof(errorsText) * kErrorScale);
  // A negative or huge count from a foreign file must not be undefined behaviour.
  errors = e > 0 && e < 1.8e19 ? static_cast<uint64_t>(e) : 0;
}

double priorWeight(double a, double b) {
  const double d = std::fabs(std::trunc(a - b));
  return priorTable[d >= kPriorTableMax || std::isnan(d) ? kPriorTableMax : static_cast<int>(d)];
}

double QCalDataUnit::empiricalQuality(double maxQ, double priorQuality) {
  constexpr int64_t kLargest = 2147483646;
  double n = static_cast<double>(observations) + 2;
  double k = std::floor(static_cast<double>(errors) / kErrorScale + 0.5) + 1;
  if (observations >= kLargest - 1) {
    k = std::trunc(k * static_cast<double>(kLargest) / n + 0.5);
    n = static_cast<double>(kLargest);
  }
  // Counts outside int (a foreign table) make the binomial term NaN, which
  // the likelihood check below turns into the lowest score.
  const bool fits = n >= 0 && k >= 0 && n <= kLargest && k <= kLargest;
  const int ni = fits ? static_cast<int>(n) : 0;
  const int ki = fits ? static_cast<int>(k) : 1;
  const double c = log10BinomialCoefficient(ni, ki);
  double best = -DBL_MAX;
  int bestQ = 0;
  for (int i = 0; i <= kLogTableMaxQual; ++i) {
    double likelihood = errorLogTable[i] * k + c + correctLogTable[i] * (n - k);
    if (!std::isfinite(likelihood)) likelihood = -DBL_MAX;
    const double posterior = priorWeight(i, priorQuality) + likelihood;
    if (posterior > best) {
      best = posterior;
      bestQ = i;
    }
  }
  empiricalCache = std::min(maxQ, static_cast<double>(bestQ));
  return empiricalCache;
}

double QCalDataUnit::expectedErrors(int quality) const {
  return static_cast<double>(observations) * qualToErrorProbTable<double>[quality];
}

void QCalDataUnit::mergeFrom(const QCalDataUnit& other) {
  if (observations == 0) {
    observations = other.observations;
    errors = other.errors;
    reportedQuality = other.reportedQuality;
    return;
  }
  const double nt = static_cast<double>(observations);
  const double ns = static_cast<double>(other.observations);
  reportedQuality = -10.0 * std::log10((powerOfTen(-reportedQuality / 10.0) * nt +
                                        powerOfTen(-other.reportedQuality / 10.0) * ns) / (nt + ns));
  observations += other.observations;
  errors += other.errors;
}
