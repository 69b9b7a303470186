// The realigner engine through the real driver: which reads of an event are
// cleaned, which events are processed, and read order and conservation, seen
// through the dbglevel traces and the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/algo/realigner/realigner_fixture.h"

namespace {

using RealignerEngine = RealignerRun;

// "del" starts at 950 and matches 50 bases, so its deletion covers 0-based 1000 to 1002, traced
// 1-based as 1001-1003. Reads taken by the event land in one of two lists; "after", starting at
// 1010, lands in neither. The insert size limit applies to the absolute value: 3000 and -3000
// pass, 3001 and -3001 do not.
TEST_F(RealignerEngine, WhichReadsOfAnEventAreCleaned) {
  SamRead zero = read("zero_mapq", 964);
  zero.mapq = 0;
  const std::vector<SamRead> reads = {
      read("long", 895, "150M"),
      read("ends_at_start", 900),  // behind "long": taken by the event, ends where it starts
      read("del", 950, "50M3D50M"),
      read("dup", 960, "100M", 0x400),
      read("qcfail", 961, "100M", 0x200),
      read("secondary", 962, "100M", 0x100),
      read("supplementary", 963, "100M", 0x800),
      zero,
      pairRead("isize3000", 965, 0x20, 3000),
      pairRead("isize3001", 966, 0x20, 3001),
      pairRead("isize-3001", 967, 0x10, -3001),
      pairRead("isize-3000", 968, 0x10, -3000),
      read("after", 1010),
  };
  const std::string err = realign({kIllumina}, reads, 0x2 | 0x4);
  EXPECT_EQ(processed(err), (std::vector<std::string>{"c1:1001-1003"}));
  EXPECT_EQ(tracedLists(err, "readsToClean:"),
            (std::vector<std::vector<std::string>>{
                {"long", "del", "dup", "supplementary", "isize3000", "isize-3000"}}));
  EXPECT_EQ(tracedLists(err, "readsNotToClean:"),
            (std::vector<std::vector<std::string>>{
                {"ends_at_start", "qcfail", "secondary", "zero_mapq", "isize3001", "isize-3001"}}));
}

// The platform is looked up per read group: "b" is cleaned through g2 while its neighbours in g1
// are not. The deletion in "a" still opens the event, though "a" itself is left alone.
TEST_F(RealignerEngine, FlowPlatformsAreNeverCleaned) {
  std::vector<SamRead> reads = {read("a", 950, "50M3D50M"), read("b", 960), read("c", 970)};
  reads[1].rg = "g2";
  std::string err = realign({"@RG\tID:g1\tSM:s\tPL:IONTORRENT", "@RG\tID:g2\tSM:s\tPL:ILLUMINA"}, reads, 0x2);
  EXPECT_EQ(tracedLists(err, "readsToClean:"), (std::vector<std::vector<std::string>>{{"b"}}));
  EXPECT_EQ(tracedLists(err, "readsNotToClean:"), (std::vector<std::vector<std::string>>{{"a", "c"}}));
  for (SamRead& r : reads) r.rg = "g1";
  err = realign({"@RG\tID:g1\tSM:s\tPL:IONTORRENT"}, reads, 0x2);
  // One event with an empty list, not zero events: the inner braces make one empty vector.
  EXPECT_EQ(tracedLists(err, "readsToClean:"), (std::vector<std::vector<std::string>>{{}}));
  EXPECT_EQ(tracedLists(err, "readsNotToClean:"), (std::vector<std::vector<std::string>>{{"a", "b", "c"}}));
}

// The limit is on last minus first position. 500 deleted bases give 1549 - 1050 = 499 and are
// processed; 501 give 3550 - 3050 = 500 and are dropped. An insertion covers no reference base, so
// it is reported by its neighbours, 5050 and 5051.
TEST_F(RealignerEngine, SpansOfFiveHundredBasesAreNeverProcessed) {
  const std::vector<SamRead> reads = {
      read("d500", 1000, "50M500D50M"),  // span 1050..1549: 499 after its start
      read("d501", 3000, "50M501D50M"),
      read("ins", 5000, "50M2I50M"),
  };
  const std::string err = realign({kIllumina}, reads, 0x4);
  EXPECT_EQ(processed(err), (std::vector<std::string>{"c1:1051-1550", "c1:5050-5051"}));
}

// The reads match the reference, so events can come from the known sites alone. 4001 and 4010 are
// 9 apart and join; 5001 and 5011 are 10 apart and give no event, like the lone 2001. The symbolic
// deletion and the breakend on c2 give none either, though "d" and "e" cover them.
TEST_F(RealignerEngine, KnownPointVariantsNeedAPartner) {
  const std::string known =
      writeVcf("known.vcf", {"c1\t2001\t.\tA\tG", "c1\t4001\t.\tA\tG", "c1\t4010\t.\tA\tG", "c1\t5001\t.\tA\tG",
                             "c1\t5011\t.\tA\tG", "c2\t1001\t.\tA\t<DEL>", "c2\t2001\t.\tA\tA[c1:5["});
  const std::vector<SamRead> reads = {read("a", 1950), read("b", 3950), read("c", 4950)};
  std::vector<SamRead> onC2 = {read("d", 950), read("e", 1950)};
  for (SamRead& r : onC2) r.contig = "c2";
  std::vector<SamRead> all = reads;
  all.insert(all.end(), onC2.begin(), onC2.end());
  const std::string err = realign({kIllumina}, all, 0x4, "-k " + known);
  EXPECT_EQ(processed(err), (std::vector<std::string>{"c1:4001-4010"}));
}

// The deletions lie at 0-based 1000, 3000 and 5000; the BED range 2990 to 3010 holds just the
// middle one.
TEST_F(RealignerEngine, TargetsLimitEvents) {
  spill(path("t.bed"), "c1\t2990\t3010\n");
  const std::vector<SamRead> reads = {read("a", 950, "50M3D50M"), read("b", 2950, "50M3D50M"),
                                      read("c", 4950, "50M3D50M")};
  const std::string err = realign({kIllumina}, reads, 0x4, "--interval_list " + path("t.bed"));
  EXPECT_EQ(processed(err), (std::vector<std::string>{"c1:3001-3003"}));
}

// Twins at one position differ in nothing but XI, so the name, flag, base and quality check in
// realign cannot see them swapped.
TEST_F(RealignerEngine, EqualReadsKeepTheirInputOrder) {
  std::vector<SamRead> reads;
  for (int64_t pos : {500, 980}) {  // outside any event, then inside one
    for (int i = 1; i <= 3; ++i) {
      SamRead r = read("twin", pos);
      r.tags = "XI:i:" + std::to_string(i);
      reads.push_back(r);
    }
  }
  reads.push_back(read("del", 950, "50M3D50M"));
  reads.push_back(read("rev", 980, "100M", 0x10));
  realign({kIllumina}, reads, 0);
  auto order = [&](const std::string& bam) {
    std::vector<std::string> out;
    for (const std::string& line : records(bam)) {
      const std::string name = line.substr(0, line.find('\t'));
      out.push_back(name == "twin" ? line.substr(line.rfind("XI:i:") + 5) : name);
    }
    return out;
  };
  EXPECT_EQ(order(path("out.bam")), order(path("in.bam")));
  EXPECT_EQ(order(path("out.bam")), (std::vector<std::string>{"1", "2", "3", "del", "1", "2", "3", "rev"}));
}

TEST_F(RealignerEngine, ReadsWithoutCigarAndUnplacedReadsPassThrough) {
  SamRead noCigar = read("nocigar", 990, "*");
  SamRead mate = pairRead("pair", 960, 0x8 | 0x40, 0);
  // pairRead puts the mate 500 bases on; here both ends share 960, the usual place for an unmapped
  // read beside its mapped mate.
  mate.pnext = 960;
  SamRead unmapped = pairRead("pair", 960, 0x4 | 0x80, 0);
  unmapped.cigar = "*";
  unmapped.pnext = 960;
  unmapped.mapq = 0;
  // Position -1 is written as 0, SAM's value for no position, and such reads sort to the end of
  // the file.
  SamRead unplaced = read("unplaced", -1, "*", 0x4);
  unplaced.contig = "*";
  unplaced.mapq = 0;
  const std::vector<SamRead> reads = {read("del", 950, "50M3D50M"), noCigar, mate, unmapped, unplaced};
  realign({kIllumina}, reads, 0);
  const std::vector<std::string> out = records(path("out.bam"));
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out.back().substr(0, 9), "unplaced\t");
}

// Starts cycle through 905 to 994, so each 100-base read covers the deletion at 1000 to 1002, and
// 20011 reads fall on one event. The two lists together stop at 20000, while realign still expects
// the whole input in the output.
TEST_F(RealignerEngine, DeepEventsAreWrittenUnchanged) {
  std::vector<SamRead> reads = {read("del", 950, "50M3D50M")};
  for (int i = 0; i < 20010; ++i) reads.push_back(read("r" + std::to_string(i), 905 + i % 90));
  const std::string err = realign({kIllumina}, reads, 0x2);
  const auto clean = tracedLists(err, "readsToClean:");
  const auto keep = tracedLists(err, "readsNotToClean:");
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0].size() + keep[0].size(), 20000u);
}

}  // namespace
