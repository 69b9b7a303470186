/*
 * Tests the recalibration tool from its command line to its output files. A fixture builds a
 * VarCal from real option strings, and the tests then call its steps directly: reading records,
 * transforming and normalising annotations, writing the recal VCF and writing plot data. Many
 * expectations depend on the tool's random generator, so a test copies its state just before a
 * step and replays the draws in the same order. Missing bits have to be set before normalisation,
 * which fills the gaps with noise. Stderr is captured around noisy steps, and each capture is
 * ended before the next one starts.
 */
#include "algo/vqsr/var_cal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/gaussian_mixture_model.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_writer.h"
#include "test_paths.h"

namespace {

const std::string kData = std::string(QV_TESTS_DIR) + "/e2e/data/vqsr/";

// The bits of all alternatives are combined and count is the number of comma-separated pieces.
// With reference AT, the alternatives A and GC give 2 for the length change and 4 for the equal
// length above one, so 6. The empty piece in "C," adds no bit but is counted.
TEST(VarCal, VariantTypeBits) {
  struct Case {
    const char *ref, *alt;
    int bits, count;
  } cases[] = {
      {"A", "C", 1, 1},        {"A", "AT", 2, 1},  {"A", "C,AT", 3, 2}, {"AT", "GC", 4, 1},
      {"A", "A", 0, 1},        {"A", "", 0, 1},    {"A", ".", 1, 1},    {"A", "<NON_REF>", 2, 1},
      {"A", "C,", 1, 2},       {"AT", "A,GC", 6, 2},
  };
  for (const Case& c : cases) {
    int16_t count = 0;
    EXPECT_EQ(variantTypeBits(c.ref, c.alt, &count), c.bits) << c.ref << " " << c.alt;
    EXPECT_EQ(count, c.count) << c.ref << " " << c.alt;
  }
}

TEST(VarCal, FilterAndAssemblyNames) {
  // PASS is recognised in any letter case, but a name on the ignore list must match exactly:
  // LowQual is let through and lowqual is not.
  std::set<std::string> none, low{"LowQual"};
  for (const char* pass : {"", ".", "PASS", "pass", "Pass"}) EXPECT_FALSE(filterRejects(none, pass)) << pass;
  EXPECT_TRUE(filterRejects(none, "LowQual"));
  EXPECT_FALSE(filterRejects(low, "LowQual"));
  EXPECT_TRUE(filterRejects(low, "lowqual"));
  // The whole path is searched, directories included, so /hg19/hg38.fa gives hg19. A path without
  // a known name falls back to hg19.
  struct Case {
    const char *path, *name;
  } cases[] = {{"/ref/human_v37.fa", "b37"}, {"/hg19/hg38.fa", "hg19"}, {"/ref/x.fa", "hg19"},
               {"/b36/b37.fa", "b36"},       {"/GRCh38/hg38.fa", "hg38"}, {"hg18_b37", "hg18"}};
  for (const Case& c : cases) EXPECT_STREQ(assemblyName(c.path), c.name) << c.path;
}

// A VarCal over the fixture with extra options.
struct Fixture {
  AlgoContext context;
  std::unique_ptr<FAHandle> reference;
  std::unique_ptr<VarCal> algo;
  explicit Fixture(std::vector<std::string> extra, std::vector<std::string> annotations = {"DP", "FS", "MQ"},
                   std::string output = "out.vcf") {
    reference = std::make_unique<FAHandle>((kData + "ref.fa").c_str());
    context.reference = reference.get();
    context.commandLine = "driver";
    std::vector<std::string> args{"VarCal", "--vcf", kData + "calls.vcf.gz", "--resource", kData + "train.vcf.gz",
                                  "--resource_param", "truth,known=true", "--tranches_file", "/dev/null"};
    for (const auto& a : annotations) {
      args.push_back("--annotation");
      args.push_back(a);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(output);
    // The pointers are taken after the last change to args, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // getopt keeps its position in a global. Setting it to 0 makes glibc start afresh, which is
    // needed as one test process parses many command lines.
    optind = 0;
    algo = std::make_unique<VarCal>(&context, static_cast<int>(argv.size()), argv.data());
  }
};

TEST(VarCal, OptionDefaultsFollowTheType) {
  testing::internal::CaptureStderr();
  Fixture indel({"--var_type", "indel"});
  // An indel run gets 4 Gaussians by default, and the type is read in either letter case. An
  // explicit --max_gaussians wins over that default, as the next fixture shows.
  EXPECT_EQ(indel.algo->params().max_gaussians, 4);
  Fixture three({"--var_type", "INDEL", "--max_gaussians", "3"});
  EXPECT_EQ(three.algo->params().max_gaussians, 3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("maxGaussians = 4\n"), std::string::npos);
  EXPECT_NE(err.find("maxGaussians = 3\n"), std::string::npos);
  EXPECT_THROW(Fixture({"--prior_counts", "3"}), InvalidArgument);  // three annotations
  testing::internal::CaptureStderr();
  // A prior count of 2 is accepted with one annotation, whereas 3 was refused above with three.
  Fixture one({"--prior_counts", "2"}, {"DP"});
  Fixture mq({"--annotation", "dp"}, {"DP"});  // names differing in case are two
  EXPECT_EQ(mq.algo->annotations().size(), 2u);
  // The option may be repeated and each value is split at commas; the sets add up, and the "."
  // entry is dropped.
  Fixture filters({"--ignore_input_filters", "LowQual,.", "--ignore_input_filters", "Other"});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(filters.algo->ignoredFilters(), (std::set<std::string>{"LowQual", "Other"}));
  // The seed is stepped 801 times before the first draw.
  Fixture seeded({"--srand", "5"});
  JavaUtil::Random want(5);
  for (int i = 0; i < 801; ++i) want.next(32);
  EXPECT_EQ(seeded.algo->random().state(), want.state());
}

TEST(VarCal, ResourceTexts) {
  testing::internal::CaptureStderr();
  Fixture f({});
  testing::internal::GetCapturedStderr();
  VarCal::Resource r;
  // The first item is the resource's name, so "truth" here does not set the truth flag. The
  // unknown key other is passed over without an error.
  f.algo->parseResource(r, kData + "known.vcf.gz", "truth,known=true,prior=12.5,other=x,bad=FALSE");
  EXPECT_EQ(r.name, "truth");
  EXPECT_TRUE(r.known);
  EXPECT_FALSE(r.truth);
  EXPECT_FALSE(r.bad);
  EXPECT_EQ(r.prior, 12.5);
  // A name with no key=value item after it is refused, and so is a prior that is not a number.
  EXPECT_THROW(f.algo->parseResource(r, kData + "known.vcf.gz", "truth"), RuntimeError);
  EXPECT_THROW(f.algo->parseResource(r, kData + "known.vcf.gz", "t,prior=x"), RuntimeError);
}

// Reads one VCF line into a datum.
bool readLine(const VarCal& algo, const char* text, VariantDatum& d) {
  static std::vector<char> buf;
  // The parser gets a writable copy of the literal. The + 1 takes the terminating null along.
  buf.assign(text, text + std::strlen(text) + 1);
  VCFCacheEvent e;
  EXPECT_EQ(e.parse(buf.data()), 0);
  int16_t count = 1;
  // The type bits and the allele count are put into the datum before readVariant is called on it.
  d.typeBits = static_cast<int16_t>(
      variantTypeBits(e.column(VCFCacheEvent::kRef), e.column(VCFCacheEvent::kAlt), &count));
  d.altCount = count;
  std::vector<std::string_view> scratch;
  return algo.readVariant(e, d, scratch);
}

TEST(VarCal, ReadVariant) {
  testing::internal::CaptureStderr();
  Fixture f({"--ignore_input_filters", "Lowish", "--debug", "10"});
  VariantDatum d;
  // One record carries several rules: the position becomes zero-based, the first of two FS values
  // is used, a repeated key takes its last value, and an infinite number is reported and stored as
  // NaN.
  ASSERT_TRUE(readLine(*f.algo, "20\t100\t.\tA\tG\t50\tPASS\tDP=12;FS=1.5,2.0;MQ=inf;DP=14", d));
  EXPECT_EQ(d.position, 99);
  EXPECT_EQ(d.refLength, 1);
  EXPECT_TRUE(d.snp);
  EXPECT_TRUE(d.ti);
  EXPECT_EQ(d.x[0], 14);  // the last repeat
  EXPECT_EQ(d.x[1], 1.5);
  EXPECT_TRUE(std::isnan(d.x[2]));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid MQ=inf\n"), std::string::npos);
  VariantDatum lower, flag, cross;
  // A key without a value, an empty value and a literal nan all count as missing. Two lower-case
  // bases still form a transition.
  ASSERT_TRUE(readLine(*f.algo, "20\t100\t.\ta\tg\t50\t.\tDP;FS=;MQ=nan", lower));
  EXPECT_TRUE(lower.ti);
  for (double v : lower.x) EXPECT_TRUE(std::isnan(v));
  ASSERT_TRUE(readLine(*f.algo, "20\t100\t.\tA\tg\t50\t.\t.", cross));
  EXPECT_FALSE(cross.ti);  // case differs: a transversion by the code rule
  VariantDatum multi;
  ASSERT_TRUE(readLine(*f.algo, "20\t100\t.\tA\tG,T\t50\t.\t.", multi));
  EXPECT_FALSE(multi.snp);
  EXPECT_FALSE(multi.ti);
  // One filter that is neither a pass nor on the ignore list is enough to drop the record,
  // wherever it stands in the list.
  struct Case {
    const char* filter;
    bool kept;
  } cases[] = {{"PASS", true}, {"pass", true}, {".", true}, {"LowQual", false}, {"PASS;LowQual", false},
               {"Lowish", true}, {"PASS;Lowish", true}};
  for (const Case& c : cases) {
    std::string line = std::string("20\t100\t.\tA\tG\t50\t") + c.filter + "\tDP=1";
    VariantDatum v;
    EXPECT_EQ(readLine(*f.algo, line.c_str(), v), c.kept) << c.filter;
  }
}

VariantDatum datum(std::vector<double> x, bool training) {
  VariantDatum d;
  d.x = std::move(x);
  d.training = training;
  return d;
}

TEST(VarCal, TransformsNoiseAndLogitMq) {
  testing::internal::CaptureStderr();
  Fixture f({"--max_mq", "60", "--srand", "9"});
  auto& data = f.algo->data();
  data.push_back(datum({5, 0.0, 60}, true));
  data.push_back(datum({5, 0.01, 61}, true));
  data.push_back(datum({5, NAN, 0}, true));
  // The copy is taken after construction, which has already stepped the generator, and before the
  // transform draws from it.
  JavaUtil::Random replay = f.algo->random();
  f.algo->transformAnnotations();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("data size = 3\n"), std::string::npos);
  EXPECT_NE(err.find("maximum values of MQ in the vcf files is 61.000000, bigger than --max_mq 60.000000\n"),
            std::string::npos);
  double g1 = replay.nextGaussian();  // FS 0
  double g2 = replay.nextGaussian();  // MQ 60 lands on the top
  EXPECT_EQ(data[0].x[1], 0.01 * g1);
  // An MQ at the maximum gives log(60.01 / 0.01), about 8.70, plus noise. The 0.01 keeps the
  // denominator above zero at exactly 60.
  EXPECT_EQ(data[0].x[2], std::log((60 + 0.01) / (60 + 0.01 - 60)) + 0.05 * g2);
  EXPECT_EQ(data[1].x[1], 0.01);  // not below 0.01: untouched
  // For MQ 61 the denominator is 60.01 - 61 = -0.99, so the logarithm is NaN and the value is
  // treated as missing.
  EXPECT_TRUE(std::isnan(data[1].x[2]));
  EXPECT_TRUE(std::isnan(data[2].x[1]));
  EXPECT_EQ(data[2].x[2], std::log(0.01 / 60.01));
  // Equal states prove that nothing else was drawn: the missing FS, the FS of 0.01 and the MQ of 0
  // take no noise.
  EXPECT_EQ(f.algo->random().state(), replay.state());
}

TEST(VarCal, NormalisationAndReorder) {
  testing::internal::CaptureStderr();
  Fixture f({"--srand", "3", "--std_thresh", "3"});
  testing::internal::GetCapturedStderr();
  auto& data = f.algo->data();
  // DP differs little between training and other calls, FS much, MQ is
  // missing on every non-training call (NaN key: last).
  data.push_back(datum({10, 1, 60}, true));
  data.push_back(datum({12, 3, 62}, true));
  data.push_back(datum({11, 20, NAN}, false));
  data.push_back(datum({11, NAN, NAN}, false));
  data.push_back(datum({10, 2, 61}, true));
  // This must come before normalisation, which replaces NaN with noise; afterwards a missing value
  // could no longer be told from a real one.
  f.algo->setMissingBits();
  JavaUtil::Random replay = f.algo->random();
  f.algo->normalizeAnnotations();
  EXPECT_EQ(f.algo->annotations(), (std::vector<std::string>{"FS", "DP", "MQ"}));
  EXPECT_DOUBLE_EQ(f.algo->means()[0], 2.0);
  // The deviation divides by the number of values: for 1, 2 and 3 the squares sum to 2, over 3.
  // Training calls alone enter the mean and the deviation, so FS 20 does not count.
  EXPECT_DOUBLE_EQ(f.algo->deviations()[0], std::sqrt(2.0 / 3));
  EXPECT_DOUBLE_EQ(f.algo->means()[2], 61.0);
  EXPECT_DOUBLE_EQ(data[0].x[0], (1 - 2.0) / std::sqrt(2.0 / 3));
  EXPECT_TRUE(data[2].outlier);  // FS 20 is 22 deviations out
  EXPECT_FALSE(data[0].outlier);
  // Missing values become 0.1 g, annotation by annotation in the old order:
  // FS of call 3, then MQ of calls 2 and 3.
  double g0 = replay.nextGaussian(), g1 = replay.nextGaussian(), g2 = replay.nextGaussian();
  EXPECT_EQ(data[3].x[0], 0.1 * g0);
  EXPECT_EQ(data[2].x[2], 0.1 * g1);
  EXPECT_EQ(data[3].x[2], 0.1 * g2);
  // The bits move with their annotations. Call 3 lacked FS and MQ, false, true, true in the old
  // order, which becomes true, false, true once FS is first.
  EXPECT_EQ(data[3].missing, (std::vector<bool>{true, false, true}));

  Fixture none({"--srand", "3"});
  // A single training call has no spread in DP. The error must name DP even though FS has no
  // training value at all.
  none.algo->data().push_back(datum({1, NAN, 2}, true));
  none.algo->data().push_back(datum({1, 2, 3}, false));
  none.algo->setMissingBits();
  try {
    none.algo->normalizeAnnotations();
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    // DP is checked first: constant.
    EXPECT_NE(std::string(e.what()).find("Training data is constant for annotation DP for var_tpe SNP"),
              std::string::npos);
  }
}

// A file that cannot be opened gives the same empty text as an empty file, and the callers below
// rely on that.
std::string readText(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
  }
  return text;
}

TEST(VarCal, RecalRecords) {
  std::string out = testing::TempDir() + "recal_" + std::to_string(getpid()) + ".vcf";
  testing::internal::CaptureStderr();
  Fixture f({}, {"DP", "FS", "MQ"}, out);
  testing::internal::GetCapturedStderr();
  auto& data = f.algo->data();
  auto add = [&](int pos, int refLength, bool bad, bool training, double lod, int culprit) {
    VariantDatum d;
    d.contigIndex = 0;
    d.position = pos;
    d.refLength = refLength;
    d.bad = bad;
    d.training = training;
    d.lod = lod;
    d.culprit = culprit;
    data.push_back(d);
  };
  add(99, 1, true, true, -1.23456, -1);  // SNP at 100: both flags, NEGATIVE first; no culprit
  add(99, 3, false, false, 2.5, 1);      // a deletion at the same position: END 102
  // Addresses are taken once both records are in, since a further push_back could move them.
  std::vector<VariantDatum*> list{&data[0], &data[1]};
  f.algo->writeRecalVcf(list);
  // Until commit, nothing may be readable under the final name, so an unfinished run leaves no
  // file that looks complete.
  EXPECT_TRUE(readText(out).empty()) << "named before its commit";
  f.algo->recalOutput()->commit();
  std::string text = readText(out);
  // END is the zero-based position plus the reference length: 99 + 1 = 100 and 99 + 3 = 102. Lods
  // are rounded to four decimals, and a culprit of -1 is written as NULL.
  EXPECT_NE(text.find("\n20\t100\t.\tN\t<VQSR>\t.\t.\tEND=100;NEGATIVE_TRAIN_SITE;POSITIVE_TRAIN_SITE;"
                      "VQSLOD=-1.2346;culprit=NULL\n20\t100\t.\tN\t<VQSR>\t.\t.\tEND=102;VQSLOD=2.5000;culprit=FS\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("##contig=<ID=20,length=300000,assembly=hg19>\n"), std::string::npos);
  std::remove(out.c_str());
  std::remove((out + ".idx").c_str());
}

// Two annotations, a few dozen calls, one-component models.
struct PlotRun {
  std::string path = testing::TempDir() + "plot_" + std::to_string(getpid());
  std::unique_ptr<Fixture> f;
  std::unique_ptr<GaussianMixtureModel> pos, neg;
  std::vector<VariantDatum*> sample;
  PlotRun(std::vector<std::string> annotations, std::vector<std::string> extra) {
    extra.insert(extra.end(), {"--plot_file", path, "--max_mq", "60"});
    testing::internal::CaptureStderr();
    f = std::make_unique<Fixture>(extra, annotations);
    auto& data = f->algo->data();
    JavaUtil::Random r(3);
    for (int i = 0; i < 40; ++i) {
      VariantDatum d;
      for (size_t a = 0; a < annotations.size(); ++a) d.x.push_back(10 + 5 * r.nextGaussian());
      d.training = i % 2 == 0;
      d.bad = i % 5 == 0;
      d.known = i % 3 == 0;
      data.push_back(d);
    }
    f->algo->setMissingBits();
    f->algo->normalizeAnnotations();
    testing::internal::GetCapturedStderr();
    // The models take Datum pointers and the plot writer VariantDatum pointers, and a vector of
    // one does not convert to a vector of the other, so the same calls are listed twice.
    std::vector<Datum*> all;
    for (auto& d : data) all.push_back(&d);
    VarCalParam p;
    pos = std::make_unique<GaussianMixtureModel>(1, static_cast<int>(annotations.size()), p, &f->algo->random());
    neg = std::make_unique<GaussianMixtureModel>(1, static_cast<int>(annotations.size()), p, &f->algo->random());
    // Both models share one generator, so swapping the order of these steps could change the
    // numbers each model draws.
    pos->train(all);
    neg->train(all);
    pos->evaluate(all, false);
    neg->evaluate(all, true);
    for (auto& d : data) sample.push_back(&d);
    f->algo->writePlotData(sample, *pos, *neg);
  }
  ~PlotRun() { std::remove(path.c_str()); }
};

TEST(VarCal, PlotData) {
  PlotRun run({"DP", "MQ"}, {"--plot_simu_steps", "1"});
  std::string text = readText(run.path);
  // Normalisation may reorder the annotations, so the axis names are read back from the tool and
  // not taken from the argument. MQ appears under its logit name.
  const auto& names = run.f->algo->annotations();
  std::string w = names[0] == "MQ" ? "logit_MQ" : names[0], e = names[1] == "MQ" ? "logit_MQ" : names[1];
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(text.rfind("#SNP_vqsr_data_0_1\n" + w + "," + e + ",outcome,training,known\n", 0), 0u) << text;
  size_t simu = text.find("#SNP_vqsr_simu_0_1\n" + w + "," + e + ",lod\n");
  ASSERT_NE(simu, std::string::npos);
  // A 2 x 2 grid at the corners, lods clamped to [-4, 4].
  std::string grid = text.substr(simu);
  int rows = 0;
  // The walk starts after the header line and steps from newline to newline. It ends when the
  // final newline puts the position at the end of the text.
  for (size_t at = grid.find('\n', grid.find("lod\n")) + 1; at < grid.size(); at = grid.find('\n', at) + 1) {
    double a, b, lod;
    ASSERT_EQ(sscanf(grid.c_str() + at, "%lf,%lf,%lf", &a, &b, &lod), 3);
    EXPECT_GE(lod, -4.0);
    EXPECT_LE(lod, 4.0);
    ++rows;
  }
  EXPECT_EQ(rows, 4);
  // Sample rows: training and bad ones only; bad ones print training -1.
  int dataRows = 0, badRows = 0;
  for (const VariantDatum* d : run.sample) {
    // Of the 40 calls 20 are training, 8 are bad and 4 are both, so 24 rows are expected, 8 of
    // them with training -1.
    dataRows += d->training || d->bad;
    badRows += d->bad;
  }
  // The 6 is the length of "known\n", which ends the header of the data block.
  size_t head = text.find("known\n") + 6;
  std::string block = text.substr(head, simu - head);
  int lines = 0, minus = 0;
  for (size_t at = 0; at < block.size(); at = block.find('\n', at) + 1) {
    ++lines;
    int outcome, training, known;
    double a, b;
    ASSERT_EQ(sscanf(block.c_str() + at, "%lf,%lf,%d,%d,%d", &a, &b, &outcome, &training, &known), 5);
    minus += training == -1;
  }
  EXPECT_EQ(lines, dataRows);
  EXPECT_EQ(minus, badRows);
  // This run uses the same path while the first run's file still exists, so an empty text also
  // shows that the earlier content is gone.
  PlotRun one({"DP"}, {});
  EXPECT_EQ(readText(one.path), "");  // one annotation: no pair
}

}  // namespace
