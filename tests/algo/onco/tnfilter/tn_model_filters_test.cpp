/*
 * Checks the readers of the contamination and segmentation tables, and the five filters that score
 * a record with a SomaticClustering model. The table tests write a small file, read it back and
 * compare the parsed rows or the exact error text. The filter tests build a record from short INFO
 * and sample strings, pass a filter a pointer to a model and compare the list it returns. In those
 * lists an empty result means no opinion, while 0 is an answer. The last tests follow a model
 * through cloning, merging and sharing, and compare the maths helpers with reference numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <boost/math/special_functions/beta.hpp>

#include "algo/onco/tnfilter/somatic_clustering.h"
#include "algo/onco/tnfilter/tn_filter.h"
#include "algo/onco/tnfilter/tn_filter_internal.h"
#include "algo/onco/tnfilter/tn_filter_tables.h"
#include "base/exception.h"
#include "tn_filter_test_util.h"

#include "algo/onco/data/tn_filter_math_refs.inc"

using namespace tn_filter_test;

namespace {

using List = std::vector<double>;
constexpr double kLog10E = 0.4342944819032518;

// The prefix keeps these files apart from those of other tests. Loops use one name again and
// again, so each case must be read before the next is written.
std::string writeTable(const std::string& name, const std::string& content) {
  return writeTempFile("tn_model_filters_" + name, content);
}

// Fractions are compared exactly, which works because the same decimal text stands in the file and
// in the literal.
TEST(TNFilterTables, ContaminationTable) {
  const std::string header = "sample\tcontamination\terror\n";
  const std::string longName(400, 'S');
  struct Case {
    const char* what;
    std::string content;
    std::map<std::string, double> expected;
  };
  // A line with fewer than three columns is dropped without an error, but an empty sample name is
  // kept as a key. For a sample listed twice the later line is ignored, so T stays at 0.1 and does
  // not become 0.2.
  const Case cases[] = {
      {"the model's two lines", header + "T\t0.0123456789\t0.001\n", {{"T", 0.0123456789}}},
      {"header only", header, {}},
      {"two columns skipped", header + "T\t0.1\nU\t0.2\t1\n", {{"U", 0.2}}},
      {"first line wins", header + "T\t0.1\t1\nT\t0.2\t1\n", {{"T", 0.1}}},
      // A 300-byte buffer would parse this line's tail as a line of its own.
      {"long line whole", header + longName + "\t0.3\t1\nT\t0.1\t1\n", {{longName, 0.3}, {"T", 0.1}}},
      {"last line without end", header + "T\t0.05\t1", {{"T", 0.05}}},
      {"empty sample", header + "\t0.05\t1\n", {{"", 0.05}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readContaminationTable(writeTable("c.tsv", c.content)), c.expected);
  }

  // A file with no bytes is an error, unlike the file above that holds just a header and gives an
  // empty map.
  const std::string empty = writeTable("empty.tsv", "");
  EXPECT_EQ(errorOf([&] { readContaminationTable(empty); }),
            "ContaminationTNFilter: Empty input contamination file " + empty);
  // The range is half open: 0 is a valid fraction, 1 is not. "nan" is listed because it can parse
  // as a number and still must be refused.
  for (const char* bad : {"abc", "-0.1", "1", "1.5", "nan"}) {
    const std::string path = writeTable("bad.tsv", header + "T\t" + bad + "\t1\n");
    EXPECT_EQ(errorOf([&] { readContaminationTable(path); }),
              std::string("ContaminationTNFilter: contamination ") + bad + " of sample T in contamination file " +
                  path + " is not a number in [0, 1)");
  }
  // The segmentation table, with or without its metadata line: named as such.
  const std::string segmentation =
      " is the segmentation table (columns contig, start, end, minor_allele_fraction), which --tumor_segments "
      "takes, not the contamination table (columns sample, contamination, error) that ContaminationModel writes to "
      "its output path";
  const std::string heading = "contig\tstart\tend\tminor_allele_fraction\n";
  // The first line is taken as the header whatever it holds. With the metadata line present, the
  // column heading becomes the first row, so the sample reads "contig" and the fraction "start".
  // Without it the heading is the header, and chr1 is a sample with fraction 1. The explicit
  // std::pair on the first element sets the type that the second element's braces convert to.
  for (const auto& [content, bad] : {std::pair{"#<METADATA>SAMPLE=T\n" + heading, "start of sample contig"},
                                     {heading + "chr1\t1\t1000\t0.3\n", "1 of sample chr1"}}) {
    const std::string path = writeTable("seg.tsv", content);
    EXPECT_EQ(errorOf([&] { readContaminationTable(path); }),
              "ContaminationTNFilter: contamination " + std::string(bad) + " in contamination file " + path +
                  " is not a number in [0, 1): " + path + segmentation);
  }
  // Local files only: a URL is a path that cannot be opened.
  for (const std::string& path : {testing::TempDir() + "no_such_table.tsv", std::string("s3://bucket/c.tsv")})
    EXPECT_EQ(errorOf([&] { readContaminationTable(path); }),
              "ContaminationTNFilter: cannot open contamination file " + path + ", No such file or directory");
}

// The error column, kept for the "no estimate" warning: NaN when it is
// missing or not a number.
TEST(TNFilterTables, ContaminationRowsKeepTheError) {
  const std::string header = "sample\tcontamination\terror\n";
  struct Case {
    const char* what;
    std::string line;
    double fraction, error;
  };
  // The fraction must be valid, but the error column is lenient: text that is no number turns into
  // NaN and the row stays. The carriage return of a CRLF line must not spoil the last column, so
  // "0.5\r" reads as 0.5.
  const Case cases[] = {
      {"estimate", "T\t0.02\t0.001\n", 0.02, 0.001},
      {"no estimate", "T\t0\t1\n", 0, kNoContaminationEstimate},
      {"CRLF", "T\t0.02\t0.5\r\n", 0.02, 0.5},
      {"fourth column", "T\t0.02\t1\tx\n", 0.02, 1},
      {"empty error", "T\t0.02\t\n", 0.02, std::nan("")},
      {"error not a number", "T\t0.02\tabc\n", 0.02, std::nan("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rows = readContaminationRows(writeTable("rows.tsv", header + c.line));
    // Stops here if the row is absent, since at() below would throw.
    ASSERT_EQ(rows.count("T"), 1u);
    EXPECT_EQ(rows.at("T").fraction, c.fraction);
    // NaN compares unequal to itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(c.error))
      EXPECT_TRUE(std::isnan(rows.at("T").error));
    else
      EXPECT_EQ(rows.at("T").error, c.error);
  }
}

// Starts are 1-based in the file and 0-based in memory, while ends keep their number. The row 1001
// to 2000 becomes 1000 to 2000, a half-open range of the same 1000 bases.
TEST(TNFilterTables, SegmentationTable) {
  const std::string meta = "#<METADATA>SAMPLE=TUMOR\n";
  const std::string header = "contig\tstart\tend\tminor_allele_fraction\n";
  const std::string longContig(1500, 'c');
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::tuple<std::string, int32_t, int32_t, double>> expected;
  };
  // Both fraction bounds, 0 and 1, are accepted here, unlike a contamination of 1. "contig_12"
  // guards against taking each line that begins with "contig" for the column heading.
  const Case cases[] = {
      {"one segment", meta + header + "chr1\t1001\t2000\t0.45\n", {{"chr1", 1000, 2000, 0.45}}},
      {"no segments", meta + header, {}},
      {"a contig named contig_12", meta + header + "contig_12\t1\t5\t0.1\n", {{"contig_12", 0, 5, 0.1}}},
      {"long line, extra fields", meta + header + longContig + "\t7\t9\t0.2\tx\n", {{longContig, 6, 9, 0.2}}},
      {"other # lines", "#comment\n" + meta + header + "chr2\t3\t4\t0\n", {{"chr2", 2, 4, 0}}},
      // CRLF line ends, the sample line's included, read as LF ones.
      {"CRLF", "#<METADATA>SAMPLE=TUMOR\r\ncontig\tstart\tend\tminor_allele_fraction\r\nchr1\t1001\t2000\t0.45\r\n",
       {{"chr1", 1000, 2000, 0.45}}},
      {"fraction bounds", meta + header + "chr1\t1\t2\t0\nchr1\t3\t4\t1\n", {{"chr1", 0, 2, 0}, {"chr1", 2, 4, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tuples let one comparison cover the order of the segments and all four fields.
    std::vector<std::tuple<std::string, int32_t, int32_t, double>> got;
    for (const AlleleFractionSegment& s : readSegmentationTable(writeTable("s.tsv", c.content), "TUMOR"))
      got.emplace_back(s.contig, s.start, s.end, s.minorAlleleFraction);
    EXPECT_EQ(got, c.expected);
  }

  struct Bad {
    std::string content;
    std::string message;  // the path follows the first part
    std::string tail;
  };
  // The sample name must match in full, so TUMOR2 is refused for TUMOR. A table without the sample
  // line is reported as empty even when it holds a valid segment, but a short line is reported
  // before that.
  const Bad bad[] = {
      {"#<METADATA>SAMPLE=NORMAL\n" + header, "GermlineTNFilter: sample name in segmentation table file ",
       " does not match tumor sample name. "},
      {"#<METADATA>SAMPLE=TUMOR2\n" + header, "GermlineTNFilter: sample name in segmentation table file ",
       " does not match tumor sample name. "},
      {header + "chr1\t1001\t2000\t0.45\n", "GermlineTNFilter: Empty segmentation table file ", ""},
      {"", "GermlineTNFilter: Empty segmentation table file ", ""},
      {meta + header + "chr1\t1001\t2000\n", "GermlineTNFilter: Incomplete line in segmentation table file ",
       ": chr1\t1001\t2000"},
      // The line's error comes first, also without a "#" line.
      {header + "chr1\t1001\n", "GermlineTNFilter: Incomplete line in segmentation table file ", ": chr1\t1001"},
  };
  for (const Bad& b : bad) {
    const std::string path = writeTable("bad_s.tsv", b.content);
    EXPECT_EQ(errorOf([&] { readSegmentationTable(path, "TUMOR"); }), b.message + path + b.tail);
  }
  // A segment line's fields are read whole and in range; the message names
  // the file, the line and what the field must be.
  const std::string start = " (the start must be a whole number from 1 to 2147483647)";
  const std::string end = " (the end must be a whole number from 0 to 2147483647)";
  const std::string fraction = " (the minor-allele fraction must be a number from 0 to 1)";
  // The causes are references to the three strings above, which have to outlive this array.
  const struct {
    const char* line;
    // One of the three texts above, chosen by the first field that is wrong.
    const std::string& cause;
  } fields[] = {
      {"chr1\tx\t2000\t0.4", start},     {"chr1\t0\t2000\t0.4", start},   {"chr1\t 5\t2000\t0.4", start},
      {"chr1\t1e3\t2000\t0.4", start},   {"chr1\t12abc\t2000\t0.4", start}, {"chr1\t5\t1e308\t0.4", end},
      {"chr1\t5\t2147483648\t0.4", end}, {"chr1\t5\t-1\t0.4", end},       {"chr1\t5\t2000\tnone", fraction},
      {"chr1\t5\t2000\tNaN", fraction},  {"chr1\t5\t2000\tnan", fraction}, {"chr1\t5\t2000\t-1", fraction},
      {"chr1\t5\t2000\t3e9", fraction},  {"chr1\t5\t2000\tinf", fraction}, {"chr1\t5\t2000\t0.4x", fraction},
      {"chr1\t5\t2000\t", fraction},
  };
  for (const auto& f : fields) {
    const std::string path = writeTable("bad_s.tsv", meta + header + f.line + "\n");
    EXPECT_EQ(errorOf([&] { readSegmentationTable(path, "TUMOR"); }),
              "GermlineTNFilter: Invalid segment in segmentation table file " + path + " line 3: " + f.line + f.cause);
  }
  const std::string missing = testing::TempDir() + "no_such_segments.tsv";
  EXPECT_EQ(errorOf([&] { readSegmentationTable(missing, "TUMOR"); }),
            "GermlineTNFilter: cannot open segmentation table file " + missing + ", No such file or directory");
}

// Runs both readers on stored tables, so formats the short strings above do not imitate are
// covered too.
TEST(TNFilterTables, RealTablesOfTheContaminationModel) {
  const std::string dir = QV_TNFILTER_DATA_DIR;
  // The "E-4" error column is read past.
  const std::map<std::string, double> expected = {{"SM-612V3", 0.002698126646437794}};
  EXPECT_EQ(readContaminationTable(dir + "/contamination.table"), expected);
  const std::vector<AlleleFractionSegment> segments = readSegmentationTable(dir + "/segments.table", "SM-612V3");
  // The size is asserted first because the lines below index element 0.
  ASSERT_EQ(segments.size(), 27u);
  EXPECT_EQ(segments[0].contig, "22");
  // One less than the 1-based start in the file.
  EXPECT_EQ(segments[0].start, 18300774);
  EXPECT_EQ(segments[0].end, 51015838);
  EXPECT_EQ(segments[0].minorAlleleFraction, 0.4480662643202684);
  EXPECT_EQ(errorOf([&] { readSegmentationTable(dir + "/segments.table", "SM-OTHER"); }),
            "GermlineTNFilter: sample name in segmentation table file " + dir +
                "/segments.table does not match tumor sample name. ");
}

// The five model-based filters on a fresh model (the initial clusters and
// priors), each case a record and the list the filter gives.
struct ModelCase {
  const char* what;
  const char* key;
  TNFilterOptions options;
  const char* ref;
  // Their order sets the index into TLOD, POPAF and the other per-ALT lists. In AD the reference
  // count comes first, so ALT i is at i + 1.
  std::vector<const char*> alts;
  std::string info;
  // Sample fields as "AD=90,10:AF=0.1". An empty string leaves the fields out, which is how a case
  // has no AD.
  std::string tumor;
  // Empty also means that the filter is made without a normal sample.
  std::string normal;
  List expected;  // compared within 1e-12 relative
};

// Runs each case on its own model, so priors that one case enters cannot change the next. A failed
// ASSERT leaves this function, and the cases after it do not run.
void runCases(const std::vector<ModelCase>& cases) {
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.key + " " + c.info + " / " + c.tumor + " / " + c.normal);
    // Declared before the filter, which gets a pointer to it, so the model is destroyed after the
    // filter.
    SomaticClustering model(1e6);
    const auto filter = makeFilter(c.key, c.options, c.normal.empty() ? "" : kNormal, &model);
    ASSERT_NE(filter, nullptr);
    const VCFRecord r = makeRecord(c.ref, c.alts, c.info, c.tumor, 99, c.normal);
    const List got = filter->predict(r, {}, 0);
    // Separates "no opinion" from zeros: {} and {0} differ in size alone, and the loop below would
    // not notice.
    ASSERT_EQ(got.size(), c.expected.size());
    // The tolerance scales with the expected value, so an expected 0 must be met exactly.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12 * std::fabs(c.expected[i]));
  }
}

// A fresh model's answers the filters build on.
double posterior(double logOdds, double logPrior) {
  return SomaticClustering::posterior_probability_of_error(logOdds, logPrior);
}
// Uses the same constructor argument as the tested models, so expected values start from the same
// state. k is the ALT count and n the total depth.
double somatic(int k, int n) { return SomaticClustering(1e6).log_likelihood_given_somatic(k, n); }
// The length is ALT length minus REF length: A to AAC is 2.
double prior(int length) { return SomaticClustering(1e6).log_variant_prior(length); }

TEST(TNModelFilters, KnownAnswers) {
  // The sample must be TUMOR, the name the records use; a table for another sample gives no
  // opinion.
  const TNFilterOptions cont = {{"contamination", writeTable("c02.tsv", "sample\tcontamination\terror\nTUMOR\t0.02\t1\n")}};
  SomaticClustering model(1e6);
  // All calls share one model. The flag must be true for normal_artifact, which gives no opinion
  // without a normal sample.
  auto predict = [&model](const char* key, const TNFilterOptions& options, const VCFRecord& r, bool normal = false) {
    return makeFilter(key, options, normal ? kNormal : "", &model)->predict(r, {}, 0);
  };
  // A germline het fails germline; a somatic call at 0.2 with a rare allele passes.
  const List het = predict("germline", {}, makeRecord("A", {"C"}, "TLOD=30;POPAF=0.3", "AD=50,50:AF=0.5"));
  // POPAF is minus the log10 of the population frequency: 0.3 stands for about 0.5, a common
  // allele, and 6 for one in a million.
  const List rare = predict("germline", {}, makeRecord("A", {"C"}, "TLOD=20;POPAF=6", "AD=80,20:AF=0.2"));
  EXPECT_GT(het[0], 0.99);
  EXPECT_LT(rare[0], 1e-4);
  // c = 0.02, AD 90,10: contamination at POPAF 0.3, not at POPAF 6.
  EXPECT_GT(predict("contamination", cont, makeRecord("A", {"C"}, "POPAF=0.3", "AD=90,10"))[0], 0.99);
  // The read counts equal those of the line before, so the allele's rarity alone turns the answer.
  EXPECT_LT(predict("contamination", cont, makeRecord("A", {"C"}, "POPAF=6", "AD=90,10"))[0], 1e-3);
  // Tumor 10 of 100: a normal with 3 of 30 at MBQ 30 is an artifact; 0 of 50 is not.
  EXPECT_EQ(predict("normal_artifact", {}, makeRecord("A", {"C"}, "TLOD=10;NALOD=1;MBQ=30,30", "AD=90,10", 99, "AD=27,3"),
                    true),
            List{1.0});
  // No ALT read in the normal gives exactly 0, whatever NALOD says.
  EXPECT_EQ(predict("normal_artifact", {}, makeRecord("A", {"C"}, "TLOD=10;NALOD=1;MBQ=30,30", "AD=90,10", 99, "AD=50,0"),
                    true),
            List{0.0});
  // An STR of "AC" x 4 changing by one unit, AD 20,0: b = I_0.1(1, 21) = 1 - 0.9^21.
  const double b = 1 - std::pow(0.9, 21);
  // Confirms the closed form before b is used below. The arguments are ALT count + 1 = 1 and REF
  // count + 1 = 21, with the default slippage rate 0.1 as the limit. 0.9^21 is 0.1094, so b is
  // 0.8906.
  EXPECT_NEAR(boost::math::ibeta(1.0, 21.0, 0.1), b, 1e-15);
  const List str = predict("slippage", {}, makeRecord("A", {"AAC"}, "RPA=4,5;RU=AC", "AD=20,0"));
  ASSERT_EQ(str.size(), 1u);
  // The log odds set the somatic likelihood of 0 ALT reads in 20 against the slippage likelihood
  // b. The prior is that of a 2-base indel, one unit of AC.
  EXPECT_NEAR(str[0], posterior(somatic(0, 20) - std::log(b), prior(2)), 1e-15);
}

// Covers missing annotations, limits and ties, where a filter has to choose between an empty list
// and zeros. The two are not interchangeable, so each case spells out which one it expects.
TEST(TNModelFilters, EdgeCases) {
  const std::string c02 = writeTable("c02e.tsv", "sample\tcontamination\terror\nTUMOR\t0.02\t1\n");
  const TNFilterOptions cont = {{"contamination", c02}};
  // The answer normal_artifact falls back on when the normal's reads do not settle it: NALOD 1.5
  // as natural log odds 3.454, with a prior of 0.1.
  const double nalod = posterior(1.5 / kLog10E, std::log(0.1));
  // Ties go to the first ALT. With TLOD 9,9 and POPAF 11,0 the first is judged, and 11 is above
  // the limit, so the list is empty; the second would have given {1, 1}. Site verdicts are
  // repeated for each ALT. For slippage, 3 units of AC are 6 bases, too short by default but
  // enough once min_slippage_length is 6. With slippage_rate 0 the slippage likelihood is 0 and
  // its log is not finite, yet the answer must be 0.
  std::vector<ModelCase> cases = {
      // contamination: no table, or another sample's, gives no opinion; no
      // POPAF gives 0, also without alt reads; no tumor AD gives zeros.
      {"no table", "contamination", {}, "A", {"C"}, "POPAF=0.3", "AD=90,10", "", {}},
      {"another sample", "contamination",
       {{"contamination", writeTable("cn.tsv", "sample\tcontamination\terror\nNORMAL\t0.02\t1\n")}}, "A", {"C"},
       "POPAF=0.3", "AD=90,10", "", {}},
      {"no POPAF", "contamination", cont, "A", {"C", "G"}, "", "AD=80,10,10", "", {0, 0}},
      {"no POPAF, no alt read", "contamination", cont, "A", {"C"}, "", "AD=10,0", "", {0}},
      {"no AD", "contamination", cont, "A", {"C", "G"}, "POPAF=1,2", "", "", {0, 0}},
      // weak_evidence: one per TLOD value; none without TLOD or AD.
      {"no TLOD", "weak_evidence", {}, "A", {"C"}, "", "AD=10,5", "", {}},
      {"no AD", "weak_evidence", {}, "A", {"C"}, "TLOD=5", "", "", {}},
      // germline: POPAF 10 is scored, above 10 not, 0 is germline.
      {"POPAF above 10", "germline", {}, "A", {"C"}, "TLOD=9;POPAF=10.5", "AD=50,50:AF=0.5", "", {}},
      {"POPAF 0", "germline", {}, "A", {"C", "G"}, "TLOD=9,3;POPAF=0,6", "AD=50,40,10:AF=0.4,0.1", "", {1, 1}},
      {"equal largest TLODs", "germline", {}, "A", {"C", "G"}, "TLOD=9,9;POPAF=11,0", "AD=50,40,10:AF=0.4,0.1",
       "", {}},
      // normal_artifact: no normal, no NALOD; 0/0 in the normal takes NALOD's posterior.
      {"no normal", "normal_artifact", {}, "A", {"C"}, "TLOD=10;NALOD=1.5", "AD=90,10", "", {}},
      {"no NALOD", "normal_artifact", {}, "A", {"C"}, "TLOD=10", "AD=90,10", "AD=50,0", {}},
      {"0/0", "normal_artifact", {}, "A", {"C"}, "TLOD=10;NALOD=1.5", "AD=90,10", "AD=0,0", {nalod}},
      {"without MBQ 30", "normal_artifact", {}, "A", {"C"}, "TLOD=10;NALOD=1.5", "AD=90,10", "AD=27,3", {1}},
      {"1 of 50 at MBQ 30", "normal_artifact", {}, "A", {"C"}, "TLOD=10;NALOD=1.5;MBQ=30,30", "AD=90,10",
       "AD=49,1", {nalod}},
      {"first of equal TLODs", "normal_artifact", {}, "A", {"C", "G"}, "TLOD=10,10;NALOD=1.5,-3", "AD=80,10,10",
       "AD=50,0,9", {0, 0}},
      // slippage: one unit of a long enough repeat only.
      {"RPA 4,6", "slippage", {}, "A", {"AACAC"}, "RPA=4,6;RU=AC", "AD=20,0", "", {0}},
      {"RPA 3,4", "slippage", {}, "A", {"AAC"}, "RPA=3,4;RU=AC", "AD=20,0", "", {0}},
      {"RPA 3,4, shorter minimum", "slippage", {{"min_slippage_length", "6"}}, "A", {"AAC"}, "RPA=3,4;RU=AC",
       "AD=20,0", "", {posterior(somatic(0, 20) - std::log(1 - std::pow(0.9, 21)), prior(2))}},
      {"RPA without RU", "slippage", {}, "A", {"AAC"}, "RPA=4,5", "AD=20,0", "", {}},
      {"one RPA value", "slippage", {}, "A", {"AAC"}, "RPA=4;RU=AC", "AD=20,0", "", {0}},
      {"no tumor AD", "slippage", {}, "A", {"AAC", "AACAC"}, "RPA=4,5,6;RU=AC", "", "", {0, 0}},
      {"all alt reads", "slippage", {{"slippage_rate", "0"}}, "A", {"AAC"}, "RPA=4,5;RU=AC", "AD=0,20", "", {0}},
  };
  runCases(cases);

  // Without the homozygous hypothesis (AF below 0.9) the germline chance of
  // a nearly homozygous call is lower.
  SomaticClustering model(1e6);
  const auto germline = makeFilter("germline", {}, "", &model);
  // AD is the same in both records, so the difference comes from AF alone: 0.9 still admits the
  // homozygous hypothesis, 0.85 does not.
  const double hom = germline->predict(makeRecord("A", {"C"}, "TLOD=30;POPAF=0.1", "AD=10,90:AF=0.9"), {}, 0)[0];
  const double notHom = germline->predict(makeRecord("A", {"C"}, "TLOD=30;POPAF=0.1", "AD=10,90:AF=0.85"), {}, 0)[0];
  EXPECT_GT(hom, notHom);
  // POPAF exactly 10 (f = 1e-10) is still scored; no NLOD counts 0; a
  // segment holds the minor-allele fraction.
  EXPECT_EQ(germline->predict(makeRecord("A", {"C"}, "TLOD=9;POPAF=10", "AD=50,50:AF=0.5"), {}, 0).size(), 1u);
  // Both lists must be identical, which shows that an absent NLOD and an NLOD of 0 take the same
  // value.
  EXPECT_EQ(germline->predict(makeRecord("A", {"C"}, "TLOD=9;POPAF=2;NLOD=0", "AD=50,50:AF=0.5"), {}, 0),
            germline->predict(makeRecord("A", {"C"}, "TLOD=9;POPAF=2", "AD=50,50:AF=0.5"), {}, 0));
  // The rows are read as 0 to 99, 99 to 200 and 99 to 300, so the last two overlap and differ in
  // fraction.
  const std::string seg =
      writeTable("seg.tsv", "#<METADATA>SAMPLE=TUMOR\ncontig\tstart\tend\tminor_allele_fraction\nchr1\t1\t99\t0.1\n"
                            "chr1\t100\t200\t0.2\nchr1\t100\t300\t0.4\n");
  // Uses the same model as the filter without a table, so differing answers can only come from the
  // segments.
  const auto segmented = makeFilter("germline", {{"tumor_segments", seg}}, "", &model);
  const VCFRecord het = makeRecord("A", {"C"}, "TLOD=9;POPAF=2", "AD=80,20:AF=0.2");
  EXPECT_GT(segmented->predict(het, {}, 0)[0], germline->predict(het, {}, 0)[0]);  // 0.2 fits better than 0.5
  // Position 400 is past every segment. The filter must then fall back to what it does without a
  // table.
  const VCFRecord outside = makeRecord("A", {"C"}, "TLOD=9;POPAF=2", "AD=80,20:AF=0.2", 400);
  EXPECT_EQ(segmented->predict(outside, {}, 0), germline->predict(outside, {}, 0));
}

// Annotation lists of the wrong length must lead to an empty list and never to a read past their
// end.
TEST(TNModelFilters, ShortListsAndOddValues) {
  const TNFilterOptions cont = {{"contamination", writeTable("c02b.tsv", "sample\tcontamination\terror\nTUMOR\t0.02\t1\n")}};
  // TLOD 1,9 makes the second ALT the strongest, so index 1 is read in the per-ALT lists and index
  // 2 in AD. AD=10,5 ends at index 1, hence no opinion. For MBQ the first value is the one used:
  // quality 0 means an error rate of 1, so with -5,30 the 3 ALT reads of 30 prove nothing and
  // NALOD decides. At quality 200 the rate is 1e-20, and a single read of 50 is enough for 1.
  std::vector<ModelCase> cases = {
      // Lists shorter than the index read give nothing; nothing reads past them.
      {"AD short", "contamination", cont, "A", {"C", "G"}, "POPAF=1,1", "AD=10,5", "", {}},
      {"POPAF short", "contamination", cont, "A", {"C", "G"}, "POPAF=1", "AD=10,5,5", "", {}},
      {"AD short", "germline", {}, "A", {"C", "G"}, "TLOD=1,9;POPAF=1,1", "AD=10,5:AF=0.2,0.3", "", {}},
      {"POPAF short", "germline", {}, "A", {"C", "G"}, "TLOD=1,9;POPAF=1", "AD=10,5,5:AF=0.2,0.3", "", {}},
      {"NLOD short", "germline", {}, "A", {"C", "G"}, "TLOD=1,9;POPAF=1,1;NLOD=2", "AD=10,5,5:AF=0.2,0.3", "", {}},
      {"AF short", "germline", {}, "A", {"C", "G"}, "TLOD=1,9;POPAF=1,1", "AD=10,5,5:AF=0.2", "", {}},
      {"AD 0", "germline", {}, "A", {"C"}, "TLOD=9;POPAF=1", "AD=0,0:AF=0.2", "", {}},
      {"AD short", "normal_artifact", {}, "A", {"C", "G"}, "TLOD=1,9;NALOD=1,1", "AD=10,5,5", "AD=10,5", {}},
      {"NALOD short", "normal_artifact", {}, "A", {"C", "G"}, "TLOD=1,9;NALOD=1", "AD=10,5,5", "AD=10,5,5", {}},
      {"AD short", "weak_evidence", {}, "A", {"C", "G"}, "TLOD=1,9", "AD=10,5", "", {}},
      // "." is a missing value: a missing frequency for contamination, none
      // for germline; a "." in AD makes it missing.
      {"POPAF .", "contamination", cont, "A", {"C"}, "POPAF=.", "AD=90,10", "", {0}},
      {"POPAF .", "germline", {}, "A", {"C"}, "TLOD=9;POPAF=.", "AD=50,50:AF=0.5", "", {}},
      {"AD .", "weak_evidence", {}, "A", {"C"}, "TLOD=9", "AD=50,.", "", {}},
      {"TLOD .", "weak_evidence", {}, "A", {"C"}, "TLOD=.", "AD=50,5", "", {}},
      // Base qualities outside the table: 200 is a tiny error rate, -5 counts as 0.
      {"MBQ 200", "normal_artifact", {}, "A", {"C"}, "TLOD=10;NALOD=1.5;MBQ=200,200", "AD=90,10", "AD=49,1", {1}},
      {"MBQ -5", "normal_artifact", {}, "A", {"C"}, "TLOD=10;NALOD=1.5;MBQ=-5,30", "AD=90,10", "AD=27,3",
       {posterior(1.5 / kLog10E, std::log(0.1))}},
  };
  runCases(cases);
}

// Checks what each filter reports about itself, then the annotations, without running predict.
TEST(TNModelFilters, ScopeKindHeaderAndAnnotations) {
  struct Case {
    const char* key;
    // True if the filter judges the whole site, false if it judges each ALT.
    bool site;
    FilterErrorKind kind;
    const char* description;
    const char* info;  // the INFO line it adds, or null
  };
  const Case cases[] = {
      {"contamination", false, kNonSomaticError, "contamination", nullptr},
      {"weak_evidence", false, kWeakEvidenceError, "Mutation does not meet likelihood threshold", nullptr},
      {"germline", true, kNonSomaticError, "Evidence indicates this site is germline, not somatic", "GERMQ"},
      {"normal_artifact", true, kArtifactError, "artifact_in_normal", nullptr},
      {"slippage", true, kArtifactError, "Variant near filtered variant on same haplotype.", "STRQ"},
  };
  SomaticClustering model(1e6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto f = makeFilter(c.key, {}, kNormal, &model);
    EXPECT_EQ(f->errorKind(), c.kind);
    // A site filter must report nothing per allele; an allele filter must report something, as 0.7
    // is over the threshold 0.5.
    EXPECT_EQ(f->alleleFilters({0.7, 0.7}, 0.5).empty(), c.site);
    // A site filter passes on its probability of 0.7. An allele filter reports 1.0 for the site
    // here, where both ALTs are over the threshold.
    EXPECT_EQ(f->siteFilters({0.7, 0.7}, 0.5).at(c.key), c.site ? 0.7 : 1.0);
    VCFHeader header;
    f->addHeaderLines(header);
    size_t at = 0;
    const VCFHeaderEntry* e = header.findDefinition("FILTER", c.key, at);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->attributes[0], std::string("Description=\"") + c.description + "\"");
    // The INFO search has to begin at the top of the header again, not where the FILTER search
    // left off.
    at = 0;
    // For a null name the && stops before findDefinition is called, and both sides are false.
    EXPECT_EQ(c.info != nullptr, c.info && header.findDefinition("INFO", c.info, at) != nullptr);
  }
  // GERMQ: 93 for 0, 1 for 1, only with TLOD and POPAF; STRQ with RPA, also
  // without RU (an empty list: 93).
  const auto germline = makeFilter("germline", {}, "", &model);
  const auto slippage = makeFilter("slippage", {}, "", &model);
  struct Annotation {
    // Not owned: the two filters above must live as long as the table.
    const TNFilter* filter;
    const char* info;
    List probabilities;
    const char* key;
    std::vector<std::string> expected;  // empty: not written
  };
  // The value is -10 log10(p), kept between 1 and 93. 0.05 gives 13.01 and is written as 13, and
  // 0.3 gives 5.23, written as 5. p = 1 gives 0, raised to 1, and p = 0 has no finite value and is
  // written as 93.
  const Annotation annotations[] = {
      {germline.get(), "TLOD=9;POPAF=3", {0, 0}, "GERMQ", {"93"}},
      {germline.get(), "TLOD=9;POPAF=3", {1}, "GERMQ", {"1"}},
      {germline.get(), "TLOD=9;POPAF=3", {0.05}, "GERMQ", {"13"}},
      {germline.get(), "TLOD=9;POPAF=3", {1e-9}, "GERMQ", {"90"}},
      {germline.get(), "TLOD=9", {0.5}, "GERMQ", {}},
      {germline.get(), "POPAF=3", {0.5}, "GERMQ", {}},
      {slippage.get(), "RPA=4,5", {}, "STRQ", {"93"}},
      {slippage.get(), "RPA=4,5;RU=AC", {0.3}, "STRQ", {"5"}},
      {slippage.get(), "RU=AC", {0.3}, "STRQ", {}},
  };
  for (const Annotation& a : annotations) {
    SCOPED_TRACE(a.info);
    // A new record each time, since annotate writes into it and an earlier value would hide a
    // missing one.
    VCFRecord r = makeRecord("A", {"C"}, a.info);
    a.filter->annotate(r, a.probabilities, 0.5);
    auto it = r.info.find(a.key);
    // An absent key is turned into an empty vector, so "not written" compares like any other
    // expectation.
    EXPECT_EQ(it == r.info.end() ? std::vector<std::string>{} : it->second, a.expected);
  }
}

// Priors are looked up lazily and may be entered into the model during predict. The test shows
// where such an entry lands for a clone, after a merge and with a shared model.
TEST(TNModelFilters, ClonesOwnTheirModelAndHandBackPriors) {
  SomaticClustering model(1e6);
  for (const char* key : {"contamination", "weak_evidence", "germline", "normal_artifact", "slippage"}) {
    SCOPED_TRACE(key);
    const auto master = makeFilter(key, {}, kNormal, &model);
    std::unique_ptr<TNFilter> clone(master->clone());
    // The allele and site versions are separate template instances without a common type to cast
    // to here, so both casts are tried and one must succeed.
    auto* owned = dynamic_cast<ModelTNFilter<NamedTNFilter>*>(clone.get());
    auto* ownedSite = dynamic_cast<ModelTNFilter<SiteLevelTNFilter>*>(clone.get());
    ASSERT_TRUE(owned || ownedSite);
    SomaticClustering* copy = owned ? owned->model() : ownedSite->model();
    EXPECT_NE(copy, &model);
    EXPECT_TRUE(owned ? owned->ownsModel() : ownedSite->ownsModel());
  }
  // A clone's lookup of a new indel length enters its own priors; the
  // contamination and weak-evidence filters hand them back on merge.
  const auto weak = makeFilter("weak_evidence", {}, "", &model);
  std::unique_ptr<TNFilter> clone(weak->clone());
  // The ALT has 16 bases and the REF 1, so the lookup is for length 15.
  clone->predict(makeRecord("A", {"ACGTACGTACGTACGT"}, "TLOD=20", "AD=10,10"), {}, 0);
  // Checked before the merge: the entry must exist in the clone's copy only.
  EXPECT_EQ(model.logVariantPriors().count(15), 0u);
  weak->merge(*clone);
  // The merge brings in the clone's entry, whose value is the prior for a length the model did not
  // know.
  EXPECT_EQ(model.logVariantPriors().at(15), std::log(1e-7));
  // A shared model answers without entering anything.
  model.setShared(true);
  const auto germline = makeFilter("germline", {}, "", &model);
  // 20 bases against 1 is length 19, a length not used before, so an entry could only come from
  // this call.
  germline->predict(makeRecord("A", {"ACGTACGTACGTACGTACGT"}, "TLOD=20;POPAF=2", "AD=10,10:AF=0.5"), {}, 0);
  EXPECT_EQ(model.logVariantPriors().count(19), 0u);
}

// The tolerance is relative, so small tail probabilities are checked to the same number of digits
// as large ones.
TEST(TNModelFilters, BoostAgainstScipy) {
  for (const BinomialAtLeastRef& r : kBinomialAtLeast) {
    SCOPED_TRACE(std::to_string(r.e) + " of " + std::to_string(r.n) + " at " + std::to_string(r.p));
    EXPECT_NEAR(binomialAtLeast(r.e, r.n, r.p), r.value, 1e-12 * r.value);
  }
  for (const IncompleteBetaRef& r : kIncompleteBeta) {
    SCOPED_TRACE(std::to_string(r.a) + ", " + std::to_string(r.b) + " at " + std::to_string(r.x));
    EXPECT_NEAR(boost::math::ibeta(r.a, r.b, r.x), r.value, 1e-12 * r.value);
  }
}

}  // namespace
