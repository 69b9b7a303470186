#include "algo/sv/sv_junction_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/sv/sv_base_code.h"
#include "tests/algo/sv/sv_match_twins.h"

namespace sv {
namespace {

using svtwin::randomBases;

char otherBase(std::mt19937& rng, char c) {
  char o;
  do o = "ACGT"[rng() % 4];
  while (o == c);
  return o;
}

// Positions of the k-mer at text[from] in text, highest first.
KmerIndex seedIndex(const std::string& r, const std::string& kmer) {
  KmerIndex index;
  if (kmer.empty()) return index;
  std::vector<uint32_t>& hits = index[svtwin::kmerCode(kmer, 0, static_cast<uint32_t>(kmer.size()))];
  for (size_t n = r.size() >= kmer.size() ? r.size() - kmer.size() + 1 : 0; n-- > 0;) {
    if (r.compare(n, kmer.size(), kmer) == 0) hits.push_back(static_cast<uint32_t>(n));
  }
  return index;
}

TEST(SvMatchRuns, StopAtTheFirstDifferenceEitherWay) {
  // Y is X with base 40 changed; X starts 7 bases into its words.
  std::mt19937 rng(3);
  const std::string x = randomBases(rng, 70);
  std::string y = x;
  y[40] = otherBase(rng, y[40]);
  const auto px = svtwin::packText(x, 7), py = svtwin::packText(y);
  struct Case {
    int32_t x, y, n, forward;
  };
  const Case cases[] = {
      {0, 0, 70, 40},   {0, 0, 0, 0},   {0, 0, -3, 0},  {41, 41, 29, 29}, {10, 10, 30, 30},
      {10, 10, 31, 30}, {69, 69, 1, 1}, {39, 39, 1, 1}, {40, 40, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forwardMatchRun(px.get(), 7, c.x, py.get(), c.y, c.n), c.forward) << c.x << " " << c.n;
  }
  // Backward from the last base: 29 equal bases (69..41), then base 40.
  EXPECT_EQ(backwardMatchRun(px.get(), 7, 69, py.get(), 69, 70), 29);
  EXPECT_EQ(backwardMatchRun(px.get(), 7, 39, py.get(), 39, 40), 40);
  EXPECT_EQ(backwardMatchRun(px.get(), 7, 40, py.get(), 40, 41), 0);
  EXPECT_EQ(backwardMatchRun(px.get(), 7, 69, py.get(), 69, 0), 0);
  EXPECT_EQ(backwardMatchRun(px.get(), 7, 69, py.get(), 69, 29), 29);
}

TEST(SvCheckPartialMatch2, WorkedExamples) {
  std::mt19937 rng(9);
  const std::string x = randomBases(rng, 40);
  std::string mutated = x;
  mutated[30] = otherBase(rng, mutated[30]);
  const auto px = svtwin::packText(x), py = svtwin::packText(x), pm = svtwin::packText(mutated);

  // Identical: the whole overlap agrees.
  PartialMatch m = checkPartialMatch2(px.get(), 40, 0, py.get(), 40, 0, 32, 20, 20, 5);
  EXPECT_FALSE(m.mismatch);
  EXPECT_EQ(m.fwd, 20);
  EXPECT_EQ(m.bwd, 20);
  EXPECT_EQ(m.overlap, 40);

  // One differing base at X position 30: fwd 10, backward run 20.
  struct Case {
    int32_t h, minOverlap;
    bool mismatch;
  };
  const Case cases[] = {{10, 31, false}, {5, 31, false}, {10, 32, true}, {11, 31, true}, {11, 20, true}};
  for (const Case& c : cases) {
    m = checkPartialMatch2(pm.get(), 40, 0, py.get(), 40, 0, c.minOverlap, 20, 20, c.h);
    EXPECT_EQ(m.mismatch, c.mismatch) << "h " << c.h << " minOverlap " << c.minOverlap;
    EXPECT_EQ(m.fwd, 10);
    EXPECT_EQ(m.bwd, c.h > 10 ? 0 : 21);  // h 11 refuses before the backward run
  }

  // d = 5: startX 5, startY 0, overlap 35 < 36, refused before any base.
  m = checkPartialMatch2(px.get(), 40, 0, py.get(), 40, 5, 36, 20, 20, 5);
  EXPECT_TRUE(m.mismatch);
  EXPECT_EQ(m.startX, 5);
  EXPECT_EQ(m.startY, 0);
  EXPECT_EQ(m.overlap, 35);
  EXPECT_EQ(m.fwd, 0);

  // Overlaps shorter than a word are matched the same way.
  const auto ps = svtwin::packText(x.substr(0, 20));
  m = checkPartialMatch2(ps.get(), 20, 0, ps.get(), 20, 0, 10, 8, 8, 3);
  EXPECT_FALSE(m.mismatch);
  EXPECT_EQ(m.fwd, 12);
  EXPECT_EQ(m.bwd, 8);
}

// R holds a seed at 50 (and, in the second case, also at 20); Y's seed starts
// at seedOffset 30 and Y agrees with R around the hit at 50.
struct SeedScene {
  std::string r, y;
  int32_t seedOffset = 30, k = 12;
  uint64_t seedCode = 0;
  KmerIndex index;
  svtwin::PackedText packedR() const { return svtwin::packReverseBuffer(r); }
};

SeedScene seedScene(bool twice) {
  std::mt19937 rng(21);
  SeedScene s;
  s.r = randomBases(rng, 120);
  s.y = s.r.substr(50 - s.seedOffset, 90);  // Y base j is R base j + 20
  if (twice) s.r.replace(20, s.k, s.r.substr(50, s.k));
  s.seedCode = svtwin::kmerCode(s.y, s.seedOffset, s.k);
  s.index = seedIndex(s.r, s.y.substr(s.seedOffset, s.k));
  return s;
}

TEST(SvSeedJunctionMatch, NegativeShiftMovesThePosition) {
  const SeedScene s = seedScene(false);
  const auto pr = s.packedR();
  const auto py = svtwin::packText(s.y);
  // shift = k/2 - anchorLen + x = 6 - 59 + 50 = -3.
  for (const auto& [side, moved] : {std::pair{'L', 103}, std::pair{'R', 97}}) {
    int32_t position = 100;
    SeedMatch m;
    seedJunctionMatch(pr.get(), 120, py.get(), 90, s.seedCode, s.index, s.seedOffset, s.k, 40, 59, 10, side, position,
                      m);
    ASSERT_FALSE(m.mismatch);
    EXPECT_EQ(m.shift, -3);
    EXPECT_EQ(position, moved) << side;
    EXPECT_EQ(m.startR, 20);
    EXPECT_EQ(m.startY, 0);
    EXPECT_EQ(m.back, 36);  // 30 bases before the seed and half of it
    EXPECT_EQ(m.fwd, 54);   // up to Y's end: 90 - 30 - 6
    EXPECT_EQ(m.total, 90);
  }

  // Side 'R' near the contig start: the junction point moves forward by
  // fwd - slack bases.
  int32_t position = 2;
  SeedMatch m;
  seedJunctionMatch(pr.get(), 120, py.get(), 90, s.seedCode, s.index, s.seedOffset, s.k, 40, 59, 10, 'R', position, m);
  ASSERT_FALSE(m.mismatch);
  EXPECT_EQ(m.shift, -3 + 44);
  EXPECT_EQ(m.back, 36 + 44);
  EXPECT_EQ(m.fwd, 10);
  EXPECT_EQ(position, 2 + 41);
}

TEST(SvSeedJunctionMatch, HigherHitFirstAndRefusals) {
  const SeedScene s = seedScene(true);
  const auto pr = s.packedR();
  const auto py = svtwin::packText(s.y);
  ASSERT_EQ(s.index.begin()->second, (std::vector<uint32_t>{50, 20}));
  int32_t position = 100;
  SeedMatch m;
  seedJunctionMatch(pr.get(), 120, py.get(), 90, s.seedCode, s.index, s.seedOffset, s.k, 40, 20, 10, 'L', position, m);
  ASSERT_FALSE(m.mismatch);
  EXPECT_EQ(m.shift, 6 - 20 + 50);
  EXPECT_EQ(position, 100);  // shifts from 0 up leave the position

  // Both hits pass with the lowest demands: the higher still wins.
  seedJunctionMatch(pr.get(), 120, py.get(), 90, s.seedCode, s.index, s.seedOffset, s.k, 0, 20, 0, 'L', position, m);
  EXPECT_EQ(m.shift, 6 - 20 + 50);

  // The hit at 50 is refused when too little agrees backward; the hit at 20
  // has no partner and fails too. Values of the last try stay.
  std::mt19937 rng(1);
  std::string y = s.y;
  y[s.seedOffset - 1] = otherBase(rng, y[s.seedOffset - 1]);
  const auto pyCut = svtwin::packText(y);
  m = SeedMatch{};
  m.shift = 60;
  seedJunctionMatch(pr.get(), 120, pyCut.get(), 90, s.seedCode, s.index, s.seedOffset, s.k, 40, 20, 10, 'L', position,
                    m);
  EXPECT_TRUE(m.mismatch);
  EXPECT_EQ(m.shift, 6 - 20 + 20);

  // Refused up front: minTotal above Y's length, an empty index, an absent
  // seed. The caller's initial values stay.
  const KmerIndex empty;
  for (int caseNo = 0; caseNo < 3; ++caseNo) {
    m = SeedMatch{};
    m.shift = 60;
    seedJunctionMatch(pr.get(), 120, py.get(), 90, caseNo == 2 ? s.seedCode + 1 : s.seedCode,
                      caseNo == 1 ? empty : s.index, s.seedOffset, s.k, caseNo == 0 ? 91 : 40, 20, 10, 'L', position,
                      m);
    EXPECT_TRUE(m.mismatch) << caseNo;
    EXPECT_EQ(m.shift, 60) << caseNo;
  }
}

// Random related pairs: X and Y cut from one text (Y base j is X base
// j + trueShift) with planted differences, at random base offsets and
// lengths, every matcher against its plain twin.
TEST(SvJunctionMatchTwins, PackedEqualsPlainOnRandomCases) {
  std::mt19937 rng(20240611);
  const std::string text = randomBases(rng, 1 << 16);
  const int kCases = 100000;
  int matches = 0, seedMatches = 0, negativeShifts = 0;
  for (int caseNo = 0; caseNo < kCases; ++caseNo) {
    const int32_t lenX = static_cast<int32_t>(rng() % 301);
    const int32_t lenY = static_cast<int32_t>(rng() % 301);
    const int32_t trueShift = static_cast<int32_t>(rng() % 241) - 120;
    const std::string_view source = std::string_view(text).substr(rng() % (text.size() - 800), 800);
    const int32_t x0 = 320 + static_cast<int32_t>(rng() % 21) - 10;
    const std::string x(source.substr(static_cast<size_t>(x0), static_cast<size_t>(lenX)));
    std::string y(source.substr(static_cast<size_t>(x0 + trueShift), static_cast<size_t>(lenY)));
    for (int planted = static_cast<int>(rng() % 4); planted > 0 && lenY > 0; --planted) {
      const size_t at = rng() % static_cast<size_t>(lenY);
      y[at] = otherBase(rng, y[at]);
    }
    const uint32_t offset = rng() % 64;
    const auto px = svtwin::packText(x, offset, "ACGT"[rng() % 4]);
    const auto py = svtwin::packText(y);
    const std::string where = "case " + std::to_string(caseNo);

    // Runs along the diagonal (usually long) or anywhere.
    const bool diagonal = rng() % 4 != 0;
    if (lenX > 0 && lenY > 0) {
      int32_t yp = static_cast<int32_t>(rng() % static_cast<uint32_t>(lenY));
      int32_t xp = diagonal ? yp + trueShift : static_cast<int32_t>(rng() % static_cast<uint32_t>(lenX));
      if (xp >= 0 && xp < lenX) {
        const int32_t most = std::min(lenX - xp, lenY - yp);
        const int32_t n = static_cast<int32_t>(rng() % static_cast<uint32_t>(most + 3)) - 2;
        ASSERT_EQ(forwardMatchRun(px.get(), offset, xp, py.get(), yp, n), svtwin::forwardMatchRun(x, xp, y, yp, n))
            << where;
        const int32_t mostBack = std::min(xp, yp) + 1;
        const int32_t nb = static_cast<int32_t>(rng() % static_cast<uint32_t>(mostBack + 3)) - 2;
        ASSERT_EQ(backwardMatchRun(px.get(), offset, xp, py.get(), yp, nb), svtwin::backwardMatchRun(x, xp, y, yp, nb))
            << where;
      }
    }

    // The shift test near the true shift, or at any shift.
    const int32_t d =
        rng() % 3 != 0 ? trueShift + static_cast<int32_t>(rng() % 5) - 2 : static_cast<int32_t>(rng() % 601) - 300;
    const int32_t f = static_cast<int32_t>(rng() % static_cast<uint32_t>(lenX + 1));
    const int32_t g = static_cast<int32_t>(rng() % static_cast<uint32_t>(lenY + 1));
    const int32_t h = static_cast<int32_t>(rng() % 21);
    const int32_t minOverlap = static_cast<int32_t>(rng() % 80);
    const PartialMatch packed = checkPartialMatch2(px.get(), lenX, offset, py.get(), lenY, d, minOverlap, f, g, h);
    EXPECT_EQ(svtwin::fieldsOf(packed), svtwin::fieldsOf(svtwin::checkPartialMatch2(x, y, d, minOverlap, f, g, h)))
        << where;
    matches += packed.mismatch ? 0 : 1;

    // The seed extension: Y's seed k-mer looked up in R = x.
    const int32_t k = 4 * static_cast<int32_t>(1 + rng() % 8);
    if (lenY < k || lenX < k) continue;
    const int32_t seedOffset = static_cast<int32_t>(rng() % static_cast<uint32_t>(lenY - k + 1));
    std::string r = x;
    // Now and then a second copy of the seed elsewhere in R.
    if (rng() % 4 == 0) r.replace(rng() % static_cast<size_t>(lenX - k + 1), static_cast<size_t>(k), y, seedOffset, k);
    const std::string seed = rng() % 8 != 0 ? y.substr(static_cast<size_t>(seedOffset), static_cast<size_t>(k))
                                            : randomBases(rng, static_cast<size_t>(k));
    KmerIndex index = rng() % 16 != 0 ? seedIndex(r, seed) : KmerIndex{};
    if (!index.empty() && index.begin()->second.empty()) index.clear();
    if (rng() % 8 == 0) index[rng()].push_back(0);
    const auto pr = svtwin::packReverseBuffer(r);
    const uint64_t code = svtwin::kmerCode(seed, 0, static_cast<uint32_t>(k));
    const int32_t anchorLen = static_cast<int32_t>(rng() % static_cast<uint32_t>(lenX + 1));
    const int32_t slack = static_cast<int32_t>(rng() % 16);
    const int32_t minTotal = static_cast<int32_t>(rng() % 150);
    const char side = rng() % 2 ? 'L' : 'R';
    const int32_t startPosition = static_cast<int32_t>(rng() % 60);
    int32_t position = startPosition, twinPosition = startPosition;
    SeedMatch m, twin;
    m.shift = twin.shift = 60;
    seedJunctionMatch(pr.get(), lenX, py.get(), lenY, code, index, seedOffset, k, minTotal, anchorLen, slack, side,
                      position, m);
    svtwin::seedJunctionMatch(r, y, code, index, seedOffset, k, minTotal, anchorLen, slack, side, twinPosition, twin);
    ASSERT_EQ(svtwin::fieldsOf(m), svtwin::fieldsOf(twin)) << where;
    ASSERT_EQ(position, twinPosition) << where;
    seedMatches += m.mismatch ? 0 : 1;
    negativeShifts += !m.mismatch && position != startPosition ? 1 : 0;
  }
  // The cases reach both outcomes of both tests.
  EXPECT_GT(matches, kCases / 40);
  EXPECT_GT(seedMatches, kCases / 20);
  EXPECT_GT(negativeShifts, kCases / 200);
}

}  // namespace
}  // namespace sv
