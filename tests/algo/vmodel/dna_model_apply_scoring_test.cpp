// DNAModelApply's model loading and scoring decisions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "algo/vmodel/dna_model_apply.h"
#include "base/exception.h"
#include "readdata/vcf_header.h"
#include "tests/algo/vmodel/booster_test_util.h"

namespace {

// Gives a test its own directory and a header whose QuorvaleModelID matches the model_ID in
// document(), so a load succeeds until the test changes one thing. A test edits the JSON and
// passes its dump to loadError, which writes it with writeModelFile and loads it with
// LoadModelJson.
class ModelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array and not a pointer to a
    // literal; dir_ copies the result before the array goes out of scope.
    char name[] = "/tmp/vmodel_load_XXXXXX";
    dir_ = mkdtemp(name);
    header_.samples = {"S"};
    header_.addLine("QuorvaleModelID", "abc");
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // A model document with every required key.
  static nlohmann::json document() {
    // The stub model texts are enough for LoadModelJson, which does not build boosters from them;
    // loadModelBooster refuses the same text in ModelBoosters.
    return {{"model_ID", "abc"},
            {"algo_name", "Germlane"},
            {"algo_param", ""},
            {"SNP_model", "{\"learner\": {}}"},
            {"INDEL_model", "{\"learner\": {}}"}};
  }
  std::string write(const std::string& payload) {
    // The counter gives a new name on each call, so a load never sees the file of an earlier case.
    const std::string path = dir_ + "/m" + std::to_string(++files_) + ".model";
    EXPECT_TRUE(writeModelFile(path, "#model\n", payload));
    return path;
  }
  // The message of loading a payload ("" when it loads).
  std::string loadError(const std::string& payload, DNAModel* out = nullptr) {
    const std::string path = write(payload);
    DNAModel model;
    try {
      // A caller that wants to look at the loaded fields passes its own model; otherwise the
      // result goes to the local one and is dropped.
      LoadModelJson("DNAModelApply", path, "c.vcf.gz", header_, out ? *out : model);
    } catch (const Exception& e) {
      std::string m = e.what();
      // The directory name is random, so the path is replaced by "M" to let the tests compare
      // whole messages. A replacement shortens the text, so the loop ends.
      for (size_t at; (at = m.find(path)) != std::string::npos;) m.replace(at, path.size(), "M");
      return m;
    }
    return "";
  }

  std::string dir_;
  int files_ = 0;
  VCFHeader header_;
};

}  // namespace

TEST_F(ModelFiles, ReadsKeysAndDefaultLists) {
  DNAModel model;
  // The document has no feature lists, so the defaults apply: 69 common names plus 2 for SNPs make
  // 71, plus 5 for indels make 74.
  ASSERT_EQ(loadError(document().dump(), &model), "");
  EXPECT_EQ(model.modelID, "abc");
  EXPECT_EQ(model.snpModel, "{\"learner\": {}}");
  EXPECT_EQ(model.snpFeatures.size(), 71u);
  EXPECT_EQ(model.indelFeatures.size(), 74u);
  EXPECT_EQ(model.snpFeatures.back(), "AC_MLEAF_inter");
  EXPECT_EQ(model.indelFeatures.back(), "RU");
  EXPECT_FALSE(model.hasRPA0);  // the default indel list has no RPA_0
  EXPECT_FALSE(model.hasDB);

  // Loading into the same model again must replace the lists of the first load, not extend them.
  // The unknown key "other" is accepted and has no effect on the load.
  nlohmann::json doc = document();
  doc["SNP_features"] = {"QUAL", "DP"};
  doc["INDEL_features"] = {"RPA_0", "QUAL"};
  doc["other"] = 1;
  // The document says nothing of a DB column; hasDB turns true because the VCF header now declares
  // the DB field.
  header_.addInfo("DB", "0", "Flag", "\"dbSNP\"");
  ASSERT_EQ(loadError(doc.dump(), &model), "");
  EXPECT_EQ(model.snpFeatures, (std::vector<std::string>{"QUAL", "DP"}));
  EXPECT_TRUE(model.hasRPA0);
  EXPECT_TRUE(model.hasDB);
  // A given list counts its own names. With an empty list the second argument picks the record
  // kind: false for the 73 SNP columns, true for the 79 indel columns.
  EXPECT_EQ(featureColumnCount(model.snpFeatures, false), 2u);
  EXPECT_EQ(featureColumnCount({}, false), 73u);  // an empty list: the record's own names
  EXPECT_EQ(featureColumnCount({}, true), 79u);
}

// The model decides whether the IDs are compared: an empty model_ID accepts a header with or
// without an ID. Otherwise the header must hold exactly the same text, so "abc " with a trailing
// blank is a mismatch, and a header without the line gets its own message.
TEST_F(ModelFiles, ModelIds) {
  const struct {
    const char* modelId;
    const char* headerId;  // null: no line
    const char* error;
  } cases[] = {
      {"", nullptr, ""},
      {"", "xyz", ""},
      {"abc", "abc", ""},
      {"abc", "abd",
       "DNAModelApply: The Model ID does not match. Please check your VCF input. (VCF c.vcf.gz has \"abd\", model "
       "file M \"abc\")"},
      {"abc", "abc ",
       "DNAModelApply: The Model ID does not match. Please check your VCF input. (VCF c.vcf.gz has \"abc \", model "
       "file M \"abc\")"},
      {"abc", nullptr,
       "DNAModelApply: The Germlane output VCF does not contain a model ID. Please include the model file when "
       "running Germlane. (VCF c.vcf.gz, model file M with model_ID \"abc\")"},
  };
  for (const auto& c : cases) {
    // SetUp and the previous case may have left an ID line, which would hide the case that needs
    // none.
    header_.removeLines("QuorvaleModelID");
    if (c.headerId) header_.addLine("QuorvaleModelID", c.headerId);
    nlohmann::json doc = document();
    doc["model_ID"] = c.modelId;
    EXPECT_EQ(loadError(doc.dump()), c.error) << c.modelId << " / " << (c.headerId ? c.headerId : "none");
  }
}

// Collects pairs of payload and expected message, then loads them all in one loop. The groups
// follow the kinds of refusal: a missing key, a key of the wrong type, a bad feature list, and
// model text that is not a JSON object.
TEST_F(ModelFiles, BadDocuments) {
  const std::string invalid = "DNAModelApply: The model file M is invalid, ";
  const std::string missing = invalid + "some required parameters are missing";
  std::vector<std::pair<std::string, std::string>> cases;
  for (const char* key : {"model_ID", "algo_name", "algo_param", "SNP_model", "INDEL_model"}) {
    nlohmann::json doc = document();
    doc.erase(key);
    cases.emplace_back(doc.dump(), missing);
  }
  // Valid JSON that is not an object has none of the keys, so it is reported as missing parameters
  // and not as corrupted.
  cases.emplace_back("[1, 2]", missing);
  cases.emplace_back("\"text\"", missing);
  // A null INDEL_model counts as present, so its error is about the type and not about a missing
  // parameter.
  const std::pair<const char*, nlohmann::json> wrongTypes[] = {
      {"model_ID", 5}, {"SNP_model", nlohmann::json::array()}, {"INDEL_model", nullptr}};
  for (const auto& [key, value] : wrongTypes) {
    nlohmann::json doc = document();
    doc[key] = value;
    cases.emplace_back(doc.dump(), invalid + "\"" + key + "\" is not a string");
  }
  // A bare string, an array with one number among its names and an object are all refused; a
  // single wrong element spoils the whole list.
  const std::pair<const char*, nlohmann::json> wrongLists[] = {
      {"SNP_features", "QUAL"}, {"INDEL_features", {"QUAL", 3}}, {"SNP_features", {{"a", 1}}}};
  for (const auto& [key, value] : wrongLists) {
    nlohmann::json doc = document();
    doc[key] = value;
    cases.emplace_back(doc.dump(), invalid + "\"" + key + "\" is not an array of strings");
  }
  const std::string other =
      "DNAModelApply: The model file M holds a model of another library; train it again with DNAModelTrain";
  // The model text must begin with "{" itself. " {}" would parse as JSON, yet its leading blank is
  // enough to have it refused, as is an empty text.
  for (const char* text : {"tree\nversion=v3\nnum_class=4\n", "", " {}"}) {
    nlohmann::json doc = document();
    doc["INDEL_model"] = text;
    cases.emplace_back(doc.dump(), other);
  }
  for (const auto& [payload, error] : cases) EXPECT_EQ(loadError(payload), error) << payload;

  // What follows the comma is left open, so just the start of the message is compared; rfind with
  // position 0 is a prefix test.
  const std::string corrupt = loadError("{\"model_ID\": ");
  EXPECT_EQ(corrupt.rfind("DNAModelApply: The model file M is corrupted, ", 0), 0u) << corrupt;
}

TEST_F(ModelFiles, UnreadableFiles) {
  DNAModel model;
  const std::string garbage = dir_ + "/garbage.model";
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the load.
  std::ofstream(garbage) << "#header\nnot base64 of zlib\n";
  // A file that does not exist, one whose payload cannot be decoded and a directory all end in the
  // same message with the path.
  for (const std::string& path : {dir_ + "/absent.model", garbage, dir_}) {
    try {
      LoadModelJson("DNAModelApply", path, "c.vcf.gz", header_, model);
      ADD_FAILURE() << path;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), "DNAModelApply: Failed to load model file " + path);
    }
  }
}

TEST(ModelBoosters, Checks) {
  // Returns the message of a refused booster, or an empty string when it loads.
  const auto error = [](const std::string& text, size_t columns) {
    try {
      loadModelBooster("DNAModelApply", "m.model", "SNP_model", text, columns);
    } catch (const RuntimeError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(error(trainBoosterJson(71, 4), 71), "");
  // Both the class count and the objective must fit. multi:softmax has the right 4 classes but
  // predicts a class number, where scoring needs the four probabilities.
  EXPECT_EQ(error(trainBoosterJson(71, 3), 71),
            "DNAModelApply: The model file m.model is invalid, its SNP_model has 3 classes (multi:softprob), not the "
            "probabilities of 4 classes");
  EXPECT_EQ(error(trainBoosterJson(71, 4, "multi:softmax"), 71),
            "DNAModelApply: The model file m.model is invalid, its SNP_model has 4 classes (multi:softmax), not the "
            "probabilities of 4 classes");
  // The booster's feature count must equal the length of the name list, or values would reach the
  // wrong features.
  EXPECT_EQ(error(trainBoosterJson(70, 4), 71),
            "DNAModelApply: The model file m.model is invalid, its SNP_model has 70 features for a list of 71 names");
  const std::string bad = error("{\"learner\": {}}", 71);
  EXPECT_EQ(bad.rfind("DNAModelApply: SNP_model of the model file m.model: cannot be loaded, ", 0), 0u) << bad;
}

// The lowest index wins a tie, so a later class must be strictly larger to replace an earlier one:
// 0.1, 0.3, 0.3, 0.3 gives class 1.
TEST(Scoring, FirstLargestClass) {
  const struct {
    float p[4];
    int cls;
  } cases[] = {
      {{0.731f, 0.1f, 0.1f, 0.069f}, 0},
      {{0.4f, 0.4f, 0.1f, 0.1f}, 0},  // a tie with class 0 rejects
      {{0.1f, 0.3f, 0.3f, 0.3f}, 1},
      {{0.1f, 0.2f, 0.3f, 0.4f}, 3},
      {{0.25f, 0.25f, 0.25f, 0.25f}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(firstLargestClass(c.p, 4), c.cls) << c.p[0];
}

// Class 0 rejects, 1 gives "0/1", 2 gives "1/1" and 3 gives "1/2" when a mirrored row exists. With
// two rows the smaller number decides; in the mirrored row the ALTs are exchanged, so its class 2
// reads "2/2". If both rows say 0, the call is rejected with 1.0. A mirrored row with a genotype
// other than exactly "1/2" yields 0.0 and no genotype, even for "1|2".
TEST(Scoring, Table) {
  const CallPrediction none{-1, 0};
  const struct {
    const char* gt;
    CallPrediction own;
    CallPrediction mirrored;  // cls -1: no mirrored row
    double mlProb;
    bool rejected;
    const char* newGt;
  } cases[] = {
      // One row.
      {"0/1", {0, 0.731f}, none, 0.731f, true, ""},
      {"0/1", {1, 0.2f}, none, 0.2f, false, "0/1"},
      {"0/1", {2, 0.1f}, none, 0.1f, false, "1/1"},
      {"1/1", {1, 0.1f}, none, 0.1f, false, "0/1"},
      {"0/1", {3, 0.1f}, none, 0.1f, false, ""},
      {"1/2", {2, 0.1f}, none, 0.1f, false, ""},
      {"1/2", {1, 0.1f}, none, 0.1f, false, ""},
      {"1/2", {0, 0.6f}, none, 0.6f, true, ""},
      {"./.", {2, 0.3f}, none, 0.3f, false, "1/1"},
      {"0|1", {1, 0.3f}, none, 0.3f, false, "0/1"},
      // A two-ALT indel with its mirrored row.
      {"1/2", {1, 0.2f}, {2, 0.1f}, 0.1f, false, "2/2"},
      {"1/2", {2, 0.1f}, {1, 0.2f}, 0.1f, false, "1/1"},
      {"1/2", {1, 0.2f}, {1, 0.2f}, 0.2f, false, "0/1"},  // equal: the record's own allele
      {"1/2", {3, 0.05f}, {3, 0.07f}, 0.05f, false, "1/2"},
      {"1/2", {0, 0.8f}, {2, 0.3f}, 0.3f, false, "2/2"},
      {"1/2", {1, 0.3f}, {0, 0.9f}, 0.3f, false, "0/1"},
      {"1/2", {0, 0.8f}, {0, 0.7f}, 1.0, true, ""},
      {"0/1", {1, 0.2f}, {2, 0.1f}, 0.0, false, ""},
      {"0/1", {0, 0.9f}, {0, 0.9f}, 0.0, false, ""},
      {"1|2", {0, 0.9f}, {0, 0.9f}, 0.0, false, ""},
  };
  for (const auto& c : cases) {
    const CallScore s = scoreCall(c.gt, c.own, c.mirrored.cls >= 0 ? &c.mirrored : nullptr);
    // The expected numbers are float literals widened to double, which loses nothing, so exact
    // comparison works; a double literal 0.731 would differ.
    EXPECT_EQ(s.mlProb, c.mlProb) << c.gt << " " << c.own.cls << " " << c.mirrored.cls;
    EXPECT_EQ(s.rejected, c.rejected) << c.gt << " " << c.own.cls << " " << c.mirrored.cls;
    EXPECT_EQ(s.gt, c.newGt) << c.gt << " " << c.own.cls << " " << c.mirrored.cls;
  }
  char text[16];
  snprintf(text, sizeof text, "%.2f", scoreCall("0/1", {0, 0.731f}, nullptr).mlProb);
  EXPECT_STREQ(text, "0.73");
}

// The sample is chosen by the header's first name, not by what the record holds: with "A" first,
// the "1/1" of "B" is ignored. No samples, no entry for the sample and no GT in it all give "./.".
TEST(Scoring, FirstSampleGenotype) {
  VCFHeader header;
  VCFRecord record;
  EXPECT_EQ(firstSampleGenotype(record, header), "./.");
  header.samples = {"A", "B"};
  record.format["B"]["GT"] = {"1/1"};
  EXPECT_EQ(firstSampleGenotype(record, header), "./.");
  record.format["A"]["DP"] = {"3"};
  EXPECT_EQ(firstSampleGenotype(record, header), "./.");
  record.format["A"]["GT"] = {"0|1"};
  EXPECT_EQ(firstSampleGenotype(record, header), "0|1");
  // Several GT values are joined by a comma, a text that isDiploidGenotype refuses below.
  record.format["A"]["GT"] = {"0", "1"};
  EXPECT_EQ(firstSampleGenotype(record, header), "0,1");
}

// The test is for exactly one separator, "/" or "|". Missing alleles pass, while "0/1|2" has two
// separators and "0,1" has none.
TEST(Scoring, DiploidTest) {
  for (const char* gt : {"./.", "0|1", "0/1", "1/2"}) EXPECT_TRUE(isDiploidGenotype(gt)) << gt;
  for (const char* gt : {"1", "", ".", "0/1/2", "0/1|2", "0,1"}) EXPECT_FALSE(isDiploidGenotype(gt)) << gt;
}
