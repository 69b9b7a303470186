#include "algo/metrics/wgs_metrics_algo.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "algo/command_line_record.h"
#include "algo/metrics/het_snp_sensitivity.h"
#include "algo/metrics/histogram_median.h"
#include "algo/metrics/read_metrics_algo.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/string_util.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"

namespace {

const OptionSpec kOptions[] = {
    {"min_map_qual", 1, 0, "Minimum read mapping quality (default: 20)"},
    {"min_base_qual", 1, 0, "Minimum base quality (default: 20)"},
    {"coverage_cap ", 1, 0, "Maximum coverage limit for histogram"},
    {"include_unpaired", 1, 0, "Count unpaired reads, and paired reads with one end\nunmapped (default: false)"},
    {"base_qual_histogram", 1, 0, "Report base quality histogram (default:false)"},
    {"sample_size", 1, 0, "Sample Size used for Theoretical Het Sensitivity\nsampling (default: 10000)"},
    {nullptr, 0, 0, nullptr},
};

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s \\\n"
    "         wgs_metrics.txt\n\n";

// Unmapped, secondary and QC-failed reads never arrive; neither do reads
// marked "Malformed-Ncigar", whose CIGAR may run past their bases.
constexpr uint32_t kWgsReadMask = 0x304 | 0x20000;

bool countable(char base) { return base != 'N' && base != 'n' && base != '.'; }

void addHistogram(std::vector<int64_t>& into, const std::vector<int64_t>& from) {
  if (into.size() < from.size()) into.resize(from.size());
  for (size_t i = 0; i < from.size(); ++i) into[i] += from[i];
}

[[gnu::noinline]] void growAndCount(std::vector<int64_t>& histogram, size_t i) {
  histogram.resize(i + 1);
  ++histogram[i];
}

inline void countAt(std::vector<int64_t>& histogram, size_t i) {
  if (i < histogram.size()) {
    ++histogram[i];
  } else {
    growAndCount(histogram, i);
  }
}

// Reference length of the read's M, = and X blocks.
int64_t alignedLength(const Read& read) {
  int64_t n = 0;
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t op = read.cigarOp(i);
    if (op == kCigarM || op == kCigarEq || op == kCigarX) n += read.cigarLen(i);
  }
  return n;
}

// Calls visit(x, read offset) for the positions of the read's M/=/X blocks in [start, stop).
template <class Visit>
void forAlignedBases(const Read& read, uint32_t start, uint32_t stop, Visit visit) {
  CigarWalk walk;
  cigarWalkInit(read, walk, start, stop, kCigarKindMatch);
  while (cigarWalkNext(read, walk))
    for (uint32_t x = walk.refStart; x < walk.refEnd; ++x) {
      const uint32_t q = walk.queryStart + (x - walk.refStart);
      if (q < static_cast<uint32_t>(read.seqLen)) visit(x, q);
    }
}

}  // namespace

constexpr int WgsMetricsCounts::kThresholds[14];

void WgsMetricsCounts::add(const WgsMetricsCounts& o) {
  genomeTerritory += o.genomeTerritory;
  for (int i = 0; i < kExclusions; ++i) exclusions[i] += o.exclusions[i];
  for (int i = 0; i < 14; ++i) thresholds[i] += o.thresholds[i];
  addHistogram(baseQualities, o.baseQualities);
  addHistogram(unfilteredDepths, o.unfilteredDepths);
  addHistogram(depths, o.depths);
}

void WgsMetricsCounts::clear() {
  std::vector<int64_t> a = std::move(baseQualities), b = std::move(unfilteredDepths), c = std::move(depths);
  *this = WgsMetricsCounts();
  a.clear();
  b.clear();
  c.clear();
  baseQualities = std::move(a);
  unfilteredDepths = std::move(b);
  depths = std::move(c);
}

void wgsSummaryStats(WgsMetricsCounts& c, const WgsMetricsParam& param) {
  if (c.genomeTerritory == 0) {
    // Nothing traversed: every derived column is 0, the exclusions too.
    for (double& e : c.exclusions) e = 0;
    return;
  }
  const std::vector<int64_t>& h = c.depths;
  double n = 0, sum = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    n += static_cast<double>(h[i]);
    sum += static_cast<double>(i) * static_cast<double>(h[i]);
  }
  c.meanCoverage = n > 0 ? sum / n : 0;
  double squares = 0;
  for (size_t i = 0; i < h.size(); ++i)
    squares += (static_cast<double>(i) - c.meanCoverage) * (static_cast<double>(i) - c.meanCoverage) *
               static_cast<double>(h[i]);
  c.sdCoverage = std::sqrt(squares / (n - 1));
  c.medianCoverage = histogramMedian(h);
  std::map<double, int64_t> deviations;
  for (size_t i = 0; i < h.size(); ++i)
    if (h[i]) deviations[std::fabs(static_cast<double>(i) - c.medianCoverage)] += h[i];
  c.madCoverage = histogramMedian(deviations);
  double excluded = 0;
  for (double e : c.exclusions) excluded += e;
  for (double& e : c.exclusions) e /= sum + excluded;
  c.pctExcTotal = excluded / (sum + excluded);
  for (double& t : c.thresholds) t /= static_cast<double>(c.genomeTerritory);

  double qualities = 0, depths = 0;
  for (int64_t v : c.baseQualities) qualities += static_cast<double>(v);
  for (int64_t v : c.unfilteredDepths) depths += static_cast<double>(v);
  if (qualities > 0 && depths > 0) {
    std::vector<double> q(c.baseQualities.size()), d(c.unfilteredDepths.size());
    for (size_t i = 0; i < q.size(); ++i) q[i] = static_cast<double>(c.baseQualities[i]) / qualities;
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<double>(c.unfilteredDepths[i]) / depths;
    c.hetSnpSensitivity = hetSnpSensitivity(q, d, param.sampleSize, 3);
    c.hetSnpQ = std::round(-10 * std::log10(1 - c.hetSnpSensitivity));
  }
}

// --- Algo ---------------------------------------------------------------------

WgsMetricsAlgo::WgsMetricsAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionTable table;
  table.add(kOptions);
  const char* name = name_.c_str();
  if (context->mode == kModeHelp) {
    fprintf(stderr, kUsage, name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    markHelpOnly();
    return;
  }
  const std::string commandLine = commandLineRecord(context->commandLine, argc, argv, false);
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw InvalidArgument(name_ + ": invalid option" + static_cast<char>(c));
    const std::string option = kOptions[index].name;
    if (option == "min_map_qual") {
      param_.minMapQual = parseDecimalOption(name_, "min_map_qual", optarg, 0, 255);
    } else if (option == "min_base_qual") {
      param_.minBaseQual = parseDecimalOption(name_, "min_base_qual", optarg, 0, 255);
    } else if (option == "coverage_cap ") {
      // A cap below 1 has its own message below.
      param_.coverageCap = parseDecimalOption(name_, "coverage_cap", optarg);
    } else if (option == "include_unpaired") {
      param_.includeUnpaired = parseTrueFalse(optarg, name_, kOptions[index].name);
    } else if (option == "base_qual_histogram") {
      param_.baseQualHistogram = parseTrueFalse(optarg, name_, kOptions[index].name);
    } else {
      param_.sampleSize = parseDecimalOption(name_, "sample_size", optarg, 0);
    }
  }
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  outputPath_ = argv[optind];
  if (param_.coverageCap < 1) throw InvalidArgument(name_ + ": coverage_cap should be a positive number");
  if (!context->reference) {
    if (context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name));
  }
  if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
  if (int err = output_.tryOpen(outputPath_))
    throw InvalidArgument(name_ + ": failed to create output file " + outputPath_ + ": " + strerror(err));
  fprintf(output_.stream(), "%s\n", commandLine.c_str());
  counts_.baseQualities.assign(127, 0);
  counts_.unfilteredDepths.assign(static_cast<size_t>(param_.coverageCap) + 1, 0);
  counts_.depths.assign(static_cast<size_t>(param_.coverageCap) + 1, 0);
}

WgsMetricsAlgo::~WgsMetricsAlgo() = default;

Algo::Engine* WgsMetricsAlgo::createEngine(AlgoContext* context) { return new Engine(context, this); }

void WgsMetricsAlgo::merge(const Shard&, Algo::Result* result) {
  if (auto* r = dynamic_cast<Result*>(result)) counts_.add(r->counts_);
  delete result;
}

void WgsMetricsAlgo::finish() {
  WgsMetricsCounts& c = counts_;
  wgsSummaryStats(c, param_);
  FILE* out = output_.stream();
  fputs("GENOME_TERRITORY\tMEAN_COVERAGE\tSD_COVERAGE\tMEDIAN_COVERAGE\tMAD_COVERAGE\tPCT_EXC_MAPQ\tPCT_EXC_DUPE\t"
        "PCT_EXC_UNPAIRED\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_CAPPED\tPCT_EXC_TOTAL\tPCT_1X\tPCT_5X\tPCT_10X\t"
        "PCT_15X\tPCT_20X\tPCT_25X\tPCT_30X\tPCT_40X\tPCT_50X\tPCT_60X\tPCT_70X\tPCT_80X\tPCT_90X\tPCT_100X\t"
        "HET_SNP_SENSITIVITY\tHET_SNP_Q\t\n",
        out);
  std::string row = std::to_string(c.genomeTerritory) + "\t";
  auto real = [&](double v) { row += printfString("%.5g\t", v); };
  for (double v : {c.meanCoverage, c.sdCoverage, c.medianCoverage, c.madCoverage}) real(v);
  for (double v : c.exclusions) real(v);
  real(c.pctExcTotal);
  for (double v : c.thresholds) real(v);
  real(c.hetSnpSensitivity);
  real(c.hetSnpQ);
  fprintf(out, "%s\n\n", row.c_str());
  fputs(param_.baseQualHistogram ? "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t\n"
                                 : "coverage\thigh_quality_coverage_count\t\n",
        out);
  for (size_t i = 0; i < c.depths.size(); ++i) {
    if (param_.baseQualHistogram) {
      fprintf(out, "%zu\t%ld\t%ld\n", i, static_cast<long>(c.depths[i]),
              static_cast<long>(i < c.baseQualities.size() ? c.baseQualities[i] : 0));
    } else {
      fprintf(out, "%zu\t%ld\n", i, static_cast<long>(c.depths[i]));
    }
  }
  output_.finish(name_);
}

// --- Engine -------------------------------------------------------------------

void WgsMetricsAlgo::Engine::start() {
  Algo::Engine::start();
  counts_.clear();
  // Depths never exceed the cap, and the merged histograms have cap + 1
  // entries already: sizing them now changes no result.
  counts_.depths.assign(static_cast<size_t>(param_->coverageCap) + 1, 0);
  counts_.unfilteredDepths.assign(static_cast<size_t>(param_->coverageCap) + 1, 0);
}

void WgsMetricsAlgo::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;
  const WgsMetricsParam& p = *param_;
  const char* contig = context_->shard.contig;
  reference_.resize(end - start);
  const int got = fetchReferenceBases(context_->reference, contig, start, end, reference_.data());
  if (got <= 0) return;
  const uint32_t stop = start + static_cast<uint32_t>(got);
  const size_t len = stop - start;
  reads_.clear();
  context_->readCache->getReads(start, stop, kWgsReadMask, reads_);
  const uint32_t from = countFrom(start);

  // Per-read exclusions, once, in the step where the read is first counted.
  kept_.clear();
  for (Read* r : reads_) {
    WgsMetricsCounts::Exclusion e;
    if (r->mapq < p.minMapQual) {
      e = WgsMetricsCounts::kMapq;
    } else if (r->flag & 0x400) {
      e = WgsMetricsCounts::kDupe;
    } else if ((r->flag & 9) == 1 || p.includeUnpaired) {
      kept_.push_back(r);
      continue;
    } else {
      e = WgsMetricsCounts::kUnpaired;
    }
    if (r->pos >= from) counts_.exclusions[e] += static_cast<double>(alignedLength(*r));
  }

  const char* ref = reference_.data();
  const int cap = p.coverageCap;
  unfiltered_.assign(len, 0);
  depth_.assign(len, 0);
  for (Read* r : kept_) {
    if (r->seqLen == 0 || r->qual[0] == 0xFF) continue;  // absent qualities are none
    const uint8_t* q = r->qual;
    forAlignedBases(*r, start, stop, [&](uint32_t x, uint32_t k) {
      const size_t i = x - start;
      if (!countable(ref[i]) || q[k] < 3 || unfiltered_[i] >= cap) return;
      countAt(counts_.baseQualities, q[k]);
      ++unfiltered_[i];
    });
  }

  // Reads whose name occurs more than once (mates, supplementary parts) are
  // counted once per position.
  names_.clear();
  groupOf_.assign(kept_.size(), -1);
  for (auto& g : groups_) g.clear();
  int nGroups = 0;
  {
    for (size_t k = 0; k < kept_.size(); ++k) {
      auto [it, inserted] = names_.emplace(kept_[k]->name, static_cast<int>(k));
      if (inserted) continue;
      const int lead = it->second;
      if (groupOf_[static_cast<size_t>(lead)] < 0) {
        if (groups_.size() <= static_cast<size_t>(nGroups)) groups_.emplace_back();
        groupOf_[static_cast<size_t>(lead)] = nGroups++;
        groups_[static_cast<size_t>(groupOf_[static_cast<size_t>(lead)])].push_back(kept_[static_cast<size_t>(lead)]);
      }
      groupOf_[k] = groupOf_[static_cast<size_t>(lead)];
      groups_[static_cast<size_t>(groupOf_[k])].push_back(kept_[k]);
    }
  }

  for (size_t i = 0; i < len; ++i) counts_.genomeTerritory += countable(ref[i]);
  const int minBaseQual = p.minBaseQual;
  double& baseq = counts_.exclusions[WgsMetricsCounts::kBaseq];
  for (size_t k = 0; k < kept_.size(); ++k) {
    if (groupOf_[k] >= 0) continue;
    Read* r = kept_[k];
    const char* bases = r->getSeq();
    const uint8_t* q = r->qual;
    forAlignedBases(*r, start, stop, [&](uint32_t x, uint32_t o) {
      const size_t i = x - start;
      if (!countable(ref[i])) return;
      if (q[o] == 0xFF || q[o] < 3 || bases[o] == 'N' || q[o] < minBaseQual) {
        baseq += 1;
      } else {
        ++depth_[i];
      }
    });
  }
  local_.assign(len, 0);
  for (int g = 0; g < nGroups; ++g) {
    size_t lo = len, hi = 0;
    for (Read* r : groups_[static_cast<size_t>(g)]) {
      const char* bases = r->getSeq();
      const uint8_t* q = r->qual;
      forAlignedBases(*r, start, stop, [&](uint32_t x, uint32_t o) {
        const size_t i = x - start;
        if (!countable(ref[i])) return;
        if (q[o] == 0xFF || q[o] < 3 || bases[o] == 'N' || q[o] < minBaseQual) {
          baseq += 1;
        } else {
          ++local_[i];
          lo = std::min(lo, i);
          hi = std::max(hi, i + 1);
        }
      });
    }
    for (size_t i = lo; i < hi; ++i) {
      const int k = local_[i];
      if (k > 0) {
        ++depth_[i];
        if (k >= 2) counts_.exclusions[WgsMetricsCounts::kOverlap] += k - 1;
      }
      local_[i] = 0;
    }
  }

  for (size_t i = 0; i < len; ++i) {
    if (!countable(ref[i])) continue;
    int h = depth_[i];
    if (h > cap) {
      counts_.exclusions[WgsMetricsCounts::kCapped] += h - cap;
      h = cap;
    }
    countAt(counts_.depths, static_cast<size_t>(h));
    for (int t = 0; t < 14 && WgsMetricsCounts::kThresholds[t] <= h; ++t) counts_.thresholds[t] += 1;
    countAt(counts_.unfilteredDepths, static_cast<size_t>(std::min(unfiltered_[i], cap)));
  }
}

Algo::Result* WgsMetricsAlgo::Engine::end() { return new Result(counts_); }

QV_REGISTER_ALGO("WgsMetricsAlgo", WgsMetricsAlgo)
