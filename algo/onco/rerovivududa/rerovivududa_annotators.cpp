// RErovivududa takes the somatic annotators, with builders that answer for it
// alone.
#include "algo/onco/core/somatic_annotators.h"
#include "algo/onco/rerovivududa/rerovivududa.h"

namespace {

const bool registered = [] {
  registerSomaticAnnotators([](const Algo* algo) { return dynamic_cast<const RErovivududa*>(algo) != nullptr; });
  return true;
}();

}  // namespace
