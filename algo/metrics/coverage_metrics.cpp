#include "algo/metrics/coverage_metrics.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "algo/metrics/read_metrics_algo.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/output_file.h"
#include "base/option_table.h"
#include "base/refseq_table.h"
#include "base/string_util.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"

namespace {

const OptionSpec kOptions[] = {
    {"min_map_qual", 1, 0, "Minimum mapping quality (default: -1)"},
    {"max_map_qual", 1, 0, "Maximum mapping quality (default: 2147483647)"},
    {"min_base_qual", 1, 0, "Minimum base quality (default: -1)"},
    {"max_base_qual", 1, 0, "Maximum base quality (default: 127)"},
    {"count_type", 1, 0, "Count type for overlapping reads (default: 0)"},
    {"gene_list", 1, 0, "Gene list file", kInputFile},
    {"overlapping_transcript_count_multiple", 0, 0, nullptr},
    {"print_base_counts", 0, 0, "Print base counts to per-locus output"},
    {"omit_base_output", 0, 0, "Skip output at each base"},
    {"omit_locus_stat", 0, 0, "Skip statistics per locus"},
    {"omit_interval_stat", 0, 0, "Skip statistics per interval"},
    {"omit_sample_stat", 0, 0, "Skip statistics per sample"},
    {"include_ref_N", 0, 0, "Include sites with reference set to N"},
    {"ignore_del_sites", 0, 0, "Ignore sites in deletions"},
    {"include_del", 0, 0, "Include deletions. Also add deletion counts"},
    {"partition", 1, 0, "Partition: readgroup or comma separated combination of\nsample, platform, library, center (default: sample)"},
    {"cov_thresh", 1, 0, "Percent coverage threshold in statistics"},
    {"histogram_low", 1, 0, "Histogram lowest depth (default: 1)"},
    {"histogram_high", 1, 0, "Histogram highest depth (default: 500)"},
    {"histogram_bin_count", 1, 0, "Histogram bin count for depth (default: 499)"},
    {"histogram_scale", 1, 0, "Histogram bin value scale: log or linear (default: log)"},
    {"read_flag_mask", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s [algo_options] depth\n\n";

// UNMAP, QCFAIL and the three internal malformed-read marks always drop a read.
constexpr uint32_t kFixedFlagBits = 0x320204;

constexpr const char* kFieldNames[kFieldCount] = {"sample", "readgroup", "library", "platform", "center"};
constexpr const char* kFieldAbbreviations[kFieldCount] = {"sm", "rg", "lb", "pl", "cn"};

// Base letter -> LocusCounts counter.
struct BaseTable {
  uint8_t counter[256];
  BaseTable() {
    std::fill(std::begin(counter), std::end(counter), static_cast<uint8_t>(LocusCounts::kN));
    const char* letters = "ACGTD";
    const uint8_t counters[] = {LocusCounts::kA, LocusCounts::kC, LocusCounts::kG, LocusCounts::kT, LocusCounts::kD};
    for (int i = 0; i < 5; ++i) {
      counter[static_cast<uint8_t>(letters[i])] = counters[i];
      counter[static_cast<uint8_t>(letters[i] - 'A' + 'a')] = counters[i];
    }
  }
};
const BaseTable kBaseTable;

bool acgt(char c) {
  switch (c) {
    case 'A': case 'C': case 'G': case 'T': case 'a': case 'c': case 'g': case 't':
      return true;
    default:
      return false;
  }
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of u, written in place (no library call: a row holds many).
char* putUintLong(char* out, uint64_t u) {
  int n = 1;
  for (uint64_t t = u; t >= 10; t /= 10) ++n;
  char* p = out + n;
  while (u >= 100) {
    const size_t pair = static_cast<size_t>(u % 100) * 2;
    u /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (u >= 10) {
    *--p = kDigitPairs[u * 2 + 1];
    *--p = kDigitPairs[u * 2];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  return out + n;
}

// Depths are mostly one or two digits: those stay inline.
inline char* putUint(char* out, uint64_t u) {
  if (u < 10) {
    *out = static_cast<char>('0' + u);
    return out + 1;
  }
  if (u < 100) {
    memcpy(out, kDigitPairs + u * 2, 2);
    return out + 2;
  }
  return putUintLong(out, u);
}

inline char* putInt(char* out, int64_t v) {
  if (v >= 0) return putUint(out, static_cast<uint64_t>(v));
  *out++ = '-';
  return putUint(out, static_cast<uint64_t>(-(v + 1)) + 1);
}

// total / n as printf's "%.2f" (at most 32 bytes).
char* putAverage(char* out, int64_t total, size_t n) {
  if (n == 0) {
    memcpy(out, "0.00", 4);
    return out + 4;
  }
  // One or two groups, the common cases, divide exactly.
  if (n <= 2 && total >= 0 && total < (int64_t{1} << 43)) {
    out = putUint(out, static_cast<uint64_t>(total) / n);
    memcpy(out, n == 2 && (total & 1) ? ".50" : ".00", 3);
    return out + 3;
  }
  const int64_t d = static_cast<int64_t>(n);
  // Below 2^43 the double quotient lies nearer to the exact one than any
  // rounding boundary that is not itself exact, so integer rounding gives
  // printf's digits; exact halves go to printf for its tie rule.
  if (total >= 0 && total < (int64_t{1} << 43)) {
    const int64_t num = total * 100;
    int64_t hundredths = num / d;
    const int64_t twice = 2 * (num % d);
    if (twice != d) {
      if (twice > d) ++hundredths;
      out = putInt(out, hundredths / 100);
      const int cents = static_cast<int>(hundredths % 100);
      *out++ = '.';
      *out++ = static_cast<char>('0' + cents / 10);
      *out++ = static_cast<char>('0' + cents % 10);
      return out;
    }
  }
  char buf[48];
  const int len = snprintf(buf, sizeof buf, "%.2f", static_cast<double>(total) / static_cast<double>(n));
  const size_t k = std::min<size_t>(static_cast<size_t>(len), 32);
  memcpy(out, buf, k);
  return out + k;
}

// d[j] += 1 where lo <= qual[j] <= hi, for j < n. Branch-free and in
// fixed-size blocks so that the compiler vectorises it.
// to[j] += from[j * stride] for j < n (stride 1 or the counters per locus).
void addColumn(int64_t* __restrict to, const int32_t* __restrict from, size_t n, size_t stride) {
  if (stride == 1) {
    for (size_t j = 0; j < n; ++j) to[j] += from[j];
  } else {
    for (size_t j = 0; j < n; ++j) to[j] += from[j * stride];
  }
}

void addCounters(int32_t* __restrict to, const int32_t* __restrict from, size_t n) {
  for (size_t j = 0; j < n; ++j) to[j] += from[j];
}

void addPassingQualities(int32_t* __restrict d, const uint8_t* __restrict qual, size_t n, int32_t lo, int32_t hi) {
  constexpr size_t kBlock = 16;
  size_t j = 0;
  for (; j + kBlock <= n; j += kBlock)
    for (size_t k = 0; k < kBlock; ++k)
      d[j + k] += static_cast<int32_t>(qual[j + k] >= lo) & static_cast<int32_t>(qual[j + k] <= hi);
  for (; j < n; ++j) d[j] += static_cast<int32_t>(qual[j] >= lo) & static_cast<int32_t>(qual[j] <= hi);
}

}  // namespace

// --- Shared pieces ------------------------------------------------------------

bool groupKeyLess(const GroupKey& a, const GroupKey& b) {
  for (int f = 0; f < kFieldCount; ++f) {
    if (!(a.mask & (1u << f))) continue;
    if (a.tuple.field[f] != b.tuple.field[f]) return a.tuple.field[f] < b.tuple.field[f];
  }
  return false;
}

void buildDepthBins(DepthBinning& b) {
  std::vector<int32_t>& out = b.boundaries;
  out.clear();
  if (!b.logScale) {
    double step = static_cast<double>(b.high - b.low) / b.binCount;
    if (step < 1) {
      b.binCount = b.high - b.low;
      step = 1;
    }
    if (b.low > 0) out.push_back(0);
    for (int32_t i = 0; i <= b.binCount; ++i) out.push_back(b.low + static_cast<int32_t>(std::rint(i * step)));
  } else {
    if (b.low == 0) b.low = 1;
    // More bins than depths would make the boundaries pass high.
    if (b.binCount > b.high - b.low) b.binCount = b.high - b.low;
    out.push_back(0);
    out.push_back(b.low);
    const double c = std::log10(static_cast<double>(b.high - b.low)) / b.binCount;
    for (int32_t i = 2; i <= b.binCount; ++i) {
      const int32_t next = b.low + static_cast<int32_t>(std::floor(std::pow(10.0, c * (i - 2))));
      out.push_back(std::max(out.back() + 1, next));
    }
    out.push_back(b.high);
  }
  b.binOfDepth.clear();
  for (size_t i = 1; i < out.size(); ++i)
    for (int32_t d = out[i - 1]; d < out[i]; ++d) b.binOfDepth.push_back(static_cast<uint16_t>(i - 1));
  b.binOfDepth.push_back(static_cast<uint16_t>(out.size() - 1));
}

void DepthHistogram::add(const DepthHistogram& o) {
  if (bins.empty()) {
    bins = o.bins;
    count = o.count;
    binning = o.binning;
    return;
  }
  if (bins.size() < o.bins.size()) bins.resize(o.bins.size(), 0);
  for (size_t i = 0; i < o.bins.size(); ++i) bins[i] += o.bins[i];
  count += o.count;
}

void addCoverageStats(CoverageStats& into, const CoverageStats& from) {
  into.loci += from.loci;
  into.depthSum += from.depthSum;
  for (const auto& [mask, groups] : from.groups) {
    std::vector<GroupDepthStats>& to = into.groups[mask];
    if (to.size() < groups.size()) to.resize(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      to[g].histogram.add(groups[g].histogram);
      to[g].depthSum += groups[g].depthSum;
    }
  }
  for (const auto& [mask, ranks] : from.ranks) {
    std::vector<DepthHistogram>& to = into.ranks[mask];
    if (to.size() < ranks.size()) to.resize(ranks.size());
    for (size_t k = 0; k < ranks.size(); ++k) to[k].add(ranks[k]);
  }
}

PartitionMask parsePartition(const std::string& algo, const std::string& value) {
  PartitionMask mask = 0;
  size_t at = 0;
  while (at < value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    const std::string piece = value.substr(at, comma - at);
    int f = 0;
    while (f < kFieldCount && piece != kFieldNames[f]) ++f;
    if (f == kFieldCount) throw InvalidArgument(algo + ": unknown partition " + value);
    mask |= 1u << f;
    at = comma + 1;
  }
  if ((mask & 2u) && mask != 2u)
    throw InvalidArgument(algo + ": unsupported partition " + value + ", readgroup cannot combine with the others");
  return mask;
}

std::string partitionLabel(PartitionMask mask) {
  std::string label;
  for (int f = 0; f < kFieldCount; ++f) {
    if (!(mask & (1u << f))) continue;
    if (!label.empty()) label += '_';
    label += kFieldNames[f];
  }
  return label;
}

std::string summaryFileName(const std::string& output, PartitionMask mask, const char* kind) {
  return output + "." + partitionLabel(mask) + "_" + kind;
}

void ReadGroupTables::build(const SamHeader& header) {
  std::map<std::string, int32_t> maps[kFieldCount];
  tuples.assign(header.readGroups.size(), ReadGroupTuple());
  auto enter = [&](int f, const char* value) -> int32_t {
    if (!value) return -1;
    auto [it, added] = maps[f].emplace(value, static_cast<int32_t>(maps[f].size()));
    if (added) names[f].push_back(value);
    return it->second;
  };
  for (const ReadGroupRecord& rg : header.readGroups) {
    ReadGroupTuple& t = tuples.at(static_cast<size_t>(rg.index));
    t.field[kFieldReadGroup] = enter(kFieldReadGroup, rg.id);
    t.field[kFieldSample] = enter(kFieldSample, rg.sample);
    t.field[kFieldLibrary] = enter(kFieldLibrary, rg.library);
    t.field[kFieldPlatform] = enter(kFieldPlatform, rg.platform);
    t.field[kFieldCenter] = enter(kFieldCenter, rg.center);
  }
}

std::string ReadGroupTables::groupName(const GroupKey& key) const {
  auto nameOf = [&](int f) -> std::string {
    const int32_t i = key.tuple.field[f];
    return i < 0 ? "null" : names[f][static_cast<size_t>(i)];
  };
  std::string name = nameOf(kFieldSample);
  for (int f = 1; f < kFieldCount; ++f)
    if (key.mask & (1u << f)) name += std::string("_") + kFieldAbbreviations[f] + "_" + nameOf(f);
  return name;
}

// --- Algo ---------------------------------------------------------------------

CoverageMetrics::CoverageMetrics(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionTable table;
  table.add(kOptions);
  const char* name = name_.c_str();
  if (context->mode == kModeHelp) {
    fprintf(stderr, kUsage, name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    markHelpOnly();
    return;
  }
  std::set<PartitionMask> masks;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw InvalidArgument(name_ + ": unknown option");
    const std::string option = kOptions[index].name;
    CoverageOptions& o = options_;
    // Bounds are inclusive 32-bit values: any whole number is one.
    auto integer = [&](int32_t min = INT32_MIN) { return parseDecimalOption(name_, option.c_str(), optarg, min); };
    if (option == "min_map_qual") {
      o.minMapQual = integer();
    } else if (option == "max_map_qual") {
      o.maxMapQual = integer();
    } else if (option == "min_base_qual") {
      o.minBaseQual = integer();
    } else if (option == "max_base_qual") {
      o.maxBaseQual = integer();
    } else if (option == "count_type") {
      o.countType = integer();
    } else if (option == "gene_list") {
      auto genes = std::make_unique<RefSeqTable>();
      if (!genes->load(optarg)) throw InvalidArgument(name_ + ": failed to load " + optarg);
      genes_ = std::move(genes);
    } else if (option == "overlapping_transcript_count_multiple") {
      o.overlappingTranscriptCountMultiple = true;
    } else if (option == "print_base_counts") {
      o.printBaseCounts = true;
    } else if (option == "omit_base_output") {
      o.omitBaseOutput = true;
    } else if (option == "omit_locus_stat") {
      o.omitLocusStat = true;
    } else if (option == "omit_interval_stat") {
      o.omitIntervalStat = true;
    } else if (option == "omit_sample_stat") {
      o.omitSampleStat = true;
    } else if (option == "include_ref_N") {
      o.includeRefN = true;
    } else if (option == "ignore_del_sites") {
      o.ignoreDelSites = true;
    } else if (option == "include_del") {
      o.includeDel = true;
    } else if (option == "partition") {
      masks.insert(parsePartition(name_, optarg));
    } else if (option == "cov_thresh") {
      o.thresholds.push_back(integer(0));
    } else if (option == "histogram_low") {
      binning_.low = integer();
    } else if (option == "histogram_high") {
      binning_.high = integer();
    } else if (option == "histogram_bin_count") {
      binning_.binCount = integer();
    } else if (option == "histogram_scale") {
      if (!strcmp(optarg, "linear")) {
        binning_.logScale = false;
      } else if (!strcmp(optarg, "log")) {
        binning_.logScale = true;
      } else {
        throw InvalidArgument(name_ + ": unknown histogram_scale " + optarg);
      }
    } else {
      o.readFlagMask = parseReadFlagMask(o.readFlagMask, optarg, kFixedFlagBits);
    }
  }
  // Bins are numbered in 16 bits, and every depth below high needs one.
  const int32_t low = binning_.logScale && binning_.low == 0 ? 1 : binning_.low;
  if (binning_.low < 0 || binning_.high <= low || binning_.binCount < 1 || binning_.binCount > 65535)
    throw InvalidArgument(printfString("%s: invalid histogram options histogram_low %d, histogram_high %d, "
                                       "histogram_bin_count %d",
                                       name, binning_.low, binning_.high, binning_.binCount));
  buildDepthBins(binning_);
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  outputPath_ = argv[optind];
  if (!context->reference) {
    if (context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name));
  }
  if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
  if (options_.thresholds.empty()) options_.thresholds.push_back(15);
  if (masks.empty()) masks.insert(1);
  const SamHeader* header = context->readCache->header();
  if (!header || header->readGroups.empty()) throw InvalidArgument(name_ + ": the input has no read group");
  tables_.build(*header);
  for (PartitionMask m : masks) {
    CoveragePartition p;
    p.mask = m;
    partitions_.push_back(std::move(p));
  }
  buildPartitions();
  if (genes_) {
    geneCoverage_.push_back({"UNKNOWN", {}});
    for (const RefSeqGene* g : genes_->genes()) geneCoverage_.push_back({g->name, {}});
    for (GeneCoverage& gc : geneCoverage_)
      for (const CoveragePartition& p : partitions_) gc.stats.groups[p.mask].resize(p.keys.size());
  }
  if (int err = output_.tryOpen(outputPath_))
    throw InvalidArgument(name_ + ": cannot open file " + outputPath_ + ", " + strerror(err));
  // The summaries are named after the output, beside it: an output that is a
  // descriptor (/dev/stdout) or a device gets none, as it gets no index; a
  // FIFO in the user's folder keeps them.
  const bool summaries = !(options_.omitSampleStat && options_.omitIntervalStat && options_.omitLocusStat && !genes_);
  struct stat st;
  const bool device = stat(outputPath_.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
  if (output_.direct() && (device || descriptorOfName(outputPath_) >= 0) && summaries) {
    fprintf(stderr,
            "Warning: %s: %s is not a file: the summary files named after the output are not written; give a file "
            "name to have them\n",
            name_.c_str(), outputPath_.c_str());
    options_.omitSampleStat = options_.omitIntervalStat = options_.omitLocusStat = true;
    genes_.reset();
    geneCoverage_.clear();
  }
  if (!options_.omitBaseOutput) writeLocusHeader();
}

CoverageMetrics::~CoverageMetrics() = default;

void CoverageMetrics::buildPartitions() {
  const size_t nGroups = tables_.tuples.size();
  for (CoveragePartition& p : partitions_) {
    p.label = partitionLabel(p.mask);
    // Read groups in index order: the first of each group gives its key.
    std::vector<GroupKey> firsts;
    std::vector<int32_t> firstOf(nGroups, -1);
    for (size_t rg = 0; rg < nGroups; ++rg) {
      GroupKey key{tables_.tuples[rg], p.mask};
      size_t k = 0;
      while (k < firsts.size() && (groupKeyLess(firsts[k], key) || groupKeyLess(key, firsts[k]))) ++k;
      if (k == firsts.size()) firsts.push_back(key);
      firstOf[rg] = static_cast<int32_t>(k);
    }
    std::vector<size_t> order(firsts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return groupKeyLess(firsts[a], firsts[b]); });
    std::vector<int32_t> position(firsts.size());
    for (size_t i = 0; i < order.size(); ++i) {
      position[order[i]] = static_cast<int32_t>(i);
      p.keys.push_back(firsts[order[i]]);
      p.names.push_back(tables_.groupName(firsts[order[i]]));
    }
    p.groupOf.resize(nGroups);
    for (size_t rg = 0; rg < nGroups; ++rg) p.groupOf[rg] = position[static_cast<size_t>(firstOf[rg])];
  }
}

void CoverageMetrics::writeLocusHeader() {
  FILE* out = output_.stream();
  fputs("Locus\tTotal_Depth", out);
  for (const CoveragePartition& p : partitions_) fprintf(out, "\t%s_Average_Depth", p.label.c_str());
  for (const CoveragePartition& p : partitions_)
    for (const std::string& g : p.names) {
      fprintf(out, "\t%s_Depth", g.c_str());
      if (options_.printBaseCounts) fprintf(out, "\t%s_base_counts", g.c_str());
    }
  fputc('\n', out);
}

const CoveragePartition& CoverageMetrics::partition(PartitionMask mask) const {
  for (const CoveragePartition& p : partitions_)
    if (p.mask == mask) return p;
  throw RuntimeError(name_ + ": internal error, unknown partition");
}

Algo::Engine* CoverageMetrics::createEngine(AlgoContext* context) { return new Engine(context, this); }

void CoverageMetrics::appendPart(const std::string& path) {
  FILE* in = fopen(path.c_str(), "r");
  if (!in) throw InvalidArgument(name_ + ": cannot open file " + path + ", " + strerror(errno));
  FILE* out = output_.stream();
  auto failWrite = [&](int err) {
    fclose(in);
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(), outputPath_.c_str(),
                                          strerror(err)));
  };
  // The parts are as large as the table: let the kernel copy them where the
  // two files allow it (the stream is flushed first, so the bytes stay in order).
  if (fflush(out) != 0) failWrite(errno);
  bool copied = false;
  for (bool first = true;; first = false) {
    const ssize_t n = copy_file_range(fileno(in), nullptr, fileno(out), nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) {
      copied = true;
      break;
    }
    const int err = errno;
    if (first && (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF)) break;
    failWrite(err);
  }
  if (!copied) {
    copyBuffer_.resize(16384);
    size_t n;
    while ((n = fread(copyBuffer_.data(), 1, copyBuffer_.size(), in)) > 0)
      if (fwrite(copyBuffer_.data(), 1, n, out) != n) failWrite(errno);
  }
  const bool bad = ferror(in);
  const int err = errno;
  fclose(in);
  if (bad)
    throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", name_.c_str(), path.c_str(),
                                          strerror(err)));
  unlink(path.c_str());
}

void CoverageMetrics::merge(const Shard& shard, Algo::Result* base) {
  std::unique_ptr<Result> result(dynamic_cast<Result*>(base));
  if (!result) {
    delete base;
    return;
  }
  if (!result->path.empty()) appendPart(result->path);
  Contig region = shard.interval ? *shard.interval : Contig{shard.contig, shard.start, shard.end};
  if (!hasInterval_) {
    hasInterval_ = true;
    interval_ = region;
    intervalName_ = region.name;
    interval_.name = intervalName_.c_str();
    intervalStats_ = CoverageStats();
    addCoverageStats(intervalStats_, result->stats);
  } else if (region.start == interval_.start && region.end == interval_.end && intervalName_ == region.name) {
    addCoverageStats(intervalStats_, result->stats);
  } else {
    addCoverageStats(whole_, intervalStats_);
    closeInterval(interval_, intervalStats_);
    interval_ = region;
    intervalName_ = region.name;
    interval_.name = intervalName_.c_str();
    intervalStats_ = std::move(result->stats);
  }
}

// --- Engine -------------------------------------------------------------------

struct CoverageMetrics::Engine::Walk {
  Read* read = nullptr;
  const char* seq = nullptr;
  const uint8_t* qual = nullptr;
  int32_t group = 0;
  bool mapqOk = false;
  CigarWalk cigar;
  bool has = false;
  bool match = false;
  uint32_t start = 0, end = 0, query = 0;  // the current block

  void next() {
    has = cigarWalkNext(*read, cigar);
    if (!has) return;
    start = cigar.refStart;
    end = cigar.refEnd;
    query = cigar.queryStart;
    match = (cigar.kind & kCigarKindMatch) != 0;
  }
  // The current block now starts at p (p inside it).
  void skipTo(uint32_t p) {
    if (match) query += p - start;
    start = p;
  }
};

CoverageMetrics::Engine::Engine(AlgoContext* context, CoverageMetrics* algo)
    : Algo::Engine(context, algo),
      owner_(algo),
      opt_(algo->options()),
      outputPath_(algo->outputPath()),
      // Agreeing mates compare letters even when no letter is counted.
      needLetters_(opt_.printBaseCounts || (opt_.countType != 0 && opt_.countType != 1)) {
  width_ = opt_.printBaseCounts ? static_cast<size_t>(LocusCounts::kCounters) : 1;
  const std::vector<CoveragePartition>& parts = owner_->partitions();
  const size_t nGroups = owner_->readGroupCount();
  size_t slots = 0;
  for (const CoveragePartition& part : parts) {
    groupBase_.push_back(slots);
    for (size_t rg = 0; rg < nGroups; ++rg)
      groupOf_.push_back(static_cast<int32_t>(slots) + part.groupOf[rg]);
    slots += part.keys.size();
  }
  groupBase_.push_back(slots);
  stepSums_.assign(slots, 0);
}

CoverageMetrics::Engine::~Engine() {
  if (temp_) fclose(temp_);
}

void CoverageMetrics::Engine::start() {
  Algo::Engine::start();
  stats_ = CoverageStats();
  bound_ = false;
  tempPath_.clear();
  if (!opt_.omitBaseOutput) {
    tempPath_ = tempfile(outputPath_, 0);
    temp_ = fopenBeforeSweep(tempPath_, "w");
    if (!temp_) throw RuntimeError(algo_->name() + ": Cannot open file " + tempPath_ + ", " + strerror(errno));
  }
}

Algo::Result* CoverageMetrics::Engine::end() {
  if (temp_) {
    flushRows();
    FILE* f = temp_;
    temp_ = nullptr;
    if (fclose(f) != 0)
      throw RuntimeError(formatErrorMessage("Failed to close file %s: %s\n", tempPath_.c_str(), strerror(errno)));
  }
  auto* r = new Result;
  r->path = tempPath_;
  r->stats = std::move(stats_);
  stats_ = CoverageStats();
  bound_ = false;
  return r;
}

void CoverageMetrics::Engine::flushRows() {
  if (used_ == 0) return;
  if (fwrite(rows_.data(), 1, used_, temp_) != used_)
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", algo_->name().c_str(),
                                          tempPath_.c_str(), strerror(errno)));
  used_ = 0;
}

bool CoverageMetrics::Engine::beginWalk(Read* r, Walk& w) const {
  w.read = r;
  w.seq = needLetters_ ? r->getSeq() : nullptr;
  w.qual = r->getQual();
  w.group = r->readGroup ? r->readGroup->index : 0;
  w.mapqOk = r->mapq >= opt_.minMapQual && r->mapq <= opt_.maxMapQual;
  cigarWalkInit(*r, w.cigar, stepStart_, stepEnd_, kCigarKindMatch | kCigarKindDel);
  // Fragment clip: a short fragment's read-through past the mate's start is not coverage.
  const int32_t t = r->isize;
  const uint16_t f = r->flag;
  if (t != 0 && t <= 100 && (f & 0x1) && !(f & 0xC) && ((f & 0x10) != 0) != ((f & 0x20) != 0)) {
    if (!(f & 0x10)) {
      if (static_cast<int64_t>(r->mpos) + t >= static_cast<int64_t>(r->pos))
        w.cigar.winEnd = std::min<uint64_t>(w.cigar.winEnd, static_cast<uint64_t>(r->pos) + std::abs(static_cast<int64_t>(t)));
    } else if (static_cast<int64_t>(r->end) > static_cast<int64_t>(r->mpos) + 1) {
      w.cigar.winStart = std::max(w.cigar.winStart, r->mpos);
    }
  }
  if (w.cigar.winStart >= w.cigar.winEnd) {
    w.has = false;
    return false;
  }
  w.next();
  return true;
}

void CoverageMetrics::Engine::countBlock(const Walk& w, uint32_t from, uint32_t to) {
  if (!w.mapqOk || from >= to) return;
  int32_t* c = counts_.data() + static_cast<size_t>(w.group) * stepLen_ * width_;
  const size_t at = from - stepStart_, n = to - from;
  if (w.match) {
    const uint32_t seqLen = static_cast<uint32_t>(w.read->seqLen);
    const uint32_t q0 = w.query + (from - w.start);
    if (q0 >= seqLen) return;
    const size_t len = std::min<size_t>(n, seqLen - q0);
    const uint8_t* qual = w.qual + q0;
    const int32_t lo = opt_.minBaseQual, hi = opt_.maxBaseQual;
    if (width_ == 1) {
      addPassingQualities(c + at, qual, len, lo, hi);
    } else {
      const char* seq = w.seq + q0;
      int32_t* lc = c + at * width_;
      for (size_t j = 0; j < len; ++j, lc += width_) {
        if (qual[j] < lo || qual[j] > hi) continue;
        ++lc[kBaseTable.counter[static_cast<uint8_t>(seq[j])]];
        ++lc[LocusCounts::kDepth];
      }
    }
  } else if (!opt_.ignoreDelSites) {
    int32_t* lc = c + at * width_;
    if (width_ == 1) {
      if (opt_.includeDel)
        for (size_t j = 0; j < n; ++j) ++lc[j];
    } else {
      for (size_t j = 0; j < n; ++j, lc += width_) {
        ++lc[LocusCounts::kD];
        if (opt_.includeDel) ++lc[LocusCounts::kDepth];
      }
    }
  }
}

void CoverageMetrics::Engine::countAgreeingOverlap(const Walk& a, const Walk& b, uint32_t from, uint32_t to) {
  if (!a.mapqOk && !b.mapqOk) return;
  const int32_t lo = opt_.minBaseQual, hi = opt_.maxBaseQual;
  const uint32_t la = static_cast<uint32_t>(a.read->seqLen), lb = static_cast<uint32_t>(b.read->seqLen);
  uint32_t qa = a.query + (from - a.start), qb = b.query + (from - b.start);
  for (uint32_t i = from; i < to; ++i, ++qa, ++qb) {
    if (qa >= la || qb >= lb) break;
    const char base = a.seq[qa];
    if (base != b.seq[qb]) continue;
    int32_t group;
    if (a.mapqOk && a.qual[qa] >= lo && a.qual[qa] <= hi) {
      group = a.group;
    } else if (b.mapqOk && b.qual[qb] >= lo && b.qual[qb] <= hi) {
      group = b.group;
    } else {
      continue;
    }
    int32_t* lc = counts_.data() + (static_cast<size_t>(group) * stepLen_ + (i - stepStart_)) * width_;
    ++lc[LocusCounts::kDepth];
    if (width_ > 1) ++lc[kBaseTable.counter[static_cast<uint8_t>(base)]];
  }
}

void CoverageMetrics::Engine::countSingleReads() {
  Walk w;
  for (Read* r : readVector_) {
    if (r->mapq < opt_.minMapQual || r->mapq > opt_.maxMapQual) continue;
    if (!beginWalk(r, w)) continue;
    for (; w.has; w.next()) countBlock(w, w.start, w.end);
  }
}

void CoverageMetrics::Engine::countMatePairs() {
  Walk a, b;
  for (auto it = pairs_.begin(); it != pairs_.end();) {
    Read* first = *it++;
    if (it == pairs_.end()) break;
    Read* second = *it++;
    beginWalk(first, a);
    beginWalk(second, b);
    const bool sameStart = first->pos == second->pos;
    while (a.has || b.has) {
      if (!b.has) {
        for (; a.has; a.next()) countBlock(a, a.start, a.end);
        break;
      }
      if (a.has && !a.match) {
        countBlock(a, a.start, a.end);
        a.next();
        continue;
      }
      if (!b.match || !a.has) {
        countBlock(b, b.start, b.end);
        b.next();
        continue;
      }
      if (a.end <= b.start) {
        countBlock(a, a.start, a.end);
        a.next();
        continue;
      }
      if (b.end <= a.start) {
        countBlock(b, b.start, b.end);
        b.next();
        continue;
      }
      const uint32_t s = std::max(a.start, b.start), e = std::min(a.end, b.end);
      if (a.start < s) {
        countBlock(a, a.start, s);
      } else if (b.start < s) {
        countBlock(b, b.start, s);
      }
      a.skipTo(s);
      b.skipTo(s);
      if (opt_.countType == 1 || sameStart) {
        countBlock(a, s, e);
      } else {
        countAgreeingOverlap(a, b, s, e);
      }
      const bool aDone = a.end == e, bDone = b.end == e;
      a.skipTo(e);
      b.skipTo(e);
      if (aDone) a.next();
      if (bDone) b.next();
    }
  }
}

void CoverageMetrics::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;
  stepLen_ = end - start;
  counts_.assign(owner_->readGroupCount() * stepLen_ * width_, 0);
  reference_.resize(end - start);
  const int got = fetchReferenceBases(context_->reference, context_->shard.contig, start, end, reference_.data());
  if (got <= 0) return;
  stepStart_ = start;
  stepEnd_ = start + static_cast<uint32_t>(got);
  contig_ = context_->shard.contig;
  contigLen_ = strlen(contig_);
  // The longest row: position and total, an average per partition, a depth (and base counts) per group.
  maxRow_ = contigLen_ + 48 + 40 * owner_->partitions().size() +
            (groupBase_.back()) * (16 + (opt_.printBaseCounts ? 100 : 0));
  // Mates are paired off a list; single reads alone come in a reused vector.
  readList_.clear();
  pairs_.clear();
  readVector_.clear();
  if (opt_.countType != 0) {
    context_->readCache->getReads(stepStart_, stepEnd_, opt_.readFlagMask, readList_);
    extractOverlappingMates(readList_, pairs_);
    readVector_.assign(readList_.begin(), readList_.end());
  } else {
    context_->readCache->getReads(stepStart_, stepEnd_, opt_.readFlagMask, readVector_);
  }
  countSingleReads();
  countMatePairs();
  countLoci();
  if (temp_ && used_ >= (1u << 16)) flushRows();
}

void CoverageMetrics::Engine::bindStats() {
  bound_ = true;
  const std::vector<CoveragePartition>& parts = owner_->partitions();
  const DepthBinning* binning = &owner_->binning();
  const size_t slots = groupBase_.back();
  groupStats_.assign(slots, nullptr);
  groupBins_.assign(slots, nullptr);
  rankStats_.assign(opt_.omitLocusStat ? 0 : slots, nullptr);
  rankBins_.assign(rankStats_.size(), nullptr);
  auto init = [&](DepthHistogram& h) {
    h.binning = binning;
    h.bins.assign(binning->boundaries.size(), 0);
    h.count = 0;
  };
  for (size_t k = 0; k < parts.size(); ++k) {
    const size_t n = parts[k].keys.size(), base = groupBase_[k];
    std::vector<GroupDepthStats>& gs = stats_.groups[parts[k].mask];
    gs.resize(n);
    for (size_t g = 0; g < n; ++g) {
      init(gs[g].histogram);
      groupStats_[base + g] = &gs[g];
      groupBins_[base + g] = gs[g].histogram.bins.data();
    }
    if (opt_.omitLocusStat) continue;
    std::vector<DepthHistogram>& ranks = stats_.ranks[parts[k].mask];
    ranks.resize(n);
    for (size_t r = 0; r < n; ++r) {
      init(ranks[r]);
      rankStats_[base + r] = &ranks[r];
      rankBins_[base + r] = ranks[r].bins.data();
    }
  }
}

void CoverageMetrics::Engine::setLocus(uint32_t p) {
  // Room for the longest position and a fixed-size copy of a short label.
  label_.assign(std::max<size_t>(contigLen_ + 24, kLabelCopy), '\0');
  memcpy(label_.data(), contig_, contigLen_);
  label_[contigLen_] = ':';
  char* end = putUint(label_.data() + contigLen_ + 1, static_cast<uint64_t>(p) + 1);
  labelLen_ = static_cast<size_t>(end - label_.data());
  labelLocus_ = p;
}

void CoverageMetrics::Engine::nextLocus() {
  // Rows run along the contig: add one to the label's number in place.
  ++labelLocus_;
  char* digits = label_.data();
  size_t k = labelLen_;
  while (digits[k - 1] == '9') digits[--k] = '0';
  if (digits[k - 1] == ':') {
    // One more digit: 9...9 + 1 = 10...0.
    digits[k] = '1';
    digits[labelLen_++] = '0';
  } else {
    ++digits[k - 1];
  }
}

char* CoverageMetrics::Engine::putRow(char* out, size_t i, int64_t total) {
  if (labelLen_ <= kLabelCopy) {
    memcpy(out, label_.data(), kLabelCopy);  // the row buffer has the room
  } else {
    memcpy(out, label_.data(), labelLen_);
  }
  out += labelLen_;
  *out++ = '\t';
  out = putInt(out, total);
  const size_t nParts = groupBase_.size() - 1, slots = groupBase_.back(), w = width_;
  for (size_t k = 0; k < nParts; ++k) {
    *out++ = '\t';
    out = putAverage(out, total, groupBase_[k + 1] - groupBase_[k]);
  }
  const int32_t* g = groupCounts_.data() + i * w;
  for (size_t j = 0; j < slots; ++j, g += stepLen_ * w) {
    *out++ = '\t';
    out = putInt(out, g[LocusCounts::kDepth]);
    if (w > 1) {
      static constexpr char kLetters[] = "ACGTN";
      *out++ = '\t';
      for (int b = 0; b < 5; ++b) {
        *out++ = kLetters[b];
        *out++ = ':';
        out = putInt(out, g[LocusCounts::kA + b]);
        *out++ = ' ';
      }
      if (opt_.includeDel) {
        *out++ = 'D';
        *out++ = ':';
        out = putInt(out, g[LocusCounts::kD]);
      }
    }
  }
  *out++ = '\n';
  return out;
}

void CoverageMetrics::Engine::countLoci() {
  const size_t nRg = owner_->readGroupCount(), nParts = groupBase_.size() - 1, slots = groupBase_.back();
  const size_t w = width_, column = stepLen_ * w;
  // The step's counters of every group of every partition, column by column:
  // the sums of the group's read groups in index order.
  groupCounts_.assign(slots * column, 0);
  totals_.assign(stepLen_, 0);
  for (size_t rg = 0; rg < nRg; ++rg) {
    const int32_t* from = counts_.data() + rg * column;
    addColumn(totals_.data(), from + LocusCounts::kDepth, stepLen_, w);
    for (size_t k = 0; k < nParts; ++k)
      addCounters(groupCounts_.data() + static_cast<size_t>(groupOf_[k * nRg + rg]) * column, from, column);
  }
  const DepthBinning& binning = owner_->binning();
  const int64_t high = binning.high;
  const uint32_t lastBin = static_cast<uint32_t>(binning.boundaries.size() - 1);
  const uint16_t* binOfDepth = binning.binOfDepth.data();
  auto bin = [&](int32_t d) -> uint32_t { return d < 0 ? 0 : d >= high ? lastBin : binOfDepth[d]; };
  const bool ranks = !opt_.omitLocusStat;
  int64_t loci = 0, depthSum = 0;
  std::fill(stepSums_.begin(), stepSums_.end(), 0);
  bool labelled = false;
  for (uint32_t p = stepStart_; p < stepEnd_; ++p) {
    const size_t i = p - stepStart_;
    if (!opt_.includeRefN && !acgt(reference_[i])) continue;
    if (!bound_) bindStats();
    const int64_t total = totals_[i];
    ++loci;
    depthSum += total;
    if (temp_) {
      if (labelled && labelLocus_ + 1 == p) {
        nextLocus();
      } else {
        setLocus(p);
        labelled = true;
      }
      if (rows_.size() < used_ + maxRow_) rows_.resize(used_ + maxRow_ + (1u << 16));
      used_ = static_cast<size_t>(putRow(rows_.data() + used_, i, total) - rows_.data());
    }
    const int32_t* depth = groupCounts_.data() + i * w;
    for (size_t j = 0; j < slots; ++j) {
      const int32_t d = depth[j * column];
      ++groupBins_[j][bin(d)];
      stepSums_[j] += d;
    }
    if (!ranks) continue;
    for (size_t k = 0; k < nParts; ++k) {
      const size_t base = groupBase_[k], n = groupBase_[k + 1] - base;
      const int32_t* d = depth + base * column;
      if (n == 1) {
        ++rankBins_[base][bin(d[0])];
      } else if (n == 2) {
        ++rankBins_[base][bin(std::max(d[0], d[column]))];
        ++rankBins_[base + 1][bin(std::min(d[0], d[column]))];
      } else if (n > 2) {
        sorted_.resize(n);
        for (size_t g = 0; g < n; ++g) sorted_[g] = d[g * column];
        std::sort(sorted_.begin(), sorted_.end(), std::greater<int32_t>());
        for (size_t r = 0; r < n; ++r) ++rankBins_[base + r][bin(sorted_[r])];
      }
    }
  }
  if (loci == 0) return;
  stats_.loci += loci;
  stats_.depthSum += depthSum;
  for (size_t j = 0; j < slots; ++j) {
    groupStats_[j]->histogram.count += loci;
    groupStats_[j]->depthSum += stepSums_[j];
  }
  for (DepthHistogram* h : rankStats_) h->count += loci;
}

QV_REGISTER_ALGO("CoverageMetrics", CoverageMetrics)
