/*
 * Averages base qualities per sequencing cycle, with separate sums and counts for second-of-pair
 * reads and for the others. addRead fills the tables, which grow to the longest read met, merge
 * adds those of another accumulator, and the division waits until getTextOutputs. The algo
 * registers two metrics, of which the one for original qualities leaves its tables empty and so
 * prints no rows.
 */
#include "algo/metrics/mean_quality_by_cycle.h"

#include "algo/algo_builder.h"
#include "base/string_util.h"
#include "readdata/read/bam_read.h"

namespace {

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s mq_metrics.txt\n\n";

}  // namespace

// The four tables are resized together, so the size of sums_[0] stands for them all. Existing
// values stay and new cycles start at zero.
void MeanQualityByCycleMetric::grow(size_t n) {
  if (sums_[0].size() >= n) return;
  for (int e = 0; e < 2; ++e) {
    sums_[e].resize(n);
    counts_[e].resize(n);
  }
}

void MeanQualityByCycleMetric::addRead(BAMRead* read, const std::string&, uint32_t) {
  const uint32_t flag = read->flag;
  // Leaves out reads failing quality checks, secondary and supplementary records; unmapped reads
  // and duplicates count.
  if (flag & (0x200 | 0x100 | 0x800)) return;
  ++reads_;
  // Returns before grow, and the empty tables later tell getTitles to leave the header blank.
  if (*originalQuality_) return;
  const int n = read->seqLen;
  grow(static_cast<size_t>(n));
  if (n == 0 || !hasQualities(*read)) return;  // absent qualities are none
  // The second-of-pair flag has meaning only on a paired read, so both bits are required.
  const int end = (flag & 0x80) && (flag & 0x1) ? 1 : 0;
  const bool reverse = flag & 0x10;
  const uint8_t* q = read->getQual();
  double* sums = sums_[end].data();
  int64_t* counts = counts_[end].data();
  for (int k = 0; k < n; ++k) {
    // BAM stores reverse-strand reads reverse-complemented, so the strand is needed to get from
    // the stored position to the cycle.
    const int c = cycleIndex(k, n, reverse);
    sums[c] += q[k];
    ++counts[c];
  }
}

void MeanQualityByCycleMetric::merge(const ReadMetrics& other) {
  const auto& o = static_cast<const MeanQualityByCycleMetric&>(other);
  reads_ += o.reads_;
  // The other accumulator may have seen longer reads, and the loop below writes up to its length.
  grow(o.sums_[0].size());
  for (int e = 0; e < 2; ++e)
    for (size_t i = 0; i < o.sums_[e].size(); ++i) {
      sums_[e][i] += o.sums_[e][i];
      counts_[e][i] += o.counts_[e][i];
    }
}

void MeanQualityByCycleMetric::reset() {
  for (int e = 0; e < 2; ++e) {
    sums_[e].clear();
    counts_[e].clear();
  }
  reads_ = 0;
}

void MeanQualityByCycleMetric::getTitles(std::vector<std::string>& titles) {
  if (!*originalQuality_) {
    titles = {"CYCLE\tMEAN_QUALITY"};
  } else {
    // Even a blank header is one entry, because finishWith demands exactly nType titles.
    titles = {sums_[0].empty() ? "" : "CYCLE\tMEAN_ORIGINAL_QUALITY"};
  }
}

void MeanQualityByCycleMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) {
  lines.assign(1, {});
  const size_t length = sums_[0].size();
  if (length == 0) return;
  for (size_t i = 0; i < length; ++i)
    lines[0].push_back(printfString("%d\t%lf", static_cast<int>(i + 1), sums_[0][i] / static_cast<double>(counts_[0][i])));
  bool second = false;
  // Both ends have equally long tables, so only the counts show whether second-of-pair reads were
  // seen.
  for (int64_t c : counts_[1]) second |= c > 0;
  if (!second) return;
  // Numbering continues after the first block: with 150 cycles, the first cycle of the second
  // reads is 151.
  for (size_t j = 0; j < length; ++j)
    lines[0].push_back(
        printfString("%d\t%lf", static_cast<int>(length + j + 1), sums_[1][j] / static_cast<double>(counts_[1][j])));
}

MeanQualityByCycle::MeanQualityByCycle(AlgoContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc, argv) {
  if (!constructWithoutOptions(argc, argv, kUsage)) return;
  // The order of the factories is the order of the tables in the output.
  addFactory(new MeanQualityByCycleMetricBuilder(false));
  addFactory(new MeanQualityByCycleMetricBuilder(true));
}

MeanQualityByCycle::~MeanQualityByCycle() = default;

QV_REGISTER_ALGO("MeanQualityByCycle", MeanQualityByCycle)
