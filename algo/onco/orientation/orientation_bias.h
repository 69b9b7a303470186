// The algo "OrientationBias": counts a tumor sample's bases per reference
// position split by read orientation (F1R2 / F2R1), keeps depth histograms of
// positions with no or one alt read and a table of positions with more,
// learns the read-orientation artifact priors of every trinucleotide context
// from them and writes the orientation prior table the somatic filter reads.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/onco/orientation/orientation_evidence.h"
#include "algo/text_output.h"

class Read;
class ReadFilterChain;
struct CigarWalk;
struct ReadGroupRecord;

class OrientationBias : public Algo {
 public:
  class Engine;
  class Result;

  OrientationBias(AlgoContext* context, int argc, char** argv);
  ~OrientationBias() override;

  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  const std::string& tumorSample() const { return tumorSample_; }
  int minBaseQual() const { return minBaseQual_; }
  int minMedianMapQual() const { return minMedianMapQual_; }
  float maxIndelRatio() const { return maxIndelRatio_; }
  const ReadFilterChain& filters() const { return *filters_; }
  const std::string& altTablePath() const { return altTablePath_; }

 private:
  void parseOptions(int argc, char** argv);
  // Opens the alt table (exclusively, in the job's temporary directory
  // without a statistics prefix) and the finished outputs' temporary files.
  void openOutputs();

  std::string outputPath_;
  std::string refHistogramPath_;
  std::string altHistogramPath_;
  std::string altTablePath_;
  std::string f1r2Stats_;
  std::unique_ptr<ReadFilterChain> filters_;
  FILE* altTable_ = nullptr;
  bool altTableTemporary_ = false;
  TextOutput altTableOutput_;  // with a statistics prefix
  TextOutput priorTable_;
  TextOutput refHistogramFile_;
  TextOutput altHistogramFile_;
  uint32_t readFlagMask_ = 0x360704;
  int minMedianMapQual_ = 50;
  int minBaseQual_ = 20;
  int maxDepth_ = 200;
  int minMapQual_ = 20;
  int trimItrErrors_ = 1;
  float maxIndelRatio_ = 0.01f;
  orientation::DepthBins bins_;
  std::string tumorSample_;
  orientation::DepthHistogramSet refHistograms_;
  orientation::DepthHistogramSet altHistograms_;
};

class OrientationBias::Result : public Algo::Result {
 public:
  std::deque<orientation::OrientationSite> altSites;
  std::map<std::string, std::map<int, int>> refDepthCounts;
  std::map<std::string, std::map<int, int>> altDepthCounts;
};

class OrientationBias::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, OrientationBias* algo);
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

 private:
  bool isTumorRead(const Read& read);
  void countRead(Read& read, uint32_t a, uint32_t effectiveEnd);
  void countBlock(Read& read, const CigarWalk& walk, bool f1r2);
  // The site of a reference position of the step, null outside it.
  orientation::OrientationSite* siteAt(uint32_t pos);

  OrientationBias* algo_;
  uint32_t previousEnd_ = 0;
  std::vector<char> reference_;
  std::unique_ptr<ReadFilterChain> filters_;
  std::vector<Read*> reads_;
  std::vector<orientation::OrientationSite> sites_;  // reused, with their capacity
  uint32_t siteOrigin_ = 0;  // reference position of site 0
  size_t siteCount_ = 0;
  const ReadGroupRecord* lastGroup_ = nullptr;
  bool lastGroupIsTumor_ = false;
  // Depth counts by context number (0 to 63) and alt name number (context *
  // 8 + base * 2 + orientation); contexts with other letters by name.
  std::vector<std::vector<int>> refCounts_;
  std::vector<std::vector<int>> altCounts_;
  std::map<std::string, std::map<int, int>> otherRefCounts_;
  std::map<std::string, std::map<int, int>> otherAltCounts_;
  std::deque<orientation::OrientationSite> altSites_;
};
