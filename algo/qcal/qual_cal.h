// The QualCal algo: counts, per read group and covariate, the bases of a
// run's reads and their BAQ-weighted errors outside known polymorphic sites,
// and writes the calibration table (or, in a sharded run, a partial count
// file that --merge combines). In plot mode it writes the plot rows of up to
// three calibration tables.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo.h"
#include "algo/qcal/align_qual_base/align_qual_base.h"
#include "algo/qcal/calibration_counting.h"

class VCFCache;
class Read;

class QualCal : public Algo {
 public:
  class Engine;

  // Parses the options; in merge mode reads and merges the partial files.
  // Throws InvalidArgument on bad options and RuntimeError on unreadable
  // partial files.
  QualCal(AlgoContext* context, int argc, char** argv);
  ~QualCal() override;

  // Merges the per-thread counts and writes the table or partial file; in
  // plot mode writes the plot file instead.
  void finish() override;
  void merge(const Shard& shard, Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  // Counts one chunk on the calling thread's own copy of the counts.
  void countReads(const CountChunk& chunk, Read* const* reads, size_t n);

  const AlignQualBase& counts() const { return counts_; }
  uint32_t readFlagMask() const { return readFlagMask_; }
  int32_t chunkSize() const { return chunkSize_; }
  const std::vector<std::unique_ptr<VCFCache>>& knownSites() const { return knownSites_; }

  static constexpr uint32_t kDefaultReadFlagMask = 0x3E0704;
  static constexpr uint32_t kLockedFlagBits = 0x3E0204;

 private:
  void writePlot();

  int32_t chunkSize_ = 1000;
  uint32_t readFlagMask_ = kDefaultReadFlagMask;
  AlignQualBase counts_;
  std::vector<AlignQualBase*> engineCounts_;  // per-thread copies, owned by their threads
  std::mutex countsLock_;
  int64_t instance_;
  std::vector<std::string> knownSitesPaths_;
  std::string output_;
  std::vector<std::pair<std::string, std::string>> plotTables_;  // {path, label}
  std::vector<std::unique_ptr<VCFCache>> knownSites_;
  bool merge_ = false;
  bool plot_ = false;
};

class QualCal::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, QualCal* algo);
  ~Engine() override;
  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override { return nullptr; }

 private:
  QualCal* owner() const { return static_cast<QualCal*>(algo_); }

  std::vector<int32_t> readGroupMap_;
  std::vector<std::unique_ptr<VCFCache>> knownSites_;
  std::vector<std::pair<int32_t, int32_t>> siteMask_;
  std::vector<Read*> kept_;
  std::vector<char> reference_;
};
