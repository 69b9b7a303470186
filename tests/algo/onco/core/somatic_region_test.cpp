/*
 * Checks the steps that prepare a somatic calling region: pruning chimeric reads, padding a
 * window, giving a region to one shard, choosing assemblers, turning given alleles into
 * haplotypes, and dumping reads. The two fixtures own the reads, read groups and reference bases
 * that their lists and haplotypes point into, and each test gets a fresh fixture. Given alleles
 * pass through two stages: addGivenRecord trims a record into a SomaticEventMap, then
 * addGivenAlleleHaplotypes grafts the entries of that map into the haplotypes of an
 * AssemblyResultSet. The table tests run one function over rows of inputs with their expected
 * results.
 */
#include "algo/onco/core/somatic_region.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/cigar_utils.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace {

// --- Chimeric pruning ----------------------------------------------------------

class ChimericPruning : public testing::Test {
 protected:
  ChimericPruning() {
    for (const char* n : {"chr1", "chr2", "chr3"}) header_.contigs.push_back(Contig{n, 0, 5000000});
    for (int i = 0; i < 2; ++i) {
      groups_[i].sampleIndex = i;
      groups_[i].header = &header_;
    }
  }
  // A paired read on chr1 at pos with its mate on contig mtid.
  Read* add(const char* name, uint32_t pos, int32_t mtid, int32_t isize, uint16_t flag = 0x1 | 0x40,
            int sample = 0, const char* cigar = "10M") {
    // The read keeps a raw pointer into this vector, so its storage must stay put. Growing a deque
    // at the back leaves references to its elements valid, and the vector is complete before its
    // data pointer is taken.
    std::vector<uint32_t>& words = cigars_.emplace_back();
    for (const char* c = cigar; *c;) {
      char* end = nullptr;
      const uint32_t n = static_cast<uint32_t>(strtoul(c, &end, 10));
      // BAM packing: the length sits above the low four bits, which hold the operation's index in
      // the string. "5S10M" gives 5 << 4 | 4 = 84, then 10 << 4 | 0 = 160. A letter outside the
      // nine would give npos and set all bits.
      words.push_back(n << 4 | static_cast<uint32_t>(std::string("MIDNSHP=X").find(*end)));
      c = end + 1;
    }
    Read& r = reads_.emplace_back();
    r.name = name;
    r.flag = flag;
    r.tid = 0;
    r.pos = pos;
    // The reference span is fixed at ten bases, so a cigar passed in must consume ten, as "10M"
    // and "5S10M" do.
    r.end = pos + 10;
    r.mtid = mtid;
    r.mpos = 100;
    r.isize = isize;
    r.cigar = words.data();
    r.nCigar = static_cast<int32_t>(words.size());
    r.readGroup = &groups_[sample];
    list_.push_back(&r);
    return &r;
  }
  // Prunes list_ in place and joins the surviving names in list order, so one-letter names make
  // the result easy to read. The reads themselves stay in reads_.
  std::string kept() {
    pruneChimericReads(list_);
    std::string out;
    for (const Read* r : list_) out += r->name;
    return out;
  }

  SamHeader header_{std::vector<SamHeaderSource>{}, {}, 0};
  ReadGroupRecord groups_[2];
  std::deque<Read> reads_;
  std::deque<std::vector<uint32_t>> cigars_;
  std::list<Read*> list_;
};

// a and b share a key, but their mates lie on contigs 1 and 2, one read each. Neither contig has a
// majority, so no read is kept for that key.
TEST_F(ChimericPruning, MatesOnTwoContigsBothGo) {
  add("a", 100, 1, 0);
  add("b", 100, 2, 0);
  add("c", 300, 0, 350);  // an ordinary pair
  EXPECT_EQ(kept(), "c");
}

// Two of the three mates lie on contig 1, so that contig wins. Of its reads only the first, a,
// stays; c goes as well as b.
TEST_F(ChimericPruning, MajorityContigKeepsItsFirstRead) {
  add("a", 100, 1, 0);
  add("b", 100, 2, 0);
  add("c", 100, 1, 0);
  EXPECT_EQ(kept(), "a");
}

// A pair on one contig counts as chimeric from an insert size of 1000000, in either sign. At
// 999999 the reads are ordinary, so both stay although they share a position.
TEST_F(ChimericPruning, InsertSizeBoundary) {
  // Two reads at one key: chimeric ones share a mate contig and keep one.
  add("a", 100, 0, 1000000);
  add("b", 100, 0, -1000000);
  EXPECT_EQ(kept(), "a");
  // Only the pointers are dropped, so the second half starts with an empty region while the
  // earlier reads live on in reads_.
  list_.clear();
  add("c", 100, 0, 999999);
  add("d", 100, 0, -999999);
  EXPECT_EQ(kept(), "cd");
}

// Each later read differs from a in some part of the key or of the chimeric test. b and c stay
// because each is alone under its own key, e and f because they don't count as chimeric at all.
TEST_F(ChimericPruning, KeysSplitBySampleMateOrderAndClippedStart) {
  add("a", 100, 1, 0, 0x1 | 0x40, 0);
  add("b", 100, 2, 0, 0x1 | 0x40, 1);  // other sample
  add("c", 100, 2, 0, 0x1 | 0x80, 0);  // second of pair
  add("d", 105, 2, 0, 0x1 | 0x40, 0, "5S10M");  // unclipped start 100: with a
  add("e", 100, 2, 0, 0x1 | 0x8);              // mate unmapped: never chimeric
  add("f", 100, 2, 0, 0x40);                    // not paired
  // a and d share a key with mates on two contigs: both go.
  EXPECT_EQ(kept(), "bcef");
}

// --- Window and ownership ------------------------------------------------------

TEST(SomaticRegionWindow, PaddedAndClippedToTheContig) {
  struct Row {
    uint32_t start, end, length, wantStart, wantEnd;
  };
  // The padding is 100 bases on both sides. 50 to 120 would start below zero, which must become 0
  // and not wrap around in unsigned arithmetic; 900 to 1000 would end at 1100 and is cut to the
  // contig length of 1000.
  for (const Row& r : {Row{50, 120, 1000, 0, 220}, Row{500, 600, 1000, 400, 700}, Row{900, 1000, 1000, 800, 1000},
                       Row{100, 150, 180, 0, 180}}) {
    uint32_t ws = 0, we = 0;
    somaticRegionWindow(r.start, r.end, r.length, ws, we);
    EXPECT_EQ(ws, r.wantStart) << r.start;
    EXPECT_EQ(we, r.wantEnd) << r.start;
  }
}

TEST(SomaticRegionOwnership, ShardHoldingTheStartFinishesTheRegion) {
  // Shard [1000, 2000) and its neighbours [0, 1000) and [2000, 3000).
  struct Row {
    uint32_t start, end;
    int owner;  // 0, 1 or 2
  };
  // Only the start decides. The region from 990 to 1010 crosses into shard 1 but belongs to shard
  // 0, while a start of exactly 1000 belongs to shard 1, because shards are half-open.
  for (const Row& r : {Row{990, 1010, 0}, Row{1950, 2010, 1}, Row{2005, 2100, 2}, Row{2150, 2200, 2},
                       Row{1000, 1050, 1}, Row{1999, 2300, 1}}) {
    int owners = 0;
    for (int s = 0; s < 3; ++s) {
      const bool owns = shardOwnsPiece(1000u * s, 1000u * (s + 1), r.start);
      EXPECT_EQ(owns, s == r.owner) << r.start << " in shard " << s;
      owners += owns ? 1 : 0;
    }
    // Exactly one owner means that a region on a shard boundary is neither lost nor finished
    // twice.
    EXPECT_EQ(owners, 1) << r.start;
  }
}

// --- Given alleles ---------------------------------------------------------------

std::string text(const Allele& a) { return a.length > 0 ? std::string(a.bases, static_cast<size_t>(a.length)) : ""; }

// "pos:REF>ALT" per entry, in map order.
std::string entries(const SomaticEventMap& map) {
  std::string out;
  for (const auto& [pos, list] : map)
    for (const LocusEvent& e : list) {
      // Entries made from given records carry -1 here in place of a haplotype index.
      EXPECT_EQ(e.hap, -1);
      out += (out.empty() ? "" : " ") + std::to_string(pos) + ":" + text(e.ref) + ">" + text(e.alt);
    }
  return out;
}

TEST(GivenAlleles, TrimmedEntries) {
  struct Row {
    const char* ref;
    const char* alt;
    const char* want;
  };
  // The record position is 100 in each row. For CTT with CT,C no last base is shared by all three
  // alleles, so nothing is cut in common; then CTT and CT lose their shared final T and become
  // CT>C. An entry with nothing after ">" is still in the map, with an empty alternate, whereas an
  // empty expected string means no entry at all.
  const Row rows[] = {
      {"CTT", "CT,C", "100:CT>C 100:CTT>C"},  // nothing common to all; CT keeps its first base pair
      {"A", ".", "100:A>"},
      {"AC", "<NON_REF>", "100:A>"},           // no usable alternate: REF cut to one base
      {"A", "*,G", "100:A>G"},
      {"A", "g", "100:A>g"},                   // lower case accepted as given
      {"ACGT", "AGGT", "101:C>G"},             // suffix GT, then prefix A
      {"AT", "ACCT", "100:A>ACC"},             // common suffix T
      {"ACT", "AGCT", "100:A>AG"},             // per-alternate tail of two agreeing bases
      {"A", "A", ""},                           // no variant after trimming
      {"A", "R", "100:A>"},                    // not a base: dropped
      {"A", "", "100:A>"},
  };
  for (const Row& r : rows) {
    SomaticEventMap map;
    addGivenRecord(100, r.ref, r.alt, 1000, map);
    EXPECT_EQ(entries(map), r.want) << r.ref << " " << r.alt;
  }
}

TEST(GivenAlleles, ClashingTailDropsTheAlternate) {
  SomaticEventMap map;
  // REF AT and ALT GCC: both at least 2 long, their last bases differ.
  EXPECT_FALSE(addGivenRecord(100, "AT", "GCC", 1000, map));
  // A rejected alternate must leave no partial entry behind.
  EXPECT_TRUE(map.empty());
}

// The window end is exclusive: 998 + 3 = 1001 passes 1000 and the record is skipped, while 997 + 3
// = 1000 just fits.
TEST(GivenAlleles, RecordsEndingPastTheWindowAreSkipped) {
  SomaticEventMap map;
  EXPECT_FALSE(addGivenRecord(998, "CTT", "C", 1000, map));
  EXPECT_TRUE(addGivenRecord(997, "CTT", "C", 1000, map));
  EXPECT_EQ(entries(map), "997:CTT>C");
}

// The five characters of the symbol must not be taken for five reference bases, so the stored
// reference allele has length 1.
TEST(GivenAlleles, SymbolicReferenceIsOneCode) {
  SomaticEventMap map;
  addGivenRecord(100, "<DEL>", "A", 1000, map);
  for (const auto& [pos, list] : map)
    for (const LocusEvent& e : list) EXPECT_EQ(e.ref.length, 1);
}

// --- Assembler choice -------------------------------------------------------------

TEST(AssemblerChoiceTest, ModesAndDepth) {
  struct Row {
    int32_t mode, depth;
    bool rt, mk, fg, fgIfFew;
  };
  const int32_t R = 1000;  // resample_depth
  // Modes 1, 4 and 12 switch to the feature graph at a depth equal to resample_depth, not just
  // above it. Mode 0 keeps read threading even at 5000. Modes 5, 6, 7 and 13 select no assembler
  // here.
  const Row rows[] = {
      {0, 10, true, false, false, false},   {0, 5000, true, false, false, false},
      {1, 10, true, false, false, false},   {1, R, false, false, true, false},
      {2, 10, false, false, true, false},   {3, 10, true, false, true, false},
      {4, 10, true, false, false, true},    {4, R, false, false, true, true},
      {5, 10, false, false, false, false},  {6, 10, false, false, false, false},
      {7, 10, false, false, false, false},  {8, 10, false, true, false, false},
      {9, 10, false, true, false, false},   {9, R + 1, false, false, true, false},
      {10, 10, false, false, true, false},  {11, 10, false, true, true, false},
      {12, 10, false, true, false, false},  {12, R, false, false, true, false},
      {13, 10, false, false, false, false},
  };
  for (const Row& r : rows) {
    const AssemblerChoice c = chooseAssemblers(r.mode, r.depth, R);
    EXPECT_EQ(c.readThreading, r.rt) << r.mode << " at " << r.depth;
    EXPECT_EQ(c.multiKmer, r.mk) << r.mode << " at " << r.depth;
    EXPECT_EQ(c.featureGraph, r.fg) << r.mode << " at " << r.depth;
    EXPECT_EQ(c.featureGraphIfFew, r.fgIfFew) << r.mode << " at " << r.depth;
  }
}

// --- Given-allele haplotypes -------------------------------------------------------

class GivenHaplotypes : public testing::Test {
 protected:
  static constexpr int32_t kStart = 100;
  // Forty bases, the unit ACGTTGCA five times, placed at 100 to 140, so position p is at offset p
  // - 100. ref_ points into refBases_, which must therefore not change afterwards.
  GivenHaplotypes() : refBases_("ACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCA") {
    ref_.bases = refBases_.data();
    ref_.len = refBases_.size();
    ref_.genomeLoc = GenomeLoc{kStart, kStart + static_cast<int32_t>(ref_.len), "chr1"};
    ref_.isRef = true;
    ref_.cigar.push_back(cigarElement(0, static_cast<uint32_t>(ref_.len)));
    // The reference takes index 0 of the result set, so haplotypes added by a test start at index
    // 1.
    result_.add(&ref_);
  }
  // Adds the reference with the bases at offset replaced (same length).
  void addSnpHaplotype(size_t offset, char base) {
    // The length is unchanged, so the reference's location and 40M cigar still fit the altered
    // bases.
    std::string b = refBases_;
    b[offset] = base;
    Haplotype h;
    h.bases = b.data();
    h.len = b.size();
    h.genomeLoc = ref_.genomeLoc;
    h.cigar = ref_.cigar;
    result_.add(&h);
  }
  void give(int32_t pos, const char* ref, const char* alt) { addGivenRecord(pos, ref, alt, 1000, given_); }
  // Renders the haplotypes from index from onward as bases and cigar. Pass the haplotype count
  // before grafting: 1 with the reference alone, 2 after one addSnpHaplotype.
  std::vector<std::string> added(size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < result_.haplotypes.size(); ++i) {
      const Haplotype* h = result_.haplotypes[i];
      EXPECT_TRUE(h->givenAllele);
      std::string c;
      for (uint32_t e : h->cigar) c += std::to_string(cigarLen(e)) + "MIDNSHP=X"[cigarOp(e)];
      out.push_back(std::string(h->bases, h->len) + " " + c);
    }
    return out;
  }

  std::string refBases_;
  Haplotype ref_;
  AssemblyResultSet result_;
  SomaticEventMap given_;
};

// The set already holds a haplotype with this allele, so grafting would only duplicate it. The
// size stays at 2, the reference and the SNP haplotype.
TEST_F(GivenHaplotypes, AlleleEqualToAnAssembledEventAddsNone) {
  addSnpHaplotype(10, 'A');  // G>A at 110
  give(kStart + 10, "G", "A");
  EXPECT_EQ(addGivenAlleleHaplotypes(ref_, given_, 1, result_), 0);
  EXPECT_EQ(result_.haplotypes.size(), 2u);
}

TEST_F(GivenHaplotypes, SnvGraftedIntoReferenceAndAssembledHaplotypes) {
  addSnpHaplotype(10, 'A');
  give(kStart + 22, "C", "t");
  // Each existing haplotype serves as a source: the copy of the reference carries the new SNV
  // alone, the copy of the assembled one carries both changes. The lower-case t is written as T.
  EXPECT_EQ(addGivenAlleleHaplotypes(ref_, given_, 1, result_), 2);
  std::string fromRef = refBases_, fromAlt = refBases_;
  fromRef[22] = fromAlt[22] = 'T';
  fromAlt[10] = 'A';
  EXPECT_EQ(added(2), (std::vector<std::string>{fromRef + " 40M", fromAlt + " 40M"}));
}

TEST_F(GivenHaplotypes, IndelsSplitTheAnchorElement) {
  give(kStart + 24, "ACG", "A");  // deletion of CG after 124
  give(kStart + 30, "C", "CAA");  // insertion after 130
  // Each allele gets its own haplotype; the two are not combined. The anchor stays in the first
  // match: offset 24 gives 25M, 2D and 40 - 27 = 13M, and offset 30 gives 31M, 2I and 40 - 31 =
  // 9M.
  EXPECT_EQ(addGivenAlleleHaplotypes(ref_, given_, 1, result_), 2);
  const std::string del = refBases_.substr(0, 25) + refBases_.substr(27);
  const std::string ins = refBases_.substr(0, 31) + "AA" + refBases_.substr(31);
  EXPECT_EQ(added(1), (std::vector<std::string>{del + " 25M2D13M", ins + " 31M2I9M"}));
}

TEST_F(GivenHaplotypes, InsertionAtTheEndOfAnAlignmentElementMakesNone) {
  give(kStart + 39, "A", "AC");  // the anchor is the last base of the only 40M
  EXPECT_EQ(addGivenAlleleHaplotypes(ref_, given_, 1, result_), 0);
}

// The assembled haplotype has already changed offset 21, the very base the deletion removes, so
// the allele can't be grafted there. On the reference it gives 21M1D18M, which spans 21 + 1 + 18 =
// 40.
TEST_F(GivenHaplotypes, EventInTheWayMakesTheSourceUnusable) {
  addSnpHaplotype(21, 'T');  // an event inside the given deletion's span
  give(kStart + 20, "TG", "T");
  EXPECT_EQ(addGivenAlleleHaplotypes(ref_, given_, 1, result_), 1);  // from the reference only
  EXPECT_EQ(added(2), (std::vector<std::string>{refBases_.substr(0, 21) + refBases_.substr(22) + " 21M1D18M"}));
}

// --- Read dump ---------------------------------------------------------------------

TEST(DumpRegionReads, OneLinePerRead) {
  ReadGroupRecord tumor, normal;
  tumor.sampleIndex = 0;
  normal.sampleIndex = 1;
  std::string seq = "ACGTA";
  uint8_t qual[5] = {30, 31, 32, 33, 34};
  // Packed as 3M and 2S, which together cover the five bases of seq.
  uint32_t cigar[2] = {3u << 4 | 0, 2u << 4 | 4};
  Read a, b;
  for (Read* r : {&a, &b}) {
    r->seq = seq.data();
    r->qual = qual;
    r->seqLen = 5;
    r->cigar = cigar;
    r->nCigar = 2;
    // Stored positions are zero-based and the dump is one-based, so 99 is printed as 100.
    // Qualities are printed with 33 added: 30 becomes 63, the character "?".
    r->pos = 99;
    r->mapq = 60;
  }
  a.name = "t1";
  a.readGroup = &tumor;
  b.name = "n1";
  b.readGroup = &normal;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  dumpRegionReads(out, {&a, &b}, 1);
  // Closing the stream flushes it and settles buffer and size, so they may be read only after
  // this. The buffer then belongs to the caller, who must free it.
  fclose(out);
  EXPECT_EQ(std::string(buffer, size), "R0\tT\tt1\t100\t60\tACGTA\t?@ABC\t3M2S\nR1\tN\tn1\t100\t60\tACGTA\t?@ABC\t3M2S\n");
  free(buffer);
}

}  // namespace
