// Test-only algo that reads a variant-model file and writes its header and
// JSON again with writeModelFile, so the end-to-end cases can score with a
// model packaged by our writer.
#include <cstdio>
#include <string>

#include "algo/algo_builder.h"
#include "algo/vcalgo/model_file.h"
#include "algo/vmodel/dna_model_apply.h"
#include "base/exception.h"

namespace {

class VModelRepack : public Algo {
 public:
  VModelRepack(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    if (context->mode == kModeHelp) {
      fprintf(stderr, "Usage for %s:\n  driver --algo %s in.model out.model\n", name_.c_str(), name_.c_str());
      markHelpOnly();
      return;
    }
    if (argc != 3) throw InvalidArgument(name_ + ": need an input and an output model file");
    input_ = argv[1];
    output_ = argv[2];
    supportedModes_ = 1u << kModeNonTraversal;
  }

  void merge(const Shard&, Result* result) override { delete result; }
  Engine* createEngine(AlgoContext*) override { return nullptr; }

  void finish() override {
    std::string header, json;
    if (!readModelFile(input_, header, json)) throw RuntimeError(name_ + ": cannot read " + input_);
    if (!writeModelFile(output_, header, json)) throw RuntimeError(name_ + ": cannot write " + output_);
  }

 private:
  std::string input_;
  std::string output_;
};

}  // namespace

QV_REGISTER_ALGO("TestVModelRepack", VModelRepack)
