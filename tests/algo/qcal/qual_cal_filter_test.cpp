/*
 * Runs the recalibration filter from its option text through init to apply on single reads.
 * Filters register their tables in one shared QualCalTableSet when they are created, and init then
 * checks the registered tables against the read groups of the header. So the filters that belong
 * together must all be created before the first init. Other cases cover restoring original
 * qualities from the OQ tag and the messages for bad options.
 */
#include "algo/qcal/qual_cal_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "algo/qcal/qcal_test_util.h"
#include "readdata/raw_header_util.h"
#include "readdata/read/read_test_util.h"
#include "readdata/sam_header.h"
#include "readdata/scratch_dir.h"

namespace {

// A merged header with read groups g1 (ILLUMINA), g2 (no platform) and g3 (ILLUMINA).
struct Header {
  // g2 has no platform and is listed in no test table, so it stands for a group without
  // recalibration.
  RawHeader raw{"@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@RG\tID:g1\tSM:s\tPL:ILLUMINA\n@RG\tID:g2\tSM:s\n@RG\tID:g3\tSM:s\tPL:ILLUMINA\n"};
  std::unique_ptr<SamHeader> header;
  Header() {
    std::vector<SamHeaderSource> sources{{"in.bam", raw.get()}};
    header = std::make_unique<SamHeader>(sources, std::vector<ReadHeaderModifier*>{}, 1);
  }
  const ReadGroupRecord* group(const char* id) const {
    // An unknown id throws from at() instead of yielding a wrong group.
    return &header->readGroups[static_cast<size_t>(header->readGroupIndex.at(id))];
  }
};

// Writes a table file that covers just the given groups and returns its path. The directory object
// must outlive the use of that path.
std::string table(const ScratchDir& dir, const char* name, std::initializer_list<const char*> groups) {
  TableText t;
  for (const char* g : groups) {
    t.readGroups.push_back(std::string(g) + "\tM\t20\t20\t1000\t10.00");
    // The insertion row lets a test see that BI is recalibrated as well.
    t.readGroups.push_back(std::string(g) + "\tI\t30\t30\t1000\t10.00");
  }
  const std::string path = dir.file(name);
  spill(path, t.str());
  return path;
}

class QualCalFilterTest : public testing::Test {
 protected:
  // The table set outlives a single test, so it is emptied before and after each one. Otherwise g1
  // from one test would conflict with g1 in the next.
  void SetUp() override { QualCalTableSet::instance().reset(); }
  void TearDown() override { QualCalTableSet::instance().reset(); }
  std::unique_ptr<ReadFilter> create(const std::string& text) {
    // Null means the options were rejected, as OptionErrors expects.
    return std::unique_ptr<ReadFilter>(createReadFilter(text.c_str()));
  }
};

}  // namespace

TEST_F(QualCalFilterTest, TablesServeTheirReadGroups) {
  ScratchDir dir;
  Header h;
  auto f1 = create("QualCalFilter,table=" + table(dir, "a", {"g1"}));
  auto f2 = create("QualCalFilter,indel=false,table=" + table(dir, "b", {"g3"}));
  ASSERT_TRUE(f1 && f2);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(f1->init(h.header.get(), nullptr, nullptr));
  EXPECT_TRUE(f2->init(h.header.get(), nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(f1->readGroupInfo(h.group("g1")));
  // g2 is in neither table, so no indel qualities are wanted for it.
  EXPECT_FALSE(f1->readGroupInfo(h.group("g2")));
  EXPECT_FALSE(f2->readGroupInfo(h.group("g3")));  // indel=false: no BI/BD wanted
  EXPECT_FALSE(f1->readGroupInfo(nullptr));
  // Each read is recalibrated by the filter whose table lists its group only.
  RecordSpec spec;
  spec.cigar = "10M";
  spec.qual = 30;
  auto r1 = makeRead(spec, h.group("g1"), true);
  auto r3 = makeRead(spec, h.group("g3"), false);
  // The clone is taken after init and works in place of f2 from here on, so it has to carry the
  // table over.
  std::unique_ptr<ReadFilter> clone(f2->clone(nullptr));
  // The same pointer comes back whether or not the read was changed; only its qualities tell. This
  // filter knows g3 alone, so r1 keeps its 30.
  EXPECT_EQ(clone->apply(r1.get()), r1.get());
  EXPECT_EQ(r1->getQual()[0], 30);
  EXPECT_EQ(f1->apply(r1.get()), r1.get());
  EXPECT_NE(r1->getQual()[0], 30);
  // N is byte 78, the quality 45 that stands for no indel information, so another byte shows that
  // the table was applied.
  EXPECT_NE(r1->getBI()[0], 'N');
  EXPECT_EQ(f1->apply(r3.get()), r3.get());
  EXPECT_EQ(r3->getQual()[0], 30);
  EXPECT_EQ(clone->apply(r3.get()), r3.get());
  EXPECT_NE(r3->getQual()[0], 30);
  EXPECT_EQ(r3->getBI(), nullptr);
}

TEST_F(QualCalFilterTest, ConflictsAndWarnings) {
  ScratchDir dir;
  Header h;
  auto f1 = create("QualCalFilter,table=" + table(dir, "a", {"g1", "g3"}));
  // This filter is never initialised itself. Creating it is enough for the init of f1 to find g1
  // twice.
  auto f2 = create("QualCalFilter,table=" + table(dir, "b", {"g1"}));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(f1->init(h.header.get(), nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: read group g1 is in more than one QualCal tables\nError: Conflicting QualCal tables\n");
  // Without this, the two conflicting tables would still be registered for the next filter.
  QualCalTableSet::instance().reset();
  auto none = create("QualCalFilter,table=" + table(dir, "c", {"zz"}));
  testing::internal::CaptureStderr();
  // A table without a matching group is a warning and not an error, so init still succeeds.
  EXPECT_TRUE(none->init(h.header.get(), nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: none of the QualCal tables is applicable to the input BAM files\n");
  // Later inits change nothing.
  EXPECT_TRUE(none->init(h.header.get(), nullptr, nullptr));
}

TEST_F(QualCalFilterTest, OriginalQualities) {
  Header h;
  auto restore = create("QualCalFilter,use_oq=true");
  ASSERT_TRUE(restore);
  ASSERT_TRUE(restore->init(h.header.get(), nullptr, nullptr));
  RecordSpec spec;
  spec.cigar = "4M";
  spec.qual = 30;
  // The OQ letters are qualities plus 33, so A is 32 and D is 35, all different from the 30 the
  // read starts with.
  spec.aux = zTag("OQ", "ABCD") + zTag("BI", "NNNN");
  auto r = makeRead(spec, h.group("g1"));
  // Restoring builds a new read that the caller must free, while r still owns the old one. Where
  // apply returns its argument, as in the cases below, a second owner would free the read twice.
  std::unique_ptr<Read> back(restore->apply(r.get()));
  ASSERT_NE(back.get(), r.get());
  EXPECT_EQ(back->getQual()[0], 'A' - 33);
  EXPECT_EQ(back->getQual()[3], 'D' - 33);
  // The indel tags belong to the replaced qualities and are gone from the new read.
  EXPECT_EQ(back->getBI(), nullptr);
  // An OQ of another length leaves the read alone, with one warning naming the first such read.
  spec.aux = zTag("OQ", "ABC");
  auto shortOq = makeRead(spec, h.group("g1"));
  auto shortOq2 = makeRead(spec, h.group("g1"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(restore->apply(shortOq.get()), shortOq.get());
  // The second mismatch passes without a message, as the captured text shows.
  EXPECT_EQ(restore->apply(shortOq2.get()), shortOq2.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: OQ of read r1 does not match its length, the read keeps its qualities\n");
  // Three OQ letters for four bases are not applied in part.
  EXPECT_EQ(shortOq->getQual()[0], 30);
  // Reads without OQ pass unchanged.
  spec.aux.clear();
  auto plain = makeRead(spec, h.group("g1"));
  EXPECT_EQ(restore->apply(plain.get()), plain.get());
}

TEST_F(QualCalFilterTest, OptionErrors) {
  // The expected text is compared in full, so these cases also fix the order of messages and that
  // checking goes on after the first error: a misplaced remove_bi_bd with a bad value yields two
  // lines. min_qual takes whole numbers only.
  const struct {
    const char* text;
    const char* messages;
  } cases[] = {
      {"QualCalFilter,table=t,use_oq=true", "QualCalFilter: table and use_oq cannot be used together\n"},
      {"QualCalFilter,prior=30", "QualCalFilter: missing param table\n"},
      {"QualCalFilter,table=t,remove_bi_bd=no",
       "QualCalFilter: remove_bi_bd should be used with use_oq=true\nQualCalFilter: Unknown remove_bi_bd val no\n"},
      {"QualCalFilter,table=t,levels=10/-2/30/-4", "QualCalFilter: Negative level -2\nQualCalFilter: Negative level -4\n"},
      {"QualCalFilter,table=t,keep_oq=1,zz=2", "QualCalFilter: Unknown keep_oq val 1\nQualCalFilter: Unknown param zz\n"},
      {"QualCalFilter,table=t,min_qual=6.5", "QualCalFilter: Unknown min_qual val 6.5\n"},
      {"QualCalFilter,table=t,rounding_down=down", "QualCalFilter: Unknown rounding_down val down\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(create(c.text), nullptr) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.text;
  }
  // No options at all: a filter that changes nothing.
  auto bare = create("QualCalFilter");
  ASSERT_TRUE(bare);
  RecordSpec spec;
  auto r = makeRead(spec);
  EXPECT_EQ(bare->apply(r.get()), r.get());
}
