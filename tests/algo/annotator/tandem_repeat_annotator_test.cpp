/*
 * Runs two annotators that read the reference bases at a site through tables of cases. Each case
 * builds a Site, creates the annotator for the keys under test, annotates an empty VCFRecord and
 * compares the INFO text. The repeat cases vary the alleles and the reference after the site,
 * while the GC cases vary only the reference bases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotator_test_util.h"

namespace annotator_test {
namespace {

struct RepeatCase {
  const char* name;
  const char* window;  // reference from the site's padding base on
  std::string ref;
  std::vector<std::string> alts;
  const char* ru;  // nullptr: nothing written
  const char* rpa;
};

class TandemRepeatCases : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(TandemRepeatCases, UnitAndCounts) {
  const RepeatCase& c = GetParam();
  Site site(c.ref, c.alts);
  // The window's first base has to land on pos, at index 52 - 50 = 2, right behind the two G's, so
  // these three settings change together. In the Deletion case CA then follows the T three times
  // and loses one copy, hence 3,2.
  site.refStart = 50;
  site.pos = 52;
  site.refBases = {'G', 'G'};
  for (const char* b = c.window; *b; ++b) site.refBases.push_back(*b);
  auto a = makeAnnotator<TandemRepeatAnnotator>(kTandemRepeatDescriptors, {"RU", "STR", "RPA"});
  VCFRecord record;
  a->annotate(record, site.context());
  // The null ru and rpa must not reach the comparisons below, which would read them as C strings.
  if (!c.ru) {
    EXPECT_TRUE(record.info.empty());
    return;
  }
  EXPECT_EQ(info(record, "RU"), c.ru);
  EXPECT_EQ(info(record, "STR"), "<flag>");
  EXPECT_EQ(info(record, "RPA"), c.rpa);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TandemRepeatCases,
    ::testing::Values(RepeatCase{"Deletion", "TCACACAG", "TCA", {"T"}, "CA", "3,2"},
                      RepeatCase{"Insertion", "TCACAG", "T", {"TCA"}, "CA", "2,3"},
                      RepeatCase{"UnitNotInReference", "TGGG", "T", {"TCA"}, nullptr, nullptr},
                      RepeatCase{"SnpAltStopsEverything", "TCACAG", "T", {"C", "TCA"}, nullptr, nullptr},
                      RepeatCase{"EvenEventHalves", "TACACACG", "T", {"TACAC"}, "AC", "3,5"},
                      RepeatCase{"OddEventIsItsOwnUnit", "TACAACAG", "T", {"TACA"}, "ACA", "2,3"},
                      RepeatCase{"DroppedAltSkipped", "TCACAG", "T", {"", "TCA"}, "CA", "2,3"},
                      // No kept ALT: nothing, not an empty unit with a zero count.
                      RepeatCase{"NoKeptAlt", "TCACAG", "T", {""}, nullptr, nullptr},
                      RepeatCase{"NoAlt", "TCACAG", "T", {}, nullptr, nullptr},
                      // The window ends right after the site.
                      RepeatCase{"WindowEndsAtSite", "T", "T", {"TCA"}, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

TEST(GCContentAnnotatorTest, UpperCaseBasesOfTheWindow) {
  struct Case {
    std::string window;
    const char* gc;
  };
  // 20 C, 20 G and 60 A, of which 30 become T, so G and C make up 40 of 100 bases.
  std::string forty = std::string(40, 'G').replace(0, 20, std::string(20, 'C')) + std::string(60, 'A');
  forty.replace(50, 30, std::string(30, 'T'));
  // Lower-case bases and N stay out of both counts: with cgcgNN counted the result would not stay
  // at 40/100. An empty window gives 0.00 instead of a division by zero.
  const Case cases[] = {{forty, "40.00"}, {forty + "cgcgNN", "40.00"}, {"", "0.00"}, {"AT", "0.00"},
                        {"GC", "100.00"}, {"GAT", "33.33"}};
  for (const Case& c : cases) {
    Site site("A", {"C"});
    site.refBases.assign(c.window.begin(), c.window.end());
    auto a = makeAnnotator<GCContentAnnotator>(kGCContentDescriptors, {"GC"});
    VCFRecord record;
    a->annotate(record, site.context());
    EXPECT_EQ(info(record, "GC"), c.gc) << c.window;
  }
}

}  // namespace
}  // namespace annotator_test
