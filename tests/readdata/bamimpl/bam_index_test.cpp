#include "readdata/bamimpl/bam_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/bam_record.h"

namespace {

uint64_t voff(uint64_t block, uint64_t in) { return block << 16 | in; }

struct Rec {
  int32_t tid;
  uint32_t start, end;
  uint32_t flag;
  uint64_t offset;
};

// Three records per 1000-byte block.
std::vector<Rec> sampleRecords() {
  const std::vector<std::pair<int32_t, uint32_t>> placed = {
      {0, 100}, {0, 200}, {0, 16500}, {0, 16600}, {0, 50000}, {0, 200000},
      {1, 5},   {1, 40000}, {1, 40001}, {-1, 0xFFFFFFFF}, {-1, 0xFFFFFFFF}};
  std::vector<Rec> out;
  for (size_t k = 0; k < placed.size(); ++k) {
    auto [tid, pos] = placed[k];
    uint32_t end = tid < 0 ? 0 : pos + 100;
    uint32_t flag = k == 3 ? 0x4 : 0;
    out.push_back({tid, pos, end, flag, voff(1000 * (k / 3), 100 * (k % 3))});
  }
  return out;
}

void buildWhole(BamIndex& idx, const std::vector<Rec>& recs, uint64_t endOffset) {
  BamIndexHelper h;
  h.initForIndex(idx, recs.front().offset, &idx.n_no_coor);
  for (const Rec& r : recs) h.bi_add(r.tid, r.start, r.end, r.flag, r.offset, "r");
  h.finishContig(endOffset, false);
}

TEST(BamIndex, BuilderWritesPseudoBinsLinearAndUnplacedCount) {
  BamIndex idx("unused.bai", 2);
  std::vector<Rec> recs = sampleRecords();
  buildWhole(idx, recs, voff(4000, 0));
  EXPECT_EQ(2u, idx.n_no_coor);
  // Contig 0: first record .. first record of contig 1; 5 mapped, 1 unmapped.
  const auto& p0 = idx.bins[0].at(kBaiPseudoBin);
  ASSERT_EQ(2u, p0.size());
  EXPECT_EQ(recs[0].offset, p0[0].begin);
  EXPECT_EQ(recs[6].offset, p0[0].end);
  EXPECT_EQ(5u, p0[1].begin);
  EXPECT_EQ(1u, p0[1].end);
  // Contig 1 closes at the first unplaced record.
  const auto& p1 = idx.bins[1].at(kBaiPseudoBin);
  EXPECT_EQ(recs[6].offset, p1[0].begin);
  EXPECT_EQ(recs[9].offset, p1[0].end);
  EXPECT_EQ(3u, p1[1].begin);
  EXPECT_EQ(11, idx.totalReads());
  EXPECT_EQ(kBaiPseudoBin, idx.bins[0].rbegin()->first);
  // Linear: windows 0 and 1 set by their reads, 2 repeats 1, 3 from 50000.
  const BamIndexLinear& lin0 = idx.linear[0];
  ASSERT_EQ(13u, lin0.size());
  EXPECT_EQ(recs[0].offset, lin0[0]);
  EXPECT_EQ(recs[2].offset, lin0[1]);
  EXPECT_EQ(recs[2].offset, lin0[2]);
  EXPECT_EQ(recs[4].offset, lin0[3]);
  EXPECT_EQ(recs[4].offset, lin0[11]);
  EXPECT_EQ(recs[5].offset, lin0[12]);
  // Contig 1's first window has no reads until pos 5: window 0 set, 1 empty -> repeats.
  EXPECT_EQ(recs[6].offset, idx.linear[1][0]);
  EXPECT_EQ(recs[6].offset, idx.linear[1][1]);
  auto [off, exact] = idx.lastOffset(0);
  EXPECT_TRUE(exact);
  EXPECT_EQ(static_cast<int64_t>(recs[9].offset), off);
}

TEST(BamIndex, LeadingEmptyWindowsReadZeroAndSameOffsetChunkEndsOnePast) {
  BamIndex idx("unused.bai", 1);
  BamIndexHelper h;
  h.initForIndex(idx, voff(5, 0), nullptr);
  ASSERT_EQ(0, h.bi_add(0, 40000, 40010, 0, voff(5, 0), "a"));
  // A new bin starting at the same offset as the record before it.
  ASSERT_EQ(0, h.bi_add(0, 50000, 50010, 0, voff(5, 0), "b"));
  h.finishContig(voff(6, 0), false);
  EXPECT_EQ(0u, idx.linear[0][0]);
  EXPECT_EQ(0u, idx.linear[0][1]);
  EXPECT_EQ(voff(5, 0), idx.linear[0][2]);
  const auto& firstBin = idx.bins[0].at(static_cast<int32_t>(4681 + (40000 >> 14)));
  ASSERT_EQ(1u, firstBin.size());
  EXPECT_EQ(voff(5, 0) + 1, firstBin[0].end);
}

TEST(BamIndex, SortAndRangeChecks) {
  BamIndex idx("unused.bai", 2);
  {
    BamIndexHelper h;
    h.initForIndex(idx, 0, nullptr);
    ASSERT_EQ(0, h.bi_add(0, 500, 600, 0, 0, "a"));
    try {
      h.bi_add(0, 400, 500, 0, 10, "b");
      FAIL();
    } catch (const RuntimeError& e) {
      EXPECT_STREQ("Error: Read b is not sorted: 500 > 400 on refID 0\n", e.what());
    }
  }
  {
    BamIndexHelper h;
    h.initForIndex(idx, 0, nullptr);
    ASSERT_EQ(0, h.bi_add(1, 500, 600, 0, 0, "a"));
    EXPECT_THROW(h.bi_add(0, 600, 700, 0, 10, "c"), RuntimeError);
    EXPECT_EQ(-1, h.bi_add(-1, 0xFFFFFFFF, 0, 4, 20, "u"));  // unplaced after placed is fine
    EXPECT_EQ(-2, h.bi_add(1, kBaiMaxContigLength + 16384, kBaiMaxContigLength + 16385, 0, 30, "far"));
  }
  {
    BamIndexHelper h;
    h.initForIndex(idx, 0, nullptr);
    EXPECT_EQ(-2, h.bi_add(2, 0, 10, 0, 0, "beyond"));  // contig the index has no table for
  }
}

TEST(BamIndex, QueryMergesChunksAndHonoursLinearMinimum) {
  BamIndex idx("unused.bai", 1);
  idx.bins[0][4681] = {{10, 20}, {40, 50}};
  idx.bins[0][0] = {{15, 18}, {19, 30}};
  idx.bins[0][kBaiPseudoBin] = {{10, 50}, {4, 0}};
  std::vector<BamIndexChunk> v;
  EXPECT_EQ(0, idx.query(0, 0, 100, v));
  EXPECT_EQ((std::vector<BamIndexChunk>{{10, 30}, {40, 50}}), v);

  v.clear();
  EXPECT_EQ(0, idx.query(0, 50, 50, v));
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(1, idx.query(-1, 0, 10, v));
  EXPECT_EQ(1, idx.query(0, 10, 5, v));
  EXPECT_EQ(0, idx.query(5, 0, 10, v));  // contig beyond the index
  EXPECT_TRUE(v.empty());

  // Past the last window the last entry is the minimum: chunks ending before it go.
  idx.linear[0] = {0, 25};
  EXPECT_EQ(0, idx.query(0, 100000, 100010, v));
  EXPECT_EQ((std::vector<BamIndexChunk>{{19, 30}}), v);
}

TEST(BamIndex, FileRoundTripAndBadFiles) {
  BamIndex idx("unused.bai", 2);
  buildWhole(idx, sampleRecords(), voff(4000, 0));
  std::string path = testing::TempDir() + "/roundtrip.bai";
  idx.writeFile(path);
  std::vector<char> bytes;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  auto parseBytes = [](BamIndex& into, const std::vector<char>& data) {
    size_t at = 0;
    into.parse(
        [&](void* dst, int64_t n) -> int64_t {
          size_t take = std::min<size_t>(static_cast<size_t>(n), data.size() - at);
          std::memcpy(dst, data.data() + at, take);
          at += take;
          return static_cast<int64_t>(take);
        },
        "x.bai", static_cast<int64_t>(data.size()));
  };
  BamIndex back("unused.bai", 0);
  parseBytes(back, bytes);
  EXPECT_TRUE(compareBamIndex(idx, back, stderr));
  EXPECT_EQ(2u, back.n_no_coor);

  std::vector<char> noTail(bytes.begin(), bytes.end() - 8);
  parseBytes(back, noTail);
  EXPECT_EQ(0u, back.n_no_coor);

  // Cut short: the first contig's bins no longer fit in the 18 bytes left
  // after its bin count; cut inside a count, the short read itself.
  std::vector<char> cut(bytes.begin(), bytes.begin() + 30);
  try {
    parseBytes(back, cut);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ("Error: Failed to read index file x.bai, corrupted/truncated file at offset 12\n", e.what());
  }
  std::vector<char> inCount(bytes.begin(), bytes.begin() + 6);
  try {
    parseBytes(back, inCount);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ("Error: Failed to read index file x.bai, corrupted/truncated file at offset 6\n", e.what());
  }
  std::vector<char> magic = bytes;
  magic[0] = 'C';
  EXPECT_THROW(parseBytes(back, magic), InvalidArgument);
  std::vector<char> huge = bytes;
  huge[4] = huge[5] = huge[6] = huge[7] = 0x7f;  // n_ref ~ 2^31
  EXPECT_THROW(parseBytes(back, huge), RuntimeError);
  std::vector<char> hugeBins = bytes;
  hugeBins[8] = hugeBins[9] = hugeBins[10] = 0x7f;
  EXPECT_THROW(parseBytes(back, hugeBins), RuntimeError);

  // Counts within the format's limits that the file's size cannot hold are
  // refused where they are read, before anything is allocated for them (an
  // n_ref of 2^24 - 1 once cost 1.2 GB): the offset in the message is the
  // count's end, not the end of the file.
  const struct {
    size_t at;  // the little-endian count's first byte
    uint32_t count;
    const char* offset;
  } counts[] = {
      {4, (1u << 24) - 1, "at offset 8\n"},   // n_ref
      {8, 37451, "at offset 12\n"},           // n_bin of the first contig
      {16, (1u << 26) - 1, "at offset 20\n"}, // n_chunk of its first bin
  };
  for (const auto& c : counts) {
    std::vector<char> damaged = bytes;
    for (int k = 0; k < 4; ++k) damaged[c.at + k] = static_cast<char>(c.count >> (8 * k));
    try {
      parseBytes(back, damaged);
      ADD_FAILURE() << "count at " << c.at << " accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string("Error: Failed to read index file x.bai, corrupted/truncated file ") + c.offset, e.what());
    }
  }
  // Unknown size (a server that sends none): the format's limits alone.
  BamIndex unsized("unused.bai", 0);
  size_t at = 0;
  unsized.parse(
      [&](void* dst, int64_t n) -> int64_t {
        const size_t take = std::min<size_t>(static_cast<size_t>(n), bytes.size() - at);
        std::memcpy(dst, bytes.data() + at, take);
        at += take;
        return static_cast<int64_t>(take);
      },
      "x.bai", -1);
  EXPECT_TRUE(compareBamIndex(idx, unsized, stderr));
}

TEST(BamIndex, CompareReportsShiftsAndDifferences) {
  BamIndex a("a.bai", 1), b("b.bai", 1);
  a.bins[0][4681] = {{voff(10, 0), voff(12, 5)}};
  a.linear[0] = {voff(10, 0)};
  b.bins[0][4681] = {{voff(20, 0), voff(22, 5)}};
  b.linear[0] = {voff(20, 0)};
  EXPECT_TRUE(compareBamIndex(a, b, nullptr));  // one constant shift
  b.linear[0] = {voff(21, 0)};
  EXPECT_FALSE(compareBamIndex(a, b, nullptr));
  b.linear[0] = {voff(20, 0)};
  b.n_no_coor = 3;
  EXPECT_FALSE(compareBamIndex(a, b, nullptr));
}

TEST(BamIndex, MergedPartsEqualTheWholeIndex) {
  // One contig written as two parts; part 2 starts at block 3000.
  std::vector<Rec> recs;
  const uint32_t positions[] = {100, 300, 17000, 17000, 20000, 40000, 40100, 70000, 140000, 140050};
  for (size_t k = 0; k < std::size(positions); ++k)
    recs.push_back({0, positions[k], positions[k] + 50, 0, voff(1000 * (k / 2), 10 * (k % 2))});
  const size_t split = 6;  // records 0-5 in part 1 (blocks 0-2000), 6-9 in part 2 (blocks 3000-4000)
  const uint64_t endOffset = voff(5000, 0);
  BamIndex whole("whole.bai", 1);
  buildWhole(whole, recs, endOffset);

  BamIndex merged("merged.bai", 1);
  {
    BamIndexHelper main;
    main.initForIndex(merged, 0, &merged.n_no_coor);
    const uint64_t partStart[2] = {0, voff(3000, 0)};
    const uint64_t partEnd[2] = {voff(3000, 0), endOffset};
    for (int part = 0; part < 2; ++part) {
      size_t from = part == 0 ? 0 : split, to = part == 0 ? split : recs.size();
      BamIndexHelper p;
      p.initForPart(0, static_cast<int32_t>(recs[from].start));
      for (size_t k = from; k < to; ++k)
        ASSERT_EQ(0, p.bi_add(0, recs[k].start, recs[k].end, 0, recs[k].offset - partStart[part], "r"));
      p.finishContig(partEnd[part] - partStart[part], true);
      main.merge_one(p, 0, partStart[part], true);
    }
    main.finishContig(endOffset, false);
  }
  EXPECT_TRUE(compareBamIndex(whole, merged, stderr));
  EXPECT_EQ(whole.bins[0].at(kBaiPseudoBin), merged.bins[0].at(kBaiPseudoBin));
  EXPECT_EQ(whole.linear[0], merged.linear[0]);
}

TEST(BamIndex, DisabledMaxBinWritesNoPseudoBins) {
  setBamIndexMaxBinDisabledForTest(true);
  BamIndex idx("unused.bai", 2);
  buildWhole(idx, sampleRecords(), voff(4000, 0));
  setBamIndexMaxBinDisabledForTest(false);
  EXPECT_EQ(0u, idx.bins[0].count(kBaiPseudoBin));
  EXPECT_EQ(2, idx.totalReads());
  auto [off, exact] = idx.lastOffset(0);
  EXPECT_FALSE(exact);
  EXPECT_GT(off, 0);
}

}  // namespace

// A contig a BAI index cannot address: the fixed message, with the file and
// the first such contig named.
TEST(BamIndex, ContigTooLongForBaiNamesFileAndContig) {
  char small[] = "small", big[] = "big", bigger[] = "bigger";
  char* names[] = {small, big, bigger};
  uint32_t lengths[] = {1000, kBaiMaxContigLength, kBaiMaxContigLength + 5};
  BamHeader h{3, names, lengths, 0, nullptr};
  try {
    checkBaiContigLengths(&h, "out.bam");
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("out.bam: Failed to create bam index, contig length out of range (contig big "
                                         "is longer than a BAI index can address)"),
              std::string::npos)
        << e.what();
  }
  lengths[1] = lengths[2] = kBaiMaxContigLength - 1;
  EXPECT_EQ(reportBaiContigLengths(&h), nullptr);
  EXPECT_NO_THROW(checkBaiContigLengths(&h, "out.bam"));
}
