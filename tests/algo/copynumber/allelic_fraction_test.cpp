// The allele-fraction model against make_af_oracle.py (numpy/scipy): the
// site likelihood, the saddle-point segment likelihood (its transcription,
// and the bias integrated by quad), the count-based fractions, the per-site
// estimates, the fit on sites simulated from the model; the site sorting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/joint_segment.h"
#include "test_paths.h"

namespace {

std::string dataPath(const std::string& name) { return QV_TESTS_DIR + "/algo/copynumber/data/" + name; }

// Picks the oracle lines that start with the tag and drops the tag and the separator after it. A
// file that can't be opened gives an empty vector, not an error, so callers that need data must
// check the size.
std::vector<std::string> oracleLines(char tag) {
  std::ifstream in(dataPath("af_oracle.txt"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == tag) out.push_back(line.substr(2));
  return out;
}

// A model over the given (other, reference) counts on contig c1, positions
// 0, 1, ..., with one segment per range of sizes (a size 0: no sites).
void buildModel(AllelicFraction& model, const std::vector<std::pair<int, int>>& counts, const std::vector<int>& sizes) {
  // The pairs hold (other, reference), but the site takes the reference count first, hence second
  // before first below.
  std::vector<HetSiteCount> sites;
  for (size_t k = 0; k < counts.size(); ++k)
    sites.push_back({"c1", static_cast<uint32_t>(k), counts[k].second, counts[k].first});
  model.setInputSites(sites);
  model.sortHetSites();
  model.buildSiteRecords();
  model.segmentSnpsOnce();
  std::vector<JointSegment> joint;
  int at = 0;
  for (int n : sizes) {
    // Site ranges are half-open: sizes {200, 200} give 0 to 200 and 200 to 400. A segment of size
    // 0 keeps the default range and leaves the running offset where it is.
    JointSegment j;
    j.contig = "c1";
    if (n > 0) {
      j.firstSite = at;
      j.endSite = at + n;
      j.siteCount = n;
    }
    at += n;
    joint.push_back(j);
  }
  // Replaces the segments with the requested ones, so that the tests choose the boundaries
  // themselves instead of depending on where the segmentation would cut.
  model.segmentation()->resetSegments(joint);
}

// The tolerance is relative for large expected values and absolute below magnitude 1: with 1e-12,
// an expected -200 allows 2e-10 and an expected 0.5 allows 1e-12. Without the floor of 1, values
// close to zero would demand an almost exact match.
bool near(double a, double b, double relative) { return std::fabs(a - b) <= relative * std::max(1.0, std::fabs(b)); }

TEST(AllelicFraction, SiteLikelihood) {
  // lambda = 1: ln(f^o (1 - f)^r + (1 - f)^o f^r).
  const struct {
    int o, r;
    double f;
  } plain[] = {{3, 7, 0.3}, {0, 0, 0.2}, {10, 10, 0.5}, {25, 0, 0.05}, {1, 40, 0.45}, {60, 55, 0.33}};
  for (const auto& c : plain) {
    // Raw powers are usable because the counts are small enough not to underflow. For the case
    // without reads both products are 1, so the expected value is ln 2.
    const double direct =
        std::log(std::pow(c.f, c.o) * std::pow(1 - c.f, c.r) + std::pow(1 - c.f, c.o) * std::pow(c.f, c.r));
    EXPECT_NEAR(hetSiteLogLikelihood(c.o, c.r, 1.0, c.f), direct, 1e-12) << c.o << " " << c.r << " " << c.f;
  }
  const auto lines = oracleLines('H');
  // Also catches an absent data file, which would otherwise leave the loop with nothing to check.
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& text : lines) {
    std::istringstream in(text);
    int o, r;
    double lam, f, want;
    in >> o >> r >> lam >> f >> want;
    EXPECT_TRUE(near(hetSiteLogLikelihood(o, r, lam, f), want, 1e-12)) << text;
  }
}

TEST(AllelicFraction, SegmentLikelihoodAgainstTranscriptionAndIntegral) {
  const auto lines = oracleLines('S');
  ASSERT_EQ(lines.size(), 21u);
  for (const std::string& text : lines) {
    std::istringstream in(text);
    int o, r;
    double mu, var, pi, f, transcribed, integrated;
    in >> o >> r >> mu >> var >> pi >> f >> transcribed >> integrated;
    AllelicFraction model;
    buildModel(model, {{o, r}}, {1});
    const double got = model.segmentLogLikelihood(0, mu, var, pi, f);
    EXPECT_TRUE(near(got, transcribed, 1e-12)) << text << " got " << got;
    // The saddle-point form is an approximation, so it is held to the integral only from 20 reads
    // on and only within 0.1, while the transcription of the same formula has to agree to 1e-12.
    if (o + r >= 20) {
      EXPECT_NEAR(got, integrated, 0.1) << text;
    }
  }
  for (const std::string& text : oracleLines('M')) {
    std::istringstream in(text);
    double mu, var, pi, f, want, initial;
    in >> mu >> var >> pi >> f >> want >> initial;
    std::vector<std::pair<int, int>> counts;
    // Each remaining token is a pair such as "12,30": stoi stops at the comma and yields 12, and
    // the substring after the comma yields 30.
    std::string pair;
    while (in >> pair) counts.push_back({std::stoi(pair), std::stoi(pair.substr(pair.find(',') + 1))});
    AllelicFraction model;
    // A segment without sites between two others contributes nothing.
    buildModel(model, counts, {static_cast<int>(counts.size()), 0});
    EXPECT_TRUE(near(model.segmentLogLikelihood(0, mu, var, pi, f), want, 1e-12)) << text;
    EXPECT_EQ(model.segmentLogLikelihood(1, mu, var, pi, f), 0.0);
    model.initialMinorFractions();
    ASSERT_EQ(model.minorFractions().size(), 2u);
    EXPECT_NEAR(model.minorFractions()[0], initial, 1e-12) << text;
    // A segment without sites has nothing to estimate from and starts at 0.5, the balanced
    // fraction.
    EXPECT_EQ(model.minorFractions()[1], 0.5);
    // The accessor returns a reference, so this sets the model's own fractions. The 0.3 belongs to
    // the empty segment and must not matter: the total has to equal the likelihood of segment 0
    // alone.
    model.minorFractions() = {f, 0.3};
    EXPECT_TRUE(near(model.logLikelihood(mu, var, pi), want, 1e-12));
  }
}

TEST(AllelicFraction, SiteEstimates) {
  for (const std::string& text : oracleLines('E')) {
    std::istringstream in(text);
    int o, r;
    double lam, want;
    in >> o >> r >> lam >> want;
    AllelicFraction model;
    buildModel(model, {{o, r}}, {1});
    const std::vector<double> got = model.siteEstimates(lam);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0], want, 2e-3) << text;
    EXPECT_GE(got[0], 1e-10);  // never 0: the log2 step would drop the site
  }
  // r = o starts at 0.5, the maximum; the cache serves the cache bias.
  AllelicFraction model;
  buildModel(model, {{12, 12}, {3, 9}}, {2});
  EXPECT_EQ(model.siteEstimates(1.0)[0], 0.5);
  EXPECT_EQ(model.siteEstimates(1.0 + 1e-9), model.estimateCache());
}

TEST(AllelicFraction, SortHetSites) {
  AllelicFraction model;
  model.setInputSites({{"chr2", 5, 3, 4},
                       {"chr2", 9, 0, 0},  // no reads: left out
                       {"chr10", 1, 5, 5},
                       {"chr2", 20, 6, 1},  // chr2's second run is kept, after its first
                       {"chr10", 7, 2, 2},
                       {"chr3", 4, INT32_MAX, INT32_MAX}});  // counts whose sum needs 64 bits: kept
  model.sortHetSites();
  // Names are kept in order of first appearance here, while the sorted list uses byte order, where
  // "chr10" comes before "chr2" because '1' is less than '2'.
  EXPECT_EQ(model.contigNames(), (std::vector<std::string>{"chr2", "chr10", "chr3"}));
  EXPECT_EQ(model.sortedContigNames(), (std::vector<std::string>{"chr10", "chr2", "chr3"}));
  std::vector<std::string> got;
  for (const HetSiteCount& s : model.sites()) got.push_back(s.contig + ":" + std::to_string(s.position));
  EXPECT_EQ(got, (std::vector<std::string>{"chr10:1", "chr10:7", "chr2:5", "chr2:20", "chr3:4"}));
  EXPECT_EQ(model.droppedSites(), 1);
  // Index 4 is chr3:4, whose two counts are both INT32_MAX. Equal counts must give 0.5 even though
  // their sum doesn't fit in 32 bits.
  EXPECT_EQ(model.siteEstimates(1.0)[4], 0.5);
  model.buildSiteRecords();
  ASSERT_EQ(model.siteRecords().size(), 5u);
  EXPECT_EQ(model.siteRecords()[2].name, "chr2_5");
  EXPECT_EQ(model.siteRecords()[2].contig, model.sites()[2].contig.c_str());
  // The end is one past the site: position 20 gives 21.
  EXPECT_EQ(model.siteRecords()[3].end, 21u);
}

// Sites simulated from the model (af_fit_sites.txt): four segments of 200
// sites at minor fractions 0.5, 1/3, 0.25 and 0.
TEST(AllelicFraction, FitRecoversSimulatedFractionsAndBias) {
  std::ifstream in(dataPath("af_fit_sites.txt"));
  ASSERT_TRUE(in);
  std::string header;
  std::getline(in, header);
  // The simulated mean bias is the last space-separated word of the header line.
  const double simulatedMean = std::stod(header.substr(header.rfind(' ') + 1));
  std::vector<std::pair<int, int>> counts;
  std::vector<double> truth;
  double f;
  int o, r;
  while (in >> f >> o >> r) {
    counts.push_back({o, r});
    // Adds a fraction only when it differs from the one before, which leaves one entry per segment
    // as long as the file groups its sites by fraction. Exact comparison works because the same
    // text parses to the same double.
    if (truth.empty() || truth.back() != f) truth.push_back(f);
  }
  // Must equal the sum of the four sizes passed below, since buildModel sets the segment ranges
  // from the sizes without looking at the number of sites.
  ASSERT_EQ(counts.size(), 800u);
  AllelicFraction model;
  buildModel(model, counts, {200, 200, 200, 200});
  const double logL = model.fit();
  EXPECT_TRUE(std::isfinite(logL));
  ASSERT_EQ(model.minorFractions().size(), 4u);
  std::printf("fitted fractions %.4f %.4f %.4f %.4f, mean bias %.4f (simulated %.4f), %d iterations\n",
              model.minorFractions()[0], model.minorFractions()[1], model.minorFractions()[2],
              model.minorFractions()[3], model.meanBias, simulatedMean, model.fitIterations());
  // Fractions are compared by position, so truth must list the segments in file order.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(model.minorFractions()[i], truth[i], 0.02) << i;
  EXPECT_NEAR(model.meanBias, simulatedMean, 0.05);
  EXPECT_GE(model.fitIterations(), 2);
  EXPECT_LE(model.fitIterations(), 50);
}

}  // namespace
