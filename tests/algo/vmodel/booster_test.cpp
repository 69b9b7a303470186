#include "algo/vmodel/booster.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/exception.h"
#include "tests/algo/vmodel/booster_test_util.h"

namespace {

uint32_t bitsOf(float f) {
  uint32_t b = 0;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Deterministic rows of features with some missing and extreme values.
std::vector<float> someRows(int rows, int features) {
  std::vector<float> x;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < features; ++c)
      x.push_back((r + c) % 7 == 0 ? NAN : toBoosterValue(std::cos(r * 3.0 + c) * (r % 5 == 0 ? 1e300 : 2.0)));
  return x;
}

}  // namespace

TEST(Booster, ToBoosterValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    float out;
  } cases[] = {
      {inf, FLT_MAX},       {-inf, -FLT_MAX},          {1e308, FLT_MAX},  {-1e308, -FLT_MAX},
      {FLT_MAX, FLT_MAX},   {3.4028235e38, FLT_MAX},   {0.1, 0.1f},       {-0.0, -0.0f},
      {1e-40, 1e-40f},      {-999.0, -999.0f},         {2147483647.0, 2147483648.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(bitsOf(toBoosterValue(c.in)), bitsOf(c.out)) << c.in;
  EXPECT_TRUE(std::isnan(toBoosterValue(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Booster, LoadsAndPredictsProbabilities) {
  std::string json = trainBoosterJson(5, 4);
  json.push_back('\0');  // one trailing NUL, as some writers store it
  const Booster b(json, "test model");
  EXPECT_EQ(b.numClasses(), 4);
  EXPECT_EQ(b.objective(), "multi:softprob");
  EXPECT_EQ(b.numFeatures(), 5u);
  const std::vector<float> x = someRows(40, 5);
  std::vector<float> p;
  b.predict(x.data(), 40, 5, p);
  ASSERT_EQ(p.size(), 160u);
  for (size_t r = 0; r < 40; ++r) EXPECT_NEAR(p[4 * r] + p[4 * r + 1] + p[4 * r + 2] + p[4 * r + 3], 1.0, 1e-5);
  b.predict(x.data(), 0, 5, p);
  EXPECT_TRUE(p.empty());
}

// Steps batch different rows together: a row's prediction must not depend on
// its batch, nor on the copy of the booster (engines load binary copies).
TEST(Booster, RowPredictionIndependentOfBatch) {
  const std::string json = trainBoosterJson(6, 4, "multi:softprob", 5);
  const Booster a(json, "a");
  const std::string binary = a.save("ubj");
  ASSERT_EQ(binary[0], '{');
  const Booster b(binary, "b");
  EXPECT_EQ(b.numFeatures(), 6u);
  EXPECT_EQ(Booster(a.save("json"), "c").save("json"), a.save("json"));
  const std::vector<float> x = someRows(30, 6);
  std::vector<float> all, one;
  a.predict(x.data(), 30, 6, all);
  for (size_t r = 0; r < 30; ++r) {
    b.predict(x.data() + r * 6, 1, 6, one);
    ASSERT_EQ(one.size(), 4u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(bitsOf(one[k]), bitsOf(all[r * 4 + k])) << r;
  }
}

TEST(Booster, Failures) {
  const auto message = [](auto&& f) {
    try {
      f();
    } catch (const RuntimeError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  for (const char* text : {"{\"learner\": 1}", "{not json", "", "{\"version\": [1, 7, 4]}"}) {
    const std::string m = message([&] { Booster b(text, "m.model SNP_model"); });
    EXPECT_EQ(m.rfind("m.model SNP_model: cannot be loaded, ", 0), 0u) << text << ": " << m;
  }
  // The library refuses infinite input; toBoosterValue is what keeps it out.
  const Booster b(trainBoosterJson(3, 4), "m.model INDEL_model");
  const float x[3] = {1, std::numeric_limits<float>::infinity(), 2};
  std::vector<float> p;
  const std::string m = message([&] { b.predict(x, 1, 3, p); });
  EXPECT_EQ(m.rfind("m.model INDEL_model: cannot take the feature rows, ", 0), 0u) << m;
  EXPECT_NE(m.find("inf"), std::string::npos) << m;
}

// Models the library would load and then read out of bounds with, or loop
// on: each refused with the fault named; the library's own texts pass.
TEST(Booster, TreeChecks) {
  const std::string text = trainBoosterJson(4, 4, "multi:softprob", 2);
  const nlohmann::json base = nlohmann::json::parse(text);
  EXPECT_EQ(boosterTreeFault(text), "");
  EXPECT_EQ(boosterTreeFault(Booster(text, "a").save("ubj")), "");
  struct Case {
    const char* what;
    std::function<void(nlohmann::json& model)> change;  // on learner.gradient_booster.model
    const char* fault;
  };
  nlohmann::json d;  // the whole document of the case
  // The first leaf of tree t; "bare:W" values are written as the bare word W,
  // as the library writes non-finite floats.
  const auto firstLeaf = [](nlohmann::json& m, int t) {
    size_t k = 0;
    while (m["trees"][t]["left_children"][k] != -1) ++k;
    return k;
  };
  const auto leaf = [&](nlohmann::json& m, int t) -> nlohmann::json& {
    return m["trees"][t]["split_conditions"][firstLeaf(m, t)];
  };
  const auto bare = [](std::string text) {
    for (size_t at; (at = text.find("\"bare:")) != std::string::npos;) {
      const size_t end = text.find('"', at + 1);
      text = text.substr(0, at) + text.substr(at + 6, end - at - 6) + text.substr(end + 1);
    }
    return text;
  };
  const std::vector<Case> cases = {
      {"child out of range", [](auto& m) { m["trees"][0]["left_children"][0] = 99999; },
       "tree 0 node 0 has children 99999 and "},
      {"num_trees one above the trees", [](auto& m) { m["gbtree_model_param"]["num_trees"] = "9"; },
       "num_trees 9 for 8 trees and 8 tree_info entries"},
      {"num_trees not a number", [](auto& m) { m["gbtree_model_param"]["num_trees"] = "8x"; },
       "num_trees is not a number"},
      {"tree_info one short", [](auto& m) { m["tree_info"].erase(7); }, "num_trees 8 for 8 trees and 7 tree_info"},
      {"tree_info names no class", [](auto& m) { m["tree_info"][3] = 4; }, "tree_info holds 4, not a class of 4"},
      {"a node array one short", [](auto& m) { m["trees"][1]["split_conditions"].erase(0); },
       "tree 1 \"split_conditions\" has "},
      {"num_nodes above the arrays", [](auto& m) { m["trees"][2]["tree_param"]["num_nodes"] = "99"; },
       "tree 2 \"left_children\" has "},
      {"num_nodes not a count", [](auto& m) { m["trees"][0]["tree_param"]["num_nodes"] = "-"; },
       "tree 0 has no num_nodes of 1 or more"},
      {"a child back to the root", [](auto& m) { m["trees"][0]["left_children"][1] = 0; },
       "tree 0 node 1 has child 0, reached before (a cycle)"},
      {"one child of a leaf", [](auto& m) { m["trees"][0]["right_children"][1] = -1; },
       "tree 0 node 1 has children "},
      {"split feature out of the model", [](auto& m) { m["trees"][0]["split_indices"][0] = 4; },
       "tree 0 node 0 splits on feature 4 of a model of 4"},
      {"a categorical split without categories", [](auto& m) { m["trees"][0]["split_type"][0] = 1; },
       "tree 0 has 1 categorical splits, 0 categorical nodes"},
      {"a child that is not a number", [](auto& m) { m["trees"][0]["left_children"][0] = "1"; },
       "tree 0 \"left_children\" holds a value that is not a whole number"},
      // The loader reads every node's parent, reachable or not.
      {"a parent out of range", [](auto& m) { m["trees"][1]["parents"][2] = 2147483647; },
       "tree 1 node 2 has parent 2147483647, not one of its "},
      {"no parents", [](auto& m) { m["trees"][0].erase("parents"); }, "tree 0 \"parents\" is not an array"},
      // The loader places each tree by its id; a place left empty crashes saving.
      {"two trees share an id", [](auto& m) { m["trees"][3]["id"] = 2; },
       "tree 3 repeats the id 2: the ids must number the 8 trees from 0, each once"},
      {"an id past the trees", [](auto& m) { m["trees"][7]["id"] = 8; },
       "tree 7 has id 8: the ids must number the 8 trees from 0, each once"},
      {"a negative id", [](auto& m) { m["trees"][0]["id"] = -1; }, "tree 0 has id -1: "},
      {"an id that is not a number", [](auto& m) { m["trees"][5]["id"] = "5"; }, "tree 5 has id \"5\": "},
      {"no id", [](auto& m) { m["trees"][1].erase("id"); }, "tree 1 has id none: "},
      // Values that make predictions NaN: non-finite ones, ones past the
      // float range the library keeps them in, leaves that can sum past it.
      {"a leaf of Infinity", [&](auto& m) { leaf(m, 0) = "bare:Infinity"; }, "tree 0 node "},
      {"a leaf of 1e308", [&](auto& m) { leaf(m, 2) = 1e308; }, "tree 2 node "},
      {"a split condition of NaN", [](auto& m) { m["trees"][1]["split_conditions"][0] = "bare:NaN"; },
       "tree 1 node 0 has split condition NaN, not a number"},
      {"a leaf past the float maximum, infinite once loaded", [&](auto& m) { leaf(m, 1) = 3.40282357e38; },
       "tree 1 node "},
      {"a NaN leaf in a one-node tree",
       [](auto& m) {
         nlohmann::json& t = m["trees"][5];
         for (const char* key : {"left_children", "right_children"}) t[key] = {-1};
         t["parents"] = {2147483647};
         t["split_indices"] = {0};
         t["split_conditions"] = {"bare:NaN"};
         for (const char* key : {"default_left", "split_type"}) t[key] = {0};
         for (const char* key : {"base_weights", "loss_changes", "sum_hessian"}) t[key] = {0.5};
         t["tree_param"]["num_nodes"] = "1";
       },
       "tree 5 node 0 has leaf value NaN, not a finite float"},
      {"base_score NaN", [&](auto&) { d["learner"]["learner_model_param"]["base_score"] = "NaN"; },
       "base_score NaN is not a finite float"},
      {"a dart tree weight of NaN",
       [&](auto&) {
         nlohmann::json& booster = d["learner"]["gradient_booster"];
         booster = {{"name", "dart"}, {"gbtree", booster}, {"weight_drop", std::vector<double>(8, 1.0)}};
         booster["weight_drop"][6] = "bare:NaN";
       },
       "weight_drop holds NaN, not a finite float"},
  };
  for (const Case& c : cases) {
    d = base;
    c.change(d["learner"]["gradient_booster"]["model"]);
    const std::string fault = boosterTreeFault(bare(d.dump()));
    EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << c.what << ": " << fault;
    try {
      Booster b(bare(d.dump()), "m.model SNP_model");
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), "m.model SNP_model: cannot be loaded, " + fault) << c.what;
    }
  }
  // The leaf messages name the value.
  d = base;
  const auto model = [&]() -> nlohmann::json& { return d["learner"]["gradient_booster"]["model"]; };
  leaf(model(), 0) = "bare:Infinity";
  EXPECT_NE(boosterTreeFault(bare(d.dump())).find(" has leaf value Infinity, not a finite float"), std::string::npos);
  leaf(model(), 0) = 1e308;
  EXPECT_NE(boosterTreeFault(d.dump()).find(" has leaf value 1e+308, not a finite float"), std::string::npos);
  // Leaves that load as the float maximum load (and what the library saves
  // of them passes the checks: no leaf became infinite).
  for (const char* value : {"3.4028235e38", "-3.40282347e38", "3.4028235677973362e38"}) {
    leaf(model(), 0) = nlohmann::json::parse(value);
    EXPECT_EQ(boosterTreeFault(d.dump()), "") << value;
    EXPECT_EQ(boosterTreeFault(Booster(d.dump(), "m.model SNP_model").save("json")), "") << value;
  }
  // Base weights of NaN and -Infinity load and predict as the intact
  // model: predicting does not read them.
  const std::vector<float> x = someRows(20, 4);
  std::vector<float> intact, p;
  Booster(base.dump(), "intact").predict(x.data(), 20, 4, intact);
  d = base;
  for (nlohmann::json& t : model()["trees"])
    for (nlohmann::json& w : t["base_weights"]) w = "bare:NaN";
  model()["trees"][3]["base_weights"][1] = "bare:-Infinity";
  EXPECT_EQ(boosterTreeFault(bare(d.dump())), "");
  Booster(bare(d.dump()), "m.model SNP_model").predict(x.data(), 20, 4, p);
  ASSERT_EQ(p.size(), intact.size());
  for (size_t k = 0; k < p.size(); ++k) EXPECT_EQ(bitsOf(p[k]), bitsOf(intact[k])) << k;
  // With them, leaves of +3e38 and -3e38 in one class (a margin that does
  // pass the float range is refused where a record is scored) and an
  // infinite condition, which splits present values from missing ones as
  // the library writes it when the largest value is the float maximum.
  leaf(model(), 0) = 3e38;
  leaf(model(), 4) = -3e38;
  model()["trees"][1]["split_conditions"][0] = "bare:Infinity";
  EXPECT_EQ(boosterTreeFault(bare(d.dump())), "");
  {
    const Booster b(bare(d.dump()), "m.model SNP_model");
    b.predict(x.data(), 20, 4, p);
    for (float v : p) EXPECT_FALSE(std::isnan(v));
    EXPECT_EQ(b.nonFiniteMargin(x.data(), 20, 4, p).row, -1);
  }
  // The library refuses a node value written as a whole number without
  // saying where: the message names the tree and node, then the library's
  // reason without its time and source place.
  d = base;
  leaf(model(), 2) = 0;
  try {
    Booster b(d.dump(), "m.model SNP_model");
    ADD_FAILURE() << "a whole-number leaf loaded";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "m.model SNP_model: cannot be loaded, tree 2 node " +
                                         std::to_string(firstLeaf(model(), 2)) +
                                         " has leaf value 0, written as a whole number: Invalid cast, from Integer "
                                         "to Number");
  }
  // Ids in another order are the library's to place.
  nlohmann::json swapped = base;
  nlohmann::json& trees = swapped["learner"]["gradient_booster"]["model"]["trees"];
  std::swap(trees[0]["id"], trees[6]["id"]);
  EXPECT_EQ(boosterTreeFault(swapped.dump()), "");
  EXPECT_NO_THROW(Booster(swapped.dump(), "a").save("json"));
  nlohmann::json linear = base;
  linear["learner"]["gradient_booster"] = {{"name", "gblinear"}, {"model", {{"weights", {0.5}}}}};
  EXPECT_EQ(boosterTreeFault(linear.dump()), "its booster is gblinear, not trees");
}

// Finite leaves that sum past the float range for a row: the first row whose
// probabilities are NaN, its class and margin (+Infinity; or -Infinity where
// every class has it). A class's -Infinity beside finite margins gives it a
// sound probability of 0: no fault.
TEST(Booster, NonFiniteMargins) {
  const nlohmann::json base = nlohmann::json::parse(trainBoosterJson(4, 4, "multi:softprob", 2));
  const std::vector<float> x = someRows(20, 4);
  std::vector<float> p;
  const Booster intact(base.dump(), "m.model SNP_model");
  intact.predict(x.data(), 20, 4, p);
  EXPECT_EQ(intact.nonFiniteMargin(x.data(), 20, 4, p).row, -1);
  // Trees t and t + 4 are class t's. Leaves of value in all of the first
  // tree of each class in classes, and in the second tree's last (some rows,
  // not the first) or all (every row).
  const auto with = [&](double value, std::initializer_list<int> classes, bool allOfSecond) {
    nlohmann::json d = base;
    nlohmann::json& trees = d["learner"]["gradient_booster"]["model"]["trees"];
    for (const int c : classes)
      for (const int t : {c, c + 4})
        for (size_t k = trees[t]["left_children"].size(); k-- > 0;) {
          if (trees[t]["left_children"][k] != -1) continue;
          trees[t]["split_conditions"][k] = value;
          if (t == c + 4 && !allOfSecond) break;
        }
    return d.dump();
  };
  const auto firstNaN = [&]() -> int64_t {
    for (size_t r = 0; r < 20; ++r)
      if (std::isnan(p[4 * r])) return static_cast<int64_t>(r);
    return -1;
  };
  for (const bool allOfSecond : {false, true}) {
    SCOPED_TRACE(allOfSecond);
    // +3e38 twice: +Infinity, NaN probabilities.
    const Booster over(with(3e38, {0}, allOfSecond), "m.model SNP_model");
    over.predict(x.data(), 20, 4, p);
    const int64_t first = firstNaN();
    ASSERT_GE(first, 0);
    EXPECT_EQ(first == 0, allOfSecond);
    const Booster::MarginFault fault = over.nonFiniteMargin(x.data(), 20, 4, p);
    EXPECT_EQ(fault.row, first);
    EXPECT_EQ(fault.cls, 0);
    EXPECT_EQ(fault.margin, INFINITY);
    // -3e38 twice in class 0 alone: its probability 0 on the same rows.
    const Booster under(with(-3e38, {0}, allOfSecond), "m.model SNP_model");
    under.predict(x.data(), 20, 4, p);
    EXPECT_EQ(firstNaN(), -1);
    EXPECT_EQ(p[4 * static_cast<size_t>(first)], 0.0f);
    EXPECT_EQ(under.nonFiniteMargin(x.data(), 20, 4, p).row, -1);
  }
  // -3e38 twice in every class and row: no class is left to take a row.
  const Booster none(with(-3e38, {0, 1, 2, 3}, true), "m.model SNP_model");
  none.predict(x.data(), 20, 4, p);
  EXPECT_EQ(firstNaN(), 0);
  const Booster::MarginFault fault = none.nonFiniteMargin(x.data(), 20, 4, p);
  EXPECT_EQ(fault.row, 0);
  EXPECT_EQ(fault.cls, 0);
  EXPECT_EQ(fault.margin, -INFINITY);
}
