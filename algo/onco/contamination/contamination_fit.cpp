// The per-sample contamination model: minor-allele-fraction segmentation,
// the alternating Brent fits of fractions and contamination, and the
// homozygous-site estimate.
#include <algorithm>
#include <cmath>

#include "algo/onco/contamination/contamination_model.h"
#include "base/brent_optimizer.h"
#include "base/log10_math.h"

using Records = ContaminationModel::Records;
using PileupRecord = ContaminationModel::PileupRecord;

namespace {

// A record with zero depth and zero alt count yields NaN here, which fails the het-range test and
// the x < 0.15 tests further down, so such a record drops out of both.
double altFraction(const PileupRecord& r) { return static_cast<double>(r.alt_count) / r.depth; }

double folded(const PileupRecord& r) {
  const double f = altFraction(r);
  return f > 0.5 ? 1 - f : f;
}

}  // namespace

// --- Segmentation ----------------------------------------------------------------

ContaminationModel::ContaminationSegmentation::ContaminationSegmentation() { maxSubsample = 100; }

// Gaussian similarity of two sites: 1 when their folded fractions agree, falling towards 0 as they
// part, at a rate set by kernelVariance.
double ContaminationModel::ContaminationSegmentation::kernel(const PileupRecord& a, const PileupRecord& b) const {
  const double d = folded(a) - folded(b);
  return std::exp(-d * d / (2 * kernelVariance));
}

// Works in a single pass, so records must be grouped by contig; a contig that reappears later is
// treated as a new one. Results are appended to segmentList, which is not cleared here.
void ContaminationModel::ContaminationSegmentation::segmentByContig(const Records& records) {
  Records het, all;
  const std::string* contig = nullptr;
  for (const PileupRecord& r : records) {
    if (contig == nullptr || r.contig != *contig) {
      if (contig != nullptr) closeContig(het, all);
      contig = &r.contig;
      het.clear();
      all.clear();
    }
    const double f = altFraction(r);
    // The small margin keeps fractions sitting on hetLow or hetHigh inside the range despite
    // rounding.
    if (hetLow - 1e-10 < f && f < hetHigh + 1e-10) het.push_back(r);
    all.push_back(r);
  }
  if (contig != nullptr) closeContig(het, all);
}

// Boundaries are found on the het sites alone, then widened to all records between a segment's
// first and last het position. With het sites at 100 and 500, homozygous records at 200 and 300
// join too. Records outside the spans are dropped, and a contig without het sites adds no segment.
// The shared cursor relies on segments and records being in position order.
void ContaminationModel::ContaminationSegmentation::closeContig(const Records& het, const Records& all) {
  if (het.empty()) return;
  segment(het);
  size_t cursor = 0;
  for (const Segment& s : segments) {
    const uint32_t p1 = het[s.start].position, p2 = het[s.end - 1].position;
    while (cursor < all.size() && all[cursor].position < p1) ++cursor;
    Records taken;
    while (cursor < all.size() && all[cursor].position <= p2) taken.push_back(all[cursor++]);
    if (!taken.empty()) segmentList.push_back(std::move(taken));
  }
}

// --- Likelihoods and fits ---------------------------------------------------------

ContaminationModel::Contamination::Contamination(const Records& records) : pileups(records) {
  // 64-bit sums: deep whole genomes overflow 32 bits.
  int64_t other = 0, depth = 0;
  for (const PileupRecord& r : pileups) {
    other += r.other_alt_count;
    depth += r.depth;
  }
  // genotypeLikelihoods and estimate use a third of this rate, the chance of misreading into one
  // particular base. For example, 20 other-allele reads in a depth of 10000 give 0.003, hence
  // 0.001 per base.
  errorRate = depth > 0 ? 1.5 * static_cast<double>(other) / static_cast<double>(depth) : 0;
}

// Fills four terms, each a genotype prior times a binomial likelihood: 0 is hom-ref, 1 and 2 are
// het with the alt allele at fraction b or 1 - b, 3 is hom-alt. The expected alt fraction mixes
// the sample's own value, weight 1 - c, with the population frequency q, weight c. With q = 0.2, c
// = 0.1 and b = 0.4, term 1 expects 0.38 and term 2 expects 0.56. Callers depend on this index
// order.
void ContaminationModel::Contamination::genotypeLikelihoods(const PileupRecord& r, double c, double b,
                                                            double out[4]) const {
  const double q = r.allele_frequency;
  const int n = r.ref_count + r.alt_count, k = r.alt_count;
  auto binom = [&](double x) { return log10BinomialProbability(n, k, std::log10(x)); };
  const double lq = std::log10(q), lp = std::log10(1 - q);
  out[0] = powerOfTen(2 * lp + binom(errorRate / 3 * (1 - c) + q * c));
  out[1] = powerOfTen(lp + lq + binom((1 - c) * b + q * c));
  out[2] = powerOfTen(lp + lq + binom((1 - c) * (1 - b) + q * c));
  out[3] = powerOfTen(2 * lq + binom(q * c + (1 - c) * (1 - errorRate)));
}

double ContaminationModel::Contamination::segmentLogLikelihood(const Records& segment, double c, double b) const {
  double sum = 0;
  double terms[4];
  for (const PileupRecord& r : segment) {
    genotypeLikelihoods(r, c, b, terms);
    // Summing the four terms marginalises over the unknown genotype, so no site needs a hard call
    // during the fits.
    sum += std::log(terms[0] + terms[1] + terms[2] + terms[3]);
  }
  return sum;
}

double ContaminationModel::Contamination::totalLogLikelihood(double c, const std::vector<int>& segments) const {
  double sum = 0;
  for (int i : segments) sum += segmentLogLikelihood(segmentation.segmentList[i], c, minorAlleleFractions[i]);
  return sum;
}

// Contamination stays fixed at its current value. Searching b up to 0.5 is enough, because
// replacing b by 1 - b merely swaps the two het terms.
double ContaminationModel::Contamination::fitMinorAlleleFraction(const Records& segment) const {
  const BrentOptimizer optimizer(30, 0.01, 0.01);
  return optimizer
      .optimize([&](double b) { return segmentLogLikelihood(segment, contamination, b); }, false, 0.1, 0.5, 0.4)
      .first;
}

// Picks the highest threshold that more than a quarter of the segments exceed, favouring the most
// balanced ones. Fractions 0.41, 0.3, 0.3 and 0.2 fail until t reaches 0.28, where three pass and
// are selected.
std::vector<int> ContaminationModel::Contamination::selectSegments() const {
  const std::vector<double>& fractions = minorAlleleFractions;
  const double n = static_cast<double>(fractions.size());
  double h = -0.04;
  // Eleven thresholds, stepped in double precision as the table was tuned.
  for (double t = 0.4; t >= 0; t -= 0.04) {
    const auto above = std::count_if(fractions.begin(), fractions.end(), [t](double f) { return f > t; });
    if (static_cast<double>(above) > 0.25 * n) {
      h = t;
      break;
    }
  }
  std::vector<int> selected;
  for (size_t i = 0; i < minorAlleleFractions.size(); ++i) {
    if (minorAlleleFractions[i] > h) selected.push_back(static_cast<int>(i));
  }
  return selected;
}

// The likelihood can have several local maxima, so the search is repeated from each start point
// and the best result kept. startPoints must not be empty.
double ContaminationModel::Contamination::fitContamination() const {
  const std::vector<int> selected = selectSegments();
  double bestC = startPoints.front();
  double bestValue = totalLogLikelihood(bestC, selected);
  const BrentOptimizer optimizer(20, 1e-4, 1e-4);
  for (double s : startPoints) {
    const auto [c, value] =
        optimizer.optimize([&](double x) { return totalLogLikelihood(x, selected); }, false, 0, 0.5, s);
    // The negated comparison lets a tie go to the later start point.
    if (!(value < bestValue)) {
      bestC = c;
      bestValue = value;
    }
  }
  return bestC;
}

// Alternates two fits: segment fractions with contamination held, then contamination with the
// fractions held. The first round therefore uses the contamination value present on entry.
// Segmentation is done once, beforehand.
void ContaminationModel::Contamination::fitSegments() {
  if (pileups.empty()) return;
  segmentation.segmentByContig(pileups);
  minorAlleleFractions.assign(segmentation.segmentList.size(), 0.5);
  for (int it = 0; it < iterations; ++it) {
    for (size_t i = 0; i < minorAlleleFractions.size(); ++i)
      minorAlleleFractions[i] = fitMinorAlleleFraction(segmentation.segmentList[i]);
    contamination = fitContamination();
  }
}

// --- Homozygous-site estimate -----------------------------------------------------

double ContaminationModel::Contamination::genotypePosterior(const PileupRecord& r, int genotype, double c,
                                                           double b) const {
  double terms[4];
  genotypeLikelihoods(r, c, b, terms);
  // The priors are already in the terms, so normalising is enough to give the posterior.
  return terms[genotype] / (terms[0] + terms[1] + terms[2] + terms[3]);
}

// The outer index matches segmentList even for skipped segments, whose lists stay empty;
// matchSites relies on that.
std::vector<std::vector<int>> ContaminationModel::Contamination::selectGenotypeSites(int genotype,
                                                                                     double threshold) const {
  const std::vector<Records>& segments = segmentation.segmentList;
  std::vector<std::vector<int>> selected(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    if (!(minorAlleleFractions[i] > threshold)) continue;
    for (size_t a = 0; a < segments[i].size(); ++a) {
      if (genotypePosterior(segments[i][a], genotype, contamination, minorAlleleFractions[i]) > 0.5)
        selected[i].push_back(static_cast<int>(a));
    }
  }
  return selected;
}

// Returns indices into counts.pileups, not into this object's records. If counts has positions 100
// and 300, a selected site at 200 moves the cursor to 300 without a match, and a following site at
// 300 still matches.
std::vector<int> ContaminationModel::Contamination::matchSites(const std::vector<std::vector<int>>& selected,
                                                               const Contamination& counts) const {
  std::vector<int> out;
  const Records& t = counts.pileups;
  size_t cursor = 0;
  // Both lists are in genome order; contigs appear in the same order in both
  // (reference order), so a contig change only moves the cursor forward.
  for (size_t i = 0; i < selected.size(); ++i) {
    for (int a : selected[i]) {
      const PileupRecord& g = segmentation.segmentList[i][a];
      size_t k = cursor;
      while (k < t.size() && !(t[k].contig == g.contig && t[k].position >= g.position)) ++k;
      // A contig T lacks: leave the cursor where it was.
      if (k == t.size()) continue;
      cursor = k;
      if (t[k].position == g.position) out.push_back(static_cast<int>(k));
    }
  }
  return out;
}

// This object supplies genotypes and segments, so fitSegments has to run first; counts supplies
// the reads and error rate. Passes from 0.4 down to 0.28 use hom-alt sites, 0.24 uses hom-ref
// sites, and those below 0.2 use low alt fractions in counts itself. If no pass is precise enough,
// the last values stand.
void ContaminationModel::Contamination::estimate(const Contamination& counts) {
  if (pileups.empty() || counts.pileups.empty()) return;
  error = 1;
  double f = 0;
  const Records& t = counts.pileups;
  for (double e = 0.4; e >= 0; e -= 0.04) {
    const bool homAlt = e > 0.25;
    std::vector<int> sites;
    if (e > 0.2) {
      sites = matchSites(selectGenotypeSites(homAlt ? 3 : 0, e), counts);
    } else {
      std::vector<double> fractions;
      for (const PileupRecord& r : t) {
        const double x = altFraction(r);
        if (x < 0.15) fractions.push_back(x);
      }
      // Unlike the empty-sites case below, this keeps the estimate of the previous pass.
      if (fractions.empty()) continue;
      std::sort(fractions.begin(), fractions.end());
      const size_t k = fractions.size();
      // The cut-off is the 90th percentile but at least 0.1: a percentile of 0.12 trims sites
      // above 0.12, while 0.04 still admits sites up to 0.1.
      const double w = std::max(fractions[std::min(k - 1, static_cast<size_t>(std::floor(0.9 * k)))], 0.1);
      for (size_t i = 0; i < t.size(); ++i) {
        const double x = altFraction(t[i]);
        if (x < 0.15 && x <= w) sites.push_back(static_cast<int>(i));
      }
    }
    if (sites.empty()) {
      error = 1;
      f = 0;
      continue;
    }
    int64_t n = 0, x = 0;
    double d = 0;
    for (int i : sites) {
      const PileupRecord& r = t[i];
      n += r.depth;
      x += homAlt ? r.ref_count : r.alt_count;
      // d is the number of foreign-allele reads expected if the sample were entirely contaminant.
      d += r.depth * (homAlt ? 1 - r.allele_frequency : r.allele_frequency);
    }
    const double expected = std::round(static_cast<double>(n) * counts.errorRate / 3);
    // With n = 1000, an error rate of 0.003, x = 11 and d = 200, one read is put down to error and
    // f = 10 / 200 = 0.05. The floor at 0 covers sites with fewer foreign reads than errors
    // predict.
    f = std::max(static_cast<double>(x) - expected, 0.0) / d;
    double v = 0;
    for (int i : sites) {
      // Here q is the frequency of the sample's own allele, the complement of the one weighted in
      // d.
      const double q = homAlt ? t[i].allele_frequency : 1 - t[i].allele_frequency;
      const double nn = t[i].depth;
      v += (q * nn * f + 1 - f) * ((1 - q) * nn * f);
    }
    error = std::sqrt(v) / d;
    // At f = 0.05 the error must be below 0.011. When f is 0 the variance is 0 as well, so the
    // loop stops at once.
    if (error < 0.2 * f + 0.001) break;
  }
  // Stored only after the loop, because selectGenotypeSites reads the fitted contamination on
  // earlier passes.
  contamination = f;
}
