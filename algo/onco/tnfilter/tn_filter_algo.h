// TNfilter: filters a tumor/normal caller's calls. Three learning passes over
// the calls (pool tasks over 1-Mb chunks, in init) teach the filters and the
// clustering model and gather the probabilities the threshold is chosen
// from; the sharded traversal then writes every call with its FILTER,
// AS_FilterStatus and the filters' annotations, and finish writes the
// filtering statistics.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/onco/tnfilter/somatic_clustering.h"
#include "algo/onco/tnfilter/tn_filter.h"
#include "algo/onco/tnfilter/tn_filter_threshold.h"
#include "algo/text_output.h"
#include "base/huge_pages.h"
#include "readdata/contig.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_writer.h"

class FAHandle;
class VCFCache;
struct VCFCacheEvent;

class TNFilterAlgo : public Algo {
 public:
  class Engine;
  class Result;

  TNFilterAlgo(AlgoContext* context, int argc, char** argv);
  ~TNFilterAlgo() override;

  // Runs the learning passes, chooses the threshold, writes the header.
  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  void reportStats(StatsMap& stats) override;

  const std::vector<TNFilter*>& filters() const { return filters_; }
  const SomaticClustering& clustering() const { return *clustering_; }
  const FilteringThreshold& threshold() const { return *threshold_; }
  double callable() const { return callable_; }
  const std::string& outputStatsPath() const { return outputStats_; }
  const std::string& inputStatsPath() const { return inputStats_; }

  // The default filter set, in key order.
  static const std::set<std::string>& defaultFilters();

  // Per learning chunk, filters' answers record by record in filter order:
  // those of the fixed filters, kept by the first pass and read by the later
  // ones, which see the same records; then those of every filter, kept by
  // the last pass, which the writing pass reads instead of judging again
  // (nothing the filters or the model read changes after that pass).
  struct KeptPredictions {
    // Per record, a row: per kept filter a byte, its list's length and how
    // the list is kept. kZeros: a list of zeros, whose values are not kept
    // (most lists are); kRepeat: one of the filter's first kDistinct lists
    // again, kept as its number (most filters give few distinct lists);
    // else its values. A row's parts of kPart lists repeat far more than
    // rows do: each part is kept once, in its table, and a record holds its
    // parts' numbers.
    static constexpr uint8_t kZeros = 0x80;
    static constexpr uint8_t kRepeat = 0x40;
    static constexpr size_t kLongest = 0x3f;
    static constexpr size_t kDistinct = 256;
    static constexpr size_t kPart = 10;
    static constexpr size_t kMaxParts = size_t{1} << 16;  // distinct parts a table holds
    HugeVector<uint16_t> rows;  // per record, its parts' numbers
    std::vector<std::vector<uint8_t>> partTables;  // per part of a row, its distinct parts, kPart bytes each
    size_t width = 0;  // lists per row, set by the first row
    size_t parts = 0;  // and parts
    // Per record, its lists' values and repeats' numbers, in row order. Not
    // on huge pages: a chunk's are a few MB, and whole huge pages would
    // waste a third of them.
    std::vector<uint8_t> data;
    // Per filter (place in the row), where the values of its first distinct
    // lists start in data.
    std::vector<std::vector<uint32_t>> distinct;
    // Per record, for the writing pass: where its lists start in data, its
    // 0-based position and a check of its REF, ALT and end, for the lookup.
    HugeVector<uint32_t> starts;
    HugeVector<int32_t> positions;
    HugeVector<uint32_t> keys;
    bool complete = true;  // false: dropped (over the memory budget, a list too long or too many parts)
    size_t bytes() const;
    // The record's next list, in filter order; endRecord once its lists are in.
    void append(const std::vector<double>& p);
    void endRecord();
    // Frees what only the appends use and the room reserved beyond the
    // lists (the chunk is complete).
    void seal();
    // Reads record's row, its width lists in filter order, into out(slot)
    // from data[at]; the next row's at. A row at a time: the lookups of its
    // parts are made once.
    template <class Out>
    size_t readRow(size_t record, size_t at, Out&& out) const {
      const uint16_t* numbers = rows.data() + record * parts;
      for (size_t q = 0, slot = 0; q < parts; ++q) {
        const uint8_t* codes = partTables[q].data() + size_t{numbers[q]} * kPart;
        for (const size_t end = std::min(width, slot + kPart); slot < end; ++slot) {
          const uint8_t c = *codes++;
          const size_t n = c & kLongest;
          std::vector<double>& p = out(slot);
          if (c & kZeros) {
            p.assign(n, 0.0);
            continue;
          }
          const uint8_t* from = data.data() + at;
          if (c & kRepeat) {
            from = data.data() + distinct[slot][*from];
            ++at;
          } else {
            at += n * sizeof(double);
          }
          p.resize(n);
          if (n > 0) std::memcpy(p.data(), from, n * sizeof(double));
        }
      }
      return at;
    }

   private:
    struct Building;
    // While appending: the row being built and the lookups of parts and
    // lists; made by the first append (copies are made of empty ones only).
    std::shared_ptr<Building> building_;
    bool shaped_ = false;  // width and parts are set
  };

  // Per learning chunk, the lines the first pass judged, in order, so that
  // the later passes and the writing pass judge them again without reading
  // and splitting the input again.
  struct KeptLines {
    // The lines' text in blocks that never move, so that no line is copied
    // twice and the events point at their lines from the start; a block is
    // one huge page. A chunk's lines start in the room its engine's chunk
    // before left, the block shared: a small chunk takes no whole block.
    static constexpr size_t kBlockSize = HugePages::kPageSize;
    std::vector<std::shared_ptr<const LargeBuffer>> blocks;
    size_t blockBytes = 0;  // of the blocks it took, not of the one it started in
    char* unused = nullptr;  // the last block's room
    size_t room = 0;
    HugeVector<VCFCacheEvent> events;  // their lines in blocks
    bool complete = true;  // false: dropped (over the memory budget)
    size_t bytes() const;
    // Before the first append: the lines start in the room before left,
    // whose appends are over.
    void follow(const KeptLines& before);
    void append(const VCFCacheEvent& ev);
    // Frees the lines; complete stays.
    void release();
  };

  // Keeps a filter's node in a probability map from one call to the next
  // while the filter stays in it: only the filters that come or go insert or
  // extract a node.
  struct MapNodes {
    std::vector<FilterProbabilityMap::node_type> spare;
    std::vector<std::vector<double>*> slots;  // per filter: its list in the map, null when absent
    // Makes map hold the filters marked in present, by number.
    void update(FilterProbabilityMap& map, const std::vector<TNFilter*>& filters, const std::vector<char>& present);
  };

 private:
  friend class Engine;
  struct Chunk {
    const char* contig;
    uint32_t start;
    uint32_t end;
    int32_t region;
    int32_t index;
  };

  void parseOptions(int argc, char** argv);
  void openInput();
  void readCallable();
  // Chunks of the learning passes for a pool of this many threads.
  std::vector<Chunk> learningChunks(int threads) const;
  // Runs the pass and hands the engines' learning over, but that of the
  // filters that merge alone: their clones stay with the engines returned.
  std::vector<std::unique_ptr<Engine>> runPass(const std::vector<Chunk>& chunks, std::vector<AlgoContext>& contexts);
  void writeStats();
  // Replays the statistics of the whole calls at the start of log, in
  // order; how many values they took.
  size_t replayStats(const double* log, size_t size, double t);

  bool debug_ = false;
  int lastPass_ = 2;
  std::string input_;
  std::string output_;
  VCFHeader header_;
  // header_ without its samples, for the records of the writing pass whose
  // answers were kept when no filter's annotate reads FORMAT; else null.
  std::unique_ptr<VCFHeader> sitesHeader_;
  std::vector<Contig> contigs_;
  std::map<std::string, uint32_t> contigNumbers_;
  std::unique_ptr<VCFCache> reader_;
  std::unique_ptr<VCFWriter> writer_;
  std::vector<TNFilter*> filters_;
  std::string inputStats_;
  double callable_ = 0;
  FilteringStats stats_;
  // Per filter: its name and its row of stats_ (null until it has one).
  std::vector<std::string> filterNames_;
  std::vector<std::pair<double, double>*> statsRows_;
  std::string tumorSample_;
  std::string normalSample_;
  std::unique_ptr<SomaticClustering> clustering_;
  std::unique_ptr<FilteringThreshold> threshold_;
  int strategy_ = kThresholdFScore;
  double fScoreBeta_ = 1.0;
  double maxFpRate_ = 0.05;
  double thresholdOption_ = 0.1;
  std::string outputStats_;
  std::set<std::string> enabled_;
  std::vector<TNFilterOptions> filterOptions_;  // per registered filter, in key order
  std::string commandLine_;
  std::unique_ptr<TextOutput> statsOutput_;
  bool learning_ = false;  // engines made now are learning engines
  int pass_ = 0;           // the learning pass running
  // The last pass's answers of the record at pos with key, or null; at is
  // the record's number in them. cursor (a chunk and a record number) is
  // where the caller's previous record was found.
  const KeptPredictions* keptAnswers(uint32_t contig, int32_t pos, uint32_t key, std::pair<size_t, size_t>& cursor,
                                     size_t& at) const;
  // The kept lines and answers of the records that start in [s, e) of the
  // contig, as (chunk, record) in file order; false when some were not kept.
  bool keptLinesOf(uint32_t contig, int32_t s, int32_t e, std::vector<std::pair<size_t, size_t>>& out) const;
  // How many records of [s, e) of the contig have kept answers.
  size_t keptRecordsIn(uint32_t contig, int32_t s, int32_t e) const;
  // The learning chunk of the contig that starts at or before pos, the last such; SIZE_MAX when none.
  size_t chunkFrom(uint32_t contig, uint32_t pos) const;
  std::vector<Chunk> chunks_;
  std::vector<std::pair<size_t, size_t>> contigChunks_;  // per contig number: its chunks [first, last)
  std::vector<KeptPredictions> kept_;
  std::vector<KeptLines> keptLines_;
  // Writing: per chunk, its kept lines not written yet; the last one written
  // releases them.
  std::unique_ptr<std::atomic<size_t>[]> linesLeft_;
  std::vector<KeptPredictions> final_;
  // With a pool, a writing shard's records are judged and composed in
  // pieces on the pool, each on the engine of the thread that runs it, and
  // written in order by the shard's engine.
  struct PieceSlot;
  std::vector<std::unique_ptr<PieceSlot>> pieceSlots_;
  std::atomic<size_t> keptBytes_{0};
  std::atomic<size_t> keptLinesBytes_{0};
};

// One writing engine's shard: the part file and, per call in order, what
// the filtering statistics need, replayed in genome order by merge so that
// the sums do not depend on the shards.
class TNFilterAlgo::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::string partPath;
  // Per call: ALT count n, the n combined probabilities, the number of
  // filters that follow, then per filter whose list is not all zeros (a list
  // of zeros changes no statistic) its number and the list's length and values.
  HugeVector<double> statsLog;
  // Where the log went when it grew long (statsLog is then empty); empty when
  // it stayed in memory.
  std::string statsPath;
};

class TNFilterAlgo::Engine : public Algo::Engine {
 public:
  // A learning engine while the algo runs its passes, else a writing one;
  // a piece's engine prints no debug header.
  Engine(AlgoContext* context, TNFilterAlgo* algo, bool piece = false);
  // A learning engine hands its learning state to the algo first.
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;
  // Folds a learning engine's clones (but those of the filters that merge
  // alone) and model into the algo;
  void handOver();
  // The engines' probabilities, which the filters' merges never touch, in
  // engine order.
  static void handOverProbabilities(const std::vector<std::unique_ptr<Engine>>& engines);
  // A learning engine's clone of filter l.
  const TNFilter& clone(size_t l) const { return *filters_[l]; }
  TNFilter& clone(size_t l) { return *filters_[l]; }
  // A piece of a writing shard: its records' lines, their (start, end) and
  // the statistics log, in order.
  // A piece takes the buffers of one written before it (a few are kept),
  // so that the pieces reuse their memory instead of faulting in new pages.
  struct Piece {
    std::string text;
    std::vector<size_t> lineEnds;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    HugeVector<double> statsLog;
    Piece();
    ~Piece();
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
  };
  // Judges and composes the records that start in [start, end) of contig.
  void writePiece(const char* contig, uint32_t start, uint32_t end, Piece& out);
  // The learning chunk's kept answers of the fixed filters, filled when
  // keep, else read (none when null); keepAll, when not null, takes every
  // filter's answers.
  void useKept(KeptPredictions* kept, bool keep, KeptPredictions* keepAll);
  // The chunk's lines, filled when keep, else replayed instead of read
  // (read when null).
  void useLines(KeptLines* lines, bool keep);

 private:
  // The shard's pieces, run on the pool and written in order.
  void writePieces();
  // Moves the shard's statistics log to its file once it is long, or with
  // all, whatever is left of it once the file has begun.
  void spillLog(bool all);
  // Reads the step's reference, from refStart_ to at least end.
  void loadReference(uint32_t end);
  // Filter l's answer for record, the reference read first when it needs it.
  std::vector<double> predict(size_t l, const VCFRecord& record);
  // answers, when not null, hold the filters' answers as record number at.
  void filterRecord(VCFRecord& record, const KeptPredictions* answers, size_t at);
  // The output line of the event from record_: FILTER and INFO replaced.
  void composeLine(const VCFCacheEvent& ev);
  void printDebugHeader() const;
  void printDebugRows(const VCFRecord& record) const;

  TNFilterAlgo* owner_;
  bool learning_;
  std::string partPath_;
  std::unique_ptr<VCFCache> reader_;
  std::unique_ptr<VCFWriter> part_;
  std::vector<TNFilter*> filters_;  // clones, owned, while learning
  std::vector<char> fixed_;         // per filter: fixedPredictions()
  std::vector<size_t> fixedOrder_;  // the fixed filters' places, in kept_'s row order
  std::vector<char> readsReference_;  // per filter: readsReference()
  std::vector<FilterErrorKind> kinds_;  // per filter: errorKind()
  std::unique_ptr<FilterStatusWriter> statusWriter_;  // writing
  KeptPredictions* kept_ = nullptr;
  bool keeping_ = false;
  size_t keptAt_ = 0;       // the next record of kept_
  size_t keptValueAt_ = 0;  // where its lists are in kept_->data
  KeptPredictions* keepAll_ = nullptr;
  KeptLines* lines_ = nullptr;
  bool keepingLines_ = false;
  size_t lineAt_ = 0;  // the next event of lines_ to replay
  // Writing: the shard's contig number and where its last record's answers were.
  uint32_t contigNumber_ = 0;
  std::pair<size_t, size_t> cursor_{SIZE_MAX, 0};
  // The step's reference bases from refStart_ to refEnd_, read when a
  // filter first needs them; the record being judged needs them to refNeed_.
  std::vector<char> refBases_;
  int32_t refStart_ = 0;
  uint32_t refEnd_ = 0;
  uint32_t refNeed_ = 0;
  bool refLoaded_ = false;
  std::unique_ptr<FilteringThreshold> ownThreshold_;
  std::unique_ptr<SomaticClustering> ownClustering_;
  FilteringThreshold* threshold_;
  SomaticClustering* clustering_;
  FilterProbabilityMap probabilities_;
  MapNodes nodes_;
  // Per filter: its answer for the record and whether it goes into the map.
  std::vector<std::vector<double>> answers_;
  std::vector<char> present_;
  std::vector<double> combined_;
  ErrorKindMaxima maxima_;
  std::vector<VCFCacheEvent*> events_;
  std::vector<std::pair<size_t, size_t>> replayed_;  // writing: the step's kept records, when events_ are theirs
  VCFRecord record_;
  std::unique_ptr<TNFilterAlgo::Result> result_;
  HugeVector<double>* statsLog_ = nullptr;  // the writing pass's log
  std::string logPath_;                      // and its file, once it has one
  FILE* logFile_ = nullptr;
  bool pieced_ = false;                      // the shard is written in pieces
  Piece* sink_ = nullptr;                    // a piece's engine: where its lines go
  std::string line_;
  std::string scratch_;
  bool handedOver_ = false;
};
