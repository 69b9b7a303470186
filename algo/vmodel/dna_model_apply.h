// The variant model's encoders of text features, the model-file writer and
// the numeric field reader of VCF records.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "algo/vmodel/dna_model_data.h"

class VCFHeader;
class VCFRecord;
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
