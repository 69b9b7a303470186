// One-dimensional minimisation (or maximisation) on an interval by Brent's
// method: golden-section search combined with parabolic interpolation.
#pragma once

#include <functional>
#include <utility>

class BrentOptimizer {
 public:
  // maxIterations below 1 means no limit.
  BrentOptimizer(int maxIterations, double relativeThreshold, double absoluteThreshold)
      : maxIterations_(maxIterations),
        relativeThreshold_(relativeThreshold),
        absoluteThreshold_(absoluteThreshold) {}
  virtual ~BrentOptimizer() = default;

  // Searches [min(lo, hi), max(lo, hi)] from start; returns the best point
  // evaluated and f's own value there (the first of equal values). Stops at
  // Brent's criterion or the iteration limit, neither being an error. An empty
  // f throws std::bad_function_call.
  std::pair<double, double> optimize(const std::function<double(double)>& f, bool minimize,
                                     double lo, double hi, double start) const;

 private:
  int maxIterations_;
  double relativeThreshold_;
  double absoluteThreshold_;
};
