#include "readdata/sam_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/raw_header_util.h"
#include "readdata/read/read_test_util.h"
#include "readdata/read_group_modifier.h"

namespace {

const char kHD[] = "@HD\tVN:1.6\tSO:coordinate\n";
const char kSQ[] = "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:2000\n";

std::vector<SamHeaderSource> sources(const std::vector<std::unique_ptr<RawHeader>>& raws) {
  std::vector<SamHeaderSource> out;
  for (size_t i = 0; i < raws.size(); ++i) out.push_back({"in" + std::to_string(i) + ".bam", raws[i]->get()});
  return out;
}

// Builds the merged header of the texts; returns the exception text (empty
// when none) and the standard error output.
std::string mergeTexts(const std::vector<std::string>& texts, std::string& err,
                       const std::vector<ReadHeaderModifier*>& modifiers = {}, int shared = 1,
                       std::unique_ptr<SamHeader>* out = nullptr) {
  std::vector<std::unique_ptr<RawHeader>> raws;
  for (const std::string& t : texts) raws.push_back(std::make_unique<RawHeader>(t));
  testing::internal::CaptureStderr();
  std::string what;
  try {
    auto h = std::make_unique<SamHeader>(sources(raws), modifiers, shared);
    if (out) *out = std::move(h);
  } catch (const RuntimeError& e) {
    what = e.what();
  }
  err = testing::internal::GetCapturedStderr();
  return what;
}

struct Merged {
  std::vector<std::unique_ptr<RawHeader>> raws;
  std::unique_ptr<SamHeader> header;
};

Merged merge(const std::vector<std::string>& texts, const std::vector<ReadHeaderModifier*>& modifiers = {},
             int shared = 1) {
  Merged m;
  for (const std::string& t : texts) m.raws.push_back(std::make_unique<RawHeader>(t));
  m.header = std::make_unique<SamHeader>(sources(m.raws), modifiers, shared);
  return m;
}

std::string rg(const char* id, const char* sm, const char* extra = "") {
  std::string line = std::string("@RG\tID:") + id;
  if (sm) line += std::string("\tSM:") + sm;
  return line + extra + "\n";
}

TEST(SamHeaderTest, MergesContigListsAndMapsTids) {
  Merged m = merge({std::string(kHD) + kSQ + rg("a", "s1"),
                    std::string(kHD) + kSQ + "@SQ\tSN:chrX\tLN:50\n" + rg("b", "s2")});
  const SamHeader& h = *m.header;
  ASSERT_EQ(h.contigs.size(), 3u);
  EXPECT_STREQ(h.contigs[2].name, "chrX");
  EXPECT_EQ(h.contigs[1].end, 2000u);
  EXPECT_EQ(h.tidMaps[0], (std::vector<int32_t>{0, 1, -1}));
  EXPECT_EQ(h.tidMaps[1], (std::vector<int32_t>{0, 1, 2}));
  EXPECT_STREQ(mergedContigName(h, 1, 2), "chrX");
  EXPECT_EQ(mergedContigName(h, 0, 2), nullptr);
  EXPECT_EQ(mergedContigName(h, 2, 0), nullptr);
  EXPECT_EQ(lookupContigIndex(h, "chr2"), 1);
  EXPECT_EQ(lookupContigIndex(h, nullptr), -1);
  EXPECT_EQ(lookupContigIndex(h, "NO_COOR"), -1);
  ASSERT_EQ(h.readGroups.size(), 2u);
  EXPECT_STREQ(h.readGroups[1].sample, "s2");
  EXPECT_EQ(h.readGroups[1].sampleIndex, 1);
  EXPECT_EQ(h.readGroups[1].header, &h);
  EXPECT_EQ(h.samples.size(), 2u);
  EXPECT_EQ(h.sqRecords.at("chr1").firstLine, "@SQ\tSN:chr1\tLN:1000");
}

TEST(SamHeaderTest, CraftedHeadersReportEachProblemThenFailOnce) {
  struct Case {
    const char* label;
    std::vector<std::string> texts;
    std::vector<std::string> lines;  // expected on standard error, in order
  };
  const std::string ok = std::string(kHD) + kSQ;
  // The no-SM line of read group id with the fix, its tags after ID given.
  const auto noSM = [](const std::string& id, const std::string& path, const std::string& tags) {
    const std::string idArg = id.find(' ') == std::string::npos ? "ID:" + id : "'ID:" + id + "'";
    return "Error: Readgroup " + id + " from BAM file " + path +
           " has no SM tag: reads take their sample from their read group's SM; give it one with: samtools "
           "addreplacerg -m orphan_only -w -r " + idArg + tags + " -r SM:name -o with_rg.bam " + path +
           ", then samtools index with_rg.bam";
  };
  const Case cases[] = {
      {"no @HD", {std::string(kSQ) + rg("a", "s")}, {"Error: The header line (@HD) is missing in BAM file in0.bam"}},
      {"queryname",
       {std::string("@HD\tVN:1.6\tSO:queryname\n") + kSQ + rg("a", "s")},
       {"Error: BAM file in0.bam is not sorted by coordinate"}},
      {"no SO", {std::string("@HD\tVN:1.6\n") + kSQ + rg("a", "s")}, {"Error: BAM file in0.bam is not sorted by coordinate"}},
      {"RG without SM", {ok + rg("a", nullptr)}, {noSM("a", "in0.bam", "")}},
      // The fix gives the line's other tags again (-w replaces it whole),
      // quoted where the shell would split them.
      {"RG without SM, other tags",
       {ok + rg("a b", nullptr, "\tPL:ILLUMINA\tDS:it's two\tLB:l1")},
       {noSM("a b", "in0.bam", " -r 'DS:it'\\''s two' -r LB:l1 -r PL:ILLUMINA")}},
      {"RG without ID", {ok + "@RG\tSM:s\n"}, {"Error: Readgroup from in0.bam does not have ID"}},
      {"no RG",
       {ok},
       {"Error: There is no readgroup (@RG) in BAM file in0.bam: reads take their sample from their read group; give "
        "them one with: samtools addreplacerg -r ID:x -r SM:name -o with_rg.bam in0.bam, then samtools index "
        "with_rg.bam"}},
      {"conflicting RG",
       {ok + rg("a", "s", "\tLB:x"), ok + rg("a", "s", "\tLB:y") + rg("a", "s", "\tLB:x")},
       {"Readgroup a with different attributes is present in multiple bam files: in0.bam, in1.bam, in1.bam."}},
      {"M5",
       {std::string(kHD) + "@SQ\tSN:chr1\tLN:1000\tM5:aa\n" + rg("a", "s"),
        std::string(kHD) + "@SQ\tSN:chr1\tLN:1000\tM5:bb\n" + rg("a", "s")},
       {"Error: BAM file in1.bam @SQ SN:chr1 M5:bb does not match M5:aa from previous input files"}},
      {"length",
       {ok + rg("a", "s"), std::string(kHD) + "@SQ\tSN:chr1\tLN:999\n" + rg("a", "s")},
       {"Error: Incompatible contig length (chr1) among input BAM files"}},
      {"AH",
       {std::string(kHD) + "@SQ\tSN:chr1\tLN:1000\tAH:*\n" + rg("a", "s"),
        std::string(kHD) + "@SQ\tSN:chr1\tLN:1000\n" + rg("a", "s")},
       {"Error: Inconsistent AH tag in @SQ lines for SN:chr1 in the input headers"}},
      {"SQ without SN",
       {ok + "@SQ\tLN:5\tM5:cc\n" + rg("a", "s")},
       {"Error: BAM file in0.bam does not have SN at one @SQ line"}},
      {"duplicate SQ",
       {std::string(kHD) + kSQ + "@SQ\tSN:chr1\tLN:1000\n" + rg("a", "s")},
       {"Error: BAM file in0.bam lists contig chr1 more than once"}},
      {"several",
       {std::string(kSQ) + rg("a", nullptr), std::string("@HD\tSO:unsorted\n") + kSQ},
       {noSM("a", "in0.bam", ""), "Error: The header line (@HD) is missing in BAM file in0.bam",
        "Error: BAM file in1.bam is not sorted by coordinate",
        "Error: There is no readgroup (@RG) in BAM file in1.bam: reads take their sample from their read group; "
        "give them one with: samtools addreplacerg -r ID:x -r SM:name -o with_rg.bam in1.bam, then samtools index "
        "with_rg.bam"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string err;
    EXPECT_EQ(mergeTexts(c.texts, err), "Error: Invalid input BAM files");
    std::string expected;
    for (const std::string& l : c.lines) expected += l + "\n";
    EXPECT_EQ(err, expected);
  }
}

TEST(SamHeaderTest, ReadGroupLinesAndSharedDefinitions) {
  const std::string ok = std::string(kHD) + kSQ;
  Merged m = merge({ok + "@RG\tSM:s\tID:x\tPG:bwa\n@PG\tID:bwa\n@CO\thello\n@XY\tA:1\n",
                    ok + "@RG\tID:x\tSM:s\n@PG\tID:bwa\n@CO\thello\n@XY\tA:1\n"});
  const SamHeader& h = *m.header;
  ASSERT_EQ(h.readGroups.size(), 1u);
  EXPECT_EQ(h.readGroups[0].tags, (TagMap{{"ID", "x"}, {"SM", "s"}}));
  EXPECT_EQ(h.rgLines, (std::vector<std::string>{"@RG\tID:x\tSM:s"}));
  EXPECT_EQ(h.pgLines, (std::vector<std::string>{"@PG\tID:bwa"}));
  EXPECT_EQ(h.coLines, (std::vector<std::string>{"@CO\thello"}));
  EXPECT_EQ(h.otherLines, (std::vector<std::string>{"@XY\tA:1"}));
  ASSERT_EQ(h.programLines.size(), 2u);
  EXPECT_EQ(h.programLines[1].input, 1);

  RecordSpec s;
  s.aux = zTag("RG", "x");
  RecordPtr rec = makeRecord(s);
  EXPECT_EQ(getReadGroup(h, rec.get(), 0), &h.readGroups[0]);
  s.aux = zTag("RG", "nope");
  rec = makeRecord(s);
  try {
    getReadGroup(h, rec.get(), 1);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Read r1 from in1.bam has a readgroup nope not present in the BAM header\n");
  }
  s.aux = "";
  rec = makeRecord(s);
  try {
    getReadGroup(h, rec.get(), 0);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(),
                 "Error: Read r1 from in0.bam has no readgroup: reads take their sample from their read group; give "
                 "them one with: samtools addreplacerg -m orphan_only -R <ID of their @RG> -o with_rg.bam in0.bam, "
                 "then samtools index with_rg.bam\n");
  }
}

TEST(SamHeaderTest, PerInputModeRenamesRepeatedIds) {
  const std::string ok = std::string(kHD) + kSQ;
  Merged m = merge({ok + rg("x", "s1"), ok + rg("x", "s2"), ok + rg("x", "s2"), ok + rg("x", "s1")}, {}, 0);
  const SamHeader& h = *m.header;
  EXPECT_TRUE(h.readGroupIndex.empty());
  EXPECT_EQ(h.rgLines, (std::vector<std::string>{"@RG\tID:x\tSM:s1", "@RG\tID:x-dup-1\tSM:s2"}));
  EXPECT_TRUE(h.rgRenames[0].empty());
  EXPECT_EQ(h.rgRenames[1].at("x"), "x-dup-1");
  EXPECT_EQ(h.rgRenames[2].at("x"), "x-dup-1");
  EXPECT_TRUE(h.rgRenames[3].empty());
  std::string err;
  EXPECT_EQ(mergeTexts({ok + rg("x", "s") + rg("x", "s")}, err, {}, 0), "Error: Invalid input BAM files");
  EXPECT_EQ(err, "Error: Readgroup x occurred more than once in BAM file in0.bam\n");
}

TEST(SamHeaderTest, ReplaceReadGroupRewritesHeaderRecords) {
  const std::string ok = std::string(kHD) + kSQ;
  ReadGroupModifier replace("a=ID:b\tSM:new", 1);
  ReadGroupModifier addition("=ID:c\tSM:added", 0);
  // The second input has no final line end: the added line stays separate.
  Merged m = merge({ok + rg("a", "s"), ok + "@RG\tID:a\tSM:s\tLB:l"}, {&replace, &addition});
  const SamHeader& h = *m.header;
  EXPECT_EQ(h.rgLines, (std::vector<std::string>{"@RG\tID:a\tSM:s", "@RG\tID:c\tSM:added", "@RG\tID:b\tSM:new"}));
  EXPECT_EQ(h.readGroupIndex.count("b"), 1u);
  EXPECT_STREQ(h.readGroups[1].sample, "added");
}

// One input's read groups as the merge reads them: the modifiers bound to
// that input only, the added line of a header without one, CRs cut.
TEST(SamHeaderTest, InputReadGroupsAfterTheModifiers) {
  const std::string ok = std::string(kHD) + kSQ;
  ReadGroupModifier replace("a=ID:b\tSM:new", 1);
  ReadGroupModifier addition("=ID:c\tSM:added", 2);
  const std::vector<ReadHeaderModifier*> modifiers{&replace, &addition};
  RawHeader first(ok + rg("a", "s") + rg("z", "s2", "\tLB:l\r"));
  RawHeader second(ok + rg("a", "s"));
  RawHeader none(ok);
  const auto ids = [&](const RawHeader& raw, int input) {
    std::string out;
    for (const TagMap& tags : inputReadGroups(raw.get(), input, modifiers))
      out += tags.at("ID") + ":" + (tags.contains("SM") ? tags.at("SM") : "-") +
             (tags.contains("LB") ? "/" + tags.at("LB") : "") + " ";
    return out;
  };
  EXPECT_EQ(ids(first, 0), "a:s z:s2/l ");
  EXPECT_EQ(ids(second, 1), "b:new ");
  EXPECT_EQ(ids(none, 2), "c:added ");
  EXPECT_EQ(ids(none, 0), "");
  EXPECT_TRUE(inputReadGroups(nullptr, 0, modifiers).empty());
}

class DropComments : public ReadHeaderModifier {
 public:
  bool modifyHeader(const char* type, TagMap& tags, int) override {
    if (std::strcmp(type, "XY") != 0) return false;
    tags.clear();
    return true;
  }
  RawReadFilter* createTransform() override { return nullptr; }
};

TEST(SamHeaderTest, ModifierThatEmptiesTagsDropsTheLine) {
  DropComments drop;
  Merged m = merge({std::string(kHD) + kSQ + rg("a", "s") + "@XY\tA:1\n"}, {&drop});
  EXPECT_TRUE(m.header->otherLines.empty());
}

TEST(SamHeaderTest, CheckContigOrderFollowsReference) {
  const std::string hd = kHD;
  Merged m = merge({hd + "@SQ\tSN:chr2\tLN:2000\n@SQ\tSN:chr1\tLN:1000\n" + rg("a", "s"),
                    hd + "@SQ\tSN:chr1\tLN:1000\n" + rg("a", "s")});
  SamHeader& h = *m.header;
  const std::vector<Contig> ref{{"chr1", 0, 1000}, {"chr2", 0, 2000}, {"chr3", 0, 5}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(checkContigOrder(h, ref, false), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Contigs in bam file in0.bam are not in the same order as the reference contigs. The input bam file need "
            "be sorted in the reference order.\n");
  EXPECT_STREQ(h.contigs[0].name, "chr1");
  EXPECT_EQ(h.contigIndex.at("chr2"), 1);
  EXPECT_EQ(h.tidMaps[0], (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(h.tidMaps[1], (std::vector<int32_t>{0, -1}));

  const std::vector<Contig> shortRef{{"chr1", 0, 1000}, {"chr2", 0, 1999}};
  const std::vector<Contig> missing{{"chr2", 0, 2000}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(checkContigOrder(h, shortRef, true), -1);
  EXPECT_EQ(checkContigOrder(h, missing, true), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Contig chr2 has different size in the bam files than in the reference\n"
            "Contig chr2 is 2000 bases long in in0.bam but 1999 in the reference: give the reference the reads were "
            "aligned to\n"
            "Error: Contig chr1 from the bam files is not present in the reference\n");
  EXPECT_STREQ(h.contigs[0].name, "chr1");  // unchanged
}

TEST(SamHeaderTest, OrderContigsByInputs) {
  const std::string hd = kHD;
  Merged m = merge({hd + "@SQ\tSN:c1\tLN:10\n@SQ\tSN:c3\tLN:10\n" + rg("a", "s"),
                    hd + "@SQ\tSN:c2\tLN:10\n@SQ\tSN:c3\tLN:10\n" + rg("a", "s")});
  EXPECT_EQ(orderContigsByInputs(*m.header), 0);
  std::vector<std::string> names;
  for (const Contig& c : m.header->contigs) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c2", "c1", "c3"}));
  EXPECT_EQ(m.header->tidMaps[1], (std::vector<int32_t>{0, -1, 1}));

  Merged cyc = merge({hd + "@SQ\tSN:c1\tLN:10\n@SQ\tSN:c2\tLN:10\n" + rg("a", "s"),
                      hd + "@SQ\tSN:c2\tLN:10\n@SQ\tSN:c1\tLN:10\n" + rg("a", "s")});
  EXPECT_EQ(orderContigsByInputs(*cyc.header), -1);
}

TEST(SamHeaderTest, TranslateTids) {
  Merged m = merge({std::string(kHD) + "@SQ\tSN:chr2\tLN:2000\n" + rg("a", "s"),
                    std::string(kHD) + kSQ + rg("a", "s")});
  const SamHeader& h = *m.header;  // merged: chr2, chr1
  RecordSpec s;
  s.tid = 0;  // chr1 in input 1
  s.mtid = 1;
  RecordPtr rec = makeRecord(s);
  EXPECT_EQ(translateTids(h, rec.get(), 1), 0);
  EXPECT_EQ(rec->tid, 1);
  EXPECT_EQ(rec->mtid, 0);
  s.tid = -1;
  s.mtid = 5;
  rec = makeRecord(s);
  EXPECT_EQ(translateTids(h, rec.get(), 1), -1);
  EXPECT_EQ(rec->mtid, 5);
  s.tid = 0;
  s.mtid = 7;
  rec = makeRecord(s);
  try {
    translateTids(h, rec.get(), 1);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Corrupt bam: read r1 at chr1:101 has out of bound mate tid 7 in bam file in1.bam\n");
  }
}

}  // namespace
