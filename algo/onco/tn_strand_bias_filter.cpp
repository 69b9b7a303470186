/*
 * Estimates for each alternate allele how likely its support is a strand artifact, from the
 * per-strand counts in AS_SB_TABLE. Both predict() and collect() go through appendRecords(), which
 * checks the table and scores each eligible allele with artifactPosteriors(). Collected records
 * gather in records_, can be merged from other instances, and are used by finishCollect() to refit
 * the artifact prior and the artifact distribution for later predictions. On learning clones
 * predict() also remembers its last record, so that a collect() call for the same record need not
 * compute it again.
 */
#include "algo/onco/tn_strand_bias_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/brent_optimizer.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/string_util.h"
#include "readdata/allele.h"

namespace {

// Converts natural logarithms to base 10 by multiplication: ln(0.1) = -2.3026 becomes -1.
constexpr double kLog10OfE = 0.4342944819032518;

// The library's table parser reads a leading number; counts here must be
// whole non-negative integers, so a "1.5" or "x" is an error of the record.
void checkCounts(const VCFRecord& record, const std::string& text) {
  long value = 0;
  auto fail = [&]() {
    throw InvalidArgument(formatErrorMessage("StrandBiasTNFilter: Invalid AS_SB_TABLE value %s at %s:%d: counts "
                                             "must be non-negative integers",
                                             text.c_str(), record.chrom.c_str(), record.pos + 1));
  };
  // Runs one step past the end with an imaginary comma, so the last number is closed like the
  // others.
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == '[' || c == ']') continue;
    if (c == ',' || c == '|') {
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      // Tested after each digit, so a long run of digits is stopped at the first value above
      // INT_MAX.
      if (value > INT_MAX) fail();
    } else {
      fail();
    }
  }
}

}  // namespace

StrandBiasTNFilter::StrandBiasTNFilter(const TNFilterOptions&, const TNFilterContext& context,
                                       const std::string& name)
    : NamedTNFilter(name), tumorSample_(context.tumorSample), contigNumbers_(context.contigNumbers) {
  // The slots are addressed by number in artifactPosteriors(): 0 is flat, 1 to 3 are sequencing
  // error for no length change, short indels and long indels, and 4 is the artifact. Only slot 4
  // is replaced by learning. The error means fall from about 1/1001 to 1/50001.
  distributions_ = {BetaBinomial(1, 1), BetaBinomial(1, 1000), BetaBinomial(1, 5000), BetaBinomial(1, 50000),
                    BetaBinomial(artifactAlpha_, artifactBeta_)};
}

// The other filter has to be of this class, as the cast is unchecked. Records are appended as they
// come; finishCollect() puts them in order.
void StrandBiasTNFilter::merge(const TNFilter& other) {
  const std::vector<VarRecord>& more = static_cast<const StrandBiasTNFilter&>(other).records_;
  records_.insert(records_.end(), more.begin(), more.end());
}

// The copy is marked for learning, which turns on the cache between predict() and collect(), and
// starts with that cache invalid. Records already held are copied too, so cloning with a non-empty
// list and merging back would count them twice.
TNFilter* StrandBiasTNFilter::clone() const {
  auto* copy = new StrandBiasTNFilter(*this);
  copy->learningClone_ = true;
  copy->lastValid_ = false;
  return copy;
}

// Gathers what the scoring of a record depends on, so that equal inputs mean equal results. Allele
// lengths are enough, since bases are not used, and -1 marks a symbolic allele because no real
// length is negative.
void StrandBiasTNFilter::readInputs(const VCFRecord& record, Inputs& out) const {
  out.table.clear();
  auto it = record.info.find("AS_SB_TABLE");
  if (it != record.info.end())
    for (size_t i = 0; i < it->second.size(); ++i) {
      if (i) out.table += ',';
      out.table += it->second[i];
    }
  out.chrom = record.chrom;
  out.position = record.pos;
  out.refLength = record.ref.length;
  out.altLengths.clear();
  for (const Allele& a : record.alt) out.altLengths.push_back(isSymbolicCode(a) ? -1 : a.length);
}

void StrandBiasTNFilter::collect(const VCFRecord& record, const std::vector<double>&, const ErrorKindMaxima&,
                                 const FilterProbabilityMap&) {
  // Reusing the stored result is correct only while the learned parameters are the same as in the
  // preceding predict().
  if (lastValid_) {
    readInputs(record, scratchInputs_);
    if (scratchInputs_ == lastInputs_) {
      records_.insert(records_.end(), lastFound_.begin(), lastFound_.end());
      return;
    }
  }
  appendRecords(record, records_);
}

// Returns one probability per ALT, or an empty vector when the record has no usable table. On a
// learning clone this const method writes the cache, so such a clone must not be shared between
// threads.
std::vector<double> StrandBiasTNFilter::predict(const VCFRecord& record, const std::vector<char>&, int32_t) const {
  std::vector<VarRecord> local;
  std::vector<VarRecord>& found = learningClone_ ? lastFound_ : local;
  if (learningClone_) {
    // Invalidated before scoring: if a malformed table throws, the half-filled result cannot be
    // picked up by collect().
    lastValid_ = false;
    found.clear();
  }
  appendRecords(record, found);
  if (learningClone_) {
    readInputs(record, lastInputs_);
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
  appendRecords(record, out);
  return out;
}

// Appends one entry per ALT in ALT order, or nothing when the table is absent, empty or does not
// match the alleles.
void StrandBiasTNFilter::appendRecords(const VCFRecord& record, std::vector<VarRecord>& out) const {
  auto it = record.info.find("AS_SB_TABLE");
  if (it == record.info.end() || it->second.empty()) return;
  // A table that was split at its commas is joined again, so both forms are parsed alike.
  const std::string text = it->second.size() == 1 ? it->second[0] : joinStrings(it->second, ',');
  if (text.empty()) return;
  checkCounts(record, text);
  const std::vector<std::vector<int>> groups = parseStrandCountTable(text);
  const size_t n = record.alt.size();
  // Groups that are not one per allele cannot be matched to the ALTs.
  if (groups.size() < 2 || groups.size() != n + 1) return;
  auto count = [&](size_t group, size_t k) -> int64_t {
    return k < groups[group].size() ? groups[group][k] : 0;  // a short group's missing counts are 0
  };
  // The totals cover the reference and all non-symbolic ALTs. For 10,12|3,0 they are 13 forward
  // and 12 reverse.
  int64_t forward = count(0, 0), reverse = count(0, 1);
  for (size_t i = 0; i < n; ++i) {
    if (isSymbolicCode(record.alt[i])) continue;
    forward += count(i + 1, 0);
    reverse += count(i + 1, 1);
  }
  // The sum of both strands is tested as well, because artifactPosteriors() adds them as int.
  if (forward > INT_MAX || reverse > INT_MAX || forward + reverse > INT_MAX)
    throw InvalidArgument(formatErrorMessage("StrandBiasTNFilter: AS_SB_TABLE counts %s at %s:%d are too large",
                                             text.c_str(), record.chrom.c_str(), record.pos + 1));
  // A contig without a number gets the largest value and so sorts behind the known ones.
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
    // A symbolic ALT keeps its slot with initial values, so that results still line up with the
    // ALTs.
    if (isSymbolicCode(record.alt[i])) continue;
    r.totalForward = static_cast<int>(forward);
    r.totalReverse = static_cast<int>(reverse);
    r.altForward = static_cast<int>(count(i + 1, 0));
    r.altReverse = static_cast<int>(count(i + 1, 1));
    // The length change alone selects the error model: 3 reference bases against 1 give 2, and a
    // substitution gives 0.
    const int g = std::abs(record.alt[i].length - record.ref.length);
    // Alleles without reads or with too long a length change keep their counts but are not scored.
    if (r.altForward + r.altReverse == 0 || g > maxIndelLength_) continue;
    artifactPosteriors(r.totalForward, r.totalReverse, r.altForward, r.altReverse, g, r.forwardArtifactProb,
                       r.reverseArtifactProb);
  }
}

// Compares three explanations of the counts: an artifact on the forward strand, one on the reverse
// strand, or none. In the artifact cases the other strand shows only sequencing error. Without an
// artifact, the allele fraction is flat and the supporting reads fall on the strands by chance;
// with 10 reads per strand and 2 supporting reads, both forward has a chance of 45/190.
void StrandBiasTNFilter::artifactPosteriors(int totalForward, int totalReverse, int altForward, int altReverse,
                                            int g, double& forward, double& reverse) const {
  const BetaBinomial& error = distributions_[g == 0 ? 1 : g >= longIndelLength_ ? 3 : 2];
  const BetaBinomial& artifact = distributions_[4];
  const BetaBinomial& flat = distributions_[0];
  // The prior is split evenly between the strands: 0.01 would give 0.005 each.
  const double strandPrior = std::log10(0.5 * artifactPrior_);
  double scores[3] = {
      strandPrior + (artifact.logProbability(totalForward, altForward) +
                     error.logProbability(totalReverse, altReverse)) * kLog10OfE,
      strandPrior + (error.logProbability(totalForward, altForward) +
                     artifact.logProbability(totalReverse, altReverse)) * kLog10OfE,
      std::log10(1 - artifactPrior_) +
          flat.logProbability(totalForward + totalReverse, altForward + altReverse) * kLog10OfE +
          log10BinomialCoefficient(totalForward, altForward) + log10BinomialCoefficient(totalReverse, altReverse) -
          log10BinomialCoefficient(totalForward + totalReverse, altForward + altReverse),
  };
  // After normalising, the third share is the non-artifact probability; it is not returned, so the
  // two outputs together give the artifact probability.
  normalizeFromLog10(scores, scores + 3, false, false);
  forward = scores[0];
  reverse = scores[1];
}

// Log-likelihood of the strand counts, each weighted by the probability that its strand is the
// artifact one. The second parameter follows from x so that the mean stays fixed: mean 0.2 and x =
// 1 give 4, and 1/(1+4) = 0.2. The search thus has a single variable.
double StrandBiasTNFilter::objective(const std::vector<const VarRecord*>& fit, double mean, double x) const {
  const BetaBinomial shape(x, (1 / mean - 1) * x);
  double sum = 0;
  for (const VarRecord* r : fit)
    sum += r->forwardArtifactProb * shape.logProbability(r->totalForward, r->altForward) +
           r->reverseArtifactProb * shape.logProbability(r->totalReverse, r->altReverse);
  return sum;
}

void StrandBiasTNFilter::finishCollect() {
  // Merged records arrive in varying order, and floating-point sums depend on order; sorting makes
  // the fit independent of how records were distributed.
  std::stable_sort(records_.begin(), records_.end(), [](const VarRecord& a, const VarRecord& b) {
    if (a.contig != b.contig) return a.contig < b.contig;
    if (a.position != b.position) return a.position < b.position;
    return a.altIndex < b.altIndex;
  });
  double nonArtifacts = 0, artifacts = 0, altOnArtifactStrand = 0, depthOnArtifactStrand = 0;
  std::vector<const VarRecord*> fit;
  for (const VarRecord& r : records_) {
    const double c = r.forwardArtifactProb + r.reverseArtifactProb;
    nonArtifacts += 1 - c;
    // These pointers refer into records_, which must stay unchanged until the fit is done. Records
    // at or below the threshold still add to the non-artifact sum but not to the artifact sum.
    if (c > minArtifactProb_) fit.push_back(&r);
  }
  for (const VarRecord* r : fit) {
    artifacts += r->forwardArtifactProb + r->reverseArtifactProb;
    // Each strand counts by its own artifact probability: 5 of 20 forward reads at probability 0.8
    // add 4 here and 16 to the depth.
    altOnArtifactStrand += r->altForward * r->forwardArtifactProb + r->altReverse * r->reverseArtifactProb;
    depthOnArtifactStrand += r->totalForward * r->forwardArtifactProb + r->totalReverse * r->reverseArtifactProb;
  }
  // The pseudocounts act as prior observations, and with no records they alone determine the
  // result.
  artifactPrior_ = (artifacts + artifactPseudocount_) /
                   (nonArtifacts + artifacts + artifactPseudocount_ + nonArtifactPseudocount_);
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
  // Later calls to artifactPosteriors() see the new shape through this slot, so it has to be
  // rebuilt whenever the two parameters change.
  distributions_[4] = BetaBinomial(artifactAlpha_, artifactBeta_);
  // The next round starts empty; otherwise old records, scored with the previous parameters, would
  // be counted again.
  records_.clear();
}

QV_REGISTER_TN_FILTER("strand_bias", StrandBiasTNFilter)
