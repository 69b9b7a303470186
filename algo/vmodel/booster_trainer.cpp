/*
 * Trains a multi-class tree model with the XGBoost C API from comma-separated row files and weight
 * files, and hands it back as JSON text. The BoosterTrainer constructor reads the weights, loads
 * the matrices and sets the translated parameters; train then runs boost, which drives the booster
 * through the Rounds interface and leaves the stopping rule to EarlyStopping. LibraryRounds is the
 * bridge between them: it works on the trainer's own handles and replaces the booster when rounds
 * are dropped. summary and modelText therefore describe the kept rounds once train has run.
 */
#include "algo/vmodel/booster_trainer.h"

#include <xgboost/c_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algo/vmodel/booster.h"
#include "base/exception.h"

namespace BoosterTraining {

// All four are errors or losses, so the sign is -1: log losses of 0.5 and 0.4 score -0.5 and -0.4,
// and the second wins. A metric without an entry here makes boost throw after its first round.
const std::map<std::string, int> metricDirection = {
    {"multi_error", -1}, {"multi_logloss", -1}, {"merror", -1}, {"mlogloss", -1}};

namespace {

const std::map<std::string, std::string> kMetricNames = {{"multi_logloss", "mlogloss"}, {"multi_error", "merror"}};

std::string valueOr(const ParamMap& map, const char* key, const char* fallback) {
  const auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

}  // namespace

// The result is a list and not a map because eval_metric may occur several times, once per metric.
std::vector<std::pair<std::string, std::string>> translateParams(const ParamMap& booster) {
  std::vector<std::pair<std::string, std::string>> out;
  // An absent key adds nothing, which leaves the library's default in force.
  const auto copy = [&](const char* from, const char* to) {
    const auto it = booster.find(from);
    if (it != booster.end()) out.emplace_back(to, it->second);
  };
  const auto objective = booster.find("objective");
  // "multiclass" has to become softprob, which gives one probability per class; loadModelBooster
  // refuses a model with another objective.
  if (objective != booster.end())
    out.emplace_back("objective", objective->second == "multiclass" ? "multi:softprob" : objective->second);
  copy("num_class", "num_class");
  const auto boosting = booster.find("boosting");
  if (boosting != booster.end()) {
    out.emplace_back("booster", boosting->second == "gbdt" ? "gbtree" : boosting->second);
    out.emplace_back("tree_method", "hist");
  }
  const auto metric = booster.find("metric");
  if (metric != booster.end()) {
    // The library adds a metric per setting, in order.
    const std::string& list = metric->second;
    // The bound is <= because at ends one past the text: for "a,b" it takes the values 0, 2 and 4.
    // An empty list or a trailing comma gives one empty name, which is skipped below.
    for (size_t at = 0; at <= list.size();) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      const std::string name = list.substr(at, comma - at);
      const auto known = kMetricNames.find(name);
      if (!name.empty()) out.emplace_back("eval_metric", known == kMetricNames.end() ? name : known->second);
      at = comma + 1;
    }
  }
  copy("learning_rate", "eta");
  // A leaf limit goes with loss-guided growth, which splits the leaf with the largest gain first
  // instead of filling the tree level by level.
  if (booster.count("num_leaves")) {
    copy("num_leaves", "max_leaves");
    out.emplace_back("grow_policy", "lossguide");
  }
  const auto depth = booster.find("max_depth");
  // No limit is -1 for the users and 0 for the library.
  if (depth != booster.end()) out.emplace_back("max_depth", std::atoi(depth->second.c_str()) < 0 ? "0" : depth->second);
  copy("feature_fraction", "colsample_bytree");
  // The fraction counts only when bagging_freq is 1 or more: a fraction of 0.8 without a frequency
  // gives subsample 1. The library samples anew in each round, so a frequency of 5 has the same
  // effect as 1.
  if (booster.count("bagging_fraction") || booster.count("bagging_freq")) {
    const bool bagging = std::atoi(valueOr(booster, "bagging_freq", "0").c_str()) >= 1;
    out.emplace_back("subsample", bagging ? valueOr(booster, "bagging_fraction", "1") : "1");
  }
  copy("min_child_weight", "min_child_weight");
  copy("min_split_gain", "gamma");
  copy("reg_alpha", "alpha");
  copy("reg_lambda", "lambda");
  copy("seed", "seed");
  copy("num_threads", "nthread");
  const auto verbosity = booster.find("verbosity");
  if (verbosity != booster.end())
    out.emplace_back("verbosity", std::atoi(verbosity->second.c_str()) < 0 ? "0" : verbosity->second);
  return out;
}

// On false, types may be partly filled and must not be used. Naming a position twice does no harm.
bool featureTypes(const std::string& categorical, size_t columns, std::vector<std::string>& types) {
  types.assign(columns, "q");
  for (size_t at = 0; at < categorical.size();) {
    size_t comma = categorical.find(',', at);
    if (comma == std::string::npos) comma = categorical.size();
    const std::string item = categorical.substr(at, comma - at);
    char* end = nullptr;
    const unsigned long k = std::strtoul(item.c_str(), &end, 10);
    // The test for an empty item is needed because strtoul reads "" as 0, which would mark column
    // 0. A negative number such as "-1" wraps to a huge value and fails the range test.
    if (item.empty() || *end != '\0' || k >= columns) return false;
    types[k].assign(1, 'c');
    at = comma + 1;
    // True only after a trailing comma: "0," leaves at at 2, the length of the list, while "0"
    // leaves it at 2 with a length of 1.
    if (at == categorical.size()) return false;
  }
  return true;
}

bool parseEvaluation(const std::string& text, std::vector<std::string>& names, std::vector<double>& values) {
  names.clear();
  values.clear();
  // What precedes the first tab is the round's label, so the items begin after it.
  size_t at = text.find('\t');
  while (at != std::string::npos) {
    const size_t start = at + 1;
    at = text.find('\t', start);
    const std::string item = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    const size_t colon = item.rfind(':');
    // The first dash ends the set's name and the last colon starts the value, so a dash in a value
    // such as 1e-05 does no harm. "valid-mlogloss:0.5" has its dash at 5 and its colon at 14,
    // which gives the eight characters of "mlogloss".
    const size_t dash = item.find('-');
    if (colon == std::string::npos || dash == std::string::npos || dash > colon) return false;
    names.push_back(item.substr(dash + 1, colon - dash - 1));
    values.push_back(std::strtod(item.c_str() + colon + 1, nullptr));
  }
  return !names.empty();
}

// Starting from minus infinity lets any finite first score count as an improvement.
EarlyStopping::EarlyStopping(size_t metrics, int patience)
    : patience_(patience),
      best_(metrics, -std::numeric_limits<double>::infinity()),
      bestIteration_(metrics, 0),
      improved_(metrics, false) {}

// results and directions must hold an entry for each metric given to the constructor; they are
// indexed without a check. The bests are updated before the stall test, so an improvement in round
// i keeps training going when patience is 1 or more.
bool EarlyStopping::check(int i, const std::vector<double>& results, const std::vector<int>& directions) {
  // Without metrics there is nothing that could stall, so the answer is false.
  bool stalled = !best_.empty();
  for (size_t m = 0; m < best_.size(); ++m) {
    const double score = directions[m] * results[m];
    // NaN is never greater: a metric that is not a number never improves.
    if (score > best_[m]) {
      best_[m] = score;
      bestIteration_[m] = i;
      improved_[m] = true;
    }
    // With patience 5 and a best in round 3, round 7 is still within patience (7 - 3 = 4) and
    // round 8 is the first that counts as stalled.
    if (!improved_[m] || i - bestIteration_[m] < patience_) stalled = false;
  }
  return stalled;
}

// numTrees has to be 1 or more, since the first round runs before the limit is tested;
// BoosterTrainer ensures this with parsePositive. A run that reaches numTrees without a stop keeps
// all its rounds, even when the best one came earlier.
int boost(Rounds& rounds, int numTrees, int patience, std::string* keptEvaluation) {
  std::vector<std::string> names;
  std::vector<double> values;
  std::vector<int> directions;
  // A placeholder: the number of metrics is known only from the first evaluation text, and the
  // real rule replaces this one in round 0.
  EarlyStopping stopping(0, patience);
  size_t kept = 0;  // the metric whose best round is kept
  std::vector<std::string> texts;
  const auto keep = [&](int count) {
    // The texts of all rounds are held because the round to report is known only at the end; count
    // rounds end with the text at index count - 1.
    if (keptEvaluation) *keptEvaluation = texts[static_cast<size_t>(count - 1)];
    return count;
  };
  for (int i = 0;; ++i) {
    rounds.update(i);
    const std::string text = rounds.evaluate(i);
    if (keptEvaluation) texts.push_back(text);
    if (!parseEvaluation(text, names, values)) {
      fprintf(stderr, "Model Training: unreadable evaluation \"%s\"\n", text.c_str());
      throw RuntimeError("Model Training: Get evaluation result for validation.");
    }
    // The names and their order are fixed here. Later rounds are checked only for the same number
    // of values and are then matched by position.
    if (i == 0) {
      for (const std::string& name : names) {
        const auto it = metricDirection.find(name);
        if (it == metricDirection.end()) {
          fprintf(stderr, "Model Training: no direction for the metric %s\n", name.c_str());
          throw RuntimeError("Model Training: Get evaluation metrics names.");
        }
        directions.push_back(it->second);
      }
      stopping = EarlyStopping(names.size(), patience);
      const auto logloss = std::find(names.begin(), names.end(), "mlogloss");
      if (logloss != names.end()) kept = static_cast<size_t>(logloss - names.begin());
    } else if (values.size() != directions.size()) {
      throw RuntimeError("Model Training: Get evaluation result for validation.");
    }
    if (stopping.check(i, values, directions)) {
      // The probabilities are what DNAModelApply uses: the best log loss
      // decides, not the error rate, which ties over many rounds.
      const int count = stopping.bestIteration(kept) + 1;
      rounds.keep(count);
      return keep(count);
    }
    if (i + 1 >= numTrees) return keep(i + 1);
  }
}

}  // namespace BoosterTraining

using namespace BoosterTraining;

namespace {

// The library's detail goes to stderr, while the exception carries just the fixed message.
[[noreturn]] void failWithLibraryText(const char* message) {
  fprintf(stderr, "%s\n", lastErrorText().c_str());
  throw RuntimeError(message);
}

// The rows of a matrix file as floats, row-major, and their labels.
struct Rows {
  std::vector<float> values;
  std::vector<float> labels;
  // Features per row, without the label; values holds labels.size() times this many floats.
  size_t columns = 0;
};

// Reads label,v1,...,vn lines; false (a message printed) for a file that
// cannot be read, holds no row or has rows of different lengths.
bool readRows(const std::string& path, Rows& rows) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) {
    fprintf(stderr, "Model Training: cannot open %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  size_t lineNo = 0;
  bool ok = true;
  while (ok && (n = getline(&line, &capacity, f)) > 0) {
    ++lineNo;
    if (line[n - 1] == '\n') line[n - 1] = '\0';
    // Blank lines are skipped but still counted, so the numbers in messages are those of the file.
    if (line[0] == '\0') continue;
    size_t fields = 0;
    for (char* p = line;;) {
      char* end = nullptr;
      const double v = std::strtod(p, &end);
      if (fields == 0)
        rows.labels.push_back(static_cast<float>(v));
      else
        rows.values.push_back(toBoosterValue(v));
      ++fields;
      char* comma = std::strchr(end, ',');
      if (!comma) break;
      p = comma + 1;
    }
    if (lineNo == 1) rows.columns = fields - 1;
    if (fields - 1 != rows.columns) {
      fprintf(stderr, "Model Training: %s: line %zu holds %zu features, the first line %zu\n", path.c_str(), lineNo,
              fields - 1, rows.columns);
      ok = false;
    }
  }
  // Has to be asked before fclose, after which the stream is gone; getline ends the loop in the
  // same way for an error and for the end of the file.
  const bool readError = ferror(f) != 0;
  free(line);
  fclose(f);
  if (!ok) return false;
  if (readError) {
    fprintf(stderr, "Model Training: cannot read %s\n", path.c_str());
    return false;
  }
  if (rows.labels.empty() || rows.columns == 0) {
    fprintf(stderr, "Model Training: %s holds no rows\n", path.c_str());
    return false;
  }
  return true;
}

// A matrix of a row file with its weights and feature types; nullptr after
// printing why when the rows cannot be loaded (importMessage) or the
// weights do not fit them (weightMessage).
DMatrixHandle loadMatrix(const std::string& path, const std::vector<float>& weights,
                         const std::string& categorical, int threads, size_t columns, const char* importMessage,
                         const char* weightMessage) {
  // A columns of 0 means that no width is known yet, as for the training rows; the other sets must
  // match the training width. Every failure leaves as a RuntimeError, and a matrix that already
  // exists is freed first. On success the caller owns the handle.
  Rows rows;
  if (!readRows(path, rows)) throw RuntimeError(importMessage);
  std::vector<std::string> types;
  if ((columns != 0 && rows.columns != columns) || !featureTypes(categorical, rows.columns, types)) {
    fprintf(stderr, "Model Training: %s: %zu features do not fit the categorical list \"%s\" or the training rows\n",
            path.c_str(), rows.columns, categorical.c_str());
    throw RuntimeError(importMessage);
  }
  DMatrixHandle m = nullptr;
  // NaN is named as the missing marker, matching what toBoosterValue lets through. The matrix
  // holds its own copy of the data, so rows may go out of scope on return.
  if (XGDMatrixCreateFromMat_omp(rows.values.data(), rows.labels.size(), rows.columns,
                                 std::numeric_limits<float>::quiet_NaN(), &m, threads) != 0)
    failWithLibraryText(importMessage);
  std::vector<const char*> typeTexts;
  // These pointers lead into types, which must stay unchanged until the call below is done.
  for (const std::string& t : types) typeTexts.push_back(t.c_str());
  if (XGDMatrixSetFloatInfo(m, "label", rows.labels.data(), rows.labels.size()) != 0 ||
      XGDMatrixSetStrFeatureInfo(m, "feature_type", typeTexts.data(), typeTexts.size()) != 0) {
    XGDMatrixFree(m);
    failWithLibraryText(importMessage);
  }
  if (weights.size() != rows.labels.size()) {
    fprintf(stderr, "Model Training: %s holds %zu rows, its weight file %zu weights\n", path.c_str(),
            rows.labels.size(), weights.size());
    XGDMatrixFree(m);
    throw RuntimeError(weightMessage);
  }
  if (XGDMatrixSetFloatInfo(m, "weight", weights.data(), weights.size()) != 0) {
    XGDMatrixFree(m);
    failWithLibraryText(weightMessage);
  }
  return m;
}

int parsePositive(const ParamMap& map, const char* key) {
  const auto it = map.find(key);
  // A missing key and a text that is not a number both end up as 0 and are refused below.
  const int v = it == map.end() ? 0 : std::atoi(it->second.c_str());
  if (v < 1) throw RuntimeError(std::string("Model Training: ") + key + " must be 1 or more");
  return v;
}

}  // namespace

class LibraryRounds : public Rounds {
 public:
  explicit LibraryRounds(BoosterTrainer& t) : t_(t) {}
  void update(int i) override {
    if (XGBoosterUpdateOneIter(t_.booster_, i, t_.train_) != 0) failWithLibraryText("Model Training: Error updating.");
    // Not lowered by keep, so that summary can tell the rounds kept from the rounds run.
    run_ = i + 1;
  }
  int run() const { return run_; }
  std::string evaluate(int i) override {
    DMatrixHandle sets[] = {t_.valid_};
    const char* names[] = {"valid"};
    const char* text = nullptr;
    if (XGBoosterEvalOneIter(t_.booster_, i, sets, names, 1, &text) != 0)
      failWithLibraryText("Model Training: Get evaluation result for validation.");
    // The text belongs to the library and lasts until a later call, so it is returned as a copy.
    return text;
  }
  void keep(int count) override {
    // Slices out rounds 0 to count - 1 as a new booster. The old one is freed only after the slice
    // succeeded, so the trainer owns exactly one valid booster either way; a handle taken from the
    // trainer earlier is dead afterwards.
    BoosterHandle sliced = nullptr;
    if (XGBoosterSlice(t_.booster_, 0, count, 1, &sliced) != 0)
      failWithLibraryText("Model Training: Error rolling back.");
    XGBoosterFree(t_.booster_);
    t_.booster_ = sliced;
  }

 private:
  BoosterTrainer& t_;
  int run_ = 0;
};

void BoosterTrainer::readWeights(const std::string& path, std::vector<float>& weights) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) {
    fprintf(stderr, "Model Training: cannot open %s: %s\n", path.c_str(), strerror(errno));
    throw RuntimeError("Model Training: Error loading weights");
  }
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  while ((n = getline(&line, &capacity, f)) > 0 && line[0] != '\n')
    weights.push_back(static_cast<float>(std::strtod(line, nullptr)));
  free(line);
  fclose(f);
}

BoosterTrainer::BoosterTrainer(const ParamMap& booster, const ParamMap& dataset, const Paths& paths) {
  std::vector<float> weights[3];
  // Weight files sit at the odd places 1, 3 and 5, each after its row file. They are read before
  // any library handle exists, so a throw here leaves nothing to free.
  for (int s = 0; s < 3; ++s) readWeights(paths.files[2 * s + 1], weights[s]);
  numTrees_ = parsePositive(booster, "num_trees");
  patience_ = parsePositive(booster, "early_stopping_round");
  // An empty test weight file means there is no test set, and its row file is then not opened.
  testLoaded_ = !weights[2].empty();
  const std::string categorical = valueOr(dataset, "categorical_feature", "");
  const int threads = std::max(1, std::atoi(valueOr(booster, "num_threads", "1").c_str()));
  // The destructor does not run for a constructor that throws.
  try {
    train_ = loadMatrix(paths.files[0], weights[0], categorical, threads, 0, "Model Training: Import training data.",
                        "Model Training: Setting weights for training");
    bst_ulong columns = 0;
    XGDMatrixNumCol(train_, &columns);
    valid_ = loadMatrix(paths.files[2], weights[1], categorical, threads, columns,
                        "Model Training: Import validation data.",
                        "Model Training: Setting weights for validation data");
    // Only the training rows and the validation rows take part; the
    // test rows are loaded as the library would check them.
    DMatrixHandle sets[] = {train_, valid_};
    if (XGBoosterCreate(sets, 2, &booster_) != 0) failWithLibraryText("Model Training: Model Initialization.");
    // The model keeps the kinds of its features, as the rows had them.
    std::vector<std::string> types;
    // The result needs no check: loadMatrix has already accepted the same list for the same number
    // of columns.
    featureTypes(categorical, columns, types);
    std::vector<const char*> typeTexts;
    for (const std::string& t : types) typeTexts.push_back(t.c_str());
    if (XGBoosterSetStrFeatureInfo(booster_, "feature_type", typeTexts.data(), typeTexts.size()) != 0)
      failWithLibraryText("Model Training: Model Initialization.");
    // The parameters are set in the order of the list, and the first one the library refuses ends
    // the construction.
    for (const auto& [key, value] : translateParams(booster))
      if (XGBoosterSetParam(booster_, key.c_str(), value.c_str()) != 0)
        failWithLibraryText("Model Training: Model Initialization.");
    if (testLoaded_)
      test_ = loadMatrix(paths.files[4], weights[2], categorical, threads, columns,
                         "Model Training: Import testing data.", "Model Training: Setting weights for testing");
  } catch (...) {
    // The handles start as null, so this frees just what was created before the throw.
    if (booster_) XGBoosterFree(booster_);
    for (void* m : {train_, valid_, test_})
      if (m) XGDMatrixFree(m);
    throw;
  }
}

BoosterTrainer::~BoosterTrainer() {
  XGBoosterFree(booster_);
  for (void* m : {train_, valid_, test_})
    if (m) XGDMatrixFree(m);
}

void BoosterTrainer::train() {
  LibraryRounds rounds(*this);
  // boost may swap booster_ through LibraryRounds, so handle() has to be asked again after this.
  rounds_ = boost(rounds, numTrees_, patience_, &keptEvaluation_);
  roundsRun_ = rounds.run();
}

std::string BoosterTrainer::summary() const {
  // "[i]\tvalid-mlogloss:X\tvalid-merror:Y" of the last round kept -> " mlogloss:X merror:Y"
  std::string metrics;
  // Each pass takes the text between two tabs and drops the set's name: "valid-mlogloss:0.5" adds
  // " mlogloss:0.5". Before train the text is empty and the loop does not run.
  for (size_t at = keptEvaluation_.find('\t'); at != std::string::npos;) {
    const size_t end = keptEvaluation_.find('\t', at + 1);
    const std::string item = keptEvaluation_.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    const size_t dash = item.find('-');
    metrics += " " + (dash == std::string::npos ? item : item.substr(dash + 1));
    at = end;
  }
  return "kept " + std::to_string(rounds_) + " of " + std::to_string(roundsRun_) + " rounds, validation" + metrics;
}

std::string BoosterTrainer::modelText() const {
  bst_ulong length = 0;
  const char* data = nullptr;
  if (XGBoosterSaveModelToBuffer(booster_, "{\"format\": \"json\"}", &length, &data) != 0)
    failWithLibraryText("Model Training: Failed to save the model.");
  // The buffer belongs to the library, so the text is copied, with its length given because no
  // terminating NUL is counted on.
  return std::string(data, length);
}
