// The statistics of the strand-bias, rank-sum and inbreeding annotators
// against independent values computed once with scipy and exact rationals
// (data/make_reference_values.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "annotator_test_util.h"
#include "test_paths.h"

namespace annotator_test {
namespace {

std::string dataPath(const char* name) { return std::string(QV_TESTS_DIR) + "/algo/annotator/data/" + name; }

// Blank lines are dropped. A missing file fails the check here and returns an empty list, which
// then stops the calling test at its assertion on the number of cases.
std::vector<std::string> lines(const char* name) {
  std::ifstream in(dataPath(name));
  EXPECT_TRUE(in.good()) << dataPath(name);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Reads until the first text that is not an integer; an empty text gives an empty list.
std::vector<int> ints(const std::string& text) {
  std::istringstream in(text);
  std::vector<int> out;
  for (int v; in >> v;) out.push_back(v);
  return out;
}

TEST(ReferenceValues, FisherStrandBiasMatchesScipyOnScaledTables) {
  const std::vector<std::string> cases = lines("fisher_exact.txt");
  ASSERT_EQ(cases.size(), 500u);
  auto annotator = makeAnnotator<StrandBiasAnnotator>(kStrandBiasDescriptors, {"FS", "SOR"});
  int scaled = 0;
  for (const std::string& line : cases) {
    std::istringstream in(line);
    int t[4];
    double expected;
    in >> t[0] >> t[1] >> t[2] >> t[3] >> expected;
    // Counts tables whose total exceeds 400, twice the 200 passed to fisherExactTest. The check
    // after the loop demands more than 100 of them, so that the data keeps covering large tables.
    if (t[0] + t[1] + t[2] + t[3] > 400) ++scaled;
    // The test works on a copy because t is needed unchanged for the SB values below.
    int work[4] = {t[0], t[1], t[2], t[3]};
    const double fs = phredStrandBias(fisherExactTest(200, work));
    // The tolerance is absolute for expected values up to 1 and relative above, since phred scores
    // can grow large.
    EXPECT_NEAR(fs, expected, 1e-6 * std::max(1.0, expected)) << line;

    // The same table as the merged FORMAT SB of a joint-genotyping record.
    Site site("A", {"C"});
    VCFRecord record;
    // Adds the four cells one by one, in table order, to a single sample's SB field.
    for (int c : t) record.addFormatInt("S1", "SB", c);
    annotator->annotate(record, site.context());
    // The annotator prints three decimals, so half a unit of the last one, 0.0005, is allowed,
    // plus a little for binary rounding.
    EXPECT_NEAR(std::atof(info(record, "FS").c_str()), expected, 0.0005 + 1e-9) << line;
    // SB is input here and must be gone from the record afterwards.
    EXPECT_EQ(format(record, "S1", "SB"), "<absent>");
  }
  EXPECT_GT(scaled, 100);
}

TEST(ReferenceValues, OneSidedFisherMatchesScipyTails) {
  const std::vector<std::string> cases = lines("fisher_one_sided.txt");
  ASSERT_EQ(cases.size(), 500u);
  int scaled = 0;
  for (const std::string& line : cases) {
    std::istringstream in(line);
    int t[4];
    double expected;
    in >> t[0] >> t[1] >> t[2] >> t[3] >> expected;
    if (t[0] + t[1] + t[2] + t[3] > 400) ++scaled;
    // The expected value is the probability itself, not a phred score, so a fixed tolerance is
    // enough.
    EXPECT_NEAR(fisherExactTest(200, t, true), expected, 1e-9) << line;
  }
  EXPECT_GT(scaled, 100);
}

TEST(ReferenceValues, RankSumMatchesTieCorrectedMannWhitney) {
  const std::vector<std::string> cases = lines("rank_sum.txt");
  ASSERT_GT(cases.size(), 150u);
  auto annotator = makeAnnotator<RankSumAnnotator>(kRankSumDescriptors, {"AS_MQRankSum"});
  for (const std::string& line : cases) {
    // A line reads "ALT values;REF values;expected score", with the values separated by blanks.
    const size_t a = line.find(';'), b = line.rfind(';');
    const std::vector<int> alt = ints(line.substr(0, a));
    const std::vector<int> ref = ints(line.substr(a + 1, b - a - 1));
    const double expected = std::atof(line.c_str() + b + 1);
    EXPECT_NEAR(rankSumOfValues(-1, alt, ref), expected, 1e-8) << line;

    // The same values as the merged per-allele histograms of joint genotyping.
    auto histogram = [](const std::vector<int>& values) {
      std::string out;
      // Every value gets its own pair with count 1, so 30 30 becomes "30,1,30,1" and the annotator
      // has to merge repeated values itself.
      for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v) + ",1";
      return out;
    };
    Site site("A", {"C"});
    VCFRecord record;
    // The field order is REF, then ALT, the reverse of the arguments of rankSumOfValues.
    record.addInfof("AS_RAW_MQRankSum", "%s|%s", histogram(ref).c_str(), histogram(alt).c_str());
    annotator->annotate(record, site.context());
    EXPECT_NEAR(std::atof(info(record, "AS_MQRankSum").c_str()), expected, 0.0005 + 1e-9) << line;
    EXPECT_EQ(info(record, "AS_RAW_MQRankSum"), "<absent>");
  }
}

TEST(ReferenceValues, ExcessHetAndInbreedingMatchExactComputations) {
  const std::vector<std::string> cases = lines("excess_het.txt");
  ASSERT_EQ(cases.size(), 300u);
  auto annotator = makeAnnotator<InbreedingAnnotator>(kInbreedingDescriptors, {"InbreedingCoeff", "ExcessHet"});
  for (const std::string& line : cases) {
    std::istringstream in(line);
    int homRef, het, homVar;
    double excess;
    std::string icText;
    in >> homRef >> het >> homVar >> excess >> icText;
    // The file holds the phred-scaled p-value, so the probability is converted before the
    // comparison.
    EXPECT_NEAR(-10 * std::log10(excessHetPValue(homRef, het, homVar)), excess, 1e-8 * std::max(1.0, excess))
        << line;

    // Through the annotator: samples called with certainty.
    const int n = homRef + het + homVar;
    Site site("A", {"C"}, n);
    for (int s = 0; s < n; ++s) {
      // Samples are laid out in blocks by ALT count. With homRef = 2 and het = 1, samples 0 and 1
      // get 0, sample 2 gets 1 and the rest get 2.
      const int alts = s < homRef ? 0 : s < homRef + het ? 1 : 2;
      // Log10 likelihoods of the three genotypes: 0 for the true one and -30 for the others, so
      // rounding to whole genotypes loses practically nothing.
      std::vector<double> gl = {-30, -30, -30};
      gl[static_cast<size_t>(alts)] = 0;
      site.samples()[static_cast<size_t>(s)].likelihoods = gl;
      site.genotypeCounts.push_back({2 - alts, alts});
    }
    VCFRecord record;
    annotator->annotate(record, site.context());
    // Four decimals are compared here, hence half a unit of 0.00005.
    EXPECT_NEAR(std::atof(info(record, "ExcessHet").c_str()), excess, 0.00005 + 1e-9) << line;
    // The coefficient needs at least 10 samples; with fewer the key must be absent, as checked
    // below, while ExcessHet is expected for any number.
    if (n >= 10 && icText != "nan") {
      EXPECT_NEAR(std::atof(info(record, "InbreedingCoeff").c_str()), std::atof(icText.c_str()), 0.00005 + 1e-9)
          << line;
    }
    if (n < 10) {
      EXPECT_EQ(info(record, "InbreedingCoeff"), "<absent>") << line;
    }
  }
}

}  // namespace
}  // namespace annotator_test
