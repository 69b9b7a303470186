/*
 * Sums reads, bases and base qualities into one row of yields, once for all counted reads and once
 * for those passing quality checks. addRead and merge work on raw sums, and finish then turns some
 * counters into their final values in place. It must therefore run once, after the last merge. The
 * constructor reads two options that admit secondary and supplementary records.
 */
#include "algo/metrics/quality_yield.h"

#include <getopt.h>

#include "algo/algo_builder.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/string_util.h"
#include "readdata/read/bam_read.h"

namespace {

// The order matters: the constructor takes index 0 as the secondary option and the other as the
// supplementary one.
const OptionSpec kOptions[] = {
    {"include_secondary", 1, 0, "Include bases from secondary alignments in metrics\n(default: false)"},
    {"include_supplementary", 1, 0, "Include bases from supplementary alignments in metrics\n(default: false)"},
    {nullptr, 0, 0, nullptr},
};

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s qy_metrics.txt\n\n";

}  // namespace

void QualityYieldMetrics::addRead(BAMRead* read, const std::string&, uint32_t) {
  const uint32_t flag = read->flag;
  if (((flag & 0x100) && !params_->includeSecondary) || ((flag & 0x800) && !params_->includeSupplementary)) return;
  const int n = read->seqLen;
  // Flag 0x200 marks a read that failed quality checks; such a read adds to the total counters
  // only.
  const bool pf = !(flag & 0x200);
  ++c_[kTotalReads];
  c_[kTotalBases] += n;
  if (pf) {
    ++c_[kPfReads];
    c_[kPfBases] += n;
  }
  if (!hasQualities(*read)) return;  // its bases count, no quality does
  const uint8_t* q = read->getQual();
  int64_t sum = 0, q20 = 0, q30 = 0;
  for (int k = 0; k < n; ++k) {
    sum += q[k];
    // The comparison adds 0 or 1. A base of quality 30 or more counts in both q20 and q30.
    q20 += q[k] >= 20;
    q30 += q[k] >= 30;
  }
  c_[kQ20EquivalentYield] += sum;
  c_[kQ20Bases] += q20;
  c_[kQ30Bases] += q30;
  if (pf) {
    c_[kPfQ20EquivalentYield] += sum;
    c_[kPfQ20Bases] += q20;
    c_[kPfQ30Bases] += q30;
  }
}

void QualityYieldMetrics::merge(const ReadMetrics& other) {
  const auto& o = static_cast<const QualityYieldMetrics&>(other);
  // The read length is left out because finish derives it from the merged totals; adding lengths
  // would be meaningless.
  for (int i = 0; i < kCounters; ++i)
    if (i != kReadLength) c_[i] += o.c_[i];
}

void QualityYieldMetrics::reset() {
  for (int64_t& c : c_) c = 0;
}

void QualityYieldMetrics::finish() {
  // Whole-number mean: 301 bases in 3 reads give 100. No reads give 0 instead of a division by
  // zero.
  c_[kReadLength] = c_[kTotalReads] ? c_[kTotalBases] / c_[kTotalReads] : 0;
  // The quality sum becomes a number of quality-20 bases: 150 bases of quality 30 sum to 4500 and
  // yield 225. Dividing once at the end avoids a rounding loss per read.
  c_[kQ20EquivalentYield] /= 20;
  c_[kPfQ20EquivalentYield] /= 20;
}

void QualityYieldMetrics::getTitles(std::vector<std::string>& titles) {
  titles = {"TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
            "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD"};
}

void QualityYieldMetrics::getTextOutputs(std::vector<std::vector<std::string>>& lines) {
  auto l = [&](int i) { return static_cast<long>(c_[i]); };
  // The indexes are the Counter values in order, which is also the column order of getTitles.
  lines = {{printfString("%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", l(0), l(1), l(2), l(3), l(4), l(5),
                         l(6), l(7), l(8), l(9), l(10))}};
}

QualityYield::QualityYield(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
  OptionTable table;
  table.add(kOptions);
  if (!beginConstruction(argc, argv, table, kUsage, false)) return;
  QualityYieldParams params;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw InvalidArgument(name_ + ": unknown option");
    const bool value = parseTrueFalse(optarg, name_, kOptions[index].name);
    (index == 0 ? params.includeSecondary : params.includeSupplementary) = value;
  }
  // Runs after the option loop, since it finds the output path through the optind that parsing
  // leaves, and before openOutput, so bad arguments are reported first.
  checkArguments(argc, argv);
  openOutput();
  addFactory(new QualityYieldMetricsBuilder(params));
}

QualityYield::~QualityYield() = default;

QV_REGISTER_ALGO("QualityYield", QualityYield)
