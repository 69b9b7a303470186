// VariantCallAlgo without the driver: options and header, annotations, the
// model option, split configurations, and the engine's per-site pipeline
// and reference blocks written into a part file.
#include "algo/vcalgo/variant_call_algo.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcalgo/model_file.h"
#include "base/option_table.h"
#include "base/base64.h"
#include "base/exception.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_split_writer.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Makes the algorithm testable without a driver: it supplies an engine and lifts protected members
// to public, so a test can set the state that option parsing would otherwise fill in.
class Caller : public VariantCallAlgo {
 public:
  class Eng : public VariantCallAlgo::Engine {
   public:
    using VariantCallAlgo::Engine::Engine;
    // Does nothing, because the tests call the engine's compute and emit methods directly instead
    // of processing a region.
    void process(uint32_t, uint32_t) override {}
    // Gives the engine its reference bases by hand. The window is half-open: 1000 bases from 0 set
    // refEnd_ to 1000.
    void setWindow(int32_t start, const std::string& bases) {
      refStart_ = start;
      refEnd_ = start + static_cast<int32_t>(bases.size());
      refBases_.assign(bases.begin(), bases.end());
    }
    // Stores the pointer alone, so the event must live until the last site that may look at it has
    // been written.
    void addKnown(const VCFCache::Event* e) { knownSites_.push_back(e); }
  };

  Caller(AlgoContext* context, const char* name = "Caller") : VariantCallAlgo(context, name) {}
  // The engine comes from new; the fixture hands it back through destroyEngine().
  Algo::Engine* createEngine(AlgoContext* context) override { return new Eng(context, this); }

  using VariantCallAlgo::callConf_;
  using VariantCallAlgo::emitConf_;
  using VariantCallAlgo::emitMode_;
  using VariantCallAlgo::header_;
  using VariantCallAlgo::outputPath_;
  using VariantCallAlgo::sampleInputIndex_;
  using VariantCallAlgo::sampleNames_;
  using VariantCallAlgo::sampleOutputIndex_;
  using VariantCallAlgo::splitGroups_;
};

// Matches prefixes, so a test need not spell out the rest of a line. The prefixes used here come
// without the leading "##". A line shorter than the prefix never matches.
bool hasLine(const VCFHeader& h, const std::string& prefix) {
  for (const std::string& l : h.plainLines)
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// The model-file form: "#" header lines, then base64 of the zlib stream of the JSON text.
std::string modelFileText(const std::string& header, const std::string& json) {
  // n goes in as the worst-case size and comes back from compress() as the real one. The encoding
  // below must use n, since z keeps its larger size with unused bytes at the end.
  uLongf n = compressBound(json.size());
  std::vector<Bytef> z(n);
  EXPECT_EQ(compress(z.data(), &n, reinterpret_cast<const Bytef*>(json.data()), json.size()), Z_OK);
  return header + base64Encode(z.data(), static_cast<int>(n), false);
}

}  // namespace

TEST(VariantCallAlgo, GQBands) {
  struct Case {
    const char* text;
    bool ok;
    // Left empty in an accepted case when the list is too long to spell out; the loop then checks
    // the return value alone.
    std::vector<int> bands;
  };
  // A range leaves out its end: "10-50/20" gives 10 and 30 but not 50. So "1-9990,10000-10010"
  // makes 9989 + 10 bands, and 10000 with the closing INT32_MAX. A list that already ends in
  // INT32_MAX doesn't get it twice.
  const Case cases[] = {
      {nullptr, true, {INT32_MAX}},
      {"99", true, {99, INT32_MAX}},
      {"10-50/20,99", true, {10, 30, 99, INT32_MAX}},
      {"5,2147483647", true, {5, INT32_MAX}},
      {"1-60,50", false, {}},
      {"0-10", false, {}},
      {"10-5", false, {}},
      {"10-20/0", false, {}},
      {"", false, {}},
      // Whole numbers only, and at most 10000 bands (each is a header line).
      {"1-9990,10000-10010", true, {}},
      {"1-9990,10000-10012", false, {}},
      {"1-2000000000", false, {}},
      {"1-60x", false, {}},
      {"1-60/10x", false, {}},
      {"1.5", false, {}},
      {"10-", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> bands;
    EXPECT_EQ(parseGQBands(bands, c.text), c.ok) << (c.text ? c.text : "null");
    if (c.ok && !c.bands.empty()) {
      EXPECT_EQ(bands, c.bands) << c.text;
    }
  }
  std::vector<int> def;
  ASSERT_TRUE(parseGQBands(def, "1-60,60-99/10,99"));
  // 59 single steps from 1 to 59, then 60, 70, 80, 90, 99 and the closing bound make 65.
  ASSERT_EQ(def.size(), 65u);
  EXPECT_EQ(def[58], 59);
  EXPECT_EQ(std::vector<int>(def.begin() + 59, def.end()), (std::vector<int>{60, 70, 80, 90, 99, INT32_MAX}));
}

TEST(VariantCallAlgo, GuessAssembly) {
  EXPECT_STREQ(VariantCallAlgo::guessAssembly("/ref/hg19.fa"), "hg19");
  EXPECT_STREQ(VariantCallAlgo::guessAssembly("/ref/Homo_sapiens_assembly38_h38.fa"), "hg38");
  // The name carries the marks of two builds, and v37 wins over h38.
  EXPECT_STREQ(VariantCallAlgo::guessAssembly("/ref/v37_and_h38.fa"), "b37");
  EXPECT_STREQ(VariantCallAlgo::guessAssembly("/ref/b36.fa"), "b36");
  EXPECT_STREQ(VariantCallAlgo::guessAssembly("/ref/mouse.fa"), "unknown");
}

TEST(VariantCallAlgo, CommonOptionsAndAnnotations) {
  AlgoContext context;
  Caller algo(&context);
  EXPECT_EQ(algo.infoAnnotations().size(), 17u);
  EXPECT_TRUE(algo.parseCommonOption("emit_mode", "GVCF", true));
  EXPECT_EQ(algo.emitMode(), kEmitGvcf);
  // Mode names are case-sensitive, so the lower-case form is refused.
  EXPECT_THROW(algo.parseCommonOption("emit_mode", "gvcf", false), InvalidArgument);
  EXPECT_TRUE(algo.parseCommonOption("genotype_model", "Multinomial", false));
  EXPECT_EQ(algo.genotypeModel(), kModelMultinomial);
  try {
    algo.parseCommonOption("genotype_model", "exact", false);
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Caller: unknown genotype model exact");
  }
  try {
    algo.parseCommonOption("gq_bands", "1-60,50", false);
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Caller: invalid GQ bands 1-60,50: \"50\": bands ascend from 1 to at most 2147483647 "
                           "with a step of at least 1");
  }
  // Numbers whole and in range: no band list larger than a header can hold,
  // no fraction as a heterozygosity beyond 1, no trailing text.
  const std::pair<const char*, const char*> bad[] = {
      {"gq_bands", "1-2000000000"}, {"gq_bands", "1-60x"}, {"snp_heterozygosity", "1.5"},
      {"indel_heterozygosity", "--bogus"}, {"call_conf", "30x"}, {"emit_conf", "inf"}};
  for (const auto& [option, value] : bad) EXPECT_THROW(algo.parseCommonOption(option, value, false), InvalidArgument);
  EXPECT_TRUE(algo.parseCommonOption("snp_heterozygosity", "0.01", false));
  EXPECT_DOUBLE_EQ(algo.prior().snpHeterozygosity, 0.01);
  // An option that is not a common one returns false without an exception, which a caller can tell
  // apart from a bad value.
  EXPECT_FALSE(algo.parseCommonOption("output", "x", false));

  // A leading "!" removes an annotation, an empty word is skipped, and a plain name is added to
  // the set it belongs to: SB lands among the FORMAT annotations.
  algo.parseAnnotations({"!FS", "", "SB"});
  EXPECT_EQ(algo.infoAnnotations().count("FS"), 0u);
  EXPECT_EQ(algo.formatAnnotations().count("SB"), 1u);
  algo.parseAnnotations({"none"});
  EXPECT_TRUE(algo.infoAnnotations().empty());
  EXPECT_TRUE(algo.formatAnnotations().empty());
  testing::internal::CaptureStderr();
  try {
    // Parsing goes on after the first unknown name, so both are reported on stderr before the
    // single exception. The removed name is reported without its "!".
    algo.parseAnnotations({"DP", "NOPE", "!ZILCH"});
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Caller: unknown annotations");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Caller: unknown annotation NOPE\nCaller: unknown annotation ZILCH\n");
}

TEST(VariantCallAlgo, InitHeaderLines) {
  ScratchDir dir;
  struct Case {
    double callConf, emitConf;
    int emitMode;
    bool lowQual;
  };
  // The LowQual filter is declared when records can be written below the call threshold: 10
  // against 30 allows it, 30 against 30 does not. Emit mode 2 declares it even with equal
  // thresholds.
  for (const Case& c : {Case{30, 10, 0, true}, Case{30, 30, 0, false}, Case{30, 30, 2, true}}) {
    AlgoContext context;
    Caller algo(&context);
    algo.callConf_ = c.callConf;
    algo.emitConf_ = c.emitConf;
    algo.emitMode_ = c.emitMode;
    algo.outputPath_ = dir.file("o.vcf");
    algo.init();
    size_t i = 0;
    EXPECT_EQ(algo.header().findDefinition("FILTER", "LowQual", i) != nullptr, c.lowQual);
    algo.finish();
  }
  // GVCF mode: one sample only, the NON_REF and END lines and a line per band.
  AlgoContext context;
  Caller algo(&context);
  algo.emitMode_ = kEmitGvcf;
  algo.outputPath_ = dir.file("g.vcf");
  algo.sampleNames_ = {"S1"};
  algo.addCommandLineHeader("\"x\"");
  algo.init();
  size_t i = 0;
  EXPECT_NE(algo.header().findDefinition("ALT", "NON_REF", i), nullptr);
  // Each band's lower bound is inclusive and its upper bound exclusive, so a GQ of 99 falls into
  // the last band and a GQ of 0 into a first band that the option text doesn't name.
  EXPECT_TRUE(hasLine(algo.header(), "GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)"));
  EXPECT_TRUE(hasLine(algo.header(), "GVCFBlock99-2147483647=minGQ=99(inclusive),maxGQ=2147483647(exclusive)"));
  // In GVCF mode the coverage and strand annotations swap to their raw forms.
  i = 0;
  EXPECT_EQ(algo.header().findDefinition("INFO", "MQ", i), nullptr);
  // The file is read back only after finish().
  algo.finish();
  const std::string text = slurp(dir.file("g.vcf"));
  EXPECT_NE(text.find("##QuorvaleCommandLine.Caller=<ID=Caller,Version=\"quorvale-genomics-202010.02\",Date=\""),
            std::string::npos);

  AlgoContext context2;
  Caller two(&context2);
  two.emitMode_ = kEmitGvcf;
  two.outputPath_ = dir.file("g2.vcf");
  two.sampleNames_ = {"S1", "S2"};
  try {
    two.init();
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Caller: Only a single sample is allowed in GVCF emit mode");
  }
  // The sample count is refused before the output is opened, so a failed start leaves no file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("g2.vcf")));
}

TEST(VariantCallAlgo, ModelOption) {
  ScratchDir dir;
  const std::string path = dir.file("m.model");
  spill(path, modelFileText("# one\n# two\n",
                            R"({"algo_name":"Caller","model_ID":"id-7","algo_param":"--emit_conf 10 --call_conf 20"})"));
  std::string header, json;
  ASSERT_TRUE(readModelFile(path, header, json));
  EXPECT_EQ(header, "# one\n# two\n");
  EXPECT_EQ(json.substr(0, 20), R"({"algo_name":"Caller)");

  // Both spellings of the option are tried: one word with "=", and two words. Each must give the
  // same argument list.
  for (const std::string& form : {"--model=" + path, std::string("--model")}) {
    AlgoContext context;
    Caller algo(&context);
    std::vector<std::string> words = {"Caller", "--annotation", "DP", form};
    if (form == "--model") words.push_back(path);
    words.push_back("out.vcf");
    std::vector<char*> argv;
    // argv points into the strings of words, so words must be complete before this loop; a later
    // push_back could move the strings and leave the pointers dangling.
    for (std::string& w : words) argv.push_back(w.data());
    int argc = static_cast<int>(argv.size());
    char** av = argv.data();
    // argc and av are changed by the call: the words of algo_param take the place of the model
    // option, between the arguments before it and after it. The new list is therefore read through
    // av and not argv.
    algo.loadModelOption(argc, av);
    std::vector<std::string> got(av, av + argc);
    EXPECT_EQ(got, (std::vector<std::string>{"Caller", "--annotation", "DP", "--emit_conf", "10", "--call_conf", "20",
                                             "out.vcf"}));
    EXPECT_EQ(algo.modelId(), "id-7");
    EXPECT_TRUE(hasLine(algo.header(), "QuorvaleModelID=id-7"));
  }

  // No algo_param still removes the option; an empty ID adds no line.
  spill(path, modelFileText("", R"({"model_ID":""})"));
  {
    AlgoContext context;
    Caller algo(&context);
    std::vector<std::string> words = {"Caller", "--model", path, "out.vcf"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    int argc = 4;
    char** av = argv.data();
    algo.loadModelOption(argc, av);
    EXPECT_EQ(std::vector<std::string>(av, av + argc), (std::vector<std::string>{"Caller", "out.vcf"}));
    EXPECT_FALSE(hasLine(algo.header(), "QuorvaleModelID"));
  }

  struct Bad {
    std::string json;
    // A part of the expected error text, searched for and not compared whole, because the JSON
    // library adds its own details to some messages.
    std::string message;
  };
  const Bad bads[] = {
      {R"({"algo_name":"Other"})", "Caller: Incompatible model file " + path + ": its algo_name is \"Other\", not Caller"},
      {R"({"algo_param":"--emit_conf 10 other.vcf"})", "other.vcf"},
      {R"({"algo_param":"--merge a.vcf"})", "--merge"},
      {R"({"algo_param":"--model=x"})", "--model=x"},
      // The library's errors, after the file they are about.
      {R"({"algo_param": )", "Caller: Failed to load from model file " + path + ": [json.exception.parse_error.101]"},
      {R"({"algo_param":["--emit_conf"]})",
       "Caller: Failed to load from model file " + path + ": [json.exception.type_error.302] type must be string"},
      {R"({"model_ID":{"a":1}})",
       "Caller: Failed to load from model file " + path + ": [json.exception.type_error.302] type must be string"},
  };
  for (const Bad& b : bads) {
    spill(path, modelFileText("#h\n", b.json));
    AlgoContext context;
    Caller algo(&context);
    std::vector<std::string> words = {"Caller", "--model", path, "out.vcf"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    int argc = 4;
    char** av = argv.data();
    try {
      algo.loadModelOption(argc, av);
      FAIL() << b.json;
    } catch (const InvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
    // After a failure av still points at the original array, so a refused model file changes
    // nothing in the arguments.
    EXPECT_EQ(av, argv.data());
  }

  AlgoContext context;
  Caller algo(&context);
  // The option is the last word, so there is no file name to take.
  std::vector<std::string> words = {"Caller", "--model"};
  std::vector<char*> argv = {words[0].data(), words[1].data()};
  int argc = 2;
  char** av = argv.data();
  try {
    algo.loadModelOption(argc, av);
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Caller: Missing model file name");
  }
}

TEST(VariantCallAlgo, ModelParams) {
  // Runs of blanks, also at the ends, separate words without making empty ones, and an "=" doesn't
  // split a word.
  EXPECT_EQ(modelParamWords(" --a  1 --b=2 "), (std::vector<std::string>{"--a", "1", "--b=2"}));
  EXPECT_TRUE(modelParamWords("").empty());
  // emit_conf takes a value and flag takes none; the row with a null name ends the table.
  const OptionSpec rows[] = {{"emit_conf", 1, 0, "x"}, {"flag", 0, 0, "x"}, {nullptr, 0, 0, nullptr}};
  OptionTable table;
  table.add(rows);
  const struct {
    std::string text;
    // With a table the check knows which options take a value, so "--flag out.vcf" is a stray
    // argument. With null, one plain word after an option passes as its value: in "--emit_conf 10
    // out.vcf" the 10 is accepted and out.vcf is not.
    const OptionTable* options;
    std::string problem;
  } cases[] = {
      {"--emit_conf 10 --flag", &table, ""},
      {"--emit_conf --merge", &table, ""},  // the option's value, as getopt takes it
      {"--flag --merge", &table, "may not set --merge"},
      {"--flag out.vcf", &table, "sets the argument out.vcf, not an option"},
      {"--emit_conf 10 out.vcf", nullptr, "sets the argument out.vcf, not an option"},
      {"--emit_conf 10 --flag --x=1", nullptr, ""},
      {"--emit_conf --merge", nullptr, "may not set --merge"},  // no table: never hidden as a value
      {"--model=m", nullptr, "may not set --model=m"},
      {"--a --model", nullptr, "may not set --model"},
      {"", nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(modelParamProblem(modelParamWords(c.text), c.options), c.problem) << c.text;

  // A numeric model ID is its decimal text.
  ScratchDir dir;
  const std::string path = dir.file("m.model");
  for (const auto& [id, text] : {std::pair<std::string, std::string>{"42", "42"}, {"-7", "-7"}, {"2.5", "2.5"}}) {
    // The ID is written into the JSON without quotes, so it is a number there. The double blank in
    // algo_param also checks that no empty argument reaches the list.
    spill(path, modelFileText("", R"({"model_ID":)" + id + R"(,"algo_param":"--emit_conf  10"})"));
    AlgoContext context;
    Caller algo(&context);
    std::vector<std::string> words = {"Caller", "--model", path, "out.vcf"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    int argc = 4;
    char** av = argv.data();
    algo.loadModelOption(argc, av);
    EXPECT_EQ(algo.modelId(), text);
    EXPECT_TRUE(hasLine(algo.header(), "QuorvaleModelID=" + text));
    EXPECT_EQ(std::vector<std::string>(av, av + argc), (std::vector<std::string>{"Caller", "--emit_conf", "10",
                                                                                  "out.vcf"}));
  }
}

TEST(VariantCallAlgo, ModelFileReader) {
  ScratchDir dir;
  const std::string path = dir.file("m.model");
  // A "#" line after the payload began is payload: here it breaks the decoding.
  std::string text = modelFileText("# h\n", R"({"a":1})");
  spill(path, text.substr(0, text.size() - 1) + "\n# late\n");
  std::string header, json = "unchanged";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(readModelFile(path, header, json));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to decode model data\n"), std::string::npos);
  // json is assigned only on success, while header keeps the lines read before the failure. A
  // caller must go by the return value and not by a filled header.
  EXPECT_EQ(json, "unchanged");
  EXPECT_EQ(header, "# h\n");
  // Long header lines arrive whole.
  const std::string longLine = "#" + std::string(10000, 'x') + "\n";
  spill(path, modelFileText(longLine, "{}"));
  header.clear();
  EXPECT_TRUE(readModelFile(path, header, json));
  EXPECT_EQ(header, longLine);
  EXPECT_EQ(json, "{}");
  // One payload line of any length, and CRLF line ends, read as the usual
  // lines of 64.
  const std::string big = R"({"a":")" + std::string(20000, 'x') + std::to_string(12345) + R"("})";
  const std::string lines = modelFileText("", big);
  std::string oneLine;
  for (char c : lines)
    if (c != '\n') oneLine += c;
  // Little compresses the long text below the base64 decoder's line length.
  std::string random;
  // A linear congruential sequence with a fixed start gives the same letters on every run. The
  // arithmetic is unsigned, so its overflow wraps and is well defined.
  for (unsigned i = 0, x = 1; i < 30000; ++i) random += static_cast<char>('a' + (x = x * 1103515245u + 12345u) % 26);
  const std::string randomJson = R"({"a":")" + random + R"("})";
  std::string randomLine;
  for (char c : modelFileText("", randomJson))
    if (c != '\n') randomLine += c;
  std::string crlf;
  // Each newline becomes a CR LF pair, so the payload keeps its line breaks but with the other
  // line ending.
  for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // One long payload line with and without a final newline, CR LF throughout, and a long line
  // without any header; all must decode to the same JSON as the wrapped form.
  const std::pair<std::string, std::string> texts[] = {
      {"#h\n" + oneLine + "\n", big}, {"#h\n" + oneLine, big}, {"#h\r\n" + crlf, big}, {randomLine + "\n", randomJson}};
  for (const auto& [file, want] : texts) {
    spill(path, file);
    json.clear();
    EXPECT_TRUE(readModelFile(path, header, json)) << file.substr(0, 80);
    EXPECT_EQ(json, want) << file.substr(0, 80);
  }
  // A payload that inflates past the larger of 64 MiB and 64 times the
  // file is refused before it takes the memory.
  {
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 1), Z_OK);
    // One MiB of blanks, fed again in each round. It compresses so well that 64 times the file
    // size stays under 64 MiB, and the fixed limit is the one that applies.
    const std::vector<Bytef> zeros(1 << 20, ' ');
    std::vector<Bytef> z(1 << 20);
    std::string stream;
    // Rounds 0 to 64 make 65 MiB, one more than the limit of 64 * 1048576 = 67108864 bytes. The
    // last round passes Z_FINISH, without which the stream would have no proper end.
    for (int mib = 0; mib <= 64; ++mib) {
      zs.next_in = const_cast<Bytef*>(zeros.data());
      zs.avail_in = static_cast<uInt>(zeros.size());
      // A full output buffer may mean that deflate() holds more output, so it is called again
      // until it leaves room. Stopping earlier could lose compressed bytes.
      do {
        zs.next_out = z.data();
        zs.avail_out = static_cast<uInt>(z.size());
        ASSERT_NE(deflate(&zs, mib == 64 ? Z_FINISH : Z_NO_FLUSH), Z_STREAM_ERROR);
        stream.append(reinterpret_cast<const char*>(z.data()), z.size() - zs.avail_out);
      } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    const std::string file = "#h\n" + base64Encode(stream.data(), static_cast<int>(stream.size()), false);
    spill(path, file);
    json = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readModelFile(path, header, json));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to decode model data: the payload of " + path +
                       " inflates past 67108864 bytes (the larger of 64 MiB and 64 times the file's " +
                       std::to_string(file.size()) + " bytes)\n"),
              std::string::npos)
        << err;
    // The refusal keeps the earlier rule: a failed read leaves json as it was.
    EXPECT_EQ(json, "unchanged");
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(readModelFile(dir.file("none"), header, json));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open model file " + dir.file("none")),
            std::string::npos);
}

TEST(VariantCallAlgo, SplitConfiguration) {
  ScratchDir dir;
  const std::string cfg = dir.file("split.txt");
  // A line that starts with a tab continues the group above it, so S2 joins G1. The tab after S2
  // adds no empty name, and G0 on its own makes a group without samples.
  spill(cfg, "# comment\nG1\tS1\n\tS2\t\nG2\tS3\nG0\n");
  AlgoContext context;
  Caller algo(&context);
  algo.loadSplitConfig(cfg);
  EXPECT_EQ(algo.splitGroups().at("G1"), (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(algo.splitGroups().at("G2"), (std::vector<std::string>{"S3"}));
  EXPECT_TRUE(algo.splitGroups().at("G0").empty());
  // CRLF line ends read as LF ones: no CR in a name.
  const std::string crlf = dir.file("crlf.txt");
  spill(crlf, "# comment\r\nG1\tS1\r\n\tS2\t\r\nG2\tS3\r\nG0\r\n");
  Caller fromCrlf(&context);
  fromCrlf.loadSplitConfig(crlf);
  EXPECT_EQ(fromCrlf.splitGroups(), algo.splitGroups());

  // Sharded: the groups are ignored and a plain writer writes the part.
  algo.outputPath_ = dir.file("p.vcf");
  GenomeIndex::Param sharded{"vcf", true, false, false};
  // createWriter() returns a plain pointer that the caller owns, so it goes straight into a
  // unique_ptr.
  std::unique_ptr<VCFWriter> w(algo.createWriter(sharded));
  EXPECT_EQ(dynamic_cast<VCFSplitWriter*>(w.get()), nullptr);
  w->close();

  // Together with the next line this breaks the configuration in two more ways: S4 belongs to no
  // group, and S1 belongs to two. The empty group G0 comes from the file.
  algo.header_.samples = {"S1", "S2", "S3", "S4"};
  algo.splitGroups_["G2"].push_back("S1");
  testing::internal::CaptureStderr();
  // All problems are printed before the exception, so one run shows the user the whole list: empty
  // groups first, then samples named twice, then samples without a group.
  EXPECT_THROW(algo.createWriter(GenomeIndex::Param{"vcf", false, false, false}), InvalidArgument);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Caller: empty split group 'G0'\n"
            "Caller: sample name 'S1' in both split group 'G1' and 'G2'\n"
            "Caller: sample name 'S4' not in any split group\n");
}

// --- The engine ----------------------------------------------------------------

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    context_.tempDir = dir_.file("");
    algo_ = std::make_unique<Caller>(&context_);
    algo_->outputPath_ = dir_.file("out.vcf");
    algo_->sampleNames_ = {"S1"};
    algo_->sampleInputIndex_ = {0};
    algo_->sampleOutputIndex_ = {0};
    // Switches the annotations off, so that the INFO column of a plain record is "." and the tests
    // can compare it as text.
    algo_->parseAnnotations({"none"});
  }
  void TearDown() override {
    // The engine was made by algo_ and has to be given back while algo_ is still alive; the
    // unique_ptr would otherwise destroy the algorithm first.
    if (engine_) algo_->destroyEngine(engine_);
  }
  void start(int emitMode) {
    // Has to come before init(), which builds the header according to the emit mode.
    algo_->emitMode_ = emitMode;
    algo_->init();
    // The engine gets its own copy of the context with a shard set in it. The copy is a member
    // because the engine is given its address and is used after this method returns.
    engineContext_ = context_;
    engineContext_.shard.contig = "chr1";
    engineContext_.shard.start = 0;
    engineContext_.shard.end = 1000;
    engine_ = static_cast<Caller::Eng*>(algo_->createEngine(&engineContext_));
    engine_->start();
    // Covers the whole shard with A. The REF alleles that the tests pass in are separate, so they
    // need not agree with these bases.
    engine_->setWindow(0, std::string(1000, 'A'));
  }
  // Ends the shard and returns the data lines of its part.
  std::string finish(VariantCallAlgo::Result** keep = nullptr) {
    // end() hands over a Result that the caller must free. It is either passed on through keep or
    // deleted below.
    auto* r = static_cast<VariantCallAlgo::Result*>(engine_->end());
    std::string text = slurp(r->tempPath);
    // The part file is gone once its text has been read, so a kept Result is good for its blocks
    // and sizes but no longer for its path.
    std::remove(r->tempPath.c_str());
    if (keep)
      *keep = r;
    else
      delete r;
    return text;
  }

  ScratchDir dir_;
  AlgoContext context_;
  AlgoContext engineContext_;
  std::unique_ptr<Caller> algo_;
  Caller::Eng* engine_ = nullptr;
};

TEST_F(EngineTest, EmitDecisions) {
  start(kEmitVariant);
  Allele ref{"A", 1, 1};
  // Strong 0/1 for ALT 1, nothing for ALT 2 (genotypes 0/0 0/1 1/1 0/2 1/2 2/2).
  std::vector<SampleLikelihoods> samples(1);
  samples[0].ploidy = 2;
  samples[0].likelihoods = {-20, 0, -20, -20, -20, -40};
  std::vector<Allele> alts = {{"C", 1, 0}, {"G", 1, 0}};
  double qual = 0;
  // Returns 1 for a variant site to be written, 0 for nothing to write, and -1 for a record of a
  // site that looks like reference. The later calls go through the other two values.
  EXPECT_EQ(engine_->computeAlleleCounts(ref, alts, samples, qual, kEmitVariant, 30, 30, kModelCoalescent, true), 1);
  EXPECT_EQ(alts[1].length, 0);  // dropped
  // QUAL is the phred-scaled posterior of no variant at the site.
  EXPECT_NEAR(qual, -10 * engine_->alleleCount().log10Posteriors[0], 1e-9);
  engine_->emitVariant(10, ref, alts, samples, nullptr, qual, nullptr, nullptr);

  // A reference-looking site: nothing in variant mode, a reference record in confident mode.
  std::vector<SampleLikelihoods> homRef(1);
  homRef[0].ploidy = 2;
  homRef[0].likelihoods = {0, -8, -20};
  std::vector<Allele> one = {{"C", 1, 0}};
  EXPECT_EQ(engine_->computeAlleleCounts(ref, one, homRef, qual, kEmitVariant, 30, 30, kModelCoalescent, true), 0);
  // computeAlleleCounts() marks a dropped ALT by setting its length to 0 in the caller's vector,
  // so the length is restored before the same ALT is used again.
  one[0].length = 1;
  EXPECT_EQ(engine_->computeAlleleCounts(ref, one, homRef, qual, kEmitConfident, 30, 30, kModelCoalescent, true), -1);
  // All mode: nothing is low.
  std::vector<SampleLikelihoods> flat(1);
  flat[0].ploidy = 2;
  flat[0].likelihoods = {-0.5, -0.5, -0.5};
  one[0].length = 1;
  EXPECT_EQ(engine_->computeAlleleCounts(ref, one, flat, qual, kEmitAll, 30, 30, kModelCoalescent, true), -1);
  // No sample with data: nothing, qual untouched.
  std::vector<SampleLikelihoods> none(1);
  // An arbitrary value that makes a write to qual visible, as the call should return before it
  // sets one.
  qual = 123;
  EXPECT_EQ(engine_->computeAlleleCounts(ref, one, none, qual, kEmitAll, 30, 30, kModelCoalescent, true), 0);
  EXPECT_EQ(qual, 123);

  const std::string text = finish();
  EXPECT_NE(text.find("chr1\t11\t.\tA\tC\t"), std::string::npos) << text;
  // Dropping ALT 2 leaves the genotypes 0/0, 0/1 and 1/1 at -20, 0 and -20. Times -10 these are
  // the PLs 200, 0, 200; the gap of 200 is capped at a GQ of 99.
  EXPECT_NE(text.find("\tGT:GQ:PL\t0/1:99:200,0,200\n"), std::string::npos) << text;
}

TEST_F(EngineTest, GenotypesAndFilters) {
  start(kEmitVariant);
  Allele ref{"A", 1, 1};
  std::vector<Allele> alts = {{"C", 1, 0}};
  // All-zero likelihoods: a no-call on a variant record, removed from the samples.
  std::vector<SampleLikelihoods> zero(1);
  zero[0].ploidy = 2;
  zero[0].likelihoods = {0, 0, 0};
  engine_->emitVariant(5, ref, alts, zero, nullptr, 12.5, nullptr, nullptr);
  EXPECT_TRUE(zero[0].likelihoods.empty());
  // NaN QUAL: never LowQual.
  std::vector<SampleLikelihoods> het(1);
  het[0].ploidy = 2;
  // Gives the PLs 30, 0, 50, and the GQ of 30 is the distance from the best to the second best
  // genotype.
  het[0].likelihoods = {-3, 0, -5};
  engine_->emitVariant(6, ref, alts, het, nullptr, kNaN, nullptr, nullptr);
  // Triploid with 7 ALTs: 120 genotypes, no PL.
  std::vector<Allele> seven(7, Allele{"C", 1, 0});
  std::vector<SampleLikelihoods> tri(1);
  tri[0].ploidy = 3;
  // Three copies over 8 alleles make C(10,3) = 120 genotypes. The gap of 10 log10 units to the
  // best one is a phred value of 100, written as a GQ of 99.
  tri[0].likelihoods.assign(120, -10);
  tri[0].likelihoods[2] = 0;  // 0/1/1
  engine_->emitVariant(7, ref, seven, tri, nullptr, 50, nullptr, nullptr);
  const std::string text = finish();
  // Positions are 0-based in the calls and 1-based in the text, so the site at 5 appears as 6.
  EXPECT_NE(text.find("chr1\t6\t.\tA\tC\t12.50\tLowQual\t.\tGT\t./.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("chr1\t7\t.\tA\tC\t.\t.\t.\tGT:GQ:PL\t0/1:30:30,0,50\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tGT:GQ\t0/1/1:99\n"), std::string::npos) << text;
}

TEST_F(EngineTest, KnownSites) {
  start(kEmitVariant);
  // dbSNP REF A, ALT AT at the same position as a site REF AC, ALT ATC.
  std::string line = "chr1\t11\trs9\tA\tAT\t.\t.\t.";
  // parse() works on the buffer of line itself. Each event has its own string, and all of them
  // stay in scope until the site has been written.
  VCFCache::Event e;
  ASSERT_EQ(e.parse(line.data()), 0);
  std::string line2 = "chr1\t11\trs10\tAC\tA,ATC,AG\t.\t.\t.";
  VCFCache::Event e2;
  ASSERT_EQ(e2.parse(line2.data()), 0);
  std::string early = "chr1\t3\trs1\tA\tC\t.\t.\t.";
  VCFCache::Event e0;
  ASSERT_EQ(e0.parse(early.data()), 0);
  // The events go in by ascending position. This one lies before the site and must leave no trace
  // in its ID column.
  engine_->addKnown(&e0);
  engine_->addKnown(&e2);
  // Without the shared trailing C, the site's AC to ATC is the A to AT of this record. rs10 also
  // lists ATC, but its A and AG match nothing at the site, so rs9 is chosen although it was added
  // later.
  engine_->addKnown(&e);
  Allele ref{"AC", 2, 1};
  std::vector<Allele> alts = {{"ATC", 3, 0}};
  std::vector<SampleLikelihoods> het(1);
  het[0].ploidy = 2;
  het[0].likelihoods = {-3, 0, -5};
  engine_->emitVariant(10, ref, alts, het, nullptr, 40, nullptr, nullptr);
  const std::string text = finish();
  // Both records match once; rs9 leaves no dbSNP ALT unmatched.
  EXPECT_NE(text.find("chr1\t11\trs9\tAC\tATC\t40.00\t.\tDB\t"), std::string::npos) << text;
}

TEST_F(EngineTest, ReferenceBlocks) {
  start(kEmitGvcf);
  // Each number becomes one position whose second best genotype is that far below the best. The GQ
  // is ten times the number, capped at 99: 4.5 gives 45, and 10.5 gives 99 and not 105.
  auto rows = [](std::initializer_list<double> diffs) {
    std::vector<double> v;
    for (double d : diffs) v.insert(v.end(), {0.0, -d, -d - 1});
    return v;
  };
  const std::string refs(20, 'G');
  std::vector<int> depth(20, 7);
  // 4.5 then 4.4: GQ 45 then 44, two blocks; the first is held back as the head.
  std::vector<double> lik = rows({4.5, 4.4, 4.4, 9.99, 10.5});
  engine_->emitRefConfidence(0, 5, refs.data(), depth.data(), lik.data(), 2);
  // The head block is [0, 1), because the GQ drops from 45 to 44 at position 1 and the default
  // bands are one unit wide there.
  EXPECT_EQ(engine_->headBlock().start, 0u);
  EXPECT_EQ(engine_->headBlock().end, 1u);
  EXPECT_EQ(engine_->headBlock().GQs, std::vector<int>{45});
  EXPECT_EQ(engine_->pendingBlock().start, 3u);  // 44, 44 were written; 99, 99 open
  EXPECT_EQ(engine_->pendingBlock().GQs, (std::vector<int>{99, 99}));
  EXPECT_EQ(engine_->pendingBlock().lo, 99);
  // A variant, then a range that ends inside it: nothing.
  Allele ref{"GGG", 3, 1};
  std::vector<Allele> alts = {{"G", 1, 0}};
  std::vector<SampleLikelihoods> het(1);
  het[0].ploidy = 2;
  het[0].likelihoods = {-3, 0, -5};
  engine_->emitVariant(5, ref, alts, het, nullptr, 40, nullptr, nullptr);
  // A start beyond the end means that no block is open: writing the variant has closed and written
  // the block [3, 5).
  EXPECT_GT(engine_->pendingBlock().start, engine_->pendingBlock().end);
  std::vector<double> lik2 = rows({1, 1, 1, 1, 1});
  // The REF allele GGG covers positions 5 to 7, so the range [5, 8) lies wholly inside the variant
  // and opens no block.
  engine_->emitRefConfidence(5, 8, refs.data(), depth.data(), lik2.data(), 2);
  EXPECT_GT(engine_->pendingBlock().start, engine_->pendingBlock().end);
  // Overlapping the variant: the covered positions are skipped.
  engine_->emitRefConfidence(6, 10, refs.data(), depth.data(), lik2.data(), 2);
  // Positions 6 and 7 belong to the variant, so the block starts at 8 although the range starts at
  // 6.
  EXPECT_EQ(engine_->pendingBlock().start, 8u);
  EXPECT_EQ(engine_->pendingBlock().end, 10u);
  EXPECT_EQ(engine_->pendingBlock().minPL, (std::vector<int>{0, 10, 20}));
  VariantCallAlgo::Result* r = nullptr;
  const std::string text = finish(&r);
  std::unique_ptr<VariantCallAlgo::Result> owned(r);
  EXPECT_EQ(text.find("chr1\t1\t"), std::string::npos) << "the head block was written";
  // Block [1, 3) in 1-based text: POS 2 and END 3, with GQ 44 and PLs 0, 44, 54 from the distance
  // 4.4.
  EXPECT_NE(text.find("chr1\t2\t.\tG\t<NON_REF>\t.\t.\tEND=3\tGT:DP:GQ:MIN_DP:PL\t0/0:7:44:7:0,44,54\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("chr1\t4\t.\tG\t<NON_REF>\t.\t.\tEND=5\t"), std::string::npos) << text;
  EXPECT_NE(text.find("chr1\t6\t.\tGGG\tG\t"), std::string::npos) << text;
  // Neither the open block at the end nor the held-back first one is in the text; both leave the
  // engine through the Result, so code that uses the part file alone would lose these positions.
  EXPECT_EQ(r->tail.start, 8u);  // the open block travels to the merge
  EXPECT_EQ(r->tail.end, 10u);
  EXPECT_EQ(r->head.end, 1u);
  EXPECT_EQ(r->memorySize(), 1024u + 16u * 3u);
}

// Positions equal to the one before share one computation: the blocks are
// those of emitting one position at a time (runs across a depth change, a
// band change and a -0 that equals 0 only in value).
TEST_F(EngineTest, ReferenceBlocksOfRunsAreThoseOfSinglePositions) {
  // Three values per position. Positions 0 to 2 are equal but the depth changes at 2. Position 8
  // holds a -0.0 where 9 to 11 hold 0, which compares equal though the bits differ.
  const std::vector<double> lik = {0, -2, -3,   0, -2, -3,   0, -2, -3,   0, -2.05, -3,  0, -3, -4,  0, -3, -4,
                                   0, -5, -6,   0, -5, -6,   0, -0.0, -1, 0, 0, -1,    0, 0, -1,  0, 0, -1};
  const std::vector<int> depth = {7, 7, 9, 9, 9, 9, 4, 4, 4, 0, 0, 0};
  const std::string refs = "ACGTACGTACGT";
  const uint32_t n = static_cast<uint32_t>(depth.size());
  std::string text[2];
  GQBlock head[2], open[2];
  for (int single = 0; single < 2; ++single) {
    if (single) {
      // The second round needs a new algorithm and engine inside the same test, so the fixture's
      // own steps are called by hand.
      TearDown();
      // TearDown() leaves the pointer set. Without this line a failure before start() assigns a
      // new engine would make the final TearDown() destroy the old one twice.
      engine_ = nullptr;
      SetUp();
    }
    start(kEmitGvcf);
    if (single)
      for (uint32_t i = 0; i < n; ++i)
        engine_->emitRefConfidence(static_cast<int32_t>(i), static_cast<int32_t>(i + 1), &refs[i], &depth[i],
                                   &lik[3 * i], 2);
    else
      engine_->emitRefConfidence(0, static_cast<int32_t>(n), refs.data(), depth.data(), lik.data(), 2);
    // Both blocks are copied before finish() ends the shard and its engine state can change.
    head[single] = engine_->headBlock();
    open[single] = engine_->pendingBlock();
    text[single] = finish();
  }
  EXPECT_NE(text[0].find("END=6\tGT:DP:GQ:MIN_DP:PL\t0/0:9:30:9:0,30,40\n"), std::string::npos) << text[0];
  EXPECT_EQ(text[0], text[1]);
  // Index 0 is the round with one call for all positions, index 1 the round with one call per
  // position; b runs over the head pair and then the open pair.
  for (const GQBlock* b : {head, open}) {
    EXPECT_EQ(b[0].start, b[1].start);
    EXPECT_EQ(b[0].end, b[1].end);
    EXPECT_EQ(b[0].GQs, b[1].GQs);
    EXPECT_EQ(b[0].DPs, b[1].DPs);
    EXPECT_EQ(b[0].refs, b[1].refs);
    EXPECT_EQ(b[0].minPL, b[1].minPL);
  }
  // The open block covers positions 8 to 11: the depth changes from 4 to 0 inside it without
  // splitting it, as the GQ stays in the same band.
  EXPECT_EQ(open[0].DPs, (std::vector<int>{4, 0, 0, 0}));
}
