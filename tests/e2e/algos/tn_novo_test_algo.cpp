// Test-only algo "_TNnovo": the Somavix small-variant caller on its own,
// until the composite algo that owns it exists. It reads the caller's
// options, builds a RErovivududaNovo under its own name and hands it init,
// engines, merge and finish; --merge joins partial outputs as every caller
// does. "_TNnovoThrow" is the same caller whose every region reaching
// calcRegion throws; the engine catches and goes on ("thrown<TAB>contig<TAB>
// start" per caught region), so a debug lock left held would hang the next
// matching region.
#include <getopt.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/option_table.h"

namespace {

const std::vector<OptionSpec>& optionRows() {
  static const std::vector<OptionSpec> rows = [] {
    std::vector<OptionSpec> out;
    for (const std::string& name : tnNovoValueOptions()) out.push_back({name.c_str(), 1, 0, nullptr});
    for (const std::string& name : tnNovoFlagOptions()) out.push_back({name.c_str(), 0, 0, nullptr});
    out.push_back({"merge", 0, 0, nullptr});
    out.push_back({nullptr, 0, 0, nullptr});
    return out;
  }();
  return rows;
}

class ThrowingNovoEngine : public RErovivududaNovo::Engine {
 public:
  using RErovivududaNovo::Engine::Engine;

 protected:
  void processActiveRegion(const char* contig, uint32_t start, uint32_t end) override {
    try {
      RErovivududaNovo::Engine::processActiveRegion(contig, start, end);
    } catch (const std::runtime_error&) {
      fprintf(stderr, "thrown\t%s\t%u\n", contig, start);
    }
  }
  void calcRegion(const GenomeLoc&, const GenomeLoc&, const GenomeLoc&, const Haplotype&, std::vector<Haplotype*>&,
                  std::list<Read*>&, SomaticEventMap&) override {
    throw std::runtime_error("region failed");
  }
};

class ThrowingNovo : public RErovivududaNovo {
 public:
  using RErovivududaNovo::RErovivududaNovo;
  Algo::Engine* createEngine(AlgoContext* context) override { return new ThrowingNovoEngine(context, this); }
};

template <class Caller>
class TNnovoTestAlgo : public VariantCallAlgo {
 public:
  TNnovoTestAlgo(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
    OptionTable table;
    table.add(optionRows().data());
    if (context->mode == kModeHelp) {
      fprintf(stderr, "Usage for %s:\n  driver -i tumor.bam -i normal.bam -r reference.fasta --algo %s [options] out.vcf.gz\n",
              name_.c_str(), name_.c_str());
      markHelpOnly();
      return;
    }
    const std::map<std::string, std::string> options = collectOptions(name_, table, argc, argv);
    if (optind >= argc || argv[optind][0] == '\0') throw InvalidArgument(name_ + ": missing output file");
    outputPath_ = argv[optind];
    if (options.count("merge") != 0) {
      if (context->reference != nullptr || context->readCache != nullptr)
        throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
      setMergeJob(argc, argv, optind + 1);
      merging_ = true;
      return;
    }
    if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
    RErovivududaNovo::Param param;
    RErovivududaNovoBase::Inputs inputs;
    SynThresholdTable syn;
    applyTNnovoOptions(name_, options, param, inputs, syn);
    if (param.syn_mode >= 1 && param.syn_mode <= 4) installSynThresholds(name_, syn);
    inputs.output = outputPath_;
    inputs.command_line = "\"" + algoCommandLine(context, argc, argv) + "\"";
    caller_ = std::make_unique<Caller>(context, name_.c_str(), param, inputs);
    supportedModes_ |= 1u << kModeShardedTraversal;
  }

  void init() override {
    if (merging_ || caller_ == nullptr) {
      VariantCallAlgo::init();
      return;
    }
    Algo::init();
    caller_->init();
  }
  void finish() override {
    if (caller_ != nullptr) caller_->finish();
    else VariantCallAlgo::finish();
  }
  void merge(const Shard& shard, Algo::Result* result) override { caller_->merge(shard, result); }
  Algo::Engine* createEngine(AlgoContext* context) override { return caller_->createEngine(context); }
  void destroyEngine(Algo::Engine* engine) override { caller_->destroyEngine(engine); }

 private:
  std::unique_ptr<Caller> caller_;
  bool merging_ = false;
};

}  // namespace

QV_REGISTER_ALGO("_TNnovo", TNnovoTestAlgo<RErovivududaNovo>)
QV_REGISTER_ALGO("_TNnovoThrow", TNnovoTestAlgo<ThrowingNovo>)
