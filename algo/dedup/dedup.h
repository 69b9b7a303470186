// Dedup: the second pass of duplicate marking. Reads the aligned reads with
// the score-info files of the first pass and flags (or removes, or lists)
// duplicates, optionally fixing mate fields; or fixes mate fields only; or
// runs the first pass; or flags the reads of listed names. Writes per-library
// duplication metrics, or partial counter files in sharded runs, which a
// --merge run adds up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/dedup/dedup_metrics.h"
#include "algo/dedup/duplicate_selection.h"
#include "algo/dedup/locus_collector.h"
#include "algo/read_writer_algo.h"
#include "algo/text_output.h"
#include "base/output_file.h"

class ReadFilter;
class StringMdbSet;
class VCFCache;

class Dedup : public Algo {
 public:
  class Engine;
  class Result;
  enum Function { kDedup, kFixmate, kScoreInfo, kListedNames };

  // argv[0] is the algo name, then options and the output (or, with
  // --merge, the metrics file and the partial files). Throws InvalidArgument
  // on bad options or inputs; in help mode prints the usage. A --merge run
  // does its whole work here.
  Dedup(AlgoContext* context, int argc, char** argv);
  ~Dedup() override;

  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  void destroyEngine(Algo::Engine* engine) override;
  bool ignoreNoCoor() override { return collector_ ? collector_->ignoreNoCoor() : false; }
  // Adds partial counter files to the totals.
  void mergeCounts(const std::vector<std::string>& files);

  Function function() const { return fun_; }
  const DecideParams& decideParams() const { return decide_; }
  const CollectParams& collectParams() const { return collect_; }
  int fixmate() const { return fixmate_; }
  bool rmdup() const { return rmdup_; }
  bool fixisize() const { return fixisize_; }
  bool namesOnly() const { return !nameOutput_.empty(); }
  size_t libraryCount() const { return libraryNames_.size(); }
  const std::vector<int32_t>& libraryOf() const { return libraryOf_; }
  const std::vector<std::unique_ptr<VCFCache>>& scoreInfo() const { return scoreInfo_; }
  const std::vector<ReadFilter*>& filters() const { return filters_; }
  ReadWriterAlgo* writer() const { return writer_.get(); }
  LocusCollector* collector() const { return collector_.get(); }
  const std::string& nameOutput() const { return nameOutput_; }

 private:
  void buildLibraries();
  void printCounts();

  Function fun_ = kDedup;
  DecideParams decide_;
  CollectParams collect_;
  int fixmate_ = 0;
  bool merge_ = false;
  bool rmdup_ = false;
  bool fixisize_ = false;
  bool opticalHistogram_ = false;
  std::string commandLine_;
  std::vector<std::string> collectorArgs_;
  std::vector<std::string> writerArgs_;
  std::unique_ptr<ReadWriterAlgo> writer_;
  std::unique_ptr<LocusCollector> collector_;
  std::map<std::string, int32_t> libraryIndex_;
  std::vector<std::string> libraryNames_;
  std::vector<int32_t> libraryOf_;
  std::vector<DedupCounters> counters_;
  std::vector<LocusStat> stats_;
  bool hasStats_ = false;
  std::string metricsFile_;
  std::vector<std::string> scoreInfoFiles_;
  std::vector<std::unique_ptr<VCFCache>> scoreInfo_;
  std::string nameOutput_;
  TextOutput nameText_;
  // The database's temporary file until finish commits it (before nameDb_:
  // the database is closed before an uncommitted file is removed).
  PendingOutput nameDbOutput_;
  std::unique_ptr<StringMdbSet> nameDb_;
  std::vector<std::string> dupReadNameFiles_;
  std::vector<ReadFilter*> filters_;
};

class Dedup::Result : public Algo::Result {
 public:
  ~Result() override;
  Algo::Result* writerResult = nullptr;
  Algo::Result* collectorResult = nullptr;
  LibraryStats lib;
  std::string namePart;
};

class Dedup::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, Dedup* algo);
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  void exec_no_coor() override;
  Algo::Result* end() override;
  void decide(const DecideRange& range, std::list<Read*>& reads);

  LocusCollector::Engine* collectorEngine() const { return collectorEngine_; }
  void releaseCollectorEngine() { collectorEngine_ = nullptr; }

 private:
  Dedup* owner() const { return static_cast<Dedup*>(algo_); }
  void markDuplicatesStep(const DecideRange& range, std::list<Read*>& reads);
  void fixMatesStep(const DecideRange& range, std::list<Read*>& reads);
  void markListedStep(const DecideRange& range, std::list<Read*>& reads);
  // The read, or null when a filter clone drops it.
  Read* applyFilters(Read* read);
  // Writes the read with its flag and template length as given.
  void writeRead(Read* read, uint32_t orFlag, const MateFix* fix, DedupCounters* counters);
  void writeNames();
  int32_t libraryOf(const Read& r) const;

  std::unique_ptr<ReadWriterAlgo::Engine> writerEngine_;
  LocusCollector::Engine* collectorEngine_ = nullptr;
  std::vector<std::unique_ptr<VCFCache>> readers_;
  std::vector<VCFCacheEvent*> events_;
  LibraryStats lib_;
  MateInfoByVcf mates_;
  std::list<Read*> reads_;
  DuplicateSet dups_;
  MateFixMap fixes_;
  std::vector<ReadFilter*> filters_;
  std::vector<std::string> stepNames_;
  std::unordered_set<std::string> stepNameSet_;
  std::string namePart_;
  FILE* nameFile_ = nullptr;
  std::unique_ptr<BamRecord, BamRecordFree> record_;
};
