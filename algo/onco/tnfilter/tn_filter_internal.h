// What the somatic filter units share: the INFO and FORMAT keys they read,
// the FILTER header line, the filter that keeps its key, the site-level
// verdicts, the filters that consult the run's clustering model, and the
// Phred-scaled annotation value.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "algo/onco/tnfilter/somatic_clustering.h"
#include "algo/onco/tnfilter/tn_filter.h"

// The INFO and FORMAT keys the filters read, built once rather than from a
// literal on every record each filter reads (the longest is no short string).
namespace tn_keys {
inline const std::string kAd = "AD";
inline const std::string kAf = "AF";
inline const std::string kEcnt = "ECNT";
inline const std::string kF1r2 = "F1R2";
inline const std::string kF2r1 = "F2R1";
inline const std::string kMbq = "MBQ";
inline const std::string kMfrl = "MFRL";
inline const std::string kMmq = "MMQ";
inline const std::string kMpos = "MPOS";
inline const std::string kNalod = "NALOD";
inline const std::string kNCount = "NCount";
inline const std::string kNlod = "NLOD";
inline const std::string kPgt = "PGT";
inline const std::string kPid = "PID";
inline const std::string kPon = "PON";
inline const std::string kPopaf = "POPAF";
inline const std::string kRpa = "RPA";
inline const std::string kRu = "RU";
inline const std::string kStrandCounts = "AS_SB_TABLE";
inline const std::string kTlod = "TLOD";
inline const std::string kUniqueAltCounts = "AS_UNIQ_ALT_READ_COUNT";
}  // namespace tn_keys

// A FILTER line with ID name and the description in double quotes.
void addTNFilterLine(VCFHeader& header, const std::string& name, const char* description);

// q = -10 log10 p of the first probability (0 when there is none): 93 above
// 93, else rounded to the nearest integer, and 1 for 0 or less.
int phredAnnotation(const std::vector<double>& probabilities);

// P(X >= e) for X binomial with n trials of probability p (the survival
// function at e - 1): 1 for e <= 0, 0 for e > n.
double binomialAtLeast(int e, int n, double p);

// A filter that keeps its key.
class NamedTNFilter : public TNFilter {
 public:
  explicit NamedTNFilter(const std::string& name) : name_(name) {}
  std::string name() const override { return name_; }
  VerdictRule verdictRule() const override { return VerdictRule::kAlleleSpecific; }
  // Its filters annotate from INFO alone; one whose annotate reads FORMAT says so.
  bool annotateReadsSamples() const override { return false; }

 protected:
  std::string name_;
};

// Site-level verdicts: no per-allele names; the site fails on the first value.
class SiteLevelTNFilter : public NamedTNFilter {
 public:
  using NamedTNFilter::NamedTNFilter;
  VerdictRule verdictRule() const override { return VerdictRule::kSiteLevel; }
  std::vector<std::string> alleleFilters(const std::vector<double>& probabilities, double threshold) const override {
    return emptyAlleleFilters(probabilities, threshold);
  }
  std::map<std::string, double> siteFilters(const std::vector<double>& probabilities,
                                            double threshold) const override {
    return siteLevelSiteFilters(probabilities, threshold);
  }
};

// A filter that asks the run's clustering model. The algo's filter points to
// the algo's model; a clone owns a deep copy, so that a learning engine's
// prior lookups insert only into its own. In the writing pass the algo's
// model is marked shared and its lookups never insert.
template <class Base>
class ModelTNFilter : public Base {
 public:
  ModelTNFilter(const TNFilterContext& context, const std::string& name)
      : Base(name), tumorSample_(context.tumorSample), model_(context.clustering) {}
  ModelTNFilter(const ModelTNFilter& other)
      : Base(other),
        tumorSample_(other.tumorSample_),
        model_(other.model_ ? new SomaticClustering(*other.model_) : nullptr),
        ownsModel_(model_ != nullptr) {}
  ModelTNFilter& operator=(const ModelTNFilter&) = delete;
  ~ModelTNFilter() override {
    if (ownsModel_) delete model_;
  }
  SomaticClustering* model() const { return model_; }
  bool ownsModel() const { return ownsModel_; }

 protected:
  std::string tumorSample_;
  SomaticClustering* model_;
  bool ownsModel_ = false;
};
