#include "algo/vmodel/booster.h"

#include <omp.h>
#include <xgboost/c_api.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/exception.h"

float toBoosterValue(double x) {
  if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
  // Beyond the float range a conversion is undefined; the library rejects
  // infinities.
  if (x >= FLT_MAX) return FLT_MAX;
  if (x <= -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(x);
}

std::string lastErrorText() {
  const char* raw = XGBGetLastError();
  std::string text = raw && *raw ? raw : "unknown error";
  if (const size_t trace = text.find("\nStack trace:"); trace != std::string::npos) text.resize(trace);
  size_t at = 0;
  if (text[0] == '[')
    if (const size_t close = text.find("] "); close != std::string::npos) at = close + 2;
  // A source place is one word ending in ":<line>: ".
  const size_t colon = text.find(": ", at);
  if (colon != std::string::npos && text.find(' ', at) > colon) {
    size_t digits = colon;
    while (digits > at && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
    if (digits < colon && digits > at + 1 && text[digits - 1] == ':') at = colon + 2;
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return at < text.size() ? text.substr(at) : text;
}

namespace {

using Json = nlohmann::json;

// The library's loops take as many threads as the calling thread's OpenMP
// setting allows until a booster's own nthread applies, and loading a model
// runs such a loop: each thread that loaded would keep a pool of one thread
// per core (a worker's engine on 64 cores, 63 more). Held while a booster is
// made; the caller's setting is put back, so the trainer keeps its own.
class OneLibraryThread {
 public:
  OneLibraryThread() : before_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~OneLibraryThread() { omp_set_num_threads(before_); }
  OneLibraryThread(const OneLibraryThread&) = delete;
  OneLibraryThread& operator=(const OneLibraryThread&) = delete;

 private:
  int before_;
};

// A whole number held as a JSON number or as the decimal text the library
// writes its parameters in; false otherwise.
bool wholeValue(const Json& value, int64_t& out) {
  if (value.is_number_integer()) {
    out = value.get<int64_t>();
    return true;
  }
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 18) return false;
  size_t at = text[0] == '-' ? 1 : 0;
  if (at == text.size()) return false;
  int64_t v = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    v = v * 10 + (text[at] - '0');
  }
  out = text[0] == '-' ? -v : v;
  return true;
}

// The integer array under key, or a fault text naming it.
std::string intArray(const Json& object, const char* key, std::vector<int64_t>& out) {
  out.clear();
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return std::string("\"") + key + "\" is not an array";
  out.reserve(it->size());
  for (const Json& v : *it) {
    if (!v.is_number_integer()) return std::string("\"") + key + "\" holds a value that is not a whole number";
    out.push_back(v.get<int64_t>());
  }
  return "";
}

// A value the library keeps as a 32-bit float that stays finite there: a
// number that rounds to the float maximum at most (3.4028235e38 does). One
// past the halfway point from the float maximum to 2^128 loads as infinity;
// at that point the decimal digits decide, which this double no longer
// holds, and a margin that such a leaf makes infinite is refused where a
// record is scored.
bool finiteFloat(const Json& value) {
  return value.is_number() && std::fabs(value.get<double>()) <= 0x1.ffffffp127;
}

// A value as a message shows it: a string (the word of a non-finite float)
// without its quotes.
std::string shown(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::string treeFault(const Json& tree, int64_t features, std::vector<int>& seen) {
  if (!tree.is_object()) return "is not an object";
  const auto param = tree.find("tree_param");
  int64_t nodes = 0;
  if (param == tree.end() || !param->is_object() || !param->contains("num_nodes") ||
      !wholeValue(param->at("num_nodes"), nodes) || nodes < 1 || nodes > INT32_MAX)
    return "has no num_nodes of 1 or more";
  std::vector<int64_t> left, right, split, parents;
  std::string fault;
  if (!(fault = intArray(tree, "left_children", left)).empty() ||
      !(fault = intArray(tree, "right_children", right)).empty() ||
      !(fault = intArray(tree, "split_indices", split)).empty() ||
      !(fault = intArray(tree, "parents", parents)).empty())
    return fault;
  const size_t n = static_cast<size_t>(nodes);
  // Every node array the library reads is sized by num_nodes.
  for (const char* key : {"left_children", "right_children", "parents", "split_indices", "split_conditions",
                          "default_left", "base_weights", "loss_changes", "sum_hessian", "split_type"}) {
    const auto it = tree.find(key);
    if (it == tree.end()) continue;
    if (!it->is_array() || it->size() != n)
      return std::string("\"") + key + "\" has " + std::to_string(it->is_array() ? it->size() : 0) + " entries for " +
             std::to_string(n) + " nodes";
  }
  // The loader looks every node's parent up, reachable or not.
  for (size_t k = 1; k < n; ++k)
    if (parents[k] < 0 || static_cast<uint64_t>(parents[k]) >= n)
      return "node " + std::to_string(k) + " has parent " + std::to_string(parents[k]) + ", not one of its " +
             std::to_string(n) + " nodes";
  std::vector<int64_t> splitType;
  if (tree.contains("split_type") && !(fault = intArray(tree, "split_type", splitType)).empty()) return fault;
  // A leaf's value is its split condition. A non-finite one, or one past the
  // float range, makes every prediction reaching it NaN or infinite. A
  // numerical split's condition may be infinite (the library writes
  // +Infinity to split present values from missing ones when the largest is
  // the float maximum), never NaN; a categorical split's is not read (the
  // library writes NaN there). Base weights are not read in predicting.
  if (const auto it = tree.find("split_conditions"); it != tree.end()) {
    for (size_t k = 0; k < n; ++k) {
      const Json& v = (*it)[k];
      const std::string at = "node " + std::to_string(k) + " has ";
      if (left[k] == -1) {
        if (!finiteFloat(v)) return at + "leaf value " + shown(v) + ", not a finite float";
      } else if ((splitType.empty() || splitType[k] == 0) && !(v.is_number() && !std::isnan(v.get<double>())) &&
                 v != "Infinity" && v != "-Infinity") {
        return at + "split condition " + shown(v) + ", not a number";
      }
    }
  }
  // From the root down; a node reached twice closes a cycle or has two parents.
  seen.assign(n, 0);
  std::vector<int64_t> stack = {0};
  seen[0] = 1;
  while (!stack.empty()) {
    const size_t k = static_cast<size_t>(stack.back());
    stack.pop_back();
    const int64_t l = left[k], r = right[k];
    const std::string at = "node " + std::to_string(k) + " ";
    if (l == -1 && r == -1) continue;
    if (l < 0 || r < 0 || static_cast<uint64_t>(l) >= n || static_cast<uint64_t>(r) >= n)
      return at + "has children " + std::to_string(l) + " and " + std::to_string(r) + ", not both -1 or both among its " +
             std::to_string(n) + " nodes";
    if (split[k] < 0 || split[k] >= features)
      return at + "splits on feature " + std::to_string(split[k]) + " of a model of " + std::to_string(features);
    for (const int64_t child : {l, r}) {
      if (seen[static_cast<size_t>(child)]) return at + "has child " + std::to_string(child) + ", reached before (a cycle)";
      seen[static_cast<size_t>(child)] = 1;
      stack.push_back(child);
    }
  }
  // Categorical splits: each categorical node once in categories_nodes, in
  // a segment of categories that lies inside it.
  std::vector<int64_t> catNodes, segments, sizes;
  const bool hasCategories = tree.contains("categories_nodes") || tree.contains("categories");
  size_t categorical = 0;
  for (const int64_t t : splitType) categorical += t != 0;
  if (!hasCategories) return categorical == 0 ? "" : "has categorical splits but no categories";
  if (!(fault = intArray(tree, "categories_nodes", catNodes)).empty() ||
      !(fault = intArray(tree, "categories_segments", segments)).empty() ||
      !(fault = intArray(tree, "categories_sizes", sizes)).empty())
    return fault;
  const auto categories = tree.find("categories");
  if (categories == tree.end() || !categories->is_array()) return "\"categories\" is not an array";
  if (segments.size() != catNodes.size() || sizes.size() != catNodes.size() || catNodes.size() != categorical)
    return "has " + std::to_string(categorical) + " categorical splits, " + std::to_string(catNodes.size()) +
           " categorical nodes, " + std::to_string(segments.size()) + " segments and " + std::to_string(sizes.size()) +
           " sizes";
  int64_t previous = -1;
  for (size_t j = 0; j < catNodes.size(); ++j) {
    const int64_t node = catNodes[j];
    if (node <= previous || static_cast<uint64_t>(node) >= n || splitType[static_cast<size_t>(node)] == 0)
      return "categorical node " + std::to_string(node) + " is not a categorical split of its " + std::to_string(n) +
             " nodes, in order";
    previous = node;
    const uint64_t total = categories->size();
    if (segments[j] < 0 || sizes[j] < 0 || static_cast<uint64_t>(segments[j]) > total ||
        static_cast<uint64_t>(sizes[j]) > total - static_cast<uint64_t>(segments[j]))
      return "categorical node " + std::to_string(node) + " has categories outside the tree's " +
             std::to_string(categories->size());
  }
  // Categories are whole numbers below 2^24, the floats that hold them exactly; the loader sizes a
  // bit field by the largest.
  for (const Json& c : *categories)
    if (!c.is_number_integer() || c.get<int64_t>() < 0 || c.get<int64_t>() >= (int64_t{1} << 24))
      return "\"categories\" holds " + c.dump() + ", not a category below 16777216";
  return "";
}

// The library writes non-finite floats as bare NaN, Infinity or
// -Infinity, which JSON has not: the word as a string in their place,
// outside strings, so that a message can name it.
std::string withTextForNonFinite(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size())
        out.push_back(text[++i]);
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') inString = true;
    bool replaced = false;
    for (std::string_view word : {"NaN", "Infinity", "-Infinity", "-NaN"}) {
      if (text.substr(i, word.size()) == word) {
        out += '"';
        out += word;
        out += '"';
        i += word.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(c);
  }
  return out;
}

// Whether base_score, a JSON number or the text the library writes it in,
// one number or (later versions, one per target) a bracketed list, is a list
// of finite floats.
bool finiteBaseScore(const Json& score) {
  if (score.is_number()) return finiteFloat(score);
  if (!score.is_string()) return false;
  std::string text = score.get<std::string>();
  if (text.size() > 1 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  for (const char* at = text.c_str();;) {
    char* end = nullptr;
    const double v = std::strtod(at, &end);
    if (end == at || !finiteFloat(v)) return false;
    if (*end == '\0') return true;
    if (*end != ',') return false;
    at = end + 1;
  }
}

// A model's document, from JSON text or binary JSON. Throws what the JSON
// library throws.
Json modelDocument(std::string_view model) {
  if (model.size() > 1 && model[0] == '{' && model[1] == '"') return Json::parse(withTextForNonFinite(model));
  return Json::from_ubjson(model);
}

// The library reads each node's loss change, hessian sum, base weight and
// split condition (a leaf's value) as floats and refuses a whole number
// there ("0" for "0.0") without saying where: the first node holding one, as
// "tree 0 node 7 has leaf value 0, ..."; "" for none.
std::string wholeNumberNode(std::string_view model) {
  try {
    const Json doc = modelDocument(model);
    const Json& booster = doc.at("learner").at("gradient_booster");
    const Json& trees = (booster.contains("gbtree") ? booster.at("gbtree") : booster).at("model").at("trees");
    const std::pair<const char*, const char*> values[] = {{"loss_changes", "loss change"},
                                                          {"sum_hessian", "hessian sum"},
                                                          {"base_weights", "base weight"},
                                                          {"split_conditions", nullptr}};
    for (size_t t = 0; t < trees.size(); ++t) {
      const Json& left = trees[t].at("left_children");
      for (size_t k = 0; k < left.size(); ++k)
        for (const auto& [key, what] : values) {
          const Json& v = trees[t].at(key).at(k);
          if (!v.is_number_integer()) continue;
          return "tree " + std::to_string(t) + " node " + std::to_string(k) + " has " +
                 (what ? what : left[k] == -1 ? "leaf value" : "split condition") + " " + v.dump() +
                 ", written as a whole number";
        }
    }
  } catch (const std::exception&) {
  }
  return "";
}

}  // namespace

std::string boosterTreeFault(std::string_view model) {
  Json doc;
  try {
    doc = modelDocument(model);
  } catch (const std::exception& e) {
    return std::string("unreadable model: ") + e.what();
  }
  try {
    const Json& learner = doc.at("learner");
    const Json& param = learner.at("learner_model_param");
    int64_t classes = 0, features = 0;
    if (!wholeValue(param.at("num_class"), classes) || classes < 0 || classes > INT32_MAX)
      return "num_class is not a count";
    if (!wholeValue(param.at("num_feature"), features) || features < 0 || features > INT32_MAX)
      return "num_feature is not a count";
    // Every margin starts from base_score.
    if (const auto score = param.find("base_score"); score != param.end() && !finiteBaseScore(*score))
      return "base_score " + shown(*score) + " is not a finite float";
    const Json& booster = learner.at("gradient_booster");
    const std::string kind = booster.at("name").get<std::string>();
    if (kind != "gbtree" && kind != "dart") return "its booster is " + kind + ", not trees";
    const Json& gbtree = kind == "dart" ? booster.at("gbtree") : booster;
    const Json& model_ = gbtree.at("model");
    const Json& trees = model_.at("trees");
    const Json& info = model_.at("tree_info");
    int64_t count = 0, parallel = 1;
    const Json& treeParam = model_.at("gbtree_model_param");
    if (!wholeValue(treeParam.at("num_trees"), count)) return "num_trees is not a number";
    if (treeParam.contains("num_parallel_tree") &&
        (!wholeValue(treeParam.at("num_parallel_tree"), parallel) || parallel < 1))
      return "num_parallel_tree is not 1 or more";
    if (!trees.is_array() || !info.is_array() || count < 0 || static_cast<uint64_t>(count) != trees.size() ||
        info.size() != trees.size())
      return "num_trees " + std::to_string(count) + " for " + std::to_string(trees.is_array() ? trees.size() : 0) +
             " trees and " + std::to_string(info.is_array() ? info.size() : 0) + " tree_info entries";
    if (kind == "dart") {
      const Json& drop = booster.at("weight_drop");
      if (!drop.is_array() || drop.size() != trees.size()) return "weight_drop does not hold one weight per tree";
      for (const Json& w : drop)
        if (!finiteFloat(w)) return "weight_drop holds " + shown(w) + ", not a finite float";
    }
    const int64_t groups = std::max<int64_t>(classes, 1);
    for (const Json& group : info)
      if (!group.is_number_integer() || group.get<int64_t>() < 0 || group.get<int64_t>() >= groups)
        return "tree_info holds " + group.dump() + ", not a class of " + std::to_string(groups);
    std::vector<int> seen;
    // The loader puts each tree at the place its id names: an id out of
    // range, missing or repeated leaves a place empty, which saving or
    // predicting then reads.
    std::vector<char> placed(trees.size(), 0);
    for (size_t t = 0; t < trees.size(); ++t) {
      const std::string fault = treeFault(trees[t], features, seen);
      if (!fault.empty()) return "tree " + std::to_string(t) + " " + fault;
      const auto id = trees[t].find("id");
      const std::string ids = "the ids must number the " + std::to_string(trees.size()) + " trees from 0, each once";
      if (id == trees[t].end() || !id->is_number_integer() || id->get<int64_t>() < 0 ||
          static_cast<uint64_t>(id->get<int64_t>()) >= trees.size())
        return "tree " + std::to_string(t) + " has id " + (id == trees[t].end() ? "none" : id->dump()) + ": " + ids;
      char& at = placed[static_cast<size_t>(id->get<int64_t>())];
      if (at) return "tree " + std::to_string(t) + " repeats the id " + id->dump() + ": " + ids;
      at = 1;
    }
  } catch (const std::exception& e) {
    return std::string("unreadable model: ") + e.what();
  }
  return "";
}

void Booster::fail(const std::string& name, const char* what) {
  throw RuntimeError(name + ": " + what + ", " + lastErrorText());
}

Booster::Booster(std::string_view model, std::string name, Trust trust) : name_(std::move(name)) {
  if (model.size() > 1 && model.back() == '\0' && model.front() == '{' && model[1] == '"') model.remove_suffix(1);
  if (trust == kCheck) {
    const std::string fault = boosterTreeFault(model);
    if (!fault.empty()) throw RuntimeError(name_ + ": cannot be loaded, " + fault);
  }
  const OneLibraryThread oneThread;
  BoosterHandle h = nullptr;
  if (XGBoosterCreate(nullptr, 0, &h) != 0) fail(name_, "cannot be loaded");
  handle_ = h;
  // The destructor does not run for a constructor that throws.
  try {
    if (XGBoosterLoadModelFromBuffer(h, model.data(), model.size()) != 0) {
      const std::string reason = lastErrorText();
      const std::string node = wholeNumberNode(model);
      throw RuntimeError(name_ + ": cannot be loaded, " + (node.empty() ? "" : node + ": ") + reason);
    }
    // Each engine predicts on its own thread: the library starts none.
    if (XGBoosterSetParam(h, "nthread", "1") != 0) fail(name_, "cannot be loaded");
    bst_ulong features = 0;
    if (XGBoosterGetNumFeature(h, &features) != 0) fail(name_, "cannot be loaded");
    numFeatures_ = features;
    bst_ulong length = 0;
    const char* config = nullptr;
    if (XGBoosterSaveJsonConfig(h, &length, &config) != 0) fail(name_, "cannot be loaded");
    const nlohmann::json c = nlohmann::json::parse(std::string_view(config, length));
    const nlohmann::json& learner = c.at("learner");
    numClasses_ = std::stoi(learner.at("learner_model_param").at("num_class").get<std::string>());
    objective_ = learner.at("objective").at("name").get<std::string>();
  } catch (const RuntimeError&) {
    XGBoosterFree(h);
    throw;
  } catch (const std::exception& e) {
    XGBoosterFree(h);
    throw RuntimeError(name_ + ": cannot be loaded, unreadable configuration: " + e.what());
  }
}

Booster::~Booster() { XGBoosterFree(handle_); }

std::string Booster::save(const char* format) const {
  const std::string config = std::string("{\"format\": \"") + format + "\"}";
  bst_ulong length = 0;
  const char* data = nullptr;
  if (XGBoosterSaveModelToBuffer(handle_, config.c_str(), &length, &data) != 0) fail(name_, "cannot be saved");
  return std::string(data, length);
}

void Booster::predict(const float* values, size_t rows, size_t cols, std::vector<float>& out) const {
  run(values, rows, cols, 0, out);
}

Booster::MarginFault Booster::nonFiniteMargin(const float* values, size_t rows, size_t cols,
                                              const std::vector<float>& out) const {
  // A softmax turns a margin of -Infinity beside finite ones into a sound
  // probability of 0; one of +Infinity or NaN (Infinity - Infinity), or
  // -Infinity for every class, into NaN. Only rows whose outputs are NaN
  // need their margins.
  const size_t perOut = rows ? out.size() / rows : 0;
  const auto nan = std::find_if(out.begin(), out.end(), [](float p) { return std::isnan(p); });
  if (nan == out.end() || perOut == 0) return {};
  std::vector<float> margins;
  run(values, rows, cols, 1, margins);
  const size_t perRow = margins.size() / rows;
  for (size_t row = static_cast<size_t>(nan - out.begin()) / perOut; row < rows; ++row) {
    const float* p = out.data() + row * perOut;
    if (std::none_of(p, p + perOut, [](float v) { return std::isnan(v); })) continue;
    // The margin that made them: NaN or +Infinity, else the first -Infinity.
    const float* m = margins.data() + row * perRow;
    const float* cause = std::find_if(m, m + perRow, [](float v) { return std::isnan(v) || v == INFINITY; });
    if (cause == m + perRow) cause = std::find_if(m, m + perRow, [](float v) { return !std::isfinite(v); });
    if (cause != m + perRow) return {static_cast<int64_t>(row), static_cast<int>(cause - m), *cause};
  }
  return {};
}

void Booster::run(const float* values, size_t rows, size_t cols, int mask, std::vector<float>& out) const {
  out.clear();
  if (rows == 0) return;
  DMatrixHandle matrix = nullptr;
  if (XGDMatrixCreateFromMat_omp(values, rows, cols, std::numeric_limits<float>::quiet_NaN(), &matrix, 1) != 0)
    fail(name_, "cannot take the feature rows");
  bst_ulong length = 0;
  const float* result = nullptr;
  // Over all trees, not a training pass; mask 1 asks for margins.
  const int rc = XGBoosterPredict(handle_, matrix, mask, 0, 0, &length, &result);
  if (rc != 0) {
    const std::string text = lastErrorText();
    XGDMatrixFree(matrix);
    throw RuntimeError(name_ + ": prediction failed, " + text);
  }
  // The result lives in the booster until its next call.
  out.assign(result, result + length);
  XGDMatrixFree(matrix);
}
