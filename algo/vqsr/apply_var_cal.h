// ApplyVarCal: applies VarCal's recalibration VCFs and tranches to a call
// set. Each record gets VQSLOD, culprit and the training flags of its
// model's recalibration record (joined by position and END) and a FILTER
// from the tranche its score falls in, or from a VQSLOD cutoff.
#pragma once

#include <atomic>
#include <cfloat>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/algo.h"
#include "algo/vqsr/tranche.h"
#include "readdata/contig.h"
#include "readdata/vcf_writer.h"

class VCFCache;
struct VCFCacheEvent;

// An INFO column as sorted key/value views (a repeated key keeps its last
// value; a flag has an empty value). Reused from record to record.
struct InfoFields {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  void parse(std::string_view info);
  const std::string_view* find(std::string_view key) const;
  // Inserts when the key is absent; true when inserted.
  bool add(std::string_view key, std::string_view value);
};

class ApplyVarCal : public Algo {
 public:
  class Engine;
  class Result;

  class Model {
   public:
    // Checks a specification, printing every problem; true when none.
    bool parse(const std::map<std::string, std::string>& params);
    // Tranches, cutoff and recalibration reader; false on conflicting options.
    bool load();
    std::unique_ptr<Model> clone() const;
    // Recalibration records of [start, end) of the reader's contig.
    void loadWindow(int32_t start, int32_t end);
    // Joins the record's recalibration record into info and picks its
    // FILTER; filters may gain a name. False when the record has no score
    // (no recalibration record and no VQSLOD of its own).
    bool apply(const VCFCacheEvent& record, InfoFields& info, std::vector<std::string_view>& filters,
               InfoFields& scratch) const;
    // The FILTER name of a score.
    std::string_view filterFor(double x) const;
    bool sensitivitySet() const { return sensitivity >= 0; }
    bool trancheMode() const { return sensitivitySet() && !tranches.empty(); }

    std::string name = "recal_mode";
    std::map<std::string, std::string> params;
    int varType = 1;
    std::string varTypeText = "SNP";
    std::string recalPath;
    std::string tranchesPath;
    std::vector<std::unique_ptr<Tranche>> tranches;  // descending target
    std::string belowName;                           // the lowest tranche's name + "+"
    std::unique_ptr<VCFCache> recal;
    double sensitivity = -DBL_MAX;  // unset
    double cutoff = -DBL_MAX;       // unset
    std::vector<VCFCacheEvent*> window;
    std::multimap<int32_t, int32_t> positions;
    // Records of the model's type left without a score, over all engines.
    std::shared_ptr<std::atomic<uint64_t>> unscored = std::make_shared<std::atomic<uint64_t>>(0);
  };

  ApplyVarCal(AlgoContext* context, int argc, char** argv);
  ~ApplyVarCal() override;
  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  void reportStats(StatsMap& stats) override;

  const std::vector<std::unique_ptr<Model>>& models() const { return models_; }
  const std::set<std::string>& ignoredFilters() const { return ignoredFilters_; }

 private:
  friend class Engine;
  void writeHeader();
  void warnUnscored() const;
  std::string commandLineHeader() const;

  std::vector<std::unique_ptr<Model>> models_;
  std::unique_ptr<VCFWriter> writer_;
  std::string output_;
  std::string input_;
  std::set<std::string> ignoredFilters_;
  std::vector<Contig> contigs_;
  std::map<std::string, uint32_t> contigNumbers_;
  std::unique_ptr<VCFCache> inputCache_;
  std::string commandLine_;
};

// The FILTER list after adding name: the single name on an empty or passing
// list, unchanged for PASS on a filtered list, else appended once.
void addFilter(std::vector<std::string_view>& filters, std::string_view name);
// The ID of a structured header line ("" when none).
std::string headerLineId(const std::string& line);
// One output record line (newline included) into out.
void writeRecordLine(const VCFCacheEvent& record, const std::vector<std::string_view>& filters,
                     const InfoFields& info, std::string& out);

class ApplyVarCal::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::string tempPath;
};

class ApplyVarCal::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, ApplyVarCal* algo);
  ~Engine() override;
  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

 private:
  ApplyVarCal* owner_;
  std::unique_ptr<VCFWriter> part_;
  std::unique_ptr<VCFCache> input_;
  std::vector<std::unique_ptr<Model>> models_;
  std::vector<VCFCacheEvent*> events_;
  std::string tempPath_;
  // Per-record scratch, reused.
  InfoFields info_, scratch_;
  std::vector<std::string_view> filters_;
  std::string line_;
};
