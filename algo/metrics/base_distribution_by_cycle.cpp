#include "algo/metrics/base_distribution_by_cycle.h"

#include <getopt.h>

#include "algo/algo_builder.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/string_util.h"
#include "readdata/read/bam_read.h"

namespace {

const OptionSpec kOptions[] = {
    {"aligned_reads_only", 1, 0, "Calculate the base distribution over aligned reads only\n(default: false)"},
    {"pf_reads_only", 1, 0, "Calculate the base distribution over PF reads only\n(default: false)"},
    {nullptr, 0, 0, nullptr},
};

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s bd_metrics.txt\n\n";

struct LetterTable {
  uint8_t index[256];
  constexpr LetterTable() : index() {
    for (int i = 0; i < 256; ++i) index[i] = 4;
    index['A'] = index['a'] = 0;
    index['C'] = index['c'] = 1;
    index['G'] = index['g'] = 2;
    index['T'] = index['t'] = 3;
  }
};
constexpr LetterTable kLetters;

}  // namespace

void BaseDistributionByCycleMetrics::grow(size_t n) {
  if (bases_[0].size() >= n) return;
  for (int e = 0; e < 2; ++e) {
    for (auto& v : letters_[e]) v.resize(n);
    bases_[e].resize(n);
  }
}

void BaseDistributionByCycleMetrics::addRead(BAMRead* read, const std::string&, uint32_t) {
  const uint32_t flag = read->flag;
  if ((params_->pfReadsOnly && (flag & 0x200)) || (flag & (0x100 | 0x800)) ||
      (params_->alignedReadsOnly && (flag & 0x4)))
    return;
  ++reads_;
  const int n = read->seqLen;
  grow(static_cast<size_t>(n));
  if (n == 0) return;
  const int end = (flag & 0x80) && (flag & 0x1) ? 1 : 0;
  const bool reverse = flag & 0x10;
  const char* bases = read->getSeq();
  int64_t* counts = bases_[end].data();
  for (int k = 0; k < n; ++k) {
    const int c = cycleIndex(k, n, reverse);
    letters_[end][kLetters.index[static_cast<unsigned char>(bases[k])]][static_cast<size_t>(c)] += 1;
    ++counts[c];
  }
}

void BaseDistributionByCycleMetrics::merge(const ReadMetrics& other) {
  const auto& o = static_cast<const BaseDistributionByCycleMetrics&>(other);
  reads_ += o.reads_;
  grow(o.bases_[0].size());
  for (int e = 0; e < 2; ++e) {
    for (int l = 0; l < 5; ++l)
      for (size_t i = 0; i < o.letters_[e][l].size(); ++i) letters_[e][l][i] += o.letters_[e][l][i];
    for (size_t i = 0; i < o.bases_[e].size(); ++i) bases_[e][i] += o.bases_[e][i];
  }
}

void BaseDistributionByCycleMetrics::reset() {
  for (int e = 0; e < 2; ++e) {
    for (auto& v : letters_[e]) v.clear();
    bases_[e].clear();
  }
  reads_ = 0;
}

void BaseDistributionByCycleMetrics::getTitles(std::vector<std::string>& titles) {
  titles = {"READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N"};
}

void BaseDistributionByCycleMetrics::getTextOutputs(std::vector<std::vector<std::string>>& lines) {
  lines.assign(1, {});
  const size_t length = bases_[0].size();
  auto rows = [&](int e, size_t firstCycle) {
    for (size_t i = 0; i < length; ++i) {
      const double n = static_cast<double>(bases_[e][i]);
      const auto& l = letters_[e];
      lines[0].push_back(printfString("%d\t%d\t%lf\t%lf\t%lf\t%lf\t%lf", e + 1, static_cast<int>(firstCycle + i),
                                      l[0][i] * 100 / n, l[1][i] * 100 / n, l[2][i] * 100 / n, l[3][i] * 100 / n,
                                      l[4][i] * 100 / n));
    }
  };
  rows(0, 1);
  bool second = false;
  for (int64_t c : bases_[1]) second |= c > 0;
  if (second) rows(1, length + 1);
}

BaseDistributionByCycle::BaseDistributionByCycle(AlgoContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc, argv) {
  OptionTable table;
  table.add(kOptions);
  if (!beginConstruction(argc, argv, table, kUsage, false)) return;
  BaseDistributionParams params;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw InvalidArgument(name_ + ": unknown option");
    const bool value = parseTrueFalse(optarg, name_, kOptions[index].name);
    (index == 0 ? params.alignedReadsOnly : params.pfReadsOnly) = value;
  }
  checkArguments(argc, argv);
  openOutput();
  addFactory(new BaseDistributionByCycleMetricsBuilder(params));
}

BaseDistributionByCycle::~BaseDistributionByCycle() = default;

QV_REGISTER_ALGO("BaseDistributionByCycle", BaseDistributionByCycle)
