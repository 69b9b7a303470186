/*
 * Feeds small hand-made reads to a RealignMateFixer and checks the records it hands to a capturing
 * writer: their mate fields, tags, order and which of them are missing. A test calls start to
 * build the fixer, then add for each read in arrival order, then flushAll, since reads are held
 * back for sorting and for their mates until then. What came out is looked up by name and flag, or
 * as a list of names and positions. The last test needs no fixer and compares sort keys directly.
 */
#include "algo/realigner/realign_mate_fixer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/exception.h"
#include "tests/algo/realigner/realigner_test_util.h"

namespace {

// Pair flags: read1 forward with mate reverse, read2 reverse with mate forward.
constexpr uint32_t kFwd1 = 0x1 | 0x2 | 0x20 | 0x40;
constexpr uint32_t kRev2 = 0x1 | 0x2 | 0x10 | 0x80;

// The fixer is built by start and not by the constructor, so each test picks its own insert size
// limit, shard and flush threshold. The writer outlives a restart, so a test that calls start in a
// loop must empty its records itself.
class MateFixerTest : public testing::Test {
 protected:
  void start(int32_t maxIsize, uint32_t shardStart = 0, uint32_t shardEnd = 100000, uint32_t lowest = 0,
             int32_t flushThreshold = 150000) {
    ctx_.shard.contig = "c";
    ctx_.shard.start = shardStart;
    ctx_.shard.end = shardEnd;
    fixer_ = std::make_unique<RealignMateFixer>(&ctx_, &writer_, maxIsize, 200, flushThreshold);
    fixer_->reset(lowest);
  }
  // Adds a read built from desc; realigned reads are owned rewritten records.
  void add(const RecordSpec& desc, bool canFlush = true, bool modified = false) {
    RecordPtr rec = makeRecord(desc);
    // release() gives up the test's ownership of the record, so nothing here may use or free it
    // after this call.
    fixer_->addRead(fixer_->newRead(rec.release(), modified, true), canFlush);
  }
  // Both reads of a pair share a name, so the exact flag tells them apart. Returns null when no
  // such record was written, which some tests expect.
  const BamRecord* written(const char* name, uint32_t flag) const {
    for (const BamRecord* b : writer_.records)
      if (!strcmp(bam1_qname(b), name) && b->flag == flag) return b;
    return nullptr;
  }
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const BamRecord* b : writer_.records) out.push_back(std::string(bam1_qname(b)) + "@" + std::to_string(b->pos));
    return out;
  }

  // Members are destroyed in reverse order, so the fixer, declared last, goes before the context
  // and writer it holds pointers to.
  AlgoContext ctx_;
  CapturingWriter writer_;
  std::unique_ptr<RealignMateFixer> fixer_;
};

// The mate is put on contig 0, and the mate position and insert size are taken as given, so
// callers can pass outdated values and see whether they get corrected.
RecordSpec pairRead(const char* name, uint32_t flag, uint32_t pos, uint32_t mpos, int32_t isize,
                    const char* cigar = "50M") {
  RecordSpec s;
  s.name = name;
  s.flag = flag;
  s.pos = pos;
  s.mtid = 0;
  s.mpos = static_cast<int32_t>(mpos);
  s.isize = isize;
  s.cigar = cigar;
  return s;
}

TEST_F(MateFixerTest, PairGetsMateFieldsFromEachOther) {
  start(3000);
  RecordSpec a = pairRead("p", kFwd1, 100, 300, 999);
  a.mapq = 20;
  RecordSpec b = pairRead("p", kRev2, 300, 100, -999, "20M1D30M");
  b.mapq = 50;
  // Outdated MC and MQ values that must be replaced. MQ is in binary form: the tag, type C for an
  // unsigned byte, then the value 3. XX has nothing to do with mates and must survive.
  b.aux = zTag("MC", "7M") + std::string("MQC\x03", 4) + zTag("XX", "kept");
  add(a);
  add(b);
  fixer_->flushAll();
  ASSERT_EQ(writer_.records.size(), 2u);
  const BamRecord* ra = written("p", kFwd1);
  const BamRecord* rb = written("p", kRev2);
  // 5' ends 100 and 350 (the reverse read's last base).
  EXPECT_EQ(ra->isize, 251);
  // 20M1D30M covers 51 reference bases, 300 to 350, so the size is 350 - 100 + 1 = 251, negative
  // on the right-hand read.
  EXPECT_EQ(rb->isize, -251);
  EXPECT_EQ(ra->mpos, 300);
  EXPECT_EQ(rb->mpos, 100);
  EXPECT_EQ(tagText(ra, "MC"), "Z:20M1D30M");
  EXPECT_EQ(tagText(ra, "MQ"), "i:50");
  EXPECT_EQ(tagText(rb, "MC"), "Z:50M");
  EXPECT_EQ(tagText(rb, "MQ"), "i:20");
  EXPECT_EQ(tagText(rb, "XX"), "Z:kept");
  // The text form shows a plain i for the integer, so the stored type byte is checked on its own.
  EXPECT_EQ(bam1_aux_get(rb, "MQ")[0], 'C');
}

// The limit applies to the absolute insert size the read came with, not to the recomputed one: an
// input of 3000 passes although the result is 4049 - 1000 + 1 = 3050. Two forward reads are
// measured start to start, 4000 - 1000 + 1 = 3001. An unmatched pair keeps its input size and
// gains no MC.
TEST_F(MateFixerTest, InsertSizeLimitAndSameStrandRule) {
  struct Case {
    int32_t isize;
    uint32_t secondFlag;
    int32_t expected;  // 0: the pair is not matched
  } cases[] = {
      {3000, kRev2, 3001 + 49},
      {-3000, kRev2, 3001 + 49},
      {3001, kRev2, 0},
      {-3001, kRev2, 0},
      {3000, 0x1 | 0x80, 3001},  // both forward: 5' to 5'
  };
  for (const Case& c : cases) {
    writer_.records.clear();
    start(3000);
    add(pairRead("p", 0x1 | 0x40 | (c.secondFlag & 0x10 ? 0x20 : 0), 1000, 4000, c.isize));
    add(pairRead("p", c.secondFlag, 4000, 1000, -c.isize));
    fixer_->flushAll();
    ASSERT_EQ(writer_.records.size(), 2u);
    const BamRecord* first = writer_.records[0];
    if (c.expected == 0) {
      EXPECT_EQ(first->isize, c.isize);
      EXPECT_EQ(tagText(first, "MC"), "");
    } else {
      EXPECT_EQ(first->isize, c.expected) << c.isize;
      EXPECT_EQ(writer_.records[1]->isize, -c.expected);
    }
    // All cases share one writer, so the records are freed and the list emptied here; otherwise
    // records[0] of the next case would be a leftover.
    for (BamRecord* r : writer_.records) freeBamRecord(r);
    writer_.records.clear();
  }
}

TEST_F(MateFixerTest, UnmappedMateIsPlacedAtItsMappedMate) {
  for (bool mappedFirst : {true, false}) {
    start(3000);
    RecordSpec mapped = pairRead("u", 0x1 | 0x8 | 0x40, 500, 510, 0, "10S40M");
    mapped.mapq = 33;
    // An outdated MQ on the mapped read. Its mate is unmapped and has no mapping quality to give,
    // so the tag must disappear rather than be rewritten.
    mapped.aux = std::string("MQC\x07", 4);
    RecordSpec unmapped = pairRead("u", 0x1 | 0x4 | 0x80, 510, 500, 0, "");
    unmapped.seqLen = 50;
    if (mappedFirst) {
      add(mapped);
      add(unmapped);
    } else {
      add(unmapped);
      add(mapped);
    }
    fixer_->flushAll();
    const BamRecord* m = written("u", 0x1 | 0x8 | 0x40);
    const BamRecord* u = written("u", 0x1 | 0x4 | 0x80);
    ASSERT_TRUE(m && u);
    EXPECT_EQ(u->pos, 500) << mappedFirst;
    EXPECT_EQ(u->mpos, 500);
    // With no CIGAR the unmapped read counts as one base long, so its bin has to follow the move
    // from 510 to 500.
    EXPECT_EQ(u->bin, bamReg2bin(500, 501) & 0xffff);
    EXPECT_EQ(tagText(u, "MC"), "Z:10S40M");
    EXPECT_EQ(tagText(u, "MQ"), "i:33");
    EXPECT_EQ(m->mpos, 500);
    EXPECT_EQ(tagText(m, "MQ"), "");
    EXPECT_EQ(m->isize, 0);
    EXPECT_EQ(u->isize, 0);
    EXPECT_EQ(writer_.records[0], m);  // both at 500: the smaller flag first
    for (BamRecord* r : writer_.records) freeBamRecord(r);
    writer_.records.clear();
  }
}

TEST_F(MateFixerTest, RealignedReadUpdatesItsLaterMate) {
  start(3000);
  // Realignment moved this read from 100 to 90, while its mate below still names 100 and an insert
  // size of -250.
  RecordSpec moved = pairRead("m", kFwd1, 90, 300, 260, "10M2I38M");
  add(moved, false, true);
  add(pairRead("m", kRev2, 300, 100, -250));
  fixer_->flushAll();
  const BamRecord* mate = written("m", kRev2);
  ASSERT_NE(mate, nullptr);
  EXPECT_EQ(mate->mpos, 90);
  EXPECT_EQ(tagText(mate, "MC"), "Z:10M2I38M");
  // The mate's 50M runs from 300 to 349, so the new size is 349 - 90 + 1 = 260.
  EXPECT_EQ(mate->isize, -(349 - 90 + 1));
}

TEST_F(MateFixerTest, MarginReadsFixMatesButAreNotWritten) {
  // Only starts in 1000 to 1999 are written, but reads from 500 on are accepted, so a read in the
  // margin can still correct a mate inside the shard.
  start(3000, 1000, 2000, 500);
  add(pairRead("left", kFwd1, 800, 1100, 350));
  // The mate position is off by one on purpose: 800 in the output shows that the unwritten read at
  // 800 was used.
  add(pairRead("left", kRev2, 1100, 801, -350));
  add(pairRead("right", kFwd1, 1900, 2100, 250));
  add(pairRead("right", kRev2, 2100, 1900, -250));
  RecordSpec low = pairRead("low", 0, 400, 0, 0);  // below the lowest accepted position
  add(low);
  fixer_->flushAll();
  EXPECT_EQ(order(), (std::vector<std::string>{"left@1100", "right@1900"}));
  EXPECT_EQ(writer_.records[0]->mpos, 800);
  EXPECT_EQ(writer_.records[1]->isize, 250);
}

TEST_F(MateFixerTest, PassThroughKeepsTagsButLosesPG) {
  start(3000);
  RecordSpec s;
  s.name = "solo";
  s.aux = zTag("PG", "bwa") + zTag("MC", "3M") + zTag("RG", "g");
  // No mate ever arrives, so MC stays as it came; only a matched pair gets it rewritten.
  add(s);
  fixer_->flushAll();
  ASSERT_EQ(writer_.records.size(), 1u);
  EXPECT_EQ(tagText(writer_.records[0], "PG"), "");
  EXPECT_EQ(tagText(writer_.records[0], "MC"), "Z:3M");
  EXPECT_EQ(tagText(writer_.records[0], "RG"), "Z:g");
}

TEST_F(MateFixerTest, NoMateFixingStillWritesSorted) {
  // An insert size limit of 0 turns mate matching off, so neither MC nor MQ is added, but sorting
  // goes on: b arrives after a and must still come out first.
  start(0);
  add(pairRead("a", kFwd1, 300, 500, 250));
  add(pairRead("b", kFwd1, 100, 500, 450), false, true);  // moved left of a
  add(pairRead("a", kRev2, 500, 300, -250));
  fixer_->flushAll();
  EXPECT_EQ(order(), (std::vector<std::string>{"b@100", "a@300", "a@500"}));
  for (const BamRecord* b : writer_.records) {
    EXPECT_EQ(tagText(b, "MC"), "");
    EXPECT_EQ(tagText(b, "MQ"), "");
  }
  EXPECT_EQ(written("a", kFwd1)->isize, 250);
}

// The reads share one position. Strand decides before name, so the reverse read a comes last
// although its name sorts first. The twins differ only in XI, which is no sort key, so they keep
// their arrival order.
TEST_F(MateFixerTest, ReadOrderAndTies) {
  start(3000);
  RecordSpec rev;
  rev.name = "a";
  rev.flag = 0x10;
  RecordSpec fwd;
  fwd.name = "z";
  RecordSpec twin1;
  twin1.name = "t";
  twin1.aux = zTag("XI", "1");
  RecordSpec twin2 = twin1;
  twin2.aux = zTag("XI", "2");
  add(rev);
  add(twin1);
  add(fwd);
  add(twin2);
  fixer_->flushAll();
  ASSERT_EQ(writer_.records.size(), 4u);
  EXPECT_STREQ(bam1_qname(writer_.records[0]), "t");
  EXPECT_EQ(tagText(writer_.records[0], "XI"), "Z:1");
  EXPECT_EQ(tagText(writer_.records[1], "XI"), "Z:2");
  EXPECT_STREQ(bam1_qname(writer_.records[2]), "z");
  EXPECT_STREQ(bam1_qname(writer_.records[3]), "a");
}

TEST_F(MateFixerTest, EmissionRaisesTheLowestAcceptedPosition) {
  start(3000);
  for (int i = 0; i < 999; ++i) {
    RecordSpec s;
    s.name = "r";
    s.pos = static_cast<uint32_t>(i);
    add(s);
  }
  // Nothing is written while fewer than a thousand reads have been added, even though their
  // positions are already far enough apart.
  EXPECT_EQ(writer_.records.size(), 0u);
  RecordSpec far;
  far.name = "far";
  far.pos = 5000;
  add(far);  // the thousandth: everything more than 400 before it leaves
  EXPECT_EQ(writer_.records.size(), 999u);
  // The last record written was at 998, and accepting anything further left would break the output
  // order.
  EXPECT_EQ(fixer_->lowestAccepted(), 998u);
  RecordSpec late;
  late.name = "late";
  late.pos = 10;
  add(late);  // can no longer be written in order: refused
  fixer_->flushAll();
  EXPECT_EQ(writer_.records.size(), 1000u);
  EXPECT_EQ(written("late", 0), nullptr);
}

TEST_F(MateFixerTest, WaitingMateHoldsEmissionAndSupplementaryDoesNotDropIt) {
  start(3000);
  add(pairRead("p", kFwd1, 100, 2000, 1950));
  // Same name as the waiting read but supplementary. It must not be taken for the mate, or p would
  // lose its entry before the real mate arrives.
  RecordSpec supp = pairRead("p", kFwd1 | 0x800, 50, 60, 0);
  add(supp);
  // 998 fillers bring the total to 1000 reads. At 1597 everything before 1197 could leave, but p
  // at 100 is still waiting and holds back all that sorts after it.
  for (int i = 0; i < 998; ++i) {
    RecordSpec s;
    s.name = "fill";
    s.pos = 600 + static_cast<uint32_t>(i);
    add(s);
  }
  // The 1000th read at 1597: the supplementary read leaves, p waits for its mate.
  EXPECT_EQ(order().size(), 1u);
  add(pairRead("p", kRev2, 2000, 100, -1950, "10M5D40M"));
  fixer_->flushAll();
  EXPECT_EQ(tagText(written("p", kFwd1), "MC"), "Z:10M5D40M");
}

TEST_F(MateFixerTest, ForcedFlushKeepsThePartSorted) {
  // A flush threshold of 10 instead of 150000 lets 16 reads force a flush.
  start(3000, 0, 100000, 0, 10);
  for (int i = 0; i < 10; ++i) {
    RecordSpec s;
    s.name = "f";
    s.pos = 1000 + static_cast<uint32_t>(i);
    // A realigned read that moved right of later pass-through reads.
    add(s, false, i == 0);
  }
  RecordSpec moved;
  moved.name = "moved";
  moved.pos = 1150;
  add(moved, false, true);
  // The first of these, at 1011, arrives after the moved read at 1150 but must be written before
  // it. All 10 + 1 + 5 = 16 reads have to come out, so none may be refused.
  for (int i = 0; i < 5; ++i) {
    RecordSpec s;
    s.name = "g";
    s.pos = 1011 + 300 * static_cast<uint32_t>(i);
    add(s);
  }
  fixer_->flushAll();
  ASSERT_EQ(writer_.records.size(), 16u);
  for (size_t i = 1; i < writer_.records.size(); ++i)
    EXPECT_LE(writer_.records[i - 1]->pos, writer_.records[i]->pos) << i;
  EXPECT_EQ(fixer_->lastForcedFlushPos(), 1150);
}

TEST_F(MateFixerTest, WriteFailureNamesTheOutput) {
  start(3000);
  writer_.fail = true;
  RecordSpec s;
  // A single read is only held, so the failing write must surface in flushAll; an exception thrown
  // here would escape the try block and fail the test.
  add(s);
  try {
    fixer_->flushAll();
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Realigner: Failed to write to captured.bam: Input/output error\n");
  }
}

TEST(ReadOrder, KeysInTurn) {
  RecordSpec base = pairRead("n", kFwd1, 100, 300, 250);
  // Each change makes one key sort later than in the base read. A contig of -1 counts as the
  // largest, for the read and for its mate, although it is numerically smaller than 0.
  struct Case {
    const char* what;
    void (*change)(RecordSpec&);
  } cases[] = {
      {"contig", [](RecordSpec& s) { s.tid = 1; }},
      {"unplaced last", [](RecordSpec& s) { s.tid = -1; }},
      {"position", [](RecordSpec& s) { s.pos = 101; }},
      {"strand", [](RecordSpec& s) { s.flag |= 0x10; }},
      {"name", [](RecordSpec& s) { s.name = "o"; }},
      {"flag", [](RecordSpec& s) { s.flag |= 0x400; }},
      {"mapq", [](RecordSpec& s) { s.mapq = 61; }},
      {"mate contig", [](RecordSpec& s) { s.mtid = -1; }},
      {"mate position", [](RecordSpec& s) { s.mpos = 301; }},
      {"insert size", [](RecordSpec& s) { s.isize = 251; }},
  };
  RecordPtr a = makeRecord(base);
  MateFixRead ma;
  ma.assign(a.get(), 0);
  for (const Case& c : cases) {
    RecordSpec s = base;
    c.change(s);
    RecordPtr b = makeRecord(s);
    MateFixRead mb;
    mb.assign(b.get(), 0);
    EXPECT_LT(readOrderCompare(ma, mb), 0) << c.what;
    // The reverse comparison must give the opposite sign, as a sort needs a consistent order.
    EXPECT_GT(readOrderCompare(mb, ma), 0) << c.what;
  }
  RecordPtr same = makeRecord(base);
  MateFixRead ms;
  ms.assign(same.get(), 0);
  EXPECT_EQ(readOrderCompare(ma, ms), 0);
  // With all other keys equal, mateWord is raised by hand to test the last tie-break alone.
  ms.mateWord = ma.mateWord + 1;
  EXPECT_LT(readOrderCompare(ma, ms), 0);  // then the bin
}

}  // namespace
