/*
 * Checks how regions are built from a genome, intervals and a selection, and how a Sharder cuts
 * them into shards, groups them, hands them to walkers and releases results in output order.
 * Everything runs on one thread: the walker number passed to nextShard stands for the caller,
 * which makes steals repeatable. Most checks compare shards as text holding range, group and
 * index. A shard has to be handed in before nextInOrderResults can release it.
 */
#include "driver/sharder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "driver/driver_options.h"
#include "readdata/interval_list.h"

namespace {

// Names outlive the regions that point at them.
const char kChr1[] = "chr1";
const char kChr2[] = "chr2";
const char kNoCoor[] = "NO_COOR";

// NO_COOR is the third contig and has no bases, so without intervals or a selection it becomes
// group 2 with the range 0-0.
std::vector<Contig> genome(uint32_t chr1, uint32_t chr2) {
  return {{kChr1, 0, chr1}, {kChr2, 0, chr2}, {kNoCoor, 0, 0}};
}

DriverOptions optionsFor(int threads) {
  DriverOptions o;
  o.threadCount = threads;
  return o;
}

// Coordinates are printed as stored, zero-based with an exclusive end, while region text is
// one-based and inclusive: "chr1:2001-5000" shows up as chr1:2000-5000.
std::string describe(const Shard& s) {
  return std::string(s.contig) + ":" + std::to_string(s.start) + "-" + std::to_string(s.end) + " g" +
         std::to_string(s.group) + " #" + std::to_string(s.index);
}

// Cuts directly, without walkers or results, so the list shows the plain cutting order.
std::vector<std::string> cutAll(Sharder& sharder) {
  std::vector<std::string> out;
  Shard s;
  while (sharder.cutNextShard(s)) out.push_back(describe(s));
  return out;
}

// Hands in every shard that single walker 0 takes, then pops in output order.
std::vector<std::string> outputOrder(Sharder& sharder) {
  // progressLevel is global. It is set to 0 so that handing in prints no progress, and restored
  // for the tests that follow.
  const int savedLevel = progressLevel;
  progressLevel = 0;
  Shard s;
  while (sharder.nextShard(s, 0)) sharder.handInResult(s, {}, ShardStats(), nullptr);
  std::vector<std::string> order;
  std::vector<Shard> shards;
  std::vector<std::vector<Algo::Result*>> results;
  // One call may release several shards. The loop relies on each call leaving only the new batch
  // in the vectors, or shards would be listed twice.
  while (sharder.nextInOrderResults(shards, results))
    for (const Shard& popped : shards) order.push_back(describe(popped));
  progressLevel = savedLevel;
  return order;
}

RegionMap selectionOf(const char* text) {
  RegionMap map;
  std::string copy = text;
  // The parser gets a writable, null-terminated copy because buf.data() is a non-const pointer and
  // the text is a constant.
  std::vector<char> buf(copy.begin(), copy.end());
  buf.push_back('\0');
  EXPECT_TRUE(parseRegionList(buf.data(), map));
  return map;  // keys own the names
}

// One named scenario. The check returns void because ASSERT macros leave the enclosing function
// with a plain return.
struct Example {
  const char* name;
  std::function<void()> check;
};

const Example kExamples[] = {
    {"TwoRegionsDefaultShardSize",
     [] {
       std::vector<Shard> regions = {{kChr1, 0, 2500000, 0, 0, nullptr}, {kChr2, 0, 100, 1, 0, nullptr}};
       Sharder sharder(regions, optionsFor(1));
       // The index runs on across regions while the group stays that of the region: 2500000 bases
       // give #0 to #2, the last one half size, and chr2 continues with #3.
       EXPECT_EQ(cutAll(sharder),
                 (std::vector<std::string>{"chr1:0-1000000 g0 #0", "chr1:1000000-2000000 g0 #1",
                                           "chr1:2000000-2500000 g0 #2", "chr2:0-100 g1 #3"}));
     }},
    {"NoCoorCutFirstOutputLast",
     [] {
       RegionList list;
       ASSERT_TRUE(buildRegionList(genome(1500000, 10), nullptr, nullptr, list));
       Sharder sharder(list.regions, optionsFor(1));
       Shard first;
       ASSERT_TRUE(sharder.nextShard(first, 0));
       // Unplaced reads are taken first and get index 0, but their group 2 keeps them behind
       // groups 0 and 1 in the output.
       EXPECT_EQ(describe(first), "NO_COOR:0-0 g2 #0");
       sharder.handInResult(first, {}, ShardStats(), nullptr);
       EXPECT_EQ(outputOrder(sharder),
                 (std::vector<std::string>{"chr1:0-1000000 g0 #1", "chr1:1000000-1500000 g0 #2", "chr2:0-10 g1 #3",
                                           "NO_COOR:0-0 g2 #0"}));
     }},
    {"GroupStopsAtGapFromItsFirstShard",
     [] {
       DriverOptions o = optionsFor(1);
       o.groupRefLen = 3000000;
       // The length limit has room for three shards, so the gap ends the group. #1 starts where #0
       // ends, but #2 starts 1000000 past the end of #0, more than the allowed 1.
       o.groupRefGap = 1;
       Sharder sharder({{kChr1, 0, 5000000, 0, 0, nullptr}}, o);
       std::vector<Shard> group;
       ASSERT_TRUE(sharder.collectShard(group));
       ASSERT_EQ(group.size(), 2u);
       EXPECT_EQ(describe(group[1]), "chr1:1000000-2000000 g0 #1");
       ASSERT_TRUE(sharder.collectShard(group));
       EXPECT_EQ(describe(group[0]), "chr1:2000000-3000000 g0 #2");  // the shard put back comes first
     }},
    {"SelectionWithGapInsideContig",
     [] {
       RegionList list;
       // Bases 1001 to 2000 lie between the two pieces, and a selection has to be continuous, so
       // the build is refused.
       RegionMap sel = selectionOf("chr1:1-1000,chr1:2001-3000");
       testing::internal::CaptureStderr();
       EXPECT_FALSE(buildRegionList(genome(5000, 5000), nullptr, &sel, list));
       EXPECT_EQ(testing::internal::GetCapturedStderr(), "Discontinuity between shard chr1:1-1000 and chr1:2001-3000\n");
     }},
    {"SelectionEndingInsideContigThenNext",
     [] {
       RegionList list;
       // chr1 is 5000 long, so stopping at 4000 leaves 4001 to 5000 out before chr2 begins. That
       // counts as a gap too.
       RegionMap sel = selectionOf("chr1:1-4000,chr2:1-100");
       testing::internal::CaptureStderr();
       EXPECT_FALSE(buildRegionList(genome(5000, 5000), nullptr, &sel, list));
       EXPECT_EQ(testing::internal::GetCapturedStderr(), "Discontinuity between shard chr1:1-4000 and chr2:1-100\n");
     }},
    {"SelectionCoveringContigThenNext",
     [] {
       RegionList list;
       // Starting inside chr1 is fine because the selection runs to its end at 5000 and goes on at
       // the start of chr2. The total is 3000 + 100 bases.
       RegionMap sel = selectionOf("chr1:2001-5000,chr2:1-100");
       ASSERT_TRUE(buildRegionList(genome(5000, 5000), nullptr, &sel, list));
       ASSERT_EQ(list.regions.size(), 2u);
       EXPECT_EQ(describe(list.regions[0]), "chr1:2000-5000 g0 #0");
       EXPECT_EQ(describe(list.regions[1]), "chr2:0-100 g1 #0");
       EXPECT_EQ(list.totalBases, 3100);
     }},
    {"StealLeastTakesFromSmallestGroup",
     [] {
       DriverOptions o = optionsFor(3);
       o.groupRefLen = 3000;
       // Wide enough that only groupRefLen limits a group: 3000 / 1000 gives three shards.
       o.groupRefGap = 1000000;
       o.interPolicy = kStealLeast;
       o.intraPolicy = kStealFirst;
       o.shardSize = 1000;
       // Groups of three shards each, the last region giving only two.
       Sharder sharder({{kChr1, 0, 6000, 0, 0, nullptr}, {kChr2, 0, 2000, 1, 0, nullptr}}, o);
       Shard s;
       ASSERT_TRUE(sharder.nextShard(s, 0));  // group 0: #0, keeps #1 #2
       ASSERT_TRUE(sharder.nextShard(s, 1));  // group 1: #3, keeps #4 #5
       ASSERT_TRUE(sharder.nextShard(s, 2));  // group 2: #6 (chr2), keeps #7
       ASSERT_TRUE(sharder.nextShard(s, 2));  // group 2: #7
       ASSERT_TRUE(sharder.nextShard(s, 0));  // group 0: #1, keeps #2
       ASSERT_TRUE(sharder.nextShard(s, 2));  // nothing to cut: steals from group 0 (one shard) over group 1 (two)
       EXPECT_EQ(s.index, 2);
     }},
};

class ShardSchedulerExamples : public testing::TestWithParam<Example> {};

TEST_P(ShardSchedulerExamples, Holds) { GetParam().check(); }

// The example's name becomes part of the test name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(ShardScheduler, ShardSchedulerExamples, testing::ValuesIn(kExamples),
                         [](const testing::TestParamInfo<Example>& info) { return info.param.name; });

// Shards handed in last to first: each 5 % line names the furthest shard done
// so far, never one before a locus already printed.
TEST(SharderProgress, LocusNeverGoesBack) {
  // 20000 bases in shards of 1000 make 20 shards, each worth 5 %, hence one line per hand-in. The
  // first one handed in starts at 19000, printed one-based as 19001, and every later line must
  // still name it.
  const int savedLevel = progressLevel;
  progressLevel = 1;
  DriverOptions o = optionsFor(8);
  o.shardSize = 1000;
  Sharder sharder({{kChr1, 0, 20000, 0, 0, nullptr}}, o);
  std::vector<Shard> taken;
  for (Shard s; sharder.nextShard(s, 0);) taken.push_back(s);
  ASSERT_EQ(taken.size(), 20u);
  testing::internal::CaptureStderr();
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) sharder.handInResult(*it, {}, ShardStats(), nullptr);
  const std::string text = testing::internal::GetCapturedStderr();
  progressLevel = savedLevel;
  size_t lines = 0;
  for (size_t at = text.find("progress "); at != std::string::npos; at = text.find("progress ", at + 1)) {
    ++lines;
    // 13 is the length of "@chr1:19001, ".
    EXPECT_EQ(text.compare(text.find('@', at), 13, "@chr1:19001, "), 0) << text;
  }
  EXPECT_EQ(lines, 20u) << text;
}

// Steal policies against one state: groups 0, 1, 2 holding 1, 3 and 2 shards.
TEST(ShardSchedulerSteal, PoliciesChooseVictimAndShard) {
  struct Case {
    int32_t inter;
    int32_t intra;
    int expected;
  };
  const Case cases[] = {
      {kStealLeast, kStealFirst, 1}, {kStealLeast, kStealLast, 1}, {kStealMost, kStealFirst, 3},
      {kStealMost, kStealLast, 5},
  };
  for (const Case& c : cases) {
    DriverOptions o = optionsFor(3);
    o.shardSize = 1000;
    // Both limits exceed every contig here, so a group ends only where its contig does.
    o.groupRefLen = 100000;
    o.groupRefGap = 100000;
    o.interPolicy = c.inter;
    o.intraPolicy = c.intra;
    // Shards #0 #1 | #2 #3 #4 #5 | #6 #7 #8 collected per contig.
    const char* names[] = {"a", "b", "c"};
    Sharder sharder({{names[0], 0, 2000, 0, 0, nullptr}, {names[1], 0, 4000, 1, 0, nullptr},
                     {names[2], 0, 3000, 2, 0, nullptr}},
                    o);
    Shard s;
    ASSERT_TRUE(sharder.nextShard(s, 0));  // #0, group 0 keeps #1
    ASSERT_TRUE(sharder.nextShard(s, 1));  // #2, group 1 keeps #3 #4 #5
    ASSERT_TRUE(sharder.nextShard(s, 2));  // #6, group 2 keeps #7 #8
    ASSERT_TRUE(sharder.nextShard(s, 2));  // #7
    ASSERT_TRUE(sharder.nextShard(s, 2));  // #8
    // Walker 2 has used up its group and nothing is left to cut. The least policy finds only #1 in
    // group 0, whichever end it takes from; the most policy picks group 1 and takes #3 from the
    // front or #5 from the back.
    ASSERT_TRUE(sharder.nextShard(s, 2));  // steal
    EXPECT_EQ(s.index, c.expected) << "inter " << c.inter << " intra " << c.intra;
  }
  // Random policies still hand out every shard exactly once.
  DriverOptions o = optionsFor(4);
  o.shardSize = 10;
  o.groupRefLen = 50;
  o.interPolicy = kStealRandomGroup;
  o.intraPolicy = kStealRandomInGroup;
  Sharder sharder({{kChr1, 0, 1000, 0, 0, nullptr}}, o);
  // 1000 bases in shards of 10 give 100 indexes. at() throws on an index outside them, and a
  // missing or repeated shard lowers the count of ones.
  std::vector<int> seen(100);
  Shard s;
  // The loop ends at the first refused walker, so it also shows that none is refused while another
  // still holds shards.
  for (int turn = 0; sharder.nextShard(s, turn % 4); ++turn) ++seen.at(static_cast<size_t>(s.index));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 100);
}

TEST(ShardSchedulerRegions, IntervalsAreClampedAndUnknownContigsIgnored) {
  IntervalList intervals;
  // The text lists chr2 first, yet the regions follow genome order. 4001-9000 is cut back to the
  // contig's end at 5000.
  ASSERT_TRUE(intervals.addRegions("chr2:11-20,chrX:1-5,chr1:4001-9000,chr1:9101-9500"));
  intervals.merge();
  RegionList list;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(buildRegionList(genome(5000, 50), &intervals, nullptr, list));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown contig chrX, ignored\n");
  std::vector<std::string> got;
  for (const Shard& r : list.regions) got.push_back(describe(r));
  // An interval wholly beyond its contig keeps a start above its end.
  EXPECT_EQ(got, (std::vector<std::string>{"chr1:4000-5000 g0 #0", "chr1:9100-5000 g1 #0", "chr2:10-20 g2 #0"}));
  // 1000 bases from chr1 and 10 from chr2; the inverted region adds nothing.
  EXPECT_EQ(list.totalBases, 1010);
  // Regions point into the list's own intervals, so that container must not move its elements
  // while the regions are in use.
  EXPECT_EQ(list.regions[1].interval, &list.intervals[1]);
}

TEST(ShardSchedulerRegions, RegionBeyondContigEndNeitherHangsNorCounts) {
  IntervalList intervals;
  ASSERT_TRUE(intervals.addRegions("chr1:1-100,chr1:6001-7000,chr2:1-30"));
  RegionMap sel = selectionOf("chr1,chr2");
  RegionList list;
  ASSERT_TRUE(buildRegionList(genome(5000, 50), &intervals, &sel, list));
  std::vector<std::string> got;
  for (const Shard& r : list.regions) got.push_back(describe(r));
  // The interval beyond chr1's end gets no region; the groups stay dense so
  // the output does not wait for it.
  EXPECT_EQ(got, (std::vector<std::string>{"chr1:0-100 g0 #0", "chr2:0-30 g1 #0"}));
  Sharder sharder(list.regions, optionsFor(1));
  // The Sharder numbers shards itself: chr2 had index 0 as a region and is #1 here.
  EXPECT_EQ(outputOrder(sharder), (std::vector<std::string>{"chr1:0-100 g0 #0", "chr2:0-30 g1 #1"}));

  // Without a selection the inverted region is one shard and the run ends.
  RegionList whole;
  ASSERT_TRUE(buildRegionList(genome(5000, 50), &intervals, nullptr, whole));
  Sharder plain(whole.regions, optionsFor(1));
  // Three shards, the inverted one included: it must be handed out and released like the others,
  // or the group after it would never come out.
  EXPECT_EQ(outputOrder(plain).size(), 3u);
}

TEST(ShardSchedulerRegions, SelectionOfNoCoorOnlyAndEmptyLists) {
  RegionMap sel = selectionOf("NO_COOR");
  RegionList list;
  ASSERT_TRUE(buildRegionList(genome(10, 10), nullptr, &sel, list));
  ASSERT_EQ(list.regions.size(), 1u);
  Sharder sharder(list.regions, optionsFor(2));
  // The group stays 2 although groups 0 and 1 have no regions, so output has to begin at the first
  // group present instead of waiting for group 0.
  EXPECT_EQ(outputOrder(sharder), (std::vector<std::string>{"NO_COOR:0-0 g2 #0"}));

  Sharder none({}, optionsFor(2));
  Shard s;
  // With no regions both calls must return false at once instead of waiting for work.
  EXPECT_FALSE(none.nextShard(s, 1));
  std::vector<Shard> shards;
  std::vector<std::vector<Algo::Result*>> results;
  EXPECT_FALSE(none.nextInOrderResults(shards, results));
}

TEST(ShardSchedulerRegions, ShardSizeZeroIsRefused) {
  DriverOptions o = optionsFor(1);
  o.shardSize = 0;
  // A step of zero would never move the cut forward, so the constructor throws before any shard is
  // cut.
  EXPECT_THROW(Sharder({{kChr1, 0, 10, 0, 0, nullptr}}, o), InvalidArgument);
}

TEST(ShardSchedulerRegions, RegionAtTopOfCoordinateRangeEnds) {
  DriverOptions o = optionsFor(1);
  o.shardSize = 1000000;
  // Start plus shard size is 4295000000, which wraps to 32704 in 32 bits. The end has to be
  // limited without that wrap, giving one shard of 967295 bases.
  Sharder sharder({{kChr1, 4294000000u, 4294967295u, 0, 0, nullptr}}, o);
  EXPECT_EQ(cutAll(sharder), (std::vector<std::string>{"chr1:4294000000-4294967295 g0 #0"}));
}

}  // namespace
