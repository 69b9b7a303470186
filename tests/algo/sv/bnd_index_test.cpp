#include "algo/sv/bnd_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/algo/sv/sv_match_twins.h"

namespace sv {
namespace {

using svtwin::randomBases;

constexpr int32_t kK = 20;
constexpr uint64_t kMask = (uint64_t{1} << (2 * kK)) - 1;

// Packs a record whose packed sequence is the given text, the first clipLen
// bases being the clip; sets its seeds as the seeding passes do.
PointMtStruct recordFromPacked(char side, const std::string& packed, size_t clipLen, uint32_t pos,
                               PackedWordArena& arena) {
  PointMtStruct r;
  r.side = side;
  r.pos = pos;
  const std::string clip = packed.substr(0, clipLen), anchor = packed.substr(clipLen);
  const bool ok = side == 'L' ? packPointSequence(r, clip, anchor, arena)
                              : packPointSequence(r, reverseComplement(clip), reverseComplement(anchor), arena);
  EXPECT_TRUE(ok);
  const uint32_t len = totalLength(r);
  if (len >= kK && r.clipLen >= kK / 2) {
    r.seedOffset = static_cast<int16_t>(r.clipLen - kK / 2);
    r.junctionSeed = packedKmer(r.packed, static_cast<size_t>(r.seedOffset), kK);
    r.firstSeed = packedKmer(r.packed, 0, kK);
    r.lastSeed = packedKmer(r.packed, len - kK, kK);
  }
  return r;
}

// s and t cut from one source text: R (s's reverse complement, anchor first)
// is source[x0, x0 + as + cs), t's packed sequence source[y0, y0 + ct + at).
// The junction shift is (y0 + ct) - (x0 + as).
struct PairScene {
  PackedWordArena arena;
  std::vector<PMUGroup> groups;
  PointMtStruct s, t;
  std::string r;
  svtwin::PackedText rBuffer;
  uint32_t pad = 0;
  KmerIndex index;
  KmerSet kmers;

  PairScene(const std::string& source, size_t x0, size_t as, size_t cs, size_t y0, size_t ct, size_t at,
            char sSide = 'L', char tSide = 'R', uint32_t sPos = 1000, uint32_t tPos = 5000) {
    r = source.substr(x0, as + cs);
    s = recordFromPacked(sSide, reverseComplement(r), cs, sPos, arena);
    t = recordFromPacked(tSide, source.substr(y0, ct + at), ct, tPos, arena);
    rBuffer = svtwin::packReverseBuffer(r);
    pad = reversePad(static_cast<uint32_t>(r.size()));
    for (size_t n = r.size() - kK + 1; n-- > 0;) {
      const uint64_t code = svtwin::kmerCode(r, n, kK);
      index[code].push_back(static_cast<uint32_t>(n));
      kmers.insert(code);
    }
  }
  int32_t lenR() const { return static_cast<int32_t>(r.size()); }

  std::unique_ptr<BNDIndex> seedPair(int32_t contigT = 0, uint32_t minSvSize = 150, uint32_t maxDistance = 2147483647) {
    return testSeedPair(index, &s, rBuffer.get(), lenR(), &t, 0, contigT, s.side == 'L', minSvSize, maxDistance, 40, 10,
                        kK, s.anchorLen, 60);
  }
  std::unique_ptr<BNDIndex> shiftPair(int32_t contigT = 0, uint32_t minSvSize = 150, uint32_t maxDistance = 2147483647,
                                      const KmerSet* set = nullptr) {
    return testShiftPair(&s, &t, set ? *set : kmers, rBuffer.get(), lenR(), pad, 0, contigT, groups, minSvSize,
                         maxDistance, 40, 10, 60, kK, kMask);
  }
  ShiftPairInput input() { return {&s, &t, rBuffer.get(), lenR(), pad, 0, 1, 40, 10}; }
};

std::string source(uint32_t seed, size_t n = 600) {
  std::mt19937 rng(seed);
  return randomBases(rng, n);
}

TEST(SvBndPairTests, BothTestsPairFacingJunctions) {
  // Junctions face each other at shift 0: x0 + as = y0 + ct = 160.
  PairScene scene(source(1), 100, 60, 50, 110, 50, 40);
  auto seed = scene.seedPair(1);
  ASSERT_TRUE(seed);
  auto shift = scene.shiftPair(1);
  ASSERT_TRUE(shift);
  for (const BNDIndex* pair : {seed.get(), shift.get()}) {
    EXPECT_EQ(pair->first, &scene.s);
    EXPECT_EQ(pair->second, &scene.t);
    EXPECT_EQ(pair->contigFirst, 0);
    EXPECT_EQ(pair->contigSecond, 1);
    EXPECT_EQ(pair->posFirst, 1000);   // side 'L': pos itself
    EXPECT_EQ(pair->posSecond, 4999);  // side 'R': pos less 1
    EXPECT_EQ(pair->shift, 0);
    EXPECT_EQ(pair->insertFirst, "");
    EXPECT_EQ(pair->insertSecond, "");
    EXPECT_EQ(pair->countA, 0);
    EXPECT_EQ(pair->countB, 0);
  }
  // Stage two keeps (backward, forward) extents, stage three (forward,
  // backward + 1).
  int32_t position = 1000;
  SeedMatch m;
  const int32_t lenT = static_cast<int32_t>(totalLength(scene.t));
  seedJunctionMatch(scene.rBuffer.get(), scene.lenR(), scene.t.packed, lenT, scene.t.junctionSeed, scene.index,
                    scene.t.seedOffset, kK, 50, 60, 10, 'L', position, m);
  ASSERT_FALSE(m.mismatch);
  EXPECT_NE(m.back, m.fwd);
  EXPECT_EQ(seed->extentA, m.back);
  EXPECT_EQ(seed->extentB, m.fwd);
  const PartialMatch p =
      checkPartialMatch2(scene.rBuffer.get(), scene.lenR(), scene.pad, scene.t.packed, lenT, 10, 50, 60, 50, 10);
  ASSERT_FALSE(p.mismatch);
  EXPECT_NE(p.fwd, p.bwd);
  EXPECT_EQ(shift->extentA, p.fwd);
  EXPECT_EQ(shift->extentB, p.bwd);
}

TEST(SvBndPairTests, DistanceOnOneContig) {
  PairScene scene(source(1), 100, 60, 50, 110, 50, 40);
  struct Case {
    uint32_t tPos;
    int32_t contigT;
    uint32_t maxDistance;
    bool paired;
  };
  const Case cases[] = {
      {1150, 0, 2147483647, false}, {1151, 0, 2147483647, true}, {850, 0, 2147483647, false},
      {849, 0, 2147483647, true},   {1500, 0, 500, true},        {1501, 0, 500, false},
      {1000, 1, 2147483647, true},  {1001, 1, 10, true},
  };
  for (const Case& c : cases) {
    scene.t.pos = c.tPos;
    EXPECT_EQ(scene.seedPair(c.contigT, 150, c.maxDistance) != nullptr, c.paired) << c.tPos;
    EXPECT_EQ(scene.shiftPair(c.contigT, 150, c.maxDistance) != nullptr, c.paired) << c.tPos;
  }
}

TEST(SvBndPairTests, ShiftPairNeedsActiveLongRecordsAndAKmer) {
  PairScene scene(source(1), 100, 60, 50, 110, 50, 40);
  ASSERT_TRUE(scene.shiftPair(1));

  // The k-mer filter comes before any shift: an empty set, or one without
  // any of t's k-mers, stops the test; one of them is enough.
  const KmerSet empty, unrelated{12345};
  EXPECT_FALSE(scene.shiftPair(1, 150, 2147483647, &empty));
  EXPECT_FALSE(scene.shiftPair(1, 150, 2147483647, &unrelated));
  const KmerSet junction{scene.t.junctionSeed};
  EXPECT_TRUE(scene.shiftPair(1, 150, 2147483647, &junction));
  EXPECT_FALSE(seedPrefilter(scene.s, scene.t, empty, kK, kMask));

  scene.groups.resize(1);
  scene.t.group = 0;
  scene.groups[0].active = 0;
  EXPECT_FALSE(scene.shiftPair(1));
  scene.groups[0].active = 1;
  scene.s.active = 0;
  EXPECT_FALSE(scene.shiftPair(1));
  scene.s.active = 1;
  EXPECT_TRUE(scene.shiftPair(1));

  // t shorter than minLen 40.
  PairScene shortT(source(1), 100, 60, 50, 140, 20, 19);
  EXPECT_FALSE(shortT.shiftPair(1));
}

TEST(SvBndPairTests, PrefilterLooksWhereTheJunctionsFace) {
  // delta = as - ct = 30 - 50 < 0: t's k-mer at -delta = 20 counts, and
  // the one ending past both clips, at q = 1 + 60 + 50.
  PairScene scene(source(2), 100, 30, 60, 80, 50, 70);
  const KmerSet atDelta{packedKmer(scene.t.packed, 20, kK)};
  EXPECT_TRUE(seedPrefilter(scene.s, scene.t, atDelta, kK, kMask));
  const KmerSet pastClips{packedKmer(scene.t.packed, 111 - kK, kK)};
  EXPECT_TRUE(seedPrefilter(scene.s, scene.t, pastClips, kK, kMask));
  // Without them (t 20 bases shorter, the k-mer at q no longer fits) the
  // same code is not looked up.
  PairScene shorter(source(2), 100, 30, 60, 80, 50, 50);
  EXPECT_FALSE(seedPrefilter(shorter.s, shorter.t, pastClips, kK, kMask));
  const KmerSet elsewhere{packedKmer(scene.t.packed, 21, kK)};
  EXPECT_FALSE(seedPrefilter(scene.s, scene.t, elsewhere, kK, kMask));
}

TEST(SvBndPairTests, ShiftScanOrder) {
  struct Case {
    int32_t maxShift;
    std::vector<int32_t> order;
  };
  const Case cases[] = {{2, {0, -1, -2, 1, 2}}, {0, {0}}, {-1, {}}, {3, {0, -1, -2, -3, 1, 2, 3}}};
  for (const Case& c : cases) {
    std::vector<int32_t> tried;
    EXPECT_FALSE(shiftScan(c.maxShift, [&](int32_t i) {
      tried.push_back(i);
      return std::unique_ptr<BNDIndex>();
    }));
    EXPECT_EQ(tried, c.order) << c.maxShift;
  }
  // The first shift that gives a pair ends the scan.
  std::vector<int32_t> tried;
  auto pair = shiftScan(2, [&](int32_t i) {
    tried.push_back(i);
    return i == -2 ? std::make_unique<BNDIndex>() : nullptr;
  });
  EXPECT_TRUE(pair);
  EXPECT_EQ(tried, (std::vector<int32_t>{0, -1, -2}));
}

TEST(SvBndPairTests, NegativeShiftMovesTheFirstPosition) {
  // t's junction 3 bases before s's: x0 + as = 160, y0 + ct = 157.
  struct Case {
    char side;
    uint32_t pos;
    bool paired;
    int32_t posFirst;
  };
  const Case cases[] = {
      {'R', 3, false, 0}, {'R', 4, false, 0}, {'R', 5, true, 1}, {'L', 3, true, 6}, {'R', 100, true, 96}};
  for (const Case& c : cases) {
    PairScene scene(source(3), 100, 60, 50, 107, 50, 60, c.side, 'R', c.pos);
    auto pair = testPairAtShift(scene.input(), -3);
    ASSERT_EQ(pair != nullptr, c.paired) << c.side << c.pos;
    if (pair) {
      EXPECT_EQ(pair->posFirst, c.posFirst);
      EXPECT_EQ(pair->shift, -3);
      EXPECT_EQ(pair->insertFirst, "");
    }
    EXPECT_FALSE(testPairAtShift(scene.input(), 0)) << c.side << c.pos;
  }
}

TEST(SvBndPairTests, InsertedBasesBetweenTheJunctions) {
  // t's junction 4 bases after s's: the 4 bases of R after s's junction
  // are inserted.
  const std::string text = source(4);
  for (const auto& [sSide, tSide] : {std::pair{'L', 'R'}, std::pair{'R', 'L'}, std::pair{'L', 'L'}}) {
    PairScene scene(text, 100, 60, 50, 114, 50, 60, sSide, tSide);
    auto pair = scene.shiftPair(1);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->shift, 4);
    const std::string inserted = text.substr(160, 4);
    EXPECT_EQ(pair->insertFirst, sSide == 'L' ? reverseComplement(inserted) : inserted);
    EXPECT_EQ(pair->insertSecond, tSide == 'R' ? reverseComplement(inserted) : inserted);
  }

  // The matched stretch ends 2 bases after s's junction: 2 bases; shifts
  // of 0 or less give none.
  PairScene scene(text, 100, 60, 50, 114, 50, 60);
  const std::string two = text.substr(160, 2);
  auto insert = junctionInsert(4, scene.rBuffer.get(), 10, 60, 52, true, false, scene.pad);
  EXPECT_EQ(insert.first, reverseComplement(two));
  EXPECT_EQ(insert.second, two);
  EXPECT_EQ(junctionInsert(4, scene.rBuffer.get(), 10, 60, 50, true, false, scene.pad).first, "");
  EXPECT_EQ(junctionInsert(0, scene.rBuffer.get(), 10, 60, 90, true, true, scene.pad).first, "");
  EXPECT_EQ(junctionInsert(-2, scene.rBuffer.get(), 10, 60, 90, false, false, scene.pad).second, "");
  EXPECT_EQ(junctionInsert(4, scene.rBuffer.get(), 0, 60, 110, false, false, scene.pad).first, text.substr(160, 4));
}

TEST(SvBndPairTests, RecordsWithoutClipOrAnchorNeverPair) {
  // An empty clip or anchor on either side, even where the bases agree.
  const std::string text = source(5);
  struct Case {
    size_t as, cs, ct, at;
  };
  const Case cases[] = {{60, 0, 50, 60}, {0, 60, 50, 60}, {60, 50, 0, 110}, {60, 50, 110, 0}};
  for (const Case& c : cases) {
    PairScene scene(text, 100, c.as, c.cs, 100 + c.as - c.ct, c.ct, c.at);
    scene.t.seedOffset = 0;
    scene.t.junctionSeed = packedKmer(scene.t.packed, 0, kK);
    scene.kmers.insert(scene.t.junctionSeed);
    EXPECT_FALSE(scene.seedPair(1)) << c.as << " " << c.cs << " " << c.ct << " " << c.at;
    EXPECT_FALSE(scene.shiftPair(1)) << c.as << " " << c.cs << " " << c.ct << " " << c.at;
  }
}

}  // namespace
}  // namespace sv
