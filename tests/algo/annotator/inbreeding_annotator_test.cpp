/*
 * Runs one annotator over a table of small cohorts and compares the site-wide inbreeding
 * coefficient, its per-ALT form and the excess-heterozygosity score. Each row carries a setup
 * function that uses call() to overwrite the samples of a ready-made Site, so the sample count in
 * the row must cover the indexes it uses. A single shared test body then annotates an empty
 * record. Results are compared as text, which makes the rounding, "nan" and "<absent>" part of
 * what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotator_test_util.h"

namespace annotator_test {
namespace {

// Values checked against data/make_reference_values.py's exact mid-p test.
// A sample called with certainty: genotype index `called` of `size` likelihoods.
void call(Site& site, size_t s, int ploidy, size_t size, size_t called, std::vector<int> counts) {
  SampleLikelihoods& sample = site.samples()[s];
  sample.ploidy = ploidy;
  // Against 0 for the called genotype, -30 leaves the others practically no weight.
  sample.likelihoods.assign(size, -30);
  sample.likelihoods[called] = 0;
  // Grows on demand, so samples can be set in any order.
  if (site.genotypeCounts.size() <= s) site.genotypeCounts.resize(s + 1);
  site.genotypeCounts[s] = std::move(counts);
}

// setup is a plain function pointer, so the lambdas in the table cannot capture anything. The name
// becomes part of the test name and must be made of letters and digits.
struct InbreedingCase {
  const char* name;
  std::vector<std::string> alts;
  int samples;
  void (*setup)(Site&);
  const char* inbreeding;
  const char* alleleSpecific;
  const char* excessHet;
};

class InbreedingCases : public ::testing::TestWithParam<InbreedingCase> {};

TEST_P(InbreedingCases, ValuesOfThePart) {
  const InbreedingCase& c = GetParam();
  Site site("A", c.alts, c.samples);
  c.setup(site);
  // All three IDs are enabled for each row, so "<absent>" means the annotator chose to write
  // nothing.
  auto a = makeAnnotator<InbreedingAnnotator>(kInbreedingDescriptors,
                                              {"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"});
  VCFRecord record;
  a->annotate(record, site.context());
  EXPECT_EQ(info(record, "InbreedingCoeff"), c.inbreeding);
  EXPECT_EQ(info(record, "AS_InbreedingCoeff"), c.alleleSpecific);
  EXPECT_EQ(info(record, "ExcessHet"), c.excessHet);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InbreedingCases,
    ::testing::Values(
        // 4 hom-REF, 4 het, 2 hom-ALT: p = 0.6, F = 1 - 4 / (2 * 10 * 0.24).
        InbreedingCase{"TenSamples", {"C"}, 10,
                       [](Site& s) {
                         // Samples 0 to 3 are 0/0, 4 to 7 are 0/1, and 8 and 9 are 1/1. REF has 12
                         // of 20 copies, hence p = 0.6, and 1 - 4 / 4.8 is 0.1667.
                         for (size_t i = 0; i < 10; ++i) {
                           const int alts = i < 4 ? 0 : i < 8 ? 1 : 2;
                           call(s, i, 2, 3, static_cast<size_t>(alts), {2 - alts, alts});
                         }
                       },
                       "0.1667", "0.1667", "1.4371"},
        InbreedingCase{"FewerThanTenSamples", {"C"}, 3,
                       [](Site& s) {
                         // With 3 copies of each allele in 3 samples, there can be 1 or 3 hets,
                         // with probabilities 0.6 and 0.4. The mid-p value takes half of the
                         // observed 0.4, and -10 * log10(0.2) is 6.9897.
                         for (size_t i = 0; i < 3; ++i) call(s, i, 2, 3, 1, {1, 1});
                       },
                       "<absent>", "<absent>", "6.9897"},
        // No het and no copy of the rarer allele: P = 0.5.
        InbreedingCase{"NoRareCopies", {"C"}, 2,
                       [](Site& s) {
                         call(s, 0, 2, 3, 0, {2, 0});
                         call(s, 1, 2, 3, 0, {2, 0});
                       },
                       "<absent>", "<absent>", "3.0103"},
        // Every used sample hom-REF with probability 1: p = 1, f = 0 and the
        // divisions are left unguarded (0 / 0).
        InbreedingCase{"AllHomRefTen", {"C"}, 10,
                       [](Site& s) {
                         for (size_t i = 0; i < 10; ++i) {
                           call(s, i, 2, 3, 0, {2, 0});
                           // Ten to the power -400 is below the smallest double and becomes
                           // exactly 0, whereas the -30 from call() would leave a tiny het weight
                           // and no 0 / 0.
                           s.samples()[i].likelihoods = {0, -400, -400};
                         }
                       },
                       "nan", "nan", "3.0103"},
        // Haploid and triploid samples take no part.
        InbreedingCase{"OnlyDiploidsCount", {"C"}, 3,
                       [](Site& s) {
                         // For one ALT a haploid has 2 genotypes and a triploid 4. Only the third
                         // sample, 1/1, is used, so there is again no het and no copy of the rarer
                         // allele.
                         call(s, 0, 1, 2, 1, {0, 1});
                         call(s, 1, 3, 4, 2, {1, 2});
                         call(s, 2, 2, 3, 2, {0, 2});
                       },
                       "<absent>", "<absent>", "3.0103"},
        InbreedingCase{"NoDiploidSample", {"C"}, 1, [](Site& s) { call(s, 0, 1, 2, 1, {0, 1}); }, "<absent>",
                       "<absent>", "<absent>"},
        InbreedingCase{"NonVariantSite", {"A"}, 10,
                       [](Site& s) {
                         // The ALT equals the REF, so nothing is written despite ten het calls.
                         for (size_t i = 0; i < 10; ++i) call(s, i, 2, 3, 1, {1, 1});
                       },
                       "<absent>", "<absent>", "<absent>"},
        // A 1/2 call counts as one certain hom-var sample: 0/0 x4, 0/1 x4, 1/2 x2.
        InbreedingCase{"HetBetweenTwoAlts", {"C", "G"}, 10,
                       [](Site& s) {
                         for (size_t i = 0; i < 8; ++i) {
                           const bool het = i >= 4;
                           call(s, i, 2, 6, het ? 1 : 0, {het ? 1 : 2, het ? 1 : 0, 0});
                         }
                         // Index 4 is 1/2 in the order 0/0, 0/1, 1/1, 0/2, 1/2, 2/2. Per allele
                         // these two samples are hets: C has 6 copies and 6 hets, 1 - 6 / 4.2 =
                         // -0.4286, and G has 2 and 2, 1 - 2 / 1.8 = -0.1111.
                         for (size_t i = 8; i < 10; ++i) call(s, i, 2, 6, 4, {0, 1, 1});
                       },
                       "0.1667", "-0.4286,-0.1111", "1.4371"},
        // A dropped ALT: its genotypes are left out and the site is biallelic.
        InbreedingCase{"DroppedAlt", {"", "C"}, 10,
                       [](Site& s) {
                         for (size_t i = 0; i < 10; ++i) {
                           const int alts = i < 4 ? 0 : i < 8 ? 1 : 2;
                           const size_t index[] = {0, 3, 5};  // 0/0, 0/2, 2/2
                           // Same cohort as TenSamples, shifted to the second ALT. The dropped one
                           // gets no value of its own, so the per-ALT field holds a single number.
                           call(s, i, 2, 6, index[alts], {2 - alts, 0, alts});
                         }
                       },
                       "0.1667", "0.1667", "1.4371"}),
    [](const ::testing::TestParamInfo<InbreedingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace annotator_test
