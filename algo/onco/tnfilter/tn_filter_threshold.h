// What TNfilter makes of its filters' probabilities: their combination per
// ALT, the run's probability threshold and its choice, the filtering
// statistics of the writing pass, and a call's FILTER and AS_FilterStatus.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/tnfilter/tn_filter.h"
#include "readdata/contig.h"
#include "readdata/vcf_record.h"

enum ThresholdStrategy : int { kThresholdConstant = 0, kThresholdFScore = 1, kThresholdPrecision = 2 };

// The threshold is clamped to this range wherever it is applied.
inline constexpr double kMinThreshold = 1e-10;
inline constexpr double kMaxThreshold = 0.9999999999;
double clampThreshold(double threshold);

// Per ALT of a record with n ALTs: each error kind's largest probability
// (maxima, resized to n) and 1 - (1 - artifact)(1 - non-somatic)(1 - weak)
// (combined). Lists longer than n are an internal error.
void combineFilterProbabilities(const FilterProbabilityMap& probabilities, size_t n, ErrorKindMaxima& maxima,
                                std::vector<double>& combined);
// The same from lists[l], filter l's list (null: none), of error kind kinds[l].
void combineFilterProbabilities(const std::vector<TNFilter*>& filters, const std::vector<std::vector<double>*>& lists,
                                const std::vector<FilterErrorKind>& kinds, size_t n, ErrorKindMaxima& maxima,
                                std::vector<double>& combined);

// The run's threshold: the strategy and its settings, and the combined
// probabilities of the last learning pass to choose from.
class FilteringThreshold {
 public:
  // Contig -> (0-based position, probability) in insertion order: a merge
  // appends, and choose takes them in position order, equal positions in
  // insertion order.
  using ProbabilityMap = std::map<std::string, std::vector<std::pair<uint32_t, double>>>;

  FilteringThreshold(int strategy, double fScoreBeta, double maxFpRate, double threshold);
  FilteringThreshold(const FilteringThreshold& other);
  FilteringThreshold& operator=(const FilteringThreshold&) = delete;

  void add(const std::string& contig, uint32_t position, double probability);
  // Adds every entry of other on the contigs of the list, contig by contig.
  void merge(const FilteringThreshold& other, const std::vector<Contig>& contigs);
  // The same for each of others in turn, each contig's list grown once.
  void merge(const std::vector<const FilteringThreshold*>& others, const std::vector<Contig>& contigs);
  // merge(others, contigs), each of others cleared as soon as it is taken,
  // so that its lists and their copies are not all held at once.
  void absorb(const std::vector<FilteringThreshold*>& others, const std::vector<Contig>& contigs);
  void clear();
  // Chooses the threshold from the map's values on the contigs of the list
  // (the option value stays when there are none, or for constant), and
  // clears the map.
  void choose(const std::vector<Contig>& contigs);
  double threshold() const { return threshold_; }
  int strategy() const { return strategy_; }
  const ProbabilityMap& probabilities() const { return probabilities_; }

  // The choices on ascending probabilities.
  static double fScoreThreshold(const std::vector<double>& sorted, double beta);
  static double precisionThreshold(const std::vector<double>& sorted, double maxFpRate);

 private:
  // What merge and absorb share: others' lists after each contig's own, in
  // others' order; an Other that is not const is cleared once taken.
  template <class Other>
  void append(const std::vector<Other*>& others, const std::vector<Contig>& contigs);

  int strategy_;
  double fScoreBeta_;
  double maxFpRate_;
  double thresholdOption_;
  double threshold_;
  ProbabilityMap probabilities_;
  // The list add appended to last, and its contig: calls come contig by contig.
  std::vector<std::pair<uint32_t, double>>* last_ = nullptr;
  std::string lastContig_;
};

// Expected true and false calls among the passing and the filtered alleles,
// in total and per filter name.
class FilteringStats {
 public:
  // One call: its filters' probabilities, its combined probabilities and
  // the clamped threshold t.
  void update(const FilterProbabilityMap& probabilities, const std::vector<double>& combined, double t);
  // update in parts, for a caller that keeps no map: the call's n combined
  // probabilities, then each of its filters' lists; row holds the filter's
  // row from one call to the next (null until it has one).
  void updateCall(const double* combined, size_t n, double t);
  void updateFilter(const std::string& name, std::pair<double, double>*& row, const double* values, size_t count,
                    const double* combined, size_t n, double t);
  void merge(const FilteringStats& other);
  // The fdr and sensitivity lines and the per-filter table.
  void print(FILE* out) const;

  int32_t passCount() const { return passCount_; }
  double truePositives() const { return truePositives_; }
  double falsePositives() const { return falsePositives_; }
  double falseNegatives() const { return falseNegatives_; }
  // Name -> {false positives, false negatives}.
  const std::map<std::string, std::pair<double, double>>& perFilter() const { return perFilter_; }

 private:
  int32_t passCount_ = 0;
  double truePositives_ = 0;
  double falsePositives_ = 0;
  double falseNegatives_ = 0;
  std::map<std::string, std::pair<double, double>> perFilter_;
};

// Sets the record's FILTER set (input values replaced) and adds its
// AS_FilterStatus from the verdicts of the filters with a non-empty list,
// t the clamped threshold. A record without ALTs gets PASS and no
// AS_FilterStatus; an ordinary ALT no filter gave a verdict on gets "SITE".
void assignFilterStatus(VCFRecord& record, const FilterProbabilityMap& probabilities, double t);

// assignFilterStatus for a fixed list of filters whose verdict rules are
// known, with no map, set or verdict call per call and, once warm, no
// allocation but the FILTER names'. With a filter of its own rule (or names
// that are not distinct) it calls assignFilterStatus.
class FilterStatusWriter {
 public:
  explicit FilterStatusWriter(const std::vector<TNFilter*>& filters);
  // lists[l]: filter l's probabilities, null when it is not in the call's map.
  void assign(VCFRecord& record, const std::vector<std::vector<double>*>& lists, double t);

 private:
  std::vector<TNFilter*> filters_;
  std::vector<std::string> names_;
  std::vector<TNFilter::VerdictRule> rules_;
  std::vector<size_t> byName_;  // filter numbers in name order; bit r of a mask is byName_[r]
  bool ruled_ = true;
  std::vector<uint64_t> failing_;  // per ALT: the allele-specific filters above the threshold
  std::vector<double> siteValues_;  // per name rank: the value a site verdict holds
  std::string status_;
  FilterProbabilityMap map_;
};
