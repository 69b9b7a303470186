/*
 * Checks how spliced reads are cut into pieces at their introns and how bases that run past a
 * junction are clipped. splitRead() puts pieces straight into a list or, given a SpliceContext,
 * leaves them there with the junctions until takePieces() hands them out with the clips decided. A
 * piece's CIGAR is looked up in the CigarStore it was made with, so the two must be used together.
 * The last test compares the deferred decisions with a plain queue on random reads.
 */
#include "algo/rna/splice_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/algo/rna/rna_test_util.h"

namespace {

// Far beyond the 32-bit positions of a read, so -kAll to kAll leaves nothing out.
constexpr int64_t kAll = int64_t{1} << 40;

std::vector<std::string> splitToText(Read& read, int64_t ws = -kAll, int64_t we = kAll) {
  CigarStore store;
  std::vector<PieceEntry> list;
  splitRead(read, ws, we, nullptr, store, list);
  std::vector<std::string> out;
  for (const PieceEntry& e : list) out.push_back(pieceText(e.read, store));
  return out;
}

TEST(SplitRead, PiecesPerSegment) {
  // The new hard clip counts the M, D, N and S lengths cut off, but not I: 50M1000N50M gives 1000
  // + 50 = 1050H, and 30M50N5I50N30M gives 50 + 50 + 30 = 130H. A piece starts at its first
  // aligned base: the second one of the first case at 1000 + 50 + 1000 = 2050.
  struct Case {
    int64_t pos;
    const char* cigar;
    std::vector<std::string> pieces;
  } cases[] = {
      {1000, "50M1000N50M", {"1000 50M1050H", "2050 1050H50M"}},
      {100, "10S40M500N50M5S", {"100 10S40M555H", "640 550H50M5S"}},
      {1000, "100M", {"1000 100M"}},
      // No piece without an aligned base (leading, trailing, adjacent N, N after a clip).
      {7000, "10N50M", {"7010 10H50M"}},
      {7100, "50M10N", {"7100 50M"}},
      {7200, "20M10N10N20M", {"7200 20M40H", "7240 40H20M"}},
      {7300, "5S10N50M", {"7310 15H50M"}},
      {7600, "30M50N5I50N30M", {"7600 30M130H", "7730 130H30M"}},
      // D next to the new clips joins them; the start moves past it.
      {7400, "30M5D100N5D30M", {"7400 30M140H", "7540 140H30M"}},
      {500, "5H10M20N3M2S4H", {"500 5H10M25H", "530 30H3M2S4H"}},
  };
  for (const Case& c : cases) {
    auto read = rnaRead("r", c.pos, c.cigar);
    EXPECT_EQ(splitToText(*read), c.pieces) << c.cigar;
  }
}

TEST(SplitRead, WindowDecidesPiecesNotJunctions) {
  auto read = rnaRead("r", 1000, "50M1000N50M500N50M");
  // Only the middle segment [2050, 2100) lies in the window.
  EXPECT_EQ(splitToText(*read, 2000, 2200), std::vector<std::string>{"2050 1050H50M550H"});
  CigarStore store;
  std::vector<PieceEntry> list;
  SpliceContext context;
  context.reset(40, 1, nullptr, 0, 0, &store);
  // From 2060 the middle segment [2050, 2100) still overlaps the window. The list stays empty
  // because the context holds the piece until takePieces().
  splitRead(*read, 2060, 2200, &context, store, list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(context.pieceCount(), 1u);
  // (1050, 2050) ends before this window; (2100, 2600) reaches into it.
  EXPECT_EQ(context.junctionCount(), 1u);
  // (1050, 2050) now reaches past the window start of 2000; (2100, 2600) comes a second time and
  // is not counted again, so the total is 2.
  splitRead(*read, 2000, 2200, &context, store, list);
  EXPECT_EQ(context.junctionCount(), 2u);
}

TEST(SplitRead, PiecesOutsideTheKeepRangeAreCountedNotMade) {
  auto spliced = rnaRead("s", 1000, "50M1000N50M500N50M");
  auto whole = rnaRead("w", 3000, "100M");
  CigarStore store;
  std::vector<PieceEntry> list;
  SpliceContext context;
  context.reset(40, 1, nullptr, 0, 0, &store);
  context.setKeepRange(2000, 2200);
  splitRead(*spliced, -kAll, kAll, &context, store, list);
  splitRead(*whole, -kAll, kAll, &context, store, list);
  // Three pieces of the spliced read and the whole read make 4, though only [2050, 2100) overlaps
  // the keep range. Both junctions are noted whatever happens to the pieces beside them.
  EXPECT_EQ(context.pieceCount(), 4u);
  EXPECT_EQ(context.junctionCount(), 2u);
  context.takePieces(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(pieceText(list[0].read, store), "2050 1050H50M550H");
}

TEST(SplitRead, UnsplitReadIsItsOwnUnownedEntry) {
  auto read = rnaRead("r", 1000, "5S90M5S");
  CigarStore store;
  std::vector<PieceEntry> list;
  // The window misses the read, yet the entry comes: without an N it is not applied. The soft
  // clips widen the span to 1000 - 5 = 995 and 1000 + 90 + 5 = 1095.
  splitRead(*read, 5000, 6000, nullptr, store, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].owned);
  EXPECT_FALSE(list[0].read.madeHere);
  EXPECT_EQ(list[0].unclippedStart, 995);
  EXPECT_EQ(list[0].unclippedEnd, 1095);
}

// A reference of letters 'C' from refStart, so that 'A' bases mismatch.
struct Overhangs : testing::Test {
  std::string ref = std::string(6000, 'C');
  CigarStore store;
  SpliceContext context;
  std::vector<PieceEntry> list;

  void SetUp() override { context.reset(40, 1, ref.data(), 0, static_cast<int64_t>(ref.size()), &store); }
  // The read's piece after the junction (js, je) was registered.
  std::string clipped(Read& read, int64_t js, int64_t je) {
    // list is left filled on return, so a test can go on with list.at(0). The reset drops earlier
    // pieces, which would otherwise come first.
    list.clear();
    context.reset(40, 1, ref.data(), 0, static_cast<int64_t>(ref.size()), &store);
    context.addJunction(js, je);
    splitRead(read, -kAll, kAll, &context, store, list);
    context.takePieces(list);
    return pieceText(list.at(0).read, store);
  }
};

std::string basesWithMismatches(int length, std::vector<int> at) {
  std::string s(static_cast<size_t>(length), 'C');
  for (int i : at) s[static_cast<size_t>(i)] = 'A';
  return s;
}

TEST_F(Overhangs, Table) {
  // mismatches holds read offsets. With 100M at 1000 the intron from 1097 covers offsets 97 to 99,
  // so {99} is one mismatch and stays, while {98, 99} is over the limit of 1 and cuts all 3 bases.
  // At 955 the overhang is 1055 - 1000 = 55 bases, over 40; at 986 it is 16 of 30, over half.
  struct Case {
    int64_t pos;
    int length;
    std::vector<int> mismatches;
    int64_t js, je;
    const char* want;
  } cases[] = {
      // 100M at 1000, junction (1097, 2000): 3 bases into the intron.
      {1000, 100, {}, 1097, 2000, "1000 100M"},
      {1000, 100, {99}, 1097, 2000, "1000 100M"},
      {1000, 100, {98, 99}, 1097, 2000, "1000 97M3H"},
      {1000, 100, {97, 98, 99}, 1097, 2000, "1000 97M3H"},
      // 2 bases with one mismatch are clipped, 4 with one are kept.
      {902, 100, {99}, 1000, 1800, "902 98M2H"},
      {904, 100, {99}, 1000, 1800, "904 100M"},
      // Head overhang: starts 3 bases before the junction end.
      {1997, 100, {0, 1}, 1097, 2000, "2000 3H97M"},
      // More than 40 bases, or more than half the read, never.
      {955, 100, {45, 50, 60, 70, 80, 90, 99}, 1000, 1800, "955 100M"},
      {986, 30, {16, 20, 25, 29}, 1000, 1800, "986 30M"},
      // Past the reference view: nothing to compare, nothing clipped.
      {5950, 100, {97, 98, 99}, 6047, 7000, "5950 100M"},
  };
  for (const Case& c : cases) {
    auto read = rnaRead("r", c.pos, (std::to_string(c.length) + "M").c_str(),
                        basesWithMismatches(c.length, c.mismatches));
    EXPECT_EQ(clipped(*read, c.js, c.je), c.want) << c.pos << " " << c.js;
  }
}

TEST_F(Overhangs, ClipKeepsBasesAndTagsOfTheKeptPart) {
  std::string bi(100, 'B');
  // Marks around the cut: y is the last character kept, z the first one dropped.
  bi[0] = 'x';
  bi[96] = 'y';
  bi[97] = 'z';
  // NM is raw: type C with the one-byte value 2, 4 bytes in all. Its count no longer fits a
  // clipped read, so the tag goes; RG does not depend on the bases and stays.
  const std::string aux = zTag("BI", bi) + zTag("OQ", bi) + std::string("NMC\x02", 4) + zTag("RG", "g1");
  auto read = rnaRead("r", 1000, "100M", basesWithMismatches(100, {98, 99}), aux);
  EXPECT_EQ(clipped(*read, 1097, 2000), "1000 97M3H");
  const PieceEntry& e = list.at(0);
  EXPECT_TRUE(e.owned);
  EXPECT_EQ(e.readLength, 97);
  EXPECT_EQ(e.unclippedEnd, 1097);
  RecordPtr out(newBamRecord()), scratch(newBamRecord());
  ASSERT_EQ(buildPieceRecord(e.read, store, out.get(), scratch.get()), 0);
  EXPECT_EQ(out->l_qseq, 97);
  EXPECT_EQ(bam1_qual(out.get())[96], 96 % 60);
  EXPECT_EQ(std::string(bam1_aux_str(bam1_aux_get(out.get(), "BI"))), bi.substr(0, 97));
  EXPECT_EQ(std::string(bam1_aux_str(bam1_aux_get(out.get(), "OQ"))), bi.substr(0, 97));
  EXPECT_EQ(bam1_aux_get(out.get(), "NM"), nullptr);
  EXPECT_STREQ(bam1_aux_str(bam1_aux_get(out.get(), "RG")), "g1");
  EXPECT_EQ(out->pos, 1000);
  // The bin depends on the end position, so it must be that of 1000 to 1097; the field has 16
  // bits, hence the mask.
  EXPECT_EQ(out->bin, bamReg2bin(1000, 1097) & 0xffff);
}

TEST(ClipPieceToKeep, IndelsAndClipsNearTheCut) {
  // The distance from the unclipped end to the keep position is cut as read bases. 10M5D90M from
  // 112 loses 12, all of 10M and 2 of 90M; with the 5D that is 17H, and the start becomes 100 + 10
  // + 5 + 2 = 117. 10M5I85M loses 10M and 2I, but inserted bases do not count in the clip, so 10H.
  // 95M5I ends at 195 and loses 2I, which leaves no clip at all.
  struct Case {
    int64_t pos;
    const char* cigar;
    int64_t keepStart, keepEnd;  // -1: unchanged
    const char* want;            // "" when the read itself is kept
  } cases[] = {
      {100, "100M", 103, -1, "103 3H97M"},
      {100, "100M", -1, 197, "100 97M3H"},
      {100, "5S95M", 98, -1, "100 3H2S95M"},
      // A deletion before the cut joins the hard clip and moves the start.
      {100, "10M5D90M", 112, -1, "117 17H88M"},
      // Insertion bases before the cut are counted off the clip.
      {100, "10M5I85M", 112, -1, "110 10H3I85M"},
      {100, "90M4D10M", -1, 200, "100 90M4D6M4H"},
      {100, "95M5I", -1, 193, "100 95M3I"},
      // Nothing to cut, or nothing left.
      {100, "100M", 100, 200, ""},
      {100, "100M", 150, 150, ""},
      {100, "3S2M95S", 105, -1, ""},
  };
  for (const Case& c : cases) {
    auto read = rnaRead("r", c.pos, c.cigar);
    CigarStore store;
    std::vector<PieceEntry> list;
    splitRead(*read, -kAll, kAll, nullptr, store, list);
    PieceEntry& e = list.at(0);
    if (c.keepStart >= 0) e.keepStart = c.keepStart;
    if (c.keepEnd >= 0) e.keepEnd = c.keepEnd;
    PieceRead out;
    // false means that the read is used as it is. 3S2M95S from 105 would lose 105 - 97 = 8 bases
    // and with them its only aligned ones.
    const bool cut = clipPieceToKeep(e, store, out);
    EXPECT_EQ(cut ? pieceText(out, store) : "", c.want) << c.cigar;
  }
}

TEST(NormaliseClipCigar, FoldsDAndNIntoEdgeClips) {
  std::vector<uint32_t> words = parseCigarText("10H5D3N20M2D4N6H");
  int n = static_cast<int>(words.size());
  // The return value is how far the start moves: the leading 5D and 3N, 8 reference bases. The
  // trailing 2D4N only lengthens its clip, 2 + 4 + 6 = 12H. n comes back as the new op count.
  EXPECT_EQ(normaliseClipCigar(words.data(), n), 8);
  words.resize(static_cast<size_t>(n));
  EXPECT_EQ(cigarToString(words), "18H20M12H");
  std::vector<uint32_t> plain = parseCigarText("5D20M");
  int m = static_cast<int>(plain.size());
  // Without a clip at the edge nothing is folded: 5D stays and the start does not move.
  EXPECT_EQ(normaliseClipCigar(plain.data(), m), 0);
  EXPECT_EQ(m, 2);
}

TEST(BuildPieceRecord, OddBaseOffsetsAndUnchangedReads) {
  // Packed sequences hold two bases per byte, so the second piece, starting at base 9, begins in
  // the middle of a byte.
  std::string bases = "ACGTTGCANACGTACGTAC";  // 19 bases: 9 + 10
  auto read = rnaRead("odd", 200, "9M100N10M", bases, zTag("MD", "19") + zTag("XS", "+"), 0x10);
  CigarStore store;
  std::vector<PieceEntry> list;
  splitRead(*read, -kAll, kAll, nullptr, store, list);
  ASSERT_EQ(list.size(), 2u);
  RecordPtr out(newBamRecord()), scratch(newBamRecord());
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(buildPieceRecord(list[k].read, store, out.get(), scratch.get()), 0);
    std::string got(static_cast<size_t>(out->l_qseq), ' ');
    bam1_get_seq(out.get(), got.data(), false);
    EXPECT_EQ(got, k == 0 ? bases.substr(0, 9) : bases.substr(9));
    EXPECT_EQ(out->flag, 0x10);
    EXPECT_STREQ(bam1_qname(out.get()), "odd");
    EXPECT_EQ(bam1_aux_get(out.get(), "MD"), nullptr);
    EXPECT_NE(bam1_aux_get(out.get(), "XS"), nullptr);
  }
  auto whole = rnaRead("w", 10, "19M", bases, zTag("MD", "19"));
  list.clear();
  splitRead(*whole, -kAll, kAll, nullptr, store, list);
  ASSERT_EQ(buildPieceRecord(list.at(0).read, store, out.get(), scratch.get()), 0);
  EXPECT_NE(bam1_aux_get(out.get(), "MD"), nullptr);
}

// The queue rules taken literally: a piece meets the junctions known when it
// comes (ascending), a new junction meets every pending piece (in order).
struct LiteralContext {
  SpliceContext* clipper;
  std::vector<PieceEntry> pending;
  std::set<std::pair<int64_t, int64_t>> known;

  void addPiece(PieceEntry e) {
    // The hits are collected before the first clip, since tryClip() can change the piece whose
    // bounds are tested here.
    std::vector<std::pair<int64_t, int64_t>> hits;
    for (const auto& j : known) {
      const bool inside = (e.unclippedStart < j.first && j.first < e.unclippedEnd) ||
                          (e.unclippedStart < j.second && j.second < e.unclippedEnd);
      if (inside && j.first < e.unclippedEnd && j.second > e.unclippedStart) hits.push_back(j);
    }
    for (const auto& j : hits) clipper->tryClip(Junction{j.first, j.second}, e);
    pending.push_back(e);
  }
  void addJunction(int64_t s, int64_t e) {
    // A junction seen before must not be tried on the pending pieces a second time.
    if (!known.insert({s, e}).second) return;
    for (PieceEntry& p : pending) clipper->tryClip(Junction{s, e}, p);
  }
};

TEST(SpliceContext, DeferredDecisionsEqualTheLiteralQueue) {
  std::mt19937 rng(20261213);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string ref(4000, 'A');
  for (char& c : ref) c = "ACGT"[pick(0, 3)];
  for (int round = 0; round < 40; ++round) {
    // The reads of a round share six junctions, so they can overhang each other's introns. Starts
    // up to 3000 and lengths up to 400 keep them within the 4000 reference bases.
    std::vector<std::pair<int64_t, int64_t>> pool;
    for (int k = 0; k < 6; ++k) {
      const int s = pick(300, 3000);
      pool.push_back({s, s + pick(20, 400)});
    }
    std::vector<std::unique_ptr<BAMRead>> reads;
    for (int r = 0; r < 60; ++r) {
      const auto [js, je] = pool[static_cast<size_t>(pick(0, 5))];
      std::string cigar;
      int64_t pos;
      if (pick(0, 1)) {
        // Spliced: a few bases before the junction, a few after.
        const int a = pick(3, 60), b = pick(3, 60);
        pos = js - a;
        cigar = (pick(0, 3) == 0 ? "2S" : "") + std::to_string(a) + "M" + std::to_string(je - js) + "N" +
                std::to_string(b) + "M";
      } else {
        // Unsplit, ending or starting a few bases inside the intron.
        const int len = pick(20, 100);
        pos = pick(0, 1) ? js + pick(1, 8) - len : je - pick(1, 8);
        cigar = pick(0, 4) == 0 ? std::to_string(len / 2) + "M2D" + std::to_string(len - len / 2) + "M"
                                : std::to_string(len) + "M";
      }
      if (pos < 0) continue;
      std::vector<uint32_t> words = parseCigarText(cigar.c_str());
      std::string bases;
      int64_t p = pos;
      for (uint32_t w : words) {
        const uint32_t op = w & 0xf, len = w >> 4;
        if (op == kCigarM) bases += ref.substr(static_cast<size_t>(p), len);
        if (op == kCigarS) bases += std::string(len, 'N');
        if (cigarConsumesRef(op)) p += len;
      }
      // One base in six is redrawn, and a quarter of the draws hit the same letter, so about one
      // in eight becomes a mismatch.
      for (char& c : bases)
        if (pick(0, 5) == 0) c = "ACGT"[pick(0, 3)];
      reads.push_back(rnaRead(("q" + std::to_string(r)).c_str(), pos, cigar.c_str(), bases));
    }

    // Both contexts get the same limits and reference, so a difference can come only from when and
    // in what order clips are decided.
    CigarStore ours, theirs;
    SpliceContext context, clipper;
    context.reset(40, 1, ref.data(), 0, 4000, &ours);
    clipper.reset(40, 1, ref.data(), 0, 4000, &theirs);
    LiteralContext literal{&clipper, {}, {}};
    std::vector<PieceEntry> got;
    for (auto& read : reads) {
      splitRead(*read, -kAll, kAll, &context, ours, got);
      // The same read through the literal queue: pieces and junctions interleaved.
      std::vector<PieceEntry> pieces;
      splitRead(*read, -kAll, kAll, nullptr, theirs, pieces);
      std::vector<std::pair<int64_t, int64_t>> junctions;
      int64_t p = read->pos;
      for (int i = 0; i < read->nCigar; ++i) {
        if (read->cigarOp(i) == kCigarN) junctions.push_back({p, p + read->cigarLen(i)});
        if (cigarConsumesRef(read->cigarOp(i))) p += read->cigarLen(i);
      }
      for (size_t k = 0; k < pieces.size(); ++k) {
        // A read has one junction fewer than pieces, and junction k follows piece k, so this is
        // its order from left to right.
        literal.addPiece(pieces[k]);
        if (k < junctions.size()) literal.addJunction(junctions[k].first, junctions[k].second);
      }
    }
    context.takePieces(got);
    ASSERT_EQ(got.size(), literal.pending.size());
    int clips = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      // Compared by index, so both sides must also hand out the pieces in the order they came.
      EXPECT_EQ(pieceText(got[k].read, ours), pieceText(literal.pending[k].read, theirs)) << round << " " << k;
      EXPECT_EQ(got[k].read.baseOffset, literal.pending[k].read.baseOffset);
      EXPECT_EQ(got[k].read.baseCount, literal.pending[k].read.baseCount);
      clips += pieceText(got[k].read, ours).find('H') != std::string::npos;
    }
    EXPECT_GT(clips, 0);
  }
}

}  // namespace
