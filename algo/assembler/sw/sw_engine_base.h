// The direction-coded engines' common base: one score row and one direction
// byte per cell instead of full matrices, with a scratch buffer reused across
// calls. RA puts the reference on the rows, AR the alternate.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/assembler/sw/sw_engine.h"

namespace SMITHWATERMAN {

namespace detail {

struct DirectScratch {
  std::vector<int32_t> ints;  // H row, F row, profile
  std::vector<uint8_t> dirs;  // one direction byte per cell
};

// The whole direct alignment of the RA (kAR false) or AR layout.
template <bool kAR>
void directAlign(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                 int32_t alt_len, const SWParameters& param, int32_t mode, DirectScratch& scratch);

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
