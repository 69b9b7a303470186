// Zovidudiru: options, construction, the genotype table, merge and finish.
#include "algo/vcall/zovidudiru/zovidudiru.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "algo/vcalgo/kmer_sizes.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/logger.h"
#include "base/option_table.h"
#include "readdata/fa_handle.h"
#include "readdata/output_sam_header.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"

namespace {

Logger zovidudiruLogger("Zovidudiru");

// A row holds the option's name, 1 if it takes an argument, its short letter or 0, and its help
// text; the row with a null name ends the table. The constructor's option loop matches rows by
// name and has no final else, so a row added here without a branch there would be accepted and
// have no effect.
const OptionSpec kOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file", kInputFile},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", 1, 0, "Call only the variants given in a vcf file", kInputFile},
    {"gq_bands", 1, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"indel_heterozygosity", 1, 0, nullptr},
    {"kmer_sizes", 1, 0, nullptr},
    {"kmer_missing_rate", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"max_alt_alleles", 1, 0, nullptr},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
    {"min_map_qual", 1, 0, nullptr},
    {"pcr_indel_model", 1, 0, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid in gvcf mode)"},
    {"phmm_chunk_size", 1, 0, nullptr},
    {"phmm_param", 1, 0, nullptr},
    {"ploidy", 1, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"refconf_margin", 1, 0, nullptr},
    {"snp_heterozygosity", 1, 0, nullptr},
    {"sample", 1, 0, nullptr},
    {"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
    {"assemble_mode", 1, 0, nullptr},
    {"assemble_qlen", 1, 0, nullptr},
    {"resample_depth", 1, 0, nullptr},
    {"resample_read_len", 1, 0, nullptr},
    {"fg_min_base_qual", 1, 0, nullptr},
    {"fg_min_depth", 1, 0, nullptr},
    {"fg_min_indel_support", 1, 0, nullptr},
    {"fg_min_indel_ratio", 1, 0, nullptr},
    {"fg_min_snp_support", 1, 0, nullptr},
    {"fg_min_snp_ratio", 1, 0, nullptr},
    {"fg_min_scaffold_support", 1, 0, nullptr},
    {"fg_max_haplotype", 1, 0, nullptr},
    {"fg_extend_softclip", 1, 0, nullptr},
    {"fg_extend_softclip_thresh", 1, 0, nullptr},
    {"bam_output", 1, 0, nullptr, kOutputFile},
    {"max_region_size", 1, 0, nullptr},
    {"region_extension", 1, 0, nullptr},
    {"expect_dcov_MK", 1, 0, nullptr},
    {"output_assemble_metric", 0, 0, nullptr},
    {"clean_nocall_base", 1, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"coalign_hap", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The second caller's table: the rows above plus its own, in its order.
const OptionSpec kGermlaneOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file", kInputFile},
    {"var_type", 1, 0, "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"filter_chimeric_reads", 1, 0, "Filter out chimeric reads during genotyping"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", 1, 0, "Call only the variants given in a vcf file", kInputFile},
    {"gq_bands", 1, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"indel_heterozygosity", 1, 0, nullptr},
    {"kmer_sizes", 1, 0, nullptr},
    {"kmer_missing_rate", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"max_alt_alleles", 1, 0, nullptr},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
    {"min_map_qual", 1, 0, nullptr},
    {"model", 1, 0,
     "Variant model file (DNAModelTrain): its options apply and its ID goes\n"
     "into the header; a stencil whose algo_name is Germlane for training data",
     kInputFile},
    {"pcr_indel_model", 1, 0, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)"},
    {"phmm_chunk_size", 1, 0, nullptr},
    {"phmm_param", 1, 0, nullptr},
    {"ploidy", 1, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"refconf_margin", 1, 0, nullptr},
    {"snp_heterozygosity", 1, 0, nullptr},
    {"sample", 1, 0, nullptr},
    {"trim_adaptor", 0, 0, "Trim off adaptor bases"},
    {"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
    {"trim_str_errors", 1, 0, nullptr},
    {"assemble_mode", 1, 0, nullptr},
    {"assemble_qlen", 1, 0, nullptr},
    {"resample_depth", 1, 0, nullptr},
    {"resample_read_len", 1, 0, nullptr},
    {"fg_min_base_qual", 1, 0, nullptr},
    {"fg_min_depth", 1, 0, nullptr},
    {"fg_min_indel_support", 1, 0, nullptr},
    {"fg_min_indel_ratio", 1, 0, nullptr},
    {"fg_min_snp_support", 1, 0, nullptr},
    {"fg_min_snp_ratio", 1, 0, nullptr},
    {"fg_min_scaffold_support", 1, 0, nullptr},
    {"fg_max_haplotype", 1, 0, nullptr},
    {"fg_extend_softclip", 1, 0, nullptr},
    {"fg_extend_softclip_thresh", 1, 0, nullptr},
    {"bam_output", 1, 0, nullptr, kOutputFile},
    {"max_region_size", 1, 0, nullptr},
    {"region_extension", 1, 0, nullptr},
    {"expect_dcov_MK", 1, 0, nullptr},
    {"output_assemble_metric", 0, 0, nullptr},
    {"clean_nocall_base", 1, 0, nullptr},
    {"min_base_qual_asm", 1, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"coalign_hap", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Appends to out without clearing it, so a repeated option adds to the earlier list. Empty items
// are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty item, which callers
// have to reject or accept themselves.
void splitCommas(const char* text, std::vector<std::string>& out) {
  std::string item;
  for (const char* p = text;; ++p) {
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

// --- Shared state of the unit -------------------------------------------------

const DebugLocations& debugLocations() {
  // The environment is parsed once, on the first call, and the result is const from then on.
  // Initialisation of a local static is thread-safe, so engines may make that first call
  // concurrently.
  static const DebugLocations d = [] {
    DebugLocations locations;
    locations.parseEnvironment(DebugLocationRules());
    return locations;
  }();
  return d;
}

// A local static is built on first use, so the lock is ready whichever caller comes first.
std::mutex& debugOutputMutex() {
  static std::mutex m;
  return m;
}

// A lock of its own, so holding it does not block users of debugOutputMutex.
std::mutex& assemblyStatsMutex() {
  static std::mutex m;
  return m;
}

// The bins run from 0 to 128 in the two count histograms and from 0 to 100 in the two ratio
// histograms. add() relies on these fixed sizes.
AssemblyMetrics::AssemblyMetrics()
    : hist_org_hcnt(129, 0), hist_unmatched_read_ratio(101, 0), hist_hcnt(129, 0), hist_poor_read_ratio(101, 0) {}

// Adds bin by bin. The loops are bounded by this object's sizes and index the other one unchecked,
// so both must keep the sizes the constructor gave them.
void AssemblyMetrics::add(const AssemblyMetrics& o) {
  for (size_t i = 0; i < hist_org_hcnt.size(); ++i) hist_org_hcnt[i] += o.hist_org_hcnt[i];
  for (size_t i = 0; i < hist_unmatched_read_ratio.size(); ++i)
    hist_unmatched_read_ratio[i] += o.hist_unmatched_read_ratio[i];
  for (size_t i = 0; i < hist_hcnt.size(); ++i) hist_hcnt[i] += o.hist_hcnt[i];
  for (size_t i = 0; i < hist_poor_read_ratio.size(); ++i) hist_poor_read_ratio[i] += o.hist_poor_read_ratio[i];
}

// --- Genotype table and allele limit ----------------------------------------------

void BaseGenotypeTable::build(int ploidy) {
  // Rows hold log10 likelihoods of one observed base, and entry j is for a genotype in which j of
  // the ploidy copies differ from that base. Rows 0 to 255 are indexed by base quality, row 256
  // uses one fixed error rate, and rows 257 to 512 are indexed by 257 plus quality and have room
  // for at least the three diploid genotypes.
  ploidy_ = ploidy;
  const int p = ploidy;
  const int width = p + 1;
  // From ploidy 2 up the last block needs no storage, because it points back at the first. At
  // ploidy 1 the normal rows have two entries, too few for a diploid genotype, so separate rows of
  // three are stored.
  const int dipWidth = p >= 2 ? width : 3;
  // Sized once, before row pointers are taken, since a later reallocation would leave rows_
  // dangling. Ploidy 2 needs 257 * 3 = 771 values; ploidy 1 needs 257 * 2 + 256 * 3 = 1282.
  data_.assign(static_cast<size_t>(257) * width + (p >= 2 ? 0 : static_cast<size_t>(256) * dipWidth), 0.0);
  rows_.assign(kRows, nullptr);
  // Mixed genotypes average the two outcomes, log10(((P - j) * (1 - e) + j * e / 3) / P), computed
  // by adding in log space. For P = 2, j = 1 and quality 20, e is 0.01 and the entry is about
  // log10(0.4967) = -0.304.
  auto fillRow = [](double* row, int P, double e, bool divide) {
    const double good = std::log10(1.0 - e);
    const double bad = divide ? std::log10(e / 3.0) : std::log10(e);
    row[0] = good;
    row[P] = bad;
    for (int j = 1; j < P; ++j)
      row[j] = approxLog10SumLog10(std::log10(static_cast<double>(P - j)) + good, bad + std::log10(static_cast<double>(j))) -
               std::log10(static_cast<double>(P));
  };
  for (int q = 0; q < 256; ++q) {
    double* row = &data_[static_cast<size_t>(q) * width];
    // Phred scale: quality 30 means an error probability of 0.001.
    const double e = powerOfTen(-q / 10.0);
    // Handled apart so that minus infinity does not go through the approximate log sum. The
    // matching copies contribute nothing, which leaves j / 3 / p: at ploidy 2 the mixed entry is
    // log10(1/6), about -0.778.
    if (q == 0) {
      // e = 1: log10(1 - e) is -inf.
      row[0] = -std::numeric_limits<double>::infinity();
      row[p] = std::log10(1.0 / 3.0);
      for (int j = 1; j < p; ++j) row[j] = std::log10(j / 3.0) - std::log10(static_cast<double>(p));
    } else {
      fillRow(row, p, e, true);
    }
    rows_[static_cast<size_t>(q)] = row;
  }
  {
    // In this row the error is not split over three other bases, so a full mismatch costs exactly
    // -4.5. At ploidy 2 the two error terms cancel in the mixed entry, which is log10(0.5), about
    // -0.301.
    double* row = &data_[static_cast<size_t>(256) * width];
    const double e = powerOfTen(-4.5);
    row[0] = std::log10(1.0 - e);
    row[p] = -4.5;
    for (int j = 1; j < p; ++j)
      row[j] = std::log10(((p - j) * (1.0 - e) + j * e) / static_cast<double>(p));
    rows_[256] = row;
  }
  for (int q = 0; q < 256; ++q) {
    if (p >= 2) {
      // The same pointer under a second index: row 287 is row 30, so a change to one would show in
      // the other.
      rows_[static_cast<size_t>(257 + q)] = rows_[static_cast<size_t>(q)];
      continue;
    }
    // Ploidy 1 only: entries for no, one and two differing copies, as if the sample were diploid.
    // Quality 0 again needs minus infinity set by hand in the first entry, while the other two
    // stay finite.
    double* row = &data_[static_cast<size_t>(257) * width + static_cast<size_t>(q) * dipWidth];
    const double e = powerOfTen(-q / 10.0);
    row[0] = q == 0 ? -std::numeric_limits<double>::infinity() : std::log10(1.0 - e);
    row[1] = std::log10(((1.0 - e) + e / 3.0) / 2.0);
    row[2] = std::log10(e / 3.0);
    rows_[static_cast<size_t>(257 + q)] = row;
  }
}

// Finds the largest number of alternate alleles whose genotype count stays within the limit. At
// ploidy 2, 1412 alternates give 1414 * 1413 / 2 = 998991 genotypes, and one more gives 1000405,
// so the answer is 1412. The ploidy must be at least 1: at 0 the count would stay 1 and nothing
// would end the search.
int defaultMaxAltAlleles(int ploidy) {
  // C(A + P, P) for A + 1 = 2, 3, ...: the genotype count of A + 1 alleles.
  // The product quotient saturates instead of overflowing.
  const int64_t limit = 1000000;
  int best = 0;
  for (int64_t alleles = 2;; ++alleles) {
    const int64_t a = alleles - 1;
    int64_t count = 1;
    bool over = false;
    for (int64_t i = 1; i <= ploidy; ++i) {
      // count * (a + i) / i stays exact: count = C(a + i - 1, i - 1).
      if (count > INT64_MAX / (a + i)) {
        over = true;
        break;
      }
      count = count * (a + i) / i;
      // Each factor (a + i) / i is above 1, so the count only grows with i, and once past the
      // limit it cannot come back under it.
      if (count > limit) {
        over = true;
        break;
      }
    }
    if (over || count > limit) break;
    best = static_cast<int>(a);
  }
  // From ploidy 1000000 on, even two alleles exceed the limit and best is still 0; one alternate
  // is allowed all the same.
  return best < 1 ? 1 : best;
}

// --- Options ----------------------------------------------------------------------

std::map<std::string, double> Zovidudiru::parsePhmmParam(const std::string& algoName, const std::string& text) {
  // Reads "name=value" items into a map. A name given twice keeps its last value, which lets a
  // later option override an earlier one. The names are not checked here; the constructor passes
  // the map to the pair-HMM's setParams, which can refuse it.
  std::map<std::string, double> out;
  std::vector<std::string> items;
  splitCommas(text.c_str(), items);
  for (const std::string& item : items) {
    const size_t eq = item.find('=');
    // Rejects an item with no '=' as well as one with nothing after it. The message quotes the
    // whole text, not the single item.
    if (eq == std::string::npos || eq + 1 >= item.size())
      throw InvalidArgument(algoName + ": invalid phmm_param format " + text);
    const std::string value = item.substr(eq + 1);
    char* endp = nullptr;
    const double v = strtod(value.c_str(), &endp);
    // strtod stops at the first character it cannot use, so both tests are needed: the first
    // catches a value with no number at all, the second a tail as in "1.5x".
    if (endp == value.c_str() || *endp != '\0') throw InvalidArgument(algoName + ": invalid phmm_param format " + text);
    out[item.substr(0, eq)] = v;
  }
  return out;
}

// Builds a bit set: 1 for snp, 2 for indel, 8 for bnd, so "snp,bnd" gives 9 and "all" gives 1 + 2
// + 8 = 11. Case is ignored and repeats do no harm. "all" counts only as the whole value; inside a
// list, like an empty item, it is an unknown type.
int32_t Zovidudiru::parseVariantTypes(const std::string& algoName, const char* value) {
  if (!strcasecmp(value, "all")) return 11;
  std::vector<std::string> items;
  splitCommas(value, items);
  int32_t types = 0;
  for (const std::string& item : items) {
    if (!strcasecmp(item.c_str(), "snp"))
      types |= 1;
    else if (!strcasecmp(item.c_str(), "indel"))
      types |= 2;
    else if (!strcasecmp(item.c_str(), "bnd"))
      types |= 8;
    else
      throw InvalidArgument(algoName + ": unknown variant type " + item);
  }
  return types;
}

Zovidudiru::Zovidudiru(AlgoContext* context, int argc, char** argv)
    : Zovidudiru(context, argc, argv, Flavour::kZovidudiru) {}

// Works in a fixed order: flavour defaults, option parsing, checks of the inputs, then the values
// derived from several options together. Derived values have to wait for the end of parsing
// because options may come in any order. Help and merge runs return early, before the pair-HMM,
// the genotype table and the BAM writer are built.
Zovidudiru::Zovidudiru(AlgoContext* context, int argc, char** argv, Flavour flavour)
    : VariantCallAlgo(context, argv[0]) {
  const bool germlane = flavour == Flavour::kGermlane;
  // Set before parsing so that options on the command line can still change them.
  if (germlane) {
    param_.genotypingReadMask = 0;
    param_.readClipFlags = 0;
    param_.assembleMode = 8;
    param_.assemblerMinBaseQual = 6;
    param_.warnLongIndels = true;
  }
  // -1 means the option was not given; the default depends on the variant types, which are known
  // only after the loop.
  int filterChimeric = -1;
  // Captured while argv is still complete, as loadModelOption below removes the model option from
  // it.
  commandLine_ = algoCommandLine(context, argc, argv);
  addCommandLine(argc, argv);
  OptionTable table;
  table.add(germlane ? kGermlaneOptions : kOptions);
  loadModelOption(argc, argv, &table);
  // Taken out of argv above; Germlane's table lists it, this row names it
  // in Zovidudiru's help.
  if (!germlane) table.add(OptionSpec{"model", 1, 0, nullptr, kInputFile});
  // Help needs no output path or inputs, so it leaves before those are checked.
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
            "[algo_options] output.vcf[.gz]\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  bool merge = false;
  std::vector<std::string> annotations;
  std::vector<std::string> samples;
  bool sawAnnotation = false;
  std::string givenPath;
  int index = 0;
  // The parser returns -1 at the end, 'd' for the short form of dbsnp, and 0 for a long option,
  // whose row is then given by index. Both forms are turned into the long name so that one chain
  // of comparisons serves them.
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0 && c != 'd') throw InvalidArgument(name_ + ": unknown option");
    const std::string o = c == 'd' ? "dbsnp" : table.rows()[static_cast<size_t>(index)].name;
    const char* arg = optarg;
    // These helpers capture the current option's name and argument by reference and so are valid
    // only within this pass of the loop.
    auto integer = [&](int32_t min = INT32_MIN, int32_t max = INT32_MAX) {
      return parseDecimalOption(name_, o.c_str(), arg, min, max);
    };
    auto real = [&](double min, double max) { return parseDoubleOption(name_, o.c_str(), arg, min, max); };
    // The range 0 to 255 matches the quality rows of the genotype table.
    auto quality = [&] { return wholeIntOption(name_, o, arg, 0, 255); };
    if (o == "annotation") {
      sawAnnotation = true;
      splitCommas(arg, annotations);
    } else if (o == "given") {
      givenPath = arg;
    } else if (o == "emit_mode" || o == "dbsnp" || o == "call_conf" || o == "emit_conf" || o == "genotype_model" ||
               o == "gq_bands" || o == "snp_heterozygosity" || o == "indel_heterozygosity") {
      parseCommonOption(o.c_str(), arg, true);
    } else if (o == "kmer_sizes") {
      parseKmerSizes(name_, arg, param_.kmerSizes);
    } else if (o == "kmer_missing_rate") {
      param_.kmerMissingRate = real(0, 1);
    } else if (o == "merge") {
      merge = true;
    } else if (o == "max_alt_alleles") {
      param_.maxAltAlleles = wholeIntOption(name_, o, arg, 0);
    } else if (o == "min_base_qual") {
      param_.minBaseQual = quality();
      // Zovidudiru has a single threshold for calling and assembly. Germlane keeps the assembly
      // threshold apart, with min_base_qual_asm as its own option.
      if (!germlane) param_.assemblerMinBaseQual = param_.minBaseQual;
    } else if (o == "min_base_qual_asm") {
      param_.assemblerMinBaseQual = quality();
    } else if (o == "var_type") {
      variantTypes_ = parseVariantTypes(name_, arg);
    } else if (o == "filter_chimeric_reads") {
      filterChimeric = integer();
    } else if (o == "trim_adaptor") {
      // Bit 2 is for adaptors and bit 1 for soft clips. They are or-ed in, so the two trimming
      // options combine in either order.
      param_.readClipFlags |= 2;
    } else if (o == "trim_str_errors") {
      param_.strErrorLevel = integer();
    } else if (o == "min_map_qual") {
      param_.minMapQual = quality();
    } else if (o == "pcr_indel_model") {
      if (!strcasecmp(arg, "NONE"))
        param_.pcrIndelModel = 0;
      else if (!strcasecmp(arg, "HOSTILE"))
        param_.pcrIndelModel = 1;
      else if (!strcasecmp(arg, "AGGRESSIVE"))
        param_.pcrIndelModel = 2;
      else if (!strcasecmp(arg, "CONSERVATIVE"))
        param_.pcrIndelModel = 3;
      else
        throw InvalidArgument(name_ + ": invalid PCR indel model " + arg);
    } else if (o == "phasing") {
      param_.phasing = integer(0, 1);
    } else if (o == "phmm_chunk_size") {
      param_.phmmChunkSize = integer();
    } else if (o == "phmm_param") {
      // Repeated options are joined with commas and parsed together after the loop, so "a=1"
      // followed by "a=2" ends as a = 2.
      if (!param_.phmmParam.empty()) param_.phmmParam += ",";
      param_.phmmParam += arg;
    } else if (o == "ploidy") {
      param_.ploidy = wholeIntOption(name_, o, arg, 1);
    } else if (o == "prune_factor") {
      param_.pruneFactor = integer(0);
    } else if (o == "refconf_margin") {
      param_.refconfMargin = integer(0);
    } else if (o == "sample") {
      splitCommas(arg, samples);
    } else if (o == "trim_soft_clip") {
      param_.readClipFlags |= 1;
    } else if (o == "assemble_mode") {
      param_.assembleMode = integer();
    } else if (o == "assemble_qlen") {
      param_.assembleQlen = integer();
    } else if (o == "resample_depth") {
      param_.resampleDepth = integer(0);
    } else if (o == "resample_read_len") {
      param_.resampleReadLen = integer(0);
    } else if (o == "fg_min_base_qual") {
      param_.fgMinBaseQual = quality();
    } else if (o == "fg_min_depth") {
      param_.fgMinDepth = integer(0);
    } else if (o == "fg_min_indel_support") {
      param_.fgMinIndelSupport = integer(0);
    } else if (o == "fg_min_indel_ratio") {
      param_.fgMinIndelRatio = real(0, 1);
    } else if (o == "fg_min_snp_support") {
      param_.fgMinSnpSupport = integer(0);
    } else if (o == "fg_min_snp_ratio") {
      param_.fgMinSnpRatio = real(0, 1);
    } else if (o == "fg_min_scaffold_support") {
      param_.fgMinScaffoldSupport = integer(0);
    } else if (o == "fg_max_haplotype") {
      param_.fgMaxHaplotype = integer(0);
    } else if (o == "fg_extend_softclip") {
      // Only the value 1 switches this on, unlike clean_nocall_base and coalign_hap, where any
      // value but 0 does.
      param_.fgExtendSoftclip = integer() == 1;
    } else if (o == "fg_extend_softclip_thresh") {
      param_.fgExtendSoftclipThresh = integer();
    } else if (o == "bam_output") {
      bamOutput_ = arg;
    } else if (o == "max_region_size") {
      param_.maxRegionSize = integer();
    } else if (o == "region_extension") {
      param_.regionExtension = integer(0);
    } else if (o == "expect_dcov_MK") {
      // The expected depth scales the downsampling: 0 or less keeps no read.
      param_.expectDcovMK = integer(1);
    } else if (o == "output_assemble_metric") {
      param_.outputAssembleMetric = true;
    } else if (o == "clean_nocall_base") {
      param_.cleanNocallBase = integer() != 0;
    } else if (o == "read_flag_mask") {
      // The current mask is passed in and replaced by the result, so a repeated option starts from
      // what the previous one left.
      param_.readDropMask = parseReadFlagMask(param_.readDropMask, arg, param_.readMaskFixed);
    } else if (o == "coalign_hap") {
      param_.coalignHap = integer() != 0;
    }
  }
  // After parsing, optind is the index of the first argument that is not an option: the output
  // path.
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  outputPath_ = argv[optind];
  // The arguments after the output belong to the merge job. Nothing is called in such a run, so
  // the checks and set-up below are skipped.
  if (merge) {
    if (context->mode != kModeNonTraversal)
      throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
    setMergeJob(argc, argv, optind + 1);
    return;
  }
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  if (context->reference == nullptr) {
    if (context->readCache == nullptr)
      throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name_.c_str()));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
  }
  if (context->readCache == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name_.c_str()));
  // The smallest size is taken from the front of this list further down, so an empty list must not
  // get past this point.
  if (param_.kmerSizes.empty()) throw InvalidArgument(name_ + ": kmer size list ");
  for (int32_t k : param_.kmerSizes)
    if (k < 1) throw InvalidArgument(name_ + ": kmer size list " + std::to_string(k));

  // Tested after the loop because emit_mode may follow given on the command line. The contigs of
  // the VCF are compared with the reference before any region is called.
  if (!givenPath.empty()) {
    if (emitMode_ == kEmitGvcf) throw InvalidArgument(name_ + ": cannot specify a given vcf in gvcf emit mode");
    given_ = new VCFCache(givenPath, GenomeIndex::Param());
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    context->reference->getContigs(contigs, positions);
    if (!given_->checkContigs(contigs, positions, false))
      throw InvalidArgument(name_ + ": contigs in vcf " + givenPath + " are not compatible with the reference");
  }

  // Selects and reorders samples. With inputs A, B, C and the request "C,A", the output names are
  // C, A, the input index is {2, 0} and the output index is {1, -1, 0}, where -1 marks an input
  // sample that is left out.
  if (!samples.empty()) {
    const std::vector<std::string> inputNames = sampleNames_;
    std::vector<int> outputIndex(inputNames.size(), -1);
    std::vector<std::string> names;
    std::vector<int> inputIndex;
    // Errors are collected rather than thrown at once, so one run reports all the bad names in the
    // list.
    bool bad = false;
    for (const std::string& s : samples) {
      bool dup = false;
      for (const std::string& n : names) dup = dup || n == s;
      if (dup) {
        fprintf(stderr, "%s: sample name %s is already specified\n", name_.c_str(), s.c_str());
        bad = true;
        continue;
      }
      int found = -1;
      // The scan does not stop at a match, so if an input name occurs twice the last position is
      // used.
      for (size_t i = 0; i < inputNames.size(); ++i)
        if (inputNames[i] == s) found = static_cast<int>(i);
      if (found < 0) {
        fprintf(stderr, "%s: sample name %s is not in input\n", name_.c_str(), s.c_str());
        bad = true;
        continue;
      }
      outputIndex[static_cast<size_t>(found)] = static_cast<int>(names.size());
      inputIndex.push_back(found);
      names.push_back(s);
    }
    if (bad) throw InvalidArgument(name_ + ": invalid sample list");
    sampleNames_ = names;
    sampleInputIndex_ = inputIndex;
    sampleOutputIndex_ = outputIndex;
  }

  // Dropped before the user's list is applied, so that list can still ask for it.
  removeInfoAnnotation("MQ0");
  if (sawAnnotation) parseAnnotations(annotations);
  // Runs after the user's annotations and thresholds and overrides them: in gvcf mode both
  // confidence limits are 0 and these four fields are removed even if requested.
  if (emitMode_ == kEmitGvcf) {
    callConf_ = 0;
    emitConf_ = 0;
    for (const char* id : {"AC", "AF", "AN", "QD"}) removeInfoAnnotation(id);
  }
  if (emitMode_ == kEmitGvcf || germlane) {
    // Any value but 0 counts as a wish for phasing here, and the two phasing fields are then added
    // for diploid samples.
    if (param_.phasing != 0 && param_.ploidy == 2) {
      addFormatAnnotation("PID");
      addFormatAnnotation("PGT");
    } else {
      // Only a value above 0 is an error at another ploidy. A negative one, which the option's
      // range of 0 to 1 cannot produce, becomes 0 without complaint.
      if (param_.phasing > 0) throw InvalidArgument(name_ + ": phasing is only support for diploid samples");
      param_.phasing = 0;
      removeFormatAnnotation("PID");
      removeFormatAnnotation("PGT");
    }
  } else {
    // Outside gvcf mode Zovidudiru does not phase, whatever the option says, and the fields go
    // even if the annotation list named them.
    param_.phasing = 0;
    removeFormatAnnotation("PID");
    removeFormatAnnotation("PGT");
  }

  // Built from the PCR indel model first; the phmm_param settings are then applied on top of it,
  // and a set the model refuses stops the run.
  hmm_ = std::make_unique<PairHMM>(PairHMM::haplotype(param_.pcrIndelModel));
  if (!param_.phmmParam.empty()) {
    const std::map<std::string, double> items = parsePhmmParam(name_, param_.phmmParam);
    if (!hmm_->setParams(items)) throw InvalidArgument(name_ + ": invalid phmm_param settings " + param_.phmmParam);
  }
  // 0 stands for a limit derived from the ploidy, so an explicit 0 has the same effect as the
  // default function.
  if (param_.maxAltAlleles == 0) param_.maxAltAlleles = defaultMaxAltAlleles(param_.ploidy);
  table_.build(param_.ploidy);
  if (germlane) {
    // Breakend calling needs the badmate reads that point at the other side.
    if (filterChimeric < 0) filterChimeric = (variantTypes_ & 8) != 0 ? 0 : 1;
    // An explicit filter_chimeric_reads wins over the default. Without one, types 9 (snp and bnd)
    // leave the bit clear, and types 3 (snp and indel) set it.
    if (filterChimeric != 0) param_.genotypingReadMask |= 0x10000;
  }
  // The depth settings are computed for the smallest size in the list, which need not be the
  // first: 25,10 uses 10. The share passed along falls with ploidy, 0.5 / 2 = 0.25 for a diploid
  // sample.
  int minK = param_.kmerSizes.front();
  for (int32_t k : param_.kmerSizes) minK = std::min(minK, static_cast<int>(k));
  MultiKmerDepthParam::compute(minK, param_.pruneFactor, param_.depthParam, 0.5 / param_.ploidy,
                               param_.kmerMissingRate, 80);

  // Only the header and the writer are prepared here; the file itself is opened in init(). hapBam_
  // stays null without the option, and the later methods test it for that reason.
  if (!bamOutput_.empty()) {
    const SamHeader* input = context->readCache->header();
    if (input == nullptr) throw InvalidArgument(name_ + ": the input has no header for " + bamOutput_);
    bamHeader_ = std::make_unique<OutputSamHeader>(input);
    addProgramRecord(*bamHeader_, "quorvale-" + name_, commandLine_, "");
    hapBam_ = std::make_unique<HapBamWriter>(*input, *bamHeader_, WriterOptions(), name_);
  }
}

// Defined here rather than in the class because unique_ptr needs the complete types of the
// pair-HMM, header and writer to delete them, and this file includes them.
Zovidudiru::~Zovidudiru() = default;

void Zovidudiru::init() {
  VariantCallAlgo::init();
  // Merge and help runs left the constructor early and have no BAM writer to open.
  if (context_->mode == kModeNonTraversal || context_->mode == kModeHelp) return;
  if (hapBam_) hapBam_->open(bamOutput_.c_str());
}

void Zovidudiru::finish() {
  // Both files complete before either takes its name.
  if (hapBam_) hapBam_->close();
  VariantCallAlgo::finish();
  if (hapBam_) hapBam_->commit();
  // Without the option the metrics were not gathered by merge(), so there is nothing to print.
  if (!param_.outputAssembleMetric) return;
  // Prints the bins tab-separated on one line and returns their sum, which the next printf writes
  // after a line break as tot_cnt.
  auto printHist = [](const std::vector<int64_t>& h) {
    int64_t total = 0;
    for (int64_t v : h) {
      printf("%ld\t", static_cast<long>(v));
      total += v;
    }
    return total;
  };
  printf("hist_org_hcnt : \n");
  int64_t t = printHist(metrics_.hist_org_hcnt);
  printf("\ntot_cnt=%ld\nhist_unmatched_read_ratio : \n", static_cast<long>(t));
  t = printHist(metrics_.hist_unmatched_read_ratio);
  printf("\ntot_cnt=%ld\n", static_cast<long>(t));
  printf("hist_hcnt : \n");
  t = printHist(metrics_.hist_hcnt);
  printf("\ntot_cnt=%ld\nhist_poor_read_ratio : \n", static_cast<long>(t));
  t = printHist(metrics_.hist_poor_read_ratio);
  printf("\ntot_cnt=%ld\n", static_cast<long>(t));
  fflush(stdout);
}

// Takes ownership of the result, so it is freed on each way out, including when it is of another
// type and is dropped. The VCF part goes to the base class, then the BAM part is merged up to a
// position short of the shard's end by the region extension: an end of 10000 with extension 100
// gives 9900, and an end of 50 gives 0, not -50.
void Zovidudiru::merge(const Shard& shard, Algo::Result* result) {
  if (result == nullptr) return;
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Zovidudiru::Result*>(result);
  if (r == nullptr) return;
  VariantCallAlgo::Result* vcf = r->vcf;
  // Detached before the base class receives it; otherwise the destructor of the result would
  // delete it a second time.
  r->vcf = nullptr;
  VariantCallAlgo::merge(shard, vcf);
  // A later shard's regions start at or after this shard's end, their
  // windows up to region_extension before.
  if (hapBam_ && !r->bamPart.empty())
    hapBam_->merge(r->bamPart.c_str(),
                   static_cast<int32_t>(std::max<int64_t>(0, int64_t{shard.end} - std::max(0, param_.regionExtension))));
  // Added up shard by shard; finish() prints the totals.
  if (param_.outputAssembleMetric) metrics_.add(r->metrics);
}

Algo::Engine* Zovidudiru::createEngine(AlgoContext* context) { return new Engine(context, this); }

// Frees the VCF part of a result that was never merged. After merge() the pointer is null and the
// delete does nothing.
Zovidudiru::Result::~Result() { delete vcf; }

QV_REGISTER_ALGO("Zovidudiru", Zovidudiru)
