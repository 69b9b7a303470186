/*
 * Tests one read on its way through realignment. An AlignedRead wraps an input read, which it does
 * not change, and collects a proposed start, CIGAR, mapping quality and edit distance beside it.
 * The tests follow the order of use: strip the clips, install a new CIGAR, accept or reject it,
 * count its edit distance and build the output record. An empty newCigar stands for "no proposal"
 * and a newStart of -1 for "the input position" throughout. The trace printers come last.
 */
#include "algo/realigner/aligned_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/realigner/realign_mate_fixer.h"
#include "base/cigar_text.h"
#include "tests/algo/realigner/realigner_test_util.h"

namespace {

// Unpacks the record's CIGAR word by word, so that the tests can compare readable text instead of
// packed integers.
std::string cigarOf(const BamRecord* b) {
  std::vector<uint32_t> words(b->n_cigar);
  for (size_t i = 0; i < words.size(); ++i) words[i] = bam1_cigar_word(bam1_cigar(b), static_cast<int>(i));
  return cigarToString(words);
}

std::string text(const std::vector<uint32_t>& cigar) { return cigarToString(cigar); }

TEST(AlignedRead, CoreCigarAndClipsPutBack) {
  struct Case {
    const char* cigar;
    int leading, trailing;
    const char* body;  // handed to setCigar
    const char* core;
    const char* installed;
  } cases[] = {
      {"5H10S50M2I30M5S", 10, 5, "30M2I50M", "50M2I30M", "5H10S30M2I50M5S"},
      {"10S80M", 10, 0, "40M1D40M", "80M", "10S40M1D40M"},
      {"80M7S3H", 0, 7, "80M", "80M", "80M7S3H"},
      // Clip lengths 0: the clipping operations are dropped, all but hard clips.
      {"4H80M", 0, 0, "40M2I38M", "80M", "4H40M2I38M"},
      {"2H3S80M1P", 0, 0, "40M2I38M", "80M", "2H40M2I38M"},
      {"80M", 0, 0, "80M", "80M", "80M"},
  };
  for (const Case& c : cases) {
    RecordSpec desc;
    desc.cigar = c.cigar;
    auto read = makeRead(desc);
    // The clip lengths are passed in by the caller and not read from the CIGAR, which is why the
    // table can give 0 for a read that does have soft clips.
    AlignedRead a(read.get(), c.leading, c.trailing);
    a.initCoreCigar();
    EXPECT_EQ(text(a.newCigar), c.core) << c.cigar;
    // The body carries no clips; setCigar wraps the input's around it. In the first case 30M2I50M
    // becomes 5H10S30M2I50M5S, so the 95 stored bases are still all covered.
    a.setCigar(parseCigarText(c.body));
    EXPECT_EQ(text(a.newCigar), c.installed) << c.cigar;
  }
}

TEST(AlignedRead, ConfirmKeepsOnlyNewNearbyAlignments) {
  RecordSpec desc;
  desc.cigar = "10S90M";
  desc.pos = 1000;
  auto read = makeRead(desc);
  struct Case {
    const char* cigar;  // "" leaves newCigar empty
    int32_t newStart;
    bool kept;
    int32_t startAfter;
  } cases[] = {
      {"", -1, false, -1},
      {"10S90M", -1, false, -1},
      {"10S90M", 900, false, 900},  // equal CIGAR, even when moved
      {"10S45M1I44M", -1, true, 1000},
      {"10S45M1I44M", 800, true, 800},     // 200 bases
      {"10S45M1I44M", 1200, true, 1200},
      {"10S45M1I44M", 799, false, 799},    // 201 bases
      {"10S45M1I44M", 1201, false, 1201},
  };
  for (const Case& c : cases) {
    AlignedRead a(read.get(), 10, 0);
    if (*c.cigar) a.newCigar = parseCigarText(c.cigar);
    a.newStart = c.newStart;
    // The limit is inclusive: with the input at 1000, starts 800 and 1200 pass, 799 and 1201 do
    // not. A rejected proposal keeps its newStart as it was, while an accepted one has -1 replaced
    // by the real position 1000.
    EXPECT_EQ(a.confirmRealignment(200), c.kept) << c.cigar << " " << c.newStart;
    EXPECT_EQ(a.newStart, c.startAfter) << c.cigar << " " << c.newStart;
  }
}

TEST(AlignedRead, EditDistance) {
  // The read's bases are ACGT repeated; the reference is the same text with
  // one substitution at offset 5, placed at 1000. Shifts by multiples of 4
  // stay in phase.
  RecordSpec desc;
  desc.pos = 1000;
  desc.cigar = "20M";
  auto read = makeRead(desc);
  std::string ref;
  for (int i = 0; i < 40; ++i) ref += "ACGT"[i % 4];
  // Offset 5 held a C, so a read in phase with the text has exactly one mismatch there.
  ref[5] = 'T';
  struct Case {
    const char* cigar;
    int32_t newStart;
    int32_t nm;
  } cases[] = {
      {"20M", -1, 1},
      {"4D20M", -1, 1},     // a leading deletion moves the reference but is not counted
      {"20M4D", -1, 1},     // neither is a trailing one
      {"10M4D10M", -1, 1 + 4},
      {"4M4I12M", -1, 4 + 1},
      {"4S16M", -1, 1},     // clipped bases are skipped
      {"20M", 996, 1},      // the first four bases lie before the text
      {"20M", 1030, 10},    // out of phase; the ten bases past the text never count
  };
  for (const Case& c : cases) {
    AlignedRead a(read.get(), 0, 0);
    a.newCigar = parseCigarText(c.cigar);
    a.newStart = c.newStart;
    // Inserted and deleted bases count one each on top of mismatches. For 10M4D10M the deletion of
    // 4 keeps the second half in phase, which gives 1 + 4 = 5.
    a.computeEditDistance(ref.c_str(), static_cast<int32_t>(ref.size()), 1000);
    EXPECT_EQ(a.editDistance, c.nm) << c.cigar << " at " << c.newStart;
  }
  AlignedRead none(read.get(), 0, 0);
  none.editDistance = 7;
  none.computeEditDistance(ref.c_str(), static_cast<int32_t>(ref.size()), 1000);
  // Without a proposal the old value 7 must not survive; the count is reset to 0.
  EXPECT_EQ(none.editDistance, 0);
}

// Raw BAM tag bytes: the name, type C for an unsigned 8-bit integer, then the value, so it can
// hold 0 to 255.
std::string nmTag(uint8_t value) { return std::string("NMC") + static_cast<char>(value); }

TEST(AlignedRead, RecordCarriesNewAlignmentAndTags) {
  RecordSpec desc;
  desc.pos = 1000;
  desc.cigar = "5S45M";
  desc.mapq = 30;
  desc.aux = zTag("MD", "45") + zTag("RG", "g1") + nmTag(1);
  auto read = makeRead(desc);

  AlignedRead moved(read.get(), 5, 0);
  moved.newStart = 990;
  // The new CIGAR must use up the same 50 bases as the old one: 5 + 20 + 25. On the reference it
  // spans 20 + 2 + 25 = 47.
  moved.newCigar = parseCigarText("5S20M2D25M");
  moved.realignedMappingQual = 40;
  moved.editDistance = 2;
  // With false the AlignedRead keeps the record and hands out the same pointer again; with true it
  // gives the record to the caller, who must free it.
  BamRecord* kept = moved.toRecord(false);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(moved.toRecord(false), kept);  // cached until released or changed
  BamRecord* b = moved.toRecord(true);
  ASSERT_EQ(b, kept);
  EXPECT_EQ(b->pos, 990);
  EXPECT_EQ(cigarOf(b), "5S20M2D25M");
  EXPECT_EQ(b->mapq, 40u);
  // Bin and end are derived from the alignment and have to follow the move; leaving the old ones
  // would break lookups by position. The mask cuts the bin to the 16 bits it has in BAM.
  EXPECT_EQ(b->bin, bamReg2bin(990, 990 + 47) & 0xffff);
  EXPECT_EQ(b->end, 990 + 47);
  // OC and OP preserve the old alignment, OP counting from 1, so 1000 becomes 1001. MD is dropped
  // because it describes the old alignment, and unrelated tags such as RG stay.
  EXPECT_EQ(tagText(b, "OC"), "Z:5S45M");
  EXPECT_EQ(tagText(b, "OP"), "i:1001");
  EXPECT_EQ(tagText(b, "MD"), "");
  EXPECT_EQ(tagText(b, "NM"), "i:2");
  EXPECT_EQ(tagText(b, "RG"), "Z:g1");
  EXPECT_STREQ(bam1_qname(b), "r1");
  EXPECT_EQ(b->l_qseq, 50);
  EXPECT_EQ(memcmp(bam1_qual(b), read->qual, 50), 0);
  BamRecord* again = moved.toRecord(true);  // released: a new one is built
  EXPECT_NE(again, nullptr);
  // Both records were released to the test, so each is freed here.
  freeBamRecord(b);
  freeBamRecord(again);
}

TEST(AlignedRead, PositionTagsAndNmWidth) {
  struct Case {
    std::string aux;
    int32_t newStart;
    int32_t nm;
    const char* op;    // expected OP text
    char nmType;       // 0: no NM tag
  } cases[] = {
      {nmTag(0), -1, 255, "", 'C'},
      {nmTag(0), -1, 256, "", 'i'},
      {"", 500, 3, "i:101", 0},                           // absent NM stays absent
      {std::string("OPi\x07\0\0\0", 7), 100, 0, "i:7", 0},  // unmoved: an existing OP is kept
      {std::string("OPi\x07\0\0\0", 7), 90, 0, "i:101", 0},
  };
  // NM stays one byte up to 255 and widens to a 32-bit integer at 256. The OP bytes in the table
  // are built with an explicit length of 7, as a plain string would end at the first zero byte. A
  // read that does move gets its old OP replaced by the input position, 100 + 1.
  for (const Case& c : cases) {
    RecordSpec desc;
    desc.pos = 100;
    desc.cigar = "30M";
    desc.aux = c.aux;
    auto read = makeRead(desc);
    AlignedRead a(read.get(), 0, 0);
    a.newStart = c.newStart;
    a.newCigar = parseCigarText("10M1I19M");
    a.editDistance = c.nm;
    BamRecord* b = a.toRecord(true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tagText(b, "OC"), "Z:30M");
    EXPECT_EQ(tagText(b, "OP"), c.op) << c.newStart;
    const uint8_t* nm = bam1_aux_get(b, "NM");
    // The first byte of a tag's data is its type letter.
    EXPECT_EQ(nm ? static_cast<char>(nm[0]) : 0, c.nmType) << c.nm;
    if (nm) {
      EXPECT_EQ(bam1_aux_int(nm), c.nm);
    }
    freeBamRecord(b);
  }
}

TEST(AlignedRead, RecordWithoutProposalIsTheRead) {
  RecordSpec desc;
  desc.pos = 100;
  desc.cigar = "30M";
  desc.aux = nmTag(4);
  auto read = makeRead(desc);
  AlignedRead a(read.get(), 0, 0);
  // An edit distance without a new CIGAR is not written: the record keeps the NM of 4 it came
  // with.
  a.editDistance = 9;
  BamRecord* b = a.toRecord(true);
  EXPECT_EQ(b->pos, 100);
  EXPECT_EQ(cigarOf(b), "30M");
  EXPECT_EQ(tagText(b, "NM"), "i:4");
  EXPECT_EQ(tagText(b, "OC"), "");
  EXPECT_EQ(b->end, 130);
  freeBamRecord(b);
}

TEST(AlignedRead, TracePrinters) {
  // A BAM CIGAR word holds the length in the upper 28 bits and the operation in the lower 4.
  const uint32_t ops[] = {10u << 4 | kCigarS, 5u << 4 | kCigarM, 2u << 4 | kCigarI};
  EXPECT_EQ(printedText([&](FILE* f) { printCigarOps(f, 3, ops); }), "10S5M2I");
  EXPECT_EQ(printedText([&](FILE* f) { printCigarOps(f, 0, ops); }), "*");

  RecordSpec desc;
  desc.name = "q7";
  desc.pos = 99;
  desc.cigar = "3M1D1M";
  desc.flag = 0x63;
  desc.mtid = 0;
  desc.mpos = 300;
  desc.isize = 210;
  // Quality 20 prints as character 33 + 20 = 53, which is '5'.
  desc.qual = 20;
  RecordPtr rec = makeRecord(desc);
  // Positions are stored from 0 and printed from 1, so 99 shows as 100 and 300 as 301. The mate's
  // reference prints as = when it is the read's own.
  EXPECT_EQ(printedText([&](FILE* f) { dumpRecord(f, rec.get()); }), "q7\t99\t0\t100\t60\t3M1D1M\t=\t301\t210\tACGT\t5555");
  MateFixRead m;
  m.assign(rec.get(), 0);
  // These fields are changed only in the MateFixRead, so the output tells them from the record's:
  // start 49 prints as 50, not 100, and an unset mate position of -1 prints as 0.
  m.pos = 49;
  m.matePos = -1;
  m.isize = -5;
  EXPECT_EQ(printedText([&](FILE* f) { dumpMateFixRead(f, m); }), "q7\t99\t0\t50\t60\t3M1D1M\t=\t0\t-5\tACGT\t5555");
  rec->mtid = 2;
  EXPECT_EQ(printedText([&](FILE* f) { dumpRecord(f, rec.get()); }), "q7\t99\t0\t100\t60\t3M1D1M\t2\t301\t210\tACGT\t5555");
}

}  // namespace
