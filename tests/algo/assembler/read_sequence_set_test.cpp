/*
 * Builds sequence sets from a reference haplotype, optional allele haplotypes and clipped reads,
 * then checks which stretches of each read survive. The helpers lay out a gapless read over
 * buffers it owns, wrap part of it in a clip, and reduce the finished set to the offsets of its
 * read runs. The set points into the bases of its inputs, so the reads and haplotypes have to
 * outlive it. Reads are cut at unusable bases and pieces shorter than the minimum k-mer size are
 * dropped, while haplotypes enter whole and stay out of the run statistics.
 */
#include "algo/assembler/read_sequence_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "hap_test_util.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"

namespace {

// A read over its own copies of bases and qualities.
struct TestRead {
  std::string bases;
  std::vector<uint8_t> quals;
  Read read;

  TestRead(const char* name, std::string b, std::vector<uint8_t> q, const ReadGroupRecord* rg)
      : bases(std::move(b)), quals(std::move(q)) {
    read.name = name;
    // The read points into this object's own buffers, so a copied TestRead would still refer to
    // the buffers of the one it was copied from.
    read.seq = bases.data();
    read.qual = quals.data();
    read.seqLen = static_cast<int32_t>(bases.size());
    read.readGroup = rg;
    read.pos = 100;
    // The end is exclusive and assumes an alignment without indels: ten bases at 100 end at 110.
    read.end = 100 + read.seqLen;
  }
};

// Query and reference ranges are both half-open, and without indels a query offset maps to the
// reference by adding the read position. The clip keeps a pointer to the read, so r must outlive
// it.
ReadClip clipOf(TestRead& r, int start, int end) {
  ReadClip c{};
  c.read = &r.read;
  c.queryStart = start;
  c.queryEnd = end;
  c.refStart = r.read.pos + static_cast<uint32_t>(start);
  c.refEnd = r.read.pos + static_cast<uint32_t>(end);
  c.capIndel = 255;
  return c;
}

// Alleles carry a count of 1000, so asking for count 1 on a non-reference sequence leaves just the
// read runs, in set order.
std::vector<std::pair<int, int>> runsOf(const ReadSequenceSet& set) {
  std::vector<std::pair<int, int>> out;
  for (const ReadSequence& s : set.sequences)
    if (!s.isRef && s.count == 1) out.emplace_back(s.start, s.stop);
  return out;
}

std::string captured(FILE* f) {
  // Rewinding is also what makes it legal to switch the same stream from writing to reading.
  std::rewind(f);
  std::string text;
  // Kept as an int because EOF has to stay distinct from the character values.
  int c;
  while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
  return text;
}

class ReadSequenceSetTest : public testing::Test {
 protected:
  ReadGroupRecord rg;
  std::unique_ptr<Haplotype> ref = haptest::makeHap("ACGTACGTAC", "10M", 100, true);
  void SetUp() override { rg.sample = "NA12878"; }
};

TEST_F(ReadSequenceSetTest, ReferenceAndAllelesOnly) {
  auto allele = haptest::makeHap("ACGTACGTAC", "10M", 100);  // equal to the reference
  auto other = haptest::makeHap("ACGTTCGTAC", "10M", 100);
  std::vector<Haplotype*> alleles{allele.get(), other.get()};
  for (bool withAlleles : {false, true}) {
    ReadSequenceSet set = buildReadSequenceSet(10, {}, *ref, withAlleles ? alleles : std::vector<Haplotype*>{},
                                               nullptr, 4);
    // Three sequences mean that the allele with the same bases as the reference is kept;
    // duplicates are not merged.
    ASSERT_EQ(set.sequences.size(), withAlleles ? 3u : 1u);
    const ReadSequence& r = set.sequences[0];
    EXPECT_STREQ(r.name, "ref");
    EXPECT_EQ(r.sampleName, kDefaultSampleName);
    EXPECT_STREQ(r.sampleName, "XXX_UNNAMED_XXX");
    // This compares addresses: the sequence borrows the haplotype's bases instead of copying them.
    EXPECT_EQ(r.bases, ref->bases);
    EXPECT_EQ(r.stop, 10);
    EXPECT_EQ(r.count, 1);
    EXPECT_TRUE(r.isRef);
    for (size_t i = 1; i < set.sequences.size(); ++i) {
      EXPECT_STREQ(set.sequences[i].name, "activeAllele");
      EXPECT_EQ(set.sequences[i].count, 1000);
      EXPECT_FALSE(set.sequences[i].isRef);
      EXPECT_EQ(set.sequences[i].sampleName, kDefaultSampleName);
    }
    // The statistics cover read runs alone, so the ten-base reference and the alleles leave them
    // at zero.
    EXPECT_EQ(set.maxRunLength, 0);
    EXPECT_EQ(set.totalRunLength, 0);
    EXPECT_EQ(set.runCount, 0);
    EXPECT_EQ(set.minKmerSize, 4);
    EXPECT_EQ(set.minBaseQuality, 10);
  }
}

TEST_F(ReadSequenceSetTest, RunsOfUsableBases) {
  struct Case {
    const char* bases;
    std::vector<uint8_t> quals;
    int minKmer;
    std::vector<std::pair<int, int>> runs;
  };
  const std::vector<uint8_t> q30(10, 30);
  // The minimum quality is 10 throughout. In the third row the N at 3 leaves ACG, which is under k
  // = 4 and goes, and the six bases from 4 on, which stay. In the last row 200 still cuts the
  // read, because qualities compare as signed bytes.
  const std::vector<Case> cases{
      {"ACGTACGTAC", q30, 10, {{0, 10}}},                             // exactly k
      {"ACGTACGTAC", q30, 11, {}},                                    // one short
      {"ACGNACGTAC", q30, 4, {{4, 10}}},                              // N cuts; 3 bases dropped
      {"ACGTnCGTAC", q30, 4, {{0, 10}}},                              // lowercase n is usable
      {"NNNNNNNNNN", q30, 1, {}},                                     // all N
      {"ACGTACGTAC", {30, 30, 30, 30, 5, 30, 30, 30, 30, 30}, 4, {{0, 4}, {5, 10}}},
      {"ACGTACGTAC", std::vector<uint8_t>(10, 5), 1, {}},             // all low quality
      {"ACGTACGTAC", {30, 30, 200, 30, 30, 30, 30, 30, 30, 30}, 2, {{0, 2}, {3, 10}}},  // 200 is -56
  };
  for (const Case& c : cases) {
    TestRead r("r1", c.bases, c.quals, &rg);
    ReadSequenceSet set = buildReadSequenceSet(10, {clipOf(r, 0, 10)}, *ref, {}, nullptr, c.minKmer);
    EXPECT_EQ(runsOf(set), c.runs) << c.bases << " k=" << c.minKmer;
    // The expected statistics are derived from the expected runs: {0, 4} and {5, 10} give a count
    // of 2, a total of 9 and a longest run of 5.
    int total = 0, longest = 0;
    for (auto [a, b] : c.runs) {
      total += b - a;
      longest = std::max(longest, b - a);
    }
    EXPECT_EQ(set.runCount, static_cast<int>(c.runs.size()));
    EXPECT_EQ(set.totalRunLength, total);
    EXPECT_EQ(set.maxRunLength, longest);
  }
}

TEST_F(ReadSequenceSetTest, RunsPointAtTheQueryStart) {
  TestRead r("r1", "TTACGTNACGTACC", std::vector<uint8_t>(14, 30), &rg);
  // The clip starts at query base 2 and the N sits at 6, so the cut falls at offset 4 and the runs
  // are 0-4 and 5-10.
  ReadSequenceSet set = buildReadSequenceSet(10, {clipOf(r, 2, 12)}, *ref, {}, nullptr, 3);
  ASSERT_EQ(set.sequences.size(), 3u);
  const ReadSequence& a = set.sequences[1];
  EXPECT_EQ(a.bases, r.bases.data() + 2);
  EXPECT_EQ(std::make_pair(a.start, a.stop), std::make_pair(0, 4));
  EXPECT_EQ(std::make_pair(set.sequences[2].start, set.sequences[2].stop), std::make_pair(5, 10));
  // The second run has the same base pointer as the first; its start of 5 is what moves it, so
  // offsets always need this pointer as their origin.
  EXPECT_EQ(set.sequences[2].bases, r.bases.data() + 2);
  EXPECT_EQ(set.sequences[1].sampleName, rg.sample);
  EXPECT_STREQ(set.sequences[1].name, "r1");
  EXPECT_FALSE(set.sequences[1].isRef);

  // addReadRuns indexes qualities by query position.
  ReadSequenceSet direct;
  // addReadRuns takes neither limit as an argument, so both must be set on the set before the
  // call.
  direct.minKmerSize = 3;
  direct.minBaseQuality = 10;
  addReadRuns(direct, r.read, 2, 12, r.quals.data());
  EXPECT_EQ(runsOf(direct), runsOf(set));
  // An empty range and an inverted one add no run, which leaves the count at the two from the
  // first call.
  addReadRuns(direct, r.read, 5, 5, r.quals.data());
  addReadRuns(direct, r.read, 6, 4, r.quals.data());
  EXPECT_EQ(direct.runCount, 2);
}

// Overlapping mates: the shared bases take the agree or disagree cap, and
// runs are cut by the capped qualities.
TEST_F(ReadSequenceSetTest, MateCappedQualitiesCutRuns) {
  TestRead a("pair", "ACGTACGTAC", std::vector<uint8_t>(10, 30), &rg);
  TestRead b("pair", "ACGTACCTAC", std::vector<uint8_t>(10, 30), &rg);  // differs at 6
  std::vector<ReadClip> clips{clipOf(a, 0, 10), clipOf(b, 0, 10)};
  for (int i = 0; i < 2; ++i) {
    // The mates point at elements of this vector, so it must not grow or be reordered from here
    // on.
    clips[i].mate = &clips[1 - i];
    clips[i].overlapOffset = 0;
    clips[i].overlapLength = 10;
    clips[i].capAgree = 25;
    clips[i].capDisagree = 5;
  }
  ReadSequenceSet set = buildReadSequenceSet(10, clips, *ref, {}, nullptr, 3);
  // Agreeing bases drop from 30 to 25 and still pass the minimum of 10; the mismatch at 6 drops to
  // 5 and cuts both reads. The tail 7-10 is exactly k = 3 long and is kept.
  EXPECT_EQ(runsOf(set), (std::vector<std::pair<int, int>>{{0, 6}, {7, 10}, {0, 6}, {7, 10}}));
  // The raw qualities would have kept each read whole.
  for (ReadClip& c : clips) c.mate = nullptr;
  EXPECT_EQ(runsOf(buildReadSequenceSet(10, clips, *ref, {}, nullptr, 3)).size(), 2u);
}

TEST_F(ReadSequenceSetTest, DebugLines) {
  TestRead r("r1", "ACGTA", {30, 31, 32, 33, 34}, &rg);
  TestRead noGroup("r2", "ACGTA", std::vector<uint8_t>(5, 30), nullptr);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::vector<ReadClip> clips{clipOf(r, 1, 4), clipOf(r, 2, 2), clipOf(noGroup, 0, 1)};
  ReadSequenceSet set = buildReadSequenceSet(10, clips, *ref, {}, f, 2);
  // Each clip prints its sample, index, 1-based start and name, then its bases and qualities as
  // character codes offset by 33. The first clip starts at 101 and prints 102, and its qualities
  // 31 to 33 become @AB. A read without a group prints an empty sample.
  EXPECT_EQ(captured(f),
            "sorted read clips : \n"
            "NA12878 0:102:r1\nCGT Q:@AB\n"
            "NA12878 1:103:r1\n Q:\n"
            " 2:101:r2\nA Q:?\n");
  std::fclose(f);
  // All three clips are logged, but the empty one and the one-base one are too short for k = 2.
  EXPECT_EQ(set.runCount, 1);
  EXPECT_EQ(set.sequences[1].sampleName, rg.sample);
}

TEST(ReadSequenceText, NameSpanCountBasesAndReferenceMark) {
  ReadSequence s;
  s.name = "ref";
  s.bases = "ACGT";
  s.start = 0;
  s.stop = 4;
  s.count = 1;
  s.isRef = true;
  EXPECT_EQ(readSequenceToString(s), "ref:0-4:1:ACGT:r");
  s.name = "r1";
  s.start = 1;
  s.stop = 3;
  s.count = 2;
  s.isRef = false;
  // The bases shown are the slice from start to stop, so 1-3 of ACGT prints CG.
  EXPECT_EQ(readSequenceToString(s), "r1:1-3:2:CG:-");
}

}  // namespace
