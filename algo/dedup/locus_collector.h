// LocusCollector: the first pass of duplicate marking. For every paired read
// whose mate lies far away or on another contig it writes the read's key and
// score into the score-info VCF, filed at the mate's position. Workers write
// sorted pieces of their own; finish merges them into the output.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "readdata/vcf_file_merge.h"

class PendingOutput;
class Read;
class WorkerVcfWriter;
struct Contig;

// The read-flag masks of both passes: unmapped, secondary, QC-failed,
// supplementary and Malformed-Ncigar; with mate fixing only the latter three.
inline constexpr uint32_t kDedupReadMask = 0x20B04;
inline constexpr uint32_t kDedupFixmateMask = 0x20900;

// The unclipped 5' position: start minus leading soft clips (forward), or
// end - 1 plus trailing soft clips (reverse); may be negative.
int32_t unclippedFivePrime(const Read& r);
// Sum of the base qualities of 15 or more.
int32_t dedupScore(Read& r);
// True when the mate lies on another contig, or its start is at least thr
// from the read's.
bool mateIsFar(const Read& r, int32_t thr);

// The collect parameters of a step.
struct CollectParams {
  int32_t pairStartDistThr = 600;
  int32_t readbehind = 0;
  int32_t readahead = 0;
  int32_t scoreInfoReduce = 1;
};

// Formats the score-info lines of the reads of one step whose start lies in
// [lo, hi) into writer (text is a reused buffer). contigs names the merged
// contigs.
void writeScoreInfo(std::list<Read*>& reads, uint32_t lo, uint32_t hi, uint32_t mask, const CollectParams& params,
                    int fixmate, const std::vector<Contig>& contigs, WorkerVcfWriter& writer, std::string& text);

// Reads a numeric option of the collect parameters (readahead, readbehind,
// pair_start_dist_thr, score_info_reduce, and block_size, which is checked
// and ignored) into params, for LocusCollector and for the Dedup options it
// passes on. False for any other option; throws InvalidArgument naming algo,
// option and value for a value that is not one.
bool readCollectOption(const std::string& algo, const std::string& option, const char* text, CollectParams& params);

// The readahead and readbehind defaults: 600 and twice the readahead for
// values of 0 or less; a readbehind below twice the readahead is raised to
// it with a warning naming the algo.
void applyWindowDefaults(const std::string& algoName, int32_t& readahead, int32_t& readbehind);

class LocusCollector : public Algo {
 public:
  class Engine;
  class Result;

  // argv[0] is the algo name, the last argument the output. Throws
  // InvalidArgument on bad options; in help mode prints the usage.
  LocusCollector(AlgoContext* context, int argc, char** argv);
  ~LocusCollector() override;

  // Creates the temporary file of the output. Throws RuntimeError when the
  // output's directory is not writable.
  void init() override;
  // Merges every worker's pieces into the output, with its index, under a
  // temporary name renamed on success (the file, then its index; a device or
  // FIFO is written directly with no index); removes the pieces.
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  // Closes the engine's writer and registers its pieces.
  void destroyEngine(Algo::Engine* engine) override;

  const CollectParams& params() const { return params_; }
  int fixmate() const { return fixmate_; }
  uint32_t readMask() const { return readMask_; }
  const std::string& outputFile() const { return outputFile_; }
  // Where workers put their pieces: the job's temporary directory, else
  // beside the output, else (a device or FIFO output) the system's.
  const std::string& pieceDir() const { return pieceDir_; }

 private:
  CollectParams params_;
  int fixmate_ = 0;
  uint32_t readMask_ = kDedupReadMask;
  std::string outputFile_;
  std::string pieceDir_;
  std::unique_ptr<PendingOutput> output_;
  std::mutex mutex_;
  VcfRangeMap pieces_;
};

class LocusCollector::Result : public Algo::Result {};

class LocusCollector::Engine : public Algo::Engine {
 public:
  static constexpr int64_t kFlushBytes = 32 << 20;

  Engine(AlgoContext* context, LocusCollector* algo);
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;
  void collect(uint32_t lo, uint32_t hi, std::list<Read*>& reads);

  WorkerVcfWriter& writer() { return *writer_; }

 private:
  LocusCollector* owner() const { return static_cast<LocusCollector*>(algo_); }

  std::unique_ptr<WorkerVcfWriter> writer_;
  std::list<Read*> reads_;
  std::string text_;
};
