/*
 * Turns the command line into settings the worker engines copy, and builds what they share: the
 * genotype table and the pair-HMM. The constructor parses the options, then either sets up a merge
 * job or checks the inputs, loads the given alleles, narrows the samples and builds the tables.
 * That order matters, because the genotype table depends on the final ploidy and minimum base
 * quality. Bad arguments are reported by throwing InvalidArgument. createEngine then hands out
 * workers that read param_ and table_ from this object, so it must outlive them.
 */
#include "algo/vcall/zurudurev/zurudurev.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "algo/vcall/zurudurev/zurudurev_engine.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"

QV_REGISTER_ALGO("Zurudurev", Zurudurev)

const OptionSpec Zurudurev::kOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file", kInputFile},
    {"var_type", 1, 0, "Variant type to call: snp, indel or both (default: snp)"},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 17)"},
    {"ploidy", 1, 0, "Sample ploidy (default: 2)"},
    {"given", 1, 0, "Call only the variants given in a vcf file", kInputFile},
    {"merge", 0, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"sample", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

namespace {

// Appends to out, so a repeated option adds to the earlier list. Empty items are kept: "a,,b"
// gives "a", "" and "b", and an empty argument gives one empty item.
void splitComma(const char* arg, std::vector<std::string>& out) {
  std::string item;
  for (const char* p = arg;; ++p) {
    if (*p == ',' || *p == '\0') {
      out.push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
}

}  // namespace

Zurudurev::Zurudurev(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
  // Set from the default here as well as after parsing, so that it also holds a value when the
  // help branch returns early.
  variantTypes_ = param_.var_type;
  addCommandLine(argc, argv);
  OptionTable table;
  table.add(kOptions);
  const char* name = name_.c_str();
  if (context->mode == kModeHelp) {
    markHelpOnly();
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo %s [algo_options] output.vcf[.gz]\n\n",
            name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    return;
  }

  std::vector<std::string> annotations, samples;
  std::string givenPath;
  bool merge = false;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c == '?') throw InvalidArgument(name_ + ": unknown option");
    // The short form 'd' is mapped by hand; other options take their name from the table row that
    // index points to.
    const std::string option = c == 'd' ? "dbsnp" : table.rows()[index].name;
    const char* arg = optarg;
    if (option == "annotation") {
      splitComma(arg, annotations);
    } else if (option == "sample") {
      splitComma(arg, samples);
    } else if (option == "dbsnp") {
      dbsnpPath_ = arg;
    } else if (option == "call_conf") {
      callConf_ = parseDoubleOption(name_, "call_conf", arg);
    } else if (option == "emit_conf") {
      emitConf_ = parseDoubleOption(name_, "emit_conf", arg);
    } else if (option == "emit_mode" || option == "genotype_model") {
      parseCommonOption(option.c_str(), arg, false);
    } else if (option == "var_type") {
      if (!strcasecmp(arg, "SNP"))
        param_.var_type = kTypeSnp;
      else if (!strcasecmp(arg, "INDEL"))
        param_.var_type = kTypeIndel;
      else if (!strcasecmp(arg, "BOTH") || !strcasecmp(arg, "ALL"))
        param_.var_type = kTypeSnp | kTypeIndel;
      else
        throw InvalidArgument(name_ + ": unknown variant type " + arg);
    } else if (option == "min_base_qual") {
      param_.min_base_qual = wholeIntOption(name_, option, arg, 0, 255);
    } else if (option == "ploidy") {
      param_.ploidy = wholeIntOption(name_, option, arg, 1);
    } else if (option == "given") {
      givenPath = arg;
    } else if (option == "merge") {
      merge = true;
    } else if (option == "read_flag_mask") {
      // The current mask is passed in, so a repeated option starts from the result of the previous
      // one.
      param_.read_flag_mask = parseReadFlagMask(param_.read_flag_mask, arg, param_.fixed_flags);
    } else {
      throw InvalidArgument(name_ + ": unknown option");
    }
  }
  // Refreshes the copy made at the top, since var_type may have changed during parsing.
  variantTypes_ = param_.var_type;
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  // Only a merge takes further positional arguments; they are its inputs and start at optind + 1.
  if (optind + 1 < argc && !merge) throw InvalidArgument(name_ + ": extra argument after output");
  outputPath_ = argv[optind];

  // A merge returns before the pair-HMM and the genotype table are built, so param_.hmm stays null
  // and table_ stays unbuilt in that mode.
  if (merge) {
    if (context->reference != nullptr || context->readCache != nullptr)
      throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
    setMergeJob(argc, argv, optind + 1);
    return;
  }

  if (context->reference == nullptr && context->readCache == nullptr)
    throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name));
  if (context->reference == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name));
  if (context->readCache == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
  if (param_.var_type < 1 || param_.var_type > 3) throw InvalidArgument(name_ + ": invalid variant type");

  if (!givenPath.empty()) {
    given_ = new VCFCache(givenPath, GenomeIndex::Param());
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    context->reference->getContigs(contigs, positions);
    // Positions from the given file are used directly as reference positions, so its contigs must
    // agree with the reference.
    if (!given_->checkContigs(contigs, positions, false))
      throw InvalidArgument(name_ + ": contigs in vcf " + givenPath + " are not compatible with the reference");
  }
  if (!samples.empty()) selectSamples(samples);
  if (!annotations.empty()) parseAnnotations(annotations);
  hmm_ = std::make_unique<PairHMM>(PairHMM::indel(45, 10));
  // hmm_ keeps ownership. The engines copy this raw pointer together with the rest of Param, so it
  // has to be set before the first createEngine call.
  param_.hmm = hmm_.get();
  PileupGenotypeTable::Param tp;
  tp.ploidy = param_.ploidy;
  tp.minBaseQual = param_.min_base_qual;
  try {
    PileupGenotypeTable::build(table_, tp);
  } catch (const std::bad_alloc&) {
    throw InvalidArgument(name_ + ": cannot allocate the genotype table for ploidy " + std::to_string(param_.ploidy));
  }
}

// Defined here because unique_ptr needs the complete PairHMM type to delete it, and the header
// only declares that class.
Zurudurev::~Zurudurev() = default;

// Rebuilds the three sample arrays so that output columns follow the requested order. With inputs
// A, B, C and a request for C, A, sampleNames_ becomes C, A, sampleInputIndex_ becomes 2, 0 and
// sampleOutputIndex_ becomes 1, -1, 0.
void Zurudurev::selectSamples(const std::vector<std::string>& requested) {
  std::vector<std::string> oldNames;
  std::vector<int> oldIndex;
  oldNames.swap(sampleNames_);
  oldIndex.swap(sampleInputIndex_);
  // -1 marks an input sample without an output column; the engines drop the reads of such samples.
  std::fill(sampleOutputIndex_.begin(), sampleOutputIndex_.end(), -1);
  int errors = 0;
  for (const std::string& s : requested) {
    if (std::find(sampleNames_.begin(), sampleNames_.end(), s) != sampleNames_.end()) {
      fprintf(stderr, "%s: sample name %s is already specified\n", name_.c_str(), s.c_str());
      // Errors are counted rather than thrown at once, so that one run prints each bad name in the
      // list.
      ++errors;
      continue;
    }
    auto it = std::find(oldNames.begin(), oldNames.end(), s);
    if (it == oldNames.end()) {
      fprintf(stderr, "%s: sample name %s is not in input\n", name_.c_str(), s.c_str());
      ++errors;
      continue;
    }
    const int input = oldIndex[static_cast<size_t>(it - oldNames.begin())];
    // sampleNames_.size() is the column this sample is about to take, so the mapping must be
    // written before the push_back below.
    if (input >= 0 && static_cast<size_t>(input) < sampleOutputIndex_.size())
      sampleOutputIndex_[static_cast<size_t>(input)] = static_cast<int>(sampleNames_.size());
    sampleNames_.push_back(s);
    sampleInputIndex_.push_back(input);
  }
  if (errors > 0) throw InvalidArgument(name_ + ": invalid sample list");
}

Algo::Engine* Zurudurev::createEngine(AlgoContext* context) { return new Engine(context, this); }
