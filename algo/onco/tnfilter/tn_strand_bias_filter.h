// The model-based strand bias filter: per ALT allele, the posterior that its
// alt reads are a strand artifact (beyond sequencing errors, from one read
// direction only), from the AS_SB_TABLE counts; the artifact prior and the
// artifact allele-fraction distribution are learned from the calls.
// TNfilter builds on OrientationBias here: it takes that algo's beta-binomial distribution.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "algo/onco/orientation/orientation_bias_model.h"
#include "algo/onco/tnfilter/tn_filter_internal.h"
#include "base/huge_pages.h"

class StrandBiasTNFilter : public NamedTNFilter {
 public:
  struct VarRecord {
    int totalForward = 0;  // REF plus every non-symbolic ALT
    int totalReverse = 0;
    int altForward = 0;
    int altReverse = 0;
    double forwardArtifactProb = 0;
    double reverseArtifactProb = 0;
    // Where the allele is, so the fit sums in genome order whatever the
    // order the learning clones were merged in.
    uint32_t contig = 0;
    int32_t position = 0;
    uint32_t altIndex = 0;
  };

  StrandBiasTNFilter(const TNFilterOptions& options, const TNFilterContext& context, const std::string& name);
  TNFilter* clone() const override;
  bool readsReference() const override { return false; }
  void merge(const TNFilter& other) override;
  void releaseCollected() override { HugeVector<VarRecord>().swap(records_); }
  // Takes other's records as they are; finishCollect reads them in the order
  // merging them one by one would have given.
  void absorb(TNFilter& other) override;
  bool mergesAlone() const override { return true; }
  void collect(const VCFRecord& record, const std::vector<double>& combined, const ErrorKindMaxima& maxima,
               const FilterProbabilityMap& probabilities) override;
  void finishCollect() override;
  std::vector<double> predict(const VCFRecord& record, const std::vector<char>& refBases,
                              int32_t refStart) const override;
  void addHeaderLines(VCFHeader& header) const override;

  // One record per ALT (zeros for a symbolic one); none without a usable
  // AS_SB_TABLE or when its groups are not one per allele. Throws
  // InvalidArgument naming the record when a count is not a decimal integer
  // of at least 0.
  std::vector<VarRecord> extractRecords(const VCFRecord& record) const;
  // Posteriors of a forward and a reverse artifact for an allele whose
  // length differs from REF's by g.
  void artifactPosteriors(int totalForward, int totalReverse, int altForward, int altReverse, int g,
                          double& forward, double& reverse) const;
  // The fit's objective at alpha x: fit and mean as finishCollect has them.
  double objective(std::span<const VarRecord* const> fit, double mean, double x) const;

  const HugeVector<VarRecord>& records() const { return records_; }
  const std::vector<BetaBinomial>& distributions() const { return distributions_; }
  double artifactPrior() const { return artifactPrior_; }
  double artifactAlpha() const { return artifactAlpha_; }
  double artifactBeta() const { return artifactBeta_; }

 private:
  // extractRecords appending to out, so collect grows its list in place;
  // table is the record's AS_SB_TABLE, null without one.
  template <class Records>
  void appendRecords(const VCFRecord& record, const VCFRecord::Values* table, Records& out) const;
  // The fit's order: genome order, whatever order the clones merged in.
  static bool before(const VarRecord& a, const VarRecord& b) {
    if (a.contig != b.contig) return a.contig < b.contig;
    if (a.position != b.position) return a.position < b.position;
    return a.altIndex < b.altIndex;
  }
  // What appendRecords reads of a record; equal inputs give equal records.
  struct Inputs {
    bool hasTable = false;
    VCFRecord::Values table;  // AS_SB_TABLE
    std::string chrom;
    int32_t position = 0;
    int32_t refLength = 0;
    std::vector<int32_t> altLengths;  // -1 for a symbolic ALT
    bool matches(const VCFRecord& record) const;
    void assign(const VCFRecord& record, const VCFRecord::Values* values);
  };
  // Sets the prior and its logs, which every posterior reads.
  void setArtifactPrior(double prior);

  // A learning clone keeps what predict found for its record, which collect
  // then appends instead of computing the posteriors again. The algo's own
  // filter, which walkers share, never writes these.
  bool learningClone_ = false;
  mutable bool lastValid_ = false;
  mutable uint64_t lastSerial_ = 0;  // tnRecordSerial of predict's record
  mutable Inputs lastInputs_;
  mutable std::vector<VarRecord> lastFound_;

  std::string tumorSample_;
  const std::map<std::string, uint32_t>* contigNumbers_;
  HugeVector<VarRecord> records_;  // a pass's records
  // Records absorbed from clones, each list as its clone left it: after
  // records_ in the merge order.
  std::vector<HugeVector<VarRecord>> absorbed_;
  bool ordered_ = true;            // records_ are in the fit's order
  size_t lastCount_ = 0;           // how many records the last finishCollect fitted
  std::vector<BetaBinomial> distributions_;
  int maxIndelLength_ = 4;
  int longIndelLength_ = 3;
  double artifactPrior_ = 0.001;
  double log10HalfPrior_ = 0;        // log10(artifactPrior_ / 2), a strand's prior
  double log10NoArtifactPrior_ = 0;  // log10(1 - artifactPrior_)
  double artifactAlpha_ = 1.0;
  double artifactBeta_ = 20.0;
  double minArtifactProb_ = 0.1;
  double artifactPseudocount_ = 1.0;
  double nonArtifactPseudocount_ = 1000;
  double alphaPseudocount_ = 1.0;
  double betaPseudocount_ = 20.0;
};
