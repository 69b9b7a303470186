// Panel creation: the SVD wrapper's cases, the cases of the target factors,
// filters and eigen-sample choice, and the whole chain on F-cov's normals
// against its numpy transcription (data/pon_oracle.txt from
// data/make_pon_oracle.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/coverage_table.h"
#include "algo/copynumber/panel_of_normals.h"
#include "algo/copynumber/pon_create.h"
#include "algo/copynumber/svd_matrix.h"
#include "algo/copynumber/tangent.h"
#include "algo/copynumber/order_stats.h"
#include "base/exception.h"
#include "test_paths.h"

namespace {

// A targets x samples matrix of the rows given, with targets t0, t1, ...
struct Fixture {
  // Builds one record per row, 50 wide and starting at multiples of 100, so t2 covers 200 to 250.
  // The column count comes from the first row, so the other rows must be at least as long; no rows
  // at all gives a 0 x 0 matrix.
  explicit Fixture(const std::vector<std::vector<double>>& rows) {
    const int r = static_cast<int>(rows.size()), c = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    m = std::make_unique<TargetWeightMatrix>(r, c);
    for (int i = 0; i < r; ++i) {
      IntervalRecord& t = records.emplace_back();
      t.contig = "chr1";
      t.start = static_cast<uint32_t>(100 * i);
      t.end = t.start + 50;
      t.name = "t" + std::to_string(i);
      for (int j = 0; j < c; ++j) m->set(i, j, rows[static_cast<size_t>(i)][static_cast<size_t>(j)]);
    }
    for (int j = 0; j < c; ++j) names.push_back("s" + std::to_string(j));
    // The matrix stores plain pointers to the records and to the characters of the names, so they
    // are taken only once both lists are complete.
    for (const IntervalRecord& t : records) m->targets.push_back(&t);
    for (const std::string& n : names) m->sampleNames.push_back(n.c_str());
  }
  // These own what the matrix points to, and so must live as long as its users. A deque keeps its
  // elements in place while it grows at the end; a vector would move them.
  std::deque<IntervalRecord> records;
  std::deque<std::string> names;
  std::unique_ptr<TargetWeightMatrix> m;
};

// Runs f and returns what it wrote to stderr. On an exception the capture is ended before
// rethrowing, because gtest allows only one stderr capture at a time and the next call would
// abort.
std::string quiet(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  try {
    f();
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  return testing::internal::GetCapturedStderr();
}

TEST(SvdMatrix, PseudoInverseCasesAndJobLetters) {
  struct Case {
    int m, n;
    std::vector<double> a;  // column-major
  };
  // diag(2, 4) and a 3 x 2 matrix of full rank.
  for (const Case& c : {Case{2, 2, {2, 0, 0, 4}}, Case{3, 2, {1, 2, 3, 4, 5, 7}}}) {
    svdMatrix s(c.m, c.n);
    // A working copy, so that it can be compared with the untouched c.a after the decomposition.
    std::vector<double> a = c.a;
    ASSERT_TRUE(s.compute(a.data(), 'S', 'S', true));
    EXPECT_EQ(a, c.a) << "copyInput keeps the input";
    ASSERT_TRUE(s.pseudoInverseCompute());
    // pinv (n x m) times A (m x n) is the n x n identity.
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < c.n; ++j) {
        double sum = 0;
        // Both arrays are column-major but with different column lengths: element (i, l) of the n
        // x m pseudo-inverse is at i + l * n, and (l, j) of the m x n input is at l + j * m.
        for (int l = 0; l < c.m; ++l) sum += s.pseudoInverse[i + l * c.n] * c.a[l + j * c.m];
        EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12) << c.m << "x" << c.n << " (" << i << ", " << j << ")";
      }
    // Only the diagonal case has m == 2. Its inverse is diag(1/2, 1/4), whose second diagonal
    // element is at index 3.
    if (c.m == 2) {
      EXPECT_NEAR(s.pseudoInverse[0], 0.5, 1e-15);
      EXPECT_NEAR(s.pseudoInverse[3], 0.25, 1e-15);
      EXPECT_NEAR(s.pseudoInverse[1], 0.0, 1e-15);
    }
  }
  svdMatrix s(2, 2);
  std::vector<double> a{2, 0, 0, 4};
  // 'A' is refused for either side. Without copyInput a LAPACK run could overwrite a, so the
  // unchanged array shows that the refusal comes first.
  EXPECT_FALSE(s.compute(a.data(), 'A', 'S', false));
  EXPECT_FALSE(s.compute(a.data(), 'S', 'A', false));
  EXPECT_EQ(a, (std::vector<double>{2, 0, 0, 4})) << "LAPACK not called";
  // 'N' asks for singular values only, so the decomposition succeeds while both products that need
  // singular vectors must report failure.
  ASSERT_TRUE(s.compute(a.data(), 'N', 'N', false));
  EXPECT_FALSE(s.pseudoInverseCompute()) << "no vectors";
  EXPECT_FALSE(s.lowRank(1)) << "no left vectors";
}

TEST(SvdMatrix, LowRankChoosesFromTheMean) {
  // Singular values 10, 5, 1, 0.5 (mean 4.125, threshold 2.8875).
  svdMatrix s(4, 4);
  std::vector<double> a(16, 0.0);
  const double d[] = {10, 5, 1, 0.5};
  // Step 5 walks the diagonal of a column-major 4 x 4 matrix: i + 4 * i.
  for (int i = 0; i < 4; ++i) a[static_cast<size_t>(i * 5)] = d[i];
  ASSERT_TRUE(s.compute(a.data(), 'S', 'S', false));
  // Both 0 and -1 leave the choice to the mean rule: 10 and 5 lie above 2.8875, 1 and 0.5 do not,
  // hence rank 2. A wish of 7 is cut to the 4 values present, and 3 is taken as it is.
  for (auto [wanted, rank] : {std::pair{0, 2}, {-1, 2}, {7, 4}, {3, 3}}) {
    ASSERT_TRUE(s.lowRank(wanted));
    EXPECT_EQ(s.rank, rank) << "wanted " << wanted;
  }
  ASSERT_TRUE(s.lowRank(2));
  // Singular vectors are determined only up to sign, so magnitudes are compared.
  EXPECT_NEAR(std::fabs(s.lowRankProduct[0]), 10, 1e-12) << "U(0, 0) * S[0]";
  EXPECT_NEAR(std::fabs(s.lowRankProduct[4 + 1]), 5, 1e-12) << "U(1, 1) * S[1]";
}

TEST(PanelCreation, TargetFactorRoundingAndThreshold) {
  // Medians 1 .. 7 at the default 25: threshold 2 (position 2), so only the
  // target with median 1 goes; the rows are divided by their medians.
  std::vector<std::vector<double>> rows;
  // The doubled last value leaves the row's median at i but makes the division visible: row {2, 2,
  // 4} becomes {1, 1, 2}.
  for (int i = 1; i <= 7; ++i) rows.push_back({double(i), double(i), double(i) * 2});
  Fixture f(rows);
  std::string said = quiet([&] {
    // The call changes the matrix in place and returns the medians of the kept targets only, so
    // factors and remaining rows correspond by index.
    const auto factors = computeTargetFactors(*f.m, 25);
    EXPECT_EQ(factors, (std::vector<double>{2, 3, 4, 5, 6, 7}));
  });
  EXPECT_NE(said.find("Removed 1 out of 7 targets with low medians below threshold 2.\n"), std::string::npos) << said;
  ASSERT_EQ(f.m->rows, 6);
  EXPECT_EQ(f.m->targets[0]->name, "t1");
  EXPECT_DOUBLE_EQ(f.m->get(0, 2), 2.0);

  // Percentile 0 keeps all four targets, so row 0 stays row 0. Its values are rounded to four
  // significant digits before the median is taken, and its zero counts towards that median.
  Fixture g({{0.000123456, 2.71828, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
  quiet([&] { computeTargetFactors(*g.m, 0); });
  // Row 0's median is (0.0001235 + 1) / 2 after rounding.
  const double med = (0.0001235 + 1) / 2;
  EXPECT_DOUBLE_EQ(g.m->get(0, 0), 0.0001235 / med);
  EXPECT_DOUBLE_EQ(g.m->get(0, 1), 2.718 / med);
  EXPECT_EQ(g.m->get(0, 2), 0.0);
}

TEST(PanelCreation, FilterCases) {
  // 40 targets at 2 %: a sample may hold one zero (limit ceil(0.8) = 1); a
  // sample with two zeros goes.
  std::vector<std::vector<double>> rows(40, std::vector<double>(5, 1.0));
  // The values run from 1.00 to 1.10 and are never 0, so the zeros set below are the only ones.
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 5; ++c) rows[size_t(r)][size_t(c)] = 1.0 + 0.01 * ((r * 7 + c * 3) % 11);
  rows[3][0] = 0;
  rows[4][1] = 0;
  rows[9][1] = 0;
  Fixture f(rows);
  std::string said = quiet([&] { filterAndNormalize(*f.m, 2, 100, 0, 0); });
  EXPECT_NE(said.find("Removed 1 out of 5 samples with too many zeros (>1).\n"), std::string::npos) << said;
  // Sample s1 left with its two zeros before the imputation, so only the zero of s0 in row 3
  // remains to be filled.
  EXPECT_NE(said.find("Imputed 1 elements with row medians.\n"), std::string::npos) << said;
  ASSERT_EQ(f.m->cols, 4);
  EXPECT_STREQ(f.m->sampleNames[1], "s2");
  // After the log2 step the median of the column medians is 0.
  auto medians = f.m->getColumnMedians();
  EXPECT_NEAR(medianOf(medians, medians.size()), 0.0, 1e-12);
  // A row whose non-zero values are 3 and 5 gets 4 for its zero.
  Fixture g({{3, 5, 0}, {1, 1, 1}, {2, 2, 2}});
  // The line for each imputed element is expected at this debug level. The variable is global, so
  // it is set back for the tests that follow.
  cnvDebug = 2;
  said = quiet([&] { filterAndNormalize(*g.m, 100, 100, 0, 0); });
  cnvDebug = 0;
  EXPECT_NE(said.find("Set element (0, 2) 0 -> 4.\n"), std::string::npos) << said;

  // A row of zeros only (the zero limit reaching every sample) goes like the
  // other removed targets; no target at all left is an error.
  std::vector<std::vector<double>> z(6, std::vector<double>(3, 2.0));
  // Such a row has no non-zero value from which a median could be imputed.
  z[2] = {0, 0, 0};
  Fixture h(z);
  said = quiet([&] { filterAndNormalize(*h.m, 100, 100, 0, 0); });
  EXPECT_NE(said.find("Removed 1 out of 6 targets without any non-zero value.\n"), std::string::npos) << said;
  EXPECT_EQ(h.m->rows, 5);
  Fixture empty({{0, 0, 0}});
  try {
    quiet([&] { filterAndNormalize(*empty.m, 100, 100, 0, 0); });
    FAIL() << "no target left";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "All target probes are removed. Cannot perform CNV PoN creation. Exiting.");
  }
  // At 0 % a sample may hold no zero: s0 with three goes, s1 stays, and the call must not throw.
  Fixture zeros({{0, 1}, {0, 1}, {0, 1}});
  try {
    quiet([&] { filterAndNormalize(*zeros.m, 0, 100, 0, 0); });
  } catch (const RuntimeError& e) {
    FAIL() << e.what();
  }
  EXPECT_EQ(zeros.m->cols, 1);
}

TEST(PanelCreation, EigenSampleCount) {
  // 10 samples: 50 wanted gives 10; -1 takes the mean rule.
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < 12; ++r) {
    rows.emplace_back();
    for (int c = 0; c < 10; ++c) rows.back().push_back(std::sin(r * 1.3 + c * 0.7) + 0.1 * ((r * c) % 5));
  }
  Fixture f(rows);
  // A wish above the sample count is cut to it, and a smaller one is used directly. The count k
  // sets the columns of the reduced panel and the rows of its pseudo-inverse, while the full
  // pseudo-inverse keeps one row per sample.
  for (auto [wanted, k] : {std::pair{50, 10}, {3, 3}}) {
    auto panel = createPanel(*f.m, wanted);
    EXPECT_EQ(panel->numEigenSamples, k);
    EXPECT_EQ(panel->numTargets, 12);
    EXPECT_EQ(panel->numSamples, 10);
    EXPECT_EQ(panel->numSingularValues, 10);
    EXPECT_EQ(panel->reducedPon->rows, 12);
    EXPECT_EQ(panel->reducedPon->cols, k);
    EXPECT_EQ(panel->reducedPonPinv->rows, k);
    EXPECT_EQ(panel->logNormalsPinv->rows, 10);
    // The panel lists the same record pointers as the matrix and does not own them, so the fixture
    // must outlive it.
    EXPECT_EQ(panel->rawTargets, f.m->targets);
    EXPECT_FALSE(panel->ownsData);
    EXPECT_EQ(panel->version, 6.0);
  }
  Fixture zero({{0, 0}, {0, 0}, {0, 0}});
  try {
    createPanel(*zero.m, -1);
    FAIL() << "a zero matrix";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Failed to perform SVD on the target coverage matrix.");
  }
}

TEST(PanelCreation, SampleFractions) {
  Fixture f({{1, 0}, {3, 0}});
  EXPECT_THROW(toSampleFractions(*f.m), InvalidArgument) << "s1 has no reads";
  // Column s0 sums to 4, giving 1/4. The total of s1 is 2^24 + 1, the first whole number a float
  // cannot hold, so its fraction comes out just above 1.
  Fixture g({{1, 16777217}, {3, 0}});
  toSampleFractions(*g.m);
  EXPECT_DOUBLE_EQ(g.m->get(0, 0), 0.25);
  // 16777217 rounds to 16777216 in single precision.
  EXPECT_DOUBLE_EQ(g.m->get(0, 1), 16777217.0 / 16777216.0);
}

// --- F-cov against numpy ---------------------------------------------------------

struct Oracle {
  // Whole vectors by name, as against the single matrix elements with their positions in entries.
  std::map<std::string, std::vector<double>> lines;
  struct Entry {
    int row, col;
    double value;
  };
  std::map<std::string, std::vector<Entry>> entries;
};

// The first word of a line decides its form: three names take numbers up to the line's end, any
// other name takes one row, column and value. An unreadable file gives an empty result, on which
// the test's at("shape") throws.
Oracle readOracle() {
  Oracle o;
  std::ifstream in(QV_TEST_DATA + "/pon_oracle.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name;
    f >> name;
    if (name == "shape" || name == "rows_kept" || name == "singular") {
      for (double v; f >> v;) o.lines[name].push_back(v);
    } else {
      Oracle::Entry e{};
      f >> e.row >> e.col >> e.value;
      o.entries[name].push_back(e);
    }
  }
  return o;
}

// Largest magnitude in the matrix, used to scale the tolerance; 0 for an empty one.
double maxAbs(const Matrix& m) {
  double v = 0;
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) v = std::max(v, std::fabs(m.get(r, c)));
  return v;
}

TEST(PanelCreation, FCovEqualsNumpy) {
  const Oracle o = readOracle();
  ASSERT_EQ(o.lines.at("shape").size(), 5u);
  auto n = readCoverageTable(QV_TESTS_DIR + "/e2e/data/cnv/cov/normals.tsv", false);
  toSampleFractions(*n);
  std::vector<double> factors;
  std::unique_ptr<TargetWeightMatrix> c;
  std::unique_ptr<PanelOfNormals> panel;
  std::unique_ptr<TangentResult> t;
  quiet([&] {
    factors = computeTargetFactors(*n, 25);
    // Filtering works in place, so it gets a clone; n keeps all targets left by the factor step
    // and is itself compared below as "fnt".
    c = n->clone();
    filterAndNormalize(*c, 2, 5, 2.5, 0.1);
    panel = createPanel(*c, -1);
    auto m = n->clone();
    // The samples to be normalized must have the panel's targets in the panel's order, so this
    // second clone is cut to those that survived the filter.
    m->selectTargets(c->targets);
    t = tangentNormalize(*m, *panel);
  });
  const auto& shape = o.lines.at("shape");
  EXPECT_EQ(n->rows, shape[0]);
  EXPECT_EQ(n->cols, shape[1]);
  EXPECT_EQ(c->rows, shape[2]);
  EXPECT_EQ(c->cols, shape[3]);
  EXPECT_EQ(panel->numEigenSamples, shape[4]);
  const auto& kept = o.lines.at("rows_kept");
  ASSERT_EQ(kept.size(), size_t(c->rows));
  // rows_kept holds row numbers in n. The comparison is of pointers, since clones share the
  // records.
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(c->targets[i], n->targets[size_t(kept[i])]) << i;
  const auto& singular = o.lines.at("singular");
  ASSERT_EQ(panel->numSingularValues, int(singular.size()));
  // LAPACK returns singular values in descending order, so the tolerance is relative to the
  // largest.
  for (size_t i = 0; i < singular.size(); ++i)
    EXPECT_NEAR(panel->logNormalsSingularValues[i], singular[i], 1e-10 * singular[0]) << i;

  auto variances = rowVariances(*t->tangentNormalized, false);
  // One-column matrices let the two plain vectors pass through the same loop as the real matrices.
  RowMajorMatrix fv(int(factors.size()), 1), vv(c->rows, 1);
  for (size_t i = 0; i < factors.size(); ++i) fv.set(int(i), 0, factors[i]);
  for (int i = 0; i < c->rows; ++i) vv.set(i, 0, variances[size_t(i)]);
  // Each column of the reduced panel (row of its pinv) has LAPACK's sign:
  // the first entry met fixes it for the others.
  enum Sign { kNone, kColumn, kRow };
  const std::vector<std::tuple<const char*, const Matrix*, Sign>> checks{
      {"factors", &fv, kNone},
      {"variances", &vv, kNone},
      {"fnt", n.get(), kNone},
      {"log_normals", c.get(), kNone},
      {"pinv", panel->logNormalsPinv.get(), kNone},
      {"reduced", panel->reducedPon.get(), kColumn},
      {"reduced_pinv", panel->reducedPonPinv.get(), kRow},
      {"tangent", t->tangentNormalized.get(), kNone}};
  for (const auto& [name, m, sign] : checks) {
    const auto& want = o.entries.at(name);
    ASSERT_EQ(want.size(), 400u) << name;
    const double scale = maxAbs(*m);
    std::map<int, double> flip;
    for (const auto& e : want) {
      ASSERT_LT(e.row, m->rows) << name;
      ASSERT_LT(e.col, m->cols) << name;
      double got = m->get(e.row, e.col);
      if (sign != kNone) {
        // The index of the eigen-sample, which is the column in the reduced panel and the row in
        // its pseudo-inverse.
        const int axis = sign == kColumn ? e.col : e.row;
        auto it = flip.find(axis);
        // If the first entry met is -0.3 here and 0.3 in numpy, the factor is -1 for the whole
        // axis. Later entries must then agree under that same factor, so a sign error within one
        // vector still fails.
        if (it == flip.end()) it = flip.emplace(axis, (got < 0) == (e.value < 0) ? 1.0 : -1.0).first;
        got *= it->second;
      }
      EXPECT_NEAR(got, e.value, 1e-9 * scale) << name << " (" << e.row << ", " << e.col << ")";
    }
  }
}

}  // namespace
