// Base alignment quality: the banded glocal pair HMM of a read's bases
// against the reference around its alignment, by forward-backward, giving
// every query base its most probable state and the Phred-scaled confidence
// in it.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/qcal/align_qual_base/align_qual_base.h"

// Fills state[i] (reference index x 4 + state type: 0 match, 1 insertion;
// -1 when the row has no posterior) and baq[i] (4 to 99) for the lq query
// bases, using params' gap probabilities, band width and emission table and
// scratch's matrices.
void baqForwardBackward(const AlignQualBase& params, CountScratch& scratch, const char* ref, int lr,
                        const char* query, const uint8_t* quals, int lq, int32_t* state, uint8_t* baq);

// The quality drop of a base whose quality is qual, whose expected state is
// a match at refIndex: qual - min(qual, baq) when it is, else qual - 4, in
// 8-bit arithmetic.
inline uint8_t baqQualityDrop(uint8_t qual, int32_t state, int32_t refIndex, uint8_t baq, int8_t floor) {
  if (state == refIndex << 2) return static_cast<uint8_t>(qual - (qual < baq ? qual : baq));
  return static_cast<uint8_t>(qual - floor);
}
