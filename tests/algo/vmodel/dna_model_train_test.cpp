/*
 * Checks, through GoogleTest, how DNAModelTrain is built from a command line, how model documents
 * are written, and how training rows are labelled, split and formatted. Option, feature,
 * hyper-parameter, stencil and packaging tests go through build(), which turns words into an argv,
 * calls createAlgo and hands back either the object or the error text together with captured
 * standard error. The training fixture adds a small reference and default input files, which a
 * test rewrites before it builds again. The remaining tests call the free functions directly,
 * mostly from tables of inputs and expected results. Nothing here runs a training pass, so what is
 * checked is the state and files left by construction.
 */
#include "algo/vmodel/dna_model_train.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "algo/vcalgo/model_file.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"

using namespace DNAModelTraining;
using nlohmann::json;

namespace {

// Owns a fresh directory under /tmp for one test and removes it with everything in it on
// destruction. Paths handed out by path() and write() are therefore good only while the object
// lives.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/vmodel_train_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so the name has to be a writable array and not a
    // pointer to a literal.
    dir_ = mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf " + dir_).c_str()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned. Binary mode keeps the bytes as given, and an existing file of that name is
    // replaced, which lets tests reuse one path for many contents.
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

 private:
  std::string dir_;
};

// The payload of a model file as JSON.
json modelJson(const std::string& path) {
  std::string header, text;
  // A failed read is recorded as a test failure but does not stop here; the parse below then works
  // on whatever text holds.
  EXPECT_TRUE(readModelFile(path, header, text)) << path;
  return json::parse(text);
}

// DNAModelTrain built from words after "DNAModelTrain"; construction errors
// of any kind (the JSON library's too) come back as their message.
struct Built {
  // Null when construction threw. Tests assert that error is empty before calling train(), which
  // dereferences this pointer.
  std::unique_ptr<Algo> algo;
  std::string error;
  std::string err;  // standard error meanwhile
  // The cast to a reference throws std::bad_cast if createAlgo made some other algorithm, so a
  // wrong type cannot pass unnoticed.
  const DNAModelTrain& train() const { return dynamic_cast<const DNAModelTrain&>(*algo); }
};

// Takes the words by value because argv needs writable characters and the program name has to be
// put in front. The pointers in argv refer to this local copy and end with the call.
Built build(AlgoContext* ctx, std::vector<std::string> words) {
  words.insert(words.begin(), "DNAModelTrain");
  std::vector<char*> argv;
  // The pointers are taken only after the insertion above, since inserting moves the strings and
  // would leave earlier pointers dangling.
  for (std::string& w : words) argv.push_back(w.data());
  // The closing null is not counted in the argc passed below, as with the argv of main.
  argv.push_back(nullptr);
  // getopt keeps its scan position in a global. Zero makes the GNU version start over completely,
  // which is needed because one test parses many command lines in the same process.
  optind = 0;
  Built b;
  testing::internal::CaptureStderr();
  try {
    b.algo.reset(createAlgo(ctx, static_cast<int>(words.size()), argv.data()));
  } catch (const std::exception& e) {
    b.error = e.what();
  }
  // Reached after a caught exception too, so each capture is ended before the next one starts;
  // GoogleTest allows only one capture of standard error at a time.
  b.err = testing::internal::GetCapturedStderr();
  return b;
}

// A reference, a stencil and a hyper-parameter file for training runs.
class TrainSetup : public testing::Test {
 protected:
  void SetUp() override {
    std::string fasta = ">c1\n";
    for (int i = 0; i < 10; ++i) fasta += std::string(60, "ACGT"[i % 4]) + "\n";
    dir_.write("ref.fa", fasta);
    // The index must agree with the text above: 600 bases in c1, the first at byte 4 after ">c1"
    // and its newline, 60 bases to a line and 61 bytes with the newline. Changing the sequence
    // layout means changing these numbers.
    dir_.write("ref.fa.fai", "c1\t600\t4\t60\t61\n");
    reference_ = std::make_unique<FAHandle>(dir_.path("ref.fa").c_str());
    // The context gets a plain pointer; reference_ keeps ownership and is declared before ctx_, so
    // it outlives it.
    ctx_.reference = reference_.get();
    // The default stencil has no feature lists, so the lists come from the parameter file or the
    // built-in ones unless a test writes another stencil.
    stencil_ = stencil(R"({"model_ID":"","algo_name":"Germlane","algo_param":""})");
    hyper_ = dir_.write("h.json", "{}");
  }
  // Writes the file and returns its path but leaves stencil_ alone; a test that wants train() to
  // use the new stencil assigns the result. Under the default name it overwrites the stencil made
  // in SetUp.
  std::string stencil(const std::string& payload, const std::string& name = "s.model") {
    EXPECT_TRUE(writeModelFile(dir_.path(name), "#h\n", payload));
    return dir_.path(name);
  }
  // A training run with these words before the stencil, hyper-parameter
  // and output arguments.
  Built train(std::vector<std::string> words) {
    // stencil_ and hyper_ are read at each call, so a test changes the next run by assigning them.
    // An empty hyper_ still passes -h, with an empty argument.
    for (const std::string& w : {std::string("-m"), stencil_, std::string("-h"), hyper_, dir_.path("out.model")})
      words.push_back(w);
    return build(&ctx_, words);
  }

  // Declared first and so destroyed last: the directory is removed only after the reference handle
  // has been released.
  TempDir dir_;
  std::unique_ptr<FAHandle> reference_;
  AlgoContext ctx_;
  std::string stencil_;
  std::string hyper_;
};

}  // namespace

// Each refused command line is paired with its exact message. The fixture's valid arguments follow
// the words under test, so the stencil and hyper-parameter file are not what is refused. In the
// last case the fixture's out.model becomes a second positional argument, which is the extra one.
TEST_F(TrainSetup, Options) {
  const struct {
    std::vector<std::string> words;
    std::string error;  // after "DNAModelTrain"
  } cases[] = {
      {{"--out_mat", "3"}, ": Invalid out_mat value"},
      {{"--out_mat", "1x"}, ": Invalid out_mat value"},
      {{"--out_mat", "-1"}, ": Invalid out_mat value"},
      {{"--weight", "0"}, ": Invalid weights input, weight must be positive"},
      {{"--weight", "-1"}, ": Invalid weights input, weight must be positive"},
      {{"--weight", ""}, ": Invalid weights input, only numbers are allowed"},
      {{"--weight", "nan"}, ": Invalid weights input, nan is out of range"},
      {{"--weight", "1e39"}, ": Invalid weights input, 1e39 is out of range"},
      {{"--weight", "2x"}, ": Invalid weights input, only numbers are allowed"},
      {{"--bogus"}, ": Unkown option"},
      {{"-v", "a.vcf.gz", "-v", "b.vcf.gz", "-w", "2"},
       ": Number of weights does not match number of training VCF files."},
      {{"-t", "t.vcf.gz", "-v", "a.vcf.gz", "-v", "b.vcf.gz"},
       ": Number of truth VCF files does not match number of training VCF files."},
      {{"out2.model"}, ": Extra argument after output"},
  };
  for (const auto& c : cases) EXPECT_EQ(train(c.words).error, "DNAModelTrain" + c.error) << c.words[0];
  EXPECT_EQ(build(&ctx_, {"-m", stencil_}).error, "DNAModelTrain: Missing output file");
  // --holdout is the last word and has no value, and that is reported with the same message as an
  // option that does not exist.
  EXPECT_EQ(build(&ctx_, {"out.model", "--holdout"}).error, "DNAModelTrain: Unkown option");

  const struct {
    std::vector<std::string> words;
    int outMat;
  } good[] = {
      {{"--out_mat", "TRUE"}, 1},
      {{"--out_mat", "2"}, 2},
      {{"--out_mat", "False"}, 0},
      {{"--out_mat", "2", "--out_mat", "1"}, 1},
  };
  // Accepted spellings: the words are matched whatever their case, and a repeated --out_mat keeps
  // the last value, so 2 followed by 1 gives 1.
  for (const auto& g : good) {
    const Built b = train(g.words);
    ASSERT_EQ(b.error, "") << g.words[1];
    EXPECT_EQ(b.train().outMat(), g.outMat);
    EXPECT_TRUE(b.train().weights().empty());  // no training VCF passes every count check
  }
  // Weights that parse reach the count check.
  EXPECT_EQ(train({"-w", "2", "-w", "1e-3"}).error,
            "DNAModelTrain: Number of weights does not match number of training VCF files.");
  const Built b = train({"--holdout", "c1", "--holdout", "c2"});
  ASSERT_EQ(b.error, "");
  // The option holds a single name, so the second --holdout replaces the first instead of adding
  // to it.
  EXPECT_EQ(b.train().holdout(), "c2");

  // Without a reference: nothing of the training run is read.
  AlgoContext bare;
  // This context has no reference, and the command line also lacks a stencil and names a VCF that
  // was never created. Getting the reference message shows that this check comes before those
  // inputs matter.
  bare.mode = kModeTraversal;
  const std::string missingRef = build(&bare, {"-v", "x.vcf.gz", "out.model"}).error;
  EXPECT_NE(missingRef.find("DNAModelTrain: Missing reference"), std::string::npos) << missingRef;
}

// The parser only turns text into a number, with -1 for text that is not one. It returns 3 for
// "3", which Options shows being refused, so the range check lies outside it. Leading space is
// accepted and trailing characters are not; empty text counts as 0.
TEST(DNAModelTrainOptions, OutMatText) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"true", 1}, {"TRUE", 1}, {"false", 0}, {"0", 0}, {"2", 2}, {"3", 3}, {"1x", -1}, {" 1", 1},
               {"x", -1},   {"", 0},     {"-0", 0}};
  for (const auto& c : cases) EXPECT_EQ(parseOutMat(c.text), c.value) << c.text;
}

TEST_F(TrainSetup, FeatureListsAndFlags) {
  // No parameter file: the built-in lists.
  Built b = train({});
  ASSERT_EQ(b.error, "");
  std::vector<std::string> snp = DNAModelData::commonFeatureNames, indel = snp;
  // Both built-in lists start with the common names in their order, and each kind of variant
  // appends its own. The comparison is of whole vectors, so the order is part of the expectation.
  snp.insert(snp.end(), {"REF_ALT_inter", "AC_MLEAF_inter"});
  indel.insert(indel.end(), {"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"});
  EXPECT_EQ(b.train().snpFeatures(), snp);
  EXPECT_EQ(b.train().indelFeatures(), indel);
  EXPECT_FALSE(b.train().rpaFlag());
  // Both lists go into the document, whatever the stencil has.
  EXPECT_EQ(b.train().document()["SNP_features"], json(snp));
  EXPECT_EQ(b.train().document()["INDEL_features"], json(indel));
  // Index 11 is the place of AC in the common list, so inserting a name before it there means
  // changing this number. The kinds run parallel to the names.
  EXPECT_EQ(b.train().snpFeatureKinds()[11], 1);  // AC
  EXPECT_EQ(b.train().snpFeatureKinds()[0], 0);   // QUAL
  EXPECT_EQ(b.train().indelFeatureKinds().back(), 1);  // RU

  const std::string param = dir_.write("p.json", R"({"SNP_features":["RPA_0","QUAL","DB_present"],
                                                     "INDEL_features":["RU","RPA_0"],"other":1})");
  b = train({"-p", param});
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(b.train().snpFeatures(), (std::vector<std::string>{"RPA_0", "QUAL", "DB_present"}));
  EXPECT_EQ(b.train().snpFeatureKinds(), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(b.train().indelFeatureKinds(), (std::vector<int>{1, 0}));
  // The flag follows the INDEL list alone: RPA_0 is in both lists here and sets it, while below it
  // stands only in the SNP list and the flag stays false.
  EXPECT_TRUE(b.train().rpaFlag());
  dir_.write("p.json", R"({"SNP_features":["RPA_0"],"INDEL_features":["RU"]})");
  b = train({"-p", param});
  ASSERT_EQ(b.error, "");
  EXPECT_FALSE(b.train().rpaFlag());  // only in the SNP list

  // A stencil's lists replace the parameter file's.
  stencil_ = stencil(R"({"model_ID":"","algo_name":"x","algo_param":"","INDEL_features":["QUAL"]})");
  b = train({"-p", param});
  ASSERT_EQ(b.error, "");
  // Each list is replaced on its own. This stencil has only INDEL_features, so RPA_0 still comes
  // from the parameter file while the INDEL list becomes QUAL.
  EXPECT_EQ(b.train().snpFeatures(), std::vector<std::string>{"RPA_0"});
  EXPECT_EQ(b.train().indelFeatures(), std::vector<std::string>{"QUAL"});
  EXPECT_EQ(b.train().document()["INDEL_features"], json::array({"QUAL"}));

  // Both lists are needed: one alone, or a document that is no object, counts as having no feature
  // information. Text that does not parse is called corrupted, while parsed text with a wrong type
  // is called invalid. The expected strings are fragments, because the JSON library adds its own
  // detail after them.
  const struct {
    std::string text;
    std::string error;
  } bad[] = {
      {R"({"SNP_features":[]})", "DNAModelTrain: The parameter file does not contain features information."},
      {R"([1])", "DNAModelTrain: The parameter file does not contain features information."},
      {R"({"SNP_features": [)", "DNAModelTrain: The parameter file " + param + " is corrupted: "},
      {R"({"SNP_features":[1],"INDEL_features":[]})",
       "DNAModelTrain: The parameter file " + param +
           " is invalid: [json.exception.type_error.302] type must be string"},
  };
  for (const auto& c : bad) {
    dir_.write("p.json", c.text);
    const std::string error = train({"-p", param}).error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // A file named but absent is no reason to take the built-in lists.
  const std::string absent = dir_.path("absent/p.json");
  EXPECT_EQ(train({"-p", absent}).error,
            "DNAModelTrain: Missing parameter file " + absent + ": No such file or directory");
}

TEST_F(TrainSetup, HyperParameters) {
  // The example: common members, then each section replaces in its own map.
  hyper_ = dir_.write("h.json", R"({"SNP":{"learning_rate":0.02},"num_leaves":31,"INDEL":{"num_leaves":15},
                                    "seed":"x","nested":{"a":[1,2.5]}})");
  Built b = train({});
  ASSERT_EQ(b.error, "");
  // Values are kept as JSON text, so the string x keeps its quotes and the nested object its
  // braces. num_leaves is 31 for both at first; the INDEL section makes it 15 in its own map,
  // while learning_rate reaches only the SNP map.
  EXPECT_EQ(b.train().snpHyperParams(),
            (HyperParams{{"learning_rate", "0.02"}, {"num_leaves", "31"}, {"seed", "\"x\""},
                         {"nested", R"({"a":[1,2.5]})"}}));
  EXPECT_EQ(b.train().indelHyperParams(),
            (HyperParams{{"num_leaves", "15"}, {"seed", "\"x\""}, {"nested", R"({"a":[1,2.5]})"}}));

  const std::string please = "DNAModelTrain: Please double check the hyperparameters defined in json file";
  // The file path is fixed into this message here, so the cases below must go on writing h.json.
  const std::string notObject = "DNAModelTrain: Failed to parse hyper parameter file " + hyper_ +
                                ": [json.exception.invalid_iterator.207] cannot use key() for non-object iterators";
  // The table holds the edges of the accepted ranges. For num_trees 2147483647 passes and
  // 2147483648 does not; bagging_freq may be 0 but not -1; feature_fraction may be 1. A number in
  // quotes is refused. null and an empty array count as no parameters, whereas a filled array or a
  // bare number brings the library's error.
  const struct {
    std::string text;
    std::string error;
    std::vector<std::string> lines;  // printed before it
  } cases[] = {
      {R"({"learning_rate":0,"num_leaves":0,"bagging_freq":-1,"feature_fraction":1,"max_depth":-1})", please,
       {"Invalid bagging_freq value -1", "Invalid learning_rate value 0", "Invalid num_leaves value 0"}},
      {R"({"bagging_freq":0,"bagging_fraction":0.5,"num_trees":2147483647,"early_stopping_round":1})", "", {}},
      {R"({"num_leaves":"31"})", please, {"Invalid num_leaves value \"31\""}},
      {R"({"bagging_fraction":1.5,"feature_fraction":-0.1})", please,
       {"Invalid bagging_fraction value 1.5", "Invalid feature_fraction value -0.1"}},
      {R"({"num_trees":2147483648})", please, {"Invalid num_trees value 2147483648"}},
      // A bad SNP map stops before the INDEL map is looked at.
      {R"({"SNP":{"num_trees":0},"INDEL":{"num_leaves":0}})", please, {"Invalid num_trees value 0"}},
      {R"({"INDEL":{"num_leaves":0}})", please, {"Invalid num_leaves value 0"}},
      {"null", "", {}},
      {"[]", "", {}},
      // The library's error, after the file it is about.
      {"[1]", notObject, {}},
      {"7", notObject, {}},
      {R"({"SNP":[1]})", notObject, {}},
      {"{", "DNAModelTrain: Failed to parse hyper parameter file " + hyper_ + ": ", {}},
  };
  for (const auto& c : cases) {
    dir_.write("h.json", c.text);
    b = train({});
    if (c.error.empty()) {
      EXPECT_EQ(b.error, "") << c.text;
    } else {
      EXPECT_NE(b.error.find(c.error), std::string::npos) << c.text << ": " << b.error;
    }
    size_t at = 0;
    for (const std::string& line : c.lines) {
      // Each search starts where the previous line was found, so the order is checked too. Invalid
      // values are reported by name order, not file order: bagging_freq comes before learning_rate
      // although the file has them the other way round.
      at = b.err.find("DNAModelTrain: " + line + "\n", at);
      EXPECT_NE(at, std::string::npos) << c.text << ": " << line << " in " << b.err;
    }
    // Counting newlines shows that nothing beyond the expected lines was printed, including in the
    // cases that expect none.
    EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), static_cast<long>(c.lines.size())) << b.err;
  }
  // The run now passes -h with an empty argument, which has to be treated like an option that was
  // not given.
  hyper_.clear();
  // Without the option the message names the option, not an empty file name.
  EXPECT_EQ(train({}).error,
            "DNAModelTrain: --hyper_param is required: a JSON file of hyper parameters ({} keeps the defaults)");
  hyper_ = dir_.path("absent.json");
  EXPECT_EQ(train({}).error, "DNAModelTrain: Hyper parameter file " + hyper_ + " is not readable");
}

// Covers the required members of a stencil and what they may hold. They are looked for in the
// order model_ID, algo_name: an empty object is reported for model_ID first. Here model_ID has to
// be a string, although packaging accepts a number. An algo_param is refused when it carries a
// disallowed option such as --merge, a bare word, or an array in place of a string.
TEST_F(TrainSetup, Stencil) {
  const std::string path = dir_.path("st.model");
  const struct {
    std::string payload;  // empty: no file
    std::string error;
  } cases[] = {
      {"", "DNAModelTrain: Failed to load model file " + path},
      {"{", "DNAModelTrain: The model file " + path + " is corrupted: "},
      {R"({"model_ID":"a","algo_param":""})",
       "DNAModelTrain: The model file " + path + " is invalid, some required parameters are missing: algo_name"},
      {"{}", "DNAModelTrain: The model file " + path + " is invalid, some required parameters are missing: model_ID"},
      {R"({"model_ID":"a","algo_name":"Germlane"})",
       "DNAModelTrain: The model file " + path + " is invalid, some required parameters are missing: algo_param"},
      // The caller that reads the model finds its own name there, or refuses it.
      {R"({"model_ID":"","algo_name":"","algo_param":""})",
       "DNAModelTrain: The model file " + path +
           " is invalid, some required parameters are missing: algo_name, the caller that uses the model"},
      {R"({"model_ID":7,"algo_name":"Germlane","algo_param":""})",
       "DNAModelTrain: The model file " + path +
           " is invalid: [json.exception.type_error.302] type must be string, but is number"},
      {R"({"model_ID":"","algo_name":"Germlane","algo_param":"","SNP_features":"QUAL"})",
       "DNAModelTrain: The model file " + path + " is invalid: [json.exception.type_error.302] type must be array"},
      {R"({"model_ID":"","algo_name":"Germlane","algo_param":"--merge x"})",
       "DNAModelTrain: The model file " + path + " is invalid, some required parameters are missing"},
      {R"({"model_ID":"","algo_name":"Germlane","algo_param":"out.vcf"})",
       "DNAModelTrain: The model file " + path + " is invalid, some required parameters are missing"},
      {R"({"model_ID":"","algo_name":"Germlane","algo_param":["--pcr_indel_model"]})",
       "DNAModelTrain: The model file " + path + " is invalid, some required parameters are missing"},
      {R"({"model_ID":"","algo_name":{"any":1},"algo_param":""})",
       "DNAModelTrain: The model file " + path +
           " is invalid, some required parameters are missing: algo_name, the caller that uses the model"},
      {R"({"model_ID":"","algo_name":"Germlane","algo_param":"--pcr_indel_model none --min_base_qual 10"})", ""},
  };
  for (const auto& c : cases) {
    // Every case shares one path, so the previous file is removed first; otherwise the case with
    // an empty payload would find an old file instead of none.
    std::remove(path.c_str());
    if (!c.payload.empty()) stencil_ = stencil(c.payload, "st.model");
    stencil_ = path;
    const Built b = train({});
    if (c.error.empty()) {
      ASSERT_EQ(b.error, "") << c.payload;
      // The caller's name goes from the stencil into the document unchanged.
      EXPECT_EQ(b.train().document()["algo_name"], json::parse(c.payload)["algo_name"]);
    } else {
      EXPECT_NE(b.error.find(c.error), std::string::npos) << c.payload << ": " << b.error;
    }
  }
  // The reason for a refused algo_param is printed first.
  stencil_ = stencil(R"({"model_ID":"","algo_name":"Germlane","algo_param":"--annotation DP --model=x"})");
  // Only the refused word is named: --annotation DP comes before it in the same string and is not
  // part of the message.
  EXPECT_NE(train({}).err.find("DNAModelTrain: algo_param of " + stencil_ + " may not set --model=x\n"),
            std::string::npos);
}

TEST(ModelDocument, Text) {
  // Members come out in byte order, which puts B before a, and with no spaces. Doubles get 15
  // significant digits, so 1.0 becomes 1 and 123456789012345678.0 becomes 1.23456789012346e+17,
  // while integers stay exact. Control characters are escaped, but the slash, byte 0x7f and UTF-8
  // bytes pass through as they are.
  const struct {
    json document;
    std::string text;
  } cases[] = {
      {json::parse(R"({"model_ID":"m","SNP_model":"a","algo_param":"","INDEL_features":["QUAL"],"algo_name":"G",
                       "INDEL_model":"b","SNP_features":[]})"),
       R"({"INDEL_features":["QUAL"],"INDEL_model":"b","SNP_features":[],"SNP_model":"a","algo_name":"G",)"
       R"("algo_param":"","model_ID":"m"})"},
      {json::parse(R"({"b":1.0,"a":[0.1,-0.0,1e300,2.5e-7,-12,18446744073709551615,true,null,{}],"B":"x"})"),
       R"({"B":"x","a":[0.1,-0,1e+300,2.5e-07,-12,18446744073709551615,true,null,{}],"b":1})"},
      {json{{"s", std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9") + '\0'}},
       "{\"s\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\\u0000\"}"},
      {json{{"n", 0.333333333333333314829616256247}, {"m", 123456789012345678.0}},
       R"({"m":1.23456789012346e+17,"n":0.333333333333333})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serializeModelDocument(c.document), c.text);

  // The same content whatever order its members were set in.
  json a, b;
  a["model_ID"] = "x";
  a["algo_name"] = 1;
  b["algo_name"] = 1;
  b["model_ID"] = "x";
  EXPECT_EQ(serializeModelDocument(a), serializeModelDocument(b));

  // The text the library parses back to the document.
  const json& d = cases[2].document;
  // The third case holds only a string, so the round trip is exact. Doubles cut to 15 digits, as
  // in the fourth case, need not compare equal after parsing.
  EXPECT_EQ(json::parse(serializeModelDocument(d)), d);
  EXPECT_EQ(modelHeader(0).substr(0, 13), "##Created on ");
  // The fixed text before the date is 13 characters long and the rest starts at 23, so the ten
  // characters between them are left unchecked.
  EXPECT_EQ(modelHeader(0).substr(23), " by Quorvale Inc\n");
}

// In this mode the constructor does the whole job: build() only constructs, and the model file is
// already there to be read when it returns. No reference, stencil or hyper-parameter file is
// given.
TEST(ModelDocument, Packaging) {
  TempDir dir;
  // The length of 17 covers the whole text: 4 letters, a newline, 10 characters, a newline and a
  // control byte. That last byte, with no newline after it, would show any trimming or text
  // conversion on the way through JSON.
  dir.write("snp.txt", std::string("tree\nversion=v2\n\x01", 17));
  dir.write("indel.txt", "{\"learner\":1}");
  AlgoContext ctx;
  ctx.mode = kModeNonTraversal;
  const std::string out = dir.path("out.model");
  // Each call rewrites p.json and builds again with the same output path, so a later package
  // replaces the earlier model.
  const auto package = [&](const std::string& param) { return build(&ctx, {"-p", dir.write("p.json", param), out}); };

  // Members as given, model texts byte for byte.
  Built b = package(R"({"model_ID":42,"algo_name":"Germlane","algo_param":"--call_conf 20","SNP_features":["QUAL"],
                        "SNP_model":")" + dir.path("snp.txt") + R"(","INDEL_model":")" + dir.path("indel.txt") +
                    R"(","ignored":true})");
  ASSERT_EQ(b.error, "");
  json doc = modelJson(out);
  // SNP_model and INDEL_model hold paths in the parameter file and the contents of those files in
  // the result. The number 42 stays a number, and the member called ignored is dropped.
  EXPECT_EQ(doc, (json{{"model_ID", 42},
                       {"algo_name", "Germlane"},
                       {"algo_param", "--call_conf 20"},
                       {"SNP_features", {"QUAL"}},
                       {"SNP_model", std::string("tree\nversion=v2\n\x01", 17)},
                       {"INDEL_model", "{\"learner\":1}"}}));
  std::string header, text;
  ASSERT_TRUE(readModelFile(out, header, text));
  // The payload has to be exactly the serializer's text, not merely equal JSON, so member order
  // and number format in the file are covered too.
  EXPECT_EQ(text, serializeModelDocument(doc));
  EXPECT_EQ(header.substr(0, 13), "##Created on ");

  // One model member: none is written.
  b = package(R"({"model_ID":"","algo_name":"G","algo_param":"","SNP_model":"/nonexistent"})");
  ASSERT_EQ(b.error, "");
  // The path named for SNP_model does not exist, yet the build succeeds: without an INDEL_model
  // beside it the file is not needed and the member is left out.
  EXPECT_EQ(modelJson(out), (json{{"model_ID", ""}, {"algo_name", "G"}, {"algo_param", ""}}));

  const struct {
    std::string param;
    std::string error;
  } bad[] = {
      {R"({"model_ID":"","algo_name":"G"})",
       "DNAModelTrain: The parameter file " + dir.path("p.json") + " is invalid, some required parameters are missing"},
      {R"({"model_ID":"","algo_name":"G","algo_param":"--merge x"})",
       "DNAModelTrain: The parameter file " + dir.path("p.json") + " is invalid, some required parameters are missing"},
      {R"({"model_ID":"","algo_name":"G","algo_param":"","SNP_model":"/nonexistent","INDEL_model":")" +
           dir.path("indel.txt") + "\"}",
       "DNAModelTrain: Failed to read the SNP_model file /nonexistent: No such file or directory"},
      {R"({"model_ID":"","algo_name":"G","algo_param":"","SNP_model":")" + dir.path("") +
           R"(","INDEL_model":")" + dir.path("indel.txt") + "\"}",
       "DNAModelTrain: Failed to read the SNP_model file " + dir.path("") + ": Is a directory"},
      {"{", "DNAModelTrain: The parameter file " + dir.path("p.json") + " is corrupted: "},
  };
  for (const auto& c : bad) {
    // The output of the previous build is removed first, so the access check below proves that the
    // failed build wrote no model.
    std::remove(out.c_str());
    b = package(c.param);
    EXPECT_NE(b.error.find(c.error), std::string::npos) << c.param << ": " << b.error;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << c.param;
  }
  // With no -p the file name in the message is empty, which is why the expected text ends in a
  // space.
  EXPECT_EQ(build(&ctx, {out}).error, "DNAModelTrain: Missing parameter file ");
  EXPECT_EQ(build(&ctx, {"-p", dir.path("none.json"), out}).error,
            "DNAModelTrain: Missing parameter file " + dir.path("none.json") + ": No such file or directory");
  // Puts a valid p.json back after the broken one of the last case, so that the next build can
  // fail only on the directory that does not exist.
  b = package(R"({"model_ID":"","algo_name":"G","algo_param":""})");
  EXPECT_EQ(build(&ctx, {"-p", dir.path("p.json"), dir.path("no/such/dir/m.model")}).error,
            "DNAModelTrain: Failed to save the model to file.");
}

// The library's threads follow the training rows, up to the run's threads.
TEST(ModelTraining, BoosterThreads) {
  // The expected values fit one thread per full 50000 rows, held between 1 and the run's threads:
  // 99999 rows give 1, 100000 give 2, and 399999 give 7 because the division rounds down. 5000000
  // rows would give 100 and are cut to 8. A run of 0 threads still yields 1.
  const struct {
    uint64_t rows;
    int run;
    int threads;
  } cases[] = {{0, 8, 1},       {6409, 8, 1},     {99999, 8, 1},      {100000, 8, 2},
               {399999, 8, 7},  {5000000, 8, 8},  {5000000, 1, 1},    {5000000, 0, 1}};
  for (const auto& c : cases) EXPECT_EQ(boosterThreads(c.rows, c.run), c.threads) << c.rows << " " << c.run;
}

// A model of one label predicts it for every call.
TEST(TrainLabels, OneClassGroups) {
  // The first index is 0 for SNP and 1 for INDEL, the second is the label from 0 to 3. An empty
  // result means there is no group to report.
  LabelCounts counts{};
  EXPECT_EQ(oneClassGroup(counts), "");  // no rows: the library refuses them
  counts[0] = {6409, 0, 0, 0};
  EXPECT_EQ(oneClassGroup(counts), "the 6409 SNP training rows all have label 0 (a false call)");
  counts[0] = {5, 1, 0, 0};
  counts[1] = {0, 0, 7, 0};
  // The SNP group now has two labels and no longer counts, so the INDEL group is the one named. A
  // single row with another label, as added below, is enough to clear it.
  EXPECT_EQ(oneClassGroup(counts), "the 7 INDEL training rows all have label 2 (two ALT copies)");
  counts[1] = {0, 0, 7, 1};
  EXPECT_EQ(oneClassGroup(counts), "");
}

// Status 0 means every element was counted, 1 that an element is not a number, 2 that an index
// lies outside the alleles. An index out of range is skipped and counting goes on, so "-1/1" still
// counts allele 1; an element that is no number ends it, so "0//1" counts only the 0. A number too
// large for the type also gives 1, and empty text counts nothing without an error.
TEST(TrainLabels, Genotypes) {
  const struct {
    const char* gt;
    int status;
    std::vector<int> counts;  // of three alleles
  } cases[] = {
      {"0/1", 0, {1, 1, 0}}, {"0|1", 0, {1, 1, 0}}, {"1", 0, {0, 1, 0}},    {"", 0, {0, 0, 0}},
      {"1/2", 0, {0, 1, 1}}, {"2/2", 0, {0, 0, 2}}, {" 1/+2", 0, {0, 1, 1}}, {"./.", 1, {0, 0, 0}},
      {"0/.", 1, {1, 0, 0}}, {".", 1, {0, 0, 0}},   {"1/3", 2, {0, 1, 0}},   {"-1/1", 2, {0, 1, 0}},
      {"3/.", 1, {0, 0, 0}}, {"0//1", 1, {1, 0, 0}}, {"99999999999", 1, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Three entries stand for REF and two ALTs, which makes index 3 the first one out of range.
    // The vector is new for each case, so no counts carry over.
    std::vector<int> counts(3, 0);
    EXPECT_EQ(addGenotypeCounts(c.gt, counts), c.status) << c.gt;
    EXPECT_EQ(counts, c.counts) << c.gt;
  }
}

// Two records match when the longer REF only adds bases at the end and the same bases end its ALT.
// T>TA against TG>TAG adds G, and TA plus G is TAG. The lengths have to balance: T>TA against
// T>TAA fails. Since REF texts are not compared and no positions are passed, the answer means
// something only for records at the same place.
TEST(TrainLabels, EquivalentAlleles) {
  const struct {
    const char *truthRef, *truthAlt, *callRef, *callAlt;
    bool same;
  } cases[] = {
      {"T", "TA", "TG", "TAG", true},   // TA + G = TAG
      {"TG", "TAG", "T", "TA", true},
      {"T", "TA", "TG", "TCG", false},  // the first bases differ
      {"T", "TA", "TC", "TAG", false},  // G is not the call's reference base
      {"A", "C", "A", "C", true},       // REF texts are not compared
      {"A", "C", "G", "C", true},
      {"A", "C", "A", "G", false},
      {"TAA", "T", "TAAC", "TC", true},  // deletion against a longer REF
      {"TAA", "T", "TAAC", "TG", false},
      {"T", "TA", "T", "TAA", false},  // lengths do not add up
      {"A", "AC", "AG", "ACG", true},
      {"A", "AC", "A", "ACG", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(equivalentAlleles(c.truthRef, c.truthAlt, c.callRef, c.callAlt), c.same)
        << c.truthRef << ">" << c.truthAlt << " " << c.callRef << ">" << c.callAlt;
}

TEST(TrainLabels, AgainstTruth) {
  // Builds a truth record with status FP, the status for which the label is taken from the truth's
  // genotype rather than the call's.
  const auto fp = [](const std::string& ref, std::vector<std::string> alts, const std::string& gt) {
    return TruthView{"FP", ref, std::move(alts), gt};
  };
  // The genotype 0/0 is there on purpose: under TP the call's own genotype is counted, so a 0/1
  // call gets label 1 and a 1/1 call label 2 whatever this text says.
  const TruthView tp{"TP", "A", {"C"}, "0/0"};
  // Copies of each ALT are summed over the truth records. FP 1/1 for C gives 2; adding a TP for a
  // 0/1 call makes 3, more than a diploid can hold, so the issue is kOutsideModel and both labels
  // are -1. A matched FP whose genotype is "." gives 0, but one with another ALT matches nothing
  // and gives -1. mirrored stays -1 except in two-ALT cases that need a second row.
  const struct {
    std::string ref;
    std::vector<std::string> alts;
    std::string gt;
    std::vector<TruthView> truths;
    bool rpa;
    int own, mirrored;
    bool twoAlts;
    LabelIssue issue;
  } cases[] = {
      {"A", {"C"}, "0/1", {tp}, false, 1, -1, false, LabelIssue::kNone},
      {"A", {"C"}, "1/1", {tp}, false, 2, -1, false, LabelIssue::kNone},
      {"A", {"C"}, "0/1", {fp("A", {"C"}, "1/1")}, false, 2, -1, false, LabelIssue::kNone},
      {"A", {"C"}, "0/1", {fp("A", {"C"}, ".")}, false, 0, -1, false, LabelIssue::kNone},
      {"A", {"C"}, "0/1", {fp("A", {"G"}, ".")}, false, -1, -1, false, LabelIssue::kNone},
      {"A", {"C"}, "0/1", {fp("A", {"G"}, "0/1")}, false, -1, -1, false, LabelIssue::kNone},  // unmatched
      {"A", {"C"}, "0/1", {{"NA", "A", {"C"}, "0/1"}}, false, -1, -1, false, LabelIssue::kNone},
      {"TG", {"TAG"}, "1/1", {fp("T", {"TA"}, "0/1")}, false, 1, -1, false, LabelIssue::kNone},
      // Several truth records add up; a later TP keeps what FP records added.
      {"A", {"C"}, "0/1", {fp("A", {"C"}, "0/1"), {"X", "", {}, ""}, fp("A", {"C"}, "0/1")}, false, 2, -1, false,
       LabelIssue::kNone},
      {"A", {"C", "G"}, "0/1", {fp("A", {"C"}, "0/1"), tp}, false, 2, -1, true, LabelIssue::kNone},
      {"A", {"C"}, "0/1", {fp("A", {"C"}, "1/1"), tp}, false, -1, -1, false, LabelIssue::kOutsideModel},
      // Two ALTs: 1/2 gives 3; 1/1 on the first gives c1 and c2 under the flag, their sum without.
      {"A", {"C", "G"}, "1/2", {fp("A", {"C", "G"}, "1/2")}, false, 3, 3, true, LabelIssue::kNone},
      {"A", {"C", "G"}, "1/2", {fp("A", {"C", "G"}, "1/2")}, true, 3, 3, true, LabelIssue::kNone},
      {"A", {"AT", "ATT"}, "1/2", {fp("A", {"AT"}, "1/1")}, true, 2, 0, true, LabelIssue::kNone},
      {"A", {"AT", "ATT"}, "1/2", {fp("A", {"AT"}, "1/1")}, false, 2, -1, true, LabelIssue::kNone},
      {"A", {"AT", "ATT"}, "1/2", {fp("A", {"ATT"}, "0/1")}, true, 0, 1, true, LabelIssue::kNone},
      {"A", {"C", "G"}, "1/2", {tp}, true, 3, 3, true, LabelIssue::kNone},
      // Outside the diploid model.
      {"A", {"C", "G", "T"}, "1/2", {tp}, false, -1, -1, false, LabelIssue::kOutsideModel},
      {"A", {}, "0/0", {tp}, false, -1, -1, false, LabelIssue::kOutsideModel},
      {"A", {"C"}, "1/2", {tp}, false, -1, -1, false, LabelIssue::kOutsideModel},
      {"A", {"C"}, "0/1", {fp("A", {"C"}, "1/4")}, false, -1, -1, false, LabelIssue::kOutsideModel},
      {"A", {"C"}, "1/1/1", {tp}, false, -1, -1, false, LabelIssue::kOutsideModel},
      {"A", {"C"}, "0/1", {fp("A", {"C"}, "1/1"), fp("A", {"C"}, "0/1")}, false, -1, -1, false,
       LabelIssue::kOutsideModel},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const CallLabels l = labelAgainstTruth(c.ref, c.alts, c.gt, c.truths, c.rpa);
    EXPECT_EQ(l.own, c.own) << "case " << i;
    EXPECT_EQ(l.mirrored, c.mirrored) << "case " << i;
    EXPECT_EQ(l.twoAlts, c.twoAlts) << "case " << i;
    EXPECT_EQ(l.issue, c.issue) << "case " << i;
    // None of these genotypes counts as unreadable, not even the truth's ".", although
    // addGenotypeCounts gives that text status 1. An index that is too high is reported through
    // issue instead.
    EXPECT_FALSE(l.badGenotype) << "case " << i;
  }
  // Elements that are no number name their text and whose it is.
  CallLabels l = labelAgainstTruth("A", {"C"}, "./.", {tp}, false);
  // The call's own genotype is read even when the truth is TP, so "./." is reported with
  // badInTruth false.
  EXPECT_TRUE(l.badGenotype);
  EXPECT_FALSE(l.badInTruth);
  EXPECT_EQ(l.badText, "./.");
  l = labelAgainstTruth("A", {"C"}, "0/1", {fp("A", {"C"}, "0/x")}, false);
  // Here the call is readable and the truth is not; badInTruth is what tells a caller which of the
  // two records badText came from.
  EXPECT_TRUE(l.badGenotype && l.badInTruth);
  EXPECT_EQ(l.badText, "0/x");
}

// Accepted labels run from -1 to 3, where -1 also stands for no key, no value and ".". Reading
// stops at the first character that is not a digit, so "2x" gives 2, but text that starts with no
// number, is out of range or overflows is refused.
TEST(TrainLabels, LabelField) {
  const struct {
    const char* info;  // null: no key
    bool ok;
    int label;
  } cases[] = {{nullptr, true, -1}, {"", true, -1}, {".", true, -1},  {"2", true, 2},    {"0", true, 0},
               {"3", true, 3},      {"2x", true, 2}, {"-1", true, -1}, {"abc", false, -1}, {"7", false, -1},
               {"-2", false, -1},   {"x2", false, -1}, {"99999999999999999999", false, -1}};
  for (const auto& c : cases) {
    VCFRecord r;
    // Empty text becomes a key with no values, which is a different input from a key that is
    // absent.
    if (c.info) r.info["LABEL"] = *c.info ? VCFRecord::Values{c.info} : VCFRecord::Values{};
    // 9 is no valid label, so a call that reports success without setting the label would show up
    // in the comparison below.
    int label = 9;
    std::string text;
    EXPECT_EQ(parseLabel(r, label, text), c.ok) << (c.info ? c.info : "none");
    if (c.ok) {
      EXPECT_EQ(label, c.label) << (c.info ? c.info : "none");
    } else {
      // On refusal the original text comes back, ready to be put into a message; label is not
      // checked in that case.
      EXPECT_EQ(text, c.info);
    }
  }
}

TEST(TrainMatrices, NamesSetsAndValues) {
  const char* const suffixes[] = {".SNP.train",   ".SNP.train.weight",   ".SNP.valid",   ".SNP.valid.weight",
                                  ".SNP.test",    ".SNP.test.weight",    ".INDEL.train", ".INDEL.train.weight",
                                  ".INDEL.valid", ".INDEL.valid.weight", ".INDEL.test",  ".INDEL.test.weight"};
  for (int k = 0; k < kMatrixFiles; ++k) EXPECT_EQ(matrixSuffix(k), suffixes[k]);
  // The list above holds six files per variant kind, in pairs of data and weights for each set.
  // INDEL starts at 6 and set 1 is the second pair, hence 6 + 2 = 8.
  EXPECT_EQ(matrixIndex(true, 1), 8);
  // A row on the holdout chromosome goes to set 2 whatever its position. Otherwise the last two
  // digits of the position decide: 179 gives 79 and set 0, while 180 gives 80 and set 1. The
  // chromosome name has to match in full, so chr2 is not held out by chr20.
  const struct {
    const char* chrom;
    int pos;
    const char* holdout;
    int set;
  } sets[] = {{"c1", 179, "", 0}, {"c1", 180, "", 1}, {"c1", 99, "", 1},       {"c1", 100, "", 0},
              {"c1", 0, "", 0},   {"chr20", 5, "chr20", 2}, {"chr20", 180, "chr20", 2}, {"chr2", 80, "chr20", 1}};
  for (const auto& s : sets) EXPECT_EQ(rowSet(s.chrom, s.pos, s.holdout), s.set) << s.chrom << ":" << s.pos;

  // Values as printf's %g writes them.
  std::vector<double> values = {0,      -0.0,    1,       30,      -999,      1.0 / 3, 1e-7,   1e6,
                                999999, 9999995, 0.0001,  1e-5,    123456.5,  2.5e-310, 1e308, -1.7976931348623157e308,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                0.1f,   2147483647, -2147483648.0, 999999.5, 1e-4, 9.99999e-5, 0.000123, 1e-320,
                                100000, 1000000, 999999.4, 0.5, 12345.6, 123456.7, 5e-324};
  // The fixed seed makes a failing value come back on the next run.
  std::mt19937_64 rng(138);
  std::uniform_real_distribution<double> exponent(-320, 308);
  std::uniform_int_distribution<int> digits(-999999, 999999), scale(-12, 12);
  for (int i = 0; i < 20000; ++i) {
    // Exponents from -320 to 308 reach into the subnormal range without overflowing, and the sign
    // alternates with i.
    values.push_back(std::pow(10.0, exponent(rng)) * (i % 2 ? -1 : 1));
    // Few significant digits at any scale, and the halves between them.
    values.push_back(digits(rng) * std::pow(10.0, scale(rng)));
    // With six digits before the half, the value lies at or next to the middle between two
    // six-digit results, where the rounding of %g is easiest to get wrong.
    values.push_back((digits(rng) + 0.5) * std::pow(10.0, scale(rng)));
    values.push_back(digits(rng) / 1000.0);
    // Random bit patterns cover the whole format, including infinities and NaNs of either sign,
    // for which the text has to agree with printf as well. memcpy reinterprets the bits without
    // breaking the aliasing rules.
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    values.push_back(d);
  }
  for (double v : values) {
    char want[64], got[40];
    // The C library is the reference here. formatValue returns the end of what it wrote and adds
    // no terminator, so the test puts one there before comparing.
    snprintf(want, sizeof(want), "%g", v);
    *formatValue(got, v) = '\0';
    // ASSERT rather than EXPECT stops at the first difference, since one error in the formatter
    // could otherwise fail for a large share of the 100000 or so values.
    ASSERT_STREQ(got, want) << v;
  }
}
