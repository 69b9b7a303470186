// The direction-coded engine with the reference on the rows ("base-ra").
// Reference bases are read through the code table (lower case acgt act as
// upper case), alternate bases as they stand.
#pragma once

#include "algo/assembler/sw/sw_engine_base.h"

namespace SMITHWATERMAN {

class SWEngineRA : public SWEngineBase {
 public:
  std::unique_ptr<SWEngine> create() const override;
  void calculateMatrix(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                       int32_t alt_len, const SWParameters& param, int32_t mode) override;
};

}  // namespace SMITHWATERMAN
