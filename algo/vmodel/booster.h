// The gradient-boosted trees of the variant model: an XGBoost booster loaded
// from its JSON text, predicting dense rows of features on the calling
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A feature value as the booster takes it: the nearest float; NaN stays
// NaN (missing); infinities and values beyond the float range become
// -FLT_MAX or FLT_MAX, since the library refuses infinite input. Every
// value given to a booster, for training or prediction, passes here.
float toBoosterValue(double x);

// The library's last error without what it adds for its own developers:
// "[09:19:25] ./include/xgboost/json.h:81: Invalid cast, ..." and the stack
// trace after it give "Invalid cast, ..."; "unknown error" when it has none.
std::string lastErrorText();

// Why the trees of a model (JSON text or binary JSON) cannot be used
// safely, or "" when they can: the library trusts what it loads, and a tree
// whose child index lies outside it, that loops, or a tree count that the
// lists do not hold makes its predictions read out of bounds or never end.
// Checks num_trees against the trees and tree_info, tree_info against the
// classes, that the trees' ids number them from 0, each once, per tree that
// the node arrays have num_nodes entries, that every
// child index is -1 or a node index with both children leaves or neither,
// that every node but the root has a node as parent, that no node is
// reached twice from the root (no cycle), that split features are columns
// of the model and that categorical splits name nodes and categories (below
// 2^24) the tree holds. Also that base_score, dart's tree weights and leaf
// values are finite floats and that numerical splits' conditions are
// numbers (infinite ones included): the library would predict NaN. Leaves
// that sum past the float range for some row are nonFiniteMargin's to find.
std::string boosterTreeFault(std::string_view model);

class Booster {
 public:
  // How far a model text is trusted: kCheck runs boosterTreeFault first;
  // kSavedByLibrary is for a text the library saved from a checked booster.
  enum Trust { kCheck, kSavedByLibrary };

  // Loads a model saved by the library, as JSON text (one trailing NUL is
  // ignored) or binary JSON, for use with one thread. name says which model
  // this is in messages ("DNAModelApply: SNP_model of the model file
  // m.model"). Throws RuntimeError "<name>: cannot be loaded, <library's
  // text or boosterTreeFault's>"; where the library refuses a node value
  // written as a whole number, the text names the tree and node before the
  // library's reason.
  Booster(std::string_view model, std::string name, Trust trust = kCheck);
  ~Booster();
  Booster(const Booster&) = delete;
  Booster& operator=(const Booster&) = delete;

  // The classes of a multi-class model (0 for other models) and its
  // objective's name ("multi:softprob").
  int numClasses() const { return numClasses_; }
  const std::string& objective() const { return objective_; }
  // The number of feature columns the model was trained on.
  uint64_t numFeatures() const { return numFeatures_; }

  // Predicts rows of cols values each (row-major, toBoosterValue'd) with
  // every tree. out receives the library's outputs, row after row (for a
  // softprob model numClasses probabilities per row). Throws RuntimeError.
  void predict(const float* values, size_t rows, size_t cols, std::vector<float>& out) const;

  // A row whose margin for a class (base_score plus that class's leaves,
  // summed in floats) is not finite and makes its outputs NaN: its index
  // among the rows, the class and the margin; row -1 for none. A margin of
  // -Infinity beside finite ones gives its class a probability of 0 and is
  // no fault.
  struct MarginFault {
    int64_t row = -1;
    int cls = 0;
    float margin = 0;
  };
  // The first such row of rows that predict gave out for. Throws
  // RuntimeError.
  MarginFault nonFiniteMargin(const float* values, size_t rows, size_t cols, const std::vector<float>& out) const;

  // The model as the library saves it: format "json" (the text model files
  // hold) or "ubj" (binary JSON, quicker to load). Throws RuntimeError.
  std::string save(const char* format) const;

  // The library's handle, for callers that train.
  void* handle() const { return handle_; }
  const std::string& name() const { return name_; }

  // Throws RuntimeError "<name>: <what>, <the library's last error text>".
  [[noreturn]] static void fail(const std::string& name, const char* what);

 private:
  // predict's work; mask 1 gives the margins in place of the probabilities.
  void run(const float* values, size_t rows, size_t cols, int mask, std::vector<float>& out) const;

  void* handle_ = nullptr;
  std::string name_;
  int numClasses_ = 0;
  std::string objective_;
  uint64_t numFeatures_ = 0;
};
