#include "algo/onco/core/somatic_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "readdata/read/read.h"
#include "readdata/sam_header.h"

namespace {

constexpr uint32_t kA = 100;  // step start
constexpr uint32_t kH = 140;  // step end

// Reads over a reference of 'A's in [kA, kH); the tumor is sample 0.
class SomaticActivityTest : public testing::Test {
 protected:
  SomaticActivityTest() : ref_(kH - kA, 'A') {
    tumorGroup_.sampleIndex = 0;
    normalGroup_.sampleIndex = 1;
  }

  // seq defaults to all 'A' (reference) bases; quality 30 everywhere.
  Read* add(bool tumor, uint32_t pos, const std::string& cigar, std::string seq = "", uint16_t flag = 0,
            uint32_t mpos = 0xFFFFFFFFu, int32_t isize = 0, uint8_t q = 30) {
    std::vector<uint32_t>& words = cigars_.emplace_back();
    uint32_t refLen = 0, queryLen = 0;
    for (const char* c = cigar.c_str(); *c;) {
      char* end = nullptr;
      const uint32_t n = static_cast<uint32_t>(strtoul(c, &end, 10));
      const uint32_t op = std::string("MIDNSHP=X").find(*end);
      words.push_back(n << 4 | op);
      if (op == 0 || op == 2 || op == 3 || op >= 7) refLen += n;
      if (op == 0 || op == 1 || op == 4 || op >= 7) queryLen += n;
      c = end + 1;
    }
    if (seq.empty()) seq.assign(queryLen, 'A');
    std::string& s = seqs_.emplace_back(seq);
    std::vector<uint8_t>& qual = quals_.emplace_back(queryLen, q);
    Read& r = reads_.emplace_back();
    r.name = "r";
    r.seq = s.data();
    r.qual = qual.data();
    r.seqLen = static_cast<int32_t>(queryLen);
    r.mapq = 60;
    r.flag = flag;
    r.pos = pos;
    r.end = pos + refLen;
    r.mpos = mpos;
    r.isize = isize;
    r.cigar = words.data();
    r.nCigar = static_cast<int32_t>(words.size());
    r.readGroup = tumor ? &tumorGroup_ : &normalGroup_;
    list_.push_back(&r);
    return &r;
  }
  // A tumor or normal read of 20 bases starting at 110 with base b at 120.
  void addAlt(bool tumor, char b, uint8_t q = 30) {
    std::string seq(20, 'A');
    seq[10] = b;
    add(tumor, 110, "20M", seq, 0, 0xFFFFFFFFu, 0, q);
  }
  void run(double minLod = 2.0) {
    activity_.resize(kA, kH);
    activity_.lociCalcSingleRead1(kA, kH, list_, ref_.data(), 0);
    SomaticActivity::CheckParam p;
    p.minInitTumorLod = minLod;
    activity_.lociCheckActive(kA, p, nullptr);
  }
  const SomaticLocusStats& tumor(uint32_t pos) const { return activity_.tumor()[pos - kA]; }
  const SomaticLocusStats& normal(uint32_t pos) const { return activity_.normal()[pos - kA]; }
  int32_t flags(uint32_t pos) const { return activity_.flags()[pos - kA]; }

  std::string ref_;
  ReadGroupRecord tumorGroup_, normalGroup_;
  std::deque<std::vector<uint32_t>> cigars_;
  std::deque<std::string> seqs_;
  std::deque<std::vector<uint8_t>> quals_;
  std::deque<Read> reads_;
  std::list<Read*> list_;
  SomaticActivity activity_;
};

TEST_F(SomaticActivityTest, CoverageWithoutAlternateEvidence) {
  for (int i = 0; i < 10; ++i) add(true, 110, "20M");
  run(2.0);
  EXPECT_EQ(tumor(120).depth, 10);
  EXPECT_EQ(activity_.tumorLod(120 - kA), 0.0);
  EXPECT_EQ(flags(120), LOW_TUMOR_LOD);
  EXPECT_EQ(flags(105), NO_TUMOR_DEPTH);
  run(0.0);  // every covered position passes
  EXPECT_EQ(flags(120), 0);
  EXPECT_EQ(flags(129), 0);
}

TEST_F(SomaticActivityTest, NormalEvidenceNeedsQualitySumAbove100) {
  struct Case {
    int normalAlts;  // each Q20 + 5 = 25
    int32_t flag;
  };
  for (const Case& c : {Case{4, 0}, Case{5, NORMAL_EVIDENCE}}) {
    SCOPED_TRACE(c.normalAlts);
    list_.clear();
    for (int i = 0; i < 8; ++i) addAlt(true, 'T');
    for (int i = 0; i < 4; ++i) addAlt(true, 'A');
    for (int i = 0; i < c.normalAlts; ++i) addAlt(false, 'T', 20);
    run();
    EXPECT_EQ(tumor(120).altAllele, 3);
    EXPECT_EQ(tumor(120).altCount, 8);
    EXPECT_EQ(tumor(120).altQualSum, 8 * 35);
    EXPECT_EQ(normal(120).altQualSum, 25 * c.normalAlts);
    EXPECT_EQ(flags(120), c.flag);
  }
}

TEST_F(SomaticActivityTest, ShortFragmentMatesCountOnce) {
  // Paired, mate mapped, opposite strands, insert 30: the reverse read starts
  // before its mate and is walked only from the mate position on.
  add(true, 110, "20M", "", 0x1 | 0x10, 115, -30);
  // The forward mate of insert 15 is walked only up to its start + 15.
  add(true, 120, "20M", "", 0x1 | 0x20, 120, 15);
  run();
  EXPECT_EQ(tumor(114).depth, 0);
  EXPECT_EQ(tumor(115).depth, 1);
  EXPECT_EQ(tumor(129).depth, 2);
  EXPECT_EQ(tumor(134).depth, 1);
  EXPECT_EQ(tumor(135).depth, 0);
}

TEST_F(SomaticActivityTest, IndelsAndClipBoundaries) {
  add(true, 110, "5M2D5M");
  add(true, 120, "5M3I5M");
  add(true, 130, "3S7M", "", 0);
  add(false, 110, "5M2D5M");  // no read group is a normal read too
  reads_.back().readGroup = nullptr;
  run();
  // Deletions count in depth and carry the evidence; the base before is the anchor.
  EXPECT_EQ(tumor(115).depth, 1);
  EXPECT_EQ(tumor(116).depth, 1);
  EXPECT_EQ(tumor(115).altAllele, 5);
  EXPECT_EQ(tumor(114).altQualSum, 40);
  EXPECT_EQ(normal(115).depth, 1);
  // Insertions do not count in depth: ten aligned bases cover [120, 130).
  EXPECT_EQ(tumor(124).altAllele, 5);
  EXPECT_EQ(tumor(124).altQualSum, 50);
  EXPECT_EQ(tumor(125).depth, 1);
  EXPECT_EQ(tumor(125).altCount, 0);
  // The first base after a soft clip is a boundary of quality 30.
  EXPECT_EQ(tumor(130).altAllele, 5);
  EXPECT_EQ(tumor(130).altQualSum, 30);
  EXPECT_EQ(tumor(131).altCount, 0);
}

TEST_F(SomaticActivityTest, MismatchQualities) {
  // A mismatch below quality 7 is no evidence; an N (allele 4) keeps its quality;
  // inside the mate overlap the quality is first capped at 20.
  struct Case {
    char base;
    uint8_t q;
    bool overlap;
    int32_t allele, qualSum;
  };
  for (const Case& c : {Case{'T', 6, false, 0, 0}, Case{'N', 30, false, 4, 30}, Case{'C', 30, true, 1, 25},
                        Case{'g', 30, false, 2, 35}}) {
    SCOPED_TRACE(c.base);
    list_.clear();
    std::string seq(20, 'A');
    seq[10] = c.base;
    add(true, 110, "20M", seq, c.overlap ? 0x1 : 0, c.overlap ? 115 : 0xFFFFFFFFu, 0, c.q);
    run();
    EXPECT_EQ(tumor(120).altAllele, c.allele);
    EXPECT_EQ(tumor(120).altQualSum, c.qualSum);
  }
}

TEST_F(SomaticActivityTest, PileupDumpLines) {
  std::string seq(10, 'A');
  seq[1] = 'C';
  Read* del = add(true, 110, "5M2D5M", seq);
  Read* clip = add(true, 130, "3S7M");
  struct Case {
    Read* read;
    uint32_t pos;
    const char* line;
  };
  for (const Case& c : {Case{del, 110, "r 60 A 30 R\n"}, Case{del, 111, "r 60 C 30 N\n"},
                        Case{del, 114, "r 60 A 30 N\n"}, Case{del, 116, "r 60 D 16 N\n"},
                        Case{del, 109, ""}, Case{clip, 130, "r 60 A 30 N\n"}, Case{clip, 131, "r 60 A 30 R\n"}}) {
    SCOPED_TRACE(c.pos);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    dumpPileupForRead(out, *c.read, c.pos, 'A');
    fclose(out);
    EXPECT_EQ(std::string(text, size), c.line);
    free(text);
  }
}

}  // namespace
