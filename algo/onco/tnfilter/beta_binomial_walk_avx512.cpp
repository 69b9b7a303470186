// The refit's walk built for processors with 8-lane vectors: the six
// digammas of a step in one pass, 32 vector registers. The arithmetic per
// lane is the plain build's, unfused, so the shapes are the same to the bit.
// The instruction set is this function's alone (an attribute, not the
// file's flags): the inline helpers it shares with the plain build are
// compiled into it, never emitted for these vectors where the plain build
// might link them.
#include <cstddef>

#include "algo/onco/tnfilter/beta_binomial_walk.h"

__attribute__((target("avx512f,avx512dq,avx512vl"), optimize("fp-contract=off"))) void walkBetaBinomialsAvx512(
    BetaBinomialWalk* walks, size_t count, const WalkCounts* counts, size_t size, int iterations) {
  if (count == 2)
    walkBetaBinomials<true, 2>(walks, counts, size, iterations);
  else
    walkBetaBinomials<true, 1>(walks, counts, size, iterations);
}
