/*
 * Turns the error probabilities that filters give to ALT alleles into one probability per allele,
 * a cut-off, summary statistics and the FILTER values of a record. combineFilterProbabilities
 * reduces the filters to one value per allele. FilteringThreshold gathers probabilities by contig
 * and position, and choose derives the cut-off from them, so adding and merging have to be
 * finished before it runs. FilteringStats and assignFilterStatus take a cut-off as an argument and
 * do not change it.
 */
#include "algo/onco/tn_filter_threshold.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/exception.h"

double clampThreshold(double threshold) { return std::min(std::max(threshold, kMinThreshold), kMaxThreshold); }

// Filters of one error kind are taken as overlapping, so their maximum counts; the kinds are taken
// as independent, so their complements multiply. Artifact filters at 0.2 and 0.5 with weak
// evidence at 0.1 give 1 - 0.5 * 1 * 0.9 = 0.55.
void combineFilterProbabilities(const FilterProbabilityMap& probabilities, size_t n, ErrorKindMaxima& maxima,
                                std::vector<double>& combined) {
  combined.resize(n);
  for (std::vector<double>& kind : maxima) kind.assign(n, 0.0);
  for (const auto& [filter, values] : probabilities) {
    // More values than alleles is an error, while missing values at the end leave the allele's
    // maximum at 0 for this filter.
    if (values.size() > n)
      throw RuntimeError(formatErrorMessage("TNfilter: filter %s gave %zu probabilities for %zu ALT alleles",
                                            filter->name().c_str(), values.size(), n));
    std::vector<double>& kind = maxima[filter->errorKind()];
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i] > kind[i]) kind[i] = values[i];
  }
  for (size_t i = 0; i < n; ++i)
    combined[i] = 1 - (1 - maxima[kArtifactError][i]) * (1 - maxima[kNonSomaticError][i]) *
                          (1 - maxima[kWeakEvidenceError][i]);
}

FilteringThreshold::FilteringThreshold(int strategy, double fScoreBeta, double maxFpRate, double threshold)
    : strategy_(strategy),
      fScoreBeta_(fScoreBeta),
      maxFpRate_(maxFpRate),
      thresholdOption_(threshold),
      threshold_(threshold) {}

void FilteringThreshold::add(const std::string& contig, uint32_t position, double probability) {
  probabilities_[contig].emplace(position, probability);  // after the equal keys already there
}

void FilteringThreshold::merge(const FilteringThreshold& other, const std::vector<Contig>& contigs) {
  for (const Contig& c : contigs) {
    auto it = other.probabilities_.find(c.name);
    if (it == other.probabilities_.end()) continue;
    auto& mine = probabilities_[c.name];
    for (const auto& [position, p] : it->second) mine.emplace(position, p);
  }
}

// Needs ascending input. Cutting after entry i, tp and fp are the expected true and false calls
// that pass and remaining the true ones lost. For 0.1 and 0.9 with beta 1, the first cut scores
// 1.8 / 2.0 = 0.9 and the second 2 / 3, so the result is 0.1.
double FilteringThreshold::fScoreThreshold(const std::vector<double>& sorted, double beta) {
  const size_t n = sorted.size();
  const double b2 = beta * beta;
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
  // Empty input or scores that are all NaN give 0. This test also has to precede the next one,
  // where n - 1 would wrap for n = 0.
  if (index < 0) return 0;
  if (static_cast<size_t>(index) == n - 1) return 1;
  return sorted[index];
}

// Needs ascending input, so the running mean cannot fall again once it exceeds the limit. For
// 0.01, 0.05 and 0.3 with a limit of 0.05, the means are 0.01, 0.03 and 0.12, and the result is
// 0.05.
double FilteringThreshold::precisionThreshold(const std::vector<double>& sorted, double maxFpRate) {
  double sum = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    sum += sorted[i];
    if (sum / static_cast<double>(i + 1) > maxFpRate) return i == 0 ? 0 : sorted[i - 1];
  }
  return 1;
}

void FilteringThreshold::choose(const std::vector<Contig>& contigs) {
  std::vector<double> values;
  for (const Contig& c : contigs) {
    auto it = probabilities_.find(c.name);
    if (it == probabilities_.end()) continue;
    for (const auto& entry : it->second) values.push_back(entry.second);
  }
  // Without values, or with a strategy other than the two below, threshold_ keeps its earlier
  // value.
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  if (strategy_ == kThresholdFScore) {
    threshold_ = fScoreThreshold(values, fScoreBeta_);
  } else if (strategy_ == kThresholdPrecision) {
    threshold_ = precisionThreshold(values, maxFpRate_);
  }
}

void FilteringStats::update(const FilterProbabilityMap& probabilities, const std::vector<double>& combined,
                            double t) {
  for (double c : combined) {
    if (c <= t) {
      ++passCount_;
      falsePositives_ += c;
      truePositives_ += 1 - c;
    } else {
      falseNegatives_ += 1 - c;
    }
  }
  for (const auto& [filter, values] : probabilities) {
    if (values.empty()) continue;
    std::pair<double, double>* entry = nullptr;
    for (size_t i = 0; i < values.size() && i < combined.size(); ++i) {
      const double q = values[i];
      // A filter at or above the cut-off is charged with the allele's chance of being real,
      // otherwise with its own q if the allele passes. At t = 0.5, q = 0.55 and a combined 0.6 add
      // 0.4 to its false negatives. The first test keeps filters near 0 from being charged when t
      // is 0.
      if (q > 1e-10 && q > t - 1e-10) {
        if (!entry) entry = &perFilter_[filter->name()];
        entry->second += 1 - combined[i];
      } else if (combined[i] <= t) {
        if (!entry) entry = &perFilter_[filter->name()];
        entry->first += q;
      }
    }
  }
}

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
    for (const auto& entry : filter->siteFilters(values, t)) site.insert(entry);
  }
  std::string status;
  bool anyPassing = false;
  for (size_t i = 0; i < n; ++i) {
    std::set<std::string>& names = alleles[i];
    // SITE stands for an allele without a filter of its own, so it gives way as soon as another
    // name is present.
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
  // If every allele fails by itself and no site filter explains it, the record still must not end
  // up as PASS.
  if (site.empty() && !anyPassing) site.emplace("FAIL", 1.0);
  double largest = -1;
  for (const auto& entry : site) largest = std::max(largest, entry.second);
  // Site filters of little weight are left out beside a strong one: with 0.6 and 0.05 the floor is
  // 0.1, and just the first name is written.
  const double floor = std::min(0.1, largest);
  for (const auto& [name, value] : site)
    if (value > floor) record.filter.insert(name);
  if (record.filter.empty()) record.filter.insert("PASS");
}
