// SequenceArtifactMetricsAlgo: substitution errors of aligned reads outside
// known sites, per library, reference base, read base and reference context,
// split by the read's orientation in its fragment (pre-adapter view) and by
// the reference strand (bait-bias view). Writes six tables: pre-adapter and
// bait-bias detail and summary, the error summary and the oxoG view.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/algo.h"
#include "algo/text_output.h"

class Read;
class VCFCache;

// The eight counts of one substitution in one context; the only state the
// engines, shard results and the algo hold per tally.
struct ArtifactCounts {
  int64_t proRef = 0, proAlt = 0, conRef = 0, conAlt = 0;
  int64_t fwdRef = 0, fwdAlt = 0, revRef = 0, revAlt = 0;
  void add(const ArtifactCounts& o) {
    proRef += o.proRef;
    proAlt += o.proAlt;
    conRef += o.conRef;
    conAlt += o.conAlt;
    fwdRef += o.fwdRef;
    fwdAlt += o.fwdAlt;
    revRef += o.revRef;
    revAlt += o.revAlt;
  }
};

// Counts with the rates derived from them.
struct ArtifactTally : ArtifactCounts {
  double preAdapterErrorRate = 0, preAdapterQ = 0;
  double fwdErrorRate = 0, revErrorRate = 0, baitBiasErrorRate = 0, baitBiasQ = 0;
  double minErrorRate = 1e-10;
};

struct ArtifactParams {
  std::string dbsnp;
  int32_t minBaseQual = 20;
  int32_t minMapQual = 30;
  int32_t minInsertSize = 60;
  int32_t maxInsertSize = 600;  // 0: no upper bound
  bool includeUnpaired = false;
  bool includeDuplicates = false;
  bool includeNonPfReads = false;
  bool tandemReads = false;
  int32_t contextSize = 1;
};

struct ArtifactSummaryView {
  double totalQ = 0;
  std::string worstContext;
  double worstContextQ = 0;
  std::string worstPreContext;
  double worstPreContextQ = 0;
  std::string worstPostContext;
  double worstPostContextQ = 0;
  std::string artifactName;
};

struct ArtifactSummaryRow {
  std::string ref, alt;
  ArtifactSummaryView preAdapter, baitBias;
};

struct ErrorSummaryRow {
  std::string ref, alt, substitution;
  int64_t refCount = 0, altCount = 0;
  double rate = 0;
};

struct OxoGRow {
  std::string context;
  int64_t totalSites = 0, totalBases = 0, refNonOxoBases = 0, refOxoBases = 0, refTotalBases = 0;
  int64_t altNonOxoBases = 0, altOxoBases = 0;
  int64_t cRefRefBases = 0, gRefRefBases = 0, cRefAltBases = 0, gRefAltBases = 0;
  double oxidationErrorRate = 0, oxidationQ = 0, cRefOxoErrorRate = 0, cRefOxoQ = 0, gRefOxoErrorRate = 0,
         gRefOxoQ = 0;
};

struct LibraryArtifacts {
  std::vector<ArtifactCounts> counts;  // 12 x E, filled by the merge
  std::vector<int64_t> sites;          // E: positions of each C-centred context with a counted base
  std::vector<ArtifactTally> tallies;  // derived by finish
  std::vector<ArtifactSummaryRow> summaries;
  std::vector<ErrorSummaryRow> errorRows;
  std::vector<OxoGRow> oxoG;  // in creation order: left flank, then right flank
  std::unordered_map<std::string, size_t> oxoGIndex;
  std::vector<std::string> contexts;
  int32_t contextSize = 1;
};

char complementBase(char base);
// The flank strings of cs bases in flank-number order.
std::vector<std::string> allFlanks(int cs);
// Reference and alt base of tally index k.
void substitutionOf(size_t k, int cs, std::string& ref, std::string& alt);
std::string artifactName(const std::string& ref, const std::string& alt, const std::string& view);
std::string reverseComplement(const std::string& text);
void computeRates(ArtifactTally& t);
// Everything finish derives for one library from its counts.
void computeLibrary(LibraryArtifacts& library);
// A rate as the tables write it: rounded to 6 decimals in single precision.
std::string formatRate(double rate);

class SequenceArtifactMetricsAlgo : public Algo {
 public:
  class Engine;
  class Result;

  SequenceArtifactMetricsAlgo(AlgoContext* context, int argc, char** argv);
  ~SequenceArtifactMetricsAlgo() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  const ArtifactParams& params() const { return params_; }
  VCFCache* knownSites() const { return knownSites_.get(); }
  size_t libraryCount() const { return libraries_.size(); }
  // Library index of a read group index; -1 for none.
  const std::vector<int>& libraryOfGroup() const { return libraryOfGroup_; }

 private:
  enum Output { kPreDetail, kPreSummary, kBaitDetail, kBaitSummary, kErrorSummary, kOxoG, kOutputs };

  std::string prefix_;
  TextOutput outputs_[kOutputs];
  ArtifactParams params_;
  std::unique_ptr<VCFCache> knownSites_;
  std::vector<LibraryArtifacts> libraries_;
  std::string sampleAlias_;
  std::unordered_map<std::string, int> libraryIndex_;
  std::vector<std::string> libraryNames_;
  std::vector<int> libraryOfGroup_;
};

class SequenceArtifactMetricsAlgo::Result : public Algo::Result {
 public:
  Result(std::vector<std::vector<ArtifactCounts>> counts, std::vector<std::vector<int64_t>> sites)
      : counts_(std::move(counts)), sites_(std::move(sites)) {}
  uint64_t memorySize() const override;
  std::vector<std::vector<ArtifactCounts>> counts_;
  std::vector<std::vector<int64_t>> sites_;
};

class SequenceArtifactMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, SequenceArtifactMetricsAlgo* algo);
  ~Engine() override;
  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

 private:
  void countRead(Read& read, uint32_t s, uint32_t l);

  const ArtifactParams* params_;
  const std::vector<int>* libraryOfGroup_;
  std::unique_ptr<VCFCache> knownSites_;
  std::vector<std::vector<ArtifactCounts>> counts_;
  std::vector<std::vector<int64_t>> sites_;  // per library: the oxoG rows' TOTAL_SITES
  std::vector<uint8_t> covered_;             // library x step position: a base was counted there
  std::string reference_;
  std::vector<uint8_t> known_;     // per position of the step: a known site
  std::vector<int32_t> ctx_;       // per position: context number, -1 when not countable
  std::vector<int32_t> rcCtx_;     // per position: the reverse complement's context number
  std::vector<uint8_t> refBase_;   // per position: reference base index
  std::list<Read*> reads_;
  uint32_t contexts_ = 1;  // E
};
