// 32-bit Mersenne Twister (MT19937) with its own seeding: the state words are
// taken from a 69069 congruential sequence of the seed, after 51 discarded.
#pragma once

#include <cstdint>

class MTRandom {
 public:
  explicit MTRandom(int32_t seed);
  virtual ~MTRandom() = default;

  // Refills the state from seed (-1: the stored seed) and restarts the draws,
  // so that a re-seed repeats the same sequence.
  void seed(int32_t seed);
  // Refills the state from the stored seed but keeps the read position: the
  // draws go on from there through the refilled words, and a generator that
  // has not drawn yet still starts a fresh sequence.
  void refillKeepingPosition();
  // A double strictly between 0 and 1.
  double nextDouble();

 private:
  static constexpr int kWords = 624;
  void fill();
  void regenerate();

  uint32_t state_[kWords];
  uint32_t position_ = kWords;  // kWords: regenerate before the next draw
  int32_t seed_;
};
