#include "algo/qcal/calibration_counting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/read/read_test_util.h"
#include "readdata/sam_header.h"

namespace {

// A reference of 400 random bases (fixed seed).
const std::string& genome() {
  static const std::string g = [] {
    std::mt19937 rng(7);
    std::string s;
    for (int i = 0; i < 400; ++i) s += "ACGT"[rng() % 4];
    return s;
  }();
  return g;
}

struct ReadSpec {
  std::string cigar;
  uint32_t pos = 100;
  std::string bases{};           // empty: the reference under the CIGAR
  std::vector<uint8_t> quals{};  // empty: all 30
  uint32_t flag = 0;
  int32_t mpos = -1;
  int32_t isize = 0;
  std::string bi{}, bd{};
};

std::unique_ptr<BAMRead> read(const ReadSpec& s, const ReadGroupRecord* rg) {
  std::vector<uint32_t> cigar = parseCigarText(s.cigar.c_str());
  std::string bases = s.bases;
  if (bases.empty()) {
    uint32_t r = s.pos;
    for (uint32_t w : cigar) {
      const uint32_t op = w & 0xf, len = w >> 4;
      if (op == kCigarM) bases += genome().substr(r, len);
      if (op == kCigarI || op == kCigarS) bases += std::string(len, 'A');
      if (cigarConsumesRef(op)) r += len;
    }
  }
  std::vector<uint8_t> quals = s.quals.empty() ? std::vector<uint8_t>(bases.size(), 30) : s.quals;
  std::string aux;
  if (!s.bi.empty()) aux += zTag("BI", s.bi);
  if (!s.bd.empty()) aux += zTag("BD", s.bd);
  int32_t rlen = 0;
  for (uint32_t w : cigar)
    if (cigarConsumesRef(w & 0xf)) rlen += static_cast<int32_t>(w >> 4);
  RecordPtr rec(newBamRecord());
  if (bam1_build(rec.get(), "r", 1, s.flag, 0, static_cast<int32_t>(s.pos), static_cast<int32_t>(s.pos) + rlen, 60,
                 static_cast<int>(cigar.size()), cigar.data(), s.mpos < 0 ? -1 : 0, s.mpos, s.isize,
                 static_cast<int>(bases.size()), bases.data(), quals.data(), static_cast<int32_t>(aux.size()),
                 reinterpret_cast<const uint8_t*>(aux.data())) != 0)
    std::abort();
  return std::make_unique<BAMRead>(rec.get(), rg, false);
}

// Counts one read group of ILLUMINA reads with cycles up to 100.
struct Counter {
  AlignQualBase counts;
  ReadGroupRecord rg;
  std::vector<int32_t> map{0};
  std::vector<std::pair<int32_t, int32_t>> sites;  // absolute
  Counter() {
    counts.setMaxCycle(100);
    rg.id = "rg";
    rg.index = 0;
    counts.getRGId("rg", nullptr, "ILLUMINA", true);
  }
  void count(const ReadSpec& s) {
    auto r = read(s, &rg);
    std::vector<std::pair<int32_t, int32_t>> relative;
    for (auto [a, b] : sites) relative.emplace_back(a - static_cast<int32_t>(r->pos), b - static_cast<int32_t>(r->pos));
    CountChunk chunk;
    chunk.start = r->pos;
    chunk.end = r->end;
    chunk.reference = genome().data();
    chunk.referenceStart = 0;
    chunk.referenceEnd = static_cast<uint32_t>(genome().size());
    chunk.knownSites = relative.data();
    chunk.knownSiteCount = relative.size();
    chunk.refBound = static_cast<uint32_t>(genome().size());
    chunk.readGroupMap = &map;
    Read* reads[] = {r.get()};
    countChunkReads(counts, chunk, reads, 1);
  }
  const QCalDataUnit& group(int event) { return counts.section(0, event)[0]; }
  const QCalDataUnit& quality(int event, int byte) { return counts.section(0, event)[1 + byte]; }
  // The cycle cell of a quality byte and cycle value.
  const QCalDataUnit& cycle(int event, int byte, int cycleValue) {
    const int rows = (1 << (2 * counts.contextSize(event))) + 1;
    return counts.section(0, event)[1 + 94 + 94 * rows + byte * counts.cycleColumns() + (cycleValue + 100)];
  }
};

}  // namespace

TEST(CalibrationCounting, PerfectMatch) {
  Counter c;
  c.count({"20M"});
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(c.group(e).observations, 20) << e;
    EXPECT_EQ(c.group(e).errors, 0u) << e;
  }
  EXPECT_EQ(c.quality(0, 30).observations, 20);
  // Without BI and BD tags every base counts under byte 78 (quality 45).
  EXPECT_EQ(c.quality(1, 78).observations, 20);
  EXPECT_EQ(c.quality(2, 78).observations, 20);
  EXPECT_EQ(c.cycle(0, 30, 20).observations, 1);
  EXPECT_EQ(c.cycle(1, 78, 5).observations, 1);   // indel cycles skip four bases at each end
  EXPECT_EQ(c.cycle(1, 78, 4).observations, 0);
}

TEST(CalibrationCounting, InsertionErrorSide) {
  // A 2-base insertion after the 10th base: the error sits on position 9
  // forward and on position 12 (the base after it) in reverse.
  std::string bi(22, 'N');
  bi[9] = 'O';   // byte 79
  bi[12] = 'P';  // byte 80
  for (bool reverse : {false, true}) {
    Counter c;
    ReadSpec s{"10M2I10M"};
    s.bases = genome().substr(100, 10) + "TT" + genome().substr(110, 10);
    s.bi = bi;
    s.flag = reverse ? 0x10 : 0;
    c.count(s);
    EXPECT_EQ(c.group(1).observations, 22);
    // BAQ may spread the error over its neighbours, never across the inserted bases.
    EXPECT_GT(c.quality(1, reverse ? 80 : 79).errors, 0u) << reverse;
    EXPECT_EQ(c.quality(1, reverse ? 79 : 80).errors, 0u) << reverse;
    EXPECT_NEAR(c.group(1).errorCount(), 1.0, 0.34) << reverse;
    EXPECT_EQ(c.group(2).errors, 0u);
  }
}

TEST(CalibrationCounting, LeadingDeletionIsSkipped) {
  Counter c;
  ReadSpec s{"2D20M"};
  s.bases = genome().substr(102, 20);
  c.count(s);
  EXPECT_EQ(c.group(0).observations, 20);
  EXPECT_EQ(c.group(0).errors, 0u);
  EXPECT_EQ(c.group(2).errors, 0u);
  // A deletion inside the read is an error of the base before it.
  Counter d;
  ReadSpec t{"10M3D10M"};
  t.bases = genome().substr(100, 10) + genome().substr(113, 10);
  d.count(t);
  EXPECT_EQ(d.group(2).errors, 1ull << 24);
}

TEST(CalibrationCounting, SkippedBasesCountNowhere) {
  Counter c;
  ReadSpec s{"20M"};
  s.bases = genome().substr(100, 20);
  s.bases[5] = 'N';
  s.quals.assign(20, 30);
  s.quals[3] = 5;
  c.sites = {{107, 108}};  // position 7
  c.count(s);
  for (int e = 0; e < 3; ++e) EXPECT_EQ(c.group(e).observations, 17) << e;
  EXPECT_EQ(c.quality(0, 5).observations, 0);
  EXPECT_EQ(c.quality(0, 30).observations, 17);
  // A mismatch at a known site is no error.
  Counter k;
  ReadSpec m{"20M"};
  m.bases = genome().substr(100, 20);
  m.bases[7] = m.bases[7] == 'A' ? 'C' : 'A';
  k.sites = {{107, 108}};
  k.count(m);
  EXPECT_EQ(k.group(0).observations, 19);
}

TEST(CalibrationCounting, SoftClipsAndFragments) {
  // Soft-clipped bases are not counted; cycles count from the first kept base.
  Counter c;
  c.count({"5S20M5S"});
  EXPECT_EQ(c.group(0).observations, 20);
  EXPECT_EQ(c.cycle(0, 30, 1).observations, 1);
  EXPECT_EQ(c.cycle(0, 30, 21).observations, 0);
  // A forward read of a pair whose fragment (12 bases) is shorter than the read.
  Counter f;
  ReadSpec s{"20M"};
  s.flag = 0x1 | 0x20;
  s.mpos = 100;
  s.isize = 12;
  f.count(s);
  EXPECT_EQ(f.group(0).observations, 12);
  // The reverse mate of that pair: its bases before the mate's start are dropped.
  Counter r;
  ReadSpec t{"20M"};
  t.pos = 96;
  t.flag = 0x1 | 0x10;
  t.mpos = 100;
  t.isize = -16;
  r.count(t);
  EXPECT_EQ(r.group(0).observations, 16);
}

TEST(CalibrationCounting, ReadsLongerThanTheCycleBound) {
  Counter c;
  try {
    c.count({"150M", 10});
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("cycle 150 exceeding the maximum allowed: 100"), std::string::npos);
  }
}

TEST(CalibrationCounting, PrepareReadCigar) {
  ReadGroupRecord rg;
  const struct {
    ReadSpec spec;
    std::vector<int32_t> ops;
    uint32_t baqStart, baqEnd;
    int32_t leadDrop, queryLength;
    bool gap;
  } cases[] = {
      {{"20M"}, {1}, 97, 123, 0, 20, false},
      {{"5S20M3S"}, {16, 1, 16}, 97, 123, 0, 28, false},
      {{"3I20M"}, {2, 1}, 94, 123, 0, 23, false},
      {{"20M4I"}, {1, 2}, 97, 127, 0, 24, false},
      {{"2D20M"}, {4, 1}, 99, 125, 0, 20, false},
      {{"10M5N10M"}, {1, -1, 1}, 97, 128, 0, 20, true},
      {{"20M", 1}, {1}, 0, 24, 0, 20, false},
      {{"20M", 380}, {1}, 377, 400, 0, 20, false},
      {{"20M", 100, "", {}, 0x1 | 0x20, 100, 12}, {1}, 97, 115, 0, 12, false},
      {{"20M", 96, "", {}, 0x1 | 0x10, 100, -16}, {1}, 97, 119, 4, 16, false},
  };
  for (const auto& k : cases) {
    auto r = read(k.spec, &rg);
    PreparedCigar pc;
    int32_t ops[16], lens[16];
    const int n = prepareReadCigar(*r, pc, 400, ops, lens);
    EXPECT_EQ(std::vector<int32_t>(ops, ops + n), k.ops) << k.spec.cigar << " at " << k.spec.pos;
    EXPECT_EQ(pc.baqStart, k.baqStart) << k.spec.cigar;
    EXPECT_EQ(pc.baqEnd, k.baqEnd) << k.spec.cigar;
    EXPECT_EQ(pc.leadDrop, k.leadDrop) << k.spec.cigar;
    EXPECT_EQ(pc.queryLength, k.queryLength) << k.spec.cigar;
    EXPECT_EQ(pc.gap, k.gap) << k.spec.cigar;
    PreparedCigar counted;
    EXPECT_EQ(prepareReadCigar(*r, counted, 400), n);  // the same without arrays
  }
}

TEST(CalibrationCounting, SpreadErrors) {
  const struct {
    std::vector<int32_t> flags;
    std::vector<uint8_t> drops;
    std::vector<double> out;
  } cases[] = {
      {{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}},
      // A dropped run takes the mean with the position before it and the first one after it.
      {{0, 1, 0, 0, 0}, {0, 3, 3, 0, 0}, {0.25, 0.25, 0.25, 0.25, 0}},
      // At the start there is no position before; at the end no position after.
      {{1, 0, 0}, {5, 0, 0}, {0.5, 0.5, 0}},
      {{0, 0, 1}, {0, 0, 2}, {0, 0.5, 0.5}},
      {{1, 1}, {1, 1}, {1, 1}},
  };
  for (const auto& k : cases) {
    std::vector<double> out(k.flags.size());
    spreadErrors(k.flags.data(), k.drops.data(), static_cast<int>(k.flags.size()), out.data());
    EXPECT_EQ(out, k.out);
  }
}
