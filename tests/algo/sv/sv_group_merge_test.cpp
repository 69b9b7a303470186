#include "algo/sv/sv_group_merge.h"

#include <gtest/gtest.h>

#include "algo/sv/sv_core_load.h"
#include "readdata/vcf_cache.h"
#include "tests/algo/sv/sv_group_merge_twin.h"
#include "tests/test_paths.h"

namespace sv {
namespace {

// Records and groups, read back as text.
std::string describe(const SvRecordLists& lists, const std::vector<PMUGroup>& groups) {
  std::string s;
  for (const auto& [name, records] : lists) {
    for (const PointMtStruct& r : records)
      s += name + " " + std::to_string(r.pos) + r.side + " g" + std::to_string(r.group) + " a" +
           std::to_string(r.active) + " " + std::to_string(r.clipLen) + "/" + std::to_string(r.anchorLen) + " " +
           decodeRead(r) + "\n";
  }
  for (const PMUGroup& g : groups) {
    s += "group a" + std::to_string(g.active) + ":";
    for (const GroupMember& m : g.members) s += " " + m.contig + "#" + std::to_string(m.index);
    s += "\n";
  }
  return s;
}

// Runs both forms on copies of what make gives; returns the number of groups.
template <class Make>
size_t expectSameAsPlain(Make make) {
  PackedWordArena arenaA, arenaB;
  SvRecordLists plain = make(arenaA), fast = make(arenaB);
  std::vector<PMUGroup> groupsA, groupsB;
  svtest::mergeClipGroupsPlain(plain, groupsA, arenaA, false);
  mergeClipGroups(fast, groupsB, arenaB, false);
  EXPECT_EQ(describe(fast, groupsB), describe(plain, groupsA));
  EXPECT_EQ(arenaB.chunkCount(), arenaA.chunkCount());
  EXPECT_EQ(arenaB.fill(), arenaA.fill());
  return groupsA.size();
}

TEST(GroupMerge, OffersPairsInRunOrderAcrossContigs) {
  // a and b on X, c on Y, all with one read: (a, b) makes the group, (a, c)
  // adds c, (b, c) finds both grouped. Another order would list the members
  // differently.
  const auto make = [](PackedWordArena& arena) {
    SvRecordLists lists;
    const std::string read = "ACGTTGCAAGGCTTACGGATCCATGCAATTGACCGT";
    lists["X"].push_back(svtest::recordOfRead(read, 12, 'L', 100, arena));
    lists["X"].push_back(svtest::recordOfRead(read, 12, 'L', 200, arena));
    lists["Y"].push_back(svtest::recordOfRead(read, 12, 'L', 50, arena));
    return lists;
  };
  PackedWordArena arena;
  SvRecordLists lists = make(arena);
  std::vector<PMUGroup> groups;
  testing::internal::CaptureStderr();
  mergeClipGroups(lists, groups, arena, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\rDedup X........              \rDedup Y........              ");
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].members.size(), 3u);
  EXPECT_EQ(groups[0].members[0].contig + groups[0].members[1].contig + groups[0].members[2].contig, "XXY");
  EXPECT_EQ(groups[0].members[1].index, 1);
  EXPECT_EQ(expectSameAsPlain(make), 1u);
}

TEST(GroupMerge, SameAsThePlainLoopOnPlantedOverlaps) {
  // Small sets: the plain loop is quadratic (bench_sv_core compares 2 x 10^4).
  for (uint64_t seed : {1, 2}) {
    SCOPED_TRACE(seed);
    const size_t groups = expectSameAsPlain(
        [seed](PackedWordArena& arena) { return svtest::randomClipRecords(600, seed, arena, {20, 5, 100}); });
    EXPECT_GT(groups, 50u);  // the planted clusters do merge
  }
}

TEST(GroupMerge, SameAsThePlainLoopOnTheFixtureEvidence) {
  // The syn-mode data evidence of the SV fixture (tests/e2e/data/sv).
  const std::string path = QV_TESTS_DIR + "/algo/sv/data/fixture_syn_data.vcf.gz";
  const std::vector<Contig> contigs{{"w20", 0, 30000}, {"x20", 0, 20000}};
  size_t records = 0;
  const size_t groups = expectSameAsPlain([&](PackedWordArena& arena) {
    VCFCache cache(path, GenomeIndex::Param());
    SvRecordLists lists;
    records = loadBreakpoints(cache, path, contigs, true, -1.0f, arena, lists).loaded;
    return lists;
  });
  EXPECT_GT(records, 10u);
  EXPECT_GT(groups, 0u);
}

}  // namespace
}  // namespace sv
