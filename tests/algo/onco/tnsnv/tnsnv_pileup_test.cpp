// TNsnv's pileup pieces that need no engine: the initial LOD term, the read
// filter, the near-indel marks, the noOverlap stage, the pileup trace and
// the genotype helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/onco/tnsnv/tnsnv_locus.h"
#include "algo/onco/tnsnv/tnsnv_pileup.h"
#include "algo/onco/tnsnv/tnsnv_tables.h"
#include "tests/readdata/read/read_test_util.h"

namespace {

TEST(TNsnvPileup, InitialLodTerm) {
  TNsnvLocus locus{};
  locus.allele_status[0] = kAlleleReference;
  locus.alleleFraction[1] = 0.25;
  locus.allele_status[3] = kAlleleLowFraction;  // not accumulated
  const double e = std::pow(10.0, -3.0);
  updateInitialLod(locus, 0, 1, 30);  // the alternate C seen
  const double alt = std::log10(0.25 * (1 - e) + 0.75 * e / 3) - std::log10(e / 3);
  EXPECT_NEAR(locus.initialLod[1], alt, 1e-12);
  updateInitialLod(locus, 0, 2, 30);  // G: neither reference nor C
  EXPECT_NEAR(locus.initialLod[1], alt, 1e-12);
  updateInitialLod(locus, 0, 0, 30);  // the reference
  EXPECT_NEAR(locus.initialLod[1], alt + std::log10(0.75 * (1 - e) + 0.25 * e / 3) - std::log10(1 - e), 1e-12);
  EXPECT_EQ(locus.initialLod[3], 0);
  EXPECT_EQ(locus.initialLod[0], 0);
}

struct NoisyCase {
  const char* cigar;
  std::string aux;
  int seqLen;  // -1: the CIGAR's
  int mismatchQual;  // quality of mismatching bases
  int mismatches;
  bool noisy;
};

TEST(TNsnvPileup, ReadFilter) {
  const std::string xtM = std::string("XTAM", 4), xtU = std::string("XTAU", 4);
  const NoisyCase cases[] = {
      {"10S80M10S", "", -1, 0, 0, false},  // clipped 0.2 < 0.3
      {"20S60M20S", "", -1, 0, 0, true},   // 0.4
      {"15S70M15S", "", -1, 0, 0, true},   // 0.3 reaches it
      {"100M", xtM, -1, 0, 0, true},
      {"100M", xtU, -1, 0, 0, false},
      {"100M", "", 0, 0, 0, true},  // no bases
      {"100M", "", -1, 25, 4, false},  // mismatch sum 100
      {"100M", "", -1, 20, 5, false},
      {"100M", "", -1, 101, 1, true},  // 101
      {"100M", "", -1, 30, 4, true},   // 120
  };
  for (const NoisyCase& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " seqLen " + std::to_string(c.seqLen) + " mismatches " +
                 std::to_string(c.mismatches) + "x" + std::to_string(c.mismatchQual));
    RecordSpec spec;
    spec.cigar = c.cigar;
    spec.pos = 1000;
    spec.aux = c.aux;
    spec.seqLen = c.seqLen;
    auto read = makeRead(spec);
    // The reference equals the read's bases but at the first mismatches
    // aligned bases, whose quality is set.
    std::string reference(3000, 'N');
    if (read->seqLen > 0) {
      const char* seq = read->getSeq();
      uint8_t* qual = read->getQual();
      int leading = 0, trailing = 0;
      read->getSoftClips(leading, trailing);
      for (uint32_t p = read->pos; p < read->end; ++p) reference[p] = seq[leading + (p - read->pos)];
      for (int m = 0; m < c.mismatches; ++m) {
        const uint32_t p = read->pos + 3 * static_cast<uint32_t>(m);
        reference[p] = reference[p] == 'A' ? 'C' : 'A';
        qual[leading + 3 * m] = static_cast<uint8_t>(c.mismatchQual);
      }
    }
    const ReadFilterLimits limits{reference.data(), 0, reference.size(), 0.3f, 100};
    EXPECT_EQ(isNoisyRead(*read, limits), c.noisy);
  }
}

TEST(TNsnvPileup, ReadFilterSkipsBlocksBeforeTheReference) {
  RecordSpec spec;
  spec.cigar = "100M";
  spec.pos = 1000;
  auto read = makeRead(spec);
  const std::string reference(3000, 'N');  // every base mismatches
  EXPECT_TRUE(isNoisyRead(*read, ReadFilterLimits{reference.data(), 0, reference.size(), 0.3f, 100}));
  EXPECT_FALSE(isNoisyRead(*read, ReadFilterLimits{reference.data(), 1001, reference.size(), 0.3f, 100}));
}

TEST(TNsnvPileup, IndelMarks) {
  for (const char* cigar : {"30M1I20M3D50M", "7H30M1I20M3D50M"}) {
    SCOPED_TRACE(cigar);
    RecordSpec spec;
    spec.cigar = cigar;
    auto read = makeRead(spec);
    std::vector<uint8_t> marks;
    markIndelNeighbourhood(*read, marks);
    ASSERT_EQ(marks.size(), 101u);
    for (size_t i = 0; i < marks.size(); ++i) {
      const int want = i >= 25 && i <= 35 ? 1 : i >= 46 && i <= 56 ? 2 : 0;
      EXPECT_EQ(marks[i], want) << "query base " << i;
    }
  }
  // Marks overlap: the first written wins; near the start they are clipped at 0.
  RecordSpec spec;
  spec.cigar = "3M2D4M1I10M";
  auto read = makeRead(spec);
  std::vector<uint8_t> marks;
  markIndelNeighbourhood(*read, marks);
  const std::vector<uint8_t> want = {2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(marks, want);
}

// Entries named by read: letter 0..3, or -1 for a deletion.
struct Mate {
  const char* name;
  int letter;
  int quality;
};

std::vector<int> selected(const std::vector<Mate>& mates, int reference, bool preferNonReference,
                          std::vector<std::unique_ptr<BAMRead>>& reads) {
  std::vector<PileupEntry> pileup;
  for (const Mate& m : mates) {
    RecordSpec spec;
    spec.name = m.name;
    reads.push_back(makeRead(spec));
    const int32_t flags = m.letter < 0 ? kEntryForward : kEntryForward | kEntryBase;
    pileup.push_back(PileupEntry{flags, 0, reads.back().get(), static_cast<uint8_t>(m.letter < 0 ? 0 : m.letter),
                                 static_cast<uint8_t>(m.quality)});
  }
  removeMateOverlaps(pileup, reference, preferNonReference);
  std::vector<int> out;
  for (const PileupEntry& e : pileup) out.push_back((e.flags & kEntrySelected) ? 1 : 0);
  return out;
}

TEST(TNsnvPileup, NoOverlapStage) {
  struct Case {
    std::vector<Mate> mates;
    bool prefer;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{{"a", 0, 30}, {"b", 1, 30}}, false, {1, 1}},                // different reads
      {{{"a", 1, 20}, {"a", 1, 30}}, false, {0, 1}},                // same letter, later better
      {{{"a", 1, 30}, {"a", 1, 30}}, false, {1, 0}},                // same letter, tie keeps the earlier
      {{{"a", 0, 30}, {"a", 1, 30}}, false, {0, 0}},                // different letters, no preference
      {{{"a", 0, 30}, {"a", 1, 30}, {"a", 1, 35}}, false, {0, 0, 1}},  // the name was erased
      {{{"a", 1, 30}, {"a", 0, 30}}, true, {1, 0}},                 // the later shows the reference
      {{{"a", 0, 30}, {"a", 1, 20}}, true, {0, 1}},                 // the later is non-reference
      {{{"a", -1, 60}, {"a", -1, 60}}, false, {1, 0}},              // two deletions are equal
      {{{"a", -1, 60}, {"a", 0, 30}}, false, {0, 0}},               // a deletion is no base
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<BAMRead>> reads;
    EXPECT_EQ(selected(c.mates, 0, c.prefer, reads), c.want);
  }
}

TEST(TNsnvPileup, DumpPileup) {
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<PileupEntry> pileup;
  for (const char* name : {"r2", "r1", "r3"}) {
    RecordSpec spec;
    spec.name = name;
    reads.push_back(makeRead(spec));
  }
  pileup.push_back(PileupEntry{kEntryForward | kEntryBase, 0, reads[0].get(), 2, 31});
  pileup.push_back(PileupEntry{kEntryReverse | kEntryBase, 0, reads[1].get(), 0, 7});
  pileup.push_back(PileupEntry{kEntryReverse, 0, reads[2].get(), 0, 60});
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  dumpPileup(out, pileup, kEntryBase);
  dumpPileup(out, pileup, 0);
  fclose(out);
  EXPECT_EQ(std::string(text, size),
            "r1 A 7 N\nr2 G 31 P\nTotal cnt = 2\nr1 A 7 N\nr2 G 31 P\nr3 A 60 N\nTotal cnt = 3\n");
  free(text);
}

TEST(TNsnvPileup, GenotypeHelpers) {
  const double zero[10] = {};
  EXPECT_EQ(bestGenotype(zero), 9);  // "TT": near-ties go to the later
  const double values[10] = {-1, -0.5, -3, -0.5 - 1e-9, -7, -8, -0.6, -9, -9, -9};
  EXPECT_EQ(bestGenotype(values), 3);
  double rhh[3];
  refHetHom(values, 1, 0, rhh);  // reference C, alternate A: CC, AC, AA
  EXPECT_EQ(rhh[0], -3);
  EXPECT_EQ(rhh[1], -0.5);
  EXPECT_EQ(rhh[2], -1);
  refHetHom(values, 3, 1, rhh);  // TT, CT, CC
  EXPECT_EQ(rhh[0], -9);
  EXPECT_EQ(rhh[1], -9);
  EXPECT_EQ(rhh[2], -3);
}

}  // namespace
