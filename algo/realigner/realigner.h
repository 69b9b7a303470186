// The indel realigner: finds realignment events (read indels, known indels
// and close known point variants), realigns the reads around each event to
// one consensus, fixes the mate information of the reads it moved and writes
// every read once to a coordinate-sorted, indexed BAM or CRAM.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string_view>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/read_writer_algo.h"
#include "algo/realigner/aligned_read.h"
#include "algo/realigner/realign_event.h"
#include "algo/realigner/realign_mate_fixer.h"
#include "base/nucleotide_codes.h"
#include "readdata/contig.h"
#include "readdata/interval_list.h"

class VCFCache;

// Rewritten reads of one event; the map owns them.
using AlignedReadMap = std::unordered_map<const Read*, std::unique_ptr<AlignedRead>>;

class Realigner : public ReadWriterAlgo {
 public:
  class Engine;

  // The scan's drop mask: unmapped, secondary, QC failure, duplicate and the
  // read layer's derived bits 16-21.
  static constexpr uint32_t kScanReadMask = 0x3F0704;
  // Reads of an event that are never cleaned: unmapped, secondary, QC
  // failure and the derived bits badmate, Malformed-Ncigar, zeromapqual,
  // badCigar and Ncigar.
  static constexpr uint32_t kNoCleanMask = 0x3B0304;

  // argv[0] is the algo name, the last argument the output. Throws
  // InvalidArgument / RuntimeError on bad options or inputs; in help mode
  // prints the usage.
  Realigner(AlgoContext* context, int argc, char** argv);
  ~Realigner() override;

  Algo::Engine* createEngine(AlgoContext* context) override;

  // A platform whose reads are never cleaned: "454", "LS454", "IONTORRENT".
  static bool isFlowPlatform(const char* platform);
  // Code of a base for mismatch counting: A 0, C 1, G 2, T 3, anything else 4.
  static int baseCode(char base) { return kNucleotideCodes[static_cast<uint8_t>(base)]; }
  // The process-wide trace bits (environment variable dbglevel).
  static int debugLevel();

  const std::vector<std::unique_ptr<VCFCache>>& knownSites() const { return knownSites_; }
  int32_t chunkSize() const { return chunkSize_; }
  bool targetsGiven() const { return targetsGiven_; }
  const RegionMap& targets() const { return targets_; }
  bool allFlowBased() const { return allFlowBased_; }
  bool someFlowBased() const { return someFlowBased_; }
  int32_t maxIsizeForMateFix() const { return maxIsize_; }

 private:
  void parseOptions(int argc, char** argv);
  void loadTargets(const std::string& path);

  std::vector<std::string> knownSiteFiles_;
  std::vector<std::unique_ptr<VCFCache>> knownSites_;
  int32_t chunkSize_ = 10000;
  bool targetsGiven_ = false;
  IntervalList targetList_;  // owns the names the targets point at
  RegionMap targets_;
  bool allFlowBased_ = true;
  bool someFlowBased_ = false;
  int32_t maxIsize_ = 3000;
};

class Realigner::Engine : public ReadWriterAlgo::Engine {
 public:
  // The most a realigned read may move.
  static constexpr int32_t kMaxMove = 200;
  // Buffered reads that force a flush of the mate fixer.
  static constexpr int32_t kFlushThreshold = 150000;
  // Events of this many reads or more are written unchanged.
  static constexpr size_t kMaxEventReads = 20000;
  // Indel spans of this many bases or more are never cleaned.
  static constexpr int32_t kMaxSpan = 500;

  Engine(AlgoContext* context, Realigner* algo);
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;

  // Cleans the reads of one event: rewritten reads go into map.
  void cleanReads(const RealignEvent& event, std::vector<Read*>& toClean, AlignedReadMap& map);

  RealignMateFixer& mateFixer() { return fixer_; }
  const std::vector<RealignEvent>& pendingEvents() const { return events_; }

 private:
  Realigner* realigner() const { return static_cast<Realigner*>(algo_); }
  void scanEvents(uint32_t a, uint32_t b);
  void emitReads(uint32_t position);
  void processEvent(const RealignEvent& event);
  void writeEventReads(std::vector<Read*>& toClean, std::vector<Read*>& notToClean, AlignedReadMap& map);
  // Hands one read to the mate fixer as it is.
  void passThrough(Read* read, bool canFlush);
  void traceEmit(const BamRecord* record) const;
  ScanTrace scanTrace() const;

  RealignMateFixer fixer_;
  LocusScan scan_;
  uint32_t scanEnd_ = 0;
  std::vector<RealignEvent> events_;
  std::vector<std::unique_ptr<VCFCache>> knownSites_;
  std::vector<VCFCacheEvent*> records_;
  int32_t chunkSize_;
  bool allFlowBased_;
  bool someFlowBased_;
  int32_t maxIsize_;
  bool targetsGiven_;
  const RegionMap* targets_;
  int32_t nextTarget_ = 0;
  const std::vector<Contig>* currentTargets_ = nullptr;
  Read* lastEmitted_ = nullptr;
  bool noCoor_ = false;
  // The reads of the current step and the first not yet handed over.
  std::list<Read*> stepReads_;
  std::list<Read*>::iterator next_;
  std::string cleanText_;  // reference text of the cleaning window
};
