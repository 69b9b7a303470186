/*
 * Runs the shared direct alignment with its template flag false, which puts the reference on the
 * rows, and with no vector fill passed, using the engine's inherited scratch storage.
 */
#include "algo/assembler/sw/sw_engine_ra.h"

#include <cassert>

namespace SMITHWATERMAN {

std::unique_ptr<SWEngine> SWEngineRA::create() const { return std::make_unique<SWEngineRA>(); }

void SWEngineRA::calculateMatrix(SWResult& result, const char* ref, int32_t ref_len,
                                 const char* alt, int32_t alt_len, const SWParameters& param,
                                 int32_t mode) {
  assert(ref_len > 0);
  assert(alt_len > 0);
  detail::directAlign<false>(result, ref, ref_len, alt, alt_len, param, mode, scratch_);
}

}  // namespace SMITHWATERMAN
