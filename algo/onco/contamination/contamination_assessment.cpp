// ContaminationAssessment: options, set-up, the engine that finds the event
// loci and builds their pileups, the per-site likelihood grids, the merge in
// genome order and the estimate per category.
#include "algo/onco/contamination/contamination_assessment.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <boost/math/special_functions/beta.hpp>

#include "algo/algo_builder.h"
#include "algo/onco/contamination/contamination_model.h"
#include "algo/onco/core/somatic_frame.h"
#include "algo/onco/core/somatic_read_walk.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/logger.h"
#include "base/option_table.h"
#include "readdata/contig.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_header.h"

namespace {

Logger contEstLogger("ContaminationAssessment");

const OptionSpec kOptions[] = {
    {"type", 1, 0, "Estimate type SAMPLE,READGROUP or META (default: META)"},
    {"min_base_qual", 1, 0, "Min base qual (default: 20)"},
    {"min_map_qual", 1, 0, "Min mapping qual (default: 20)"},
    {"trim_frac", 1, 0, "Most fraction of sites should be trimmed (default: 0.01)"},
    {"beta_thresh", 1, 0, nullptr},
    {"trim_thresh", 1, 0, "Threshold for p(f>=0.5) to trim (default: 0.95)"},
    {"precision", 1, 0, "Estimation precision on percent (default: 0.1)"},
    {"min_basecount", 1, 0, "Minimal base count in a lane/sample (default: 500)"},
    {"population", 1, 0, "Select the population name (default: CEU)"},
    {"trim_interval", 1, 0, nullptr},
    {"min_depth", 1, 0, nullptr},
    {"min_genotype_depth", 1, 0, nullptr},
    {"min_genotype_ratio", 1, 0, nullptr},
    {"min_ug_likelihood", 1, 0, nullptr},
    {"pop_vcf", 1, 0, "Population vcf", kInputFile},
    {"genotype_vcf", 1, 0, "Genotype vcf for input samples", kInputFile},
    {"base_report", 1, 0, "Base report file name", kOutputFile},
    {"read_flag_mask", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr uint32_t kFixedFlagBits = 0x320204;

// Lenient numbers, as the debug level and the population frequencies have
// always been read: the leading number, 0 without one.
int leadingInt(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }
double leadingDouble(const char* text) { return strtod(text, nullptr); }

uint8_t baseCode(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return 4;
  }
}
constexpr char kBases[] = "ACGTN";

double errorOfQuality(int q) { return std::pow(10.0, -q / 10.0); }

// The logger gives the level: the text has no "Error: " of its own.
void warn(const char* message) { contEstLogger.log(kLogWarn, message); }

}  // namespace

ContaminationAssessment::ContaminationAssessment(AlgoContext* context, int argc, char** argv)
    : Algo(context, argc, argv) {
  if (context->mode == kModeHelp) {
    printUsage();
    markHelpOnly();
    return;
  }
  OptionTable table;
  table.add(kOptions);
  for (const auto& [option, value] : collectOptionList(name_, table, argc, argv)) applyOption(option, value.c_str());
  requireOneOutput(name_, argc);
  output_ = argv[optind];
  requireReferenceAndReads(name_, *context);
  if (output_.empty()) throw InvalidArgument(name_ + ": must provide valid output file name");
  if (popVcf_.empty()) throw InvalidArgument(name_ + ": must provide population vcf name");
  if (genotypeVcf_.empty()) throw InvalidArgument(name_ + ": must provide genotype vcf name");
  // A grid of ceil(100 / precision) + 1 bins: 0 or less gives no grid at all.
  if (!(precision_ > 0 && precision_ <= 100))
    throw InvalidArgument(name_ + ": precision value " + std::to_string(precision_) + " is out of range (0, 100]");
  bins_ = static_cast<int>(std::ceil(100 / precision_)) + 1;

  const SamHeader& header = *context->readCache->header();
  if (type_ == kMeta) {
    categories_.push_back("META");
  } else if (type_ == kSample) {
    for (const char* s : header.samples) categories_.push_back(s);
    for (const ReadGroupRecord& rg : header.readGroups) {
      if (rg.sample == nullptr) continue;
      const auto it = std::find(categories_.begin(), categories_.end(), std::string(rg.sample));
      if (it != categories_.end()) readGroupCategory_[&rg] = static_cast<int>(it - categories_.begin());
    }
  } else {
    for (const ReadGroupRecord& rg : header.readGroups) {
      readGroupCategory_[&rg] = static_cast<int>(categories_.size());
      categories_.push_back(rg.id ? rg.id : "");
    }
  }
  // Checked now, so that a bad path fails before the reads.
  TextOutput probe;
  if (int err = probe.tryOpen(output_)) {
    throw RuntimeError(
        formatErrorMessage("%s: Failed to open file %s: %s\n", name_.c_str(), output_.c_str(), strerror(err)));
  }
  probe.discard();
}

ContaminationAssessment::~ContaminationAssessment() = default;

void ContaminationAssessment::printUsage() const {
  fprintf(stderr,
          "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
          "[algo_options] output.txt\n\n",
          name_.c_str(), name_.c_str());
  OptionTable table;
  table.add(kOptions);
  table.printUsage(stderr, "Options for %s:\n", name_.c_str());
  fputs("\nThe output: one line per category with the contamination and its 95% interval,\n"
        "in percent (1.5 means 1.5 %).\n",
        stderr);
}

void ContaminationAssessment::applyOption(const std::string& o, const char* v) {
  if (o == "type") {
    const std::string t = v;
    if (t == "SAMPLE") {
      type_ = kSample;
    } else if (t == "READGROUP") {
      type_ = kReadGroup;
    } else if (t == "META") {
      type_ = kMeta;
    } else {
      throw InvalidArgument(name_ + ": invalid type (must be SAMPLE, READGROUP or META) " + t);
    }
  } else if (o == "min_base_qual") {
    minBaseQual_ = parseDecimalOption(name_, o.c_str(), v, 0, 255);
  } else if (o == "min_map_qual") {
    minMapQual_ = parseDecimalOption(name_, o.c_str(), v, 0, 255);
  } else if (o == "trim_frac") {
    trimFrac_ = parseDoubleOption(name_, o.c_str(), v, 0, 1);
  } else if (o == "beta_thresh" || o == "trim_thresh") {
    trimThresh_ = parseDoubleOption(name_, o.c_str(), v, 0, 1);
  } else if (o == "precision") {
    // Its range has a message of its own after the options.
    precision_ = parseDoubleOption(name_, o.c_str(), v);
  } else if (o == "min_basecount") {
    minBaseCount_ = parseDecimalOption(name_, o.c_str(), v, 0);
  } else if (o == "population") {
    population_ = v;
  } else if (o == "min_depth") {
    minDepth_ = parseDecimalOption(name_, o.c_str(), v, 0);
  } else if (o == "pop_vcf") {
    popVcf_ = v;
  } else if (o == "genotype_vcf") {
    genotypeVcf_ = v;
  } else if (o == "base_report") {
    baseReport_ = v;
  } else if (o == "read_flag_mask") {
    readFlagMask_ = parseReadFlagMask(readFlagMask_, v, kFixedFlagBits);
  }  // trim_interval, min_genotype_depth, min_genotype_ratio, min_ug_likelihood: accepted, no effect
}

void ContaminationAssessment::init() {
  Algo::init();
  if (const char* level = getenv("dbglevel")) dbglevel_ = leadingInt(level);
  popCache_ = std::make_unique<VCFCache>(popVcf_, GenomeIndex::Param());
  genotypeCache_ = std::make_unique<VCFCache>(genotypeVcf_, GenomeIndex::Param());
  VCFHeader header;
  genotypeCache_->readHeader(header);
  if (header.samples.empty())
    throw InvalidArgument(name_ + ": genotype vcf " + genotypeVcf_ + " has no sample column");
  data_.assign(categories_.size(), {});
  if (!baseReport_.empty()) {
    if (int err = baseReportFile_.tryOpen(baseReport_)) {
      throw RuntimeError(formatErrorMessage("%s: Failed to open file %s: %s\n", name_.c_str(), baseReport_.c_str(),
                                            strerror(err)));
    }
    fputs("lane\tchrom\tposition\trs_id\tref\tfreq_major_allele\tfreq_minor_allele\tgeli_gt\tmaf\t"
          "major_allele_counts\tminor_allele_counts\ta_counts\tc_counts\tg_counts\tt_counts\n",
          baseReportFile_.stream());
  }
}

int ContaminationAssessment::categoryOf(const Read& read) const {
  if (type_ == kMeta) return 0;
  const auto it = readGroupCategory_.find(read.readGroup);
  return it == readGroupCategory_.end() ? -1 : it->second;
}

bool ContaminationAssessment::parsePopulationFrequency(const char* info, const std::string& population,
                                                       PositionInfo& out) {
  const char* from = info;
  const char* brace = nullptr;
  for (;;) {
    const char* p = strstr(from, population.c_str());
    if (p == nullptr) return false;
    brace = strchr(p + population.size(), '{');
    if (brace == nullptr) return false;
    if (brace - (p + population.size()) == 1) break;
    from = brace;
  }
  const char* close = strchr(brace, '}');
  if (close == nullptr) return false;
  const char* comma = static_cast<const char*>(memchr(brace, ',', static_cast<size_t>(close - brace)));
  if (comma == nullptr) return false;
  const char* equal = static_cast<const char*>(memchr(brace, '=', static_cast<size_t>(comma - brace)));
  if (equal == nullptr) return false;
  const char first = brace[1], second = comma[1];
  const double v = leadingDouble(equal + 1);
  if (v > 0.5) {
    out.major = first;
    out.minor = second;
    out.minorFrequency = 1 - v;
  } else {
    out.major = second;
    out.minor = first;
    out.minorFrequency = v;
  }
  return true;
}

bool ContaminationAssessment::isHomVarGenotype(const char* format, const char* samples) {
  // The position of GT among the FORMAT keys (runs of ':' count as one).
  int index = -1, k = 0;
  for (const char* p = format; *p;) {
    while (*p == ':') ++p;
    if (!*p) break;
    const char* e = p;
    while (*e && *e != ':' && *e != '\t') ++e;
    if (e - p == 2 && p[0] == 'G' && p[1] == 'T') {
      index = k;
      break;
    }
    ++k;
    if (*e != ':') break;
    p = e;
  }
  if (index < 0) return false;
  const char* end = samples;
  while (*end && *end != '\t') ++end;
  k = 0;
  for (const char* p = samples; p < end;) {
    while (p < end && *p == ':') ++p;
    if (p >= end) break;
    const char* e = p;
    while (e < end && *e != ':') ++e;
    if (k == index) return e - p == 3 && strncmp(p, "1/1", 3) == 0;
    ++k;
    p = e;
  }
  return false;
}

void ContaminationAssessment::interval(const std::vector<double>& posterior, size_t best, size_t& lo, size_t& hi) {
  const size_t last = posterior.size() - 1;
  lo = hi = best;
  double mass = posterior[best];
  if (mass >= 0.95) {
    if (best > 0) {
      lo = best - 1;
    } else {
      lo = 0;
      hi = 1;
    }
    return;
  }
  while (mass < 0.95) {
    if (lo == 0) {
      if (hi == last) throw RuntimeError("error in compute contanmination error bar");
      mass += posterior[++hi];
    } else if (hi == last) {
      mass += posterior[--lo];
    } else if (posterior[lo] >= posterior[hi]) {
      mass += posterior[--lo];
    } else {
      mass += posterior[++hi];
    }
  }
}

void ContaminationAssessment::merge(const Shard&, Algo::Result* result) {
  std::unique_ptr<Result> r(&dynamic_cast<Result&>(*result));
  if (baseReportFile_.isOpen() && !r->baseReport.empty()) {
    if (fwrite(r->baseReport.data(), 1, r->baseReport.size(), baseReportFile_.stream()) != r->baseReport.size()) {
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                            baseReport_.c_str(), strerror(errno)));
    }
  }
  popSites_ += r->popSites;
  homVarSites_ += r->homVarSites;
  reachedDepth_ += r->reachedDepth;
  for (size_t c = 0; c < data_.size() && c < r->data.size(); ++c) {
    data_[c].insert(data_[c].end(), std::make_move_iterator(r->data[c].begin()),
                    std::make_move_iterator(r->data[c].end()));
  }
}

void ContaminationAssessment::writeCategory(FILE* out, const std::string& name, DataList& records, bool& wrote) {
  const bool debug = dbglevel_ & 2;
  if (records.empty()) {
    warn(("no valid sites for category " + name).c_str());
    return;
  }
  int64_t b = 0;  // 64 bits: deep runs overflow 32
  for (const ContaminationData& d : records) b += static_cast<int64_t>(d.basesMatching + d.basesMismatching);
  if (b < minBaseCount_) {
    warn(("cnt of total valid bases (" + std::to_string(b) + ") is smaller than " + std::to_string(minBaseCount_) +
          " for category " + name)
             .c_str());
    DataList().swap(records);
    return;
  }
  if (debug) {
    fputs("site_results:\n", stderr);
    for (const ContaminationData& d : records)
      fprintf(stderr, "{site=%s:%u, basesMatching=%lu, basesMismatching=%lu, p=%1.13f}\n", d.contig.c_str(),
              d.position + 1, static_cast<unsigned long>(d.basesMatching),
              static_cast<unsigned long>(d.basesMismatching), d.p);
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const ContaminationData& x, const ContaminationData& y) { return x.p > y.p; });
  const size_t limit = static_cast<size_t>(std::floor(static_cast<double>(records.size()) * trimFrac_));
  size_t first = 0;
  while (limit > 0 && first < limit && first < records.size() && records[first].p >= trimThresh_) {
    const ContaminationData& d = records[first];
    if (debug) {
      fprintf(stderr,
              "Trimming ContaminationData{site=%s:%u, basesMatching=%lu, basesMismatching=%lu, "
              "mismatchFraction=%1.1f, p=%1.13f} with p(f>=0.5) >= %1.2f with a value of  %1.13f\n",
              d.contig.c_str(), d.position + 1, static_cast<unsigned long>(d.basesMatching),
              static_cast<unsigned long>(d.basesMismatching),
              static_cast<double>(d.basesMismatching) / static_cast<double>(d.basesMatching + d.basesMismatching),
              d.p, trimThresh_, d.p);
    }
    ++first;
  }
  const size_t n = static_cast<size_t>(bins_);
  std::vector<double> total(n, 0.0);
  for (size_t i = first; i < records.size(); ++i) {
    const ContaminationData& d = records[i];
    if (debug) {
      fprintf(stderr, "accumulate {site=%s:%u, basesMatching=%lu, basesMismatching=%lu, p=%1.13f}\n",
              d.contig.c_str(), d.position + 1, static_cast<unsigned long>(d.basesMatching),
              static_cast<unsigned long>(d.basesMismatching), d.p);
    }
    for (size_t j = 0; j < n; ++j) total[j] += d.bins[j];
  }
  const int sites = static_cast<int>(records.size() - first);
  const size_t best = static_cast<size_t>(std::max_element(total.begin(), total.end()) - total.begin());
  std::vector<double> posterior(n);
  double sum = 0;
  for (size_t j = 0; j < n; ++j) sum += posterior[j] = std::exp(total[j] - total[best]);
  for (double& p : posterior) p /= sum;
  if (debug) {
    fprintf(stderr, "total=%3.6f maxIndex=%lu normalized bins:\n", sum, static_cast<unsigned long>(best));
    for (double p : posterior) fprintf(stderr, "%3.6f\t", p);
    fputc('\n', stderr);
  }
  size_t lo = 0, hi = 0;
  interval(posterior, best, lo, hi);
  const double step = 100.0 / static_cast<double>(n);
  const double estimate = static_cast<double>(n - best) * step;
  const double low = static_cast<double>(n - hi) * step, high = static_cast<double>(n - lo) * step;
  char line[1024];
  snprintf(line, sizeof(line), "%s\t%s\t%s\t%3.3f\t%3.3f\t%3.3f\t%3.3f\t%d\n", name.c_str(), population_.c_str(),
           "n/a", estimate, high - low, low, high, sites);
  fputs(line, out);
  if (debug) fputs(line, stderr);
  wrote = true;
  DataList().swap(records);
}

void ContaminationAssessment::finish() {
  TextOutput table;
  if (int err = table.tryOpen(output_)) {
    throw RuntimeError(
        formatErrorMessage("%s: Failed to open file %s: %s\n", name_.c_str(), output_.c_str(), strerror(err)));
  }
  FILE* out = table.stream();
  fputs("name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\t"
        "confidence_interval_95_low\tconfidence_interval_95_high\tsites\n",
        out);
  if (baseReportFile_.isOpen()) baseReportFile_.finish(name_);
  // The documented early ends: the table holds its header only.
  auto end = [&](int status, const char* message) {
    warn(message);
    table.finish(name_);
    popCache_.reset();
    genotypeCache_.reset();
    throw ExitStatus(status, message);
  };
  if (popSites_ == 0) end(1, ("no valid site having variant for population " + population_).c_str());
  if (homVarSites_ == 0)
    end(2, ("no valid hom variant site from genotype vcf: only the unphased genotype 1/1 of " + genotypeVcf_ +
            " is read, a phased 1|1 is not; unphase it with bcftools +setGT " + genotypeVcf_ +
            " -Oz -o unphased.vcf.gz -- -t a -n u")
               .c_str());
  if (reachedDepth_ == 0) end(3, "no valid site with enough read coverage");
  bool wrote = false;
  for (size_t c = 0; c < categories_.size(); ++c) writeCategory(out, categories_[c], data_[c], wrote);
  table.finish(name_);
  data_.clear();
  popCache_.reset();
  genotypeCache_.reset();
  if (!wrote) throw ExitStatus(4, "no category line");
}

// --- Engine ---------------------------------------------------------------------

class ContaminationAssessment::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, ContaminationAssessment* algo)
      : Algo::Engine(context, algo),
        owner_(algo),
        pop_(std::make_unique<VCFCache>(*algo->popCache_)),
        genotype_(std::make_unique<VCFCache>(*algo->genotypeCache_)) {}

  void start() override {
    Algo::Engine::start();
    pop_->setContig(context_->shard.contig);
    genotype_->setContig(context_->shard.contig);
    result_ = std::make_unique<Result>();
    result_->data.assign(owner_->categories_.size(), {});
  }

  void process(uint32_t a, uint32_t b) override;

  Algo::Result* end() override { return result_.release(); }

 private:
  struct Element {
    Read* read;
    uint8_t code;
    uint8_t quality;
    bool good;
    bool selected;
  };

  void buildPileups(uint32_t a, uint32_t b);
  void scoreSite(uint32_t x);
  // Loci below x (a <= x <= b).
  size_t lociBefore(uint32_t x) const { return before_[x - a_]; }
  void listPileup(const std::vector<Element>& pileup, bool selectedOnly) const;

  ContaminationAssessment* owner_;
  std::unique_ptr<VCFCache> pop_, genotype_;
  std::unique_ptr<Result> result_;
  uint32_t a_ = 0, b_ = 0;
  std::vector<char> reference_;
  std::vector<uint8_t> flags_;
  std::vector<PositionInfo> info_;
  std::vector<uint32_t> loci_;
  std::vector<uint32_t> before_;  // prefix counts over [a, b]
  std::vector<std::vector<Element>> pileups_;
  std::vector<Read*> reads_;
  std::vector<VCFCacheEvent*> events_;
};

void ContaminationAssessment::Engine::process(uint32_t a, uint32_t b) {
  windowStart_ = b;
  if (context_->currentContig) b = std::min(b, context_->currentContig->end);
  if (a >= b) return;
  a_ = a;
  b_ = b;
  const size_t len = b - a;
  flags_.assign(len, 0);
  info_.assign(len, PositionInfo());
  reference_.assign(len, 'N');
  context_->reference->getSequence(context_->shard.contig, a, b, reference_.data());
  for (size_t i = 0; i < len; ++i) info_[i].ref = reference_[i];
  reads_.clear();
  if (context_->readCache->getReads(a, b, owner_->readFlagMask_, reads_) == 0) return;
  auto snv = [](const VCFCacheEvent& e) {
    return strlen(e.column(VCFCacheEvent::kRef)) == 1 && strlen(e.column(VCFCacheEvent::kAlt)) == 1;
  };
  events_.clear();
  pop_->load(static_cast<int32_t>(a), static_cast<int32_t>(b));
  pop_->query(static_cast<int32_t>(a), static_cast<int32_t>(b), events_);
  for (const VCFCacheEvent* e : events_) {
    if (e->pos < static_cast<int32_t>(a) || e->pos >= static_cast<int32_t>(b) || !snv(*e)) continue;
    const size_t i = static_cast<size_t>(e->pos) - a;
    if (!parsePopulationFrequency(e->column(VCFCacheEvent::kInfo), owner_->population_, info_[i])) continue;
    flags_[i] |= 1;
    ++result_->popSites;
  }
  events_.clear();
  genotype_->load(static_cast<int32_t>(a), static_cast<int32_t>(b));
  genotype_->query(static_cast<int32_t>(a), static_cast<int32_t>(b), events_);
  for (const VCFCacheEvent* e : events_) {
    if (e->pos < static_cast<int32_t>(a) || e->pos >= static_cast<int32_t>(b) || !snv(*e)) continue;
    const size_t i = static_cast<size_t>(e->pos) - a;
    if (!(flags_[i] & 1) || e->columnCount < 8) continue;
    if (!isHomVarGenotype(e->column(VCFCacheEvent::kFormat), e->column(VCFCacheEvent::kSamples))) continue;
    flags_[i] |= 2;
    ++result_->homVarSites;
    info_[i].genotypeAlt = e->column(VCFCacheEvent::kAlt)[0];
  }
  loci_.clear();
  before_.assign(len + 1, 0);
  for (size_t i = 0; i < len; ++i) {
    before_[i + 1] = before_[i] + ((flags_[i] & 2) ? 1 : 0);
    if (flags_[i] & 2) loci_.push_back(a + static_cast<uint32_t>(i));
  }
  if (loci_.empty()) return;
  pileups_.assign(loci_.size(), {});
  for (auto& p : pileups_) p.reserve(1000);
  buildPileups(a, b);
  for (uint32_t x : loci_) scoreSite(x);
}

void ContaminationAssessment::Engine::buildPileups(uint32_t a, uint32_t b) {
  for (Read* read : reads_) {
    uint32_t lo = std::max(read->pos, a), hi = std::min(read->end, b);
    if (lo >= hi || lociBefore(lo) == lociBefore(hi)) continue;
    insertSizeClip(*read, lo, hi);
    if (lo >= hi) continue;
    CigarWalk walk;
    cigarWalkInit(*read, walk, lo, hi, kCigarKindMatch | kCigarKindDel);
    const char* bases = nullptr;
    const uint8_t* quals = nullptr;
    while (cigarWalkNext(*read, walk)) {
      if (walk.kind != kCigarKindMatch) continue;
      const size_t from = lociBefore(walk.refStart), to = lociBefore(std::min(walk.refEnd, b));
      if (from == to) continue;
      if (bases == nullptr) {
        bases = read->getSeq();
        quals = read->getQual();
      }
      for (size_t k = from; k < to; ++k) {
        const uint32_t offset = loci_[k] - walk.refStart + walk.queryStart;
        const uint8_t q = quals[offset];
        const bool good = q >= owner_->minBaseQual_ && read->mapq >= owner_->minMapQual_;
        pileups_[k].push_back({read, baseCode(bases[offset]), q, good, false});
      }
    }
  }
}

void ContaminationAssessment::Engine::listPileup(const std::vector<Element>& pileup, bool selectedOnly) const {
  std::vector<std::string> texts;
  char buffer[512];
  for (const Element& e : pileup) {
    if (selectedOnly && !e.selected) continue;
    snprintf(buffer, sizeof(buffer), "%s %d %d %d", e.read->name ? e.read->name : "", e.read->mapq,
             static_cast<int>(kBases[e.code]), e.quality);
    texts.emplace_back(buffer);
  }
  std::sort(texts.begin(), texts.end());
  for (const std::string& t : texts) fprintf(stderr, "%s\n", t.c_str());
  fprintf(stderr, "Total cnt = %lu\n", static_cast<unsigned long>(texts.size()));
}

void ContaminationAssessment::Engine::scoreSite(uint32_t x) {
  const ContaminationAssessment& o = *owner_;
  const bool debug = o.dbglevel_ & 1;
  const size_t k = lociBefore(x);
  std::vector<Element>& pileup = pileups_[k];
  const PositionInfo& info = info_[x - a_];
  const char* contig = context_->shard.contig;
  if (debug) {
    fprintf(stderr, "Locus: %d\n", static_cast<int>(x + 1));
    fputs("org pileup:\n", stderr);
    listPileup(pileup, false);
  }
  const size_t n = static_cast<size_t>(o.bins_);
  for (size_t c = 0; c < o.categories_.size(); ++c) {
    int counts[4] = {0, 0, 0, 0};
    int d = 0;
    for (Element& e : pileup) {
      e.selected = e.good && e.code < 4 && o.categoryOf(*e.read) == static_cast<int>(c);
      if (e.selected) {
        ++counts[e.code];
        ++d;
      }
    }
    if (debug) {
      fprintf(stderr, "Category: %s\n", o.categories_[c].c_str());
      fputs("filtered pileup:\n", stderr);
      listPileup(pileup, true);
    }
    if (d < o.minDepth_) continue;
    ++result_->reachedDepth;
    if (info.minor != info.genotypeAlt) continue;
    const uint8_t major = baseCode(info.major), minor = baseCode(info.minor);
    const int t = major < 4 ? counts[major] : 0, u = minor < 4 ? counts[minor] : 0;
    if (debug || o.baseReportFile_.isOpen()) {
      char line[1024];
      snprintf(line, sizeof(line), "%s\t%s\t%d\t\t%c\t%c\t%c\t%c%c\t%1.4f\t%d\t%d\t%d\t%d\t%d\t%d\n",
               o.categories_[c].c_str(), contig, static_cast<int>(x + 1), info.ref, info.major, info.minor,
               info.minor, info.minor, info.minorFrequency, t, u, counts[0], counts[1], counts[2], counts[3]);
      if (debug) fputs(line, stderr);
      if (o.baseReportFile_.isOpen()) result_->baseReport += line;
    }
    ContaminationData data;
    data.contig = contig;
    data.position = x;
    data.bins.assign(n, 0.0);
    data.basesMatching = static_cast<uint64_t>(u);
    data.basesMismatching = static_cast<uint64_t>(t);
    data.other = static_cast<uint64_t>(d - t - u);
    data.popFit = d > 0 ? static_cast<double>(u) / d : 0;
    const double f = info.minorFrequency;
    for (const Element& e : pileup) {
      if (!e.selected || (e.code != minor && e.code != major)) continue;
      const double err = errorOfQuality(e.quality);
      const bool isMinor = e.code == minor;
      const double self = isMinor ? 1 - err : err / 3;
      const double other = isMinor ? f * (1 - err) + (1 - f) * err / 3 : (1 - f) * (1 - err) + f * err / 3;
      for (size_t j = 0; j < n; ++j) {
        const double w = 1 - static_cast<double>(j) / static_cast<double>(n);
        data.bins[j] += std::log(w * other + (1 - w) * self);
      }
    }
    data.p = 1 - boost::math::ibeta(t + 1.0, u + 1.0, 0.5);
    if (debug) {
      fprintf(stderr, "pop fit: %1.4f\n", data.popFit);
      for (double v : data.bins) fprintf(stderr, "%1.4f,", v);
      fputc('\n', stderr);
    }
    result_->data[c].push_back(std::move(data));
  }
}

Algo::Engine* ContaminationAssessment::createEngine(AlgoContext* context) { return new Engine(context, this); }

QV_REGISTER_ALGO("ContaminationAssessment", ContaminationAssessment)
