// DNAModelTrain, which builds variant-model files: it labels the calls of
// training VCFs (their INFO LABEL, or a comparison VCF per training VCF),
// writes one feature row per labelled call into twelve matrix files in
// genome order, and writes the model document as a model file; without a
// reference it packages a model file from a parameter file instead.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/algo.h"
#include "algo/vmodel/dna_model_apply.h"
#include "algo/vmodel/dna_model_data.h"
#include "base/output_file.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

class VCFCache;
struct VCFCacheEvent;

namespace DNAModelTraining {

// Hyper-parameter name -> the compact JSON text of its value.
using HyperParams = std::unordered_map<std::string, std::string>;

// The matrix files in matrix order: SNP train, its weights, valid, weights,
// test, weights, then the same six for INDEL.
constexpr int kMatrixFiles = 12;
// The suffix of matrix file k after the base path (".SNP.train.weight").
std::string matrixSuffix(int k);
// The rows file of (indel, set); set 0 train, 1 valid, 2 test. Its weight
// file follows it.
inline int matrixIndex(bool indel, int set) { return (indel ? 6 : 0) + 2 * set; }
// The set of a row: 2 (test) on the holdout contig, else 1 (validation) when
// pos % 100 >= 80, else 0 (training). pos is 0-based.
int rowSet(const std::string& chrom, int32_t pos, const std::string& holdout);

// The out_mat option: "true" 1, "false" 0 (any case), else the base-10
// number when nothing follows it; -1 for anything else.
int parseOutMat(const char* text);

// The member maps of a hyper-parameter document: members other than "SNP"
// and "INDEL" go to both maps, then the members of "SNP" and of "INDEL"
// replace them in their own map. Null is empty; other non-objects fail with
// the JSON library's error.
void splitHyperParams(const nlohmann::json& json, HyperParams& snp, HyperParams& indel);
// Prints "<algo>: Invalid <name> value <text>" for each entry whose value the
// booster could not take (counts from 1, bagging_freq from 0, fractions in
// (0, 1]) and returns how many there were.
int countBadHyperParams(const std::string& algo, const HyperParams& params);

// The model document's text: no blanks, members in byte order of their
// names, integers in decimal, other numbers "%.15g", strings escaped as JSON
// requires with every other byte unchanged.
std::string serializeModelDocument(const nlohmann::json& document);
// The model file's header line for the local date at time t.
std::string modelHeader(time_t t);

// The bytes of a local file; false (errno set) when it cannot be opened or
// read.
bool readWholeFile(const std::string& path, std::string& out);

// The library threads that train a model on trainingRows rows in a run of
// runThreads threads: one per 50,000 rows, at least one, at most
// runThreads. The trees' parallel loops are short: below that many rows a
// thread saves less than waking it costs, and on busy cores each loop waits
// for the last of its threads to be scheduled. The model is the same for
// any count.
int boosterThreads(uint64_t trainingRows, int runThreads);

// The 0-based positions of the categorical kinds, joined with ",".
std::string categoricalList(const std::vector<int>& kinds);
// The booster map of the SNP or INDEL model: the fixed parameters, the
// dataset's, the INDEL values, then the user's entries under the keys users
// may set. dataset receives the dataset map.
std::map<std::string, std::string> trainingParams(bool indel, const HyperParams& user,
                                                  const std::string& categorical, int threads,
                                                  std::map<std::string, std::string>& dataset);

// The text of a value as the rows file holds it: printf's "%g".
// Writes at most 32 bytes at out; returns the end.
char* formatValue(char* out, double value);

// Rows per label 0 to 3 of the SNP ([0]) and the INDEL ([1]) training set.
using LabelCounts = std::array<std::array<uint64_t, 4>, 2>;
// Empty when every group with rows has rows of two labels or more; else why
// the group's model could not be trained, for a message after the algo's
// name: "the 812 SNP training rows all have label 0 (a false call)".
std::string oneClassGroup(const LabelCounts& counts);

// Why a call's label is -1 though it came through the comparison.
enum class LabelIssue { kNone, kOutsideModel };

// Adds each allele index of a genotype text to counts ("0/1", "1|2", "1");
// an empty text adds nothing. Returns 0, 1 when an element does not begin
// with a number (or is out of int range), 2 when an index lies outside
// counts (nothing is added for it).
int addGenotypeCounts(const std::string& gt, std::vector<int>& counts);

// True when the truth ALT (with its REF) and the call ALT (with its REF),
// both starting at one position, describe the same change.
bool equivalentAlleles(const std::string& truthRef, const std::string& truthAlt, const std::string& callRef,
                       const std::string& callAlt);

// One active truth record of the comparison VCF as labelling reads it.
struct TruthView {
  std::string decision;  // FORMAT BD of the second sample, joined with ","; "." when none
  std::string ref;
  std::vector<std::string> alts;
  std::string gt;  // FORMAT GT of the first sample; "." when none
};

// The labels of one call against its active truth records: own for the call
// and, for a call with two ALTs under the RPA flag, mirrored for its
// mirrored record. A genotype element that is no number sets badGenotype
// with its text (badInTruth: the truth record's) and ends the labelling.
struct CallLabels {
  int own = -1;
  int mirrored = -1;
  bool twoAlts = false;  // labels of a two-ALT call: mirrored applies under the RPA flag
  LabelIssue issue = LabelIssue::kNone;
  bool badGenotype = false;
  bool badInTruth = false;
  std::string badText;
};
CallLabels labelAgainstTruth(const std::string& ref, const std::vector<std::string>& alts, const std::string& gt,
                             const std::vector<TruthView>& truths, bool rpa);

// The FORMAT values of key for the header's sample k joined with ",", or
// "." when the sample or key is absent.
std::string sampleValue(const VCFRecord& record, const VCFHeader& header, size_t k, const char* key);

// The label of a call's INFO LABEL text: -1 when absent, "." or a flag; the
// number its text begins with otherwise. Returns false when the text does
// not begin with a number or the number is not -1 to 3.
bool parseLabel(const VCFRecord& record, int& label, std::string& text);

}  // namespace DNAModelTraining

class DNAModelTrain : public Algo {
 public:
  class Engine;
  class Result;

  DNAModelTrain(AlgoContext* context, int argc, char** argv);
  ~DNAModelTrain() override;
  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  // What the constructor read.
  const std::vector<float>& weights() const { return weights_; }
  int outMat() const { return outMat_; }
  const std::string& holdout() const { return holdout_; }
  const DNAModelTraining::HyperParams& snpHyperParams() const { return snpParams_; }
  const DNAModelTraining::HyperParams& indelHyperParams() const { return indelParams_; }
  const std::vector<std::string>& snpFeatures() const { return snpFeatures_; }
  const std::vector<std::string>& indelFeatures() const { return indelFeatures_; }
  const std::vector<int>& snpFeatureKinds() const { return snpKinds_; }
  const std::vector<int>& indelFeatureKinds() const { return indelKinds_; }
  const std::vector<int>& dbFlags() const { return dbFlags_; }
  bool rpaFlag() const { return rpa_; }
  const nlohmann::json& document() const { return document_; }
  // The matrix base and the twelve matrix paths (after init).
  const std::string& matrixBase() const { return matrixBase_; }
  const std::vector<std::string>& matrixPaths() const { return matrixPaths_; }

 private:
  void parseOptions(int argc, char** argv);
  // Parses the parameter file into out; false when none was given. Throws
  // RuntimeError when it cannot be opened or parsed.
  bool readParamFile(nlohmann::json& out) const;
  void readHyperParams();
  // Opens the truth and training VCFs and checks them all (contigs, truth
  // samples, the model ID unless empty) before failing once.
  void openInputs(const std::string& modelId);
  // Reads the stencil into the document; may replace the feature lists.
  // Returns the model ID.
  std::string loadModelStencil(const std::string& path);
  // The model file of a non-traversal run from the parameter object.
  void packageModel(const nlohmann::json& param);
  void saveModel();
  void trainModels();
  // Writes document as the model file at output_, throwing the save message.
  void writeDocument(const nlohmann::json& document, time_t t) const;
  // Throws the invalid-model message for file, naming the key, when
  // model_ID, algo_name or algo_param is missing, algo_name is not a
  // caller's name or algo_param is not accepted (checkAlgoParam).
  void checkStencilKeys(const nlohmann::json& json, const std::string& file, const char* what) const;
  // Throws the invalid-model message for file when algo_param is not a
  // string of options that the callers accept.
  void checkAlgoParam(const nlohmann::json& json, const std::string& file, const char* what) const;

  std::vector<std::string> truthPaths_;
  std::vector<std::string> vcfPaths_;
  std::vector<float> weights_;
  DNAModelTraining::HyperParams snpParams_;
  DNAModelTraining::HyperParams indelParams_;
  std::string holdout_;
  std::string output_;
  int outMat_ = 0;
  std::string paramPath_;
  std::string modelPath_;
  std::string hyperPath_;
  std::vector<std::unique_ptr<VCFCache>> truthReaders_;
  std::vector<std::unique_ptr<VCFCache>> vcfReaders_;
  std::vector<VCFHeader> truthHeaders_;
  std::vector<VCFHeader> vcfHeaders_;
  std::vector<int> dbFlags_;
  DNAModelData::SNPEncoders snpEncoders_;
  DNAModelData::INDELEncoders indelEncoders_;
  std::vector<std::string> snpFeatures_;
  std::vector<std::string> indelFeatures_;
  std::vector<int> snpKinds_;
  std::vector<int> indelKinds_;
  std::string matrixBase_;
  std::vector<std::string> matrixPaths_;
  std::vector<FILE*> matrixFiles_;
  // For out_mat 1 and 2: the matrix files under their temporary names.
  std::vector<std::unique_ptr<PendingOutput>> pendingMatrices_;
  bool rpa_ = false;
  nlohmann::json document_ = nlohmann::json::object();
  // Calls outside the diploid label model, summed by merge.
  uint64_t outsideModel_ = 0;
  // Training rows per label, SNP then INDEL, summed by merge.
  DNAModelTraining::LabelCounts trainLabels_{};
};

class DNAModelTrain::Result : public Algo::Result {
 public:
  std::string base;
  std::vector<std::string> paths;  // matrix order
  uint64_t outsideModel = 0;
  DNAModelTraining::LabelCounts trainLabels{};
};

class DNAModelTrain::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, DNAModelTrain* algo);
  ~Engine() override;
  void start() override;
  // Writes the rows of the calls in [start, end), together with those of the
  // steps before it once they span enough bases (the last ones at the end of
  // the shard): rows depend only on calls within 1,000 bases.
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

  // The labelled feature records of training VCF i whose start lies in
  // [w0, w1), in list order.
  void labelCalls(size_t i, int32_t w0, int32_t w1, std::vector<DNAModelData::VariantFeatureRecord>& out);

 private:
  // The rows of the pending steps.
  void writePending();
  // Appends the row of a record that starts in the step.
  void writeRow(DNAModelData::VariantFeatureRecord& record, size_t vcf);
  // The record made from a call of training VCF i, with its label; -1 and
  // a count when it falls outside the label model.
  void appendCall(size_t i, const VCFCacheEvent& call, const std::vector<const VCFCacheEvent*>& truths,
                  std::vector<DNAModelData::VariantFeatureRecord>& out);
  [[noreturn]] void badValue(const std::string& vcf, const VCFRecord& record, const char* what,
                             const std::string& text, const char* why) const;

  DNAModelTrain& owner_;
  std::vector<std::unique_ptr<VCFCache>> truths_;
  std::vector<std::unique_ptr<VCFCache>> vcfs_;
  std::string base_;
  std::vector<std::string> paths_;
  std::vector<FILE*> files_;
  std::vector<std::string> weightTexts_;
  // Column of each feature in a record's values, per group; set at the
  // group's first row.
  std::vector<int> columns_[2];
  bool columnsSet_[2] = {false, false};
  uint64_t outsideModel_ = 0;
  DNAModelTraining::LabelCounts trainLabels_{};
  // Calls outside the label model are counted in [countFrom_, countTo_),
  // the pending steps, so that each is counted once.
  int64_t countFrom_ = 0;
  int64_t countTo_ = 0;
  // Consecutive steps not written yet.
  std::vector<uint32_t> stepStarts_;
  uint32_t pendingEnd_ = 0;
  // Reused per batch.
  std::vector<std::vector<DNAModelData::VariantFeatureRecord>> lists_;
  std::vector<VCFCacheEvent*> events_;
  std::vector<VCFCacheEvent*> truthEvents_;
  std::vector<std::pair<int, const VCFCacheEvent*>> tagged_;
  std::vector<const VCFCacheEvent*> active_;
  std::vector<DNAModelTraining::TruthView> views_;
  VCFRecord record_;
  VCFRecord truthRecord_;
  std::string row_;
};
