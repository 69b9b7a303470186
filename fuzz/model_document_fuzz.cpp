// libFuzzer target for the variant model's loaders: the input is a model
// file's JSON document (what the file's base64 lines hold once inflated),
// read as DNAModelApply reads it, its two boosters loaded and asked for a
// few rows; an input that is a booster's own JSON text is loaded and asked
// the same. Refusals are expected; a crash, hang or sanitizer report is not,
// nor a NaN probability from a model DNAModelApply would score with, unless
// a margin past the float range, which scoring refuses, explains it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/booster.h"
#include "algo/vmodel/dna_model_apply.h"
#include "readdata/vcf_header.h"

namespace {

// Wider rows than this are refused by the checks long before; the cap keeps
// one run's allocation small.
constexpr size_t kMaxColumns = 4096;

void predictSome(const Booster& booster, size_t columns, bool scored = false) {
  if (columns == 0 || columns > kMaxColumns) return;
  std::vector<float> rows;
  for (float v : {NAN, 0.0f, 1e30f, -1.0f})
    for (size_t c = 0; c < columns; ++c) rows.push_back(c % 3 == 0 ? v : static_cast<float>(c));
  std::vector<float> out;
  booster.predict(rows.data(), 4, columns, out);
  if (scored && std::any_of(out.begin(), out.end(), [](float p) { return std::isnan(p); }) &&
      booster.nonFiniteMargin(rows.data(), 4, columns, out).row < 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const VCFHeader header;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    DNAModel model;
    parseModelDocument("DNAModelApply", "fuzz.model", text, "fuzz.vcf", header, model);
    const size_t snp = featureColumnCount(model.snpFeatures, false);
    const size_t indel = featureColumnCount(model.indelFeatures, true);
    predictSome(*loadModelBooster("DNAModelApply", "fuzz.model", "SNP_model", model.snpModel, snp), snp, true);
    predictSome(*loadModelBooster("DNAModelApply", "fuzz.model", "INDEL_model", model.indelModel, indel), indel, true);
  } catch (const std::exception&) {
  }
  if (text.rfind("{\"learner\"", 0) == 0) {
    try {
      const Booster booster(text, "fuzz booster");
      predictSome(booster, booster.numFeatures());
    } catch (const std::exception&) {
    }
  }
  return 0;
}
