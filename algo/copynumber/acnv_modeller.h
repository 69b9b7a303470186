// The allele-aware model of a tumour's joint segments: both Markov chains
// run from seed 42 over the current segments, the per-segment posterior
// summaries of copy-ratio mean and minor-allele fraction, the merging of
// alike neighbours, and the segment and parameter files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "algo/copynumber/allelic_fraction_modeller.h"
#include "algo/copynumber/copy_ratio_modeller.h"
#include "algo/copynumber/joint_segment.h"
#include "algo/copynumber/posterior_summary.h"
#include "base/java_random.h"

class AllelicFraction;
class PendingOutput;

class ACNVModeller {
 public:
  ACNVModeller(std::vector<JointSegment> segments, AllelicFraction* likelihood, int copyRatioSamples,
               int copyRatioBurnin, int alleleFractionSamples, int alleleFractionBurnin);
  virtual ~ACNVModeller() = default;
  ACNVModeller(const ACNVModeller&) = delete;
  ACNVModeller& operator=(const ACNVModeller&) = delete;

  // Both chains on the current segments, each from seed 42; replaces every
  // summary. Throws InvalidArgument when a chain recorded nothing.
  void fit();
  // The first fit of a run (the same as fit).
  void firstFit() { fit(); }
  // One greedy left-to-right pass: a segment joins the entry before it when
  // both are on one contig and both summaries are alike; the merged entry
  // keeps the combined summaries.
  void mergeSimilarSegments(double copyRatioThreshold, double alleleFractionThreshold);
  // prefix.seg, prefix.af.param and prefix.cr.param, committed together with
  // the companions (side outputs already complete and closed, which take
  // their names first); none is left on a failure.
  void writeResults(const std::string& prefix, const std::string& sampleName,
                    const std::vector<PendingOutput*>& companions = {});

  const std::vector<JointSegment>& segments() const { return segments_; }
  // Fits made so far.
  int fitCount() const { return fitCount_; }
  const std::vector<PosteriorSummary>& copyRatioSummaries() const { return copyRatioSummaries_; }
  const std::vector<PosteriorSummary>& alleleFractionSummaries() const { return alleleFractionSummaries_; }
  const CopyRatioModeller& copyRatioModeller() const { return copyRatio_; }
  const AllelicFractionModeller& alleleFractionModeller() const { return alleleFraction_; }

 private:
  std::vector<JointSegment> segments_;
  AllelicFraction* likelihood_;
  JavaUtil::Random generator_{0};
  int copyRatioSamples_, copyRatioBurnin_, alleleFractionSamples_, alleleFractionBurnin_;
  std::vector<PosteriorSummary> copyRatioSummaries_;
  std::vector<PosteriorSummary> alleleFractionSummaries_;
  CopyRatioModeller copyRatio_;
  AllelicFractionModeller alleleFraction_;
  int fitCount_ = 0;
};

// The names of the chains whose recorded samples (two or more) are all the
// same but for rounding (a spread within 1e-9 of their size): a fit stuck at
// a bound, whose 95% interval has zero width.
std::vector<std::string> unchangedChains(const std::vector<std::pair<std::string, std::vector<double>>>& chains);

// The merging passes after the first fit: up to `iterations` passes (none
// for 0 or less); a pass that merges nothing refits and ends them; otherwise
// the last pass, and every pass numbered a multiple of resampleAfter (unless
// 0), refits.
void mergeSimilarAndRefit(ACNVModeller& modeller, double copyRatioThreshold, double alleleFractionThreshold,
                          int iterations, int resampleAfter);
