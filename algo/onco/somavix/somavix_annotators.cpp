// Somavix's small-variant caller takes the somatic annotators; its rank sums
// run the other way round.
#include "algo/onco/core/rank_sum_score.h"
#include "algo/onco/core/somatic_annotators.h"
#include "algo/onco/somavix/somavix_novo_base.h"

namespace {

const bool registered = [] {
  registerSomaticAnnotators([](const Algo* algo) { return dynamic_cast<const RErovivududaNovoBase*>(algo) != nullptr; });
  somavixRankSumDirection = -1;
  return true;
}();

}  // namespace
