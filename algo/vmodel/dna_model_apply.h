// DNAModelApply, which scores germline calls with a trained variant model
// (its model loading and its per-step scoring), and what the variant model's
// trainer shares: the encoders of text features, the model-file writer and
// the numeric field reader of VCF records.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/vmodel/booster.h"
#include "algo/vmodel/dna_model_data.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"
#include "readdata/vcf_writer.h"

class VCFCache;
struct VCFCacheEvent;

namespace DNAModelData {

// A value's code is its position in a fixed category list; any other value
// gets the length of the list.
template <typename T>
class Encoder {
 public:
  explicit Encoder(std::vector<T> categories) : categories_(std::move(categories)) {
    for (size_t i = 0; i < categories_.size(); ++i) index_.emplace(categories_[i], static_cast<int>(i));
  }
  virtual ~Encoder() = default;

  int encode(const T& value) const {
    auto it = index_.find(value);
    return it != index_.end() ? it->second : static_cast<int>(index_.size());
  }
  const std::vector<T>& categories() const { return categories_; }

 private:
  std::vector<T> categories_;
  std::map<T, int> index_;  // first occurrence wins
};

// The encoders of SNP records.
struct SNPEncoders {
  SNPEncoders();
  Encoder<std::string> AC;
  Encoder<bool> DB;
  Encoder<std::string> REF;
  Encoder<std::string> ALT;
  Encoder<std::string> REF_ALT;
  Encoder<std::string> AC_MLEAF;
};

// The encoders of indel records (types 1 and 2).
struct INDELEncoders {
  INDELEncoders();
  Encoder<std::string> AC;
  Encoder<bool> DB;
  Encoder<std::string> REF;
  Encoder<std::string> ALT;
  Encoder<std::string> RU;
};

// Sets the record's codes (and an indel's repeat-unit fractions) with the
// set of its type, then builds its feature vector. The same field values
// always give the same result.
void encodeFeatures(VariantFeatureRecord& record, const SNPEncoders& snp, const INDELEncoders& indel);

}  // namespace DNAModelData

// Writes a variant-model file: header (a newline added when it lacks its
// last one), then the payload's zlib stream in base64 lines of 64. A local
// file is written under a temporary name and renamed when complete. False,
// after a message on standard error, when it cannot be encoded, created or
// written; throws nothing.
bool writeModelFile(const std::string& path, const std::string& header, const std::string& payload);

// Chosen numeric INFO and FORMAT fields of records as one vector of doubles:
// INFO field k at k, FORMAT field k of sample s at nInfo + s * nFormat + k;
// NaN where a value is missing or not a number.
class NumericFieldReader {
 public:
  // Prints each name on standard output. Throws RuntimeError for a name the
  // header does not define as one Integer or Float, or a repeated name.
  NumericFieldReader(const VCFHeader& header, const std::vector<std::string>& infoNames,
                     const std::vector<std::string>& formatNames);

  // From a cached line; a value counts only when all of it is a number.
  // False when the line has more sample columns than the header.
  bool fromLine(const VCFCacheEvent& event, std::vector<double>& out) const;
  // From a parsed record: the number that begins each value ("." missing).
  bool fromRecord(const VCFRecord& record, std::vector<double>& out) const;

 private:
  size_t size() const;

  const VCFHeader& header_;
  std::map<std::string, int> infoSlots_;
  std::map<std::string, int> formatSlots_;
};

// A loaded variant model.
struct DNAModel {
  std::string modelID;
  DNAModelData::SNPEncoders snpEncoders;
  DNAModelData::INDELEncoders indelEncoders;
  std::string snpModel;    // the SNP booster's JSON text
  std::string indelModel;  // the indel booster's JSON text
  // Column order of the rows; empty: a record's own names.
  std::vector<std::string> snpFeatures;
  std::vector<std::string> indelFeatures;
  bool hasDB = false;    // the VCF header defines INFO DB
  bool hasRPA0 = false;  // the indel list names RPA_0: two-ALT indels get a mirrored row
};

// Reads the model file at path for the VCF (vcf, named in messages) whose
// header is given: its model ID must equal the header's "QuorvaleModelID"
// unless it is empty. Fills model (not its encoders). Throws RuntimeError
// for a file that cannot be read, decoded or parsed, lacks a key, holds a
// value of the wrong type or a booster of another library; InvalidArgument
// when the model ID is absent from the header or differs. Messages begin
// with algo.
void LoadModelJson(const std::string& algo, const std::string& path, const std::string& vcf, const VCFHeader& header,
                   DNAModel& model);
// LoadModelJson's work after reading the file: jsonText is its payload.
void parseModelDocument(const std::string& algo, const std::string& path, const std::string& jsonText,
                        const std::string& vcf, const VCFHeader& header, DNAModel& model);

// The number of columns of rows built from a feature list for SNPs or
// indels (an empty list: the records' own names).
size_t featureColumnCount(const std::vector<std::string>& list, bool indel);

// How messages name the booster stored under key ("SNP_model",
// "INDEL_model") in the model file path: "<algo>: <key> of the model file
// <path>".
std::string modelBoosterName(const std::string& algo, const std::string& path, const char* key);

// Loads the booster text stored under key ("SNP_model", "INDEL_model") and
// checks that it gives 4 class probabilities from columns features. Throws
// RuntimeError naming algo, the key and path.
std::unique_ptr<Booster> loadModelBooster(const std::string& algo, const std::string& path, const char* key,
                                          const std::string& text, size_t columns);

// One row's prediction: the first most likely class and the probability of
// class 0 (a false call).
struct CallPrediction {
  int cls = 0;
  float prob = 0;
};
// The first index of the largest of n values.
int firstLargestClass(const float* values, int n);

// What scoring does to a record: its ML_PROB, whether it is rejected, and
// the first sample's new genotype (empty: unchanged).
struct CallScore {
  double mlProb = 0;
  bool rejected = false;
  std::string gt;
};
// The score of a record whose first sample has genotype gt ("./." when it
// has none), from its own row's prediction and, for a mirrored two-ALT
// indel, the mirrored row's.
CallScore scoreCall(const std::string& gt, const CallPrediction& own, const CallPrediction* mirrored);

// The first sample's GT values joined with ",", or "./." when the record or
// header has no such sample or key.
std::string firstSampleGenotype(const VCFRecord& record, const VCFHeader& header);
// True for a genotype with exactly one allele separator, "/" or "|".
bool isDiploidGenotype(const std::string& gt);

class DNAModelApply : public Algo {
 public:
  class Engine;
  class Result;

  DNAModelApply(AlgoContext* context, int argc, char** argv);
  ~DNAModelApply() override;
  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

 private:
  std::string vcf_;
  std::string output_;
  std::string modelPath_;
  VCFHeader header_;
  std::unique_ptr<VCFCache> input_;
  std::unique_ptr<VCFWriter> writer_;
  std::string commandLine_;
  DNAModel model_;
  // The checked boosters as the library's binary JSON.
  std::string snpBinary_;
  std::string indelBinary_;
};

class DNAModelApply::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::string partPath;
};

class DNAModelApply::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, DNAModelApply* algo);
  ~Engine() override;
  void start() override;
  // Scores and writes the records that begin in [start, end), together
  // with those of the steps before it once they hold enough records for an
  // efficient prediction (the last ones at the end of the shard).
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

 private:
  // The scoring step over the pending steps [pendingStart_, pendingEnd_).
  void score();
  // The rows of one booster in a scoring.
  struct Rows {
    std::vector<float> values;
    size_t count = 0;
    std::vector<float> predictions;
    std::vector<int> columns;  // value index of each column; set at the first record
  };
  // Appends the record's row; returns its index.
  int addRow(const DNAModelData::VariantFeatureRecord& record, bool indel);
  CallPrediction prediction(bool indel, int row) const;
  void predict(const Booster& booster, Rows& rows);
  void writeRecord(const VCFCacheEvent& event, VCFRecord& record, const CallScore& score);

  DNAModelApply& owner_;
  const VCFHeader& header_;
  const DNAModel& model_;
  std::unique_ptr<VCFCache> input_;
  std::unique_ptr<VCFWriter> part_;
  std::string partPath_;
  std::unique_ptr<Booster> snpBooster_;
  std::unique_ptr<Booster> indelBooster_;
  // Per scoring, reused.
  std::vector<VCFCacheEvent*> events_;
  std::vector<DNAModelData::VariantFeatureRecord> features_;
  std::vector<int> featureOf_;  // event -> its feature record, -1 before the context
  struct RecordRows {
    const VCFCacheEvent* event;
    bool indel;
    int own;
    int mirrored;  // -1: none
  };
  std::vector<RecordRows> scored_;
  // Consecutive steps not scored yet and their records.
  bool pending_ = false;
  uint32_t pendingStart_ = 0;
  uint32_t pendingEnd_ = 0;
  size_t pendingRecords_ = 0;
  Rows snp_, indel_;
  std::vector<VCFRecord> records_;  // the scored records, in order
  VCFRecord record_;                 // a neighbour's
  std::string line_;
};
