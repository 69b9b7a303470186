// Test-only algo that replays the composite caller's solver step on existing
// evidence: a TNsv built by the block constructor on the given paths,
// initialised and destroyed unfinished, which must leave both files as they
// were. Arguments: tumor sample, normal sample, data path, mate path, output.
#include <array>
#include <string>

#include "algo/algo_builder.h"
#include "algo/sv/tnsv.h"
#include "base/exception.h"

namespace {

class TnsvSolverReplay : public Algo {
 public:
  TnsvSolverReplay(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    if (context->mode == kModeHelp) {
      markHelpOnly();
      return;
    }
    if (argc != 6) throw InvalidArgument(name_ + ": tumor, normal, data, mate and output expected");
    for (int i = 1; i < 6; ++i) args_[static_cast<size_t>(i - 1)] = argv[i];
  }
  void init() override {
    Algo::init();
    TNsv tnsv(context_, "TNsv", TNsv::OncoSVAlgoParam(), {args_[1], args_[0], args_[4], args_[2], args_[3]});
    tnsv.init();
  }
  void merge(const Shard&, Algo::Result* result) override { delete result; }
  Algo::Engine* createEngine(AlgoContext*) override { return nullptr; }

 private:
  std::array<std::string, 5> args_;
};

}  // namespace

QV_REGISTER_ALGO("_TestTnsvSolverReplay", TnsvSolverReplay)
