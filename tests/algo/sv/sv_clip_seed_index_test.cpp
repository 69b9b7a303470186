/*
 * Checks how clip records get their seed codes and how those records are indexed for lookup,
 * together with the cutting of contigs into chunks and the release of pair maps. setSeedKmers
 * fills the seeds of one packed record; buildClipSeedIndex does so for the lists and files the
 * usable records by contig, side and upper bound. The index holds positions in order, and order
 * points into the lists, so the lists must not be resized while either is in use.
 */
#include "algo/sv/sv_clip_seed_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/sv/packed_word_arena.h"
#include "algo/sv/sv_base_code.h"
#include "readdata/contig.h"
#include "tests/algo/sv/tnsv_test_util.h"

namespace sv {
namespace {

// Code of text (first base lowest), as the records pack it.
uint64_t codeOf(const std::string& text) {
  // Two bits per base, A = 0 to T = 3: "AC" gives 4 and "CA" gives 1. Up to 32 bases fit.
  uint64_t v = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint64_t c = std::string("ACGT").find(text[i]);
    v |= c << (2 * i);
  }
  return v;
}

PointMtStruct record(PackedWordArena& arena, char side, uint32_t pos, const std::string& clip,
                     const std::string& anchor, uint32_t support = 5) {
  PointMtStruct r;
  r.side = side;
  r.pos = pos;
  r.support = support;
  EXPECT_TRUE(packPointSequence(r, clip, anchor, arena));
  return r;
}

TEST(SvClipSeedIndex, SeedLength) {
  // 18 comes down to 16 and 3 to 0, as rounding down to a multiple of four would give, while 40
  // stops at 20.
  const std::pair<uint32_t, int32_t> cases[] = {{40, 20}, {18, 16}, {23, 20}, {20, 20}, {3, 0}};
  for (auto [minMatchLen, k] : cases) EXPECT_EQ(seedLength(minMatchLen), k) << minMatchLen;
}

TEST(SvClipSeedIndex, SeedsSpanWordBoundaries) {
  PackedWordArena arena;
  const std::string clip = randomBases(30, 3);
  const std::string anchor = randomBases(50, 4);
  PointMtStruct r = record(arena, 'L', 1000, clip, anchor);
  setSeedKmers(r, 20);
  const std::string read = clip + anchor;  // side 'L' packs as sequenced
  // The junction seed is centred on the breakpoint: 30 - 20 / 2 = 20. It covers bases 20 to 39 and
  // the last seed 60 to 79, so they cross the word limits at 32 and 64.
  EXPECT_EQ(r.seedOffset, 20);
  EXPECT_EQ(r.firstSeed, codeOf(read.substr(0, 20)));
  EXPECT_EQ(r.junctionSeed, codeOf(read.substr(20, 20)));
  EXPECT_EQ(r.lastSeed, codeOf(read.substr(60, 20)));
  // A clip no longer than half a seed seeds from the start.
  PointMtStruct s = record(arena, 'L', 1000, clip.substr(0, 10), anchor);
  setSeedKmers(s, 20);
  EXPECT_EQ(s.seedOffset, 0);
  EXPECT_EQ(s.junctionSeed, s.firstSeed);
}

TEST(SvClipSeedIndex, IndexesBySideAndUpperBound) {
  PackedWordArena arena;
  const std::string clip = randomBases(20, 5);
  const std::string anchor = randomBases(40, 6);
  SvRecordLists lists;
  lists["c1"] = {record(arena, 'L', 1000, clip, anchor),
                 record(arena, 'R', 1480, clip, anchor),
                 record(arena, 'R', 2000, clip, anchor, 1),  // support below the floor
                 record(arena, 'R', 2000, clip, anchor),
                 record(arena, 'L', 2010, clip, anchor),
                 record(arena, 'R', 2000 + 0, clip.substr(0, 5), anchor.substr(0, 10)),  // shorter than k
                 record(arena, 'R', 2000, clip, anchor)};
  lists["x9"] = {record(arena, 'L', 10, clip, anchor)};  // not a reference contig
  const std::map<std::string, int32_t, std::less<>> numbers = {{"c1", 0}};
  std::vector<PointMtStruct*> order;
  const ClipSeedIndex index = buildClipSeedIndex(lists, numbers, 20, 2, order);
  ASSERT_EQ(index.sides[0].size(), 1u);
  ASSERT_EQ(order.size(), 5u);
  const auto& left = index.sides[0][0];
  const auto& right = index.sides[1][0];
  ASSERT_EQ(left.size(), 2u);
  // Keys are upper bounds: here 499 past the position on side 'L' and 19 past it on side 'R', so
  // 1000 and 1480 both give 1499.
  EXPECT_EQ(left.at(1499).first, 0u);
  EXPECT_EQ(left.at(2509).first, 3u);
  ASSERT_EQ(right.size(), 2u);
  EXPECT_EQ(right.at(1499).first, 1u);
  EXPECT_EQ(right.at(1499).count, 1);
  EXPECT_EQ(right.at(2019).first, 2u);
  // order follows the list across both sides, so the two records counted here are order[2] and
  // order[4], with a left record between them.
  EXPECT_EQ(right.at(2019).count, 2);
  EXPECT_EQ(order[2], &lists["c1"][3]);
  EXPECT_EQ(order[4], &lists["c1"][6]);
  // -1 stays on records that were left out and got no seeds.
  EXPECT_EQ(lists["x9"][0].seedOffset, -1);
  EXPECT_EQ(lists["c1"][2].seedOffset, -1);
}

TEST(SvClipSeedIndexDeathTest, DecreasingUpperBoundStops) {
  PackedWordArena arena;
  const std::string clip = randomBases(20, 5);
  const std::string anchor = randomBases(40, 6);
  SvRecordLists lists;
  lists["c1"] = {record(arena, 'R', 2000, clip, anchor), record(arena, 'R', 1000, clip, anchor)};
  std::vector<PointMtStruct*> order;
  // The bounds would fall from 2019 to 1019. The call runs in a child process, and the pattern is
  // matched against its error output.
  EXPECT_DEATH(buildClipSeedIndex(lists, {{"c1", 0}}, 20, 2, order), "Upbound>=LastUp\\[Dir\\]");
}

TEST(SvClipSeedIndex, ChunksEachContig) {
  const Contig a{"a", 0, 2500000};
  const Contig b{"b", 100, 1100};
  const Contig c{"c", 0, 1000000};
  const std::vector<StageThreeChunk> chunks = stageThreeChunks({&a, &b, &c}, 1000000);
  // 3 + 1 + 1: the last chunk of a contig keeps its full width, past 2,500,000 here, and a contig
  // of exactly one chunk length gets no empty second one.
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[2].start, 2000000u);
  EXPECT_EQ(chunks[2].end, 3000000u);
  EXPECT_EQ(chunks[3].contig, 1);
  EXPECT_EQ(chunks[3].start, 100u);
  EXPECT_EQ(chunks[4].contig, 2);
  EXPECT_EQ(chunks[4].end, 1000000u);
}

TEST(SvClipSeedIndex, DeletesPairsKeepingNodes) {
  BndPairMap map;
  map["c1"][5].push_back(std::make_unique<BNDIndex>());
  map["c1"][5].push_back(std::make_unique<BNDIndex>());
  deleteBndIndexes(map);
  // The objects go but the slots stay, so list sizes and positions still hold.
  ASSERT_EQ(map["c1"][5].size(), 2u);
  EXPECT_EQ(map["c1"][5][0], nullptr);
}

}  // namespace
}  // namespace sv
