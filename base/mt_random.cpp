/*
 * Draws uniform doubles from a block of state words filled from the seed. Filling leaves the read
 * position at the end, so the next draw regenerates the block first.
 */
#include "base/mt_random.h"

namespace {
constexpr uint32_t kMatrix[2] = {0, 0x9908b0dfU};
constexpr int kShift = 397;
constexpr int kDiscarded = 51;
}  // namespace

MTRandom::MTRandom(int32_t seed) : seed_(seed) { fill(); }

void MTRandom::seed(int32_t seed) {
  if (seed != -1) seed_ = seed;
  fill();
}

void MTRandom::refillKeepingPosition() {
  const uint32_t position = position_;
  fill();
  position_ = position;
}

void MTRandom::fill() {
  uint32_t x = static_cast<uint32_t>(seed_);
  for (int i = 0; i < kDiscarded; ++i) x = x * 69069U + 1;
  for (int i = 0; i < kWords; ++i) {
    x = x * 69069U + 1;
    state_[i] = x;
  }
  position_ = kWords;
}

void MTRandom::regenerate() {
  for (int k = 0; k < kWords; ++k) {
    // Order matters: from k = 227 on, k + 397 wraps round to words already replaced in this pass.
    uint32_t y = (state_[k] & 0x80000000U) | (state_[(k + 1) % kWords] & 0x7fffffffU);
    state_[k] = state_[(k + kShift) % kWords] ^ (y >> 1) ^ kMatrix[y & 1];
  }
  position_ = 0;
}

double MTRandom::nextDouble() {
  if (position_ >= kWords) regenerate();
  uint32_t y = state_[position_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= y >> 18;
  double x = y * 0x1p-32;
  // Only y = 0 gets here; the largest y gives 1 - 2^-32.
  if (x <= 0) return 0x1.00000000fffffp-33;
  if (x >= 1) return 0x1.ffffffffp-1;
  return x;
}
