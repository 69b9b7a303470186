// DNAModelTrain's model document: seeded from the stencil model, packaged
// from a parameter file, and written as a model file in its fixed text.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "algo/vcalgo/model_file.h"
#include "algo/vmodel/dna_model_train.h"
#include "base/exception.h"

namespace DNAModelTraining {

namespace {

void appendEscaped(std::string& out, const std::string& text) {
  out += '"';
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xC3 is negative; without the cast it would pass the
    // test below 0x20 and be escaped as a control character.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char code[8];
          snprintf(code, sizeof(code), "\\u%04x", c);
          out += code;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Recurses through objects and arrays and appends to out without clearing it. No space or line
// break goes between tokens, so the same document gives the same text each time.
void appendValue(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      // Objects keep their members in byte order of the names.
      for (const auto& [name, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        appendEscaped(out, name);
        out += ':';
        appendValue(out, member);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        appendValue(out, v[i]);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string:
      appendEscaped(out, v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    // The parser stores non-negative integers as unsigned and negative ones as signed. Reading
    // each through its own type keeps values above INT64_MAX intact.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      const double d = v.get<double>();
      // JSON has no text for these; parsed documents never hold them.
      if (!std::isfinite(d)) {
        out += "null";
        break;
      }
      char text[32];
      // Fifteen significant digits print 0.1 as 0.1 and not as a long binary approximation, at the
      // price of rounding values that need 16 or 17 digits. A whole value such as 2.0 is written
      // as 2. The longest result, sign and exponent included, fits well within 32 bytes.
      snprintf(text, sizeof(text), "%.15g", d);
      out += text;
      break;
    }
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::null:
      out += "null";
      break;
    default:
      // Binary values and the parser's discarded marker never come from text.
      out += v.dump();
  }
}

}  // namespace

// On false, errno tells why. A failed open leaves out as it was, while a failed read leaves the
// bytes read so far in it, so callers must not use out after false.
bool readWholeFile(const std::string& path, std::string& out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof(block), f)) > 0) out.append(block, n);
  const bool ok = !ferror(f);
  // fclose may change errno, and packageModel builds its message from it, so the value left by the
  // read is put back after closing.
  const int err = errno;
  fclose(f);
  errno = err;
  return ok;
}

std::string serializeModelDocument(const nlohmann::json& document) {
  std::string text;
  appendValue(text, document);
  return text;
}

std::string modelHeader(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  char buffer[256];
  const size_t n = strftime(buffer, sizeof(buffer), "##Created on %F by Quorvale Inc\n", &local);
  return std::string(buffer, n);
}

}  // namespace DNAModelTraining

using DNAModelTraining::serializeModelDocument;

// Presence is tested first because operator[] on a const document requires the key to exist. The
// argument what is the start of a phrase and ends in a space, so that the file name can follow it
// directly.
void DNAModelTrain::checkStencilKeys(const nlohmann::json& json, const std::string& file, const char* what) const {
  const std::string invalid = name_ + ": " + what + file + " is invalid, some required parameters are missing";
  for (const char* key : {"model_ID", "algo_name", "algo_param"})
    if (!DNAModelData::jsonHasKey(key, json)) throw RuntimeError(invalid + ": " + key);
  // The caller that reads the model must find its own name there.
  const nlohmann::json& algo = json["algo_name"];
  if (!algo.is_string() || algo.get<std::string>().empty())
    throw RuntimeError(invalid + ": algo_name, the caller that uses the model (Germlane for Germlane's calls)");
  checkAlgoParam(json, file, what);
}

void DNAModelTrain::checkAlgoParam(const nlohmann::json& json, const std::string& file, const char* what) const {
  const nlohmann::json& param = json["algo_param"];
  // An empty problem means the value is accepted. This text stands only when the value is not a
  // string; otherwise the result of modelParamProblem replaces it.
  std::string problem = "is not a string";
  if (param.is_string()) problem = modelParamProblem(modelParamWords(param.get<std::string>()), nullptr);
  if (problem.empty()) return;
  // The callers put these words on their command line in place of --model.
  fprintf(stderr, "%s: algo_param of %s %s\n", name_.c_str(), file.c_str(), problem.c_str());
  throw RuntimeError(name_ + ": " + what + file + " is invalid, some required parameters are missing");
}

// Returns the model_ID and fills the feature lists and document_ from the stencil. A feature list
// that the stencil lacks leaves the member's earlier value in place, and that value is what goes
// into document_.
std::string DNAModelTrain::loadModelStencil(const std::string& path) {
  std::string header, text;
  if (!readModelFile(path, header, text)) throw RuntimeError(name_ + ": Failed to load model file " + path);
  nlohmann::json stencil;
  try {
    stencil = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw RuntimeError(name_ + ": The model file " + path + " is corrupted: " + e.what());
  }
  checkStencilKeys(stencil, path, "The model file ");
  std::string id;
  // A member of another type is the library's type error, which names no file.
  try {
    id = stencil["model_ID"].get<std::string>();
    if (stencil.contains("SNP_features")) snpFeatures_ = stencil["SNP_features"].get<std::vector<std::string>>();
    if (stencil.contains("INDEL_features"))
      indelFeatures_ = stencil["INDEL_features"].get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& e) {
    throw RuntimeError(name_ + ": The model file " + path + " is invalid: " + e.what());
  }
  // Copied only after the checks and conversions above have passed, so a rejected stencil never
  // reaches document_.
  for (const char* key : {"model_ID", "algo_name", "algo_param"}) document_[key] = stencil[key];
  document_["SNP_features"] = snpFeatures_;
  document_["INDEL_features"] = indelFeatures_;
  return id;
}

void DNAModelTrain::writeDocument(const nlohmann::json& document, time_t t) const {
  if (!writeModelFile(output_, DNAModelTraining::modelHeader(t), serializeModelDocument(document)))
    throw RuntimeError(name_ + ": Failed to save the model to file.");
}

void DNAModelTrain::saveModel() { writeDocument(document_, time(nullptr)); }

// Builds a separate document from the parameter file and leaves document_, which saveModel writes,
// untouched.
void DNAModelTrain::packageModel(const nlohmann::json& param) {
  // Taken before the model files are read, so the date in the header is that of the start of
  // packaging.
  const time_t now = time(nullptr);
  checkStencilKeys(param, paramPath_, "The parameter file ");
  nlohmann::json document = nlohmann::json::object();
  for (const char* key : {"model_ID", "algo_name", "algo_param"}) document[key] = param[key];
  for (const char* key : {"SNP_features", "INDEL_features"})
    if (param.contains(key)) document[key] = param[key];
  // The two models go in as a pair: if either key is absent, neither is stored.
  if (param.contains("SNP_model") && param.contains("INDEL_model")) {
    for (const char* key : {"SNP_model", "INDEL_model"}) {
      const nlohmann::json& value = param[key];
      std::string text;
      // A model that could not be read would be stored as an empty one.
      if (!value.is_string())
        throw RuntimeError(name_ + ": The parameter file " + paramPath_ + " is invalid, its " + key +
                           " is not a file name");
      const std::string& path = value.get_ref<const std::string&>();
      if (!DNAModelTraining::readWholeFile(path, text))
        throw RuntimeError(name_ + ": Failed to read the " + key + " file " + path + ": " + strerror(errno));
      // The parameter file gives a file name under this key; the packaged document holds that
      // file's contents instead.
      document[key] = std::move(text);
    }
  }
  writeDocument(document, now);
}
