/*
 * Collects insert sizes into one histogram per pair orientation and turns them into a summary
 * table and a histogram table. addRead takes one read per pair and files its absolute insert size
 * under the orientation pairOrientation finds. merge adds only these raw histograms, so finish
 * must come after the last merge. finish picks the orientations with enough pairs, and summarize
 * computes their statistics and trims their histograms in place. getTitles and getTextOutputs
 * depend on what finish left behind.
 */
#include "algo/metrics/insert_size_metric_algo.h"

#include <cmath>
#include <cstdlib>

#include "algo/algo_builder.h"
#include "algo/metrics/histogram_median.h"
#include "base/string_util.h"
#include "readdata/read/bam_read.h"

namespace {

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n\t\t  --algo %s is_metrics\n\n";
// Both name tables are indexed by PairOrientation, so their order must follow the enum.
constexpr const char* kOrientationNames[3] = {"FR", "TANDEM", "RF"};
// The leading tab lets getTitles append a name straight to the header.
constexpr const char* kCountColumns[3] = {"\tAll_Reads.fr_count", "\tAll_Reads.tandem_count", "\tAll_Reads.rf_count"};

}  // namespace

// Equal strand flags of read and mate mean tandem. Otherwise a forward read counts as FR when its
// insert size is positive, and a reverse read when its mate starts before the read's own end: a
// reverse read ending at 300 with its mate at 100 is FR, with its mate at 400 RF.
PairOrientation pairOrientation(const Read& read) {
  const bool reverse = read.flag & 0x10;
  if (reverse == ((read.flag & 0x20) != 0)) return kPairTandem;
  const bool inward = reverse ? read.mpos < read.end : read.isize > 0;
  return inward ? kPairFR : kPairRF;
}

void InsertSizeMetric::addRead(BAMRead* read, const std::string&, uint32_t) {
  const uint32_t flag = read->flag;
  // Keeps primary, non-duplicate reads of pairs with both ends mapped. Rejecting first-of-pair
  // reads (0x40) makes a pair count once, through its other read.
  if (!(flag & 0x1) || (flag & (0x4 | 0x8 | 0x40 | 0x100 | 0x400 | 0x800))) return;
  // BAM gives 0 when there is no insert size, as for mates on different contigs.
  if (read->isize == 0) return;
  const int32_t size = static_cast<int32_t>(std::abs(static_cast<int64_t>(read->isize)));
  ++histograms_[pairOrientation(*read)][size];
}

void InsertSizeMetric::merge(const ReadMetrics& other) {
  const auto& o = static_cast<const InsertSizeMetric&>(other);
  for (int k = 0; k < 3; ++k)
    for (const auto& [size, n] : o.histograms_[k]) histograms_[k][size] += n;
}

// Totals and inclusion flags stay as they are; the next finish recomputes them.
void InsertSizeMetric::reset() {
  for (auto& h : histograms_) h.clear();
}

// Minimum, maximum, median, deviation and widths describe the full histogram, while mean and
// standard deviation come from what the trimming leaves. The order of the steps matters, since h
// itself is cut and is later printed in its cut form.
InsertSizeMetric::Summary InsertSizeMetric::summarize(std::map<int32_t, int64_t>& h, double deviations) {
  Summary s;
  if (h.empty()) return s;
  for (const auto& [size, n] : h) s.readPairs += n;
  s.minInsertSize = h.begin()->first;
  s.maxInsertSize = h.rbegin()->first;
  s.median = histogramMedian(h);
  std::map<double, int64_t> deviationsHistogram;
  // Sizes equally far from the median share a key: with median 200, both 190 and 210 add to
  // deviation 10.
  for (const auto& [size, n] : h) deviationsHistogram[std::fabs(size - s.median)] += n;
  s.medianAbsoluteDeviation = histogramMedian(deviationsHistogram);

  // Widths of the windows around the median that hold 10 % ... 99 % of the pairs.
  const int64_t start = static_cast<int64_t>(s.median);
  // The window starts at the truncated median and grows by one on both sides per round, so its
  // widths are 1, 3, 5 and so on. With 1, 8 and 1 pairs at 199, 200 and 201, width 1 covers 0.8
  // and sets the entries for 10 to 80 %; width 3 covers everything and sets 90 and 99 %.
  int64_t j = start, i = start, covered = 0;
  for (;;) {
    if (auto it = h.find(static_cast<int32_t>(j)); it != h.end()) covered += it->second;
    // In the first round both ends are the same size, which must count once.
    if (i != j)
      if (auto it = h.find(static_cast<int32_t>(i)); it != h.end()) covered += it->second;
    const double fraction = static_cast<double>(covered) / static_cast<double>(s.readPairs);
    // At least 1, so a 0 in widths can mean "not reached yet" and the first window that is wide
    // enough stays recorded.
    const int64_t width = i - j + 1;
    for (int k = 0; k < 9; ++k)
      if (s.widths[k] == 0 && fraction >= (k + 1) / 10.0) s.widths[k] = width;
    if (fraction >= 0.99) {
      s.widths[9] = width;
      break;
    }
    if (j <= s.minInsertSize && i >= s.maxInsertSize) break;
    --j;
    ++i;
  }

  // Trims the upper tail only. With median 300, deviation 20 and factor 10 the limit is 500: size
  // 500 stays and 501 goes.
  const int64_t limit = static_cast<int64_t>(s.median + deviations * s.medianAbsoluteDeviation);
  // Capped before the cast so that a large limit still fits the 32-bit key.
  h.erase(h.upper_bound(static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX))), h.end());
  double sum = 0;
  int64_t n = 0;
  for (const auto& [size, c] : h) {
    sum += static_cast<double>(size) * static_cast<double>(c);
    n += c;
  }
  s.mean = sum / static_cast<double>(n);
  double squares = 0;
  for (const auto& [size, c] : h) squares += static_cast<double>(c) * (size - s.mean) * (size - s.mean);
  // Sample standard deviation, hence n - 1.
  s.standardDeviation = std::sqrt(squares / static_cast<double>(n - 1));
  return s;
}

// Needs two passes, because the threshold depends on the total over the three orientations.
void InsertSizeMetric::finish() {
  total_ = 0;
  for (int k = 0; k < 3; ++k) {
    totals_[k] = 0;
    for (const auto& [size, n] : histograms_[k]) totals_[k] += n;
    total_ += totals_[k];
  }
  // Truncated, and compared strictly below: of 1000 pairs an orientation needs 51. Below 20 pairs
  // the threshold is 0, so one pair is enough, yet an empty orientation still fails and summarize
  // is not called for it.
  const int64_t threshold = static_cast<int64_t>(static_cast<double>(total_) * minFraction_);
  for (int k = 0; k < 3; ++k) {
    included_[k] = totals_[k] > threshold;
    if (included_[k]) summaries_[k] = summarize(histograms_[k], deviations_);
  }
}

void InsertSizeMetric::getTitles(std::vector<std::string>& titles) {
  // The count columns follow the included orientations in index order, the same order in which
  // getTextOutputs fills the rows.
  std::string histogram = "insert_size";
  for (int k = 0; k < 3; ++k)
    if (included_[k]) histogram += kCountColumns[k];
  titles = {"MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
            "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\t"
            "WIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\t"
            "WIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT",
            histogram};
}

void InsertSizeMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) {
  lines.assign(2, {});
  // Serves as a sorted set of the sizes found in at least one included histogram, so the
  // orientations can share rows.
  std::map<int32_t, bool> sizes;
  for (int k = 0; k < 3; ++k) {
    if (!included_[k]) continue;
    const Summary& s = summaries_[k];
    // Matches the argument type to %ld, as int64_t need not be long.
    auto l = [](int64_t v) { return static_cast<long>(v); };
    lines[0].push_back(printfString("%lf\t%lf\t%d\t%d\t%lf\t%lf\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld",
                                    s.median, s.medianAbsoluteDeviation, s.minInsertSize, s.maxInsertSize, s.mean,
                                    s.standardDeviation, l(s.readPairs), kOrientationNames[k], l(s.widths[0]),
                                    l(s.widths[1]), l(s.widths[2]), l(s.widths[3]), l(s.widths[4]), l(s.widths[5]),
                                    l(s.widths[6]), l(s.widths[7]), l(s.widths[8]), l(s.widths[9])));
    // finish has trimmed these histograms, so sizes beyond an orientation's limit add no row here.
    for (const auto& [size, n] : histograms_[k]) sizes[size] = true;
  }
  for (const auto& [size, unused] : sizes) {
    std::string row = std::to_string(size);
    for (int k = 0; k < 3; ++k) {
      if (!included_[k]) continue;
      auto it = histograms_[k].find(size);
      // A size this orientation lacks is written as 0, which keeps the columns aligned.
      row += "\t" + std::to_string(it == histograms_[k].end() ? 0 : it->second);
    }
    lines[1].push_back(std::move(row));
  }
}

InsertSizeMetricAlgo::InsertSizeMetricAlgo(AlgoContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc, argv) {
  // False means help was printed; no metric is set up then.
  if (!constructWithoutOptions(argc, argv, kUsage)) return;
  addFactory(new InsertSizeMetricBuilder);
}

InsertSizeMetricAlgo::~InsertSizeMetricAlgo() = default;

QV_REGISTER_ALGO("InsertSizeMetricAlgo", InsertSizeMetricAlgo)
