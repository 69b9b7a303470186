// Test-only metrics algo over the read metrics framework: one row per read it
// is handed (name, 1-based position, overlapping mate, the reference byte at
// the read's start as the framework passed it), and with --two_tables a
// second table with the count. Shows what each read reaches and how often.
#include <getopt.h>

#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "algo/metrics/read_metrics_algo.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "readdata/read/bam_read.h"

namespace {

// The algo's constructor parses its one option, opens the output and registers a factory; the
// metrics that factory creates turn reads into rows of tab-separated text. Each metric gathers its
// own rows, merge appends those of another metric, and the text outputs are built from what has
// been gathered. The option's flag lives in the factory and is read by its metrics through a
// pointer.
const OptionSpec kOptions[] = {
    {"two_tables", 0, 0, "Write a second table"},
    {nullptr, 0, 0, nullptr},
};

class ReadListMetric : public ReadMetrics {
 public:
  explicit ReadListMetric(const bool* twoTables) : twoTables_(twoTables) {}
  void addRead(BAMRead*, const std::string&, uint32_t) override {}
  // The reference offset is the 0-based read start less refStart: with refStart 100 and pos 103 it
  // is 3, and the row prints position 104. An offset beyond the reference, or a zero byte there,
  // prints '.'.
  void addReadPlain(BAMRead* read, BAMRead* mate, const std::string& reference, uint32_t refStart) override {
    const size_t at = read->pos - refStart;
    const char base = at < reference.size() && reference[at] ? reference[at] : '.';
    rows_.push_back(std::string(read->name) + "\t" + std::to_string(read->pos + 1) + "\t" +
                    (mate ? mate->name : "*") + "\t" + base + "\t" + std::to_string(reference.size()));
  }
  // The cast is unchecked, so other must be a ReadListMetric. Its rows go after the ones held
  // here, so merge order decides row order.
  void merge(const ReadMetrics& other) override {
    const auto& o = static_cast<const ReadListMetric&>(other);
    rows_.insert(rows_.end(), o.rows_.begin(), o.rows_.end());
  }
  void reset() override { rows_.clear(); }
  // Must match the number of entries that getTitles and getTextOutputs fill in.
  int nType() override { return *twoTables_ ? 2 : 1; }
  void getTitles(std::vector<std::string>& titles) override {
    titles = {"NAME\tPOS\tMATE\tREF_BASE\tREF_LENGTH"};
    if (*twoTables_) titles.push_back("READS");
  }
  void getTextOutputs(std::vector<std::vector<std::string>>& lines) override {
    lines = {rows_};
    if (*twoTables_) lines.push_back({std::to_string(rows_.size())});
  }
  int64_t count() override { return static_cast<int64_t>(rows_.size()); }

 private:
  const bool* twoTables_;
  std::vector<std::string> rows_;
};

class ReadListFactory : public ReadMetricsFactory {
 public:
  explicit ReadListFactory(bool twoTables) : twoTables_(twoTables) {}
  // The metric points at the factory's flag, so the factory must outlive it.
  ReadMetrics* create() override { return new ReadListMetric(&twoTables_); }

 private:
  bool twoTables_;
};

class TestReadMetrics : public ReadMetricsAlgo {
 public:
  TestReadMetrics(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
    OptionTable table;
    table.add(kOptions);
    if (!beginConstruction(argc, argv, table, "Usage for %s:\n  driver --algo %s reads.txt\n\n", false)) return;
    bool twoTables = false;
    int index = 0;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw InvalidArgument(name_ + ": unknown option");
      twoTables = true;
    }
    checkArguments(argc, argv);
    openOutput();
    addFactory(new ReadListFactory(twoTables));
  }
};

}  // namespace

QV_REGISTER_ALGO("_TestReadMetrics", TestReadMetrics)
