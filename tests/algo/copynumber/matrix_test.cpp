// The copy-number matrices and order statistics: numpy as the oracle of
// median and percentile (data/order_stats.txt from data/make_order_stats.py),
// NaN pivots, the partition's checks, the median caches and the row and
// column edits of TargetWeightMatrix.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "algo/copynumber/matrix.h"
#include "algo/copynumber/order_stats.h"
#include "base/exception.h"
#include "test_paths.h"

namespace {

// Runs the order statistics and the matrix classes on small inputs and compares the results with
// stored or hand-worked values. The order-statistics cases look at values, at NaN handling and at
// whether the input is left alone or reordered, as the in-place flag asks. The matrix cases go
// from plain storage and arithmetic to TargetWeightMatrix, where one object is carried through a
// chain of edits. Each edit relies on the rows, columns and cached medians the step before left,
// so the order of those calls matters.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance is relative, with a floor of 1 on the scale, so an expected value near zero is
// compared absolutely. A NaN on either side makes the result false.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

TEST(OrderStats, MedianAndPercentileEqualNumpyWeibull) {
  std::ifstream in(QV_TEST_DATA + "/order_stats.txt");
  ASSERT_TRUE(in) << "order_stats.txt";
  std::string line;
  int arrays = 0, exact = 0, checks = 0;
  while (std::getline(in, line)) {
    // A line holds n, the n values, the expected median, and then pairs of a percentile and its
    // expected result up to the end of the line.
    std::istringstream f(line);
    size_t n;
    f >> n;
    std::vector<double> values(n);
    for (double& v : values) f >> v;
    const std::vector<double> before = values;
    double want;
    f >> want;
    double got = median(values.data(), n, false);
    EXPECT_TRUE(near(got, want)) << "median, line " << arrays + 1 << ": " << got << " vs " << want;
    exact += got == want;
    ++checks;
    // There is no pair count in the data: the loop ends when no further p can be read from the
    // line.
    for (double p; f >> p;) {
      f >> want;
      got = percentile(values.data(), n, false, p);
      EXPECT_TRUE(near(got, want)) << "p " << p << ", line " << arrays + 1 << ": " << got << " vs " << want;
      exact += got == want;
      ++checks;
      EXPECT_TRUE(near(percentileOf(values, n, p), want));
    }
    EXPECT_EQ(values, before) << "not in place: the input stays";
    EXPECT_EQ(medianOf(values, n), median(values.data(), n, false));
    ++arrays;
  }
  // The fixed count catches a data file that was cut short, which would otherwise pass with fewer
  // comparisons.
  EXPECT_EQ(arrays, 1000);
  // Interpolation may round the last bit differently from numpy's.
  EXPECT_GT(exact, checks * 9 / 10);
}

TEST(OrderStats, PartCases) {
  struct Case {
    std::vector<double> v;
    double p;  // NaN: median
    double want;
  };
  // A percentile sits at position p(n + 1)/100 of the sorted values, counted from 1. For {5, 5, 5,
  // 1} and p = 25 that is 1.25, so the result is 1 + 0.25 * (5 - 1) = 2. For {1, 2, 3, 4}, p = 10
  // gives 0.5 and p = 90 gives 4.5, both past the ends, so the smallest and the largest value are
  // returned.
  const Case cases[] = {
      {{3, 1, 2}, kNaN, 2},      {{4, 1, 3, 2}, kNaN, 2.5}, {{7}, kNaN, 7},         {{5, 5, 5, 1}, kNaN, 5},
      {{5, 5, 5, 1}, 25, 2},     {{1, 2, 3, 4}, 50, 2.5},   {{1, 2, 3, 4}, 10, 1},   {{1, 2, 3, 4}, 90, 4},
      {{4, 2, 9}, 0, 2},         {{4, 2, 9}, -5, 2},        {{4, 2, 9}, 100, 9},     {{4, 2, 9}, 250, 9},
      {{6}, 0, 6},               {{6}, 100, 6},             {{}, kNaN, kNaN},        {{}, 50, kNaN},
  };
  for (const Case& c : cases) {
    std::vector<double> v = c.v;
    const double got = std::isnan(c.p) ? median(v.data(), v.size(), false) : percentile(v.data(), v.size(), false, c.p);
    // NaN does not compare equal even to itself, so an expected NaN needs its own check.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.want) << "p " << c.p;
    }
  }
  std::vector<double> v{9, 8, 7, 6, 5, 4, 3};
  EXPECT_EQ(median(v.data(), v.size(), true), 6);
  EXPECT_NE(v, (std::vector<double>{9, 8, 7, 6, 5, 4, 3})) << "in place: reordered";
  std::vector<double> w{5, 1, 4, 2, 3};
  // The rank is zero-based: 1 asks for the second smallest of 1 to 5, which is 2. The returned
  // index refers to the array as it stands after the call, hence the look back into w.
  const Selected s = selectKth(w.data(), 0, 5, 1);
  EXPECT_EQ(s.value, 2);
  EXPECT_EQ(w[static_cast<size_t>(s.index)], 2);
  // The divisor is n - 1: the squared deviations from 2.5 add up to 5, and 5 / 3 is the variance.
  EXPECT_NEAR(standardDeviation(std::vector<double>{1, 2, 3, 4}.data(), 4), std::sqrt(5.0 / 3), 1e-15);
}

TEST(OrderStats, NaNPivotsAndPartitionChecks) {
  // The first pivot of 5 values is index 2: a NaN there makes the result NaN.
  std::vector<double> v{1, 2, kNaN, 4, 5};
  EXPECT_TRUE(std::isnan(median(v.data(), v.size(), false)));
  EXPECT_TRUE(std::isnan(percentile(v.data(), v.size(), false, 40)));
  EXPECT_EQ(partitionRange(v.data(), 0, 4, 2), 2) << "a NaN pivot is returned untouched";
  // A NaN off the pivot: NaN too, and the partition ends.
  for (std::vector<double> w : {std::vector<double>{1, kNaN, 3, 4, 5, 6}, {kNaN, 7, kNaN, 1}, {2, 2, kNaN, 2, 9, 2}}) {
    EXPECT_TRUE(std::isnan(median(w.data(), w.size(), false)));
    EXPECT_TRUE(std::isnan(percentile(w.data(), w.size(), false, 30)));
    const int last = static_cast<int>(w.size()) - 1;
    // Each index serves once as the pivot, on a fresh copy because the partition may reorder its
    // input. With NaN in the data only termination and an index within the range are demanded, not
    // an order.
    for (int p = 0; p <= last; ++p) {
      std::vector<double> x = w;
      const int at = partitionRange(x.data(), 0, last, p);
      EXPECT_TRUE(at >= 0 && at <= last);
    }
  }
  std::vector<double> u{3, 1, 2};
  // Both bounds are inclusive, so equal bounds are a valid range of one element.
  EXPECT_EQ(partitionRange(u.data(), 1, 1, 1), 1);
  // In turn: lower bound above the upper one, pivot above the range, pivot below the range.
  for (auto [lo, hi, p] : {std::tuple{2, 1, 1}, std::tuple{0, 2, 3}, std::tuple{1, 2, 0}}) {
    try {
      partitionRange(u.data(), lo, hi, p);
      ADD_FAILURE() << lo << " " << hi << " " << p;
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), "Failed to perform array partition.");
    }
  }
}

TEST(Matrix, StorageTransposeAndArithmetic) {
  RowMajorMatrix a(2, 3);
  ColumnMajorMatrix b(3, 2);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      // a holds 1 to 6 row by row; the columns of b are 2, 3, 4 and 4, 6, 8.
      a.set(r, c, r * 3 + c + 1);
      b.set(c, r, (r + 1) * (c + 2));
    }
  EXPECT_EQ(a.data[4], 5);
  EXPECT_EQ(b.data[3], 4) << "column-major: (0, 1) at 0 + 1 * 3";
  auto col = a.toColumnMajorArray();
  EXPECT_EQ((std::vector<double>(col.get(), col.get() + 6)), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  auto t = transposeToRowMajor(a);
  EXPECT_EQ(t->rows, 3);
  EXPECT_EQ(t->get(2, 1), 6);
  ColumnMajorMatrix copy(a);
  EXPECT_EQ(copy.get(1, 2), 6);
  RowMajorMatrix c(2, 2);
  multiplyMatrices(a, b, c);
  EXPECT_EQ(c.get(0, 0), 1 * 2 + 2 * 3 + 3 * 4);
  EXPECT_EQ(c.get(1, 1), 4 * 4 + 5 * 6 + 6 * 8);
  // d is both operand and destination in the next two operations, which therefore have to allow
  // aliasing: 20 - 1 = 19, then 19 + 19 = 38.
  RowMajorMatrix d(2, 2, std::unique_ptr<double[]>(new double[4]{1, 1, 1, 1}));
  subtractMatrices(c, d, d);
  EXPECT_EQ(d.get(0, 0), 19);
  addMatrices(d, d, d);
  EXPECT_EQ(d.get(0, 0), 38);

  RowMajorMatrix bad(2, 2, std::unique_ptr<double[]>(new double[4]{7, 7, 7, 7}));
  // bad is also the output of each call, so its surviving 7 shows that the dimensions are checked
  // before the result is written.
  for (auto op : {0, 1, 2}) {
    try {
      if (op == 0) multiplyMatrices(a, bad, bad);  // 2 x 3 by 2 x 2
      if (op == 1) subtractMatrices(a, bad, bad);
      if (op == 2) addMatrices(bad, a, bad);
      ADD_FAILURE() << op;
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), "Invalid matrix dimension.");
    }
    EXPECT_EQ(bad.get(1, 1), 7) << "C untouched";
  }
  for (Matrix* m : std::initializer_list<Matrix*>{&a, &b}) {
    EXPECT_THROW(m->get(m->rows, 0), InvalidArgument);
    EXPECT_THROW(m->set(0, m->cols, 1), InvalidArgument);
  }
}

IntervalRecord target(const char* name, uint32_t start) {
  IntervalRecord r;
  r.contig = "c";
  r.start = start;
  r.end = start + 10;
  r.name = name;
  return r;
}

TEST(TargetWeightMatrix, MedianCachesAndEdits) {
  // The matrix holds pointers to these records, so they have to outlive it; static storage ensures
  // that.
  static const IntervalRecord t[] = {target("a", 0), target("b", 20), target("c", 40), target("d", 60)};
  static const char* const names[] = {"s1", "s2", "s3"};
  TargetWeightMatrix m(4, 3);
  EXPECT_TRUE(m.rowMediansValid && m.colMediansValid);
  for (int r = 0; r < 4; ++r) {
    m.targets.push_back(&t[r]);
    for (int c = 0; c < 3; ++c) m.set(r, c, r * 10 + c);
  }
  m.sampleNames.assign(names, names + 3);
  EXPECT_FALSE(m.rowMediansValid || m.colMediansValid) << "set invalidates both caches";
  // Row r holds 10r, 10r + 1 and 10r + 2, so its median is 10r + 1. A column has four values, and
  // the middle two are averaged: (10 + 20) / 2 = 15 for the first.
  EXPECT_EQ(m.getRowMedians(), (std::vector<double>{1, 11, 21, 31}));
  EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{15, 16, 17}));
  m.set(0, 1, 100);
  // Row 0 is now 0, 100, 2. Only the row medians are asked for again, so the column cache stays
  // invalid, which the checks on the clone depend on.
  EXPECT_EQ(m.getRowMedians()[0], 2) << "medians of the new data";

  auto copy = m.clone();
  EXPECT_TRUE(copy->rowMediansValid);
  EXPECT_FALSE(copy->colMediansValid) << "only valid caches are copied";
  EXPECT_EQ(copy->rowData[0].get() == m.rowData[0].get(), false);

  m.computeMedians("all");
  // Dropping whole rows does not change the medians of the remaining rows, but each column loses
  // values and its median becomes stale.
  m.removeRows({1, 3});
  EXPECT_EQ(m.rows, 2);
  EXPECT_EQ(m.targets[1]->name, "c");
  EXPECT_TRUE(m.rowMediansValid) << "row medians kept with their rows";
  EXPECT_EQ(m.rowMedians, (std::vector<double>{2, 21}));
  EXPECT_FALSE(m.colMediansValid);
  m.computeMedians("all");
  m.removeColumnByName("nobody");
  EXPECT_EQ(m.cols, 3);
  EXPECT_TRUE(m.rowMediansValid) << "an unknown name changes nothing";
  // The mirror case: the other columns keep their medians, while each row has lost a value.
  m.removeColumnByName("s2");
  EXPECT_EQ(m.cols, 2);
  EXPECT_EQ(m.sampleNames[1], std::string("s3"));
  EXPECT_EQ(m.get(1, 1), 22);
  EXPECT_FALSE(m.rowMediansValid);
  EXPECT_TRUE(m.colMediansValid);
  EXPECT_EQ(m.colMedians.size(), 2u);

  // Two more columns from a matrix of the same rows.
  static const char* const more[] = {"x", "y"};
  TargetWeightMatrix other(2, 2);
  other.sampleNames.assign(more, more + 2);
  // Only (1, 1) is set; behind the two columns already in m it lands at (1, 3).
  other.set(1, 1, 5);
  m.appendColumns(other);
  EXPECT_EQ(m.cols, 4);
  EXPECT_EQ(m.sampleNames[3], std::string("y"));
  EXPECT_EQ(m.get(1, 3), 5);
  EXPECT_EQ(m.getColumnMedians().size(), 4u);

  // Rows in list order by name; "e" is new (zeros), "a" is dropped.
  static const IntervalRecord e = target("e", 80);
  // Row "c" moves from index 1 to index 0 and takes its values along, 20 and 22 in the first two
  // columns.
  m.selectTargets({&t[2], &e});
  EXPECT_EQ(m.rows, 2);
  EXPECT_EQ(m.get(0, 0), 20);
  EXPECT_EQ(m.get(1, 0), 0);
  EXPECT_EQ(m.targets[1]->name, "e");
  auto values = m.columnValues(0);
  EXPECT_EQ(values[0], 20);
  auto row = m.rowValues(0);
  EXPECT_EQ(row[1], 22);

  RowMajorMatrix rm(2, 3, std::unique_ptr<double[]>(new double[6]{1, 2, 3, 2, 4, 9}));
  TargetWeightMatrix fromRows(rm);
  EXPECT_TRUE(fromRows.rowMediansValid && fromRows.colMediansValid);
  EXPECT_EQ(fromRows.rowMedians, (std::vector<double>{2, 4}));
  EXPECT_EQ(fromRows.colMedians, (std::vector<double>{1.5, 3, 6}));
  auto sd = rowVariances(rm, true);
  // With false the result is the variance with divisor n - 1: the row 2, 4, 9 has mean 5, and (9 +
  // 1 + 16) / 2 = 13. With true it is the square root of that.
  auto var = rowVariances(rm, false);
  EXPECT_DOUBLE_EQ(sd[0], 1);
  EXPECT_DOUBLE_EQ(var[1], 13);
}

}  // namespace
