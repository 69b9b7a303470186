// TNsnv construction: the option table, the usage, option values, the
// checks of the command line, the tables, the samples and dbgloc.
#include <algorithm>
#include <cfloat>
#include <cstdio>

#include "algo/onco/tnsnv/tnsnv_algo.h"
#include "algo/onco/tnsnv/tnsnv_tables.h"
#include "algo/option_value.h"
#include "base/error_format_registry.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"

namespace {

// Turns the command line into a configured TNsnv. The constructor passes the options to
// applyOption, takes the first positional argument as the VCF output, and then goes one of three
// ways: help only, a merge job, or a calling run. Only the calling run needs a reference and
// reads, derives null_allele_frac, builds the power tables and models, and looks up the samples.
// kOptions serves both parsing and the usage text, and each name in it has its counterpart in
// applyOption or kOutputOptions. The row with a null name closes the table.
const OptionSpec kOptions[] = {
    {"dbsnp", 1, 'd', "dbSNP file", kInputFile},
    {"normal_sample", 1, 0, "Normal sample name"},
    {"tumor_sample", 1, 0, "Tumor sample name"},
    {"cosmic", 1, 0, "Cosmic file", kInputFile},
    {"pon", 1, 0, "Panel-of-normal file", kInputFile},
    {"call_stats_out", 1, 0, "Call stats output file", kOutputFile},
    {"stdcov_out", 1, 0, "Standard coverage output file", kOutputFile},
    {"q20cov_out", 1, 0, "Q20 coverage output file", kOutputFile},
    {"power_out", 1, 0, "Power output file", kOutputFile},
    {"tumor_depth_out", 1, 0, "Tumor read depth output file", kOutputFile},
    {"normal_depth_out", 1, 0, "Normal read depth output file", kOutputFile},
    {"detect_pon", 0, 0, "Turn on PON VCF generation mode"},
    {"pon_sample", 1, 0, nullptr},
    {"out_only_pass", 0, 0, nullptr},
    {"min_init_tumor_lod", 1, 0, "Minimum tumor LOD for candidate selection (default: 4.0)"},
    {"min_tumor_lod", 1, 0, "Minimum tumor LOD (default: 6.3)"},
    {"contamination_frac", 1, 0, "Estimated contamination fraction (default: 0.02)"},
    {"min_cell_mutation_frac", 1, 0, "Minimum fraction of mutated cells (default: 0)"},
    {"min_normal_lod", 1, 0, "Minimum normal LOD (default: 2.2)"},
    {"min_strand_bias_lod", 1, 0, "Minimum strand bias LOD (default: 2.0)"},
    {"min_strand_bias_power", 1, 0, "Minimum strand bias power (default: 0.9)"},
    {"min_dbsnp_normal_lod", 1, 0, "Minimum normal LOD at dbSNP locus (default: 5.5)"},
    {"min_normal_allele_frac", 1, 0, "Minimum normal allele fraction (default: 0)"},
    {"min_tumor_allele_frac", 1, 0, "Minimum tumor allele frac (default: 0.005)"},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 5)"},
    {"max_indel", 1, 0, "Maximum number of reads with nearby indel (default: 3)"},
    {"max_read_clip_frac", 1, 0, "Maximum ratio of softclip reads (default: 0.3)"},
    {"max_mapq0_frac", 1, 0, "Maximum ratio of mapqual 0 reads (default: 0.5)"},
    {"min_pir_median", 1, 0, "Minimum median of in-read-offset (default: 10.)"},
    {"min_pir_mad", 1, 0, "Minimum MAD of in-read-offset (default: 3.)"},
    {"max_alt_mapq", 1, 0, "Minimum tumor max mapqual of alt allele reads\n(default: 20)"},
    {"max_normal_alt_cnt", 1, 0, "Maximum number of normal alt allele reads (default: 2)"},
    {"max_normal_alt_qsum", 1, 0, "Maximum normal alt allele qual score sum (default: 20)"},
    {"max_normal_alt_frac", 1, 0, "Maximum normal alt allele fraction (default: 0.03)"},
    {"power_allele_frac", 1, 0, "Allele frac used in power calc (default: 0.3)"},
    {"out_all_locus", 0, 0, nullptr},
    {"out_all_allele", 0, 0, nullptr},
    {"verbose_wiggle_file", 0, 0, nullptr},
    {"more_info_in_vcf", 0, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"merge_vcf", 0, 0, nullptr},
    {"merge_txt", 0, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// Slot 1 is the positional VCF.
const char* const TNsnv::kOutputOptions[TNsnv::kSlots] = {"call_stats_out", nullptr,           "stdcov_out",
                                                          "q20cov_out",     "power_out",       "tumor_depth_out",
                                                          "normal_depth_out"};

// Throws InvalidArgument when the output or an input is missing. Help mode returns before the
// options are parsed, and a merge returns before buildTables, so in both cases the power tables
// and models stay unfilled and the object cannot be used for calling.
TNsnv::TNsnv(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
  addCommandLine(argc, argv);
  if (context->mode == kModeHelp) {
    printUsage();
    markHelpOnly();
    return;
  }
  OptionTable table;
  table.add(kOptions);
  bool merge = false;
  // The options are applied in list order, so the last of a repeated single value stands, while
  // cosmic and pon gather every file. Whether this is a merge is known only after the whole loop.
  for (const auto& [option, value] : collectOptionList(name_, table, argc, argv)) applyOption(option, value, merge);

  // optind is the first argument the option parser left over. With argc 6 and optind 5 the output
  // is argv[5]; with optind 4 it is argv[4], and argv[5] is refused unless this is a merge, where
  // setMergeJob gets the rest.
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (!merge && optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  outputPath_ = outputPaths_[kVcfSlot] = argv[optind];
  // An empty argument passes the count check above but names no file, and the engine takes an
  // empty path for an output not wanted.
  if (outputPath_.empty()) throw InvalidArgument(name_ + ": missing output file");
  if (merge) {
    if (context->mode != kModeNonTraversal)
      throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
    setMergeJob(argc, argv, optind + 1);
    // Set after setMergeJob, so that the text job is the one that stays.
    if (mergeText_) nonTraversalJob_ = [this] { mergeTextParts(); };
    return;
  }
  // The test for both comes first; otherwise a command with neither would be told only of the
  // reference.
  if (context->reference == nullptr && context->readCache == nullptr)
    throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name_.c_str()));
  if (context->reference == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
  if (context->readCache == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name_.c_str()));
  supportedModes_ |= 1u << kModeShardedTraversal;

  Settings& s = settings_;
  // The larger fraction wins: the usage defaults of 0 and 0.02 give 0.02, and a
  // min_cell_mutation_frac of 0.05 gives 0.05. It must be set before buildTables, which puts it
  // into tumorPower_ and nullModel_.
  s.null_allele_frac = std::max(s.min_cell_mutation_frac, s.contamination_frac);
  buildTables();
  debug_.parseEnvironment(DebugLocationRules());
  samples_.tumorName = s.tumor_sample;
  samples_.normalName = s.normal_sample;
  findSomaticSamples(name_, *context->readCache->header(),
                     {.detectPon = s.detect_pon, .keepGivenName = true, .refuseUnnamedGroups = true}, samples_);
}

TNsnv::~TNsnv() = default;

void TNsnv::printUsage() const {
  fprintf(stderr,
          "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
          "[algo_options] output.vcf[.gz]\n\n",
          name_.c_str(), name_.c_str());
  OptionTable table;
  table.add(kOptions);
  table.printUsage(stderr, "Options for %s:\n", name_.c_str());
}

// Stores one option, with numbers checked against the range given in its branch. A name that
// matches no branch falls through without an error, so a new row in kOptions needs a branch here.
void TNsnv::applyOption(const std::string& o, const std::string& text, bool& merge) {
  const char* v = text.c_str();
  auto integer = [&](int32_t lo = INT32_MIN) { return wholeIntOption(name_, o, v, lo); };
  auto real = [&](double lo = -DBL_MAX, double hi = DBL_MAX) { return wholeDoubleOption(name_, o, v, lo, hi); };
  // The bounds are those of float, so the narrowing cast cannot overflow; a value between two
  // floats is still rounded.
  auto single = [&]() { return static_cast<float>(real(-FLT_MAX, FLT_MAX)); };
  auto fraction = [&]() { return static_cast<float>(real(0, 1)); };
  Settings& s = settings_;
  for (int slot = 0; slot < kSlots; ++slot) {
    // Slot 1 has no option name, its path being the positional argument. The null test must come
    // first, as comparing a string with a null pointer is undefined.
    if (kOutputOptions[slot] != nullptr && o == kOutputOptions[slot]) {
      outputPaths_[slot] = text;
      return;
    }
  }
  if (o == "dbsnp") {
    s.dbsnp = text;
  } else if (o == "normal_sample") {
    s.normal_sample = text;
  } else if (o == "tumor_sample" || o == "pon_sample") {
    // Two names for one setting: whichever comes later on the command line stands.
    s.tumor_sample = text;
  } else if (o == "cosmic") {
    s.cosmic.push_back(text);
  } else if (o == "pon") {
    s.pon.push_back(text);
  } else if (o == "detect_pon") {
    s.detect_pon = true;
  } else if (o == "out_only_pass") {
    s.out_only_pass = true;
  } else if (o == "min_init_tumor_lod") {
    s.min_init_tumor_lod = single();
  } else if (o == "min_tumor_lod") {
    s.min_tumor_lod = single();
  } else if (o == "contamination_frac") {
    s.contamination_frac = fraction();
  } else if (o == "min_cell_mutation_frac") {
    s.min_cell_mutation_frac = fraction();
  } else if (o == "min_normal_lod") {
    s.min_normal_lod = real();
  } else if (o == "min_strand_bias_lod") {
    s.min_strand_bias_lod = single();
  } else if (o == "min_strand_bias_power") {
    s.min_strand_bias_power = single();
  } else if (o == "min_dbsnp_normal_lod") {
    s.min_dbsnp_normal_lod = single();
  } else if (o == "min_normal_allele_frac") {
    s.min_normal_allele_frac = fraction();
  } else if (o == "min_tumor_allele_frac") {
    s.min_tumor_allele_frac = fraction();
  } else if (o == "min_base_qual") {
    // The limit itself passes, since buildTables compares with >=: at the usage default of 5,
    // quality 4 is out and 5 is in.
    s.min_base_qual = wholeIntOption(name_, o, v, 0, 255);
  } else if (o == "max_indel") {
    s.max_indel = integer(0);
  } else if (o == "max_read_clip_frac") {
    s.max_read_clip_frac = fraction();
  } else if (o == "max_mapq0_frac") {
    s.max_mapq0_frac = fraction();
  } else if (o == "min_pir_median") {
    s.min_pir_median = real();
  } else if (o == "min_pir_mad") {
    s.min_pir_mad = real();
  } else if (o == "max_alt_mapq") {
    // A mapping quality: a larger number would silently keep its low 8 bits.
    s.max_alt_mapq = static_cast<uint8_t>(wholeIntOption(name_, o, v, 0, 255));
  } else if (o == "max_normal_alt_cnt") {
    s.max_normal_alt_cnt = integer(0);
  } else if (o == "max_normal_alt_qsum") {
    s.max_normal_alt_qsum = integer(0);
  } else if (o == "max_normal_alt_frac") {
    s.max_normal_alt_frac = real(0, 1);
  } else if (o == "power_allele_frac") {
    s.power_allele_frac = real(0, 1);
  } else if (o == "out_all_locus") {
    s.out_all_locus = true;
  } else if (o == "out_all_allele") {
    s.out_all_allele = true;
  } else if (o == "verbose_wiggle_file") {
    s.verbose_wiggle_file = true;
  } else if (o == "more_info_in_vcf") {
    s.more_info_in_vcf = true;
  } else if (o == "merge") {
    merge = true;
  } else if (o == "merge_vcf") {
    // merge_vcf and merge_txt only choose the kind of merge; neither turns merging on, and the
    // later of the two stands.
    mergeText_ = false;
  } else if (o == "merge_txt") {
    mergeText_ = true;
  } else if (o == "read_flag_mask") {
    s.read_flag_mask = parseReadFlagMask(s.read_flag_mask, v, s.read_flag_fixed);
  }
}

// The power tables and nullModel_ are computed from settings_ as they stand now; a setting changed
// later would not reach them.
void TNsnv::buildTables() {
  const Settings& s = settings_;
  tnsnvTables();
  for (int q = 0; q < TNsnvTables::kQuals; ++q) passesMinBaseQual_[q] = q >= s.min_base_qual;
  const int depths = s.power_table_depth;
  tumorPower_.init(depths, s.error_rate, s.null_allele_frac, s.min_tumor_lod, s.power_allele_frac, 1.0);
  strandArtifactPower_.init(depths, s.error_rate, 0, s.min_strand_bias_lod, 1.0);
  // The two normal tables differ only in the LOD to be reached, by the usage defaults 2.2 here and
  // 5.5 for dbSNP sites, where the normal sample therefore needs more depth.
  normalPower_.init(depths, s.error_rate, s.min_normal_lod);
  dbsnpNormalPower_.init(depths, s.error_rate, s.min_dbsnp_normal_lod);
  hetModel_ = std::make_unique<VarAlleleDiploidModelWithCache>();
  hetModel_->fillCache(0.5, 0);
  nullModel_ = std::make_unique<VarAlleleDiploidModelWithCache>();
  // Filled like hetModel_ but at null_allele_frac instead of 0.5, so with the usage defaults the
  // null model works with an allele fraction of 0.02, not 0.
  nullModel_->fillCache(s.null_allele_frac, 0);
}
