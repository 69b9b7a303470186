// TNsnv::Engine: one per walker. Per shard it owns the temporary parts of
// the outputs and its own known-site readers; per window (traversal step) it
// fetches the reads, loads the reference with its flanks and the known
// sites, counts the tumor and normal bases of every locus, decides coverage,
// writes the coverage rows and lists the candidate loci. It also writes the
// VCF record and the call-statistics row of a scored candidate.
//
// Positions are 0-based; a window is [windowFrom(), windowTo()).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/onco/tnsnv/tnsnv_algo.h"
#include "algo/onco/tnsnv/tnsnv_locus.h"
#include "algo/onco/tnsnv/tnsnv_pileup.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_record.h"

class Read;

// The detection power of a locus from its depths.
struct LocusPowers {
  double tumor = 0;
  double normalNsp = 0;  // against min_normal_lod
  double normalWsp = 0;  // against min_dbsnp_normal_lod
  double normal = 0;     // the one of the two the site calls for
  double power = 0;      // tumor x normal with a normal sample, else tumor
};

// observed_in_normals_count of a call-statistics row: the sum of the values
// of the INFO key AC of the PON record, 0 without record or key.
int observedInNormalsCount(const VCFCacheEvent* pon);

class TNsnv::Engine : public Algo::Engine {
 public:
  static constexpr uint32_t kReferenceFlank = 350;

  Engine(AlgoContext* context, TNsnv* algo);
  ~Engine() override;

  // Opens the shard's parts and points the readers at its contig; the
  // window's end is cut to the contig's length. Throws RuntimeError.
  void start() override;
  // One window: counts, coverage rows and the candidate list. Throws
  // RuntimeError when the reference or a known-site file cannot be read.
  void process(uint32_t start, uint32_t end) override;
  // Closes the parts; a TNsnv::Result. Throws RuntimeError.
  Algo::Result* end() override;

  // The call-statistics row of the candidate, then its VCF record, into the
  // shard's parts (each only when wanted).
  void writeVcfRecord(uint32_t position, const LocusSummary& summary, const AltCandidate& candidate);
  // One call-statistics row of the candidate on out (nothing when null).
  void writeCallStatsRow(FILE* out, uint32_t position, const LocusSummary& summary,
                         const AltCandidate& candidate) const;

  // The covered rule: tumor depth 14, and with a normal sample normal depth
  // 19 at a dbSNP site that is not in COSMIC, else 8.
  bool isCovered(uint64_t tumorDepth, uint64_t normalDepth, uint8_t flags) const;
  LocusPowers powersAt(uint64_t tumorDepth, uint64_t normalDepth, uint8_t flags) const;
  bool isTumor(const Read& read) const;
  // The reference letter at pos: 'N' outside the loaded buffer.
  char referenceAt(int64_t pos) const;

  // The candidate screen and pileups (tnsnv_pileup.cpp), in this order.
  void accumulateInitialLodSingles(const std::list<Read*>& reads);
  void accumulateInitialLodPairs(const std::list<Read*>& pairs);
  void filterByInitialLod();
  // Sizes the pileups to the candidates, then adds the entries of reads.
  void buildPileups(const std::list<Read*>& reads);
  // True when the read fails the read filter of the pileups.
  bool isNoisyRead(const Read& read) const;
  // Scores every candidate of the window and writes its record or rows
  // (tnsnv_score.cpp); then gives the pileups back.
  void scoreCandidates();
  void clearPileups();
  const std::vector<std::vector<PileupEntry>>& tumorPileups() const { return tumorPileups_; }
  const std::vector<std::vector<PileupEntry>>& normalPileups() const { return normalPileups_; }

  TNsnv* owner() const { return owner_; }
  const std::array<std::string, kSlots>& tempPaths() const { return tempPaths_; }
  uint32_t windowFrom() const { return windowFrom_; }
  uint32_t windowTo() const { return windowTo_; }
  // The window's records, by position - windowFrom().
  const std::vector<TNsnvLocus>& loci() const { return loci_; }
  const std::vector<int32_t>& locusStatus() const { return locusStatus_; }
  // Live positions after the screen, ascending, then windowTo().
  const std::vector<uint32_t>& candidates() const { return candidates_; }
  // Entry i: live positions before windowFrom() + i.
  const std::vector<int32_t>& prefixCounts() const { return prefix_; }
  uint32_t referenceStart() const { return refStart_; }
  const std::vector<char>& referenceBuffer() const { return refBuffer_; }

 protected:
  // The window's passes, in this order.
  void countSingleReads(const std::list<Read*>& reads);
  void countOverlappingPairs(const std::list<Read*>& pairs);
  void screenLoci();
  void writeWiggleRows(const TNsnvLocus& locus);

  TNsnv* owner_;
  std::array<std::string, kSlots> tempPaths_;
  std::array<FILE*, kSlots> tempFiles_{};  // slot 1 is the writer's
  std::unique_ptr<VCFWriter> tempVcfWriter_;
  bool vcfPartOpen_ = false;  // the part writer holds the shard's contig index
  std::unique_ptr<VCFCache> dbsnp_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_;
  std::vector<std::unique_ptr<VCFCache>> pon_;
  WiggleSpan wiggleSpan_;

  uint32_t windowFrom_ = 0;  // the current window [windowFrom_, windowTo_)
  uint32_t windowTo_ = 0;
  uint32_t fetchEnd_ = 0;
  std::vector<char> refBuffer_;  // reference from refStart_, 'N' past the contig
  uint32_t refStart_ = 0;
  std::vector<VCFCache::Event*> dbsnpHits_, cosmicHits_, ponHits_;
  std::vector<TNsnvLocus> loci_;
  std::vector<int32_t> locusStatus_;
  std::vector<uint32_t> candidates_;
  std::vector<int32_t> prefix_;
  // The window's reads (owned by the read cache): all, those without an
  // overlapping mate, and overlapping pairs (first mate, then second).
  std::list<Read*> fetched_, singles_, pairs_;
  // By candidate index of the window.
  std::vector<std::vector<PileupEntry>> tumorPileups_, normalPileups_;

 private:
  void loadReference();
  void loadKnownSites();
  void setDebugLevels();
  void markKnownSites();
  void dumpReads() const;
  // Counts one base of a read at its locus.
  void countBase(TNsnvLocus& locus, bool tumor, uint8_t base, uint8_t quality) const;
  // Marks the bases of both mates of a pair over [pairFrom_, pairTo_);
  // false when the pair leaves no position in the window.
  bool markPair(Read* const mates[2]);
  // The mate whose base counts at window index i, or -1 for none.
  int chooseMate(uint32_t i, bool preferNonReference) const;
  void scoreLocus(uint32_t position, int32_t candidate);
  void traceLocus(const TNsnvLocus& locus, const std::vector<PileupEntry>& tumor,
                  const std::vector<PileupEntry>& normal) const;
  // Sets the touched flag at the read's deleted positions in the window;
  // marks them with mark in pairMarks_ when mark is not 0.
  void touchDeletions(const Read& read, uint8_t mark);
  // The power track's row of locus ("%.6f\n").
  const std::string& powerRow(const TNsnvLocus& locus);

  VCFRecord record_;
  std::vector<uint32_t> deleted_;
  const uint8_t* isQ20_;  // the shared table, looked up once
  // The power track's rows by tumor depth, normal depth and germline mark:
  // a run has few distinct ones, and formatting each row costs more than
  // counting its bases.
  std::unordered_map<uint64_t, std::string> powerRows_;
  // Per pair, by position - windowFrom_: the selection marks, each mate's
  // base index and quality.
  std::vector<uint8_t> pairMarks_;
  std::vector<uint8_t> pairBase_[2];
  std::vector<uint8_t> pairQual_[2];
  uint32_t pairFrom_ = 0, pairTo_ = 0;
  std::vector<uint8_t> indelMarks_;
  std::vector<uint64_t> forwardOffsets_, reverseOffsets_;
};
