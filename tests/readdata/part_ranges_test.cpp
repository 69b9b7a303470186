/*
 * Checks how the genome ranges of a job's output are read, compared and joined. Shard text from a
 * command line, or regions already parsed, is resolved over a contig list into a PartRanges, and
 * the tests mostly compare its text form, which is 1-based with inclusive ends. spansNotHeld and
 * uncoveredText name what is missing. checkPartRanges puts a group of parts in order and returns
 * their union, throws on a gap or an overlap, and warns on stderr where the parts carry no ranges
 * or leave out an end of the reference.
 */
#include "readdata/part_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"

namespace {

// A bare contig runs to the length given here, so "chr2" reads as chr2:1-120000. The expected
// texts below repeat these numbers and change with them.
const std::vector<PartRanges::ContigLength> kJobContigs = {{"chr1", 300000}, {"chr2", 120000}, {"chr3", 5000}};

// Uses EXPECT, as gtest's ASSERT macros need a function that returns void. After a failure the
// caller still gets r, so a bad shard string shows up here first and then in the caller's
// comparison.
PartRanges job(const std::vector<std::string>& shards) {
  PartRanges r;
  EXPECT_TRUE(rangesOfShards(shards, kJobContigs, r));
  return r;
}

TEST(PartRanges, ShardOptionsComeFromTheDriverOptionsOnly) {
  // Both spellings, "--shard X" and "--shard=X", are read. The chr3 shard follows --algo, where
  // the driver's own options end, so it is left out.
  EXPECT_EQ(shardOptionsOf("driver -t 4 --shard chr1:1-8000 -r ref.fa --shard=chr2 --algo X --shard chr3 o.vcf"),
            (std::vector<std::string>{"chr1:1-8000", "chr2"}));
  EXPECT_TRUE(shardOptionsOf("driver -t 4 --algo X o.vcf").empty());
  // A CR typed after a region is recorded as \r: read back, it is a blank after the region.
  EXPECT_EQ(job(shardOptionsOf("driver --shard chr2\\r --shard=chr3:1-10\\r --algo X o.vcf")).text(),
            "chr2:1-120000,chr3:1-10");
}

TEST(PartRanges, ShardsResolveOverTheContigs) {
  // A job's list as the driver reads it: bare contigs run to their end,
  // touching pieces join, NO_COOR comes last.
  EXPECT_EQ(job({"chr1:299001-300000,chr2,NO_COOR"}).text(), "chr1:299001-300000,chr2:1-120000,NO_COOR");
  // Ends are inclusive, so 100 and 101 are neighbours and the two pieces print as one range.
  EXPECT_EQ(job({"chr1:1-100", "chr1:101-200"}).text(), "chr1:1-200");
  // An open end runs to the contig's length, here 5000.
  EXPECT_EQ(job({"chr3:4001-"}).text(), "chr3:4001-5000");
  // A contig whose name holds ':' is named whole, as the driver reads it.
  PartRanges hla;
  ASSERT_TRUE(rangesOfShards({"chr1,HLA-A*01:01:01:01"}, {{"chr1", 10}, {"HLA-A*01:01:01:01", 3503}}, hla));
  EXPECT_EQ(hla.text(), "chr1:1-10,HLA-A*01:01:01:01:1-3503");
  PartRanges r;
  // Three refusals: a contig that is not in the list, position 0 in 1-based coordinates, and no
  // shards at all. None of them may leave r marked as known.
  EXPECT_FALSE(rangesOfShards({"chrX:1-10"}, kJobContigs, r));
  EXPECT_FALSE(rangesOfShards({"chr1:0-10"}, kJobContigs, r));
  EXPECT_FALSE(rangesOfShards({}, kJobContigs, r));
  EXPECT_FALSE(r.known);
}

// The driver's parsed --shard values: a blank, tab or CR before a comma
// loses no range, as the command line's text, split at blanks, would.
TEST(PartRanges, ParsedShardsKeepEveryRange) {
  RegionMap regions;
  std::string text = "chr1:1-100 ,chr1:101-200\t,chr2\r,NO_COOR";
  ASSERT_TRUE(parseRegionList(text.data(), regions, true));
  PartRanges r;
  ASSERT_TRUE(rangesOfRegions(regions, kJobContigs, r));
  EXPECT_EQ(r.text(), "chr1:1-200,chr2:1-120000,NO_COOR");
  regions.clear();
  // The parser is given no contig list, so an unknown contig passes it; the refusal comes when the
  // regions are resolved over the contigs.
  std::string other = "chrX:1-10";
  ASSERT_TRUE(parseRegionList(other.data(), regions, true));
  EXPECT_FALSE(rangesOfRegions(regions, kJobContigs, r));
}

TEST(PartRanges, SpansNotHeld) {
  const PartRanges wanted = job({"chr1:1-8000,chr2,NO_COOR"});
  // wanted also holds NO_COOR, which the other side lacks, yet the result is empty: unplaced reads
  // are not reported as a missing span.
  EXPECT_TRUE(spansNotHeld(wanted, job({"chr1,chr2"})).empty());
  // Taking 1-1000 and 5001-6000 out of 1-8000 leaves 1001-5000 and 6001-8000; chr2 is not held at
  // all and comes back whole.
  EXPECT_EQ(spansNotHeld(wanted, job({"chr1:1-1000,chr1:5001-6000"})),
            (std::vector<std::string>{"chr1:1001-5000", "chr1:6001-8000", "chr2:1-120000"}));
  // Contigs by name: the same ranges over another contig list.
  PartRanges other;
  ASSERT_TRUE(rangesOfShards({"chr2"}, {{"chr0", 9}, {"chr2", 120000}}, other));
  EXPECT_EQ(spansNotHeld(wanted, other), (std::vector<std::string>{"chr1:1-8000"}));
}

TEST(PartRanges, TextRoundTrips) {
  const PartRanges a = job({"chr1:8001-300000,chr2,NO_COOR"});
  PartRanges b;
  ASSERT_TRUE(parseRanges(a.text(), a.contigsText(), b));
  EXPECT_EQ(b.text(), a.text());
  EXPECT_EQ(b.contigs, a.contigs);
  // In order: start 0, end before start, end one past chr1's 300000, unknown contig, trailing
  // letter, and a bare contig. A shard list may name a bare contig, but the saved text must spell
  // out both positions.
  for (const char* bad : {"chr1:0-5", "chr1:5-4", "chr1:1-300001", "chr9:1-5", "chr1:1-5x", "chr1"})
    EXPECT_FALSE(parseRanges(bad, a.contigs, b)) << bad;
}

// Each inner list holds one part's shard strings, and the parts are named p0, p1 and so on in the
// order given. The error is searched for inside the exception's text, so a row may hold the full
// message or just its telling piece.
struct ListCase {
  const char* what;
  std::vector<std::vector<std::string>> jobs;
  const char* error;  // null: merges
};

TEST(PartRanges, APartListMustBeOneRun) {
  // Parts are compared in genome order, not in the order given, and the end of chr1 touches the
  // start of chr2. With several gaps the first one is named: for 1-10, 21-30 and 41-50 the text
  // stops at chr1:11-20.
  const ListCase cases[] = {
      {"complete", {{"chr1:1-8000"}, {"chr1:8001-299000"}, {"chr1:299001-300000,chr2,chr3,NO_COOR"}}, nullptr},
      {"given out of order", {{"chr2,chr3"}, {"chr1"}}, nullptr},
      {"across a contig end", {{"chr1"}, {"chr2:1-5"}, {"chr2:6-120000,chr3"}}, nullptr},
      {"middle left out",
       {{"chr1:1-8000"}, {"chr1:299001-300000,chr2"}},
       "X: Partial files p0 and p1 leave a gap: no part holds chr1:8001-299000; a failed job's part is re-run, not "
       "left out, and a group merged on its own is a run of neighbouring jobs\n"},
      {"a whole contig left out", {{"chr1:1-300000"}, {"chr3,NO_COOR"}}, "no part holds chr2:1-120000;"},
      {"across a contig", {{"chr1:1-10"}, {"chr2:7-20"}}, "no part holds chr1:11-300000,chr2:1-6;"},
      {"a copy", {{"chr1"}, {"chr1"}, {"chr2"}}, "X: Partial files p0 and p1 overlap (both hold chr1:1-300000); is a part given twice?\n"},
      {"overlapping jobs", {{"chr1:1-9000"}, {"chr1:8001-300000"}}, "overlap (both hold chr1:8001-9000)"},
      {"odd jobs as a group", {{"chr1:1-10"}, {"chr1:21-30"}, {"chr1:41-50"}}, "leave a gap: no part holds chr1:11-20;"},
  };
  for (const ListCase& c : cases) {
    std::vector<RangedPart> parts;
    for (size_t i = 0; i < c.jobs.size(); ++i) parts.push_back({"p" + std::to_string(i), job(c.jobs[i]), {}, true});
    if (c.error == nullptr) {
      EXPECT_NO_THROW(checkPartRanges("X", parts)) << c.what;
      continue;
    }
    try {
      checkPartRanges("X", parts);
      // Reached when nothing was thrown; it records the failure and the loop goes on to the next
      // row.
      ADD_FAILURE() << c.what << ": merged";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(PartRanges, TheUnionOfAGroupIsItsRun) {
  // Given in reverse order on purpose: 1-8000 and 8001-300000 must still join into one range.
  std::vector<RangedPart> parts = {{"b", job({"chr1:8001-300000,chr2:1-5"}), {}, true},
                                   {"a", job({"chr1:1-8000"}), {}, true}};
  const PartRanges all = checkPartRanges("X", parts);
  EXPECT_TRUE(all.known);
  EXPECT_EQ(all.text(), "chr1:1-300000,chr2:1-5");
}

TEST(PartRanges, PartsOfOtherContigsAreRefused) {
  PartRanges other;
  // chr1 and chr2 would follow each other without a gap, so the refusal can come only from chr2's
  // length, 99 here against 120000.
  ASSERT_TRUE(rangesOfShards({"chr2"}, {{"chr1", 300000}, {"chr2", 99}}, other));
  std::vector<RangedPart> parts = {{"a", job({"chr1"}), {}, true}, {"b", other, {}, true}};
  EXPECT_THROW(checkPartRanges("X", parts), RuntimeError);
}

TEST(PartRanges, PartsWithoutRangesWarnAndMerge) {
  // An empty PartRanges stands for a part without ranges. The third value is what marks two such
  // parts as equal, and the last one says whether the part counted anything. The union becomes
  // unknown even though "new" has its ranges.
  std::vector<RangedPart> parts = {{"old1", {}, "d1", true}, {"old2", {}, "d1", true}, {"new", job({"chr1"}), {}, true},
                                   {"empty1", {}, "d0", false}, {"empty2", {}, "d0", false}};
  testing::internal::CaptureStderr();
  const PartRanges all = checkPartRanges("X", parts);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(all.known);
  EXPECT_NE(err.find("Warning: X: partial files old1, old2, empty1 and empty2 carry no shard ranges"), std::string::npos)
      << err;
  // Equal parts that count something are named; equal empty ones are not.
  EXPECT_NE(err.find("partial files old1 and old2 are equal"), std::string::npos) << err;
  EXPECT_EQ(err.find("empty1 and empty2 are equal"), std::string::npos) << err;
}

TEST(PartRanges, WhatNoPartHoldsIsNamed) {
  // The first and the last job left out: no gap between the parts, but the
  // reference's ends are named, a final table says so, and NO_COOR only
  // where the output counts unplaced reads (Dedup's metrics).
  struct Case {
    // The output kind picks the closing words of the warning, and unplaced decides whether a
    // missing NO_COOR is worth naming.
    std::vector<std::vector<std::string>> jobs;
    MergedOutput output;
    bool unplaced;
    const char* warning;  // null: none
  };
  const Case cases[] = {
      {{{"chr1:1-8000"}, {"chr1:8001-300000,chr2,chr3,NO_COOR"}}, MergedOutput::kPart, false, nullptr},
      {{{"chr1:8001-300000,chr2"}},
       MergedOutput::kPart,
       false,
       "Warning: X: no part holds chr1:1-8000,chr3:1-5000: the merged output holds only the parts' ranges"},
      {{{"chr1:1-8000"}},
       MergedOutput::kFinalTable,
       true,
       "no part holds chr1:8001-300000,chr2:1-120000,chr3:1-5000,NO_COOR: the merged table counts only the parts' "
       "ranges"},
      // Jobs of whole contigs and no NO_COOR: nothing left out for a caller.
      {{{"chr1"}, {"chr2,chr3"}}, MergedOutput::kPart, false, nullptr},
      {{{"chr1"}, {"chr2,chr3"}}, MergedOutput::kFinalTable, false, nullptr},
      {{{"chr1"}, {"chr2,chr3"}}, MergedOutput::kFinalTable, true, "Warning: X: no part holds NO_COOR: the merged table"},
  };
  for (const Case& c : cases) {
    std::vector<RangedPart> parts;
    for (size_t i = 0; i < c.jobs.size(); ++i) parts.push_back({"p" + std::to_string(i), job(c.jobs[i]), {}, true});
    testing::internal::CaptureStderr();
    (void)checkPartRanges("X", parts, c.output, c.unplaced);
    const std::string err = testing::internal::GetCapturedStderr();
    // A null warning demands an empty stderr, so an unexpected message of another kind fails the
    // row too.
    if (c.warning == nullptr)
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
  }
  // Ranges that are not known give no text, rather than naming the whole reference as uncovered.
  EXPECT_EQ(uncoveredText(PartRanges()), "");
  // Six pieces are missing: three on chr1, then chr2, chr3 and NO_COOR. Four are spelled out and
  // the other two are counted.
  EXPECT_EQ(uncoveredText(job({"chr1:2-3,chr1:10-20"})),
            "chr1:1-1,chr1:4-9,chr1:21-300000,chr2:1-120000 and 2 more ranges");
  // With false, the missing NO_COOR is not named.
  EXPECT_EQ(uncoveredText(job({"chr1,chr2"}), false), "chr3:1-5000");
}

}  // namespace
