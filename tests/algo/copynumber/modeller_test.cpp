// The copy-ratio and allele-fraction chains on simulated segments against the
// planted truth, and the modelling driver: repeatable fits, the merging of
// alike neighbours, and the segment and parameter files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/copynumber/acnv_modeller.h"
#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/allelic_fraction_modeller.h"
#include "algo/copynumber/copy_ratio_modeller.h"
#include "algo/copynumber/segments.h"
#include "base/exception.h"
#include "base/java_random.h"

namespace fs = std::filesystem;

namespace {

// Plants segments with known copy ratios and minor-allele fractions, simulates noisy targets and
// het sites for them, and checks that the chains and the merging driver recover what was planted.
// A list of blocks goes into Fixture, which builds the raw data, the objects that own it and joint
// segments pointing to those owners. A modeller is then initialised from the joint segments, run
// with a seeded generator and summarised, in that order. The Fixture has to stay alive while its
// segments are in use.
struct Planted {
  const char* contig;
  // 0 plants a segment without copy-ratio data.
  int targets;
  double mean;  // log2 copy ratio
  int sites;
  // The chance that a read at a site shows the minor allele; the planted values go up to 0.5.
  double maf;
};

// Targets of 100 b and het sites on each contig, one joint segment per
// planted block; copy ratios normal (sd) with a share of uniform outliers in
// [-3, 3], site counts binomial with either allele minor.
struct Fixture {
  // The random numbers all come from one generator, so the seed fixes the whole data set, and
  // adding or dropping a draw shifts every later value.
  Fixture(const std::vector<Planted>& blocks, unsigned seed, double sd = 0.2, double outliers = 0.0) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> noise(0, sd);
    std::uniform_real_distribution<double> unit(0, 1), wide(-3, 3);
    std::uniform_int_distribution<int> depth(60, 100);
    std::vector<SegmentProbe> probes;
    std::vector<double> values;
    std::vector<HetSiteCount> sites;
    std::string contig;
    int64_t pos = 0;
    for (const Planted& b : blocks) {
      // Positions restart at 1000 when the contig changes; blocks on the same contig follow each
      // other without a gap.
      if (b.contig != contig) contig = b.contig, pos = 1000;
      JointSegment j;
      j.contig = b.contig;
      j.start = static_cast<uint32_t>(pos);
      // The indices run on across contigs, and -1 marks a segment without such data. The end
      // indices set below are one past the last element.
      j.firstTarget = b.targets ? static_cast<int>(probes.size()) : -1;
      j.firstSite = b.sites ? static_cast<int>(sites.size()) : -1;
      // Targets and sites share one walk of 100 b per step, so site k lies in the middle of target
      // k. The longer list sets the segment's length; with neither, start and end are equal.
      for (int k = 0; k < std::max(b.targets, b.sites); ++k, pos += 100) {
        if (k < b.targets) {
          probes.push_back({b.contig, pos, pos + 100});
          // With the default share of 0 the comparison is never true, as unit is at least 0, but
          // its draw is still used up.
          values.push_back(unit(g) < outliers ? wide(g) : b.mean + noise(g));
        }
        if (k < b.sites) {
          const int n = depth(g);
          const int minor = std::binomial_distribution<int>(n, b.maf)(g);
          // A coin toss decides which of the two counts is the minor one, so the modeller cannot
          // rely on a fixed side.
          const bool refMinor = unit(g) < 0.5;
          sites.push_back({b.contig, static_cast<uint32_t>(pos + 50), refMinor ? minor : n - minor,
                           refMinor ? n - minor : minor});
        }
      }
      j.end = static_cast<uint32_t>(pos);
      j.length = static_cast<int>(j.end - j.start);
      j.targetCount = b.targets;
      j.endTarget = b.targets ? j.firstTarget + b.targets : -1;
      j.siteCount = b.sites;
      j.endSite = b.sites ? j.firstSite + b.sites : -1;
      joint.push_back(j);
    }
    copyRatio = std::make_unique<Segments>(probes, values.data());
    model.setInputSites(sites);
    // The site indices above were taken in creation order, so they stay right only because the
    // blocks are planted in ascending position and sorting keeps that order.
    model.sortHetSites();
    model.buildSiteRecords();
    model.segmentSnpsOnce();
    for (JointSegment& j : joint) {
      // An owner is set only for the kind of data the segment has. These are plain pointers to
      // objects inside the fixture.
      if (j.targetCount) j.crOwner = copyRatio.get();
      if (j.siteCount) j.afOwner = model.segmentation();
    }
  }
  std::unique_ptr<Segments> copyRatio;
  AllelicFraction model;
  std::vector<JointSegment> joint;
};

TEST(CopyRatioModeller, ChainFindsPlantedMeansVarianceAndOutliers) {
  std::vector<Planted> blocks;
  // The means run from -1 to 0.8 in steps of about 0.16, over three times the tolerance of 0.05
  // used below, so a neighbour's mean cannot pass for the right one.
  for (int k = 0; k < 12; ++k) blocks.push_back({"c1", 80, -1 + 1.8 * k / 11, 0, 0});
  Fixture f(blocks, 11, 0.2, 0.05);
  CopyRatioModeller m;
  m.initialize(f.joint);
  JavaUtil::Random r(42);
  // The first 50 of the 100 iterations are burn-in, which leaves 50 samples.
  m.run(r, 100, 50);
  ASSERT_EQ(m.varianceSamples().size(), 50u);
  const std::vector<PosteriorSummary> means = m.summarizeSegmentMeans(0.05);
  int good = 0;
  for (size_t k = 0; k < means.size(); ++k) {
    const double truth = blocks[k].mean;
    good += std::fabs(means[k].center - truth) < 0.05 && means[k].lower <= truth && truth <= means[k].upper;
  }
  // A 95% interval misses the truth now and then, so two of the twelve segments may fail.
  EXPECT_GE(good, 10);
  // The planted variance is 0.2 squared, 0.04, and 20% of it is allowed either way.
  EXPECT_NEAR(m.summarizeVariance(0.05).center, 0.04, 0.2 * 0.04);
  EXPECT_NEAR(m.summarizeOutlierProbability(0.05).center, 0.05, 0.03);
  for (double v : m.varianceSamples()) {
    EXPECT_GE(v, 1e-10);
    EXPECT_LE(v, 10 - 1e-10);
  }
}

TEST(CopyRatioModeller, EmptyAndSmallSegments) {
  // A segment without targets stays NaN; burn-in 0 and 1 record from
  // iteration 1 on.
  Fixture f({{"c1", 20, 0.0, 0, 0}, {"c1", 0, 0.0, 0, 0}, {"c1", 20, 1.0, 0, 0}}, 3);
  for (int burnin : {0, 1}) {
    CopyRatioModeller m;
    m.initialize(f.joint);
    JavaUtil::Random r(42);
    m.run(r, 10, burnin);
    // Iteration 0 is not recorded for either burn-in, so ten iterations give nine samples.
    ASSERT_EQ(m.meanSamples().size(), 9u);
    for (const std::vector<double>& means : m.meanSamples()) {
      EXPECT_TRUE(std::isnan(means[1]));
      EXPECT_FALSE(std::isnan(means[0]) || std::isnan(means[2]));
    }
    EXPECT_TRUE(std::isnan(m.summarizeSegmentMeans(0.05)[1].center));
  }
  // One-target segments have no variance: only the finite ones start it.
  Fixture single({{"c1", 1, 5.0, 0, 0}, {"c1", 30, 0.0, 0, 0}}, 4);
  CopyRatioModeller m;
  m.initialize(single.joint);
  // A single value has no sample variance, so the expected start is that of the second segment
  // alone, worked out here with divisor n - 1.
  std::vector<double> v = single.joint[1].crOwner ? m.values()[1] : std::vector<double>();
  double mean = 0, ss = 0;
  for (double x : v) mean += x / v.size();
  for (double x : v) ss += (x - mean) * (x - mean);
  EXPECT_NEAR(m.initialVariance(), ss / (v.size() - 1), 1e-12);
  EXPECT_TRUE(std::isfinite(m.varianceWidth()) && std::isfinite(m.meanWidth()));
  // None has a variance: that of all values together.
  Fixture ones({{"c1", 1, 0.0, 0, 0}, {"c1", 1, 1.0, 0, 0}}, 5, 0.0);
  m.initialize(ones.joint);
  // With sd 0 the values are exactly 0 and 1, and (0.25 + 0.25) / 1 = 0.5.
  EXPECT_DOUBLE_EQ(m.initialVariance(), 0.5);
  Fixture lone({{"c1", 1, 0.0, 0, 0}, {"c1", 0, 0.0, 0, 0}}, 6);
  // One value in total leaves nothing to take a variance from.
  EXPECT_THROW(m.initialize(lone.joint), InvalidArgument);
  // With no chain run, nothing was recorded.
  Fixture two({{"c1", 10, 0.0, 0, 0}}, 7);
  m.initialize(two.joint);
  JavaUtil::Random r(42);
  // The only iteration is number 0, so the summary finds no samples and throws.
  m.run(r, 1, 0);
  EXPECT_THROW(m.summarizeVariance(0.05), InvalidArgument);
}

TEST(AllelicFractionModeller, ChainFindsPlantedFractions) {
  const double mafs[] = {0.5, 0.3, 0.2, 0.1, 0.0, 0.4, 0.25, 0.45, 0.15, 0.35};
  std::vector<Planted> blocks;
  for (double maf : mafs) blocks.push_back({"c1", 0, 0, 60, maf});
  Fixture f(blocks, 21);
  f.model.segmentation()->resetSegments(f.joint);
  AllelicFractionModeller m;
  m.initialize(f.joint, &f.model);
  JavaUtil::Random r(42);
  m.run(r, 200, 100);
  ASSERT_EQ(m.fractionSamples().size(), 100u);
  const std::vector<PosteriorSummary> s = m.summarizeMinorFractions(0.05);
  // Every mode lies within 0.03; the intervals are as wide as the binomial
  // spread and hold the truth (0 within the lower margin) for most segments.
  int inside = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    EXPECT_NEAR(s[k].center, mafs[k], 0.03) << k;
    // Draws stay at least 1e-10 above 0, so a planted 0 needs the small margin at the lower end.
    // At the upper end draws stop at 0.5 - 1e-10, and an interval bounded by draws ends just short
    // of the planted 0.5; the count of 7 leaves room for that.
    inside += s[k].lower <= mafs[k] + 1e-3 && mafs[k] <= s[k].upper;
    for (const std::vector<double>& fr : m.fractionSamples()) {
      EXPECT_GE(fr[k], 1e-10);
      EXPECT_LE(fr[k], 0.5 - 1e-10);
    }
  }
  EXPECT_GE(inside, 7);
  // The sampling ranges are 0 to 5 for the mean bias and 0 to 0.1 for the outlier probability,
  // each narrowed by 1e-10 at both ends.
  for (double mu : m.meanBiasSamples()) EXPECT_TRUE(mu >= 1e-10 && mu <= 5 - 1e-10);
  for (double pi : m.outlierProbabilitySamples()) EXPECT_TRUE(pi >= 1e-10 && pi <= 0.1 - 1e-10);
}

TEST(AllelicFractionModeller, PosteriorWidth) {
  // The width is the square root of -1 over the second derivative of the log density, which is -1
  // / 0.09 here and gives 0.3. Where the curve is not concave, a tenth of |x| is used: 0.2 for x =
  // -2 and 0.05 for x = 0.5.
  EXPECT_NEAR(posteriorWidth([](double x) { return -x * x / (2 * 0.09); }, 1.0), 0.3, 1e-3);
  EXPECT_DOUBLE_EQ(posteriorWidth([](double x) { return x * x; }, -2.0), 0.2);  // convex
  EXPECT_DOUBLE_EQ(posteriorWidth([](double) { return 1.0; }, 0.5), 0.05);       // flat
  EXPECT_EQ(posteriorWidth([](double x) { return -x * x; }, 0.0), 0.0);           // x = 0: NaN difference
}

// c1: three alike blocks and a different one; c2: one like c1's first,
// without sites.
std::vector<Planted> driverBlocks() {
  // The fourth block differs in both copy ratio and fraction, so neither kind of data speaks for
  // joining it to its neighbour.
  return {{"c1", 30, 0.0, 30, 0.5},
          {"c1", 30, 0.0, 30, 0.5},
          {"c1", 30, 0.0, 30, 0.5},
          {"c1", 30, 0.8, 30, 1.0 / 3},
          {"c2", 30, 0.0, 0, 0.5}};
}

// Compares the bytes rather than the numbers, so NaN summaries of segments without data can match.
// This suits a type made up of plain doubles; padding or pointers in it would be compared as well.
bool sameSummaries(const std::vector<PosteriorSummary>& a, const std::vector<PosteriorSummary>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::memcmp(&a[k], &b[k], sizeof a[k]) != 0) return false;
  return true;
}

TEST(ACNVModeller, RepeatableFitsAndMerging) {
  Fixture f(driverBlocks(), 31);
  ACNVModeller m(f.joint, &f.model, 100, 50, 200, 100);
  m.firstFit();
  // These are copies, to be held against the results of the second fit.
  const std::vector<PosteriorSummary> cr = m.copyRatioSummaries(), af = m.alleleFractionSummaries();
  ASSERT_EQ(cr.size(), 5u);
  m.fit();
  // A repeat on unchanged segments has to agree to the last bit, so a fit cannot carry on from the
  // random state the previous one ended in.
  EXPECT_TRUE(sameSummaries(cr, m.copyRatioSummaries()));
  EXPECT_TRUE(sameSummaries(af, m.alleleFractionSummaries()));
  EXPECT_TRUE(std::isnan(af[4].center));
  // At factor 0 defined centres would have to coincide, so no neighbours are joined.
  m.mergeSimilarSegments(0, 0);
  EXPECT_EQ(m.segments().size(), 5u);
  // The three alike blocks become one in a single pass; c2 stays apart.
  m.mergeSimilarSegments(2, 2);
  ASSERT_EQ(m.segments().size(), 3u);
  // Three blocks of 30 targets and 30 sites add up to 90 of each.
  EXPECT_EQ(m.segments()[0].targetCount, 90);
  EXPECT_EQ(m.segments()[0].siteCount, 90);
  EXPECT_EQ(m.segments()[2].contig, "c2");
  m.fit();
  EXPECT_EQ(m.copyRatioSummaries().size(), 3u);

  ACNVModeller empty({}, &f.model, 100, 50, 200, 100);
  empty.mergeSimilarSegments(2, 2);
  EXPECT_TRUE(empty.segments().empty());
}

TEST(ACNVModeller, MergingIterationsAndRefits) {
  // (iterations, resample after, fits including the first, segments): the
  // first pass merges c1's three alike blocks, the second finds nothing more.
  struct Case {
    int iterations, resampleAfter, fits;
    size_t segments;
  };
  // With {2, 1} each of two passes is followed by a fit, which makes 3 with the first. With {2, 0}
  // there is one refit in all, hence 2. Zero or negative iterations leave the first fit and the
  // five segments as they are.
  const Case cases[] = {{0, 1, 1, 5}, {-1, 1, 1, 5}, {2, 1, 3, 3}, {2, 0, 2, 3}, {1, 0, 2, 3}, {3, 2, 2, 3}};
  Fixture f(driverBlocks(), 31);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.iterations) + " " + std::to_string(c.resampleAfter));
    // Each case gets its own modeller and starts from the five planted segments, so merges do not
    // carry over.
    ACNVModeller m(f.joint, &f.model, 100, 50, 200, 100);
    m.firstFit();
    mergeSimilarAndRefit(m, 2, 2, c.iterations, c.resampleAfter);
    EXPECT_EQ(m.fitCount(), c.fits);
    EXPECT_EQ(m.segments().size(), c.segments);
  }
}

std::vector<std::vector<std::string>> readTable(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    // Splitting this way yields no field after a trailing tab, so an empty last column would show
    // up as a row that is one field short.
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

TEST(ACNVModeller, WritesSegmentAndParameterFiles) {
  // The process id keeps parallel runs apart; the directory is cleared first in case an earlier
  // run with the same id left files behind.
  const fs::path dir = fs::temp_directory_path() / ("acnv_modeller_test_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Fixture f(driverBlocks(), 41);
  ACNVModeller m(f.joint, &f.model, 60, 30, 60, 30);
  m.firstFit();
  m.writeResults((dir / "pre").string(), "TU");
  const auto seg = readTable(dir / "pre.seg");
  // One header line and five segments.
  ASSERT_EQ(seg.size(), 6u);
  EXPECT_EQ(seg[0][0], "Sample");
  EXPECT_EQ(seg[0][29], "MAF_Post_90");
  for (const auto& row : seg) EXPECT_EQ(row.size(), 30u);
  EXPECT_EQ(seg[1][0], "TU");
  EXPECT_EQ(seg[1][2], "1000");
  EXPECT_EQ(seg[1][4], "30");
  EXPECT_EQ(seg[5][1], "c2");
  EXPECT_EQ(seg[5][5], "0");
  // The twelve columns from 18 to 29 hold centre, bounds and nine deciles of the allele fraction.
  // The segment on c2 has no sites, so they are written as "nan".
  EXPECT_EQ(seg[5][18], "nan");
  EXPECT_EQ(seg[5][29], "nan");
  const auto af = readTable(dir / "pre.af.param");
  const auto crp = readTable(dir / "pre.cr.param");
  ASSERT_EQ(af.size(), 4u);
  ASSERT_EQ(crp.size(), 3u);
  // A parameter row is a name followed by the same twelve summary numbers.
  for (const auto& row : af) EXPECT_EQ(row.size(), 13u);
  for (const auto& row : crp) EXPECT_EQ(row.size(), 13u);
  EXPECT_EQ(af[0][12], "Post_90");
  EXPECT_EQ(af[1][0], "MEAN_BIAS");
  EXPECT_EQ(af[2][0], "BIAS_VARIANCE");
  EXPECT_EQ(af[3][0], "OUTLIER_PROBABILITY");
  EXPECT_EQ(crp[1][0], "VARIANCE");
  EXPECT_EQ(crp[2][0], "OUTLIER_PROBABILITY");
  // A prefix in a missing directory names the ".seg" path and leaves nothing.
  const std::string missing = (dir / "none" / "pre").string();
  try {
    m.writeResults(missing, "TU");
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), ("Failed to open file " + missing + ".seg").c_str());
  }
  // The three entries are the files of the successful call; the failed one added nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
  fs::remove_all(dir);
}

TEST(ACNVModeller, UnchangedChainsAreNamed) {
  const double nan = std::nan("");
  const std::vector<std::pair<std::string, std::vector<double>>> chains{
      {"moves", {0.1, 0.2, 0.1}},
      {"stuck", {0.5, 0.5, 0.5}},
      {"one sample", {0.3}},
      {"none", {}},
      {"stuck at zero", {0, 0}},
      {"nan", {nan, nan}},
      {"held at a bound, moving in its last digits", {0.0138932731416488, 0.0138932731416489, 0.0138932731416488}},
      {"small but real moves", {1e-6, 2e-6}},
  };
  // A chain is named when its values do not move beyond rounding: steps of 1e-16 on 0.0139 count
  // as standing still, a step from 1e-6 to 2e-6 does not. Chains with fewer than two samples
  // cannot show a move and are left out, as is the one made of NaN.
  EXPECT_EQ(unchangedChains(chains),
            (std::vector<std::string>{"stuck", "stuck at zero", "held at a bound, moving in its last digits"}));
}

}  // namespace
