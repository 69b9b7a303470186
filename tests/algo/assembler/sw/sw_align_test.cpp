/*
 * Checks the align front end against a plain engine run over the same untrimmed pair. Most tests
 * build a reference and an alternate, align them with both, and compare CIGAR, score and offset;
 * the trimming cases use fixed CIGAR texts instead. The overload taking a mode pointer is held
 * against SWEngineOrig on random pairs, together with its ambiguity flags. A result needs a CIGAR
 * vector attached before it is passed to an aligner.
 */
#include "algo/assembler/sw/sw_align.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/assembler/sw/sw_engine_orig.h"
#include "sw_test_util.h"

namespace {

using namespace SMITHWATERMAN;

// Match, mismatch, gap open and gap extend, in that order. The first base of a gap pays the open
// cost and later ones the extend cost, so a gap of 3 costs -260 - 2 * 11 = -282.
const SWParameters kHaplotypeBlock{200, -150, -260, -11};
const std::string kPad = "NNNNNNNNNN";

struct Aligned {
  std::vector<uint32_t> cigar;
  SWResult r;
  // Attaches this object's own vector. Copying the object copies the pointer unchanged, so text()
  // reads the member vector and not r.cigar.
  Aligned() { r.cigar = &cigar; }
  std::string text() const { return cigarToString(cigar); }
};

Aligned frontEnd(const SWAlignOptions& o, const std::string& ref, const std::string& alt) {
  Aligned run;
  align(o, run.r, ref.data(), static_cast<int32_t>(ref.size()), alt.data(),
        static_cast<int32_t>(alt.size()), kHaplotypeBlock);
  return run;
}

Aligned engine(const std::string& ref, const std::string& alt, int mode) {
  Aligned run;
  create()->calculateMatrix(run.r, ref.data(), static_cast<int32_t>(ref.size()), alt.data(),
                            static_cast<int32_t>(alt.size()), kHaplotypeBlock, mode);
  return run;
}

TEST(SWAlign, TrimmingCases) {
  struct Case {
    const char* what;
    std::string ref, alt;
    uint8_t trimByLength;
    const char* cigar;
    int ambiguousIndel;
  };
  const std::string core = "ACGTACGT";
  // The two insertions differ in how prefix and suffix meet. With G, the common prefix of 14 and
  // common suffix of 14 fill the 28 reference bases exactly, which fixes the place. With T the
  // suffix is 15, the two overlap by one, and the leftmost place, 13M1I15M, is expected with the
  // flag set.
  const Case cases[] = {
      {"identical padded", kPad + core + kPad, kPad + core + kPad, 0, "28M", 0},
      {"insertion of G, fixed place", kPad + core + kPad, kPad + "ACGTG" + "ACGT" + kPad, 0,
       "14M1I14M", 0},
      {"insertion of T, could move right", kPad + core + kPad, kPad + "ACGTT" + "ACGT" + kPad, 0,
       "13M1I15M", 1},
      {"deletion of C", kPad + core + kPad, kPad + "ACGTAGT" + kPad, 0, "15M1D12M", 0},
      {"alternate is a prefix", kPad + core + kPad, kPad + "ACG", 0, "13M", 0},
      {"reference is a prefix", kPad + "AC", kPad + core, 0, "12M6I", 0},
      {"reference is a prefix, shiftable", kPad + "AC", kPad + "ACC", 0, "12M1I", 1},
      {"substitution in the middle", kPad + core + kPad, kPad + "ACTTACGT" + kPad, 0, "28M", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SWAlignOptions o;
    o.trim_by_length_difference = c.trimByLength;
    const Aligned run = frontEnd(o, c.ref, c.alt);
    EXPECT_EQ(run.text(), c.cigar);
    EXPECT_EQ(run.r.ambiguous_indel, c.ambiguousIndel);
    EXPECT_EQ(run.r.alignment_offset, 0);
  }
}

TEST(SWAlign, MiddleScoreAddsTheTrimmedMatches) {
  // The pair shares 13 leading and 15 trailing bases, which leaves TA against AAC in the middle.
  // The 28 outer matches are worth 5600 and the middle -150 + 200 - 260 = -210, so a score that
  // left out the outer part would not equal the engine's.
  const std::string ref = kPad + "ACGTACGTAC" + kPad;
  const std::string alt = kPad + "ACGAACCGTAC" + kPad;
  const Aligned run = frontEnd(SWAlignOptions{}, ref, alt);
  const Aligned whole = engine(ref, alt, SW_MODE_GLOBAL);
  EXPECT_EQ(run.text(), whole.text());
  EXPECT_EQ(run.r.score, whole.r.score);
}

TEST(SWAlign, UnpaddedReferenceIsAlignedWhole) {
  // The first bases differ, so there is no common prefix. The alternate fits at offset 2 with one
  // mismatch: 7 * 200 - 150 = 1250.
  const std::string ref = "TTACGTACGTAA", alt = "ACGAACGT";
  const Aligned run = frontEnd(SWAlignOptions{}, ref, alt);
  const Aligned whole = engine(ref, alt, SW_MODE_CLIP);
  EXPECT_EQ(run.text(), whole.text());
  EXPECT_EQ(run.r.score, whole.r.score);
  EXPECT_EQ(run.r.alignment_offset, whole.r.alignment_offset);
}

TEST(SWAlign, LeadingGapModeAlignsTheRemainder) {
  // Mode 2 never trims a suffix: after the common prefix the rest is aligned
  // in mode 2 and the prefix's matches are added to its score.
  SWAlignOptions o;
  o.mode = SW_MODE_LEADING_GAP;
  // Seven leading bases, ACGTACG, are shared, and so are the last three, GCA, which must stay in
  // the part that is aligned.
  const std::string ref = "ACGTACGTTTGCA", alt = "ACGTACGAAGCA";
  const Aligned run = frontEnd(o, ref, alt);
  const Aligned whole = engine(ref, alt, SW_MODE_LEADING_GAP);
  EXPECT_EQ(run.text(), whole.text());
  EXPECT_EQ(run.r.score, whole.r.score);
}

TEST(SWAlign, AmbiguousMiddleIsRealignedWhole) {
  const std::string ref = kPad + "ACGTACGTAC" + kPad;
  const std::string alt = kPad + "ACGAACCGTAC" + kPad;
  SWAlignOptions o;
  o.tie_flags[0] = 1;
  const Aligned flagged = frontEnd(o, ref, alt);
  EXPECT_EQ(flagged.r.ambiguous_path, 1);  // the middle holds an insertion
  // The tie flag stays set, so the same insertion is met again; this time the result must be that
  // of a clip-mode run, with the path flag cleared.
  o.realign_ambiguous = 1;
  const Aligned redone = frontEnd(o, ref, alt);
  const Aligned whole = engine(ref, alt, SW_MODE_CLIP);
  EXPECT_EQ(redone.text(), whole.text());
  EXPECT_EQ(redone.r.score, whole.r.score);
  EXPECT_EQ(redone.r.alignment_offset, whole.r.alignment_offset);
  EXPECT_EQ(redone.r.ambiguous_path, 0);
}

TEST(SWAlign, TieAlignerEqualsTwoMatrixEngine) {
  std::mt19937 rng(42);
  SWEngineOrig orig;
  for (int n = 0; n < 3000; ++n) {
    const std::string ref = swtest::randomBases(rng, 1 + rng() % 40);
    const std::string alt =
        rng() % 2 ? swtest::randomBases(rng, 1 + rng() % 40) : swtest::mutate(rng, ref, 60);
    const int32_t mode = static_cast<int32_t>(rng() % 4);
    Aligned t, e;
    align(&mode, t.r, ref.data(), static_cast<int32_t>(ref.size()), alt.data(),
          static_cast<int32_t>(alt.size()), kHaplotypeBlock);
    orig.calculateMatrix(e.r, ref.data(), static_cast<int32_t>(ref.size()), alt.data(),
                         static_cast<int32_t>(alt.size()), kHaplotypeBlock, mode);
    ASSERT_EQ(t.text(), e.text()) << ref << " " << alt << " mode " << mode;
    ASSERT_EQ(t.r.score, e.r.score);
    ASSERT_EQ(t.r.alignment_offset, e.r.alignment_offset);
    EXPECT_EQ(t.r.ambiguous_gap, 0);
    // An insertion inside the alignment is a traced step; a leading one is
    // the border's.
    bool innerInsertion = false;
    // The low four bits of an element are the operation, 1 for an insertion, and the rest its
    // length. Starting at 1 skips a leading insertion.
    for (size_t k = 1; k < t.cigar.size(); ++k) innerInsertion |= (t.cigar[k] & 0xf) == 1;
    if (innerInsertion) {
      EXPECT_EQ(t.r.ambiguous_path, 1) << ref << " " << alt << " " << t.text();
    }
  }
}

TEST(SWAlign, TieAlignerDecodesLongGaps) {
  std::mt19937 rng(8);
  const std::string a = swtest::randomBases(rng, 300), b = swtest::randomBases(rng, 300);
  // The lengths lie on both sides of 1000. Global mode forces the gap, and swapping the two
  // sequences turns the deletion into an insertion. Even the longest costs 260 + 2099 * 11 =
  // 23349, far less than the 120000 from 600 flanking matches.
  for (int gap : {999, 1000, 1500, 2100}) {
    const std::string mid = swtest::randomBases(rng, gap);
    const int32_t mode = SW_MODE_GLOBAL;
    Aligned del, ins;
    const std::string longer = a + mid + b, shorter = a + b;
    align(&mode, del.r, longer.data(), static_cast<int32_t>(longer.size()), shorter.data(),
          static_cast<int32_t>(shorter.size()), kHaplotypeBlock);
    align(&mode, ins.r, shorter.data(), static_cast<int32_t>(shorter.size()), longer.data(),
          static_cast<int32_t>(longer.size()), kHaplotypeBlock);
    SCOPED_TRACE(gap);
    const Aligned plain = engine(longer, shorter, mode);
    EXPECT_EQ(del.text(), plain.text());
    EXPECT_NE(del.text().find(std::to_string(gap) + "D"), std::string::npos) << del.text();
    EXPECT_NE(ins.text().find(std::to_string(gap) + "I"), std::string::npos) << ins.text();
    EXPECT_EQ(del.r.ambiguous_gap, 0);
    EXPECT_EQ(ins.r.ambiguous_gap, 0);
    EXPECT_EQ(ins.r.ambiguous_path, 1);
  }
}

using SWAlignDeathTest = ::testing::Test;

TEST_F(SWAlignDeathTest, RefusesMatrixAndEmptySequences) {
  // Thread-safe style runs each death statement in a freshly started process. The patterns match
  // the text of the failed assertion, so asserts must be compiled in.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int32_t matrix[25] = {};
  const SWParameters withMatrix{0, 0, -8, -2, matrix, nullptr, nullptr, 5};
  std::vector<uint32_t> cigar;
  SWResult r;
  r.cigar = &cigar;
  SWAlignOptions o;
  EXPECT_DEATH(align(o, r, "ACGT", 4, "ACGT", 4, withMatrix), "!param.w_matrix");
  EXPECT_DEATH(align(o, r, "ACGT", 4, "ACGT", 0, kHaplotypeBlock), "alt_len > 0");
  const int32_t mode = 0;
  EXPECT_DEATH(align(&mode, r, "ACGT", 0, "ACGT", 4, kHaplotypeBlock), "ref_len > 0");
}

}  // namespace
