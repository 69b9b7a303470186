// The vector engines ("sse2-ra", "sse2-ar", "sse4-ra", "sse4-ar"): the RA and
// AR engines with the matrix filled eight columns at a time in 16-bit lanes.
// The end cell, the traceback, setReference, align and the stitched fill are
// their scalar bases'; the results are the same. A block the 16-bit lanes
// cannot hold is filled by the scalar code.
//
// Constructing one on a processor without its instruction sets throws
// RuntimeError (never an illegal instruction later).
#pragma once

#include <memory>

#include "algo/assembler/sw/sw_engine_ar.h"
#include "algo/assembler/sw/sw_engine_ra.h"

namespace SMITHWATERMAN {

// SSE2 and SSSE3.
class SWEngineRASSE2 : public SWEngineRA {
 public:
  SWEngineRASSE2();
  std::unique_ptr<SWEngine> create() const override;
  void calculateMatrix(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                       int32_t alt_len, const SWParameters& param, int32_t mode) override;
};

class SWEngineARSSE2 : public SWEngineAR {
 public:
  SWEngineARSSE2();
  std::unique_ptr<SWEngine> create() const override;
  void calculateMatrix(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                       int32_t alt_len, const SWParameters& param, int32_t mode) override;
};

// Up to SSE4.1.
class SWEngineRASSE4 : public SWEngineRA {
 public:
  SWEngineRASSE4();
  std::unique_ptr<SWEngine> create() const override;
  void calculateMatrix(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                       int32_t alt_len, const SWParameters& param, int32_t mode) override;
};

class SWEngineARSSE4 : public SWEngineAR {
 public:
  SWEngineARSSE4();
  std::unique_ptr<SWEngine> create() const override;
  void calculateMatrix(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                       int32_t alt_len, const SWParameters& param, int32_t mode) override;
};

// Whether this processor runs the sse2 engines (SSE2, SSSE3) and the sse4
// engines (SSSE3, SSE4.1).
bool canRunSse2Engines();
bool canRunSse4Engines();

}  // namespace SMITHWATERMAN
