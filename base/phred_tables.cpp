#include "base/phred_tables.h"

#include <cmath>

namespace phred_detail {
template <> double Tables<double>::qualToErrorProb[kQualToErrorProbEntries] = {};
template <> double Tables<double>::matchToMatchProb[kMatchToMatchProbEntries] = {};
template <> float Tables<float>::qualToErrorProb[kQualToErrorProbEntries] = {};
template <> float Tables<float>::matchToMatchProb[kMatchToMatchProbEntries] = {};
}  // namespace phred_detail

namespace {

// Values are computed in double; the float tables hold them rounded once.
double errorProb(int q) { return std::pow(10.0, -q / 10.0); }

struct Fill {
  Fill() {
    using phred_detail::Tables;
    // One pow per quality: every process pays for this before main.
    double error[255];
    for (int q = 0; q <= 254; ++q) error[q] = errorProb(q);
    for (size_t q = 0; q < kQualToErrorProbEntries; ++q) {
      double e = error[q];
      Tables<double>::qualToErrorProb[q] = e;
      Tables<float>::qualToErrorProb[q] = static_cast<float>(e);
    }
    for (int hi = 0; hi <= 254; ++hi) {
      for (int lo = 0; lo <= hi; ++lo) {
        double sum = error[lo] + error[hi];
        double v = sum >= 1 ? 0.0 : 1 - sum;
        size_t i = static_cast<size_t>(hi) * (hi + 1) / 2 + lo;
        Tables<double>::matchToMatchProb[i] = v;
        Tables<float>::matchToMatchProb[i] = static_cast<float>(v);
      }
    }
  }
};

// Before any other start-up code, which may already read them.
__attribute__((init_priority(1010))) Fill fill;

}  // namespace
