#include "algo/onco/tnfilter/tn_strand_bias_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <utility>
#include <vector>

#include "base/brent_optimizer.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/string_util.h"
#include "readdata/allele.h"

namespace {

constexpr double kLog10OfE = 0.4342944819032518;
// The record's AS_SB_TABLE values; null without the key.
const VCFRecord::Values* tableOf(const VCFRecord& record) {
  return tnInfoFind(record, tn_keys::kStrandCounts);
}

// The first two counts of one group of the table; a short group's missing
// counts are 0.
struct StrandCounts {
  int forward = 0;
  int reverse = 0;
};

// The library's table parser reads a leading number; counts here must be
// whole non-negative integers, so a "1.5" or "x" is an error of the record.
[[noreturn]] void invalidCounts(const VCFRecord& record, const VCFRecord::Values& values) {
  throw InvalidArgument(formatErrorMessage("StrandBiasTNFilter: Invalid AS_SB_TABLE value %s at %s:%d: counts "
                                           "must be non-negative integers",
                                           joinStrings(values, ',').c_str(), record.chrom.c_str(), record.pos + 1));
}

// The groups of an AS_SB_TABLE whose text the record holds split at ",", read
// as parseStrandCountTable reads the joined text (brackets ignored, empty
// groups and a group cut short by a trailing separator dropped), in one pass
// without joining: the filter reads every record in every pass.
void readStrandCounts(const VCFRecord& record, const VCFRecord::Values& values, std::vector<StrandCounts>& groups) {
  groups.clear();
  StrandCounts group;
  int groupSize = 0;
  long value = 0;
  bool inNumber = false, endsWithSeparator = false;
  auto endNumber = [&]() {
    if (!inNumber) return;
    if (groupSize == 0) {
      group.forward = static_cast<int>(value);
    } else if (groupSize == 1) {
      group.reverse = static_cast<int>(value);
    }
    ++groupSize;
    value = 0;
    inNumber = false;
  };
  auto endGroup = [&]() {
    if (groupSize > 0) groups.push_back(group);
    group = StrandCounts();
    groupSize = 0;
  };
  for (size_t v = 0; v < values.size(); ++v) {
    if (v > 0) {  // the "," the values were split at
      endsWithSeparator = true;
      endNumber();
    }
    for (const char c : values[v]) {
      if (c == '[' || c == ']') continue;
      if (c == ',' || c == '|') {
        endsWithSeparator = true;
        endNumber();
        if (c == '|') endGroup();
      } else if (c >= '0' && c <= '9') {
        endsWithSeparator = false;
        inNumber = true;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) invalidCounts(record, values);
      } else {
        invalidCounts(record, values);
      }
    }
  }
  if (!endsWithSeparator && inNumber) {
    endNumber();
    endGroup();
  }
}

}  // namespace

StrandBiasTNFilter::StrandBiasTNFilter(const TNFilterOptions&, const TNFilterContext& context,
                                       const std::string& name)
    : NamedTNFilter(name), tumorSample_(context.tumorSample), contigNumbers_(context.contigNumbers) {
  distributions_ = {BetaBinomial(1, 1), BetaBinomial(1, 1000), BetaBinomial(1, 5000), BetaBinomial(1, 50000),
                    BetaBinomial(artifactAlpha_, artifactBeta_)};
  setArtifactPrior(artifactPrior_);
}

void StrandBiasTNFilter::merge(const TNFilter& other) {
  const HugeVector<VarRecord>& more = static_cast<const StrandBiasTNFilter&>(other).records_;
  // Clones collect their chunks in genome order: two sorted lists merged are
  // what the stable sort of the two joined would give, without its buffer.
  if (!records_.empty() && !more.empty() && std::is_sorted(records_.begin(), records_.end(), before) &&
      std::is_sorted(more.begin(), more.end(), before)) {
    HugeVector<VarRecord> merged;
    merged.reserve(records_.size() + more.size());
    std::merge(records_.begin(), records_.end(), more.begin(), more.end(), std::back_inserter(merged), before);
    records_.swap(merged);
    return;
  }
  records_.insert(records_.end(), more.begin(), more.end());
  ordered_ = std::is_sorted(records_.begin(), records_.end(), before);
}

void StrandBiasTNFilter::absorb(TNFilter& other) {
  HugeVector<VarRecord>& more = static_cast<StrandBiasTNFilter&>(other).records_;
  if (!more.empty()) absorbed_.push_back(std::move(more));
  more = HugeVector<VarRecord>();
}

TNFilter* StrandBiasTNFilter::clone() const {
  auto* copy = new StrandBiasTNFilter(*this);
  // Room for as many records as the last pass had, which the next collects
  // again: on huge pages only what a clone fills is ever touched.
  copy->records_.reserve(lastCount_);
  copy->learningClone_ = true;
  copy->lastValid_ = false;
  return copy;
}

bool StrandBiasTNFilter::Inputs::matches(const VCFRecord& record) const {
  if (position != record.pos || refLength != record.ref.length || altLengths.size() != record.alt.size() ||
      chrom != record.chrom)
    return false;
  for (size_t i = 0; i < altLengths.size(); ++i)
    if (altLengths[i] != (isSymbolicCode(record.alt[i]) ? -1 : record.alt[i].length)) return false;
  const VCFRecord::Values* values = tableOf(record);
  return values ? hasTable && table == *values : !hasTable;
}

void StrandBiasTNFilter::Inputs::assign(const VCFRecord& record, const VCFRecord::Values* values) {
  hasTable = values != nullptr;
  if (values) {
    table = *values;
  } else {
    table.clear();
  }
  chrom = record.chrom;
  position = record.pos;
  refLength = record.ref.length;
  altLengths.clear();
  for (const Allele& a : record.alt) altLengths.push_back(isSymbolicCode(a) ? -1 : a.length);
}

void StrandBiasTNFilter::collect(const VCFRecord& record, const std::vector<double>&, const ErrorKindMaxima&,
                                 const FilterProbabilityMap&) {
  // The record predict saw: the same open scope, or else the same inputs.
  const size_t first = records_.size();
  if (lastValid_ && (lastSerial_ != 0 ? tnRecordSerial(record) == lastSerial_ : lastInputs_.matches(record))) {
    records_.insert(records_.end(), lastFound_.begin(), lastFound_.end());
  } else {
    appendRecords(record, tableOf(record), records_);
  }
  // Calls come in position order, but the ALTs of lines that share a
  // position do not: each new record goes after the last one it does not
  // precede, so the list stays as a stable sort would leave it and
  // finishCollect sorts nothing. A call far out of order is left to the sort.
  constexpr size_t kMaxMoves = 1024;
  for (size_t i = first; ordered_ && i < records_.size(); ++i) {
    const auto at = records_.begin() + static_cast<ptrdiff_t>(i);
    if (i == 0 || !before(*at, at[-1])) continue;
    const auto from = records_.begin() + static_cast<ptrdiff_t>(i - std::min(i, kMaxMoves));
    const auto to = std::upper_bound(from, at, *at, before);
    if (to == from && from != records_.begin()) {
      ordered_ = false;
    } else {
      std::rotate(to, at, at + 1);
    }
  }
}

std::vector<double> StrandBiasTNFilter::predict(const VCFRecord& record, const std::vector<char>&, int32_t) const {
  thread_local std::vector<VarRecord> local;
  std::vector<VarRecord>& found = learningClone_ ? lastFound_ : local;
  if (learningClone_) lastValid_ = false;
  found.clear();
  const VCFRecord::Values* values = tableOf(record);
  appendRecords(record, values, found);
  if (learningClone_) {
    lastSerial_ = tnRecordSerial(record);
    if (lastSerial_ == 0) lastInputs_.assign(record, values);
    lastValid_ = true;
  }
  std::vector<double> out;
  out.reserve(found.size());
  for (const VarRecord& r : found) out.push_back(r.forwardArtifactProb + r.reverseArtifactProb);
  return out;
}

void StrandBiasTNFilter::addHeaderLines(VCFHeader& header) const {
  addTNFilterLine(header, name_, "Evidence for alt allele comes from one read direction only");
}

std::vector<StrandBiasTNFilter::VarRecord> StrandBiasTNFilter::extractRecords(const VCFRecord& record) const {
  std::vector<VarRecord> out;
  appendRecords(record, tableOf(record), out);
  return out;
}

template <class Records>
void StrandBiasTNFilter::appendRecords(const VCFRecord& record, const VCFRecord::Values* table,
                                       Records& out) const {
  if (!table || table->empty()) return;
  thread_local std::vector<StrandCounts> groups;
  readStrandCounts(record, *table, groups);
  const size_t n = record.alt.size();
  // Groups that are not one per allele cannot be matched to the ALTs.
  if (groups.size() < 2 || groups.size() != n + 1) return;
  int64_t forward = groups[0].forward, reverse = groups[0].reverse;
  for (size_t i = 0; i < n; ++i) {
    if (isSymbolicCode(record.alt[i])) continue;
    forward += groups[i + 1].forward;
    reverse += groups[i + 1].reverse;
  }
  if (forward > INT_MAX || reverse > INT_MAX || forward + reverse > INT_MAX)
    throw InvalidArgument(formatErrorMessage("StrandBiasTNFilter: AS_SB_TABLE counts %s at %s:%d are too large",
                                             joinStrings(*table, ',').c_str(), record.chrom.c_str(),
                                             record.pos + 1));
  uint32_t contig = UINT32_MAX;
  if (contigNumbers_) {
    auto c = contigNumbers_->find(record.chrom);
    if (c != contigNumbers_->end()) contig = c->second;
  }
  const size_t first = out.size();
  out.resize(first + n);
  for (size_t i = 0; i < n; ++i) {
    VarRecord& r = out[first + i];
    r.contig = contig;
    r.position = record.pos;
    r.altIndex = static_cast<uint32_t>(i);
    if (isSymbolicCode(record.alt[i])) continue;
    r.totalForward = static_cast<int>(forward);
    r.totalReverse = static_cast<int>(reverse);
    r.altForward = groups[i + 1].forward;
    r.altReverse = groups[i + 1].reverse;
    const int g = std::abs(record.alt[i].length - record.ref.length);
    if (r.altForward + r.altReverse == 0 || g > maxIndelLength_) continue;
    artifactPosteriors(r.totalForward, r.totalReverse, r.altForward, r.altReverse, g, r.forwardArtifactProb,
                       r.reverseArtifactProb);
  }
}

void StrandBiasTNFilter::artifactPosteriors(int totalForward, int totalReverse, int altForward, int altReverse,
                                            int g, double& forward, double& reverse) const {
  const BetaBinomial& error = distributions_[g == 0 ? 1 : g >= longIndelLength_ ? 3 : 2];
  const BetaBinomial& artifact = distributions_[4];
  const BetaBinomial& flat = distributions_[0];
  // Each binomial coefficient once: the distributions take it in natural log.
  const double chooseForward = log10BinomialCoefficient(totalForward, altForward);
  const double chooseReverse = log10BinomialCoefficient(totalReverse, altReverse);
  const double chooseBoth = log10BinomialCoefficient(totalForward + totalReverse, altForward + altReverse);
  const double lnForward = chooseForward / kLog10OfE, lnReverse = chooseReverse / kLog10OfE;
  double scores[3] = {
      log10HalfPrior_ + (artifact.logProbability(totalForward, altForward, lnForward) +
                         error.logProbability(totalReverse, altReverse, lnReverse)) * kLog10OfE,
      log10HalfPrior_ + (error.logProbability(totalForward, altForward, lnForward) +
                         artifact.logProbability(totalReverse, altReverse, lnReverse)) * kLog10OfE,
      log10NoArtifactPrior_ +
          flat.logProbability(totalForward + totalReverse, altForward + altReverse, chooseBoth / kLog10OfE) *
              kLog10OfE +
          chooseForward + chooseReverse - chooseBoth,
  };
  normalizedHeadFromLog10(scores, scores + 3, 2, scores);
  forward = scores[0];
  reverse = scores[1];
}

void StrandBiasTNFilter::setArtifactPrior(double prior) {
  artifactPrior_ = prior;
  log10HalfPrior_ = std::log10(0.5 * prior);
  log10NoArtifactPrior_ = std::log10(1 - prior);
}

double StrandBiasTNFilter::objective(std::span<const VarRecord* const> fit, double mean, double x) const {
  const BetaBinomial shape(x, (1 / mean - 1) * x);
  double sum = 0;
  for (const VarRecord* r : fit)
    sum += r->forwardArtifactProb * shape.logProbability(r->totalForward, r->altForward) +
           r->reverseArtifactProb * shape.logProbability(r->totalReverse, r->altReverse);
  return sum;
}

void StrandBiasTNFilter::finishCollect() {
  // The fit's order is that of the lists joined in merge order and stably
  // sorted. Each list is runs in order (a clone's chunks, a call far out of
  // order): the runs are merged as they lie, equal places in run order, so
  // that nothing is copied or sorted.
  std::vector<std::pair<const VarRecord*, const VarRecord*>> runs;  // next and end
  auto addRuns = [&runs](const HugeVector<VarRecord>& list) {
    size_t from = 0;
    for (size_t i = 1; i <= list.size(); ++i) {
      if (i < list.size() && !before(list[i], list[i - 1])) continue;
      runs.emplace_back(list.data() + from, list.data() + i);
      from = i;
    }
  };
  addRuns(records_);
  for (const HugeVector<VarRecord>& list : absorbed_) addRuns(list);
  double nonArtifacts = 0, artifacts = 0, altOnArtifactStrand = 0, depthOnArtifactStrand = 0;
  HugeVector<const VarRecord*> fit;
  size_t total = 0;
  auto take = [&](const VarRecord& r) {
    const double c = r.forwardArtifactProb + r.reverseArtifactProb;
    nonArtifacts += 1 - c;
    if (c > minArtifactProb_) fit.push_back(&r);
    ++total;
  };
  if (runs.size() == 1) {
    for (const VarRecord* r = runs[0].first; r != runs[0].second; ++r) take(*r);
  } else {
    // A heap of run numbers, the run whose next record comes first on top.
    auto later = [&runs](size_t a, size_t b) {
      const VarRecord& x = *runs[a].first;
      const VarRecord& y = *runs[b].first;
      return before(y, x) || (!before(x, y) && a > b);
    };
    std::vector<size_t> heap(runs.size());
    std::iota(heap.begin(), heap.end(), size_t{0});
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), later);
      const size_t k = heap.back();
      take(*runs[k].first++);
      if (runs[k].first == runs[k].second) {
        heap.pop_back();
      } else {
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
  }
  for (const VarRecord* r : fit) {
    artifacts += r->forwardArtifactProb + r->reverseArtifactProb;
    altOnArtifactStrand += r->altForward * r->forwardArtifactProb + r->altReverse * r->reverseArtifactProb;
    depthOnArtifactStrand += r->totalForward * r->forwardArtifactProb + r->totalReverse * r->reverseArtifactProb;
  }
  setArtifactPrior((artifacts + artifactPseudocount_) /
                   (nonArtifacts + artifacts + artifactPseudocount_ + nonArtifactPseudocount_));
  const double mean = (altOnArtifactStrand + alphaPseudocount_) /
                      (depthOnArtifactStrand + alphaPseudocount_ + betaPseudocount_);
  // With nothing to fit the objective is flat: the search's start stands.
  artifactAlpha_ = alphaPseudocount_;
  if (!fit.empty()) {
    const BrentOptimizer optimizer(100, 0.01, 0.01);
    artifactAlpha_ =
        optimizer.optimize([&](double x) { return objective(fit, mean, x); }, false, 0.01, 100, alphaPseudocount_)
            .first;
  }
  artifactBeta_ = (1 / mean - 1) * artifactAlpha_;
  distributions_[4] = BetaBinomial(artifactAlpha_, artifactBeta_);
  lastCount_ = total;
  HugeVector<VarRecord>().swap(records_);  // nothing reads them until the next pass collects
  absorbed_.clear();
  ordered_ = true;
}

QV_REGISTER_TN_FILTER("strand_bias", StrandBiasTNFilter)
