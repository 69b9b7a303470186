// VarCal: the training half of variant quality score recalibration. Engines
// collect the calls of the input VCF per shard and label them from resource
// VCFs; finish normalises their annotations, trains a positive and a negative
// Gaussian mixture model, and writes the recalibration VCF, the tranches file
// and, on request, plot data.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/algo.h"
#include "algo/vqsr/datum.h"
#include "algo/vqsr/var_cal_param.h"
#include "base/java_random.h"
#include "readdata/contig.h"

class VCFCache;
struct VCFCacheEvent;
class GaussianMixtureModel;
class PendingOutput;
class VCFWriter;

// Type bits of an ALT list against REF: 1 SNP, 2 indel, 4 MNP allele, ORed;
// every ','-piece counts (the count goes to altCount when given).
int variantTypeBits(const char* ref, const char* alt, int16_t* altCount = nullptr);
// True when a FILTER value rejects a call: not "", ".", "PASS" (any case) or
// an ignored name.
bool filterRejects(const std::set<std::string>& ignored, std::string_view value);
// The assembly name of a reference path, for the contig lines.
const char* assemblyName(const std::string& referencePath);

class VarCal : public Algo {
 public:
  using Param = VarCalParam;
  class Engine;
  class Result;

  struct Resource {
    std::unique_ptr<VCFCache> cache;
    bool known = false, training = false, bad = false, truth = false, consensus = false;
    double prior = 0.0;
    std::string name;
  };

  VarCal(AlgoContext* context, int argc, char** argv);
  ~VarCal() override;

  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  // Parses a --resource_param text into resource (flags, prior, name) and
  // opens its VCF. Throws RuntimeError.
  void parseResource(Resource& resource, const std::string& path, const std::string& text);
  // Fills a datum from a record (contigIndex already set); false when its
  // FILTER rejects it. values is scratch space.
  bool readVariant(const VCFCacheEvent& record, VariantDatum& datum, std::vector<std::string_view>& values) const;

  // Finish steps, exposed for tests.
  void transformAnnotations();
  void setMissingBits();
  void normalizeAnnotations();
  void trainAndEvaluate();
  void writeRecalVcf(const std::vector<VariantDatum*>& list);
  void writeTranches(const std::vector<VariantDatum*>& list);
  void writePlotData(std::vector<VariantDatum*>& sample, GaussianMixtureModel& positive,
                     GaussianMixtureModel& negative);

  // Read by engines and tests.
  // The recalibration VCF writeRecalVcf left complete under its temporary
  // name, committed by finish with the other outputs.
  VCFWriter* recalOutput() const { return recal_.get(); }
  int variantType() const { return variantType_; }
  const std::vector<std::string>& annotations() const { return annotations_; }
  const std::map<std::string, uint32_t>& contigNumbers() const { return contigNumbers_; }
  const std::set<std::string>& ignoredFilters() const { return ignoredFilters_; }
  const Param& params() const { return params_; }
  Param& mutableParams() { return params_; }
  std::vector<VariantDatum>& data() { return data_; }
  const std::vector<double>& means() const { return means_; }
  const std::vector<double>& deviations() const { return deviations_; }
  const std::vector<double>& trancheLevels() const { return trancheLevels_; }
  JavaUtil::Random& random() { return random_; }
  int64_t seed() const { return seed_; }

 private:
  friend class Engine;
  void parseOptions(int argc, char** argv);

  int variantType_ = 1;
  std::string variantTypeText_ = "SNP";
  bool allPoly_ = false;
  double targetTiTv_ = 2.15;
  int32_t plotSampleSize_ = 1000;
  int32_t plotSimuSteps_ = 60;
  std::vector<std::string> annotations_;
  std::string output_;
  std::string plotPath_;
  std::string inputPath_;
  std::vector<double> trancheLevels_;
  std::string tranchesPath_;
  std::set<std::string> ignoredFilters_;
  std::vector<std::string> aggregatePaths_;
  std::vector<std::pair<std::string, std::string>> resourceSpecs_;
  std::vector<VariantDatum> data_;
  std::vector<double> means_;
  std::vector<double> deviations_;
  Param params_;
  std::vector<Contig> contigs_;
  std::map<std::string, uint32_t> contigNumbers_;
  int64_t seed_ = 47382911;
  JavaUtil::Random random_;
  std::vector<std::unique_ptr<VCFCache>> aggregates_;
  std::vector<std::unique_ptr<Resource>> resources_;
  std::unique_ptr<VCFCache> input_;
  std::string commandLine_;
  // Outputs of finish, under temporary names until all are complete.
  std::unique_ptr<VCFWriter> recal_;
  std::unique_ptr<PendingOutput> tranchesOut_;
  std::unique_ptr<PendingOutput> plotOut_;
};

class VarCal::Result : public Algo::Result {
 public:
  std::vector<VariantDatum> data;
};

class VarCal::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, VarCal* algo);
  ~Engine() override;
  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

 private:
  void collectVariants(VCFCache& cache, uint32_t start, uint32_t end, bool aggregate);

  VarCal* owner_;
  std::vector<std::unique_ptr<VCFCache>> aggregates_;
  std::vector<std::unique_ptr<Resource>> resources_;
  std::unique_ptr<VCFCache> input_;
  std::vector<VCFCacheEvent*> events_;
  std::vector<VariantDatum> data_;
  // Position -> index in data_, in data order: the calls that resource
  // records label.
  std::multimap<int32_t, size_t> positions_;
  std::vector<std::string_view> values_;  // one INFO value per annotation, reused
  int32_t contigIndex_ = -1;
};
