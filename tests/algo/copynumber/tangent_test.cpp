// Tangent normalization: the suspicious-sample blocks (a short contig
// joining the next, the five-row block, one flag per sample), the written
// tables, targets without coverage, and the effect on a normal left out of
// F-cov's panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/coverage_table.h"
#include "algo/copynumber/order_stats.h"
#include "algo/copynumber/panel_of_normals.h"
#include "algo/copynumber/pon_create.h"
#include "algo/copynumber/tangent.h"
#include "base/exception.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// A result whose tangent-normalized values are given (log2), targets on the
// contigs listed (one per row), samples s0, s1, ...
struct Blocks {
  Blocks(const std::vector<const char*>& contigs, const std::vector<std::vector<double>>& rows) {
    const int r = int(rows.size()), c = int(rows[0].size());
    result.tangentNormalized = std::make_unique<RowMajorMatrix>(r, c);
    result.input = std::make_unique<TargetWeightMatrix>(r, c);
    for (int i = 0; i < r; ++i) {
      IntervalRecord& t = records.emplace_back();
      t.contig = contigs[size_t(i)];
      t.start = 100 * uint32_t(i);
      t.end = t.start + 10;
      t.name = "t" + std::to_string(i);
      result.input->targets.push_back(&t);
      for (int j = 0; j < c; ++j) result.tangentNormalized->set(i, j, rows[size_t(i)][size_t(j)]);
    }
    for (int j = 0; j < c; ++j) names.push_back("s" + std::to_string(j));
    for (const std::string& n : names) result.input->sampleNames.push_back(n.c_str());
  }
  std::pair<std::vector<std::string>, std::string> flag() {
    testing::internal::CaptureStderr();
    auto flagged = findSuspiciousSamples(result);
    return {flagged, testing::internal::GetCapturedStderr()};
  }
  std::deque<IntervalRecord> records;
  std::deque<std::string> names;
  TangentResult result;
};

TEST(SuspiciousSamples, BlockCases) {
  const double up = std::log2(1.5);
  // Contig A of 3 targets, then B of 10: the first block is A's 3 and B's
  // first target, reported under A; s1 is high on exactly those 4 rows.
  {
    std::vector<const char*> contigs(13, "B");
    contigs[0] = contigs[1] = contigs[2] = "A";
    std::vector<std::vector<double>> rows(13, {0, 0, 0, 0});
    for (int i = 0; i < 4; ++i) rows[size_t(i)][1] = up;
    Blocks b(contigs, rows);
    auto [flagged, said] = b.flag();
    EXPECT_EQ(flagged, std::vector<std::string>{"s1"});
    EXPECT_EQ(said, "Sample #1 s1 is suspicious at contig A with partial median 0.5 larger than 0.12.\n");
  }
  // The 5-row block: the quarter medians take rows 0, 1, 2 and 3; row 4 only
  // enters the block median.
  for (int row : {4, 3}) {
    std::vector<std::vector<double>> rows(5, {0, 0, 0});
    rows[size_t(row)][2] = up;
    Blocks b(std::vector<const char*>(5, "C"), rows);
    auto [flagged, said] = b.flag();
    EXPECT_EQ(flagged.size(), row == 3 ? 1u : 0u) << "high at row " << row << ": " << said;
  }
  // A sample high on two contigs is flagged once, on the first; a deviation
  // of just under 0.12 is not flagged, of 0.12 it is.
  {
    std::vector<const char*> contigs{"A", "A", "A", "A", "B", "B", "B", "B"};
    std::vector<std::vector<double>> rows(8, {0, 0, 0, 0, 0});
    for (int i = 0; i < 8; ++i) rows[size_t(i)][0] = up;
    for (int i = 0; i < 4; ++i) rows[size_t(i)][3] = std::log2(1.119);
    for (int i = 4; i < 8; ++i) rows[size_t(i)][4] = std::log2(1.12);
    Blocks b(contigs, rows);
    auto [flagged, said] = b.flag();
    EXPECT_EQ(flagged, (std::vector<std::string>{"s0", "s4"})) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  }
  // Names and columns that disagree.
  Blocks b(std::vector<const char*>(4, "A"), std::vector<std::vector<double>>(4, {0, 0}));
  b.result.input->sampleNames.pop_back();
  EXPECT_THROW(findSuspiciousSamples(b.result), InvalidArgument);
}

// A panel of n targets whose reduced basis is the constant profile.
std::unique_ptr<PanelOfNormals> constantPanel(int n, const std::vector<const IntervalRecord*>& targets) {
  auto reduced = std::make_unique<double[]>(size_t(n));
  auto pinv = std::make_unique<double[]>(size_t(n));
  for (int i = 0; i < n; ++i) reduced[size_t(i)] = 1, pinv[size_t(i)] = 1.0 / n;
  return std::make_unique<PanelOfNormals>(n, 1, 0, 1, nullptr, nullptr, std::move(reduced), std::move(pinv), targets);
}

TEST(Tangent, ZerosAndTables) {
  Blocks b(std::vector<const char*>(5, "chr1"), std::vector<std::vector<double>>(5, {0, 0, 0}));
  TargetWeightMatrix cov(5, 3);
  cov.targets = b.result.input->targets;
  cov.sampleNames = b.result.input->sampleNames;
  const double col0[] = {10, 20, 0, 40, 30}, col1[] = {5, 5, 5, 5, 5};
  for (int r = 0; r < 5; ++r) cov.set(r, 0, col0[r]), cov.set(r, 1, col1[r]), cov.set(r, 2, 0);
  auto panel = constantPanel(5, cov.targets);
  auto t = tangentNormalize(cov, *panel);
  // Column 0: mean 20, log2 ratios -1, 0, floor, 1, log2(1.5); median 0.
  EXPECT_DOUBLE_EQ(t->preTangent->get(2, 0), -29.897352853986263);
  EXPECT_DOUBLE_EQ(t->preTangent->get(3, 0), 1.0);
  // The floor takes no part in the projection: beta = mean of the others / 5.
  const double beta = (-1 + 0 + 1 + std::log2(1.5)) / 5;
  EXPECT_NEAR(t->betaHats->get(0, 0), beta, 1e-15);
  EXPECT_NEAR(t->tangentNormalized->get(3, 0), 1 - beta, 1e-15);
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(t->tangentNormalized->get(r, 1), 0.0);
    EXPECT_TRUE(std::isnan(t->tangentNormalized->get(r, 2))) << "a sample without coverage is NaN";
  }
  EXPECT_EQ(cov.get(0, 0), 10) << "the input stays";
  EXPECT_EQ(columnMeans(cov), (std::vector<double>{20, 5, 0}));

  const fs::path dir = fs::temp_directory_path() / ("tangent_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string prefix = (dir / "x").string();
  writeTangentOutputs(*t, prefix);
  EXPECT_FALSE(fs::exists(prefix + ".betaHats.txt"));
  std::ifstream in(prefix + ".tn.tsv");
  std::string header, first, second;
  std::getline(in, header);
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(header, "contig\tstart\tstop\tname\ts0\ts1\ts2");
  EXPECT_EQ(first.substr(0, first.find("\t", 10) + 1).substr(0, 12), "chr1\t1\t10\tt0");
  EXPECT_EQ(second.substr(0, 16), "chr1\t101\t110\tt1\t") << "start 100 written 101";
  cnvDebug = 1;
  writeTangentOutputs(*t, prefix);
  cnvDebug = 0;
  EXPECT_TRUE(fs::exists(prefix + ".betaHats.txt"));
  EXPECT_TRUE(fs::exists(prefix + ".preTangent.txt"));
  fs::remove_all(dir);

  TargetWeightMatrix wrong(4, 1);
  EXPECT_THROW(tangentNormalize(wrong, *panel), InvalidArgument);
}

double mad(std::vector<double> v) {
  const double m = median(v.data(), v.size(), false);
  for (double& x : v) x = std::fabs(x - m);
  return median(v.data(), v.size(), false);
}

// n12 left out of F-cov's panel of n01-n11: its tangent-normalized ratios
// against its plain log2 ratios to the panel's target factors.
TEST(Tangent, LeftOutNormalGetsFlatter) {
  auto table = readCoverageTable(QV_TESTS_DIR + "/e2e/data/cnv/cov/normals.tsv", false);
  ASSERT_EQ(table->cols, 12);
  auto left = table->clone();
  for (int c = 0; c < 11; ++c) left->removeColumn(0);
  table->removeColumn(11);
  testing::internal::CaptureStderr();
  toSampleFractions(*table);
  const std::vector<double> factors = computeTargetFactors(*table, 25);
  auto c = table->clone();
  filterAndNormalize(*c, 2, 5, 2.5, 0.1);
  auto panel = createPanel(*c, -1);
  testing::internal::GetCapturedStderr();
  std::map<std::string, double> factorOf;
  for (int r = 0; r < table->rows; ++r) factorOf.emplace(table->targets[size_t(r)]->name, factors[size_t(r)]);
  toSampleFractions(*left);
  left->selectTargets(c->targets);
  std::vector<double> plain;
  for (int r = 0; r < left->rows; ++r) {
    left->set(r, 0, left->get(r, 0) / factorOf.at(left->targets[size_t(r)]->name));
    plain.push_back(std::log2(left->get(r, 0)));
  }
  auto t = tangentNormalize(*left, *panel);
  std::vector<double> tangent;
  for (int r = 0; r < left->rows; ++r) tangent.push_back(t->tangentNormalized->get(r, 0));
  const double before = mad(plain), after = mad(tangent);
  RecordProperty("mad_plain", std::to_string(before));
  RecordProperty("mad_tangent", std::to_string(after));
  EXPECT_LE(after, 0.8 * before) << "MAD " << after << " vs " << before;
}

}  // namespace
