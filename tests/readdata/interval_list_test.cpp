/*
 * Feeds region strings to IntervalList and compares the stored spans with hand-computed ones. Text
 * positions count from 1 with both ends included, while stored spans are zero-based and half-open,
 * so every expected value here has the start lowered by one. The table test runs padding, merging
 * and splitting through a fresh list per row, and the others cover extreme padding, contig checks,
 * and the target and region maps. Failure paths capture stderr, because the message is part of
 * what they check.
 */
#include "readdata/interval_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"

namespace {

using Span = std::pair<uint32_t, uint32_t>;

// Returns an empty vector for a contig index past the end, so a comparison with {} works whether
// or not the list still has a slot for that contig.
std::vector<Span> spans(const IntervalList& list, size_t contig = 0) {
  std::vector<Span> out;
  if (contig < list.intervals().size()) {
    for (const IntervalRecord& r : list.intervals()[contig]) out.emplace_back(r.start, r.end);
  }
  return out;
}

// Unlike spans, this indexes without a bounds check, so the contig must exist.
std::vector<std::string> names(const IntervalList& list, size_t contig = 0) {
  std::vector<std::string> out;
  for (const IntervalRecord& r : list.intervals()[contig]) out.push_back(r.name);
  return out;
}

// Contigs are numbered by first appearance across calls: chr2 gets 0 and chr1 gets 1, though chr1
// comes back in the second call. A bare name covers the whole contig, and a single position such
// as chr1:5 becomes {4, 5}.
TEST(IntervalList, AddRegionsNumbersContigsInOrder) {
  IntervalList list;
  ASSERT_TRUE(list.addRegions("chr2:1-10,chr1,chr2:20-30"));
  ASSERT_TRUE(list.addRegions("chr1:5"));
  EXPECT_EQ(list.sourceKinds(), 0u);
  ASSERT_EQ(list.contigs().size(), 2u);
  EXPECT_STREQ(list.contigs()[0].name, "chr2");
  EXPECT_EQ(list.contigs()[0].end, kContigToEnd);
  EXPECT_EQ(spans(list, 0), (std::vector<Span>{{0, 10}, {19, 30}}));
  EXPECT_EQ(spans(list, 1), (std::vector<Span>{{0, kContigToEnd}, {4, 5}}));
  EXPECT_EQ(list.intervals()[1][0].contig, list.contigs()[1].name);

  testing::internal::CaptureStderr();
  // Regions are added one at a time, so chr3:1-2 is already stored as contig 2 when the second
  // region fails.
  EXPECT_FALSE(list.addRegions("chr3:1-2,chr1:0-5"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to parse interval string chr1:0-5: \"0\" is not a position: positions start at 1, with no sign, "
            "as whole numbers\n");
  EXPECT_EQ(spans(list, 2), (std::vector<Span>{{0, 2}})) << "earlier regions stay";

  testing::internal::CaptureStderr();
  EXPECT_FALSE(list.addRegions("chr3:5-5-9", true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to parse interval string chr3:5-5-9: unexpected \"-9\" after chr3:5-5\n");
  EXPECT_EQ(spans(list, 2), (std::vector<Span>{{0, 2}})) << "nothing added";
}

// Padding, merging and splitting, one row per example: regions in, operation,
// spans out.
struct PrepareCase {
  const char* regions;
  const char* op;
  // Passed on at full width for splitting, but narrowed to 32 bits for padding.
  int64_t arg;
  std::vector<Span> want;
};

TEST(IntervalList, PadMergeSplitTable) {
  // Touching spans merge: [10,20) and [20,30) join, while [21,30) leaves a gap. Padding stops at 0
  // and leaves an open end open; -6 turns [100,110) into {106, 104}, which merge then drops.
  // Splitting makes length / arg chunks, rounded down, of equal rounded-down width, and the last
  // takes the rest: 450 / 100 gives 4 chunks of 112, the last ending at 450. Overlaps cut at the
  // mean of the later start and the earlier end, (90 + 100) / 2 = 95, moving left to right, so
  // each cut sees the start set by the one before.
  const PrepareCase cases[] = {
      {"c:11-20,c:21-30,c:26-40", "merge", 0, {{10, 40}}},
      {"c:11-20,c:22-30", "merge", 0, {{10, 20}, {21, 30}}},
      {"c:50-60,c:1-10,c:5-8", "merge", 0, {{0, 10}, {49, 60}}},
      {"c:1-100", "pad", 10, {{0, 110}}},
      {"c:100-", "pad", 10, {{89, kContigToEnd}}},
      {"c:101-110", "pad", -6, {{106, 104}}},
      {"c:101-110", "pad+merge", -6, {}},
      {"c:1-3", "pad", 0, {{0, 3}}},
      {"c:1-250", "split", 100, {{0, 125}, {125, 250}}},
      {"c:1-400", "split", 100, {{0, 100}, {100, 200}, {200, 300}, {300, 400}}},
      {"c:1-399", "split", 100, {{0, 133}, {133, 266}, {266, 399}}},
      {"c:1-199", "split", 100, {{0, 199}}},
      {"c:1-450", "split", 100, {{0, 112}, {112, 224}, {224, 336}, {336, 450}}},
      {"c:1-100,c:91-200", "overlaps", 0, {{0, 95}, {95, 200}}},
      {"c:1-100,c:101-200", "overlaps", 0, {{0, 100}, {100, 200}}},
      // Contained or out-of-order pairs are cut at the midpoint all the same.
      {"c:1-100,c:11-20", "overlaps", 0, {{0, 55}, {55, 20}}},
      {"c:11-20,c:1-100", "overlaps", 0, {{10, 10}, {10, 100}}},
      {"c:1-100,c:1-200", "overlaps", 0, {{0, 50}, {50, 200}}},
      {"c:101-200,c:51-150", "overlaps", 0, {{100, 125}, {125, 150}}},
      {"c:1-100,c:51-150,c:101-300", "overlaps", 0, {{0, 75}, {75, 125}, {125, 300}}},
  };
  for (const PrepareCase& c : cases) {
    SCOPED_TRACE(std::string(c.regions) + " " + c.op + " " + std::to_string(c.arg));
    IntervalList list;
    ASSERT_TRUE(list.addRegions(c.regions));
    std::string op = c.op;
    if (op == "merge") list.merge();
    if (op == "pad") list.pad(static_cast<int32_t>(c.arg));
    if (op == "pad+merge") {
      list.pad(static_cast<int32_t>(c.arg));
      list.merge();
    }
    if (op == "split") list.splitIntervals(c.arg);
    if (op == "overlaps") list.splitOverlaps();
    EXPECT_EQ(spans(list), c.want);
    // Shrinking and midpoint cuts may leave a start beyond its end, as the rows above expect, so
    // just the other operations are held to ordered spans.
    if (op != "pad" && op != "overlaps") {
      for (const Span& s : spans(list)) EXPECT_LE(s.first, s.second);
    }
  }
}

TEST(IntervalList, PadExtremesDoNotWrap) {
  IntervalList list;
  ASSERT_TRUE(list.addRegions("c:5-4294967290"));
  // The end 4294967290 plus 2147483647 would pass 32 bits, so it stops at kContigToEnd, while the
  // start 4 stops at 0.
  list.pad(INT32_MAX);
  EXPECT_EQ(spans(list), (std::vector<Span>{{0, kContigToEnd}}));
  // This works on the widened span: 0 moves up by 2147483648, and the end moves down by the same
  // amount, so the two cross.
  list.pad(INT32_MIN);
  EXPECT_EQ(spans(list), (std::vector<Span>{{2147483648u, 2147483647u}}));
}

TEST(IntervalList, SplitUnnamedAndZeroBin) {
  IntervalList list;
  ASSERT_TRUE(list.addRegions("c:1-400"));
  list.splitIntervals(100);
  EXPECT_EQ(names(list), (std::vector<std::string>(4, ""))) << "unnamed chunks stay unnamed";
  // A zero bin size is refused with an exception before it can serve as a divisor.
  EXPECT_THROW(list.splitIntervals(0), InvalidArgument);
}

TEST(IntervalList, CheckContigs) {
  std::vector<Contig> ref = {{"chr1", 0, 1000}, {"chr2", 0, 500}};
  IntervalList empty;
  EXPECT_EQ(empty.checkContigs(ref), 1);
  IntervalList known;
  // The list has chr2 before chr1, the reverse of the reference, so a result of 1 also shows that
  // order does not matter.
  ASSERT_TRUE(known.addRegions("chr2:1-10,chr1"));
  EXPECT_EQ(known.checkContigs(ref), 1) << "unknown lengths check names only";
  ASSERT_TRUE(known.addRegions("chrUn"));
  EXPECT_EQ(known.checkContigs(ref), 0);
}

TEST(IntervalList, TargetsOnlyFromBedOrPicard) {
  IntervalList list;
  ASSERT_TRUE(list.addRegions("chr1:1-10"));
  TargetMap targets;
  EXPECT_FALSE(list.getTargets(targets));
  EXPECT_TRUE(targets.empty());
}

TEST(IntervalList, GetRegionsKeepsEmptyAndPointsIntoList) {
  IntervalList list;
  ASSERT_TRUE(list.addRegions("chr2:5-9,chr1:3,chr2:1-2"));
  // chr2:5-9 is stored as {4, 9}, and shrinking by 3 gives start 7 and end 6. Such an inverted
  // region still has to reach the map.
  list.pad(-3);
  RegionMap map;
  list.getRegions(map);
  ASSERT_EQ(map["chr2"].size(), 2u);
  EXPECT_EQ(map["chr2"][0].start, 7u);
  EXPECT_EQ(map["chr2"][0].end, 6u);
  EXPECT_EQ(map["chr2"][0].name, list.contigs()[0].name);
  EXPECT_EQ(map["chr1"].size(), 1u);
}

}  // namespace
