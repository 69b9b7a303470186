#include "base/java_random.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace JavaUtil {
namespace {

// The natural logarithm as Java's StrictMath computes it (the classic
// freely distributable algorithm: reduction to [sqrt(2)/2, sqrt(2)], then a
// degree-14 polynomial in s = f/(2+f)). The C library's log differs from it
// in the last bit now and then, which would change nextGaussian's draws.
// Written for plain double arithmetic: no fused multiply-add on x86-64.
double strictLog(double x) {
  constexpr double kLn2Hi = 0x1.62e42fee00000p-1, kLn2Lo = 0x1.a39ef35793c76p-33;
  constexpr double kTwo54 = 0x1p54;
  constexpr double kLg1 = 0x1.5555555555593p-1, kLg2 = 0x1.999999997fa04p-2,
                   kLg3 = 0x1.2492494229359p-2, kLg4 = 0x1.c71c51d8e78afp-3,
                   kLg5 = 0x1.7466496cb03dep-3, kLg6 = 0x1.39a09d078c69fp-3,
                   kLg7 = 0x1.2f112df3e5244p-3;
  auto hiWord = [](double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return static_cast<int32_t>(u >> 32);
  };
  auto loWord = [](double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return static_cast<uint32_t>(u);
  };
  auto withHiWord = [](double d, int32_t hi) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    u = (static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | (u & 0xFFFFFFFFULL);
    std::memcpy(&d, &u, 8);
    return d;
  };
  int32_t hx = hiWord(x);
  uint32_t lx = loWord(x);
  int k = 0;
  if (hx < 0x00100000) {  // below 2^-1022, zero or negative
    if (((hx & 0x7fffffff) | static_cast<int32_t>(lx)) == 0) return -HUGE_VAL;
    if (hx < 0) return std::nan("");
    k -= 54;
    x *= kTwo54;
    hx = hiWord(x);
  }
  if (hx >= 0x7ff00000) return x + x;
  k += (hx >> 20) - 1023;
  hx &= 0x000fffff;
  int32_t i = (hx + 0x95f64) & 0x100000;
  x = withHiWord(x, hx | (i ^ 0x3ff00000));  // x or x/2 into [sqrt(2)/2, sqrt(2)]
  k += i >> 20;
  double f = x - 1.0;
  double dk;
  if ((0x000fffff & (2 + hx)) < 3) {  // |f| < 2^-20
    if (f == 0) {
      if (k == 0) return 0;
      dk = k;
      return dk * kLn2Hi + dk * kLn2Lo;
    }
    double r = f * f * (0.5 - 0.33333333333333333 * f);
    if (k == 0) return f - r;
    dk = k;
    return dk * kLn2Hi - ((r - dk * kLn2Lo) - f);
  }
  double s = f / (2.0 + f);
  dk = k;
  double z = s * s;
  i = hx - 0x6147a;
  double w = z * z;
  int32_t j = 0x6b851 - hx;
  double t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
  double t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
  i |= j;
  double r = t2 + t1;
  if (i > 0) {
    double hfsq = 0.5 * f * f;
    if (k == 0) return f - (hfsq - s * (hfsq + r));
    return dk * kLn2Hi - ((hfsq - (s * (hfsq + r) + dk * kLn2Lo)) - f);
  }
  if (k == 0) return f - s * (f - r);
  return dk * kLn2Hi - ((s * (f - r) - dk * kLn2Lo) - f);
}

}  // namespace

int32_t Random::nextInt(int32_t n) {
  assert(n >= 0);
  if ((n & -n) == n) {  // a power of two, or 0
    return static_cast<int32_t>((static_cast<int64_t>(n) * next(31)) >> 31);
  }
  int32_t bits, val;
  do {
    bits = next(31);
    val = bits % n;
    // Java's int overflow marks a draw from the incomplete top range.
  } while (static_cast<int32_t>(static_cast<uint32_t>(bits) - static_cast<uint32_t>(val) +
                                static_cast<uint32_t>(n - 1)) < 0);
  return val;
}

double Random::nextGaussian() {
  if (gaussianCached_) {
    gaussianCached_ = false;
    return cachedGaussian_;
  }
  double x, y, s;
  do {
    x = 2 * nextDouble() - 1;
    y = 2 * nextDouble() - 1;
    s = x * x + y * y;
  } while (s >= 1 || s == 0);
  // sqrt is correctly rounded everywhere; log must be Java's own.
  double m = std::sqrt(-2 * strictLog(s) / s);
  cachedGaussian_ = y * m;
  gaussianCached_ = true;
  return x * m;
}

}  // namespace JavaUtil
