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
    for (size_t q = 0; q < kQualToErrorProbEntries; ++q) {
      double e = errorProb(static_cast<int>(q));
      Tables<double>::qualToErrorProb[q] = e;
      Tables<float>::qualToErrorProb[q] = static_cast<float>(e);
    }
    for (int hi = 0; hi <= 254; ++hi) {
      for (int lo = 0; lo <= hi; ++lo) {
        double sum = errorProb(lo) + errorProb(hi);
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
