/*
 * Tests booster training at two levels. The stopping rule is checked by running boost over
 * FakeRounds, which replays a table of metric values and records the calls it gets, so no model is
 * trained. The trainer itself is checked on generated files: the TrainerFiles fixture writes rows
 * and weights, trainingParams turns user settings into parameter maps, and BoosterTrainer reads
 * the files when constructed and boosts in train(). Files must therefore be in place before a
 * trainer is built. Results are read back through the library's configuration, the summary and the
 * model text, which a Booster then loads.
 */
#include "algo/vmodel/booster_trainer.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xgboost/c_api.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "algo/vmodel/booster.h"
#include "algo/vmodel/dna_model_train.h"
#include "base/exception.h"
#include "base/library_threads.h"

// The trainings here run the library's threads as the driver does.
QV_LIBRARY_THREAD_DEFAULTS

using namespace BoosterTraining;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rounds whose validation results are a table: one row of metric values per
// round (mlogloss, merror unless names says otherwise), the last row repeated.
class FakeRounds : public Rounds {
 public:
  explicit FakeRounds(std::vector<std::vector<double>> results,
                      std::vector<std::string> names = {"mlogloss", "merror"})
      : results_(std::move(results)), names_(std::move(names)) {}
  void update(int i) override { updates.push_back(i); }
  std::string evaluate(int i) override {
    // Rounds past the table read its last row: with 3 rows, round 7 reads row 2. The table needs
    // at least one row, as size() - 1 would wrap on an empty one.
    const std::vector<double>& r = results_[std::min(static_cast<size_t>(i), results_.size() - 1)];
    std::string text = "[" + std::to_string(i) + "]";
    for (size_t m = 0; m < r.size(); ++m) {
      char value[64];
      // 17 significant digits bring a double back unchanged, so equal table values stay equal
      // after parsing. NaN and infinity are printed as nan and inf.
      snprintf(value, sizeof(value), "%.17g", r[m]);
      // Builds the form parseEvaluation reads, such as "[2]", a tab, then "valid-mlogloss:3". A
      // row with one value uses the first name alone.
      text += "\tvalid-" + names_[m] + ":" + value;
    }
    return text;
  }
  // The argument is a number of rounds, not a round index: keeping up to round 2 records 3.
  void keep(int count) override { kept.push_back(count); }
  std::vector<int> updates;
  std::vector<int> kept;

 private:
  std::vector<std::vector<double>> results_;
  std::vector<std::string> names_;
};

TEST(BoosterTraining, EarlyStopping) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> results;
    int numTrees, patience;
    int rounds;     // rounds run
    int keptCount;  // rounds kept (-1: no rollback)
    std::vector<std::string> names = {"mlogloss", "merror"};
  };
  // Round indices start at 0 while rounds and keptCount are counts. In the first case the best
  // value, 3, comes at round 2; rounds 3, 4 and 5 bring nothing better, so boosting ends after 6
  // rounds and keeps 3. With two metrics, the stop waits until both have stalled: mlogloss best at
  // round 0 and merror at round 3, with patience 3, end at round 6, yet the 1 round kept is
  // mlogloss's best.
  const std::vector<Case> cases = {
      {"best at 2, stop at 2 + 3", {{5}, {4}, {3}, {3.5}, {4}, {4}, {4}}, 100, 3, 6, 3},
      {"equal to the best is no improvement", {{5}, {4}, {4}, {4}, {4}}, 100, 3, 5, 2},
      {"NaN and +inf never improve", {{kNaN}, {kInf}, {kNaN}, {2}, {kNaN}, {kInf}, {kInf}}, 100, 3, 7, 4},
      {"a metric that never improved never stops", {{kNaN}}, 20, 2, 20, -1},
      {"num_trees 1", {{5}, {6}}, 1, 1, 1, -1},
      {"patience of num_trees", {{1}, {2}}, 10, 10, 10, -1},
      {"patience above num_trees", {{1}, {2}}, 10, 50, 10, -1},
      {"stop at the last round rolls back", {{1}, {2}, {2}}, 3, 2, 3, 1},
      {"a stalled merror waits for mlogloss", {{5, 0.5}, {4, 0.4}, {3, 0.45}, {2, 0.45}, {1, 0.45}}, 100, 3, 8, 5},
      // merror best at round 0 and tied ever after: mlogloss's best round is kept.
      {"ties on the second metric", {{5, 0.5}, {4, 0.5}, {3, 0.5}, {3, 0.5}}, 100, 3, 6, 3},
      {"a stalled mlogloss waits for merror, then keeps its own best",
       {{5, 0.5}, {6, 0.4}, {7, 0.3}, {8, 0.2}, {9, 0.2}, {9, 0.2}}, 100, 3, 7, 1},
      {"mlogloss decides whatever the order", {{0.5, 5}, {0.5, 4}, {0.5, 3}, {0.5, 3}}, 100, 3, 6, 3,
       {"merror", "mlogloss"}},
      {"a metric that never improved keeps training going", {{5, kNaN}, {4, kNaN}, {4, kNaN}}, 12, 2, 12, -1},
  };
  for (const Case& c : cases) {
    FakeRounds rounds(c.results, c.names);
    std::string evaluation;
    const int kept = boost(rounds, c.numTrees, c.patience, &evaluation);
    // The evaluation handed back is the last kept round's.
    EXPECT_EQ(evaluation.rfind("[" + std::to_string(kept - 1) + "]", 0), 0u) << c.what << ": " << evaluation;
    EXPECT_EQ(static_cast<int>(rounds.updates.size()), c.rounds) << c.what;
    // Without a stop, keep must not be called and boost returns the number of rounds run.
    if (c.keptCount < 0) {
      EXPECT_TRUE(rounds.kept.empty()) << c.what;
      EXPECT_EQ(kept, c.rounds) << c.what;
    } else {
      // Comparing the whole vector also proves that keep was called exactly once.
      EXPECT_EQ(rounds.kept, std::vector<int>{c.keptCount}) << c.what;
      EXPECT_EQ(kept, c.keptCount) << c.what;
    }
  }
  // An evaluation without metrics, or with a metric of unknown direction.
  FakeRounds none(std::vector<std::vector<double>>{std::vector<double>{}});
  // The single table row is empty, so the evaluation is "[0]" with no metric after it.
  EXPECT_THROW(boost(none, 5, 1), RuntimeError);
  class Unknown : public FakeRounds {
   public:
    // The base gets one row to hold a valid table, though the override below never reads it.
    Unknown() : FakeRounds(std::vector<std::vector<double>>{{1.0}}) {}
    std::string evaluate(int) override { return "[0]\tvalid-auc:0.5"; }
  } unknown;
  EXPECT_THROW(boost(unknown, 5, 1), RuntimeError);
}

TEST(BoosterTraining, EvaluationText) {
  std::vector<std::string> names;
  std::vector<double> values;
  // The round number and the "valid-" prefix are dropped from the names, and "nan" counts as a
  // value, not as a parse failure.
  ASSERT_TRUE(parseEvaluation("[12]\tvalid-mlogloss:0.25\tvalid-merror:nan", names, values));
  EXPECT_EQ(names, (std::vector<std::string>{"mlogloss", "merror"}));
  EXPECT_EQ(values[0], 0.25);
  EXPECT_TRUE(std::isnan(values[1]));
  EXPECT_FALSE(parseEvaluation("[0]", names, values));
  EXPECT_FALSE(parseEvaluation("[0]\tnonsense", names, values));
}

TEST(BoosterTraining, FeatureTypes) {
  std::vector<std::string> types;
  ASSERT_TRUE(featureTypes("", 3, types));
  EXPECT_EQ(types, (std::vector<std::string>{"q", "q", "q"}));
  ASSERT_TRUE(featureTypes("0,2", 3, types));
  EXPECT_EQ(types, (std::vector<std::string>{"c", "q", "c"}));
  // With 3 columns the valid indices are 0 to 2, so 3 is just past the end.
  EXPECT_FALSE(featureTypes("3", 3, types));
  // A trailing comma leaves an empty entry, which is refused rather than skipped.
  EXPECT_FALSE(featureTypes("1,", 3, types));
  EXPECT_FALSE(featureTypes("x", 3, types));
}

// Gives each test its own temporary directory. The slots of paths_.files come in pairs of rows and
// weights: 0 and 1 for training, 2 and 3 for validation, 4 and 5 for testing. Tests that replace a
// file by index depend on this order.
class TrainerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the name must be a writable array and not a
    // string literal.
    char name[] = "/tmp/booster_trainer_test_XXXXXX";
    dir_ = mkdtemp(name);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Rows of 4 features (the third a category 0..2) whose class follows the
  // first two and the category, with noise; weights 1 and 2.
  void rows(const std::string& set, int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.6);
    std::string text, weights;
    for (int r = 0; r < n; ++r) {
      const int category = static_cast<int>(rng() % 3);
      const double a = noise(rng) * 2, b = noise(rng) * 2;
      // Gives labels 0 to 3: the first feature decides the 1, the second adds 2 but only in
      // category 2. So classes 2 and 3 never occur in the other categories. Leaving noise aside, a
      // = 2 and b = 2 in category 2 give 1 + 2 = 3.
      const int label = (a + noise(rng) > 0 ? 1 : 0) + (category == 2 && b + noise(rng) > 0 ? 2 : 0);
      char line[160];
      // The label comes first, then the 4 features. The last one is missing in rows 0, 7, 14 and
      // so on, and otherwise constant, so its value tells nothing about the class.
      snprintf(line, sizeof(line), "%d,%g,%g,%d,%s\n", label, a, b, category, r % 7 ? "0.5" : "nan");
      text += line;
      weights += r % 3 ? "1\n" : "2\n";
    }
    paths_.files[set == "train" ? 0 : set == "valid" ? 2 : 4] = write(set, text);
    paths_.files[set == "train" ? 1 : set == "valid" ? 3 : 5] = write(set + ".weight", weights);
  }
  // Rewrites all six files, which also undoes whatever an earlier case did to them.
  BoosterTrainer::Paths standard() {
    rows("train", 600, 1);
    rows("valid", 150, 2);
    rows("test", 100, 3);
    return paths_;
  }
  std::string dir_;
  BoosterTrainer::Paths paths_;
};

// Returns the library's own view of the parameters in force, so tests see what reached the booster
// rather than what was asked for.
std::string config(const BoosterTrainer& t) {
  bst_ulong length = 0;
  const char* text = nullptr;
  EXPECT_EQ(XGBoosterSaveJsonConfig(t.handle(), &length, &text), 0);
  return std::string(text, length);
}

TEST_F(TrainerFiles, TrainsLoadableModelsWithEachTypesParameters) {
  const BoosterTrainer::Paths paths = standard();
  DNAModelTraining::HyperParams user = {{"num_trees", "40"}, {"early_stopping_round", "5"}, {"max_depth", "2"},
                                        {"min_child_weight", "3"}, {"learning_rate", "0.3"}};
  struct Expect {
    bool indel;
    const char *maxDepth, *minChildWeight, *alpha, *lambda;
  };
  // The numbers are written as the library prints its floats: 0.07 comes back as 0.0700000003.
  for (const Expect& e : {Expect{false, "0", "10", "0.5", "0.0700000003"}, Expect{true, "7", "1", "1.29999995", "3"}}) {
    ParamMap dataset;
    const ParamMap booster = DNAModelTraining::trainingParams(e.indel, user, "2", 2, dataset);
    EXPECT_EQ(dataset.at("categorical_feature"), "2");
    BoosterTrainer trainer(booster, dataset, paths);
    trainer.train();
    EXPECT_GE(trainer.rounds(), 1);
    // num_trees is only an upper limit here, since a patience of 5 may end training sooner.
    EXPECT_LE(trainer.rounds(), 40);
    // The summary names the rounds kept and run and the kept round's validation metrics.
    const std::string summary = trainer.summary();
    EXPECT_EQ(summary.rfind("kept " + std::to_string(trainer.rounds()) + " of ", 0), 0u) << summary;
    EXPECT_NE(summary.find(" rounds, validation mlogloss:"), std::string::npos) << summary;
    EXPECT_NE(summary.find(" merror:"), std::string::npos) << summary;
    const nlohmann::json c = nlohmann::json::parse(config(trainer));
    const nlohmann::json& tree = c["learner"]["gradient_booster"]["updater"]["grow_quantile_histmaker"]["train_param"];
    // A user's max_depth and min_child_weight do not reach the booster.
    EXPECT_EQ(tree["max_depth"], e.maxDepth);
    EXPECT_EQ(tree["min_child_weight"], e.minChildWeight);
    EXPECT_EQ(tree["alpha"], e.alpha);
    EXPECT_EQ(tree["lambda"], e.lambda);
    EXPECT_EQ(tree["eta"], "0.300000012");
    // The user map sets no leaf count or sampling rates, so these values come from the defaults of
    // trainingParams.
    EXPECT_EQ(tree["max_leaves"], "21");
    EXPECT_EQ(tree["grow_policy"], "lossguide");
    EXPECT_EQ(tree["subsample"], "0.800000012");
    EXPECT_EQ(tree["colsample_bytree"], "0.600000024");
    EXPECT_EQ(c["learner"]["objective"]["name"], "multi:softprob");
    EXPECT_EQ(c["learner"]["metrics"].size(), 2u);
    EXPECT_EQ(c["learner"]["generic_param"]["seed"], "2019");

    const std::string text = trainer.modelText();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\0');
    // Categorical splits hold NaN, which only the library's reader takes.
    EXPECT_NE(text.find("\"feature_types\":[\"q\",\"q\",\"c\",\"q\"]"), std::string::npos);
    // One tree per class and round: 10 kept rounds must leave 40 trees. This fails if rounds after
    // the best one stay in the saved model.
    EXPECT_NE(text.find("\"num_trees\":\"" + std::to_string(4 * trainer.rounds()) + "\""), std::string::npos);
    Booster loaded(text, "trained");
    EXPECT_EQ(loaded.numClasses(), 4);
    EXPECT_EQ(loaded.numFeatures(), 4u);
    // Both numeric features are well above 0 and the category is 2, the pattern rows() labels 3,
    // so class 3 should take more than half the probability.
    const float row[] = {2.f, 2.f, 2.f, 0.5f};
    std::vector<float> p;
    loaded.predict(row, 1, 4, p);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_GT(p[3], 0.5f);
  }
}

TEST_F(TrainerFiles, SeedPerMapAndThreadCounts) {
  const BoosterTrainer::Paths paths = standard();
  // Trains one model and returns its text, so that whole models can be compared as strings. It
  // also checks that the seed in force is the user's, or 2019 when none is given.
  const auto model = [&](const DNAModelTraining::HyperParams& user, int threads, bool indel) {
    ParamMap dataset;
    BoosterTrainer trainer(DNAModelTraining::trainingParams(indel, user, "2", threads, dataset), dataset, paths);
    trainer.train();
    EXPECT_EQ(nlohmann::json::parse(config(trainer))["learner"]["generic_param"]["seed"],
              user.count("seed") ? user.at("seed") : "2019");
    return trainer.modelText();
  };
  const DNAModelTraining::HyperParams few = {{"num_trees", "15"}};
  // hist with a fixed seed grows the same trees for any thread count.
  EXPECT_EQ(model(few, 1, false), model(few, 2, false));
  DNAModelTraining::HyperParams seeded = few;
  seeded["seed"] = "7";
  // Rows and columns are sampled at random for the trees, so another seed has to give another
  // model.
  EXPECT_NE(model(seeded, 2, false), model(few, 2, false));
}

TEST_F(TrainerFiles, Weights) {
  std::vector<float> w;
  // Text that is not a number reads as 0, and the first empty line ends the reading, so the 4 is
  // never reached.
  BoosterTrainer::readWeights(write("w", "1\n2.5\nx\n\n4\n"), w);
  EXPECT_EQ(w, (std::vector<float>{1, 2.5f, 0}));
  w.clear();
  BoosterTrainer::readWeights(write("first", "\n1\n"), w);
  EXPECT_TRUE(w.empty());
  try {
    BoosterTrainer::readWeights(dir_ + "/missing", w);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Model Training: Error loading weights");
  }
}

TEST_F(TrainerFiles, BadInput) {
  ParamMap dataset;
  const ParamMap booster = DNAModelTraining::trainingParams(false, {{"num_trees", "3"}}, "", 1, dataset);
  struct Case {
    const char* what;
    // An index from 0 has its file overwritten with text; a negative one, -n, has path n pointed
    // at a missing file. Slot 0 cannot be made missing this way, as it has no negative.
    int file;  // replaced
    const char* text;
    const char* message;
  };
  // The short validation weights hold two numbers, but the empty line between them ends the
  // reading after one, against 150 rows.
  const std::vector<Case> cases = {
      {"empty training set", 0, "", "Model Training: Import training data."},
      {"empty validation set", 2, "", "Model Training: Import validation data."},
      {"ragged training rows", 0, "1,2,3\n0,1\n", "Model Training: Import training data."},
      {"validation rows of another width", 2, "1,2\n", "Model Training: Import validation data."},
      {"short training weights", 1, "1\n", "Model Training: Setting weights for training"},
      {"short validation weights", 3, "1\n\n1\n", "Model Training: Setting weights for validation data"},
      {"short test weights", 5, "1\n", "Model Training: Setting weights for testing"},
      {"missing weight file", -3, "", "Model Training: Error loading weights"},
      {"missing test rows", -4, "", "Model Training: Import testing data."},
  };
  for (const Case& c : cases) {
    standard();
    // A copy, so that a path redirected for one case does not carry over to the next.
    BoosterTrainer::Paths paths = paths_;
    // write takes a name inside dir_, so the directory and its slash are cut off the path.
    if (c.file >= 0)
      write(paths.files[c.file].substr(dir_.size() + 1), c.text);
    else
      paths.files[-c.file] = dir_ + "/missing";
    try {
      // Construction alone must throw: all these faults are found while loading, before train() is
      // called.
      BoosterTrainer trainer(booster, dataset, paths);
      ADD_FAILURE() << c.what;
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  // An empty test set is no test set.
  standard();
  write("test.weight", "");
  BoosterTrainer trainer(booster, dataset, paths_);
  trainer.train();
  EXPECT_EQ(trainer.rounds(), 3);
  // Labels the model cannot take fail the first round.
  write("train", "7,1,1,1,1\n" + std::string("0,1,2,0,1\n"));
  // Two weights match the two rows, so the constructor succeeds and the label 7, outside classes 0
  // to 3, is first refused in train().
  write("train.weight", "1\n1\n");
  BoosterTrainer bad(booster, dataset, paths_);
  EXPECT_THROW(bad.train(), RuntimeError);
}

TEST(BoosterTraining, Translation) {
  // Each setting shows a different rule: bagging_freq 0 turns row sampling off (subsample 1),
  // num_leaves becomes max_leaves, and the user's max_depth of 3 is dropped.
  DNAModelTraining::HyperParams user = {{"bagging_freq", "0"}, {"num_leaves", "9"}, {"max_depth", "3"}};
  ParamMap dataset;
  const ParamMap booster = DNAModelTraining::trainingParams(false, user, "", 3, dataset);
  EXPECT_EQ(dataset.at("categorical_feature"), "");
  EXPECT_EQ(booster.at("max_depth"), "-1");
  // A list of pairs rather than a map, because eval_metric appears twice. The comparison also
  // fixes the order, and max_depth -1 has to come out as 0, the library's value for no limit.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"objective", "multi:softprob"}, {"num_class", "4"},     {"booster", "gbtree"},
      {"tree_method", "hist"},         {"eval_metric", "mlogloss"}, {"eval_metric", "merror"},
      {"eta", "0.05"},                 {"max_leaves", "9"},    {"grow_policy", "lossguide"},
      {"max_depth", "0"},              {"colsample_bytree", "0.6"}, {"subsample", "1"},
      {"min_child_weight", "10"},      {"gamma", "0"},         {"alpha", "0.5"},
      {"lambda", "0.07"},              {"seed", "2019"},       {"nthread", "3"},
      {"verbosity", "0"}};
  EXPECT_EQ(translateParams(booster), expected);
  // Flags per column become the indices of the set ones, the same comma-separated form that
  // featureTypes parses.
  EXPECT_EQ(DNAModelTraining::categoricalList({0, 1, 0, 1, 1}), "1,3,4");
  EXPECT_EQ(DNAModelTraining::categoricalList({0, 0}), "");
  // -1 marks a metric where lower is better, under both spellings of each name.
  for (const char* name : {"multi_error", "multi_logloss", "mlogloss", "merror"})
    EXPECT_EQ(metricDirection.at(name), -1);
}

}  // namespace
