// The 48-bit linear congruential generator of java.util.Random, reproduced
// draw for draw, for results that must be repeatable from a seed.
#pragma once

#include <cstdint>

namespace JavaUtil {

// A plain value: copy it, embed it, give each task its own. Not synchronised.
// Draws consume fixed step counts (next, nextBoolean: 1; nextDouble,
// nextLong: 2; nextInt: 1 per attempt; nextGaussian: 4 per polar attempt,
// none when the cached deviate is returned), which callers rely on.
class Random {
 public:
  // A 32-bit seed must be sign-extended by the caller's conversion to int64_t.
  explicit Random(int64_t seed = 0) { setSeed(seed); }

  void setSeed(int64_t seed) {
    state_ = (static_cast<uint64_t>(seed) ^ kMultiplier) & kMask;
    gaussianCached_ = false;
  }

  // One step; the top `bits` (1..32) of the state as a signed 32-bit value.
  int32_t next(int bits) {
    state_ = (state_ * kMultiplier + kAddend) & kMask;
    return static_cast<int32_t>(static_cast<uint32_t>(state_ >> (48 - bits)));
  }

  // Uniform in [0, n); 0 for n = 0. n must not be negative.
  int32_t nextInt(int32_t n);
  int64_t nextLong() {
    int64_t hi = next(32);
    int64_t lo = next(32);
    return static_cast<int64_t>(static_cast<uint64_t>(hi) << 32) + lo;
  }
  bool nextBoolean() { return next(1) != 0; }
  // Uniform in [0, 1) with 53 random bits.
  double nextDouble() {
    int64_t a = next(26);
    int64_t b = next(27);
    return static_cast<double>((a << 27) + b) * 0x1.0p-53;
  }
  // Standard normal deviate by the polar method; every second one is cached.
  double nextGaussian();

  // The 48-bit state, for tests that count steps.
  uint64_t state() const { return state_; }

 private:
  static constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
  static constexpr uint64_t kAddend = 0xBULL;
  static constexpr uint64_t kMask = (1ULL << 48) - 1;

  uint64_t state_ = 0;
  bool gaussianCached_ = false;
  double cachedGaussian_ = 0;
};

}  // namespace JavaUtil
