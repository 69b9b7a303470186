// The 16-bit vector fill of the direction-coded engines: eight columns of a
// row at once, each block of eight held relative to the absolute score of
// its first lane, so that 16-bit lanes hold any alignment whose neighbouring
// cells differ by a bounded step.
//
// This header is shared by scalar and vector code: it declares the kernels,
// one per instruction set, each defined in its own file built with that
// instruction set's flags. Nothing here may use vector types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SMITHWATERMAN::detail {

inline constexpr int32_t kLanes = 8;

// One fill: inputs, workspace and outputs, all owned by the engine.
struct VectorFillJob {
  const char* rowSeq = nullptr;     // row bases, read through code
  const uint8_t* code = nullptr;    // row base -> profile row
  int32_t rows = 0;                 // R
  int32_t cols = 0;                 // C
  int32_t blocks = 0;               // ceil(C / 8)
  int32_t open = 0;                 // w_open
  int32_t extend = 0;               // w_extend
  bool chargedBorders = false;      // modes 1 and 2: borders carry gap scores
  bool local = false;               // mode 4: floor at 0, best cell tracked
  const int16_t* profile = nullptr;  // per symbol, blocks x 8 lanes, 16-byte aligned
  int16_t* h = nullptr;              // blocks x 8, 16-byte aligned
  int16_t* f = nullptr;              // blocks x 8, 16-byte aligned
  int32_t* base = nullptr;           // blocks
  uint8_t* dirs = nullptr;  // row i at dirs + i * dirStride, column j (1-based) at [j]
  size_t dirStride = 0;     // at least 8 x blocks + 1
  int32_t* lastCol = nullptr;  // R + 1 absolute values of the last column
  int32_t* lastRow = nullptr;  // C + 1 absolute values of the last row
  // Mode 4: the best cell (score, reference and alternate index).
  int32_t best = 0;
  int32_t bestRef = 0;
  int32_t bestAlt = 0;
};

using VectorFillFn = void (*)(VectorFillJob&);

// kAR: the vertical gap is the I direction (alternate on the rows).
// SSE2 with SSSE3 byte alignment.
template <bool kAR>
void vectorFillSse2(VectorFillJob& job);
// The same with SSE4.1.
template <bool kAR>
void vectorFillSse4(VectorFillJob& job);

}  // namespace SMITHWATERMAN::detail
