/*
 * Checks a read from its BAM record to its use and back. Records built from a RecordSpec become
 * reads, whose CIGAR is then walked, measured for clips or cut to a window. Bases and the BI and
 * BD tags are fetched on first use unless the defaults are asked for at construction. toRecord
 * writes a read back, in one form that rebuilds the record from the fields and one that starts
 * from the record the read came from. The last tests cover the order of reads and the functions
 * that move mate pairs from one list to another, which hold plain pointers while the test owns the
 * reads.
 */
#include "readdata/read/read.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/exception.h"
#include "readdata/read/bam_read.h"
#include "readdata/read/read_test_util.h"

namespace {

struct AlignmentCase {
  const char* cigar;
  uint32_t start, end;
  bool overlaps;
  int queryStart, queryEnd;
};

TEST(ReadTest, GetAlignmentTable) {
  // For 10M5I10M at 100 the insertion sits at 110. A window that ends at 110 takes it (query 0-15)
  // and one that starts there does not (15-25), so windows side by side share no base. The last
  // two rows touch the read without overlapping it, as both ranges are half-open.
  const AlignmentCase cases[] = {
      {"10M5I10M", 110, 120, true, 15, 25},  // insertion at the window start left out
      {"10M5I10M", 100, 110, true, 0, 15},   // insertion right after the window end included
      {"10M5D10M", 112, 125, true, 10, 20},  // window starts inside the deletion
      {"5S10M", 90, 200, true, 5, 15},       // soft clips are not part of the range
      {"10M5I10M", 0, 100, false, 0, 0},
      {"10M5I10M", 120, 130, false, 0, 0},
  };
  for (const AlignmentCase& c : cases) {
    RecordSpec s;
    s.cigar = c.cigar;
    auto read = makeRead(s);
    int qs = -1, qe = -1;
    bool ok = getAlignment(*read, c.start, c.end, qs, qe);
    SCOPED_TRACE(std::string(c.cigar) + " [" + std::to_string(c.start) + "," + std::to_string(c.end) + ")");
    EXPECT_EQ(ok, c.overlaps);
    // Without an overlap the query range has no meaning and is not compared.
    if (c.overlaps) {
      EXPECT_EQ(qs, c.queryStart);
      EXPECT_EQ(qe, c.queryEnd);
    }
  }
}

TEST(ReadTest, GetAlignmentOnCigarLongerThanReadFails) {
  RecordSpec s;
  s.cigar = "20M";
  s.seqLen = 10;
  auto read = makeRead(s);
  EXPECT_NE(read->extraFlags & 2, 0);  // malformed
  int qs = 0, qe = 0;
  EXPECT_FALSE(getAlignment(*read, 100, 120, qs, qe));
  // The read is malformed, yet a window inside the bases it has still works: 105 maps to query 5,
  // below the length of 10. To reach 120 would need 20 bases.
  EXPECT_TRUE(getAlignment(*read, 100, 105, qs, qe));
  EXPECT_EQ(qe, 5);
}

struct Block {
  uint32_t refStart, refEnd, queryStart, queryEnd, prevKind, nextKind;
  char letter;
};

// Copies each block out of the walk, because cigarWalkNext overwrites the same state at every
// step.
std::vector<Block> walkAll(const Read& read, uint32_t start, uint32_t end, uint32_t mask) {
  CigarWalk w;
  cigarWalkInit(read, w, start, end, mask);
  std::vector<Block> blocks;
  while (cigarWalkNext(read, w))
    blocks.push_back({w.refStart, w.refEnd, w.queryStart, w.queryEnd, w.prevKind, w.nextKind,
                      static_cast<char>(w.opLetter)});
  return blocks;
}

TEST(ReadTest, CigarWalkCutsBlocksAtTheWindow) {
  RecordSpec s;
  s.cigar = "5S10M";
  auto read = makeRead(s);
  auto blocks = walkAll(*read, 103, 108, kCigarKindMatch);
  ASSERT_EQ(blocks.size(), 1u);
  const Block& b = blocks[0];
  EXPECT_EQ(b.refStart, 103u);
  EXPECT_EQ(b.refEnd, 108u);
  // The five soft-clipped bases count in the query: 5 + 3 = 8 up to 5 + 8 = 13.
  EXPECT_EQ(b.queryStart, 8u);
  EXPECT_EQ(b.queryEnd, 13u);
  // Kind 1 is a match. The window cuts inside the M, so the block's neighbour on both sides is the
  // rest of that same M.
  EXPECT_EQ(b.prevKind, 1u);
  EXPECT_EQ(b.nextKind, 1u);
}

TEST(ReadTest, CigarWalkDeliversInsertionAtWindowStartButNotMatchEndingThere) {
  RecordSpec s;
  s.cigar = "10M5I10M";
  auto read = makeRead(s);
  auto blocks = walkAll(*read, 110, 120, kCigarKindMatch | kCigarKindIns);
  // The first M ends at 110 and has no base in the window, so it is passed over. The insertion has
  // an empty reference range, 110 to 110, and is still delivered.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].letter, 'I');
  EXPECT_EQ(blocks[0].refStart, 110u);
  EXPECT_EQ(blocks[0].refEnd, 110u);
  EXPECT_EQ(blocks[0].queryStart, 10u);
  EXPECT_EQ(blocks[0].queryEnd, 15u);
  EXPECT_EQ(blocks[0].nextKind, 1u);
  EXPECT_EQ(blocks[1].letter, 'M');
  EXPECT_EQ(blocks[1].queryStart, 15u);
  EXPECT_EQ(blocks[1].queryEnd, 25u);
  // 0 means that nothing follows in the CIGAR.
  EXPECT_EQ(blocks[1].nextKind, 0u);

  // Every kind over the whole read: D and S blocks too, H never.
  s.cigar = "2H3S4M2D4M";
  auto clipped = makeRead(s);
  auto all = walkAll(*clipped, 0, 1000, 0xffffffffu);
  std::string letters;
  for (const Block& b : all) letters += b.letter;
  EXPECT_EQ(letters, "SMDM");
}

TEST(ReadTest, ClipCounts) {
  struct Case {
    const char* cigar;
    uint32_t pos;
    uint32_t unclippedStart, unclippedEnd;
    int softLead, softTrail, hardLead, hardTrail;
  };
  // Soft clips move the unclipped ends and hard clips do not: 3H5S10M2S4H at 50 gives 50 - 5 = 45
  // and 60 + 2 = 62. A start before the contig, 3 - 5, stops at 0. A read that is all hard clip
  // counts it as leading only, unlike the all-soft one.
  const Case cases[] = {
      {"5S20M", 3, 0, 23, 5, 0, 0, 0},
      {"20M4S", 100, 100, 124, 0, 4, 0, 0},
      {"3H5S10M2S4H", 50, 45, 62, 5, 2, 3, 4},
      {"10H", 7, 7, 7, 0, 0, 10, 0},
      {"5S", 7, 2, 12, 5, 5, 0, 0},  // all clip: both scans see it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    RecordSpec s;
    s.cigar = c.cigar;
    s.pos = c.pos;
    auto read = makeRead(s);
    EXPECT_EQ(read->unclippedStart(), c.unclippedStart);
    EXPECT_EQ(read->unclippedEnd(), c.unclippedEnd);
    int a = -1, b = -1;
    read->getSoftClips(a, b);
    EXPECT_EQ(a, c.softLead);
    EXPECT_EQ(b, c.softTrail);
    read->getHardClips(a, b);
    EXPECT_EQ(a, c.hardLead);
    EXPECT_EQ(b, c.hardTrail);
  }
}

TEST(ReadTest, HighQualitySoftClipsAndTexts) {
  RecordSpec s;
  s.cigar = "3S5M1I2D";
  auto read = makeRead(s);
  EXPECT_EQ(read->cigarString(), "3S5M1I2D");
  // One of the three leading soft-clipped bases drops below 20, so 2 are counted.
  read->qual[0] = 5;
  int lead = -1, trail = -1;
  read->countHighQualSoftClips(lead, trail, 20);
  EXPECT_EQ(lead, 2);
  EXPECT_EQ(trail, 0);
  s.cigar = "";
  s.seqLen = 4;
  auto bare = makeRead(s);
  EXPECT_EQ(bare->cigarString(), "");
  bare->countHighQualSoftClips(lead, trail, 0);
  EXPECT_EQ(lead + trail, 0);
  // A read without a CIGAR still covers its position, so its end is pos + 1 and not pos.
  EXPECT_EQ(bare->end, 101u);  // no CIGAR: one base

  s.cigar = "10M";
  s.seqLen = -1;
  s.flag = 0x1 | 0x10 | 0x40;
  auto flagged = makeRead(s);
  // No read group: bit 17 is set, so the long form is printed.
  EXPECT_EQ(flagged->flagString().size(), 23u);
  // The lowest bit is printed last: p is 0x1, r is 0x10 and 1 is 0x40.
  EXPECT_EQ(flagged->flagString().substr(11), "-----1-r---p");
  EXPECT_EQ(flagged->contigName(), nullptr);
}

TEST(ReadTest, SequenceIsDecodedOnDemand) {
  RecordSpec s;
  s.cigar = "6M";
  auto read = makeRead(s);
  EXPECT_EQ(read->seq, nullptr);
  EXPECT_EQ(std::string(read->getSeq(), 6), "ACGTAC");
  // A later call returns the buffer kept in seq, so a pointer from an earlier call stays the same
  // one.
  EXPECT_EQ(read->getSeq(), read->seq);
}

TEST(ReadTest, DefaultBaseInsertionAndDeletionQualities) {
  RecordSpec s;
  s.cigar = "6M";
  // The last argument asks for default BI and BD values at construction, one 'N' per base.
  auto plain = makeRead(s, nullptr, true);
  ASSERT_NE(plain->getBI(), nullptr);
  EXPECT_EQ(std::string(plain->getBI()), "NNNNNN");
  EXPECT_EQ(std::string(plain->getBD()), "NNNNNN");
  EXPECT_EQ(std::string(plain->getSeq(), 6), "ACGTAC");

  s.aux = zTag("BI", "ABCDEF");
  auto withBI = makeRead(s, nullptr, true);
  EXPECT_EQ(std::string(withBI->getBI()), "ABCDEF");
  // A tag that the record has is kept; just the missing one is filled in.
  EXPECT_EQ(std::string(withBI->getBD()), "NNNNNN");

  auto lazy = makeRead(s);
  EXPECT_EQ(std::string(lazy->getBI()), "ABCDEF");
  EXPECT_EQ(lazy->getBD(), nullptr);
  // -1 records that the tag was looked for and is absent.
  EXPECT_EQ(lazy->bdOffset, -1);
  lazy->tid = 7;  // as the read cache would place it
  // addBIBD reads the record again, so it must carry over what was changed on the read alone, here
  // tid.
  lazy->addBIBD();
  EXPECT_EQ(std::string(lazy->getBI()), "ABCDEF");
  EXPECT_EQ(std::string(lazy->getBD()), "NNNNNN");
  EXPECT_EQ(lazy->tid, 7);
  EXPECT_EQ(std::string(lazy->getSeq(), 6), "ACGTAC");

  // Three values for six bases. When defaults are asked for, the length is checked at
  // construction; below, without them, the check waits for the first getBD.
  s.aux = zTag("BI", "ABC");
  try {
    makeRead(s, nullptr, true);
    FAIL() << "no exception";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Read r1 has BI length not consistent with seq length\n");
  }
  s.aux = zTag("BD", "ABCDEFG");
  auto later = makeRead(s);
  EXPECT_THROW(later->getBD(), RuntimeError);
  // The failed lookup is not recorded as an absent tag, which would be -1.
  EXPECT_EQ(later->bdOffset, 0);
}

TEST(ReadTest, BamReadToRecordKeepsRecordButTakesReadFlagsAndDropsPG) {
  RecordSpec s;
  s.cigar = "4M";
  s.aux = zTag("PG", "bwa") + zTag("XX", "keep");
  auto read = makeRead(s);
  read->flag |= 0x400;
  read->pos = 500;  // a filter moving the read does not move the record
  RecordPtr out(newBamRecord());
  // A mark to show that this toRecord leaves the target's end alone; the base class version below
  // sets it.
  out->end = 77;
  ASSERT_EQ(read->toRecord(out.get()), 0);
  EXPECT_EQ(out->flag, 0x400u);
  EXPECT_EQ(out->pos, 100);
  EXPECT_EQ(out->end, 77);
  EXPECT_EQ(bam1_aux_get(out.get(), "PG"), nullptr);
  EXPECT_STREQ(bam1_aux_str(bam1_aux_get(out.get(), "XX")), "keep");
}

TEST(ReadTest, BaseToRecordWritesCoreBasesAndQualities) {
  RecordSpec s;
  s.cigar = "2S4M";
  s.aux = zTag("XX", "dropped");
  RecordPtr src = makeRecord(s);
  Read plain;
  plain.setFromRecord(src.get());
  char letters[] = "TTGGCA";
  // The read borrows this local array, so the array must outlive the toRecord call.
  plain.seq = letters;
  RecordPtr out(newBamRecord());
  ASSERT_EQ(plain.toRecord(out.get()), 0);
  EXPECT_EQ(out->l_aux, 0);
  // Two soft-clipped bases take no reference, so 100 + 4 = 104.
  EXPECT_EQ(out->end, 104);
  EXPECT_EQ(out->bin, src->bin);
  EXPECT_STREQ(bam1_qname(out.get()), "r1");
  char back[7] = {};
  bam1_get_seq(out.get(), back, false);
  EXPECT_STREQ(back, "TTGGCA");
  EXPECT_EQ(std::memcmp(bam1_qual(out.get()), bam1_qual(src.get()), 6), 0);
}

TEST(ReadTest, CigarOfMoreThan65535OperationsTravelsInTheCGTag) {
  // 35,000 x 1M1I: 70,000 operations, 70,000 bases over 35,000 reference bases.
  std::vector<uint32_t> ops;
  for (int i = 0; i < 35000; ++i) {
    ops.push_back(1u << 4 | kCigarM);
    ops.push_back(1u << 4 | kCigarI);
  }
  RecordSpec s;
  // This short record supplies the name and core fields; the bases, qualities and CIGAR are
  // replaced below.
  s.cigar = "4M";
  RecordPtr src = makeRecord(s);
  Read plain;
  plain.setFromRecord(src.get());
  std::vector<char> letters(70001, 'C');
  letters.back() = '\0';
  std::vector<uint8_t> quals(70000, 30);
  plain.seq = letters.data();
  plain.qual = quals.data();
  plain.seqLen = 70000;
  plain.cigar = ops.data();
  plain.nCigar = static_cast<int32_t>(ops.size());
  // Set by hand, since replacing the CIGAR does not update it; of each 1M1I pair only the M moves
  // along the reference.
  plain.end = plain.pos + 35000;

  RecordPtr out(newBamRecord());
  ASSERT_EQ(plain.toRecord(out.get()), 0);
  // The record: the placeholder, the real CIGAR in CG.
  ASSERT_EQ(out->n_cigar, 2u);
  // The placeholder keeps both lengths, 70,000 bases and 35,000 reference positions, so code that
  // looks at this CIGAR alone still finds the right end.
  EXPECT_EQ(bam1_cigar_word(bam1_cigar(out.get()), 0), 70000u << 4 | kCigarS);
  EXPECT_EQ(bam1_cigar_word(bam1_cigar(out.get()), 1), 35000u << 4 | kCigarN);
  EXPECT_EQ(bam1_ref_end(out.get(), bam1_cigar(out.get())), 100 + 35000);
  std::vector<uint32_t> back;
  ASSERT_TRUE(bam1_long_cigar(out.get(), back));
  EXPECT_EQ(back, ops);

  // Read back: the read has the real operations, also after addBIBD re-reads the record.
  BAMRead read(out.get(), nullptr, false);
  ASSERT_EQ(read.nCigar, 70000);
  EXPECT_EQ(std::vector<uint32_t>(read.cigar, read.cigar + read.nCigar), ops);
  EXPECT_EQ(read.end, 100u + 35000u);
  read.addBIBD();
  EXPECT_EQ(read.nCigar, 70000);
  EXPECT_EQ(read.cigarOp(1), static_cast<uint32_t>(kCigarI));

  // A plain 2-operation CIGAR that only looks like the placeholder stays as it is.
  s.cigar = "4S10N";
  auto look = makeRead(s);
  EXPECT_EQ(look->nCigar, 2);
}

TEST(ReadTest, CompareReadsOrder) {
  RecordSpec a, b;
  a.name = "b";
  b.name = "a";
  b.flag = 0x10;
  auto ra = makeRead(a), rb = makeRead(b);
  EXPECT_LT(compareReads(*ra, *rb), 0);  // forward first, whatever the name
  b.flag = 0;
  auto rc = makeRead(b);
  EXPECT_GT(compareReads(*ra, *rc), 0);
  a.name = "a";
  a.isize = -5;
  auto rd = makeRead(a);
  // With strand and name equal, the smaller isize goes first.
  EXPECT_LT(compareReads(*rd, *rc), 0);
  EXPECT_EQ(compareReads(*rc, *rc), 0);
}

TEST(ReadTest, MatePairExtraction) {
  auto mk = [](const char* name, uint32_t pos, int32_t mpos) {
    RecordSpec s;
    s.name = name;
    s.cigar = "50M";
    s.pos = pos;
    s.flag = 0x1;
    s.mtid = 0;
    s.mpos = mpos;
    return makeRead(s);
  };
  auto a1 = mk("A", 100, 160), b1 = mk("B", 120, 300), a2 = mk("A", 160, 100);
  std::list<Read*> list{a1.get(), b1.get(), a2.get()}, out;
  // The A reads end at 150 and start at 160, so they do not overlap and stay in the list. The
  // masked form with 0 takes them as mates all the same.
  extractMatePairs(list, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(list.size(), 3u);
  extractMatePairsMasked(list, out, 0);
  EXPECT_EQ(out, (std::list<Read*>{a1.get(), a2.get()}));
  EXPECT_EQ(list, (std::list<Read*>{b1.get()}));

  // Overlapping mates: only reads whose mate starts before their end.
  auto c1 = mk("C", 100, 120), c2 = mk("C", 120, 100), d1 = mk("D", 100, 400);
  std::list<Read*> more{c1.get(), d1.get(), c2.get()}, pairs;
  // C's mate starts at 120, before the read ends at 150; D's is at 400, so D stays behind.
  extractOverlappingMates(more, pairs);
  EXPECT_EQ(pairs, (std::list<Read*>{c1.get(), c2.get()}));
  EXPECT_EQ(more, (std::list<Read*>{d1.get()}));

  // Overlapping mate pairs: the mate fields must point at each other. A
  // supplementary alignment of E between its mates, and F reads of two
  // templates, pair with nothing but their own mates.
  auto e1 = mk("E", 100, 130), eSup = mk("E", 110, 130), e2 = mk("E", 130, 100);
  // Both G reads start at 125 and name 125 as the mate's position, so each also points at itself;
  // they must still pair with one another.
  auto f1 = mk("F", 105, 400), f2 = mk("F", 120, 90), g1 = mk("G", 125, 125), g2 = mk("G", 125, 125);
  std::list<Read*> window{e1.get(), f1.get(), eSup.get(), f2.get(), g1.get(), g2.get(), e2.get()}, mates;
  extractMatePairs(window, mates);
  // Pairs come out in the order in which their second read is met: g2 stands before e2 in the
  // list.
  EXPECT_EQ(mates, (std::list<Read*>{g1.get(), g2.get(), e1.get(), e2.get()}));
  EXPECT_EQ(window, (std::list<Read*>{f1.get(), eSup.get(), f2.get()}));
}

}  // namespace
