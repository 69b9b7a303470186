#include "base/brent_optimizer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double kGolden = 0.3819659948348999;  // (3 - sqrt(5)) / 2

// Equal within one unit in the last place, by the bit patterns; across the
// sign, the distances of both patterns from their zeros add up.
bool equalWithinUlp(double x, double y) {
  int64_t xi, yi;
  std::memcpy(&xi, &x, sizeof xi);
  std::memcpy(&yi, &y, sizeof yi);
  if ((xi < 0) == (yi < 0)) {
    uint64_t diff = xi > yi ? static_cast<uint64_t>(xi) - static_cast<uint64_t>(yi)
                            : static_cast<uint64_t>(yi) - static_cast<uint64_t>(xi);
    return diff <= 1;
  }
  const uint64_t magnitude = 0x7fffffffffffffffULL;
  uint64_t dx = static_cast<uint64_t>(xi) & magnitude;
  uint64_t dy = static_cast<uint64_t>(yi) & magnitude;
  return dx <= 1 && dy <= 1 - dx;
}

}  // namespace

std::pair<double, double> BrentOptimizer::optimize(const std::function<double(double)>& f,
                                                   bool minimize, double lo, double hi,
                                                   double start) const {
  double a = std::min(lo, hi);
  double b = std::max(lo, hi);
  double x = start, w = start, v = start;
  double d = 0, e = 0;
  const double fStart = f(x);
  double fx = minimize ? fStart : -fStart;
  double fv = fx, fw = fx;

  double bestPoint = x, bestValue = fStart;
  auto consider = [&](double point, double value) {
    if (minimize ? value < bestValue : value > bestValue) {
      bestPoint = point;
      bestValue = value;
    }
  };

  for (int64_t iteration = 0;;) {
    const double m = 0.5 * (a + b);
    const double tol1 = relativeThreshold_ * std::fabs(x) + absoluteThreshold_;
    const double tol2 = 2 * tol1;
    if (std::fabs(x - m) <= tol2 - 0.5 * (b - a)) break;

    bool parabolic = false;
    if (std::fabs(e) > tol1) {
      double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2 * (q - r);
      if (q > 0) {
        p = -p;
      } else {
        q = -q;
      }
      r = e;
      e = d;
      if (p > q * (a - x) && p < q * (b - x) && std::fabs(p) < std::fabs(0.5 * q * r)) {
        parabolic = true;
        d = p / q;
        double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = x <= m ? tol1 : -tol1;
      }
    }
    if (!parabolic) {
      e = x < m ? b - x : a - x;
      d = kGolden * e;
    }

    double u;
    if (std::fabs(d) >= tol1) {
      u = x + d;
    } else {
      u = d >= 0 ? x + tol1 : x - tol1;
    }
    const double fuOwn = f(u);
    const double fu = minimize ? fuOwn : -fuOwn;
    consider(u, fuOwn);

    if (fu <= fx) {
      if (u < x) {
        b = x;
      } else {
        a = x;
      }
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x) {
        a = u;
      } else {
        b = u;
      }
      if (fu <= fw || equalWithinUlp(w, x)) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || equalWithinUlp(v, x) || equalWithinUlp(v, w)) {
        v = u;
        fv = fu;
      }
    }

    ++iteration;
    if (maxIterations_ >= 1 && iteration == maxIterations_) break;
  }
  return {bestPoint, bestValue};
}
