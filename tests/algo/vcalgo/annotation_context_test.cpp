/*
 * Checks the variant type bits of a site, the two NaN markers for reads without a likelihood, and
 * the row layout of the read likelihood matrix. The type cases run through a parameterized test
 * that turns strings into Allele views.
 */
#include "algo/vcalgo/annotation_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The view points into s without copying, so the string must outlive the Allele; a temporary
// passed here would leave it dangling.
Allele view(const std::string& s) { return Allele{s.data(), static_cast<int32_t>(s.size()), 0}; }

struct TypeCase {
  std::string ref;
  std::vector<std::string> alts;  // "" is a dropped ALT
  int expected;
};

class VariantTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(VariantTypeTest, BitsOverAlts) {
  const TypeCase& c = GetParam();
  std::vector<Allele> alts;
  // An empty string becomes an Allele of length 0, the form of a dropped ALT.
  for (const std::string& a : c.alts) alts.push_back(view(a));
  EXPECT_EQ(getVariantType(view(c.ref), alts), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VariantTypeTest,
    ::testing::Values(TypeCase{"A", {"C"}, kVariantSnp}, TypeCase{"AC", {"GT"}, kVariantMnp},
                      TypeCase{"A", {"AT"}, kVariantIndel}, TypeCase{"AT", {"A"}, kVariantIndel},
                      TypeCase{"A", {"C", "AT"}, kVariantSnp | kVariantIndel},
                      // Equal to REF or dropped: nothing, so the site is non-variant.
                      TypeCase{"A", {"A", ""}, 0}, TypeCase{"A", {}, 0},
                      // A breakend is tested before the length rules.
                      TypeCase{"A", {"."}, kVariantBreakend}, TypeCase{"A", {"A."}, kVariantBreakend},
                      TypeCase{"A", {".A"}, kVariantBreakend},
                      TypeCase{"AC", {"A.", "GT"}, kVariantBreakend | kVariantMnp}));

TEST(AnnotationContextTest, ReadMarkersAreSignedQuietNaNs) {
  const double outside = readNotOverlappingMarker();
  const double excluded = readNotGenotypedMarker();
  EXPECT_TRUE(std::isnan(outside));
  EXPECT_TRUE(std::isnan(excluded));
  // NaN compares unequal even to itself, so == can't tell the markers apart; each predicate must
  // accept its own marker and refuse the other one.
  EXPECT_TRUE(isReadNotOverlapping(outside));
  EXPECT_FALSE(isReadNotGenotyped(outside));
  EXPECT_TRUE(isReadNotGenotyped(excluded));
  EXPECT_FALSE(isReadNotOverlapping(excluded));
  EXPECT_FALSE(isReadNotOverlapping(-1.5));
  EXPECT_FALSE(isReadNotGenotyped(-1.5));
}

TEST(AnnotationContextTest, ReadRowSpansAltsPlusRef) {
  const std::string a = "A", c = "C", g = "G";
  std::vector<Allele> alts = {view(c), view(g)};
  const double matrix[] = {0, -1, -2, -3, -4, -5};
  AnnotationContext ctx;
  ctx.alts = &alts;
  ctx.readLikelihoods = matrix;
  // Each row has one entry per ALT plus REF, here 3, so read 1 starts at matrix[3], which is -3,
  // and ends at -5.
  EXPECT_EQ(ctx.readRow(1)[0], -3);
  EXPECT_EQ(ctx.readRow(1)[2], -5);
}

}  // namespace
