/*
 * Turns the command line of the CNV algorithm into checked settings and hands them to an engine.
 * The constructor passes options one by one to parseOption, which checks each value's own range,
 * and tests combinations only afterwards, because options may come in any order. The settings
 * select a job: building a panel of normals, writing target coverage, or calling against a given
 * panel. Bad input throws InvalidArgument, while help mode prints the usage and leaves the
 * settings untouched.
 */
#include "algo/copynumber/cnv.h"

#include <getopt.h>

#include "algo/algo_builder.h"
#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/cnv_engine.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/run_files.h"
#include "readdata/read_flag_filter.h"

namespace {

// Names must match the branches of parseOption, and row positions matter too: the constructor
// looks the name up again by the index the parser reports. The all-null row ends the table.
const OptionSpec kCnvOptions[] = {
    {"target", 1, 0,
     "Target file (Required)\nBED with a unique name per target in column 4;\nnot given with --pon or --coverage",
     kInputFile},
    {"target_padding", 1, 0, "Target padding. Default 250 bps"},
    {"target_min_split", 1, 0, "Target minimum split size. Default 500 bps. Set to -1 to disable merge and split."},
    {"create_pon", 0, 0, "Create Panel of Normals from input BAMs"},
    {"create_coverage", 0, 0, nullptr},
    {"coverage", 1, 0, "Path to target coverage file.", kInputFile},
    {"pon", 1, 0, "Panel of Normals file", kInputFile},
    {"min_median_target_percentile", 1, 0, nullptr},
    {"max_zero_sample_percentile", 1, 0, nullptr},
    {"max_zero_target_percentile", 1, 0, nullptr},
    {"outlier_median_sample_percentile", 1, 0, nullptr},
    {"truncate_percentile", 1, 0, nullptr},
    {"num_eigen_samples", 1, 0, nullptr},
    {"no_qc", 0, 0, nullptr},
    {"alpha", 1, 0, nullptr},
    {"nperm", 1, 0, nullptr},
    {"min_target_per_segment", 1, 0, nullptr},
    {"kmax", 1, 0, nullptr},
    {"nmin", 1, 0, nullptr},
    {"trim", 1, 0, nullptr},
    {"undo_splits", 1, 0, nullptr},
    {"undo_prune", 1, 0, nullptr},
    {"undo_SD", 1, 0, nullptr},
    {"outlier_cutoff", 1, 0, nullptr},
    {"neutral_threshold", 1, 0, nullptr},
    {"dump_pon", 0, 0, nullptr},
    {"debug", 1, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Holds three %s, all meant for the algorithm name, so the fprintf call must pass it three times.
constexpr const char kUsage[] =
    "Usage for %s: Two algo modes: \n  1. Create Panel of Normal:\n      driver -r reference.fasta -i BAM_file1 "
    "[-i BAM_file2] [driver_options] \\\n         --algo %s [algo_options] --target target.bed \\\n         "
    "--create_pon output_PoN.h5\n  2. Call Copy Number Variant:\n      driver -r reference.fasta -i BAM_file1 "
    "[-i BAM_file2] [driver_options] \\\n         --algo %s [algo_options] \\\n         "
    "--pon input_pon.h5 output_vcall\n";

const char* trueFalse(bool b) { return b ? "True" : "False"; }

}  // namespace

CNV::CNV(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionTable table;
  table.add(kCnvOptions);
  // Help returns before any parsing or checking, so asking for it does not fail for lack of an
  // output, a reference or targets.
  if (context->mode == kModeHelp) {
    markHelpOnly();
    fprintf(stderr, kUsage, name_.c_str(), name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    // Mode 2 takes its targets from the panel and refuses --target.
    fputs("\nWith --pon (mode 2) or --coverage give no --target: the panel or the\n"
          "coverage table holds the targets. --create_coverage writes the read counts\n"
          "per target and sample to the output instead of a panel.\n",
          stderr);
    return;
  }
  for (int index = 0, c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw InvalidArgument(name_ + ": invalid option");
    parseOption(kCnvOptions[index].name, optarg);
  }

  const CnvParams& p = params_;
  // Compared in 64 bits because 4 * kmax can overflow an int; a kmax of 25 needs an nmin of at
  // least 101. parseOption cannot check this, as the other option may still follow.
  if (int64_t{p.nmin} <= int64_t{4} * p.kmax) throw InvalidArgument(name_ + ": nmin should be larger than 4 * kmax.");
  // -1 switches merging and splitting off, so of the values parseOption lets through only 0 to 9
  // are refused here.
  if (p.targetMinSplit != -1 && p.targetMinSplit < 10)
    throw InvalidArgument(name_ + ": Split size is too small to be feasible for CNV.");
  // These three checks demand an origin for the targets and keep --target apart from the other
  // two. --coverage and --pon may be given together: the coverage table then stands in for the
  // reads, and the panel is still the one to call against.
  if (coverageInputPath_ && targetFile_)
    throw InvalidArgument(name_ + ": No need to specify --target when coverage file is specified.");
  if (!panelPath_.empty() && targetFile_)
    throw InvalidArgument(name_ + ": No need to specify --target when Panel of Normal (PoN) file is specified.");
  if (panelPath_.empty() && !coverageInputPath_ && !targetFile_) throw InvalidArgument(name_ + ": missing target file.");
  // Option parsing leaves optind at the first argument that is not an option; exactly one must
  // remain, the output path.
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  outputPath_ = argv[optind];
  if (!context->reference) throw InvalidArgument(name_ + ": missing reference");
  // No read cache means no input BAM, which is accepted only together with --coverage; that test
  // comes further down, after the checks on the choice of job.
  noReadInput_ = context->readCache == nullptr;
  if (createPon_ && !panelPath_.empty())
    throw InvalidArgument(name_ + ": You should not define input Panel of Normals(PoN) file to create PoN.");
  if (!createPon_ && !createCoverage_ && panelPath_.empty())
    throw InvalidArgument(name_ +
                          ": You need to define the file of Panel of Normals to run CNV, or use --create_pon option "
                          "to create Panel of Normals.");
  // With --create_coverage the table is the output itself; otherwise its name is derived, so an
  // output of x gives x.targetWeights. The .tn.tsv name is noted only when calling against a
  // panel.
  coveragePath_ = createCoverage_ ? outputPath_ : outputPath_ + ".targetWeights";
  noteRunFile(nullptr, coveragePath_, kOutputFile);
  if (!createPon_ && !createCoverage_) noteRunFile(nullptr, outputPath_ + ".tn.tsv", kOutputFile);
  if (noReadInput_ && !coverageInputPath_)
    throw InvalidArgument(name_ +
                          ": You need to specify either the input BAM file(s) or input target weight file (use "
                          "--coverage algo option).");
  // Comes last so that the derived paths are already filled in, and so that --debug takes effect
  // from any place among the options.
  if (cnvDebug) printParameters(stderr);
}

CNV::~CNV() = default;

void CNV::parseOption(const char* option, const char* value) {
  const std::string o = option;
  CnvParams& p = params_;
  constexpr OptionWording w = OptionWording::kSentence;
  auto integer = [&](int32_t lo = INT32_MIN, int32_t hi = INT32_MAX) {
    return parseIntOption(name_, option, value, lo, hi, w);
  };
  auto real = [&](double lo = -DBL_MAX, double hi = DBL_MAX) { return parseDoubleOption(name_, option, value, lo, hi, w); };
  if (o == "target") {
    // Loaded while options are read, so a bad target file stops the program before any work
    // starts. A repeated --target replaces the earlier list.
    targetFile_ = std::make_unique<IntervalList>();
    // The loader has said why.
    if (!targetFile_->load(value))
      throw InvalidArgument(formatErrorMessage("%s: Failed to load target file %s\n", name_.c_str(), value));
    targetPath_ = value;
  } else if (o == "target_padding") {
    p.targetPadding = integer(0);
  } else if (o == "target_min_split") {
    p.targetMinSplit = integer(-1);
  } else if (o == "create_pon") {
    createPon_ = true;
  } else if (o == "create_coverage") {
    createCoverage_ = true;
  } else if (o == "coverage") {
    coverageInputPath_ = value;
  } else if (o == "pon") {
    panelPath_ = value;
  } else if (o == "min_median_target_percentile") {
    p.minMedianTargetPercentile = real(0, 100);
  } else if (o == "max_zero_sample_percentile") {
    p.maxZeroSamplePercentile = real(0, 100);
  } else if (o == "max_zero_target_percentile") {
    p.maxZeroTargetPercentile = real(0, 100);
  } else if (o == "outlier_median_sample_percentile") {
    p.outlierMedianSamplePercentile = real(0, 50);
  } else if (o == "truncate_percentile") {
    p.truncatePercentile = real(0, 49);
  } else if (o == "num_eigen_samples") {
    p.numEigenSamples = integer();
  } else if (o == "no_qc") {
    noQc_ = true;
  } else if (o == "alpha") {
    // Outside [0, 1] the segmentation's stopping boundary is sized wrongly.
    p.alpha = real(0, 1);
  } else if (o == "nperm") {
    p.nperm = integer(100);
  } else if (o == "min_target_per_segment") {
    p.minTargetPerSegment = integer(2, 5);
  } else if (o == "kmax") {
    // The segmentation divides by it.
    p.kmax = integer(1);
  } else if (o == "nmin") {
    // Unbounded here, since the limit depends on kmax and is applied by the constructor once both
    // are known.
    p.nmin = integer();
  } else if (o == "trim") {
    // From 0.5 on the trimmed standard deviation has nothing left.
    p.trim = real(0, 0.49);
  } else if (o == "undo_splits") {
    p.undoSplits = value;
    if (p.undoSplits != "prune" && p.undoSplits != "sdundo")
      throw InvalidArgument(name_ + ": undoSplits option can only be 'prune' or 'sdundo'.");
  } else if (o == "undo_prune") {
    p.undoPrune = real();
  } else if (o == "undo_SD") {
    p.undoSD = integer(1);
  } else if (o == "outlier_cutoff") {
    p.outlierCutoff = real();
  } else if (o == "neutral_threshold") {
    p.neutralThreshold = real();
  } else if (o == "dump_pon") {
    dumpPon_ = true;
  } else if (o == "debug") {
    // Sets a global rather than a member, so the level holds for all code that reads cnvDebug.
    cnvDebug = integer();
  } else {
    // Only read_flag_mask is left here, because the parser admits no name outside the table. A new
    // table row without a branch above would end up here and have its value read as a flag mask.
    // The current mask is passed in, so a repeated option starts from the earlier result.
    readDropMask_ = parseReadFlagMask(readDropMask_, value, kFixedDropBits);
  }
}

// Covers the target, panel and coverage settings and the paths; segmentation settings such as
// alpha, nperm and kmax are not printed.
void CNV::printParameters(FILE* out) const {
  const CnvParams& p = params_;
  fprintf(out, "cmdline = %s.\n", context_->commandLine.c_str());
  fprintf(out, "target = %s.\n", targetPath_.c_str());
  fprintf(out, "padding = %d.\n", p.targetPadding);
  fprintf(out, "split size = %d.\n", p.targetMinSplit);
  fprintf(out, "createPON = %s.\n", trueFalse(createPon_));
  fprintf(out, "pon = %s.\n", panelPath_.c_str());
  fprintf(out, "minTargetMedianPercentile = %g.\n", p.minMedianTargetPercentile);
  fprintf(out, "max_zero_percentile_by_sample = %g.\n", p.maxZeroSamplePercentile);
  fprintf(out, "max_Zero_percentile_by_target = %g.\n", p.maxZeroTargetPercentile);
  fprintf(out, "outlier_sample_median_percentile = %g.\n", p.outlierMedianSamplePercentile);
  fprintf(out, "truncate_percentile = %g.\n", p.truncatePercentile);
  fprintf(out, "numEigenSamples = %d.\n", p.numEigenSamples);
  fprintf(out, "output file = %s.\n", outputPath_.c_str());
  fprintf(out, "targetWeights = %s.\n", coveragePath_.c_str());
}

// The engine is given this object itself and reads the settings through it, so the object must
// stay alive while the engine uses it.
Algo::Engine* CNV::createEngine(AlgoContext* context) { return new Engine(context, this); }

// Makes the class selectable as --algo CNV.
QV_REGISTER_ALGO("CNV", CNV)
