/*
 * Runs a table of given variants through normaliseGivenRecord against a 20-base reference and
 * checks the returned status and, for kept records, the rewritten position and alleles. The
 * function edits the record in place and sees the reference only through the refBase callback, so
 * the expected values follow from kRef.
 */
#include "algo/onco/core/somatic_given.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 1-based positions 1..20 of a small reference.
const std::string kRef = "GCAAAAATCTCTCGTTACGA";

// Takes 0-based positions and gives 0 outside 0..19, so a two-base REF at 19 runs onto position
// 20, which holds no base.
char refBase(int64_t p) { return p >= 0 && p < static_cast<int64_t>(kRef.size()) ? kRef[static_cast<size_t>(p)] : 0; }

struct Case {
  const char* name;
  int32_t pos;  // 0-based, as given
  const char* ref;
  const char* alt;
  GivenNormalisation status;
  // 0-based like pos; deleting one A of the run at 2..6 is anchored on the C before it, so AA>A at
  // 5 becomes CA>C at 1.
  int32_t wantPos;
  const char* wantRef;
  const char* wantAlt;
};

TEST(SomaticGiven, NormalisesAsBcftoolsNormWrites) {
  const Case cases[] = {
      {"snp kept", 7, "T", "G", GivenNormalisation::kKept, 7, "T", "G"},
      {"lower case", 7, "t", "g", GivenNormalisation::kKept, 7, "T", "G"},
      {"padded snp trimmed", 7, "TC", "GC", GivenNormalisation::kKept, 7, "T", "G"},
      {"deletion at the right of its run", 5, "AA", "A", GivenNormalisation::kKept, 1, "CA", "C"},
      {"deletion left-aligned already", 1, "CA", "C", GivenNormalisation::kKept, 1, "CA", "C"},
      {"insertion into a run", 6, "a", "aa", GivenNormalisation::kKept, 1, "C", "CA"},
      {"dinucleotide repeat deletion", 10, "CTC", "C", GivenNormalisation::kKept, 6, "ATC", "A"},
      {"deletion with extra context", 4, "AAAT", "AAT", GivenNormalisation::kKept, 1, "CA", "C"},
      {"ALT equal to REF", 7, "TC", "TC", GivenNormalisation::kNoVariant, 7, "TC", "TC"},
      {"REF not the reference", 7, "G", "T", GivenNormalisation::kRefMismatch, 7, "G", "T"},
      {"REF past the contig", 19, "AC", "A", GivenNormalisation::kRefMismatch, 19, "AC", "A"},
      {"no ALT", 7, "T", ".", GivenNormalisation::kKept, 7, "T", "."},
      {"multi-allelic: upper case, ALT=REF dropped", 7, "T", "g,t,c", GivenNormalisation::kKept, 7, "T", "G,C"},
      {"symbolic kept as written", 7, "T", "<DEL>", GivenNormalisation::kKept, 7, "T", "<DEL>"},
      {"deletion at the contig's start", 1, "CA", "C", GivenNormalisation::kKept, 1, "CA", "C"},
      {"insertion before the first base", 0, "G", "GG", GivenNormalisation::kKept, 0, "G", "GG"},
  };
  for (const Case& c : cases) {
    GivenRecord r;
    r.pos = c.pos;
    r.ref = c.ref;
    r.alt = c.alt;
    EXPECT_EQ(normaliseGivenRecord(r, refBase), c.status) << c.name;
    // For other statuses only the status is checked; their want columns are not compared.
    if (c.status != GivenNormalisation::kKept) continue;
    EXPECT_EQ(r.pos, c.wantPos) << c.name;
    EXPECT_EQ(r.ref, c.wantRef) << c.name;
    EXPECT_EQ(r.alt, c.wantAlt) << c.name;
  }
}

}  // namespace
