/*
 * Checks the INFO values that the allele count and genotype quality annotators write for one site.
 * Each table row sets up a Site through a callback, both annotators write into the same VCFRecord,
 * and the listed keys are compared as text. A last test enables only some ids and checks that
 * nothing else is written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "annotator_test_util.h"

namespace annotator_test {
namespace {

// setup runs before the annotators see the site. Only the keys in expected are compared, so a row
// may leave out values it is not about.
struct CountCase {
  const char* name;
  std::vector<std::string> alts;
  int samples;
  std::function<void(Site&)> setup;
  std::vector<std::pair<const char*, const char*>> expected;  // key, INFO value
};

class AlleleCountCases : public ::testing::TestWithParam<CountCase> {};

TEST_P(AlleleCountCases, WritesTheCountsOfThePart) {
  const CountCase& c = GetParam();
  Site site("A", c.alts, c.samples);
  c.setup(site);
  auto counts = makeAnnotator<AlleleCountAnnotator>(kAlleleCountDescriptors, {"AN", "AC", "AF", "MLEAC", "MLEAF"});
  auto gq = makeAnnotator<GQStatAnnotator>(kGQStatDescriptors, {"CCC", "NCC", "GQ_MEAN", "GQ_STDDEV"});
  VCFRecord record;
  counts->annotate(record, site.context());
  gq->annotate(record, site.context());
  for (const auto& [key, value] : c.expected) EXPECT_EQ(info(record, key), value) << key;
  // CCC is among the enabled ids, yet it has to stay absent in every row.
  EXPECT_EQ(info(record, "CCC"), "<absent>");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AlleleCountCases,
    ::testing::Values(
        CountCase{"HetAndHomAlt",
                  {"C"},
                  2,
                  [](Site& s) {
                    // One row per sample with allele counts, reference first: the total 1 + 1 + 0
                    // + 2 = 4 is AN, the second column 1 + 2 = 3 is AC, and AF is 3 / 4.
                    s.genotypeCounts = {{1, 1}, {0, 2}};
                    s.alleleCount.mleCounts = {3};
                    s.gqMean = 37.5;
                    // A NaN statistic is left out of the record instead of being printed.
                    s.gqStddev = std::nan("");
                  },
                  {{"AN", "4"}, {"AC", "3"}, {"AF", "0.75"}, {"MLEAC", "3"}, {"MLEAF", "0.75"}, {"NCC", "0"},
                   {"GQ_MEAN", "37.50"}, {"GQ_STDDEV", "<absent>"}}},
        CountCase{"NoSampleHasData",
                  {"C"},
                  3,
                  [](Site& s) {
                    // Samples without likelihoods count as having no call data, so NCC is 3.
                    for (auto& sample : s.samples()) sample.likelihoods.clear();
                    s.genotypeCounts = {{}, {}, {}};
                    s.alleleCount.mleCounts = {0};
                    s.gqMean = s.gqStddev = std::nan("");
                  },
                  {{"AN", "<absent>"}, {"AC", "<absent>"}, {"MLEAF", "<absent>"}, {"NCC", "3"},
                   {"GQ_MEAN", "<absent>"}}},
        CountCase{"MleAboveAnCapsTheFrequency",
                  {"C"},
                  1,
                  [](Site& s) {
                    s.genotypeCounts = {{0, 2}};
                    // The MLE count 3 exceeds AN = 2; MLEAC keeps 3, while 3 / 2 is capped at 1
                    // for MLEAF.
                    s.alleleCount.mleCounts = {3};
                    s.gqMean = 10;
                    s.gqStddev = 2.345;
                  },
                  {{"MLEAC", "3"}, {"MLEAF", "1"}, {"GQ_STDDEV", "2.35"}}},
        CountCase{"DroppedAltBetweenKeptOnes",
                  {"C", "", "T"},
                  2,
                  [](Site& s) {
                    // Four alleles, counting the empty one, make 4 * 5 / 2 = 10 diploid genotypes.
                    for (auto& sample : s.samples()) sample.likelihoods.assign(10, -1);
                    // Index 2 belongs to the empty ALT, whose column is skipped in every list,
                    // including its MLE count of 5.
                    s.genotypeCounts = {{1, 1, 0, 0}, {0, 0, 0, 2}};
                    s.alleleCount.mleCounts = {1, 5, 2};
                  },
                  {{"AN", "4"}, {"AC", "1,2"}, {"AF", "0.25,0.5"}, {"MLEAC", "1,2"}, {"MLEAF", "0.25,0.5"}}},
        CountCase{"ThreeSignificantDigits",
                  {"C"},
                  3,
                  [](Site& s) {
                    // One of 6 alleles is 0.1666..., written as 0.167.
                    s.genotypeCounts = {{1, 1}, {2, 0}, {2, 0}};
                    s.alleleCount.mleCounts = {1};
                  },
                  {{"AN", "6"}, {"AC", "1"}, {"AF", "0.167"}, {"MLEAF", "0.167"}}},
        CountCase{"NoAlt", {}, 1, [](Site& s) { s.genotypeCounts = {{2}}; }, {{"AN", "<absent>"}, {"NCC", "0"}}}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(AlleleCountAnnotatorTest, DisabledIdsAreSkippedAndTheOthersWritten) {
  Site site("A", {"C"}, 1);
  site.genotypeCounts = {{1, 1}};
  site.alleleCount.mleCounts = {1};
  auto a = makeAnnotator<AlleleCountAnnotator>(kAlleleCountDescriptors, {"AC", "AN"});
  VCFRecord record;
  a->annotate(record, site.context());
  EXPECT_EQ(info(record, "AC"), "1");
  EXPECT_EQ(info(record, "AN"), "2");
  // The size shows that AF, MLEAC and MLEAF were not written under any value.
  EXPECT_EQ(record.info.size(), 2u);
}

}  // namespace
}  // namespace annotator_test
