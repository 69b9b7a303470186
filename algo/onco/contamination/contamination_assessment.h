// ContaminationAssessment: contamination of a sample from the population SNPs
// where its genotype VCF says it is homozygous for the population's minor
// allele: reads showing the major allele there come from someone else. Per
// category (samples, read groups or the whole run) each site's log-likelihood
// over a grid of contamination fractions is summed after trimming
// het-looking sites; the most likely fraction and its 95% interval make one
// line per category. Optionally a per-site base report.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/text_output.h"

class Read;
class VCFCache;
struct VCFCacheEvent;

class ContaminationAssessment : public Algo {
 public:
  class Engine;
  class Result;
  enum Type { kSample = 0, kReadGroup = 1, kMeta = 2 };

  struct PositionInfo {
    char ref = 'N';
    char genotypeAlt = 'N';
    char major = 'N';
    char minor = 'N';
    double minorFrequency = 0;
  };
  // One event locus of one category.
  struct ContaminationData {
    std::string contig;
    uint32_t position = 0;  // 0-based
    std::vector<double> bins;
    uint64_t basesMatching = 0;     // the sample's (minor) allele
    uint64_t basesMismatching = 0;  // the population's major allele
    uint64_t other = 0;
    double popFit = 0;
    double p = 0;  // p(major fraction >= 0.5)
  };
  using DataList = std::vector<ContaminationData>;

  ContaminationAssessment(AlgoContext* context, int argc, char** argv);
  ~ContaminationAssessment() override;

  void init() override;
  // Writes the table; throws ExitStatus 1 to 4 for the documented outcomes.
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  const std::vector<std::string>& categories() const { return categories_; }
  // Category of a read (-1: none) for the chosen type.
  int categoryOf(const Read& read) const;
  int bins() const { return bins_; }

  // "P={A=0.3,G=0.7}"-style entry of population P in an INFO text; false
  // when there is none or it is malformed.
  static bool parsePopulationFrequency(const char* info, const std::string& population, PositionInfo& out);
  // The first sample's GT is exactly "1/1".
  static bool isHomVarGenotype(const char* format, const char* samples);
  // The 95% interval around the largest bin of a normalised posterior:
  // [lo, hi] bin indices. Throws RuntimeError when it cannot reach 0.95.
  static void interval(const std::vector<double>& posterior, size_t best, size_t& lo, size_t& hi);

 private:
  friend class Engine;
  void printUsage() const;
  void applyOption(const std::string& option, const char* value);
  void writeCategory(FILE* out, const std::string& name, DataList& records, bool& wrote);

  std::string output_, popVcf_, genotypeVcf_, baseReport_, population_ = "CEU";
  int type_ = kMeta;
  int minBaseQual_ = 20, minMapQual_ = 20, minBaseCount_ = 500, minDepth_ = 0;
  double trimFrac_ = 0.01, trimThresh_ = 0.95, precision_ = 0.1;
  uint32_t readFlagMask_ = 0x320704;
  int dbglevel_ = 0;
  int bins_ = 1001;
  std::unique_ptr<VCFCache> popCache_, genotypeCache_;
  std::vector<std::string> categories_;
  std::map<const void*, int> readGroupCategory_;  // read group record -> category
  TextOutput baseReportFile_;
  // Accumulated over shards.
  uint64_t popSites_ = 0, homVarSites_ = 0, reachedDepth_ = 0;
  std::vector<DataList> data_;
};

class ContaminationAssessment::Result : public Algo::Result {
 public:
  std::string baseReport;  // the shard's base report lines
  uint64_t popSites = 0, homVarSites = 0, reachedDepth = 0;
  std::vector<DataList> data;
};
