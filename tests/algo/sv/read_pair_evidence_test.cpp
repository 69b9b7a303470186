/*
 * Checks how a read becomes read-pair evidence and how that evidence raises the counters of
 * breakpoint pairs. The first tests build a read and its mate lines, pass them to classifyPairRead
 * and compare the verdict and the filled PairRead. The later ones hand bare positions to
 * countPairRead, against a hand-made window whose entries point back to the pairs being counted.
 * Both use the same kinds: 0 for a mate on the opposite strand, 1 for the same strand, 2 for an
 * unmapped mate, which counts towards insertions.
 */
#include "algo/sv/read_pair_evidence.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "readdata/vcf_field_iterator.h"
#include "tests/algo/sv/tnsv_test_util.h"

namespace sv {
namespace {

// Mate evidence lines held parsed for one test.
class MateLines {
 public:
  // Puts the read name in the third column, the flag in the sixth and info in the eighth. A line
  // that does not parse fails the test but still yields a pointer.
  const VCFCacheEvent* add(const std::string& chrom, uint32_t pos1, const std::string& name, int flag,
                           const std::string& info) {
    text_.push_back(chrom + "\t" + std::to_string(pos1) + "\t" + name + "\t.\t.\t" + std::to_string(flag) + "\t.\t" +
                    info);
    events_.emplace_back();
    if (events_.back().parse(text_.back().data()) != 0) ADD_FAILURE() << "bad line";
    return &events_.back();
  }

 private:
  // A deque keeps its elements in place on push_back, so pointers from add() stay valid as lines
  // are added.
  std::deque<std::string> text_;
  std::deque<VCFCacheEvent> events_;
};

std::string mateInfo(int ar, int tn, const std::string& contig, int pos) {
  return "AR=" + std::to_string(ar) + ";TN=" + std::to_string(tn) + ";aprrname=" + contig +
         ";aprpos=" + std::to_string(pos) + ";aprmapq=60;aprend=" + std::to_string(pos + 100);
}

// Mapping quality must reach 20 and not be 255, the window is half-open, and exactly one intact
// mate line must match unless the mate is unmapped. A mapped pair gives evidence only from the end
// that sorts first by contig name, then position: for a read at c1:1000 a mate at c2:50 is
// accepted, while c1:500, c0:5000 and the equal c1:1000 are refused.
TEST(SvReadPairEvidence, ClassifiesReads) {
  // The read: r1 at 1,000 on c1, forward, mate at 5,000; window [1,000, 2,000).
  struct Case {
    const char* what;
    // Flag bits: 0x1 paired, 0x4 unmapped, 0x8 mate unmapped, 0x20 mate reverse, so 0x21 is a
    // forward read with a reverse mate.
    uint32_t flag;
    uint32_t mapq;
    // Zero-based: the matching mate line carries pos + 1, so 1000 here goes with 1001 there.
    // aprpos is matched against mpos without a shift.
    uint32_t pos;
    int32_t mpos;
    int32_t sample;
    std::vector<std::string> mates;  // "contig pos1 flag info"
    bool accepted;
    int32_t kind;
  };
  const std::string ok = mateInfo(0, 1, "c1", 5000);
  const Case cases[] = {
      {"opposite strands", 0x21, 60, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + ok}, true, 0},
      {"same strand", 0x1, 60, 1000, 5000, SvReads::kTumor, {"c1|1001|0|" + mateInfo(1, 1, "c1", 5000)}, true, 1},
      {"AR differs", 0x1, 60, 1000, 5000, SvReads::kTumor, {"c1|1001|0|" + ok}, false, 0},
      {"mapq 255", 0x21, 255, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + ok}, false, 0},
      {"mapq below", 0x21, 19, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + ok}, false, 0},
      {"mapq at floor", 0x21, 20, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + ok}, true, 0},
      {"unpaired", 0x20, 60, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + ok}, false, 0},
      {"unmapped", 0x25, 60, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + ok}, false, 0},
      {"secondary", 0x121, 60, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + ok}, false, 0},
      {"supplementary", 0x821, 60, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + ok}, false, 0},
      {"window end", 0x21, 60, 2000, 5000, SvReads::kTumor, {"c1|2001|16|" + ok}, false, 0},
      {"before window", 0x21, 60, 999, 5000, SvReads::kTumor, {"c1|1000|16|" + ok}, false, 0},
      {"mate unmapped", 0x9, 60, 1000, -1, SvReads::kTumor, {}, true, 2},
      {"no mate record", 0x21, 60, 1000, 5000, SvReads::kTumor, {}, false, 0},
      {"record elsewhere", 0x21, 60, 1000, 5000, SvReads::kTumor, {"c1|1002|16|" + ok}, false, 0},
      {"record on other contig", 0x21, 60, 1000, 5000, SvReads::kTumor, {"c2|1001|16|" + ok}, false, 0},
      {"two records", 0x21, 60, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + ok, "c1|1001|16|" + ok}, false, 0},
      {"TN differs", 0x21, 60, 1000, 5000, SvReads::kNormal, {"c1|1001|16|" + ok}, false, 0},
      {"normal pair", 0x21, 60, 1000, 5000, SvReads::kNormal, {"c1|1001|16|" + mateInfo(0, 0, "c1", 5000)}, true, 0},
      {"aprpos differs", 0x21, 60, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + mateInfo(0, 1, "c1", 5001)}, false, 0},
      {"aprend absent",
       0x21,
       60,
       1000,
       5000,
       SvReads::kTumor,
       {"c1|1001|16|AR=0;TN=1;aprrname=c1;aprpos=5000;aprmapq=0"},
       false,
       0},
      {"aprmapq absent",
       0x21,
       60,
       1000,
       5000,
       SvReads::kTumor,
       {"c1|1001|16|AR=0;TN=1;aprrname=c1;aprpos=5000;aprend=9"},
       false,
       0},
      // Values are whole numbers: "abc" is no AR 0, and a damaged line beside
      // the read's own is passed over.
      {"AR not a number",
       0x21,
       60,
       1000,
       5000,
       SvReads::kTumor,
       {"c1|1001|16|AR=abc;TN=1;aprrname=c1;aprpos=5000;aprmapq=60;aprend=5100"},
       false,
       0},
      {"damaged twin",
       0x21,
       60,
       1000,
       5000,
       SvReads::kTumor,
       {"c1|1001|16|" + ok, "c1|1001|16|AR=0;TN=1;aprrname=c1;aprpos=5000;aprmapq=6e1;aprend=5100"},
       true,
       0},
      {"CRLF line", 0x21, 60, 1000, 5000, SvReads::kTumor, {"c1|1001|16|" + ok + "\r"}, true, 0},
      {"same position", 0x21, 60, 1000, 1000, SvReads::kTumor, {"c1|1001|16|" + mateInfo(0, 1, "c1", 1000)}, false, 0},
      {"mate earlier", 0x21, 60, 1000, 500, SvReads::kTumor, {"c1|1001|16|" + mateInfo(0, 1, "c1", 500)}, false, 0},
      {"mate contig sorts before",
       0x21,
       60,
       1000,
       5000,
       SvReads::kTumor,
       {"c1|1001|16|" + mateInfo(0, 1, "c0", 5000)},
       false,
       0},
      {"mate contig sorts after",
       0x21,
       60,
       1000,
       50,
       SvReads::kTumor,
       {"c1|1001|16|" + mateInfo(0, 1, "c2", 50)},
       true,
       0},
  };
  for (const Case& c : cases) {
    SvReads reads;
    RecordSpec spec;
    spec.name = "r1";
    spec.flag = c.flag;
    spec.mapq = c.mapq;
    spec.pos = c.pos;
    spec.mpos = c.mpos;
    spec.mtid = c.mpos >= 0 ? 0 : -1;
    const Read* read = reads.add(spec, reads.genome.substr(c.pos, 10), c.sample);
    MateLines lines;
    EvidenceByName byName;
    for (const std::string& m : c.mates) {
      std::vector<std::string> f;
      size_t at = 0;
      // Leaves at on the start of the last piece, so c1|1001|16|AR=0 gives three fields in f and
      // AR=0 as the info text.
      for (size_t bar; (bar = m.find('|', at)) != std::string::npos; at = bar + 1) f.push_back(m.substr(at, bar - at));
      byName["r1"].push_back(
          lines.add(f[0], static_cast<uint32_t>(std::stoul(f[1])), "r1", std::stoi(f[2]), m.substr(at)));
    }
    PairRead p;
    ASSERT_EQ(classifyPairRead(*read, 1000, 2000, "c1", {}, byName, SvReads::kTumor, 20, &p), c.accepted) << c.what;
    if (!c.accepted) continue;
    EXPECT_EQ(p.kind, c.kind) << c.what;
    EXPECT_EQ(p.j, c.pos) << c.what;
    EXPECT_EQ(p.side, (c.flag & 0x10) ? 0 : 1) << c.what;
    EXPECT_EQ(p.tumor, c.sample == SvReads::kTumor) << c.what;
    if (c.kind != 2) {
      EXPECT_EQ(p.i, static_cast<uint32_t>(c.mpos)) << c.what;
    }
  }
}

// A name listed in the fifth argument rules the read out, although its unmapped mate needs no mate
// line. A read without a read group is still accepted, but as normal, not tumor.
TEST(SvReadPairEvidence, NamedOrGrouplessReads) {
  SvReads reads;
  RecordSpec spec;
  spec.name = "r1";
  spec.flag = 0x9;
  spec.pos = 1000;
  Read* read = reads.add(spec, reads.genome.substr(1000, 10));
  PairRead p;
  EXPECT_FALSE(classifyPairRead(*read, 1000, 2000, "c1", {{"r1", 0}}, {}, SvReads::kTumor, 20, &p));
  read->readGroup = nullptr;
  ASSERT_TRUE(classifyPairRead(*read, 1000, 2000, "c1", {}, {}, SvReads::kTumor, 20, &p));
  EXPECT_FALSE(p.tumor);
}

// The window keeps iterators into entries, and the entries point to pair and second, so an object
// must stay where it was built: a copy would still refer to the first one's members.
class RangeFixture {
 public:
  // One range filed under L = 1,000: own [1,000, 1,500), partner [5,000, 5,500)
  // on contig 1.
  RangeFixture() {
    pair.contigSecond = 1;
    second.contigSecond = 1;
    for (int kind = 0; kind < 3; ++kind)
      for (int side = 0; side < 2; ++side) {
        auto& m = entries[kind][side];
        m[1000].push_back({1500, 5000, 5500, &pair});
        // A second, wider range over the first for insertions.
        if (kind == 2) m[900].push_back({1200, 0, 0, &second});
        // Taken after the inserts, so that an insertion window starts at key 900 and not at 1000.
        window[kind][side] = {true, m.begin(), m.end()};
      }
  }
  BNDIndex pair;
  BNDIndex second;
  RangeSlice::Entries entries[3][2];
  RangeWindow window;
};

// The rows step over both ends of both ranges: 1499 and 5499 count, 1500 and 5500 do not. In the
// last row the positions fit, but the mate contig is 2 and the pair has 1.
TEST(SvReadPairEvidence, CountsBreakendPairsWithinBounds) {
  struct Case {
    uint32_t j, i;
    int32_t mateContig;
    bool tumor;
    int32_t countA, countB;
  } cases[] = {
      {1000, 5000, 1, true, 1, 0}, {1499, 5499, 1, false, 0, 1}, {1500, 5000, 1, true, 0, 0},
      {999, 5000, 1, true, 0, 0},  {1000, 5500, 1, true, 0, 0},  {1000, 4999, 1, true, 0, 0},
      {1000, 5000, 2, true, 0, 0},
  };
  for (int kind = 0; kind < 2; ++kind)
    for (const Case& c : cases) {
      RangeFixture f;
      countPairRead(f.window, c.mateContig, c.j, kind, c.tumor, 1, c.i);
      EXPECT_EQ(f.pair.countA, c.countA) << kind << " " << c.j << " " << c.i;
      EXPECT_EQ(f.pair.countB, c.countB) << kind << " " << c.j << " " << c.i;
      EXPECT_EQ(f.pair.extentA + f.pair.extentB, 0);
    }
  RangeFixture f;
  // The positions still match the entry, so only the cleared flag can stop the count.
  f.window[0][1].set = false;
  countPairRead(f.window, 1, 1000, 0, true, 1, 5000);
  EXPECT_EQ(f.pair.countA, 0);
}

// The partner side is not checked for insertions: contig 0 and position 0 count although pair has
// contig 1 and partner [5000, 5500). The four mixes of sample and side at 1100, which lies in both
// own ranges, leave each of the four counters at 1. The read at 1300 lies in [1000, 1500) only and
// repeats normal on side 0, so countB becomes 2 in pair and stays 1 in second.
TEST(SvReadPairEvidence, CountsInsertionReadsInEveryRange) {
  RangeFixture f;
  countPairRead(f.window, 0, 1100, 2, true, 1, 0);
  countPairRead(f.window, 0, 1100, 2, true, 0, 0);
  countPairRead(f.window, 0, 1100, 2, false, 1, 0);
  countPairRead(f.window, 0, 1100, 2, false, 0, 0);
  countPairRead(f.window, 0, 1300, 2, false, 0,
                0);  // past the wider range's end
  for (const BNDIndex* p : {&f.pair, &f.second}) {
    EXPECT_EQ(p->extentA, 1);
    EXPECT_EQ(p->extentB, 1);
    EXPECT_EQ(p->countA, 1);
  }
  EXPECT_EQ(f.pair.countB, 2);
  EXPECT_EQ(f.second.countB, 1);
}

}  // namespace
}  // namespace sv
