// The machine shared by the per-read metrics algos: per shard each engine
// hands every read once to a fresh set of accumulators (ReadMetrics), the
// output thread merges them into the algo's in genome order, and finish
// writes every accumulator's tables into one tab-separated text file after
// the "#QuorvaleCommandLine: " line.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/algo.h"
#include "algo/metrics/read_metrics.h"
#include "algo/text_output.h"

class FAHandle;
class OptionTable;
class Read;

// Reads [start, end) of contig into buffer. Returns the number of bases
// (fewer near the contig end, 0 past it); throws RuntimeError
// "cannot fetch ref in contig <name>" when the reference cannot be read.
int fetchReferenceBases(FAHandle* reference, const char* contig, uint32_t start, uint32_t end, char* buffer);

// "true" or "false", exactly; anything else throws InvalidArgument
// "<algo>: set true or false for argument <option>".
bool parseTrueFalse(const char* value, const std::string& algo, const char* option);

// Cycle index (0-based, in sequencing order) of the base at stored offset k
// of a read of n bases: reverse-strand reads were sequenced from their end.
inline int cycleIndex(int k, int n, bool reverse) { return reverse ? n - 1 - k : k; }

// The option table of the metrics algos that take no option.
extern const struct OptionSpec kNoMetricsOptions[];

class ReadMetricsAlgo : public Algo {
 public:
  class Engine;
  class Result;

  // The read-flag mask of the metrics: only reads marked "Malformed-Ncigar"
  // are kept from them.
  static constexpr uint32_t kMetricsReadMask = 0x20000;

  ReadMetricsAlgo(AlgoContext* context, int argc, char** argv);
  ~ReadMetricsAlgo() override;

  // Writes every metric's tables, closes the output and gives it its name.
  // Throws RuntimeError when a metric's tables disagree with its nType or the
  // file cannot be closed.
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  bool ignoreNoCoor() override { return false; }
  // Adds a shard's metrics into the algo's and deletes the result.
  virtual void mergeMetrics(Algo::Result* result);

  const std::vector<ReadMetricsFactory*>& factories() const { return factories_; }
  const std::vector<ReadMetrics*>& metrics() const { return metrics_; }
  uint32_t metricsReadMask() const { return metricsReadMask_; }

 protected:
  // Construction steps shared by every metrics algo.
  // Usage mode: prints usage (a format with the algo name for each %s) and
  // the option list, marks the algo help-only and returns false. Otherwise
  // builds the command-line line and returns true.
  bool beginConstruction(int argc, char** argv, const OptionTable& table, const char* usage, bool quoteEmpty);
  // After the options (optind at the first positional argument): exactly one
  // output path, a reference and read input (InvalidArgument otherwise).
  void checkArguments(int argc, char** argv);
  // Opens the output and writes the command-line line.
  void openOutput();
  // finish, the output committed with companions (closed files of the algo
  // named after it) as one set.
  void finishWith(const std::vector<PendingOutput*>& companions);
  // factories_[i] makes metrics_[i].
  void addFactory(ReadMetricsFactory* factory);
  // The whole construction of an algo without options: usage, command-line
  // line, rejection of every option (": unknown option"), arguments, output.
  // False in the usage mode.
  bool constructWithoutOptions(int argc, char** argv, const char* usage);

  std::string outputPath_;
  std::string commandLine_;  // the "#QuorvaleCommandLine: " line, no line end
  TextOutput output_;
  std::vector<ReadMetrics*> metrics_;
  std::vector<ReadMetricsFactory*> factories_;
  uint32_t metricsReadMask_ = kMetricsReadMask;
};

class ReadMetricsAlgo::Result : public Algo::Result {
 public:
  explicit Result(std::vector<ReadMetrics*>&& metrics) : metrics_(std::move(metrics)) {}
  ~Result() override;
  std::vector<ReadMetrics*> metrics_;
};

class ReadMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, ReadMetricsAlgo* algo);
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  void exec_no_coor() override;
  Algo::Result* end() override;
  // One batch: reads that start at or after refStart, the step's end, and the
  // batch's largest alignment end. The base hands each read to every metric.
  virtual void processRegion(std::list<Read*>& reads, uint32_t refStart, uint32_t stepEnd, uint32_t maxEnd);

 protected:
  ReadMetricsAlgo* owner() const { return static_cast<ReadMetricsAlgo*>(algo_); }
  // The read as the metrics take it (internal check that it is a BAM read).
  static BAMRead* bamRead(Read* read);

  std::vector<ReadMetrics*> metrics_;
  // Both directions of every overlapping mate pair of the current step.
  std::unordered_map<Read*, Read*> mateMap_;
  const std::vector<ReadMetricsFactory*>* factories_;
  std::string reference_;  // reused between steps
  std::list<Read*> reads_;
  std::list<Read*> pairs_;
  std::list<Read*> scratch_;
};
