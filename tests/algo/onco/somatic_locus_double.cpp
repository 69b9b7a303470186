// Link stand-ins for the locus builder while it lands on another branch:
// weak, so the real definitions win as soon as they are linked in. Nothing
// in these tests calls them.
#include "algo/onco/somatic_locus.h"

__attribute__((weak)) size_t locusTextSize(const HaplotypeEventMap&, int32_t, int32_t) { return 0; }

__attribute__((weak)) bool buildLocusAlleles(int32_t, std::vector<LocusEvent>&, const std::vector<LocusEvent>*,
                                             const LocusInputs&, char*&, std::vector<int32_t>&, SomaticLocus& locus) {
  locus.alts.clear();
  return false;
}
