// RNASplitReadsAtJunction: writes every read whose CIGAR spans a splice
// junction (N) as one record per aligned segment, hard-clips piece ends that
// overhang a junction seen in nearby reads when their bases disagree with the
// reference, and optionally rewrites one mapping quality; other reads pass
// unchanged. One sorted, indexed BAM; per-step statistics as histograms.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/read_writer_algo.h"
#include "algo/rna/splice_context.h"

class PendingOutput;

class RNASplitReadsAtJunction : public ReadWriterAlgo {
 public:
  class Engine;
  class Result;
  // Per-step count to the number of steps with that count.
  using Histogram = std::map<int32_t, int32_t>;

  // argv[0] is the algo name, the last remaining argument the output.
  // Throws InvalidArgument on bad options or a missing input; in help mode
  // prints the usage.
  RNASplitReadsAtJunction(AlgoContext* context, int argc, char** argv);
  ~RNASplitReadsAtJunction() override;

  // The base set-up, then the histogram files (": cannot open file ").
  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  // Writes the histogram as "lower-bound count" lines, one per bin.
  static void writeHistogram(FILE* out, const Histogram& histogram);
  // The bin width for the largest key (at least 1).
  static int32_t histogramBinWidth(int32_t maxKey);

  int32_t readahead() const { return readahead_; }
  int32_t readbehind() const { return readbehind_; }
  bool ignoreOverhang() const { return ignoreOverhang_; }
  int32_t overhangMaxBases() const { return overhangMaxBases_; }
  int32_t overhangMaxMismatches() const { return overhangMaxMismatches_; }
  int32_t mapqFrom() const { return mapqFrom_; }
  int32_t mapqTo() const { return mapqTo_; }
  const Histogram& readsHistogram() const { return readsHist_; }
  const Histogram& splicesHistogram() const { return splicesHist_; }

 private:
  void writeHistogramFile(PendingOutput& out, const Histogram& histogram);

  int32_t readbehind_ = 600;
  int32_t readahead_ = 300;
  bool ignoreOverhang_ = false;
  int32_t overhangMaxBases_ = 40;
  int32_t overhangMaxMismatches_ = 1;
  int32_t mapqFrom_ = -1;
  int32_t mapqTo_ = -1;
  std::string readsHistFile_;
  std::string splicesHistFile_;
  std::unique_ptr<PendingOutput> readsHistOut_;
  std::unique_ptr<PendingOutput> splicesHistOut_;
  Histogram readsHist_;
  Histogram splicesHist_;
};

class RNASplitReadsAtJunction::Result : public ReadWriterAlgo::Result {
 public:
  Result(std::string path, WriterDataImpl* data) : ReadWriterAlgo::Result(std::move(path), data) {}
  Histogram readsHist;
  Histogram splicesHist;
};

class RNASplitReadsAtJunction::Engine : public ReadWriterAlgo::Engine {
 public:
  Engine(AlgoContext* context, RNASplitReadsAtJunction* algo);
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;
  // Turns the step's reads into the pieces that start in [outStart, outEnd)
  // (or reach into it from lo), sorted in output order, into pieces().
  void splitReads(int64_t outStart, int64_t outEnd, int64_t lo, const std::vector<Read*>& reads);

  const std::vector<PieceEntry>& pieces() const { return pieces_; }
  const std::vector<uint32_t>& order() const { return order_; }
  const CigarStore& cigars() const { return cigars_; }

 private:
  RNASplitReadsAtJunction* rna() const { return static_cast<RNASplitReadsAtJunction*>(algo_); }
  // A kept piece's place in the output: contig, position and strand packed
  // in one word (unsigned contig order, forward first), then the name.
  struct SortKey {
    uint64_t placeStrand;
    const char* name;
    uint32_t index;
  };
  bool keyLess(const SortKey& a, const SortKey& b);
  // The reference bases [start, end) of the shard's contig, reusing the part
  // the previous step read. Throws RuntimeError naming the contig when none
  // can be read.
  void loadReference(int64_t start, int64_t end);

  std::vector<char> refBuffer_;
  int64_t refStart_ = 0;
  int64_t refEnd_ = 0;
  bool refValid_ = false;
  SpliceContext splice_;
  CigarStore cigars_;
  std::vector<PieceEntry> pieces_;
  std::vector<uint32_t> order_;
  std::vector<SortKey> keys_;
  std::vector<Read*> reads_;
  std::unique_ptr<BamRecord, BamRecordFree> scratch_;
  std::unique_ptr<BamRecord, BamRecordFree> left_;
  std::unique_ptr<BamRecord, BamRecordFree> right_;
  int64_t writtenTo_ = 0;
  Histogram readsHist_;
  Histogram splicesHist_;
};
