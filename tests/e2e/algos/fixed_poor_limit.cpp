// Test-only "_ZovidudiruFixedPoorLimit": Zovidudiru, with the same options,
// in a run where the pair-HMM judges every read by the usual fixed
// poorly-modelled limit (-4 up to 50 bases, -8 beyond), also a read whose
// perfect-match score is already below it. The end-to-end tier compares its
// records with Zovidudiru's own.
#include <vector>

#include "algo/algo_builder.h"
#include "algo/vcall/phmm/pair_hmm_model.h"

namespace {

class FixedPoorLimitBuilder : public AlgoBuilder {
 public:
  using AlgoBuilder::AlgoBuilder;
  Algo* create(AlgoContext* context, int argc, char** argv) override {
    // Set before the run, while no read is being scored.
    HaploModel::setFixedPoorlyModelledLimit(true);
    std::vector<char*> args(argv, argv + argc);
    static char zovidudiru[] = "Zovidudiru";
    args[0] = zovidudiru;
    args.push_back(nullptr);
    return createAlgo(context, argc, args.data());
  }
};

FixedPoorLimitBuilder fixedPoorLimitBuilder("_ZovidudiruFixedPoorLimit");
[[maybe_unused]] const bool registered =
    (registerAlgo("_ZovidudiruFixedPoorLimit", &fixedPoorLimitBuilder), true);

}  // namespace
