/*
 * Counts, per library, how often aligned bases match the reference or show each of the twelve
 * substitutions in their flanking context, and turns imbalances between those counts into error
 * rates and Phred-style scores. The constructor numbers the libraries and sizes the tables; each
 * engine zeroes its own in start(), fills them in process() through countRead() and passes them on
 * in end(). merge() adds them to the algo's totals, from which finish() computes the rates and
 * writes six text files. Counting and reporting share one index, e * (3 * ref + slot) + context,
 * with e contexts per substitution, so both must change together.
 */
#include "algo/metrics/sequence_artifact_metrics.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "algo/command_line_record.h"
#include "algo/metrics/read_metrics_algo.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"

namespace {

// The constructor chooses its branch by option name and takes whatever is left over as
// tandem_reads, so a new row needs a branch of its own there. It also reads kOptions at the index
// the parser sets, so that index must keep counting from the first row here.
const OptionSpec kOptions[] = {
    {"dbsnp", 1, 0, "Exclude regions around known polymorphisms", kInputFile},
    {"min_base_qual", 1, 0, "Minimum base quality score for a base to be included\n(default: 20)"},
    {"min_map_qual", 1, 0, "Minimum mapping quality to include a read\n(default: 30)"},
    {"min_insert_size", 1, 0, "Minimum insert size to include a read (default: 60)"},
    {"max_insert_size", 1, 0, "Maximum insert size to include a read (default: 600)"},
    {"include_unpaired", 1, 0, "Include unpaired reads (default: false)"},
    {"include_duplicates", 1, 0, "Include duplicate reads (default: false)"},
    {"include_non_pf_reads", 1, 0, "Include non-PF reads (default: false)"},
    {"tandem_reads", 1, 0, "If mate pairs are being sequenced from the same strand\n(default: false)"},
    {"context_size", 1, 0, "Number of context bases to include on each side\n(default: 1)"},
    {nullptr, 0, 0, nullptr},
};

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s  artifact_metrics\n\n";

// Must stay in the order of the constants that index outputs_ (kPreDetail, kBaitSummary and so
// on), since output i is opened with suffix i.
const char* const kSuffixes[] = {".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics",
                                 ".bait_bias_detail_metrics",   ".bait_bias_summary_metrics",
                                 ".error_summary_metrics",      ".oxog_metrics"};
const char* const kBases[] = {"A", "C", "G", "T"};

// Unmapped and secondary reads never arrive; neither do reads marked
// "Malformed-Ncigar", whose CIGAR may run past their bases.
constexpr uint32_t kArtifactReadMask = 0x4 | 0x100 | 0x20000;

// Numbers follow kBases and are chosen so that the complement of base i is 3 - i, which process()
// and countRead() rely on. Only upper-case A, C, G and T have a number; N, lower case and other
// characters give 255 and are left out of the counts.
struct BaseIndex {
  uint8_t table[256];
  BaseIndex() {
    std::fill(std::begin(table), std::end(table), 255);
    table['A'] = 0;
    table['C'] = 1;
    table['G'] = 2;
    table['T'] = 3;
  }
};
const BaseIndex kBaseIndex;

// Closes the gap left by the reference base, which is no substitution of itself: for r = 2 (G), x
// = 0, 1, 3 become slots 0, 1, 2. x must differ from r, which has no slot of its own.
inline uint32_t slotOf(uint32_t r, uint32_t x) { return x > r ? x - 1 : x; }

// A rate of 0.001 gives 30. The rate must be above zero, because log10(0) would make the score
// infinite; computeRates puts a floor under each rate first.
double qOf(double rate) { return std::round(-10 * std::log10(rate)); }

std::string q(double value) { return std::to_string(std::llround(value)); }

// The index and value of the smallest Q of the view among the tallies.
std::pair<size_t, double> worstAggregate(const std::vector<ArtifactTally>& tallies, bool preAdapter) {
  // Starting from entry 0 needs a non-empty vector, and the strict comparison below lets the
  // lowest flank number win a tie.
  size_t best = 0;
  double value = preAdapter ? tallies[0].preAdapterQ : tallies[0].baitBiasQ;
  for (size_t i = 1; i < tallies.size(); ++i) {
    const double v = preAdapter ? tallies[i].preAdapterQ : tallies[i].baitBiasQ;
    if (v < value) {
      value = v;
      best = i;
    }
  }
  return {best, value};
}

}  // namespace

// --- Helpers ------------------------------------------------------------------

char complementBase(char base) {
  switch (base) {
    case 'A':
      return 'T';
    case 'C':
      return 'G';
    case 'G':
      return 'C';
    case 'T':
      return 'A';
    default:
      return 'N';
  }
}

// Lists the flanks in base-4 order with the first letter most significant, so a flank's position
// is also its number in a context: for cs = 2, "GT" is at 2 * 4 + 3 = 11. Size 0 yields one empty
// flank, which keeps the loops over flanks running once.
std::vector<std::string> allFlanks(int cs) {
  if (cs <= 0) return {""};
  std::vector<std::string> shorter = allFlanks(cs - 1), out;
  for (const char* b : kBases)
    for (const std::string& s : shorter) out.push_back(b + s);
  return out;
}

// Inverse of the table index used in countRead. With cs = 1, e is 16; k = 129 gives r = 129 / 48 =
// 2 (G) and slot = 33 / 16 = 2, which skips over G to T, so the entry belongs to G>T.
void substitutionOf(size_t k, int cs, std::string& ref, std::string& alt) {
  const size_t e = size_t{1} << (4 * cs);
  const size_t r = k / (3 * e), slot = (k % (3 * e)) / e;
  ref = kBases[r];
  alt = kBases[slot >= r ? slot + 1 : slot];
}

// The same substitution can have a different name in each view, as G>T does. A view string other
// than these two falls through to "NA".
std::string artifactName(const std::string& ref, const std::string& alt, const std::string& view) {
  const std::string s = ref + ">" + alt;
  if (view == "pre_adapt") {
    if (s == "G>T") return "OxoG";
    if (s == "C>T") return "Deamination";
  } else if (view == "bait_bias") {
    if (s == "G>T") return "Gref";
    if (s == "C>A") return "Cref";
  }
  return "NA";
}

// Characters without a complement are dropped rather than kept as N, so the result is shorter than
// the text if it holds any. computeLibrary passes contexts made of A, C, G and T only, whose
// length is kept.
std::string reverseComplement(const std::string& text) {
  std::string out;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    const char c = complementBase(*it);
    if (c != 'N') out += c;
  }
  return out;
}

// The pre-adapter rate is the excess of pro over con alternates among all bases of the entry:
// proAlt 30, conAlt 10 and a total of 20000 give 20 / 20000 = 0.001, so Q30. An empty entry, or
// one where con is at least pro, gets the floor 1e-10, which is Q100.
void computeRates(ArtifactTally& t) {
  const double total = static_cast<double>(t.proRef + t.proAlt + t.conRef + t.conAlt);
  t.preAdapterErrorRate = total == 0 ? 1e-10 : std::max(static_cast<double>(t.proAlt - t.conAlt) / total, 1e-10);
  t.preAdapterQ = qOf(t.preAdapterErrorRate);
  auto rate = [&](int64_t ref, int64_t alt) {
    const int64_t sum = ref + alt;
    return sum == 0 ? t.minErrorRate : std::max(static_cast<double>(alt) / static_cast<double>(sum), t.minErrorRate);
  };
  t.fwdErrorRate = rate(t.fwdRef, t.fwdAlt);
  t.revErrorRate = rate(t.revRef, t.revAlt);
  // Only an excess on the forward side counts as bias here; the opposite excess falls to the floor
  // and shows up in the entry of the complementary substitution, where the two sides are swapped.
  t.baitBiasErrorRate = std::max(t.fwdErrorRate - t.revErrorRate, t.minErrorRate);
  t.baitBiasQ = qOf(t.baitBiasErrorRate);
}

// Rounds to whole millionths in float before printing: 0.0012345678 becomes 1235 and prints as
// 0.001235. The 1e-10 floor therefore prints as 0.000000 although its score is 100.
std::string formatRate(double rate) {
  const float scaled = std::round(static_cast<float>(rate * 1000000.0));
  return printfString("%.6f", static_cast<double>(scaled) / 1000000.0);
}

// Rebuilds every derived table from counts, sites and contextSize, so the shards must have been
// merged before. Clearing the old rows first lets a second call give the same result.
void computeLibrary(LibraryArtifacts& lib) {
  const int cs = lib.contextSize;
  const size_t e = size_t{1} << (4 * cs), f = size_t{1} << (2 * cs);
  const std::vector<std::string> flanks = allFlanks(cs);
  lib.contexts.clear();
  // Gives each tally its context string in table order: reference base, alternate slot, left
  // flank, right flank. The three alternates of a base repeat the same strings, hence the loop
  // over k.
  for (const char* r : kBases)
    for (int k = 0; k < 3; ++k)
      for (const std::string& left : flanks)
        for (const std::string& right : flanks) lib.contexts.push_back(left + r + right);
  lib.oxoG.clear();
  lib.oxoGIndex.clear();
  for (const std::string& left : flanks)
    for (const std::string& right : flanks) {
      OxoGRow row;
      row.context = left + "C" + right;
      // Rows are made in context-number order, the order the engines count sites in.
      if (lib.oxoG.size() < lib.sites.size()) row.totalSites = lib.sites[lib.oxoG.size()];
      lib.oxoGIndex[row.context] = lib.oxoG.size();
      lib.oxoG.push_back(std::move(row));
    }
  lib.tallies.assign(lib.counts.size(), ArtifactTally());
  for (size_t k = 0; k < lib.counts.size(); ++k) {
    // Assigns only the counts part of the tally; the fields the tally adds, such as minErrorRate,
    // keep their defaults, which computeRates reads.
    static_cast<ArtifactCounts&>(lib.tallies[k]) = lib.counts[k];
    computeRates(lib.tallies[k]);
  }
  lib.summaries.clear();
  lib.errorRows.clear();
  const std::string ns(static_cast<size_t>(cs), 'N');
  std::vector<ArtifactTally> left(f), right(f);
  for (size_t sub = 0; sub < 12; ++sub) {
    const ArtifactTally* t = &lib.tallies[sub * e];
    // Ties go to the lowest context number, as the comparisons below are strict. Index 0 is a
    // valid start because e is at least 1.
    size_t worstPre = 0, worstBait = 0;
    ArtifactTally total;
    std::fill(left.begin(), left.end(), ArtifactTally());
    std::fill(right.begin(), right.end(), ArtifactTally());
    for (size_t c = 0; c < e; ++c) {
      if (t[c].preAdapterQ < t[worstPre].preAdapterQ) worstPre = c;
      if (t[c].baitBiasQ < t[worstBait].baitBiasQ) worstBait = c;
      total.add(t[c]);
      // A context number splits into its flanks by division: with cs = 1, f is 4, and c = 11 has
      // left flank 2 (G) and right flank 3 (T). Each aggregate thus sums over every value of the
      // opposite flank.
      left[c / f].add(t[c]);
      right[c % f].add(t[c]);
    }
    // Rates of the sums are computed from the added counts, not averaged over contexts, so
    // contexts weigh in by their number of bases. This must follow the loop that fills the three
    // aggregates.
    computeRates(total);
    for (ArtifactTally& a : left) computeRates(a);
    for (ArtifactTally& a : right) computeRates(a);
    ArtifactSummaryRow row;
    substitutionOf(sub * e, cs, row.ref, row.alt);
    // Fills one view's summary from the same aggregates, choosing only which score to compare. A
    // worst pre or post context shows N for the flank that was summed over, for example "GCN" for
    // a left flank G before C with cs = 1.
    auto view = [&](bool pre, size_t worst) {
      ArtifactSummaryView v;
      auto qOfTally = [&](const ArtifactTally& x) { return pre ? x.preAdapterQ : x.baitBiasQ; };
      v.totalQ = qOfTally(total);
      v.worstContext = flanks[worst / f] + row.ref + flanks[worst % f];
      v.worstContextQ = qOfTally(t[worst]);
      const auto [l, lq] = worstAggregate(left, pre);
      v.worstPreContext = flanks[l] + row.ref + ns;
      v.worstPreContextQ = lq;
      const auto [r, rq] = worstAggregate(right, pre);
      v.worstPostContext = ns + row.ref + flanks[r];
      v.worstPostContextQ = rq;
      v.artifactName = artifactName(row.ref, row.alt, pre ? "pre_adapt" : "bait_bias");
      return v;
    };
    row.preAdapter = view(true, worstPre);
    row.baitBias = view(false, worstBait);
    ErrorSummaryRow error;
    error.ref = row.ref;
    error.alt = row.alt;
    error.refCount = total.proRef + total.conRef;
    error.altCount = total.proAlt + total.conAlt;
    lib.errorRows.push_back(error);
    lib.summaries.push_back(std::move(row));

    const std::string s = lib.summaries.back().ref + ">" + lib.summaries.back().alt;
    // The rest of the loop body runs for only two of the twelve substitutions, so work needed for
    // each of them has to stand above this line.
    if (s != "G>T" && s != "C>A") continue;
    for (size_t c = 0; c < e; ++c) {
      const ArtifactTally& x = t[c];
      const std::string& context = lib.contexts[sub * e + c];
      if (s == "G>T") {
        // Rows are keyed by the C-centred context, so a G>T context is turned round first: "AGC"
        // fills the row "GCT". G>T and C>A write different fields of the same row, so neither
        // overwrites the other.
        OxoGRow& o = lib.oxoG[lib.oxoGIndex.at(reverseComplement(context))];
        o.totalBases = x.proRef + x.proAlt + x.conRef + x.conAlt;
        o.refNonOxoBases = x.conRef;
        o.refOxoBases = x.proRef;
        o.refTotalBases = x.proRef + x.conRef;
        o.altNonOxoBases = x.conAlt;
        o.altOxoBases = x.proAlt;
        o.oxidationErrorRate = x.preAdapterErrorRate;
        o.oxidationQ = x.preAdapterQ;
        o.gRefOxoErrorRate = x.baitBiasErrorRate;
        o.gRefOxoQ = x.baitBiasQ;
      } else {
        OxoGRow& o = lib.oxoG[lib.oxoGIndex.at(context)];
        o.cRefRefBases = x.fwdRef;
        o.gRefRefBases = x.revRef;
        o.cRefAltBases = x.fwdAlt;
        o.gRefAltBases = x.revAlt;
        o.cRefOxoErrorRate = x.baitBiasErrorRate;
        o.cRefOxoQ = x.baitBiasQ;
      }
    }
  }
}

// --- Algo ---------------------------------------------------------------------

SequenceArtifactMetricsAlgo::SequenceArtifactMetricsAlgo(AlgoContext* context, int argc, char** argv)
    : Algo(context, argc, argv) {
  OptionTable table;
  table.add(kOptions).firstPositional(kOutputPrefix);
  const char* name = name_.c_str();
  if (context->mode == kModeHelp) {
    fprintf(stderr, kUsage, name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    // The usage mode ends here, before the tables are sized or an output is opened.
    markHelpOnly();
    return;
  }
  const std::string commandLine = commandLineRecord(context->commandLine, argc, argv, false);
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw InvalidArgument(name_ + ": invalid option " + static_cast<char>(c));
    const std::string option = kOptions[index].name;
    if (option == "dbsnp") {
      params_.dbsnp = optarg;
      if (!checkVcfContigs(context->reference, optarg, false))
        throw InvalidArgument(name_ + ": Contigs in vcf " + optarg + " are not compatible with reference");
      knownSites_ = std::make_unique<VCFCache>(params_.dbsnp, GenomeIndex::Param());
    } else if (option == "min_base_qual") {
      params_.minBaseQual = parseDecimalOption(name_, "min_base_qual", optarg, 0, 255);
    } else if (option == "min_map_qual") {
      params_.minMapQual = parseDecimalOption(name_, "min_map_qual", optarg, 0, 255);
    } else if (option == "min_insert_size") {
      params_.minInsertSize = parseDecimalOption(name_, "min_insert_size", optarg, 0);
    } else if (option == "max_insert_size") {
      params_.maxInsertSize = parseDecimalOption(name_, "max_insert_size", optarg, 0);
    } else if (option == "context_size") {
      // Its range is checked with its own messages below.
      params_.contextSize = parseDecimalOption(name_, "context_size", optarg);
    } else {
      const bool value = parseTrueFalse(optarg, name_, kOptions[index].name);
      if (option == "include_unpaired") {
        params_.includeUnpaired = value;
      } else if (option == "include_duplicates") {
        params_.includeDuplicates = value;
      } else if (option == "include_non_pf_reads") {
        params_.includeNonPfReads = value;
      } else {
        params_.tandemReads = value;
      }
    }
  }
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  if (!context->reference) {
    if (context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name));
  }
  if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
  // Zero is accepted and makes the base itself the whole context. The upper limit bounds memory,
  // as the tables grow sixteenfold per step: size 5 already means 2^20 contexts and 12,582,912
  // counters per library, in the algo and again in each engine.
  if (params_.contextSize < 0) throw InvalidArgument(name_ + ": context_size should be a positive number");
  if (params_.contextSize > 5) throw InvalidArgument(name_ + ": context_size above 5 is not supported");

  prefix_ = argv[optind];
  for (const char* suffix : kSuffixes) noteRunFile(nullptr, prefix_ + suffix, kOutputFile);
  // Tries all six files even after a failure and keeps the first error for the message.
  int failed = 0;
  for (int i = 0; i < kOutputs; ++i)
    if (int err = outputs_[i].tryOpen(prefix_ + kSuffixes[i]); err && !failed) failed = err;
  if (failed) throw InvalidArgument("cannot open file " + prefix_ + ", " + strerror(failed));
  for (TextOutput& out : outputs_) fprintf(out.stream(), "%s\n", commandLine.c_str());

  const SamHeader* header = context->readCache->header();
  const size_t tallies = 12 * (size_t{1} << (4 * params_.contextSize));
  if (header) {
    for (const ReadGroupRecord& rg : header->readGroups) {
      const std::string library = rg.library ? rg.library : "UnknownLibrary";
      // Read groups with the same library share one number: groups of libraries A, B, A get 0, 1,
      // 0. The number also indexes libraries_ and the engines' tables, so the order of
      // libraryNames_ must not change afterwards.
      auto [it, added] = libraryIndex_.emplace(library, static_cast<int>(libraryNames_.size()));
      if (added) libraryNames_.push_back(library);
      if (rg.index >= 0) {
        // Indexes that no read group claims are filled with -1, which makes countRead skip their
        // reads.
        if (libraryOfGroup_.size() <= static_cast<size_t>(rg.index)) libraryOfGroup_.resize(rg.index + 1, -1);
        libraryOfGroup_[static_cast<size_t>(rg.index)] = it->second;
      }
    }
    // Builds one comma-separated list of the distinct samples in header order. It goes in front of
    // each library's rows as it is, so it is not limited to the samples of that library.
    std::vector<std::string> samples;
    for (const ReadGroupRecord& rg : header->readGroups) {
      const std::string sample = rg.sample ? rg.sample : "UnknownSample";
      if (std::find(samples.begin(), samples.end(), sample) != samples.end()) continue;
      if (!sampleAlias_.empty()) sampleAlias_ += ",";
      sampleAlias_ += sample;
      samples.push_back(sample);
    }
  }
  // Without a header or read groups there are no libraries, and the files then hold just the
  // command line and the column headings.
  libraries_.resize(libraryNames_.size());
  for (LibraryArtifacts& lib : libraries_) {
    lib.counts.assign(tallies, ArtifactCounts());
    lib.sites.assign(size_t{1} << (4 * params_.contextSize), 0);
    lib.contextSize = params_.contextSize;
  }
}

SequenceArtifactMetricsAlgo::~SequenceArtifactMetricsAlgo() = default;

Algo::Engine* SequenceArtifactMetricsAlgo::createEngine(AlgoContext* context) { return new Engine(context, this); }

uint64_t SequenceArtifactMetricsAlgo::Result::memorySize() const {
  uint64_t bytes = 0;
  for (const auto& table : counts_) bytes += table.size() * sizeof(ArtifactCounts);
  for (const auto& table : sites_) bytes += table.size() * sizeof(int64_t);
  return bytes;
}

// Adds entry by entry whichever shard the result comes from. It owns the result and deletes it
// even when it is of another type and nothing was added.
void SequenceArtifactMetricsAlgo::merge(const Shard&, Algo::Result* result) {
  if (auto* r = dynamic_cast<Result*>(result)) {
    for (size_t lib = 0; lib < r->counts_.size() && lib < libraries_.size(); ++lib) {
      std::vector<ArtifactCounts>& into = libraries_[lib].counts;
      const std::vector<ArtifactCounts>& from = r->counts_[lib];
      for (size_t k = 0; k < from.size() && k < into.size(); ++k) into[k].add(from[k]);
      std::vector<int64_t>& sites = libraries_[lib].sites;
      if (lib < r->sites_.size())
        for (size_t k = 0; k < r->sites_[lib].size() && k < sites.size(); ++k) sites[k] += r->sites_[lib][k];
    }
  }
  delete result;
}

void SequenceArtifactMetricsAlgo::finish() {
  // Needed before any row is written: the loops below read tallies, contexts, summaries and oxoG,
  // which do not exist until this call.
  for (LibraryArtifacts& lib : libraries_) computeLibrary(lib);
  const std::string summaryHeader =
      "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tTOTAL_QSCORE\tWORST_CXT\tWORST_CXT_QSCORE\tWORST_PRE_CXT\t"
      "WORST_PRE_CXT_QSCORE\tWORST_POST_CXT\tWORST_POST_CXT_QSCORE\tARTIFACT_NAME\n";
  FILE* pre = outputs_[kPreDetail].stream();
  FILE* bait = outputs_[kBaitDetail].stream();
  fputs("SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tPRO_REF_BASES\tPRO_ALT_BASES\tCON_REF_BASES\t"
        "CON_ALT_BASES\tERROR_RATE\tQSCORE\n",
        pre);
  fputs("SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tFWD_CXT_REF_BASES\tFWD_CXT_ALT_BASES\t"
        "REV_CXT_REF_BASES\tREV_CXT_ALT_BASES\tFWD_ERROR_RATE\tREV_ERROR_RATE\tERROR_RATE\tQSCORE\n",
        bait);
  fputs(summaryHeader.c_str(), outputs_[kPreSummary].stream());
  fputs(summaryHeader.c_str(), outputs_[kBaitSummary].stream());
  fputs("REF_BASE\tALT_BASE\tSUBSTITUTION\tREF_COUNT\tALT_COUNT\tSUBSTITUTION_RATE\n",
        outputs_[kErrorSummary].stream());
  fputs("SAMPLE_ALIAS\tLIBRARY\tCONTEXT\tTOTAL_SITES\tTOTAL_BASES\tREF_NONOXO_BASES\tREF_OXO_BASES\tREF_TOTAL_BASES\t"
        "ALT_NONOXO_BASES\tALT_OXO_BASES\tOXIDATION_ERROR_RATE\tOXIDATION_Q\tC_REF_REF_BASES\tG_REF_REF_BASES\t"
        "C_REF_ALT_BASES\tG_REF_ALT_BASES\tC_REF_OXO_ERROR_RATE\tC_REF_OXO_Q\tG_REF_OXO_ERROR_RATE\tG_REF_OXO_Q\n",
        outputs_[kOxoG].stream());

  std::string ref, alt;
  for (size_t li = 0; li < libraries_.size(); ++li) {
    LibraryArtifacts& lib = libraries_[li];
    const std::string lead = sampleAlias_ + "\t" + libraryNames_[li] + "\t";
    for (size_t k = 0; k < lib.tallies.size(); ++k) {
      const ArtifactTally& t = lib.tallies[k];
      substitutionOf(k, lib.contextSize, ref, alt);
      const std::string key = lead + ref + "\t" + alt + "\t" + lib.contexts[k] + "\t";
      fprintf(pre, "%s%ld\t%ld\t%ld\t%ld\t%s\t%s\n", key.c_str(), static_cast<long>(t.proRef),
              static_cast<long>(t.proAlt), static_cast<long>(t.conRef), static_cast<long>(t.conAlt),
              formatRate(t.preAdapterErrorRate).c_str(), q(t.preAdapterQ).c_str());
      fprintf(bait, "%s%ld\t%ld\t%ld\t%ld\t%s\t%s\t%s\t%s\n", key.c_str(), static_cast<long>(t.fwdRef),
              static_cast<long>(t.fwdAlt), static_cast<long>(t.revRef), static_cast<long>(t.revAlt),
              formatRate(t.fwdErrorRate).c_str(), formatRate(t.revErrorRate).c_str(),
              formatRate(t.baitBiasErrorRate).c_str(), q(t.baitBiasQ).c_str());
    }
    for (int kind = 0; kind < 2; ++kind) {
      FILE* out = outputs_[kind == 0 ? kPreSummary : kBaitSummary].stream();
      for (const ArtifactSummaryRow& row : lib.summaries) {
        const ArtifactSummaryView& v = kind == 0 ? row.preAdapter : row.baitBias;
        fprintf(out, "%s%s\t%s\t%g\t%s\t%g\t%s\t%g\t%s\t%g\t%s\n", lead.c_str(), row.ref.c_str(), row.alt.c_str(),
                v.totalQ, v.worstContext.c_str(), v.worstContextQ, v.worstPreContext.c_str(), v.worstPreContextQ,
                v.worstPostContext.c_str(), v.worstPostContextQ, v.artifactName.c_str());
      }
    }
    std::vector<ErrorSummaryRow>& rows = lib.errorRows;
    const size_t n = rows.size();
    // Row n - 1 - i is the complement of row i in the order A>C, A>G, A>T, C>A and so on up to
    // T>G: for n = 12, row 3 (C>A) pairs with row 8 (G>T). Adding the pairs leaves six rows, named
    // after the half that starts with A or C.
    for (size_t i = 0; i < n / 2; ++i) {
      ErrorSummaryRow& row = rows[i];
      row.refCount += rows[n - 1 - i].refCount;
      row.altCount += rows[n - 1 - i].altCount;
      row.substitution = row.ref + ">" + row.alt;
      if (row.refCount + row.altCount != 0)
        row.rate = static_cast<double>(row.altCount) / static_cast<double>(row.refCount + row.altCount);
      fprintf(outputs_[kErrorSummary].stream(), "%s\t%s\t%s\t%ld\t%ld\t%s\n", row.ref.c_str(), row.alt.c_str(),
              row.substitution.c_str(), static_cast<long>(row.refCount), static_cast<long>(row.altCount),
              formatRate(row.rate).c_str());
    }
    for (const OxoGRow& o : lib.oxoG)
      fprintf(outputs_[kOxoG].stream(),
              "%s%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\t%s\t%ld\t%ld\t%ld\t%ld\t%s\t%s\t%s\t%s\n",
              lead.c_str(), o.context.c_str(), static_cast<long>(o.totalSites), static_cast<long>(o.totalBases),
              static_cast<long>(o.refNonOxoBases), static_cast<long>(o.refOxoBases),
              static_cast<long>(o.refTotalBases), static_cast<long>(o.altNonOxoBases),
              static_cast<long>(o.altOxoBases), formatRate(o.oxidationErrorRate).c_str(), q(o.oxidationQ).c_str(),
              static_cast<long>(o.cRefRefBases), static_cast<long>(o.gRefRefBases),
              static_cast<long>(o.cRefAltBases), static_cast<long>(o.gRefAltBases),
              formatRate(o.cRefOxoErrorRate).c_str(), q(o.cRefOxoQ).c_str(), formatRate(o.gRefOxoErrorRate).c_str(),
              q(o.gRefOxoQ).c_str());
  }
  // A failed close throws before commitTogether, so none of the outputs receives its final name.
  for (TextOutput& out : outputs_)
    if (int err = out.close())
      throw RuntimeError(
          formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(), prefix_.c_str(), strerror(err)));
  // Named only once all six are complete, in one sequence.
  std::vector<PendingOutput*> set;
  for (TextOutput& out : outputs_) set.push_back(out.pending());
  commitTogether(set);
}

// --- Engine -------------------------------------------------------------------

SequenceArtifactMetricsAlgo::Engine::Engine(AlgoContext* context, SequenceArtifactMetricsAlgo* algo)
    : Algo::Engine(context, algo),
      params_(&algo->params()),
      libraryOfGroup_(&algo->libraryOfGroup()),
      contexts_(1u << (4 * algo->params().contextSize)) {
  counts_.assign(algo->libraryCount(), std::vector<ArtifactCounts>(12 * size_t{contexts_}));
  sites_.assign(algo->libraryCount(), std::vector<int64_t>(contexts_));
  // Each engine has a cache object of its own, since setContig and load change what it holds for
  // the engine's current position.
  if (algo->knownSites()) knownSites_ = std::make_unique<VCFCache>(*algo->knownSites());
}

SequenceArtifactMetricsAlgo::Engine::~Engine() = default;

// Zeroes the tables in place so that no count of an earlier shard is added twice. It does not
// restore their size, so they must still have the size the constructor gave them.
void SequenceArtifactMetricsAlgo::Engine::start() {
  Algo::Engine::start();
  for (auto& table : counts_) std::fill(table.begin(), table.end(), ArtifactCounts());
  for (auto& table : sites_) std::fill(table.begin(), table.end(), 0);
  if (knownSites_) knownSites_->setContig(context_->shard.contig);
}

// Counts the positions of [a, b) that have a full flank on both sides. The per-position arrays are
// built first because countRead reads them, and sites are tallied last because they depend on what
// countRead has covered.
void SequenceArtifactMetricsAlgo::Engine::process(uint32_t a, uint32_t b) {
  windowStart_ = b;
  const uint32_t cs = static_cast<uint32_t>(params_->contextSize);
  // The first cs positions of a contig have no complete left flank; starting later also keeps s -
  // cs from wrapping below zero.
  const uint32_t s = std::max(a, cs);
  if (s >= b) return;
  reference_.resize(b + 2 * cs - s);
  const int n = fetchReferenceBases(context_->reference, context_->shard.contig, s - cs, b + cs, reference_.data());
  if (n <= static_cast<int>(2 * cs)) return;
  // End of the positions with a full right flank. For cs = 1, a = 0, b = 100 on a contig of 100
  // bases, s is 1, the fetch of [0, 101) returns 100 bases and l = 1 + 100 - 2 = 99, so the last
  // base is left out.
  const uint32_t l = s + static_cast<uint32_t>(n) - 2 * cs;
  const size_t len = l - s;

  known_.assign(len, 0);
  if (knownSites_) {
    std::vector<VCFCache::Event*> events;
    knownSites_->load(static_cast<int32_t>(a), static_cast<int32_t>(b));
    knownSites_->query(static_cast<int32_t>(a), static_cast<int32_t>(b), events);
    for (const VCFCache::Event* e : events) {
      // Events may reach beyond the step, so they are clipped to [s, l), the range known_ covers.
      // The end is exclusive.
      const int64_t from = std::max<int64_t>({e->pos, static_cast<int64_t>(a), static_cast<int64_t>(s)});
      const int64_t to = std::min<int64_t>(e->end, l);
      for (int64_t p = from; p < to; ++p) known_[static_cast<size_t>(p - s)] = 1;
    }
  }

  // Context numbers of every position, once per step for all reads.
  ctx_.assign(len, -1);
  // The -1 in the context arrays and the 255 in refBase_ mark positions that cannot be counted;
  // they stay so wherever the window holds a base other than A, C, G or T.
  rcCtx_.assign(len, -1);
  refBase_.assign(len, 255);
  const uint8_t* table = kBaseIndex.table;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char* w = reinterpret_cast<const unsigned char*>(reference_.data()) + i;  // position i + s - cs
    // Packs each flank two bits per base, the context being left and right joined. With cs = 1 the
    // window ACG has left 0 and right 2, so context 2; its reverse complement CGT has left 1 and
    // right 3, so context 1 * 4 + 3 = 7.
    uint32_t left = 0, right = 0, rcLeft = 0, rcRight = 0;
    bool ok = table[w[cs]] != 255;
    for (uint32_t k = 0; k < cs && ok; ++k) {
      const uint8_t lb = table[w[k]], rb = table[w[cs + 1 + k]];
      if (lb == 255 || rb == 255) ok = false;
      left = left * 4 + lb;
      right = right * 4 + rb;
      // Reverse complement: the right flank read backwards becomes the left.
      rcLeft = rcLeft * 4 + (3 - table[w[2 * cs - k]]);
      rcRight = rcRight * 4 + (3 - table[w[cs - 1 - k]]);
    }
    // The sums may hold nonsense once a 255 has entered them, so they are stored only after every
    // base of the window has been checked.
    if (!ok) continue;
    refBase_[i] = table[w[cs]];
    ctx_[i] = static_cast<int32_t>((left << (2 * cs)) | right);
    rcCtx_[i] = static_cast<int32_t>((rcLeft << (2 * cs)) | rcRight);
  }

  reads_.clear();
  // One byte per library and position, so a position counts as one site per library however many
  // reads cover it.
  covered_.assign(sites_.size() * len, 0);
  context_->readCache->getReads(s, l, kArtifactReadMask, reads_);
  for (Read* read : reads_) countRead(*read, s, l);
  // A C or G position with a counted base is a site of its C-centred context (a G's on the other strand).
  for (size_t lib = 0; lib < sites_.size(); ++lib) {
    const uint8_t* covered = covered_.data() + lib * len;
    for (size_t i = 0; i < len; ++i) {
      if (!covered[i]) continue;
      ++sites_[lib][static_cast<size_t>(refBase_[i] == 1 ? ctx_[i] : rcCtx_[i])];
    }
  }
}

// Adds one read's bases to its library's tables, for positions in [s, l). The arrays known_, ctx_,
// rcCtx_, refBase_ and covered_ must already describe that same range, since they are indexed by x
// - s.
void SequenceArtifactMetricsAlgo::Engine::countRead(Read& read, uint32_t s, uint32_t l) {
  const ArtifactParams& p = *params_;
  const uint32_t f = read.flag;
  if (!p.includeNonPfReads && (f & 0x200)) return;
  if ((f & 0x400) && !p.includeDuplicates) return;
  if (read.mapq < p.minMapQual) return;
  // There is no test of the paired flag: an unpaired read normally has insert size 0 and fails any
  // positive minimum. Including unpaired reads therefore lifts the size limits for paired reads
  // too. A maximum of 0 means no upper limit.
  if (!p.includeUnpaired) {
    const int64_t size = std::llabs(static_cast<int64_t>(read.isize));
    if ((p.maxInsertSize != 0 && size > p.maxInsertSize) || size < p.minInsertSize) return;
  }
  if (!read.readGroup || read.readGroup->index < 0 ||
      static_cast<size_t>(read.readGroup->index) >= libraryOfGroup_->size())
    return;
  const int library = (*libraryOfGroup_)[static_cast<size_t>(read.readGroup->index)];
  if (library < 0) return;
  const bool second = (f & 0x81) == 0x81, forward = !(f & 0x10);
  // Becomes 1 for a forward first read or a reverse second read, so both mates of an inward-facing
  // pair fall on the same side, and 0 for the opposite pair. With tandem reads both mates share a
  // strand, so the strand alone decides. Exactly one of pw and qw is 1.
  const int64_t pw = p.tandemReads ? forward : forward != second;
  const int64_t qw = 1 - pw;
  ArtifactCounts* t = counts_[static_cast<size_t>(library)].data();
  uint8_t* covered = covered_.data() + static_cast<size_t>(library) * ctx_.size();
  const uint32_t e = contexts_;
  const uint8_t* table = kBaseIndex.table;
  const char* bases = read.getSeq();
  const uint8_t* quals = read.qual;
  const int minBaseQual = p.minBaseQual;

  CigarWalk walk;
  cigarWalkInit(read, walk, s, l, kCigarKindMatch);
  while (cigarWalkNext(read, walk)) {
    for (uint32_t x = walk.refStart; x < walk.refEnd; ++x) {
      const uint32_t o = walk.queryStart + (x - walk.refStart);
      if (o >= static_cast<uint32_t>(read.seqLen)) break;
      if (quals[o] < minBaseQual) continue;
      const uint8_t b = table[static_cast<unsigned char>(bases[o])];
      if (b == 255) continue;
      const size_t i = x - s;
      // Also keeps the negative context from being turned into a huge unsigned index below.
      if (known_[i] || ctx_[i] < 0) continue;
      const uint32_t r = refBase_[i], c = static_cast<uint32_t>(ctx_[i]), rc = static_cast<uint32_t>(rcCtx_[i]);
      const uint32_t cr = 3 - r;
      // A site of the oxoG view has a base of its TOTAL_BASES: the reference or the oxidation alt
      // (C>A, or G>T on the other strand).
      if ((r == 1 && (b == 1 || b == 0)) || (r == 2 && (b == 2 || b == 3))) covered[i] = 1;
      // A matching base is evidence against all three substitutions of its reference base, so it
      // is added to each of them, and to the three of the complementary base.
      if (b == r) {
        for (uint32_t xb = 0; xb < 4; ++xb) {
          if (xb == r) continue;
          ArtifactCounts& fw = t[e * (3 * r + slotOf(r, xb)) + c];
          fw.proRef += pw;
          fw.conRef += qw;
          ++fw.fwdRef;
        }
        // The same base seen from the other reference strand: pro and con change places, and the
        // count goes to rev. Here fwd and rev tell which reference strand carries the context, not
        // which way the read runs.
        for (uint32_t yb = 0; yb < 4; ++yb) {
          if (yb == cr) continue;
          ArtifactCounts& rv = t[e * (3 * cr + slotOf(cr, yb)) + rc];
          rv.proRef += qw;
          rv.conRef += pw;
          ++rv.revRef;
        }
      } else {
        // A mismatch counts for one substitution per strand. With cs = 1, reference AGC read as T
        // goes to G>T at 16 * (3 * 2 + 2) + 1 = 129, and as C>A in context GCT at 16 * (3 * 1 + 0)
        // + 11 = 59.
        ArtifactCounts& fw = t[e * (3 * r + slotOf(r, b)) + c];
        fw.proAlt += pw;
        fw.conAlt += qw;
        ++fw.fwdAlt;
        ArtifactCounts& rv = t[e * (3 * cr + slotOf(cr, 3 - b)) + rc];
        rv.proAlt += qw;
        rv.conAlt += pw;
        ++rv.revAlt;
      }
    }
  }
}

// The result goes to merge(), which deletes it.
Algo::Result* SequenceArtifactMetricsAlgo::Engine::end() { return new Result(counts_, sites_); }

QV_REGISTER_ALGO("SequenceArtifactMetricsAlgo", SequenceArtifactMetricsAlgo)
