/*
 * Fits copy ratio and minor allele fraction per segment by MCMC, joins neighbours whose posteriors
 * are alike, and writes the posteriors as three tables. fit fills the summaries that
 * mergeSimilarSegments compares, so it must run first. Merging changes the segments and summaries
 * but not the sampled chains; another fit brings them back in step before writeResults, which
 * reads the chains. mergeSimilarAndRefit drives this cycle.
 */
#include "algo/copynumber/acnv_modeller.h"

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/segments.h"
#include "algo/text_output.h"
#include "base/exception.h"
#include "base/output_file.h"
#include "base/string_util.h"

namespace {

constexpr int64_t kModelSeed = 42;
// Gives the 95% intervals in the Post_Lo and Post_Hi columns.
constexpr double kAlpha = 0.05;

// Ends the line when last is set, otherwise leaves a tab for the next group. The final separator
// comes from the decile loop, so the deciles must not be empty.
void appendSummary(std::string& line, const PosteriorSummary& s, bool last) {
  line += printfString("%.8f\t%.8f\t%.8f\t", s.center, s.lower, s.upper);
  for (size_t k = 0; k < s.deciles.size(); ++k) {
    line += printfString("%.8f", s.deciles[k]);
    line += last && k + 1 == s.deciles.size() ? "\n" : "\t";
  }
}

// names and rows run in parallel. The header has 13 columns: the name, three for the mode and
// interval, and nine deciles.
void writeParamFile(FILE* f, const char* const* names, const PosteriorSummary* const* rows, int count) {
  std::string text = "Parameter\tPost_Mode\tPost_Lo\tPost_Hi";
  for (int d = 10; d <= 90; d += 10) text += printfString("\tPost_%d", d);
  text += "\n";
  for (int r = 0; r < count; ++r) {
    text += names[r];
    text += "\t";
    appendSummary(text, *rows[r], true);
  }
  fputs(text.c_str(), f);
}

// Buffered text may fail to reach the disk as late as the close, so its error must stop the run
// before anything is committed.
void closeChecked(TextOutput& out) {
  if (const int err = out.close())
    throw RuntimeError(formatErrorMessage("Failed to close file %s: %s\n", out.path().c_str(), strerror(err)));
}

}  // namespace

// The likelihood is held by plain pointer and not freed here; it must still exist whenever fit is
// called.
ACNVModeller::ACNVModeller(std::vector<JointSegment> segments, AllelicFraction* likelihood, int copyRatioSamples,
                           int copyRatioBurnin, int alleleFractionSamples, int alleleFractionBurnin)
    : segments_(std::move(segments)),
      likelihood_(likelihood),
      copyRatioSamples_(copyRatioSamples),
      copyRatioBurnin_(copyRatioBurnin),
      alleleFractionSamples_(alleleFractionSamples),
      alleleFractionBurnin_(alleleFractionBurnin) {}

void ACNVModeller::fit() {
  // The likelihood must know the current segments before the allele-fraction model is initialized
  // with both.
  likelihood_->segmentation()->resetSegments(segments_);
  generator_.setSeed(kModelSeed);
  copyRatio_.initialize(segments_);
  alleleFraction_.initialize(segments_, likelihood_);
  copyRatio_.run(generator_, copyRatioSamples_, copyRatioBurnin_);
  // The allele-fraction draws do not depend on how many the first chain made.
  generator_.setSeed(kModelSeed);
  alleleFraction_.run(generator_, alleleFractionSamples_, alleleFractionBurnin_);
  // Both summary vectors are indexed like segments_, which mergeSimilarSegments relies on.
  copyRatioSummaries_ = copyRatio_.summarizeSegmentMeans(kAlpha);
  alleleFractionSummaries_ = alleleFraction_.summarizeMinorFractions(kAlpha);
  ++fitCount_;
}

// One pass from left to right that compares each segment with the last kept one, which may itself
// be a merger. If A and B join, C is tested against the combined summaries of AB, not those of B.
// The summaries of a merger are combined estimates, not new draws.
void ACNVModeller::mergeSimilarSegments(double copyRatioThreshold, double alleleFractionThreshold) {
  if (segments_.empty()) return;
  std::vector<JointSegment> segments{segments_[0]};
  std::vector<PosteriorSummary> copyRatio{copyRatioSummaries_[0]};
  std::vector<PosteriorSummary> alleleFraction{alleleFractionSummaries_[0]};
  for (size_t i = 1; i < segments_.size(); ++i) {
    const JointSegment& b = segments_[i];
    // Both quantities must agree, and a contig boundary stops a merger whatever the summaries say.
    if (b.contig == segments.back().contig &&
        similarSummaries(copyRatio.back(), copyRatioSummaries_[i], copyRatioThreshold) &&
        similarSummaries(alleleFraction.back(), alleleFractionSummaries_[i], alleleFractionThreshold)) {
      segments.back() = JointSegment::merge(segments.back(), b);
      copyRatio.back() = combineSummaries(copyRatio.back(), copyRatioSummaries_[i]);
      alleleFraction.back() = combineSummaries(alleleFraction.back(), alleleFractionSummaries_[i]);
      continue;
    }
    segments.push_back(b);
    copyRatio.push_back(copyRatioSummaries_[i]);
    alleleFraction.push_back(alleleFractionSummaries_[i]);
  }
  // The three vectors are replaced together so that index i keeps meaning the same segment.
  segments_ = std::move(segments);
  copyRatioSummaries_ = std::move(copyRatio);
  alleleFractionSummaries_ = std::move(alleleFraction);
}

// With 10 iterations and resampleAfter 3, the model is refitted after rounds 3, 6, 9 and 10; the
// rounds between compare combined summaries. With resampleAfter 0 it is refitted once, at the end.
// Zero iterations leave the modeller untouched.
void mergeSimilarAndRefit(ACNVModeller& modeller, double copyRatioThreshold, double alleleFractionThreshold,
                          int iterations, int resampleAfter) {
  for (int i = 1; i <= iterations; ++i) {
    const size_t before = modeller.segments().size();
    modeller.mergeSimilarSegments(copyRatioThreshold, alleleFractionThreshold);
    const size_t after = modeller.segments().size();
    if (tncnvDebug)
      fprintf(stderr, "Iteration %d: before merging: %zu segments, after merging: %zu segments.\n", i, before,
              after);
    if (after == before) {
      if (tncnvDebug) fprintf(stderr, "Number of segments have converged. \nPerforming final model fitting.\n");
      // Earlier rounds may have merged without a refit, so the chains are drawn again for the
      // final segments.
      modeller.fit();
      return;
    }
    const bool last = i == iterations;
    if (last || (resampleAfter != 0 && i % resampleAfter == 0)) {
      if (last && tncnvDebug) fprintf(stderr, "Performing final model fitting.\n");
      modeller.fit();
    }
  }
}

// Returns the names of chains that stayed constant up to rounding. Chains with fewer than two
// samples are passed over, as they cannot show a change.
std::vector<std::string> unchangedChains(const std::vector<std::pair<std::string, std::vector<double>>>& chains) {
  std::vector<std::string> out;
  for (const auto& [name, samples] : chains) {
    if (samples.size() < 2) continue;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    // A chain held at a bound still moves in its last digits.
    if (*hi - *lo <= 1e-9 * std::max(std::fabs(*lo), std::fabs(*hi))) out.push_back(name);
  }
  return out;
}

void ACNVModeller::writeResults(const std::string& prefix, const std::string& sampleName,
                                const std::vector<PendingOutput*>& companions) {
  std::vector<std::pair<std::string, std::vector<double>>> chains{
      {"allele-fraction MEAN_BIAS", alleleFraction_.meanBiasSamples()},
      {"allele-fraction BIAS_VARIANCE", alleleFraction_.biasVarianceSamples()},
      {"allele-fraction OUTLIER_PROBABILITY", alleleFraction_.outlierProbabilitySamples()},
      {"copy-ratio VARIANCE", copyRatio_.varianceSamples()},
      {"copy-ratio OUTLIER_PROBABILITY", copyRatio_.outlierProbabilitySamples()}};
  const std::vector<JointSegment>& joint = copyRatio_.segments();
  for (size_t i = 0; i < joint.size(); ++i) {
    // Segments that are reported with Num_SNPs 0 get no warning for their allele fraction.
    if (joint[i].siteCount == 0) continue;
    std::vector<double> column;
    // Samples are stored by draw, so this gathers one segment's value from each draw into a chain.
    for (const std::vector<double>& draw : alleleFraction_.fractionSamples())
      if (i < draw.size()) column.push_back(draw[i]);
    chains.emplace_back(printfString("MAF of segment %s:%u-%u", joint[i].contig.c_str(), joint[i].start, joint[i].end),
                        std::move(column));
  }
  const std::vector<std::string> stuck = unchangedChains(chains);
  for (const std::string& name : stuck)
    fprintf(stderr,
            "Warning: the MCMC chain of %s never changed: its 95%% interval has zero width (the fit may sit at a "
            "bound).\n",
            name.c_str());
  const PosteriorSummary biasVariance = alleleFraction_.summarizeBiasVariance(kAlpha);
  const PosteriorSummary meanBias = alleleFraction_.summarizeMeanBias(kAlpha);
  const PosteriorSummary afOutlier = alleleFraction_.summarizeOutlierProbability(kAlpha);
  const std::vector<PosteriorSummary> fractions = alleleFraction_.summarizeMinorFractions(kAlpha);
  const PosteriorSummary crOutlier = copyRatio_.summarizeOutlierProbability(kAlpha);
  const std::vector<PosteriorSummary> means = copyRatio_.summarizeSegmentMeans(kAlpha);
  const PosteriorSummary variance = copyRatio_.summarizeVariance(kAlpha);

  const std::string paths[3] = {prefix + ".seg", prefix + ".af.param", prefix + ".cr.param"};
  TextOutput outs[3];
  int errors[3];
  // All three files are opened before any is written, so one bad path throws before output begins.
  for (int k = 0; k < 3; ++k) errors[k] = outs[k].tryOpen(paths[k]);
  for (int k = 0; k < 3; ++k)
    if (errors[k] != 0) throw RuntimeError("Failed to open file " + paths[k]);

  // The segments the copy-ratio chains were drawn for, so row i matches means[i] and fractions[i].
  const std::vector<JointSegment>& segments = copyRatio_.segments();
  std::string text =
      "Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\tSegment_Mean_Post_Lo\t"
      "Segment_Mean_Post_Hi\t";
  for (int d = 10; d <= 90; d += 10) text += printfString("Segment_Mean_Post_%d\t", d);
  text += "MAF_Post_Mode\tMAF_Post_Lo\tMAF_Post_Hi\t";
  for (int d = 10; d <= 90; d += 10) text += printfString(d < 90 ? "MAF_Post_%d\t" : "MAF_Post_%d\n", d);
  for (size_t i = 0; i < segments.size(); ++i) {
    const JointSegment& s = segments[i];
    text += printfString("%s\t%s\t%u\t%u\t%d\t%d\t", sampleName.c_str(), s.contig.c_str(), s.start, s.end,
                         s.targetCount, s.siteCount);
    // Two groups of 12 values follow the six leading fields, 30 columns in all. Only the second
    // group ends the line.
    appendSummary(text, means[i], false);
    appendSummary(text, fractions[i], true);
  }
  fputs(text.c_str(), outs[0].stream());
  closeChecked(outs[0]);

  // The names must keep the order of afRows, which differs from the order in which the summaries
  // were computed.
  const char* afNames[] = {"MEAN_BIAS", "BIAS_VARIANCE", "OUTLIER_PROBABILITY"};
  const PosteriorSummary* afRows[] = {&meanBias, &biasVariance, &afOutlier};
  writeParamFile(outs[1].stream(), afNames, afRows, 3);
  closeChecked(outs[1]);
  const char* crNames[] = {"VARIANCE", "OUTLIER_PROBABILITY"};
  const PosteriorSummary* crRows[] = {&variance, &crOutlier};
  writeParamFile(outs[2].stream(), crNames, crRows, 2);
  closeChecked(outs[2]);

  // The caller's companion files are committed in one call with these three, after all three have
  // closed without error. A throw above therefore commits none of them here.
  std::vector<PendingOutput*> pending = companions;
  for (TextOutput& out : outs) pending.push_back(out.pending());
  commitTogether(pending.data(), static_cast<int>(pending.size()));
}
