/*
 * Tests the search for an alternative sequence that explains reads better than the reference does.
 * Candidates come from known indels or from a read's own gapped alignment, and reads are then
 * scored against each candidate by summing the qualities of mismatching bases. The best one is
 * used to place the reads, and a last check compares mismatch columns before and after. Small
 * tables with hand-made sequences cover the single steps, while left alignment is also compared
 * with a brute-force search and parallel scoring with the serial one.
 */
#include "algo/realigner/consensus.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/realigner/aligned_read.h"
#include "base/cigar_text.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "tests/algo/realigner/realigner_test_util.h"

namespace {

std::string text(const std::vector<uint32_t>& cigar) { return cigarToString(cigar); }

TEST(Consensus, FromKnownIndels) {
  const std::string t = "ACGTACGTAC";
  Consensus c;
  // Position 103 is offset 3, the T that both alleles share. The bases after it are inserted,
  // which gives 4M up to and including the T, 2I for GG and 6M for the rest.
  createConsensus(t, 100, 103, 1, "TGG", c);
  EXPECT_EQ(c.sequence, "ACGTGGACGTAC");
  EXPECT_EQ(text(c.cigar), "4M2I6M");
  EXPECT_EQ(c.offset, 0);
  // Replacing GTA by G at offset 2 keeps the G and deletes two bases, hence 3M2D5M. Reusing c
  // shows that nothing of the previous result remains in it.
  createConsensus(t, 100, 102, 3, "G", c);
  EXPECT_EQ(c.sequence, "ACGCGTAC");
  EXPECT_EQ(text(c.cigar), "3M2D5M");
  try {
    // Alleles of equal length hold no indel, so no such consensus can be made and the call throws.
    createConsensus(t, 100, 102, 2, "GA", c);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "altLen == refLen in createConsensus");
  }
}

TEST(Consensus, FromReads) {
  const std::string t = "AAAAACCCCCGGGGGTTTTT";
  struct Case {
    uint32_t pos;
    const char* cigar;      // the read's own
    std::string bases;
    int leading;
    const char* proposal;   // newCigar
    int32_t newStart;
    const char* sequence;   // "" when it fails
    int32_t offset;
  } cases[] = {
      {105, "3M2I3M", "CCCTACCG", 0, "3M2I3M", -1, "AAAAACCCTACCGGGGGTTTTT", 5},
      {105, "2S3M2I3M", "GGCCCTACCG", 2, "3M2I3M", -1, "AAAAACCCTACCGGGGGTTTTT", 5},
      {105, "3M2D3M", "CCCGGG", 0, "3M2D3M", -1, "AAAAACCCGGGGGTTTTT", 5},
      {105, "8M", "CCCTACCG", 0, "", -1, "", 0},                  // no proposal
      {105, "3M2I3M", "CCCTACCG", 0, "3M2I3M", 99, "", 0},        // starts before the window
      {105, "3M1D1M1I2M", "CCCCTGG", 0, "3M1D1M1I2M", -1, "", 0}, // two indels
      {105, "8M", "CCCCCGGG", 0, "8M", -1, "", 0},               // none
      {105, "3M2I3M", "CCCTNCCG", 0, "3M2I3M", -1, "", 0},        // inserts an N
      {115, "3M2D4M", "TTTTTTT", 0, "3M2D4M", -1, "", 0},         // runs past the text
  };
  for (const Case& c : cases) {
    auto read = makeSeqRead("r", c.pos, c.cigar, c.bases);
    AlignedRead a(read.get(), c.leading, 0);
    if (*c.proposal) a.newCigar = parseCigarText(c.proposal);
    a.newStart = c.newStart;
    Consensus out;
    // The window's text is kept on both sides and the read's bases replace the part it covers. In
    // the first case AAAAA comes before the read, CCCTACCG is the read, and the text goes on after
    // the five reference bases of 3M2I3M. The last case would need offsets 15 to 23 of a text of
    // 20.
    const bool ok = consensusFromRead(t, 100, a, out);
    EXPECT_EQ(ok, *c.sequence != 0) << c.cigar;
    // A failed call promises nothing about the contents of out, so they are not compared.
    if (!ok) continue;
    EXPECT_EQ(out.sequence, c.sequence) << c.cigar;
    EXPECT_EQ(out.offset, c.offset);
    // The CIGAR covers only the read's part, beginning at the offset, and not the whole window as
    // it does for a known indel.
    EXPECT_EQ(text(out.cigar), c.proposal);
  }
}

TEST(Consensus, MismatchQualitySums) {
  const std::string t = "TTACGAAT";  // at 100
  const std::vector<uint8_t> q = {10, 20, 30, 40, 50};
  struct Case {
    const char* bases;
    int leading, trailing, shift, limit;
    int32_t sum;  // 0 with a limit: only "above the limit" is checked
  } cases[] = {
      {"ACGTA", 0, 0, 0, INT32_MAX, 40},
      {"ACNTA", 0, 0, 0, INT32_MAX, 40},    // N never counts
      {"ACGTA", 0, 0, 3, INT32_MAX, 20 + 30 + 2 * 99},
      {"ACGTA", 0, 0, -3, INT32_MAX, 99 + 20 + 30 + 40 + 50},
      {"ACGTA", 1, 1, 0, INT32_MAX, 20 + 30 + 40},
      {"ACGTA", 0, 0, -3, 10, 0},
  };
  for (const Case& c : cases) {
    auto read = makeSeqRead("r", 102, "5M", c.bases, q);
    // The read lies at offset 2, where ACGTA meets ACGAA and only the T with quality 40 differs. A
    // base outside the text costs 99 whatever its quality: shifted by 3, C and G mismatch for 20 +
    // 30 and two bases fall off the end. Clipped ends are skipped and the first base left is
    // compared at the read's position, so with one base clipped CGT meets ACG and all three count.
    const int32_t sum = mismatchQualitySum(*read, t, 100, c.leading, c.trailing, c.shift, c.limit);
    if (c.limit != INT32_MAX) {
      // Summing may stop as soon as the limit is passed, so the exact value is not defined then.
      EXPECT_GT(sum, c.limit);
    } else {
      EXPECT_EQ(sum, c.sum) << c.bases << " shift " << c.shift;
    }
  }
  auto read = makeSeqRead("r", 102, "2M1D3M", "ACTAA", q);
  // Follows the CIGAR: after the deleted G, TAA is compared with AAT, so the first and last of
  // them mismatch, 30 + 50.
  EXPECT_EQ(alignedMismatchQualitySum(*read, t, 100), 30 + 50);
  read = makeSeqRead("r", 102, "5M", "ACNAA", q);
  EXPECT_EQ(alignedMismatchQualitySum(*read, t, 100), 30);  // N counts here
  read = makeSeqRead("r", 101, "1S4M", "GTACG", q);
  // The soft-clipped G is passed over, and TACG matches from offset 1 on.
  EXPECT_EQ(alignedMismatchQualitySum(*read, t, 100), 0);
}

TEST(Consensus, LeftAlignIndelTable) {
  struct Case {
    const char* ref;
    const char* seq;
    const char* cigar;
    int32_t refPos;
    const char* aligned;
  } cases[] = {
      {"CCAAAAGG", "CCAAAGG", "5M1D2M", 0, "2M1D5M"},
      {"CCAAAGG", "CCAAAAGG", "5M1I2M", 0, "2M1I5M"},
      {"TTCCAAAAGG", "CCAAAGG", "5M1D2M", 2, "2M1D5M"},
      {"CCAAAAGG", "CCAAAGG", "2M1D5M", 0, "2M1D5M"},        // already left
      {"AAAAG", "AAAG", "3M1D1M", 0, "1D4M"},                 // all the way
      {"CACACAGT", "CACAGT", "4M2D2M", 0, "2D6M"},            // a two-base repeat
      {"CCAAAAGG", "CCAAAGG", "5=1D2=", 0, "2M1D3M2="},
      {"CCAAAAGG", "CCAAGG", "4M1D1M1D2M", 0, "4M1D1M1D2M"},  // two indels: unchanged
      {"CCAAAAGG", "GCCAAAGG", "1S5M1D2M", 0, "1S5M1D2M"},   // not a match first
  };
  // An indel moves left while the resulting sequence stays the same. In the first case a deletion
  // at the end of the run AAAA goes back three bases, from 5M1D2M to 2M1D5M; the third does the
  // same with the alignment starting two bases into the reference.
  for (const Case& c : cases)
    EXPECT_EQ(text(leftAlignIndel(parseCigarText(c.cigar), c.ref, c.seq, c.refPos, 0)), c.aligned) << c.cigar;
}

// The haplotype a [c M, U indel, rest M] alignment at ref position 0 makes.
std::string haplotype(const std::string& ref, int64_t c, bool del, const std::string& ins, int64_t u) {
  // A deletion leaves out the u bases from c on; an insertion puts ins in front of the base at c.
  return del ? ref.substr(0, static_cast<size_t>(c)) + ref.substr(static_cast<size_t>(c + u))
             : ref.substr(0, static_cast<size_t>(c)) + ins + ref.substr(static_cast<size_t>(c));
}

TEST(Consensus, LeftAlignIndelAgainstBruteForce) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(4201);
  for (int round = 0; round < 3000; ++round) {
    // Two or three letters make repeats.
    const std::string alphabet = round % 2 ? "AC" : "ACG";
    const int64_t len = 12 + static_cast<int64_t>(rng() % 20);
    std::string ref;
    for (int64_t i = 0; i < len; ++i) ref += alphabet[rng() % alphabet.size()];
    const bool del = rng() % 2;
    const int64_t u = 1 + static_cast<int64_t>(rng() % 3);
    // Yields 1 to len - u - 2, so there is at least one matching base before the indel and two
    // after it, even for a deletion.
    const int64_t c = 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(len - u - 2));
    std::string ins;
    for (int64_t i = 0; i < u; ++i) ins += alphabet[rng() % alphabet.size()];
    const std::string hap = haplotype(ref, c, del, ins, u);
    // Reference bases left after the indel; an insertion uses none up.
    const int64_t rest = del ? len - c - u : len - c;
    const std::vector<uint32_t> cigar = {static_cast<uint32_t>(c) << 4 | kCigarM,
                                         static_cast<uint32_t>(u) << 4 | (del ? kCigarD : kCigarI),
                                         static_cast<uint32_t>(rest) << 4 | kCigarM};
    // The furthest shift left that every step keeps the haplotype.
    int64_t j = 0;
    while (j < c) {
      const int64_t at = c - j - 1;
      // Moving an insertion also rotates its bases, so they are read anew from the haplotype. With
      // AC inserted after GAC the haplotype is GACACT; one step left, CA after GA spells the same.
      const std::string moved = del ? haplotype(ref, at, true, "", u)
                                    : haplotype(ref, at, false, hap.substr(static_cast<size_t>(at), static_cast<size_t>(u)), u);
      // Stops at the first step that changes the haplotype, even if a shift further left would fit
      // again.
      if (moved != hap) break;
      ++j;
    }
    std::vector<uint32_t> want;
    // An indel shifted to the very start has no match before it, and a zero-length operation must
    // not be written.
    if (c - j > 0) want.push_back(static_cast<uint32_t>(c - j) << 4 | kCigarM);
    want.push_back(cigar[1]);
    // The bases the left match loses go to the right one, so the total stays the same.
    want.push_back(static_cast<uint32_t>(rest + j) << 4 | kCigarM);
    ASSERT_EQ(text(leftAlignIndel(cigar, ref, hap, 0, 0)), text(want))
        << ref << " " << (del ? "del " : "ins ") << ins << " at " << c;
  }
}

TEST(Consensus, PlacingReadsAcrossTheIndel) {
  struct Case {
    const char* consensus;  // from offset 10, window at 1000
    int32_t o;
    int n;
    bool placed;
    const char* cigar;  // "" cleared
    int32_t newStart;
  } cases[] = {
      {"20M3D30M", 5, 20, true, "", 1005},          // wholly before the deletion
      {"20M3D30M", 20, 20, true, "10M3D10M", 1020},
      {"20M3D30M", 30, 20, true, "", -1},           // wholly after it
      {"20M4I30M", 20, 20, true, "10M4I6M", 1020},
      {"20M4I30M", 20, 12, true, "10M2I", 1020},    // ends inside the insertion
      {"20M4I30M", 31, 20, true, "3I17M", 1030},    // starts inside it
      {"20M4I30M", 31, 2, true, "2I", -1},          // wholly inside it
      {"20M4I30M", 34, 20, true, "", -1},
      {"20M4I30M", 14, 20, true, "16M4I", 1014},    // ends right after it
      {"4I30M", 12, 20, true, "2I18M", 1010},
      {"3D30M", 12, 20, false, "8M", -1},           // unsupported: unchanged
      {"20M", 12, 20, false, "8M", -1},
  };
  for (const Case& c : cases) {
    Consensus k;
    k.offset = 10;
    k.cigar = parseCigarText(c.consensus);
    auto read = makeSeqRead("r", 500, "20M", std::string(static_cast<size_t>(c.n), 'A'));
    AlignedRead a(read.get(), 0, 0);
    // A dummy proposal tells the outcomes apart: it is cleared when the read does not touch the
    // indel and stays 8M when the consensus has an unsupported shape.
    a.newCigar = parseCigarText("8M");
    // The consensus starts at window offset 10, so its 20M covers 10 to 29. A read of 20 bases at
    // 20 has 10 bases before the indel: over 3D it becomes 10M3D10M, and over 4I it has 6 bases
    // left after the insertion. A read that starts inside the insertion at 31 keeps 3 inserted
    // bases and is anchored at 1030, the reference position after the insertion.
    EXPECT_EQ(placeReadOnConsensus(k, 1000, a, c.o), c.placed) << c.consensus << " at " << c.o;
    EXPECT_EQ(text(a.newCigar), c.cigar) << c.consensus << " at " << c.o;
    // For a cleared CIGAR the start has no meaning and is not compared.
    if (*c.cigar || !c.placed) {
      EXPECT_EQ(a.newStart, c.newStart) << c.consensus << " at " << c.o;
    }
  }
  // Clipping comes back around the body.
  Consensus k;
  k.offset = 10;
  k.cigar = parseCigarText("20M3D30M");
  auto read = makeSeqRead("r", 500, "2S18M3H", std::string(20, 'A'));
  AlignedRead a(read.get(), 2, 0);
  // The offset 20 belongs to the first unclipped base: of the 18 bases in the body, 10 come before
  // the deletion and 8 after it.
  ASSERT_TRUE(placeReadOnConsensus(k, 1000, a, 20));
  EXPECT_EQ(text(a.newCigar), "2S10M3D8M3H");
}

TEST(Consensus, MismatchColumns) {
  const std::string t = "ACCCCGGGGTACGTACGTACGT";
  // Input one base left of where it fits: two mismatch columns, none cleaned.
  auto shifted = makeSeqRead("s", 0, "8M", "CCCCGGGG");
  AlignedRead fix(shifted.get(), 0, 0);
  fix.newStart = 1;
  fix.newCigar = parseCigarText("8M");
  // At 0 the read mismatches in columns 0 and 4; at 1 it fits everywhere.
  EXPECT_TRUE(reducesMismatchColumns({&fix}, t, 0, false));
  // A proposal that breaks a fitting read adds eight cleaned columns.
  auto fitting = makeSeqRead("f", 12, "8M", "GTACGTAC");
  AlignedRead breaks(fitting.get(), 0, 0);
  breaks.newStart = 13;
  breaks.newCigar = parseCigarText("8M");
  EXPECT_TRUE(reducesMismatchColumns({&breaks}, t, 0, false));  // no input column at all
  // Taken together, the two reads replace two bad columns by eight, which is no reduction.
  EXPECT_FALSE(reducesMismatchColumns({&fix, &breaks}, t, 0, false));
  // Reads whose input has an indel take no part.
  auto gapped = makeSeqRead("g", 12, "4M1D3M", "GTACTAC");
  AlignedRead ignored(gapped.get(), 0, 0);
  ignored.newStart = 13;
  ignored.newCigar = parseCigarText("7M");
  // If the gapped read took part, its proposal would add mismatches in columns 13 to 16 and
  // outweigh the two that were fixed.
  EXPECT_TRUE(reducesMismatchColumns({&fix, &ignored}, t, 0, false));
}

// A window with a deletion of CTG at offset 60 in one haplotype; reads from
// both haplotypes, one of them a duplicate.
struct ScoringCase {
  ScoringCase() {
    // The fixed seed keeps the reference the same in every run, which the expected winner and
    // indices depend on.
    std::mt19937 rng(4202);
    for (int i = 0; i < 160; ++i) ref += "ACGT"[rng() % 4];
    const std::string hap = ref.substr(0, 60) + ref.substr(63);
    for (int i = 0; i < 12; ++i) {
      // Start in the sequence the read is cut from. For the deletion's haplotype it is also
      // recorded as the position, so reads starting after the deletion, such as number 7 at 61,
      // lie three bases too far left on the reference.
      const int32_t at = 5 + 8 * i;
      // Numbers 0, 3, 6 and 9 come from the reference, the other eight from the haplotype.
      const bool alt = i % 3 != 0;
      const std::string bases = (alt ? hap : ref).substr(static_cast<size_t>(at), 50);
      reads.push_back(makeSeqRead(("r" + std::to_string(i)).c_str(), static_cast<uint32_t>(at), "50M", bases, {},
                                  i == 4 ? 0x400 : 0));
    }
    for (auto& r : reads) {
      aligned.push_back(std::make_unique<AlignedRead>(r.get(), 0, 0));
      AlignedRead& a = *aligned.back();
      // Both scores of the current alignment have to be in place before the reads are handed to
      // the scoring.
      a.mismatchScore = mismatchQualitySum(*r, ref, 0, 0, 0, 0, INT32_MAX);
      a.alignedScore = alignedMismatchQualitySum(*r, ref, 0);
      // The object is on the heap, so its address stays valid while the vector of owners grows.
      pointers.push_back(&a);
    }
    Consensus c;
    // The base at 59 is the anchor, and the three after it, 60 to 62, are deleted.
    createConsensus(ref, 0, 59, 4, ref.substr(59, 1), c);  // the true deletion
    Consensus decoy;
    createConsensus(ref, 0, 30, 1, ref.substr(30, 1) + "TT", decoy);
    Consensus decoy2;
    createConsensus(ref, 0, 90, 3, ref.substr(90, 1), decoy2);
    // The true deletion stands in the middle, so finding it cannot be confused with simply taking
    // the first or last entry.
    consensuses = {decoy, c, decoy2};
  }
  std::string ref;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<std::unique_ptr<AlignedRead>> aligned;
  std::vector<AlignedRead*> pointers;
  std::vector<Consensus> consensuses;
};

TEST(Consensus, SerialAndParallelScoringAgree) {
  ScoringCase s;
  RealignedList serial;
  // Scoring writes the totals into the list it gets, so each run works on a copy of its own.
  std::vector<Consensus> a = s.consensuses;
  const int32_t best = scoreConsensuses(s.ref, 0, s.pointers, a, serial);
  ASSERT_EQ(best, 1);
  // Every read equals either the reference or this haplotype over its full length, so no mismatch
  // quality is left over.
  EXPECT_EQ(a[1].total, 0);
  // The reads of the deletion's haplotype that reach past it or lie after it
  // are realigned, the duplicate (4) too.
  std::vector<int32_t> indices;
  for (const auto& [i, offset] : serial) {
    indices.push_back(i);
    // The offset counts along the consensus. The reads were cut from that same sequence and
    // recorded at the place they were cut from, so both numbers agree.
    EXPECT_EQ(offset, static_cast<int32_t>(s.reads[static_cast<size_t>(i)]->pos));
  }
  EXPECT_EQ(indices, (std::vector<int32_t>{1, 2, 4, 5, 7, 8, 10, 11}));

  thread_coop pool;
  for (int i = 0; i < 3; ++i) pool.spawn([] {});
  // From the smallest chunk to one far larger than the twelve reads, the split must change neither
  // the winner nor the list, including its order.
  for (int32_t chunk : {1, 5, 12, 1000000000}) {
    std::vector<Consensus> b = s.consensuses;
    RealignedList parallel;
    EXPECT_EQ(scoreConsensusesParallel(s.ref, 0, s.pointers, b, chunk, pool, parallel), best) << chunk;
    EXPECT_EQ(parallel, serial) << chunk;
    EXPECT_EQ(b[1].total, a[1].total);
  }
  // The pool is shared by all four runs and may be joined only after the last one.
  pool.join();

  // Duplicates do not vote: with every read a duplicate all totals are 0.
  for (auto& r : s.reads) r->flag |= 0x400;
  std::vector<Consensus> c = s.consensuses;
  RealignedList dup;
  // With all totals equal the first consensus wins. This part comes last because it changes the
  // flags of the shared reads.
  EXPECT_EQ(scoreConsensuses(s.ref, 0, s.pointers, c, dup), 0);
  for (const Consensus& k : c) EXPECT_EQ(k.total, 0);
}

TEST(Consensus, TracePrinters) {
  Consensus c;
  c.offset = 3;
  c.sequence = "ACGT";
  c.cigar = parseCigarText("1M2I1M");
  c.total = 17;
  // The fields are offset, sequence, CIGAR and total.
  EXPECT_EQ(printedText([&](FILE* f) { printConsensus(f, c); }), "Consensus(3:ACGT:1M2I1M:17)");
  auto read = makeSeqRead("q", 99, "4M", "ACGT", {0, 1, 2, 40});
  AlignedRead a(read.get(), 0, 0);
  a.mismatchScore = 5;
  a.alignedScore = 6;
  // Without a proposal the line shows the read's own start, counted from 1, and its own CIGAR.
  // Qualities are printed as characters from 33 on, so 0, 1, 2 and 40 become !, ", # and I.
  EXPECT_EQ(printedText([&](FILE* f) { printAlignedRead(f, a); }),
            "ns=100 mismatchScore=5 alignedScore=6 realignedMappingQual=60\tq\tACGT\t!\"#I\t4M\n");
  a.newStart = 9;
  a.newCigar = parseCigarText("2M2I");
  // Once a proposal is set it takes the place of both: start 9 prints as 10, and 2M2I replaces 4M.
  EXPECT_EQ(printedText([&](FILE* f) { printAlignedRead(f, a); }),
            "ns=10 mismatchScore=5 alignedScore=6 realignedMappingQual=60\tq\tACGT\t!\"#I\t2M2I\n");
}

}  // namespace
