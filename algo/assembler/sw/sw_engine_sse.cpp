/*
 * Connects the vector fill kernels to the shared direct alignment and guards them with processor
 * checks. Each constructor throws before an engine can be used on a processor that lacks its
 * instructions, so calculateMatrix makes no check of its own. The four calculateMatrix overrides
 * differ only in the kernel they pass and in which sequence lies on the rows.
 */
#include "algo/assembler/sw/sw_engine_sse.h"

#include <cassert>

#include "base/cpu_features.h"
#include "base/exception.h"

namespace SMITHWATERMAN {

bool canRunSse2Engines() {
  // SSE2 alone is not enough: the shared lane operations shift with _mm_alignr_epi8, which is an
  // SSSE3 instruction.
  const CpuFeatures f = cpuFeatures();
  return f.sse2 && f.ssse3;
}

bool canRunSse4Engines() {
  const CpuFeatures f = cpuFeatures();
  return f.sse2 && f.ssse3 && f.sse41;
}

namespace {

void requireSse2(const char* name) {
  if (!canRunSse2Engines()) {
    throw RuntimeError(formatErrorMessage(
        "Smith-Waterman engine %s needs SSE2 and SSSE3, which this processor lacks\n", name));
  }
}

void requireSse4(const char* name) {
  if (!canRunSse4Engines()) {
    throw RuntimeError(formatErrorMessage(
        "Smith-Waterman engine %s needs SSSE3 and SSE4.1, which this processor lacks\n", name));
  }
}

}  // namespace

// The name passed here appears only in the error message. create() builds its engine through the
// same constructor, so it throws under the same conditions.
SWEngineRASSE2::SWEngineRASSE2() { requireSse2("sse2-ra"); }
SWEngineARSSE2::SWEngineARSSE2() { requireSse2("sse2-ar"); }
SWEngineRASSE4::SWEngineRASSE4() { requireSse4("sse4-ra"); }
SWEngineARSSE4::SWEngineARSSE4() { requireSse4("sse4-ar"); }

std::unique_ptr<SWEngine> SWEngineRASSE2::create() const {
  return std::make_unique<SWEngineRASSE2>();
}
std::unique_ptr<SWEngine> SWEngineARSSE2::create() const {
  return std::make_unique<SWEngineARSSE2>();
}
std::unique_ptr<SWEngine> SWEngineRASSE4::create() const {
  return std::make_unique<SWEngineRASSE4>();
}
std::unique_ptr<SWEngine> SWEngineARSSE4::create() const {
  return std::make_unique<SWEngineARSSE4>();
}

void SWEngineRASSE2::calculateMatrix(SWResult& result, const char* ref, int32_t ref_len,
                                     const char* alt, int32_t alt_len, const SWParameters& param,
                                     int32_t mode) {
  assert(ref_len > 0);
  assert(alt_len > 0);
  // The template flag of the kernel must match that of directAlign: false means the reference is
  // on the rows, so a vertical gap is a deletion.
  detail::directAlign<false>(result, ref, ref_len, alt, alt_len, param, mode, scratch_,
                             &detail::vectorFillSse2<false>);
}

void SWEngineARSSE2::calculateMatrix(SWResult& result, const char* ref, int32_t ref_len,
                                     const char* alt, int32_t alt_len, const SWParameters& param,
                                     int32_t mode) {
  assert(ref_len > 0);
  assert(alt_len > 0);
  // With true the alternate is on the rows, so a vertical gap is an insertion; both flags have to
  // change together.
  detail::directAlign<true>(result, ref, ref_len, alt, alt_len, param, mode, scratch_,
                            &detail::vectorFillSse2<true>);
}

void SWEngineRASSE4::calculateMatrix(SWResult& result, const char* ref, int32_t ref_len,
                                     const char* alt, int32_t alt_len, const SWParameters& param,
                                     int32_t mode) {
  assert(ref_len > 0);
  assert(alt_len > 0);
  detail::directAlign<false>(result, ref, ref_len, alt, alt_len, param, mode, scratch_,
                             &detail::vectorFillSse4<false>);
}

void SWEngineARSSE4::calculateMatrix(SWResult& result, const char* ref, int32_t ref_len,
                                     const char* alt, int32_t alt_len, const SWParameters& param,
                                     int32_t mode) {
  assert(ref_len > 0);
  assert(alt_len > 0);
  detail::directAlign<true>(result, ref, ref_len, alt, alt_len, param, mode, scratch_,
                            &detail::vectorFillSse4<true>);
}

}  // namespace SMITHWATERMAN
