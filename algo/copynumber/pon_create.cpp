/*
 * Carries a targets x samples coverage matrix from raw totals to a finished panel. The first steps
 * rewrite one matrix in place: columns become fractions, rows are divided by their medians, then
 * poor samples and targets are dropped and the rest is log-normalised. createPanel only reads the
 * result and decomposes it twice, once in full and once at reduced rank. Steps that change values
 * clear the matrix's median flags, since later steps ask the matrix for its medians again.
 */
#include "algo/copynumber/pon_create.h"

#include <cmath>
#include <cstdio>

#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/order_stats.h"
#include "algo/copynumber/panel_of_normals.h"
#include "algo/copynumber/svd_matrix.h"
#include "base/exception.h"

namespace {

// Absolute tolerance: any value closer to zero than this counts as zero in the filters and in the
// imputation.
constexpr double kZero = 1e-10;

size_t sz(int v) { return static_cast<size_t>(v); }
bool isZero(double v) { return std::fabs(v) < kZero; }

// Four significant digits below 1, three decimals from 1 up.
double roundValue(double v) {
  double w = v;
  int p = 0;
  // Scales v up to at least 1 and remembers the power, so the three decimals kept below become
  // four significant digits: 0.00123456 becomes 1.23456 with p = 3, rounds to 1.235 and returns as
  // 0.001235. Values at or below kZero must skip the loop, which would never end for zero; they
  // round to 0.
  if (v > kZero && v < 1) {
    while (w < 1) {
      w *= 10;
      ++p;
    }
  }
  return std::round(w * 1000) / 1000 / std::pow(10.0, p);
}

// Call after any change to the values; otherwise medians from before the change could be taken as
// current.
void invalidate(TargetWeightMatrix& m) { m.rowMediansValid = m.colMediansValid = false; }

[[noreturn]] void noSamples() {
  throw RuntimeError("All samples are removed. Cannot perform CNV PoN creation. Exiting.");
}
[[noreturn]] void noTargets() {
  throw RuntimeError("All target probes are removed. Cannot perform CNV PoN creation. Exiting.");
}

int zerosInColumn(const TargetWeightMatrix& m, int c) {
  int n = 0;
  for (int r = 0; r < m.rows; ++r) n += isZero(m.rowData[sz(r)][sz(c)]);
  return n;
}

int zerosInRow(const TargetWeightMatrix& m, int r) {
  int n = 0;
  for (int c = 0; c < m.cols; ++c) n += isZero(m.rowData[sz(r)][sz(c)]);
  return n;
}

// Removes the columns at the ascending positions.
void removeColumns(TargetWeightMatrix& m, const std::vector<uint32_t>& positions) {
  // Goes from the last position to the first, because each removal shifts the columns behind it:
  // with positions 1 and 3, removing 1 first would leave the old column 3 at position 2.
  for (size_t i = positions.size(); i-- > 0;) m.removeColumn(positions[i]);
}

// The limit is a share of the rows, rounded up, and a sample exactly at it stays. With 1001
// targets and a percentile of 5, 50.05 becomes 51, so 51 zeros are accepted and 52 are not.
void removeSamplesWithZeros(TargetWeightMatrix& m, double percentile) {
  const int limit = static_cast<int>(std::ceil(percentile * m.rows / 100));
  if (cnvDebug) fprintf(stderr, "Remove samples with too many zeros. Max # of zeros = %d.\n", limit);
  const int before = m.cols;
  std::vector<uint32_t> drop;
  for (int c = 0; c < m.cols; ++c) {
    const int zeros = zerosInColumn(m, c);
    if (zeros <= limit) continue;
    if (cnvDebug >= 2) fprintf(stderr, "Remove sample #%d with # of zeros = %d.\n", c, zeros);
    drop.push_back(static_cast<uint32_t>(c));
  }
  removeColumns(m, drop);
  fprintf(stderr, "Removed %d out of %d samples with too many zeros (>%d).\n", static_cast<int>(drop.size()), before,
          limit);
  if (m.cols == 0) noSamples();
}

// The same rule across a row. It counts only the samples still present, so its limit depends on
// the sample filter having run: 5 percent of 40 remaining samples allows 2 zeros.
void removeTargetsWithZeros(TargetWeightMatrix& m, double percentile) {
  const int limit = static_cast<int>(std::ceil(m.cols * percentile / 100));
  if (cnvDebug) fprintf(stderr, "Remove targets with too many zeros. Max # of zeros = %d.\n", limit);
  const int before = m.rows;
  std::vector<uint32_t> drop;
  for (int r = 0; r < m.rows; ++r) {
    const int zeros = zerosInRow(m, r);
    if (zeros <= limit) continue;
    if (cnvDebug >= 2) fprintf(stderr, "Remove target #%d with # of zeros = %d.\n", r, zeros);
    drop.push_back(static_cast<uint32_t>(r));
  }
  m.removeRows(drop);
  fprintf(stderr, "Removed %d out of %d targets with too many zeros (>%d).\n", static_cast<int>(drop.size()), before,
          limit);
  if (m.rows == 0) noTargets();
}

// Cuts both tails of the sample medians: a percentile of 2.5 drops medians below the 2.5th and
// above the 97.5th. Medians equal to a bound stay. Columns are collected first and removed
// afterwards, so medians and sampleNames keep matching c throughout the loop.
void removeExtremeSamples(TargetWeightMatrix& m, double percentile) {
  const std::vector<double> medians = m.getColumnMedians();
  const double hi = percentileOf(medians, medians.size(), 100 - percentile);
  const double lo = percentileOf(medians, medians.size(), percentile);
  if (cnvDebug) fprintf(stderr, "Remove samples with extreme median (%g - %g).\n", lo, hi);
  const int before = m.cols;
  std::vector<uint32_t> drop;
  for (int c = 0; c < m.cols; ++c) {
    const double med = medians[sz(c)];
    if (!(med < lo || med > hi)) continue;
    if (cnvDebug >= 2)
      fprintf(stderr, "Remove sample #%d (%s) with median = %g.\n", c, m.sampleNames[sz(c)], med);
    drop.push_back(static_cast<uint32_t>(c));
  }
  removeColumns(m, drop);
  fprintf(stderr, "Removed %d out of %d samples with extreme medians (>%g or <%g).\n", static_cast<int>(drop.size()),
          before, hi, lo);
  if (m.cols == 0) noSamples();
}

// Fills zeros so that the later log2 has no zero to turn into minus infinity. The replacement
// comes from the same target in the other samples: a row of 0, 0.8, 1.0 and 1.2 gets 1.0 in place
// of its 0.
void imputeZeros(TargetWeightMatrix& m) {
  if (cnvDebug) fprintf(stderr, "Impute the elements of zero values with non-zero sample median.\n");
  int imputed = 0;
  std::vector<uint32_t> empty;
  std::vector<double> nonZero;
  for (int r = 0; r < m.rows; ++r) {
    double* row = m.rowData[sz(r)].get();
    nonZero.clear();
    for (int c = 0; c < m.cols; ++c)
      if (!isZero(row[c])) nonZero.push_back(row[c]);
    if (nonZero.size() == sz(m.cols)) continue;
    // No value to impute from: the row goes like the other removed targets.
    if (nonZero.empty()) {
      empty.push_back(static_cast<uint32_t>(r));
      continue;
    }
    const double t = median(nonZero.data(), nonZero.size(), true);
    for (int c = 0; c < m.cols; ++c) {
      if (!isZero(row[c])) continue;
      if (cnvDebug >= 2) fprintf(stderr, "Set element (%d, %d) %g -> %g.\n", r, c, row[c], t);
      row[c] = t;
      ++imputed;
    }
  }
  fprintf(stderr, "Imputed %d elements with row medians.\n", imputed);
  if (!empty.empty()) {
    const int before = m.rows;
    // Done after the loop, since removing a row earlier would shift the indices already collected.
    m.removeRows(empty);
    fprintf(stderr, "Removed %d out of %d targets without any non-zero value.\n", static_cast<int>(empty.size()),
            before);
    if (m.rows == 0) noTargets();
  }
  invalidate(m);
}

// Clamps to bounds taken over all elements of the matrix together, not per row or column. No
// element is removed, so the shape stays the same.
void truncateOutliers(TargetWeightMatrix& m, double percentile) {
  const size_t n = sz(m.rows) * sz(m.cols);
  auto all = m.toRowMajorArray();
  // The leading :: is needed because the parameter named percentile hides the function.
  const double lo = ::percentile(all.get(), n, true, percentile);
  const double hi = ::percentile(all.get(), n, true, 100 - percentile);
  if (cnvDebug) fprintf(stderr, "Truncate outlier elements (%g - %g).\n", lo, hi);
  int changed = 0;
  for (int r = 0; r < m.rows; ++r) {
    double* row = m.rowData[sz(r)].get();
    for (int c = 0; c < m.cols; ++c) {
      const double v = row[c];
      const double w = v > hi ? hi : v < lo ? lo : v;
      if (w == v) continue;
      if (cnvDebug >= 2) fprintf(stderr, "Truncate element (%d, %d) %g -> %g\n", r, c, v, w);
      row[c] = w;
      ++changed;
    }
  }
  fprintf(stderr, "Truncated %d elements outside the bound [%g, %g].\n", changed, lo, hi);
  invalidate(m);
}

// A value at its column's median becomes 0, one at twice the median 1 and one at half of it -1.
// The medians are copied before the loop because the loop overwrites the values they came from.
// The final shift is one number for the whole matrix, so differences between samples are kept.
void logNormalize(TargetWeightMatrix& m) {
  const std::vector<double> medians = m.getColumnMedians();
  if (cnvDebug) fprintf(stderr, "Normalize by column median and apply log_2.\n");
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) m.rowData[sz(r)][sz(c)] = std::log2(m.rowData[sz(r)][sz(c)] / medians[sz(c)]);
  // Needed before the next line, which must see the medians of the log values and not those used
  // as divisors.
  invalidate(m);
  const std::vector<double> logMedians = m.getColumnMedians();
  const double center = medianOf(logMedians, logMedians.size());
  if (cnvDebug) fprintf(stderr, "subtract all matrix values with median of colMedians %g.\n", center);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) m.rowData[sz(r)][sz(c)] -= center;
  invalidate(m);
}

[[noreturn]] void svdFailed() { throw RuntimeError("Failed to perform SVD on the target coverage matrix."); }

}  // namespace

void toSampleFractions(TargetWeightMatrix& m) {
  for (int c = 0; c < m.cols; ++c) {
    int64_t total = 0;
    // The running total is cut to a whole number after each addition: 10.6 followed by 5.6 gives
    // 10 and then 15.
    for (int r = 0; r < m.rows; ++r) total = static_cast<int64_t>(static_cast<double>(total) + m.rowData[sz(r)][sz(c)]);
    const double divisor = static_cast<double>(static_cast<float>(total));
    // Thrown while columns are being processed, so the columns before this one have already been
    // divided.
    if (!(divisor > 0))
      throw InvalidArgument(std::string("CNV: sample ") + m.sampleNames[sz(c)] +
                            " has no reads on any target; it cannot be part of a Panel of Normals.");
    for (int r = 0; r < m.rows; ++r) m.rowData[sz(r)][sz(c)] /= divisor;
  }
  invalidate(m);
}

// Rounding comes first, so the medians, the threshold and the returned factors all derive from the
// rounded values.
std::vector<double> computeTargetFactors(TargetWeightMatrix& m, double minMedianTargetPercentile) {
  for (auto& row : m.rowData)
    for (int c = 0; c < m.cols; ++c) row[sz(c)] = roundValue(row[sz(c)]);
  invalidate(m);
  m.computeMedians("all");
  const double threshold = percentileOf(m.rowMedians, m.rowMedians.size(), minMedianTargetPercentile);
  if (cnvDebug) {
    fprintf(stderr, "Column medians: ");
    for (double v : m.colMedians) fprintf(stderr, "%g, ", v);
    fprintf(stderr, "\nRemoving targets with low medians (threshold = %g).\n", threshold);
  }
  std::vector<uint32_t> drop;
  for (int r = 0; r < m.rows; ++r) {
    const double med = m.rowMedians[sz(r)];
    // A relative margin keeps medians that miss the threshold only by rounding error: against
    // 0.002, 0.00199999 is off by -5e-6 and stays, while 0.0019 is off by -0.05 and goes. With a
    // threshold of 0, a median of 0 gives NaN, the comparison fails and the row stays.
    if ((med - threshold) / threshold < -1e-5) {
      if (cnvDebug >= 2) fprintf(stderr, "Remove target #%d with median = %g.\n", r, med);
      drop.push_back(static_cast<uint32_t>(r));
    }
  }
  const size_t total = sz(m.rows);
  m.removeRows(drop);
  fprintf(stderr, "Removed %lu out of %lu targets with low medians below threshold %g.\n",
          static_cast<unsigned long>(drop.size()), static_cast<unsigned long>(total), threshold);
  if (m.rows == 0) noTargets();
  for (int r = 0; r < m.rows; ++r) {
    // Read by the new row index, so removeRows has to keep rowMedians in step with the rows.
    const double med = m.rowMedians[sz(r)];
    double* row = m.rowData[sz(r)].get();
    // A row with median 0 becomes all zeros instead of infinities or NaN, and the zero filter can
    // then count it.
    for (int c = 0; c < m.cols; ++c) row[c] = med == 0 ? 0 : row[c] / med;
  }
  std::vector<double> factors(m.rowMedians.begin(), m.rowMedians.begin() + m.rows);
  invalidate(m);
  return factors;
}

// The order matters. Poor samples go first so that their zeros do not count against targets, zeros
// are filled before the truncation bounds are taken, and the logarithm comes last because it needs
// non-zero values.
void filterAndNormalize(TargetWeightMatrix& m, double maxZeroSamplePercentile, double maxZeroTargetPercentile,
                        double outlierMedianSamplePercentile, double truncatePercentile) {
  removeSamplesWithZeros(m, maxZeroSamplePercentile);
  removeTargetsWithZeros(m, maxZeroTargetPercentile);
  removeExtremeSamples(m, outlierMedianSamplePercentile);
  imputeZeros(m);
  truncateOutliers(m, truncatePercentile);
  logNormalize(m);
}

// The first decomposition gives the pseudo-inverse and singular values of the whole matrix; its
// low-rank product is then decomposed again for the reduced pseudo-inverse. A first singular value
// below 1e-9 counts as failure, since such a matrix holds practically no signal.
std::unique_ptr<PanelOfNormals> createPanel(const TargetWeightMatrix& m, int eigenSamples) {
  svdMatrix full(m.rows, m.cols);
  auto data = m.toColumnMajorArray();
  if (!full.compute(data.get(), 'S', 'S', false) || full.k < 1 || std::fabs(full.singularValues[0]) < 1e-9)
    svdFailed();
  // Frees the column-major copy before the remaining steps allocate their own arrays.
  data.reset();
  if (!full.pseudoInverseCompute()) throw RuntimeError("Failed to calculate pseudo-inverse.");
  if (!full.lowRank(eigenSamples)) throw RuntimeError("Failed to get low rank target weight matrix.");
  // The rank lowRank settled on, which need not equal eigenSamples; the reduced matrix and the
  // panel must both be sized by it.
  const int k = full.rank;
  svdMatrix reduced(m.rows, k);
  if (!reduced.compute(full.lowRankProduct.get(), 'S', 'S', true) || reduced.k < 1 ||
      std::fabs(reduced.singularValues[0]) < 1e-9)
    svdFailed();
  if (!reduced.pseudoInverseCompute()) throw RuntimeError("Failed to calculate pseudo-inverse.");
  // The arrays are moved out only here, after the second decomposition has read lowRankProduct.
  return std::make_unique<PanelOfNormals>(m.rows, m.cols, full.k, k, std::move(full.pseudoInverse),
                                          std::move(full.singularValues), std::move(full.lowRankProduct),
                                          std::move(reduced.pseudoInverse), m.targets);
}
