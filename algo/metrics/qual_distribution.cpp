/*
 * Counts bases per quality value in a fixed table of 128 entries. addRead filters reads and bases
 * by the shared parameters, merge adds tables entry by entry, and the output lists the qualities
 * that occurred. The algo registers the metric twice, and the instance for original qualities
 * counts no reads, which the output methods use to leave its table blank.
 */
#include "algo/metrics/qual_distribution.h"

#include "algo/algo_builder.h"
#include "base/string_util.h"
#include "readdata/read/bam_read.h"

namespace {

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s qd_metrics.txt\n\n";

bool isNoCall(char c) { return c == '.' || c == 'N' || c == 'n'; }

}  // namespace

void QualityDistributionMetric::addRead(BAMRead* read, const std::string&, uint32_t) {
  const uint32_t flag = read->flag;
  // With the default parameters this drops reads failing quality checks but keeps unmapped ones;
  // secondary and supplementary records are dropped whatever the parameters.
  if ((params_->pfReadsOnly && (flag & 0x200)) || (flag & (0x100 | 0x800)) ||
      (params_->alignedReadsOnly && (flag & 0x4)))
    return;
  // Placed before the count so that reads_ stays 0, the value getTitles and getTextOutputs test.
  if (params_->originalQuality) return;
  ++reads_;
  const int n = read->seqLen;
  if (n == 0 || !hasQualities(*read)) return;  // absent qualities are none
  const uint8_t* q = read->getQual();
  const char* bases = read->getSeq();
  int64_t* h = histogram_.data();
  for (int k = 0; k < n; ++k) {
    // By default a no-call's quality is left out, so the counts can add up to less than the read
    // length.
    if (!params_->includeNoCalls && isNoCall(bases[k])) continue;
    if (q[k] < 128) ++h[q[k]];  // the table holds qualities 0-127 only
  }
}

void QualityDistributionMetric::merge(const ReadMetrics& other) {
  const auto& o = static_cast<const QualityDistributionMetric&>(other);
  reads_ += o.reads_;
  // Relies on both tables having 128 entries, which the constructor and reset ensure.
  for (size_t i = 0; i < histogram_.size(); ++i) histogram_[i] += o.histogram_[i];
}

void QualityDistributionMetric::reset() {
  // Refills instead of clearing, as addRead indexes the table without a size check.
  histogram_.assign(128, 0);
  reads_ = 0;
}

void QualityDistributionMetric::getTitles(std::vector<std::string>& titles) {
  if (!params_->originalQuality) {
    titles = {"QUALITY\tCOUNT_OF_Q"};
  } else {
    titles = {reads_ > 0 ? "QUALITY\tCOUNT_OF_OQ" : ""};
  }
}

void QualityDistributionMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) {
  lines.assign(1, {});
  if (params_->originalQuality && reads_ == 0) return;
  for (size_t q = 0; q < histogram_.size(); ++q)
    if (histogram_[q] != 0)
      lines[0].push_back(printfString("%lu\t%ld", static_cast<unsigned long>(q), static_cast<long>(histogram_[q])));
}

QualDistribution::QualDistribution(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
  if (!constructWithoutOptions(argc, argv, kUsage)) return;
  QualityDistributionParams params;
  addFactory(new QualityDistributionMetricBuilder(params));
  // The first builder holds its own copy, so this change reaches only the second.
  params.originalQuality = true;
  addFactory(new QualityDistributionMetricBuilder(params));
}

QualDistribution::~QualDistribution() = default;

QV_REGISTER_ALGO("QualDistribution", QualDistribution)
