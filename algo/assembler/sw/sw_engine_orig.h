// The two-matrix scalar engine ("orig"): full score and trace matrices, the
// reference behaviour of every other engine, and the one that dumps (swcap).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algo/assembler/sw/sw_engine.h"

namespace SMITHWATERMAN {

namespace detail {

// Working storage of the two-matrix alignment, grown and reused.
struct TwoMatrixScratch {
  std::vector<int32_t> score;
  std::vector<int32_t> trace;
  std::vector<uint8_t> tie;  // tie marks, kept apart from the gap lengths
  std::vector<int32_t> colGap;
  std::vector<int32_t> colLen;
};

// The two-matrix alignment of alt against ref. With tieMarks (modes 0-3) a
// traceback through a diagonal step that tied with a gap, or through any
// insertion, sets ambiguous_path; reserved is cleared. Throws
// std::length_error when the matrix size does not fit in int32.
void twoMatrixAlign(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                    int32_t alt_len, const SWParameters& param, int32_t mode, bool tieMarks,
                    TwoMatrixScratch& scratch);

}  // namespace detail

class SWEngineOrig : public SWEngine {
 public:
  std::unique_ptr<SWEngine> create() const override;
  void calculateMatrix(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                       int32_t alt_len, const SWParameters& param, int32_t mode) override;
  void setReference(const char* ref, int32_t ref_len, int32_t max_alt_len,
                    const SWParameters& param, int32_t mode) override;
  void align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) override;

 private:
  const char* ref_ = nullptr;
  int32_t refLen_ = 0;
  const SWParameters* param_ = nullptr;
  int32_t mode_ = 0;
  detail::TwoMatrixScratch scratch_;
};

}  // namespace SMITHWATERMAN
