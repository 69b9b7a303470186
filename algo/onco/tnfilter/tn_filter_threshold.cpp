/*
 * Turns the error probabilities that filters give a call into one combined probability per ALT,
 * chooses a cut-off over many calls, and writes the verdict into the VCF record. The combined
 * values are gathered by contig in a FilteringThreshold, whose partial collections can be joined
 * before choose derives the threshold and empties them. With a threshold at hand, FilteringStats
 * sums expected true and false calls, and a record's FILTER and AS_FilterStatus are set. The
 * verdict has a general path that asks each filter and a faster one on bit masks, and the two must
 * be kept in agreement.
 */
#include "algo/onco/tnfilter/tn_filter_threshold.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <type_traits>

#include "base/exception.h"

// A NaN fails both comparisons and comes back unchanged.
double clampThreshold(double threshold) { return std::min(std::max(threshold, kMinThreshold), kMaxThreshold); }

namespace {

[[noreturn]] void tooManyProbabilities(const TNFilter& filter, size_t count, size_t n) {
  throw RuntimeError(formatErrorMessage("TNfilter: filter %s gave %zu probabilities for %zu ALT alleles",
                                        filter.name().c_str(), count, n));
}

// One filter's list into its kind's maxima (taking a maximum does not depend
// on the order of the filters).
inline void foldMaxima(const TNFilter& filter, const std::vector<double>& values, size_t n,
                       std::vector<double>& kind) {
  // The kind's maxima hold n values, so a longer list would be written past their end. A shorter
  // one leaves the remaining alleles as they are.
  if (values.size() > n) tooManyProbabilities(filter, values.size(), n);
  double* k = kind.data();
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] > k[i]) k[i] = values[i];
}

// Within a kind only the largest probability counts; across kinds the errors are combined as
// independent events. Maxima of 0.5, 0.2 and 0 give 1 - 0.5 * 0.8 * 1 = 0.6.
void combineMaxima(const ErrorKindMaxima& maxima, size_t n, std::vector<double>& combined) {
  combined.resize(n);
  for (size_t i = 0; i < n; ++i)
    combined[i] = 1 - (1 - maxima[kArtifactError][i]) * (1 - maxima[kNonSomaticError][i]) *
                          (1 - maxima[kWeakEvidenceError][i]);
}

}  // namespace

void combineFilterProbabilities(const FilterProbabilityMap& probabilities, size_t n, ErrorKindMaxima& maxima,
                                std::vector<double>& combined) {
  // The caller's buffers are reset here, so they can be reused from call to call; an allele that
  // no filter speaks about ends with a combined probability of 0.
  for (std::vector<double>& kind : maxima) kind.assign(n, 0.0);
  for (const auto& [filter, values] : probabilities) foldMaxima(*filter, values, n, maxima[filter->errorKind()]);
  combineMaxima(maxima, n, combined);
}

// The same result from three parallel vectors, indexed by filter, instead of a map. A null list
// stands for a filter without an answer.
void combineFilterProbabilities(const std::vector<TNFilter*>& filters, const std::vector<std::vector<double>*>& lists,
                                const std::vector<FilterErrorKind>& kinds, size_t n, ErrorKindMaxima& maxima,
                                std::vector<double>& combined) {
  if (n == 1) {
    // Most calls have one ALT: the same comparisons on scalars.
    double largest[3] = {0.0, 0.0, 0.0};
    for (size_t l = 0; l < filters.size(); ++l) {
      const std::vector<double>* values = lists[l];
      if (!values || values->empty()) continue;
      if (values->size() > 1) tooManyProbabilities(*filters[l], values->size(), n);
      double& k = largest[kinds[l]];
      if ((*values)[0] > k) k = (*values)[0];
    }
    // The maxima are filled on this path as well, so that the caller finds the same output
    // whichever path ran.
    for (int kind = 0; kind < 3; ++kind) maxima[kind].assign(1, largest[kind]);
    combined.resize(1);
    combined[0] = 1 - (1 - largest[kArtifactError]) * (1 - largest[kNonSomaticError]) * (1 - largest[kWeakEvidenceError]);
    return;
  }
  for (std::vector<double>& kind : maxima) kind.assign(n, 0.0);
  for (size_t l = 0; l < filters.size(); ++l)
    if (lists[l]) foldMaxima(*filters[l], *lists[l], n, maxima[kinds[l]]);
  combineMaxima(maxima, n, combined);
}

// threshold_ starts at the given value and keeps it until choose replaces it; thresholdOption_
// keeps the value as given.
FilteringThreshold::FilteringThreshold(int strategy, double fScoreBeta, double maxFpRate, double threshold)
    : strategy_(strategy),
      fScoreBeta_(fScoreBeta),
      maxFpRate_(maxFpRate),
      thresholdOption_(threshold),
      threshold_(threshold) {}

// last_ is left out on purpose: it points into the other object's map, and add on the copy would
// then write into the original's lists.
FilteringThreshold::FilteringThreshold(const FilteringThreshold& other)
    : strategy_(other.strategy_),
      fScoreBeta_(other.fScoreBeta_),
      maxFpRate_(other.maxFpRate_),
      thresholdOption_(other.thresholdOption_),
      threshold_(other.threshold_),
      probabilities_(other.probabilities_) {}

// Consecutive calls mostly share a contig, so the list used last is remembered and the map is
// searched only when the name changes.
void FilteringThreshold::add(const std::string& contig, uint32_t position, double probability) {
  if (!last_ || contig != lastContig_) {
    last_ = &probabilities_[contig];
    lastContig_ = contig;
  }
  last_->emplace_back(position, probability);
}

void FilteringThreshold::clear() {
  probabilities_.clear();
  // The list it pointed to is gone. lastContig_ may stay stale, since add tests last_ first.
  last_ = nullptr;
}

void FilteringThreshold::merge(const FilteringThreshold& other, const std::vector<Contig>& contigs) {
  merge(std::vector<const FilteringThreshold*>{&other}, contigs);
}

// Shared by merge and absorb: the constness of Other decides whether the sources survive. Only
// lists of the named contigs are taken over. This object must not be among the others, as a vector
// cannot be inserted into itself from its own range.
template <class Other>
void FilteringThreshold::append(const std::vector<Other*>& others, const std::vector<Contig>& contigs) {
  // Each contig's list gets the others' lists in their order; room for all
  // of them first, so that no list is copied twice.
  for (const Contig& c : contigs) {
    size_t total = 0;
    for (const FilteringThreshold* other : others) {
      auto it = other->probabilities_.find(c.name);
      if (it != other->probabilities_.end()) total += it->second.size();
    }
    // Contigs without values get no entry here.
    if (total > 0) {
      auto& mine = probabilities_[c.name];
      mine.reserve(mine.size() + total);
    }
  }
  // The sources form the outer loop so that each can be emptied as soon as it is copied, which
  // keeps fewer lists in memory at once; within a contig the order is still that of the sources.
  for (Other* other : others) {
    for (const Contig& c : contigs) {
      auto it = other->probabilities_.find(c.name);
      if (it == other->probabilities_.end()) continue;
      auto& mine = probabilities_[c.name];
      mine.insert(mine.end(), it->second.begin(), it->second.end());
    }
    if constexpr (!std::is_const_v<Other>) other->clear();
  }
}

void FilteringThreshold::merge(const std::vector<const FilteringThreshold*>& others,
                               const std::vector<Contig>& contigs) {
  append(others, contigs);
}

// Passing non-const pointers is what makes append clear each source.
void FilteringThreshold::absorb(const std::vector<FilteringThreshold*>& others, const std::vector<Contig>& contigs) {
  append(others, contigs);
}

// Tries every cut-off along the ascending error probabilities and returns the one with the best
// expected F score. For 0.1, 0.4, 0.9 and beta 1 the scores are 1.8/2.6 = 0.69, 3/3.6 = 0.83 and
// 3.2/4.6 = 0.70, so the result is 0.4.
double FilteringThreshold::fScoreThreshold(const std::vector<double>& sorted, double beta) {
  const size_t n = sorted.size();
  const double b2 = beta * beta;
  // Expected true calls still beyond the cut-off, the false negatives of the score; each step
  // below moves one value's share from here to tp.
  double remaining = 0;
  for (double p : sorted) remaining += 1 - p;
  double tp = 0, fp = 0, best = 0;
  long index = -1;
  for (size_t i = 0; i < n; ++i) {
    tp += 1 - sorted[i];
    remaining -= 1 - sorted[i];
    fp += sorted[i];
    const double f = (1 + b2) * tp / ((1 + b2) * tp + b2 * remaining + fp);
    if (f >= best) {  // later ties win; NaN never does
      best = f;
      index = static_cast<long>(i);
    }
  }
  // No score was comparable, as with an empty list: nothing but a probability of 0 passes.
  if (index < 0) return 0;
  // The best cut-off takes in every value, so the threshold opens fully instead of stopping at the
  // largest one seen.
  if (static_cast<size_t>(index) == n - 1) return 1;
  return sorted[index];
}

// The mean of the values passed so far is the expected false-positive rate. As they ascend, the
// mean cannot fall, so the first excess settles it. With a limit of 0.05, the values 0.01, 0.02,
// 0.3 have means 0.01, 0.015, 0.11, and 0.02 is returned.
double FilteringThreshold::precisionThreshold(const std::vector<double>& sorted, double maxFpRate) {
  double sum = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    sum += sorted[i];
    if (sum / static_cast<double>(i + 1) > maxFpRate) return i == 0 ? 0 : sorted[i - 1];
  }
  return 1;
}

// Uses up the collected values: afterwards the object is empty and ready for another pass, with
// only the threshold carried over.
void FilteringThreshold::choose(const std::vector<Contig>& contigs) {
  // The values are copied once, each contig's list freed once copied: the
  // last learning pass's lists are as large as the calls.
  size_t count = 0;
  for (const Contig& c : contigs)
    if (auto it = probabilities_.find(c.name); it != probabilities_.end()) count += it->second.size();
  std::vector<double> values;
  for (const Contig& c : contigs) {
    auto it = probabilities_.find(c.name);
    if (it == probabilities_.end()) continue;
    std::vector<std::pair<uint32_t, double>>& entries = it->second;
    auto byPosition = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(entries.begin(), entries.end(), byPosition))
      std::stable_sort(entries.begin(), entries.end(), byPosition);
    if (values.capacity() == 0) values.reserve(count);  // after the sort's buffer is gone
    for (const auto& entry : entries) values.push_back(entry.second);
    // Swapping with a temporary gives the memory back at once, where clearing the vector would
    // keep its capacity.
    std::vector<std::pair<uint32_t, double>>().swap(entries);
  }
  clear();
  // Without values the threshold from before stays in force.
  if (values.empty()) return;
  // Both searches below rely on ascending order. A strategy other than these two leaves threshold_
  // as it was.
  std::sort(values.begin(), values.end());
  if (strategy_ == kThresholdFScore) {
    threshold_ = fScoreThreshold(values, fScoreBeta_);
  } else if (strategy_ == kThresholdPrecision) {
    threshold_ = precisionThreshold(values, maxFpRate_);
  }
}

void FilteringStats::update(const FilterProbabilityMap& probabilities, const std::vector<double>& combined,
                            double t) {
  updateCall(combined.data(), combined.size(), t);
  for (const auto& [filter, values] : probabilities) {
    if (values.empty()) continue;
    // Starts null for each filter, so its row is looked up by name at the first contribution.
    std::pair<double, double>* row = nullptr;
    updateFilter(filter->name(), row, values.data(), values.size(), combined.data(), combined.size(), t);
  }
}

// Counts in expectation, not by truth: at a threshold of 0.5, an allele with 0.2 adds 0.2 false
// and 0.8 true positives, and one with 0.9 adds 0.1 false negatives.
void FilteringStats::updateCall(const double* combined, size_t n, double t) {
  for (size_t i = 0; i < n; ++i) {
    const double c = combined[i];
    if (c <= t) {
      ++passCount_;
      falsePositives_ += c;
      truePositives_ += 1 - c;
    } else {
      falseNegatives_ += 1 - c;
    }
  }
}

// The caller may keep row between calls to save the lookup by name. It is filled at the first
// contribution, so a filter that never contributes gets no row; first holds false positives,
// second false negatives.
void FilteringStats::updateFilter(const std::string& name, std::pair<double, double>*& row, const double* values,
                                  size_t count, const double* combined, size_t n, double t) {
  for (size_t i = 0; i < count && i < n; ++i) {
    const double q = values[i];
    // The small margin counts a value equal to the threshold up to rounding as this filter's
    // rejection, and the first test keeps zeros out when t itself is near 0. At t = 0.5, a value
    // of 0.7 with 0.8 combined adds 0.2 to the false negatives; 0.3 with 0.6 combined adds nothing
    // on either side.
    if (q > 1e-10 && q > t - 1e-10) {
      if (!row) row = &perFilter_[name];
      row->second += 1 - combined[i];
    } else if (combined[i] <= t) {
      if (!row) row = &perFilter_[name];
      row->first += q;
    }
  }
}

// Every field is a plain sum, so statistics gathered separately can be joined one after another.
void FilteringStats::merge(const FilteringStats& other) {
  passCount_ += other.passCount_;
  truePositives_ += other.truePositives_;
  falsePositives_ += other.falsePositives_;
  falseNegatives_ += other.falseNegatives_;
  for (const auto& [name, values] : other.perFilter_) {
    auto& mine = perFilter_[name];
    mine.first += values.first;
    mine.second += values.second;
  }
}

void FilteringStats::print(FILE* out) const {
  const double fdr = passCount_ == 0 ? 0 : falsePositives_ / passCount_;
  // The expected number of true variants, passed or not. Where it or the pass count is 0, the
  // rates are printed as 0 instead of dividing.
  const double found = truePositives_ + falseNegatives_;
  fprintf(out, "#<METADATA>fdr=%.3f\n", fdr);
  fprintf(out, "#<METADATA>sensitivity=%.3f\n", found == 0 ? 0 : truePositives_ / found);
  fputs("filter\tFP\tFDR\tFN\tFNR\n", out);
  for (const auto& [name, values] : perFilter_) {
    const auto [fp, fn] = values;
    if (fp + fn < 1e-10) continue;
    fprintf(out, "%s\t%.2f\t%.2f\t%.2f\t%.2f\n", name.c_str(), fp, passCount_ == 0 ? 0 : fp / passCount_, fn,
            found == 0 ? 0 : fn / found);
  }
}

// The general path, which asks each filter for its names per allele and per site.
void assignFilterStatus(VCFRecord& record, const FilterProbabilityMap& probabilities, double t) {
  const size_t n = record.alt.size();
  record.filter.clear();
  if (n == 0) {
    record.info.erase("AS_FilterStatus");
    record.filter.insert("PASS");
    return;
  }
  std::vector<std::set<std::string>> alleles(n);
  std::map<std::string, double> site;
  for (const auto& [filter, values] : probabilities) {
    if (values.empty()) continue;
    const std::vector<std::string> names = filter->alleleFilters(values, t);
    for (size_t i = 0; i < names.size() && i < n; ++i) alleles[i].insert(names[i]);
    // insert keeps the value already there when two filters report the same name.
    for (const auto& entry : filter->siteFilters(values, t)) site.insert(entry);
  }
  std::string status;
  bool anyPassing = false;
  for (size_t i = 0; i < n; ++i) {
    std::set<std::string>& names = alleles[i];
    // "SITE" is a placeholder for no allele-specific failure, so it gives way to a real filter
    // name beside it.
    if (names.size() > 1) names.erase("SITE");
    if (i > 0) status += '|';
    if (isSymbolicCode(record.alt[i]) || names.empty()) {
      status += "SITE";
      anyPassing = true;
      continue;
    }
    bool first = true;
    for (const std::string& name : names) {
      if (!first) status += ',';
      status += name;
      first = false;
    }
    if (names.size() == 1 && *names.begin() == "SITE") anyPassing = true;
  }
  record.info.erase("AS_FilterStatus");  // a filtered input's own status is replaced, not extended
  record.addInfof("AS_FilterStatus", "%s", status.c_str());
  // Each ALT failed, but no filter fails the site as a whole, as when two ALTs fall to different
  // filters: the record still must not pass.
  if (site.empty() && !anyPassing) site.emplace("FAIL", 1.0);
  double largest = -1;
  for (const auto& entry : site) largest = std::max(largest, entry.second);
  // Weak reasons are dropped beside strong ones: with site values 0.9 and 0.05 the floor is 0.1
  // and only the first filter is named.
  const double floor = std::min(0.1, largest);
  for (const auto& [name, value] : site)
    if (value > floor) record.filter.insert(name);
  if (record.filter.empty()) record.filter.insert("PASS");
}

namespace {
// Kept as a string so that the key is not built anew for each record.
const std::string kStatusKey = "AS_FilterStatus";
}  // namespace

// Settles once whether assign may use bit masks. That needs verdict rules it can apply itself, no
// filter named like the "SITE" placeholder, distinct names and at most 64 filters, one bit each;
// otherwise ruled_ goes false and assign falls back to the general path.
FilterStatusWriter::FilterStatusWriter(const std::vector<TNFilter*>& filters) : filters_(filters) {
  for (const TNFilter* f : filters_) {
    names_.push_back(f->name());
    rules_.push_back(f->verdictRule());
    if (rules_.back() == TNFilter::VerdictRule::kOwn || names_.back() == "SITE") ruled_ = false;
  }
  // Maps a name's alphabetical rank to its filter's index. Bits are numbered by rank, so reading a
  // mask from its lowest bit gives the sorted order that the general path gets from its sets.
  byName_.resize(filters_.size());
  for (size_t l = 0; l < byName_.size(); ++l) byName_[l] = l;
  std::sort(byName_.begin(), byName_.end(), [this](size_t a, size_t b) { return names_[a] < names_[b]; });
  // After sorting, equal names are neighbours. They would take two bits and be written twice,
  // where a set holds them once.
  for (size_t r = 1; r < byName_.size(); ++r)
    if (names_[byName_[r - 1]] == names_[byName_[r]]) ruled_ = false;
  if (filters_.size() > 64) ruled_ = false;
  // Indexed by rank and not reset between records: an entry counts only while its bit is set in
  // the site mask.
  siteValues_.resize(filters_.size());
}

// lists runs parallel to the filters given to the constructor, with null for a filter that has no
// answer.
void FilterStatusWriter::assign(VCFRecord& record, const std::vector<std::vector<double>*>& lists, double t) {
  if (!ruled_) {
    map_.clear();
    for (size_t l = 0; l < filters_.size(); ++l)
      if (lists[l]) map_.emplace(filters_[l], *lists[l]);
    assignFilterStatus(record, map_, t);
    return;
  }
  const size_t n = record.alt.size();
  record.filter.clear();
  if (n == 0) {
    record.info.erase(kStatusKey);
    record.filter.insert("PASS");
    return;
  }
  // One mask per ALT, holding the ranks of the filters that fail it.
  failing_.assign(n, 0);
  uint64_t site = 0;
  for (size_t r = 0; r < byName_.size(); ++r) {
    const std::vector<double>* list = lists[byName_[r]];
    if (!list || list->empty()) continue;
    const std::vector<double>& p = *list;
    const uint64_t bit = uint64_t{1} << r;
    // A site-level filter is judged by its first value alone and names no allele.
    if (rules_[byName_[r]] == TNFilter::VerdictRule::kSiteLevel) {
      if (p[0] > t) {
        site |= bit;
        siteValues_[r] = p[0];
      }
      continue;
    }
    // Allele-specific: named on each ALT above t; the site fails when no
    // value is at or below t (NaN counts as above).
    bool allAbove = true;
    for (size_t i = 0; i < p.size(); ++i) {
      if (i < n && p[i] > t) failing_[i] |= bit;
      if (p[i] <= t) allAbove = false;
    }
    // The list is not empty here, so this cannot hold for want of values. Its value of 1.0 always
    // clears the floor below.
    if (allAbove) {
      site |= bit;
      siteValues_[r] = 1.0;
    }
  }
  status_.clear();
  bool anyPassing = false;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) status_ += '|';
    uint64_t names = failing_[i];
    if (isSymbolicCode(record.alt[i]) || names == 0) {
      status_ += "SITE";
      anyPassing = true;
      continue;
    }
    // Each step writes the lowest set bit's name and then clears that bit: a mask of binary 101
    // gives ranks 0 and 2.
    for (bool first = true; names != 0; names &= names - 1, first = false) {
      if (!first) status_ += ',';
      status_ += names_[byName_[static_cast<size_t>(std::countr_zero(names))]];
    }
  }
  // A filtered input's own status is replaced, not extended.
  VCFRecord::Values& status = record.info[kStatusKey];
  status.resize(1);
  status[0] = status_;
  // The general path's outcome without site filters: PASS if some allele passes, else FAIL.
  if (site == 0) {
    record.filter.insert(anyPassing ? "PASS" : "FAIL");
    return;
  }
  double largest = -1;
  for (uint64_t s = site; s != 0; s &= s - 1)
    largest = std::max(largest, siteValues_[static_cast<size_t>(std::countr_zero(s))]);
  const double floor = std::min(0.1, largest);
  for (uint64_t s = site; s != 0; s &= s - 1) {
    const size_t r = static_cast<size_t>(std::countr_zero(s));
    // Ranks ascend and the filter set was cleared above, so each name belongs at the end and the
    // hint spares the search.
    if (siteValues_[r] > floor) record.filter.emplace_hint(record.filter.end(), names_[byName_[r]]);
  }
  if (record.filter.empty()) record.filter.insert("PASS");
}
