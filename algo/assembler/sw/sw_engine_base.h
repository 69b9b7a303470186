// The direction-coded engines' common base: one score row and one direction
// byte per cell instead of full matrices, with a scratch buffer reused across
// calls. RA puts the reference on the rows, AR the alternate.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/assembler/sw/sw_engine.h"
#include "algo/assembler/sw/sw_vector_fill.h"

namespace SMITHWATERMAN {

namespace detail {

struct DirectScratch {
  std::vector<int32_t> ints;  // H row, F row, profile
  std::vector<uint8_t> dirs;  // one direction byte per cell
  std::vector<int16_t> lanes;  // the vector fill's blocks
};

// Whether the 16-bit vector fill reproduces the scalar fill exactly for this
// block: opening a gap scores no better than extending one, and every score
// and matrix entry is small enough that no lane can overflow.
bool vectorBlockFits(const SWParameters& param);

// The whole direct alignment of the RA (kAR false) or AR layout. With a
// kernel, the matrix is filled by it when it can represent the block, else by
// the scalar fill; both give the same direction bytes.
template <bool kAR>
void directAlign(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                 int32_t alt_len, const SWParameters& param, int32_t mode, DirectScratch& scratch,
                 VectorFillFn kernel = nullptr);

}  // namespace detail

class SWEngineBase : public SWEngine {
 public:
  void setReference(const char* ref, int32_t ref_len, int32_t max_alt_len,
                    const SWParameters& param, int32_t mode) override;
  void align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) override;

 protected:
  const char* ref_ = nullptr;
  int32_t refLen_ = 0;
  const SWParameters* param_ = nullptr;
  int32_t mode_ = 0;
  detail::DirectScratch scratch_;
};

}  // namespace SMITHWATERMAN
