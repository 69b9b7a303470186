// TNsv step evidence on hand-built reads: mate lines of abnormal pairs,
// clip records, clusters and consensus, the support check and data lines.
#include "algo/sv/tnsv_evidence.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/coop/thread_coop.h"
#include "readdata/fa_handle.h"
#include "readdata/scratch_dir.h"
#include "tests/algo/sv/tnsv_test_util.h"

namespace {

// Which reads give a mate line, and with what AR, TN and OR. Region [1000,
// 2000); every read at 1200 unless said.
TEST(TnsvPairs, AbnormalLayouts) {
  struct Row {
    const char* name;
    uint32_t flag;
    int32_t mtid;
    int32_t mpos;
    uint32_t mapq;
    uint32_t pos;
    int32_t sample;
    int ar;  // -1: no line
  };
  const Row rows[] = {
      {"proper", 0x1 | 0x20, 0, 1500, 60, 1200, 0, -1},
      {"gap_minus500", 0x1 | 0x20, 0, 700, 60, 1200, 0, 0},
      {"gap_minus499", 0x1 | 0x20, 0, 701, 60, 1200, 0, -1},
      {"gap_1000", 0x1 | 0x20, 0, 2200, 60, 1200, 0, 0},
      {"gap_999", 0x1 | 0x20, 0, 2199, 60, 1200, 0, -1},
      {"reverse_gap_minus500", 0x1 | 0x10, 0, 1700, 60, 1200, 0, 0},
      {"reverse_near", 0x1 | 0x10, 0, 1000, 60, 1200, 1, -1},
      {"same_forward", 0x1, 0, 1500, 60, 1200, 1, 1},
      {"same_reverse", 0x1 | 0x10 | 0x20, 0, 1500, 60, 1200, 0, 1},
      {"mate_unmapped", 0x1 | 0x8, 0, 1199, 60, 1200, 1, 2},
      // A translocation pair whose mate position looks near is abnormal.
      {"other_contig", 0x1 | 0x20, 1, 1500, 60, 1200, 0, 0},
      {"mapq5", 0x1 | 0x20, 0, 700, 5, 1200, 0, -1},
      {"mapq6", 0x1 | 0x20, 0, 700, 6, 1200, 0, 0},
      {"mapq255", 0x1 | 0x20, 0, 700, 255, 1200, 0, -1},
      {"unpaired", 0x20, 0, 700, 60, 1200, 0, -1},
      {"before_region", 0x1 | 0x20, 0, 100, 60, 999, 0, -1},
      {"region_last", 0x1 | 0x20, 0, 100, 60, 1999, 0, 0},
      {"region_end", 0x1 | 0x20, 0, 100, 60, 2000, 0, -1},
  };
  SvReads reads;
  for (const Row& r : rows) {
    RecordSpec s;
    s.name = r.name;
    s.cigar = "100M";
    s.flag = r.flag;
    s.mtid = r.mtid;
    s.mpos = r.mpos;
    s.mapq = r.mapq;
    s.pos = r.pos;
    reads.add(s, reads.genome.substr(r.pos, 100), r.sample);
  }
  const StepLines out = runStep(reads, TNsvParamBlock(), 1000, 2000);
  std::map<std::string, std::string> byName;
  for (const std::string& line : linesOf(out.mate)) {
    const size_t a = line.find('\t') + 1, b = line.find('\t', a) + 1;
    byName[line.substr(b, line.find('\t', b) - b)] = line;
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto it = byName.find(r.name);
    if (r.ar < 0) {
      EXPECT_EQ(it, byName.end());
      continue;
    }
    ASSERT_NE(it, byName.end());
    EXPECT_EQ(infoValue(it->second, "AR"), std::to_string(r.ar));
    EXPECT_EQ(infoValue(it->second, "TN"), r.sample == SvReads::kTumor ? "1" : "0");
    EXPECT_EQ(infoValue(it->second, "OR"), (r.flag & 0x10) ? "0" : "1");
  }
  EXPECT_EQ(byName["other_contig"], "c2\t1501\tother_contig\t*\t*\t33\t*\tAR=0;TN=1;OR=1;aprrname=c1;aprpos=1200;"
                                    "aprmapq=60;aprend=1300");
  // An unmapped mate is keyed by the coordinates its record carries.
  EXPECT_EQ(byName["mate_unmapped"].substr(0, 22), "c1\t1200\tmate_unmapped\t");
  // In alignment-record order: by position, forward before reverse, then name.
  const std::vector<std::string> lines = linesOf(out.mate);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines.front().find("\tgap_1000\t"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("\tregion_last\t"), std::string::npos);
  EXPECT_EQ(out.data, "");
}

// Both reads of an abnormal pair give a line, each keyed at its mate.
TEST(TnsvPairs, BothMates) {
  SvReads reads;
  for (auto [pos, mpos, flag] : {std::tuple{1100u, 1300, 0x1u | 0x40}, std::tuple{1300u, 1100, 0x1u | 0x80}}) {
    RecordSpec s;
    s.name = "pair";
    s.cigar = "100M";
    s.flag = flag;
    s.mtid = 0;
    s.mpos = mpos;
    s.pos = pos;
    reads.add(s, reads.genome.substr(pos, 100));
  }
  const std::vector<std::string> lines = linesOf(runStep(reads, TNsvParamBlock(), 1000, 2000).mate);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 13), "c1\t1301\tpair\t");
  EXPECT_EQ(infoValue(lines[0], "aprpos"), "1100");
  EXPECT_EQ(lines[1].substr(0, 13), "c1\t1101\tpair\t");
  EXPECT_EQ(infoValue(lines[1], "AR"), "1");
}

// The clip records of one read and the consensus of a cluster side, through
// the data lines: a junction needs two matching reads with clips of at least
// min_mut_len.
TEST(TnsvClips, ConsensusCases) {
  const uint32_t p = 1500;
  struct Case {
    const char* name;
    void (*make)(SvReads&);
    const char* want;  // "type:rct:altLength" per line, blank-separated
  };
  const Case cases[] = {
      {"three trailing clips", [](SvReads& r) {
         r.trailing("a", p, 100, 40);
         r.trailing("b", p, 80, 30);
         r.trailing("c", p, 60, 40);
       }, "R:3:40"},
      {"one read", [](SvReads& r) { r.trailing("a", p, 100, 40); }, ""},
      {"clips of 9", [](SvReads& r) {
         r.trailing("a", p, 100, 9);
         r.trailing("b", p, 100, 9);
       }, ""},
      {"clip 30 next to 20 aligned", [](SvReads& r) {
         r.trailing("a", p, 20, 30);
         r.trailing("b", p, 20, 30);
       }, ""},
      {"clip 29 next to 20 aligned", [](SvReads& r) {
         r.trailing("a", p, 20, 29);
         r.trailing("b", p, 20, 29);
       }, "R:2:29"},
      {"leading clips", [](SvReads& r) {
         r.leading("a", p, 30, 100);
         r.leading("b", p, 50, 80);
       }, "L:2:50"},
      {"different clipped text", [](SvReads& r) {
         r.trailing("a", p, 100, 40, 0);
         r.trailing("b", p, 100, 40, 7);
       }, ""},
      // Both clips of one read, each with a partner.
      {"both ends", [](SvReads& r) {
         const std::string bases = r.foreign.substr(170, 30) + r.genome.substr(1400, 100) + r.foreign.substr(0, 40);
         RecordSpec s;
         s.name = "both";
         s.cigar = "30S100M40S";
         s.pos = 1400;
         r.add(s, bases);
         r.leading("l", 1400, 30, 100);
         r.trailing("t", p, 100, 40);
       }, "L:2:30 R:2:40"},
  };
  for (const Case& c : cases) {
    SvReads reads;
    c.make(reads);
    const StepLines out = runStep(reads, TNsvParamBlock(), 1000, 2000);
    std::string got;
    for (const std::string& line : linesOf(out.data))
      got += (got.empty() ? "" : " ") + infoValue(line, "type") + ":" + infoValue(line, "rct") + ":" +
             std::to_string(infoValue(line, "alt").size());
    EXPECT_EQ(got, c.want) << c.name << "\n" << out.data;
  }
}

TEST(TnsvClips, LineText) {
  SvReads reads;
  reads.trailing("a", 1500, 100, 40, 0, SvReads::kTumor, 60);
  reads.trailing("b", 1500, 70, 30, 0, SvReads::kTumor, 20);
  reads.plain("cover", 1450, 100);
  const StepLines out = runStep(reads, TNsvParamBlock(), 1000, 2000);
  // rct counts the clipped reads (the plain read does not carry the clip); rd
  // the tumor reads over the junction's first base.
  EXPECT_EQ(out.data, "c1\t1501\t*\t*\t*\t*\t*\tend=1502;rct=2;type=R;ref=" + reads.genome.substr(1400, 100) +
                          ";alt=" + reads.foreign.substr(0, 40) + ";tmapq=80;rd=1\n");
}

// Aligned texts must agree over the 25 bases next to the junction (outside
// syn mode) to group.
TEST(TnsvClips, AlignedTextsNearTheJunction) {
  for (uint32_t at : {10u, 24u, 25u, 60u}) {
    SvReads reads;
    reads.trailing("a", 1500, 100, 40);
    std::string bases = reads.genome.substr(1400, 100) + reads.foreign.substr(0, 40);
    const size_t i = 100 - 1 - at;  // at bases before the junction
    bases[i] = bases[i] == 'A' ? 'C' : 'A';
    RecordSpec s;
    s.name = "b";
    s.cigar = "100M40S";
    s.pos = 1400;
    reads.add(s, bases);
    const StepLines out = runStep(reads, TNsvParamBlock(), 1000, 2000);
    EXPECT_EQ(linesOf(out.data).size(), at < 25 ? 0u : 1u) << at;
  }
}

// A leading soft clip followed by an insertion is one clip; an insertion at
// the read start is a leading clip; "N" cuts a clip at the N nearest the
// junction.
TEST(TnsvClips, InsertionsAndN) {
  struct Case {
    const char* cigar;
    size_t clip;    // bases before the aligned part
    bool nAt5;      // an N 5 bases into the read
    size_t wantAlt;  // 0: no line
  };
  for (const Case& c : {Case{"10S3I90M", 13, false, 13}, Case{"12I90M", 12, false, 12}, Case{"20S90M", 20, true, 14},
                        Case{"12S90M", 12, true, 0}}) {
    SvReads reads;
    for (const char* name : {"a", "b"}) {
      std::string bases = reads.foreign.substr(100, c.clip) + reads.genome.substr(1500, 90);
      if (c.nAt5) bases[5] = 'N';
      RecordSpec s;
      s.name = name;
      s.cigar = c.cigar;
      s.pos = 1500;
      reads.add(s, bases);
    }
    const std::vector<std::string> lines = linesOf(runStep(reads, TNsvParamBlock(), 1000, 2000).data);
    if (c.wantAlt == 0) {
      EXPECT_TRUE(lines.empty()) << c.cigar;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.cigar;
    EXPECT_EQ(infoValue(lines[0], "alt").size(), c.wantAlt) << c.cigar;
    EXPECT_EQ(infoValue(lines[0], "type"), "L");
  }
}

// A trailing clip at the region end belongs to this step, a leading one to
// the next; syn mode drops reads clipped at both ends.
TEST(TnsvClips, RegionEdgesAndSynMode) {
  SvReads reads;
  reads.trailing("t1", 2000, 100, 40);
  reads.trailing("t2", 2000, 90, 40);
  reads.leading("l1", 2000, 40, 100);
  reads.leading("l2", 2000, 40, 90);
  std::vector<std::string> lines = linesOf(runStep(reads, TNsvParamBlock(), 1000, 2000).data);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(infoValue(lines[0], "type"), "R");
  lines = linesOf(runStep(reads, TNsvParamBlock(), 2000, 3000).data);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(infoValue(lines[0], "type"), "L");

  SvReads both;
  for (const char* name : {"a", "b", "c", "d"}) {
    RecordSpec s;
    s.name = name;
    s.cigar = "30S100M40S";
    s.pos = 1400;
    both.add(s, both.foreign.substr(170, 30) + both.genome.substr(1400, 100) + both.foreign.substr(0, 40));
  }
  TNsvParamBlock syn;
  syn.syn_mode = 1;
  syn.min_read_support = 3;
  EXPECT_EQ(linesOf(runStep(both, TNsvParamBlock(), 1000, 2000).data).size(), 2u);
  EXPECT_EQ(runStep(both, syn, 1000, 2000).data, "");
}

// Clips a few bases apart join one cluster only with max_locus_gap; the
// records are cut again at the common junction and the consensus keeps its
// seed's position.
TEST(TnsvClips, LocusGap) {
  SvReads reads;
  // The foreign sequence starts like the contig after the junction, so some
  // reads align three bases further.
  reads.foreign.replace(0, 3, reads.genome.substr(1500, 3));
  reads.trailing("a", 1500, 100, 40);
  reads.trailing("b", 1500, 90, 40);
  for (const char* name : {"c", "d"}) {
    RecordSpec s;
    s.name = name;
    s.cigar = "103M37S";
    s.pos = 1400;
    reads.add(s, reads.genome.substr(1400, 100) + reads.foreign.substr(0, 40));
  }
  std::vector<std::string> lines = linesOf(runStep(reads, TNsvParamBlock(), 1000, 2000).data);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 8), "c1\t1501\t");
  EXPECT_EQ(lines[1].substr(0, 8), "c1\t1504\t");
  TNsvParamBlock gap;
  gap.max_locus_gap = 5;
  lines = linesOf(runStep(reads, gap, 1000, 2000).data);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(infoValue(lines[0], "rct"), "4");
  EXPECT_EQ(infoValue(lines[0], "alt"), reads.foreign.substr(0, 40));
  EXPECT_EQ(lines[0].substr(0, 8), "c1\t1501\t");
}

// Bases past the fragment's end (the mate's) are adapter: a clip there is
// not seen, and the read serves as a candidate.
TEST(TnsvClips, FragmentEnd) {
  SvReads reads;
  for (const char* name : {"a", "b"}) {
    RecordSpec s;
    s.name = name;
    s.cigar = "100M40S";
    s.pos = 1400;
    s.flag = 0x1 | 0x20;
    s.mtid = 0;
    s.mpos = 1420;
    s.isize = 90;
    reads.add(s, reads.genome.substr(1400, 100) + reads.foreign.substr(0, 40));
  }
  EXPECT_EQ(runStep(reads, TNsvParamBlock(), 1000, 2000).data, "");
}

// One consensus, side 1 at 1500 (clip = foreign[0,40), aligned = contig
// [1400,1500)), checked against single candidates.
class ClipSupport : public testing::Test {
 protected:
  ClipSupport() {
    seed_ = reads_.trailing("seed", 1500, 100, 40);
    const char* bases = seed_->getSeq();
    c_.position = 1500;
    c_.side = 1;
    c_.aligned = bases;
    c_.alignedLen = 100;
    c_.clip = bases + 100;
    c_.clipLen = 40;
    c_.support = 2;
    c_.mapqSum = 120;
    c_.supportedClipLen = 40;
    c_.read = seed_;
    bounds_.lo[1] = 1400;
    bounds_.hi[1] = 1540;
  }
  // A read aligned 100M at 1450 whose bases after the junction are tail.
  Read* across(const char* name, const std::string& tail, int32_t sample) {
    RecordSpec s;
    s.name = reads_.keep(name);
    s.cigar = "100M";
    s.pos = 1450;
    return reads_.add(s, reads_.genome.substr(1450, 50) + tail, sample);
  }
  SoftClipStruct check(Read* r, bool syn = false) {
    SoftClipStruct c = c_;
    checkClipSupport({r}, c, bounds_, 10, SvReads::kTumor, syn);
    return c;
  }
  std::string clipThenOther(size_t n) {
    std::string tail = reads_.foreign.substr(0, 50);
    tail[n] = tail[n] == 'A' ? 'C' : 'A';
    return tail;
  }

  SvReads reads_;
  Read* seed_;
  SoftClipStruct c_;
  ClipBounds bounds_;
};

TEST_F(ClipSupport, CandidateKinds) {
  // A tumor read through the junction with the clipped sequence supports it.
  SoftClipStruct c = check(across("span", reads_.foreign.substr(0, 50), SvReads::kTumor));
  EXPECT_EQ(c.support, 3);
  EXPECT_EQ(c.mapqSum, 180);
  EXPECT_TRUE(c.histogram.empty());
  EXPECT_EQ(c.state, 1);
  // Part of it: the intrusion histogram.
  c = check(across("part", clipThenOther(5), SvReads::kTumor));
  EXPECT_EQ(c.support, 2);
  EXPECT_EQ(c.histogram, (std::map<uint32_t, int32_t>{{5, 1}}));
  // A tumor read off the aligned side does not count.
  std::string off = reads_.genome.substr(1450, 50) + reads_.foreign.substr(0, 50);
  off[45] = off[45] == 'A' ? 'C' : 'A';
  RecordSpec s;
  s.name = "off";
  s.cigar = "100M";
  s.pos = 1450;
  c = check(reads_.add(s, off, SvReads::kTumor));
  EXPECT_EQ(c.support, 2);
  EXPECT_TRUE(c.histogram.empty());
  // A normal read holding the junction text: length min(Lc, min_mut_len).
  c = check(across("normal", clipThenOther(12), SvReads::kNormal));
  EXPECT_EQ(c.histogram, (std::map<uint32_t, int32_t>{{10, 1}}));
  EXPECT_EQ(c.support, 2);
  // In syn mode it rejects the consensus.
  c = check(across("normal_syn", clipThenOther(12), SvReads::kNormal), true);
  EXPECT_EQ(c.state, 2);
  EXPECT_EQ(c.support, 0);
  // A normal read with only 3 clipped bases adds 3, syn mode or not.
  c = check(across("normal3", clipThenOther(3), SvReads::kNormal), true);
  EXPECT_EQ(c.state, 1);
  EXPECT_EQ(c.histogram, (std::map<uint32_t, int32_t>{{3, 1}}));
  // Outside the bounds nothing is looked at.
  RecordSpec far;
  far.name = "far";
  far.cigar = "50M";
  far.pos = 1541;
  c = check(reads_.add(far, reads_.genome.substr(1541, 50), SvReads::kNormal));
  EXPECT_TRUE(c.histogram.empty());
}

TEST_F(ClipSupport, EmptyBoundsAndIntrusion) {
  bounds_.lo[1] = 1540;
  bounds_.hi[1] = 1540;
  SoftClipStruct c = check(across("span", reads_.foreign.substr(0, 50), SvReads::kTumor));
  EXPECT_EQ(c.support, 2);
  EXPECT_TRUE(c.histogram.empty());
  EXPECT_EQ(c.state, 1);
  EXPECT_EQ(intrusionLength(c, 1), 0u);
  c.histogram = {{3, 1}, {12, 1}};
  EXPECT_EQ(intrusionLength(c, 1), 12u);
  EXPECT_EQ(intrusionLength(c, 2), 3u);
  c.support = 1;  // 0.8 x support is reached at once
  EXPECT_EQ(intrusionLength(c, 10), 12u);
}

// One read reproducing 12 of the clipped bases sets the intrusion length to
// 12, which drops the consensus at min_mut_len 10.
TEST(TnsvDataLines, IntrusionDrops) {
  for (size_t n : {5u, 12u}) {
    SvReads reads;
    reads.trailing("a", 1500, 100, 40);
    reads.trailing("b", 1500, 90, 40);
    std::string tail = reads.foreign.substr(0, 50);
    tail[n] = tail[n] == 'A' ? 'C' : 'A';
    RecordSpec s;
    s.name = "partial";
    s.cigar = "100M";
    s.pos = 1450;
    reads.add(s, reads.genome.substr(1450, 50) + tail);
    EXPECT_EQ(linesOf(runStep(reads, TNsvParamBlock(), 1000, 2000).data).size(), n == 12 ? 0u : 1u) << n;
  }
}

// A junction on reference N bases moves past them; rd of a junction at the
// fetch window's end is the depth at its last position.
TEST(TnsvDataLines, ReferenceNAndDepth) {
  ScratchDir dir;
  SvReads reads;
  std::string contig = reads.genome;
  contig.replace(1500, 3, "NNN");
  spill(dir.file("ref.fa"), ">c1\n" + contig + "\n");
  spill(dir.file("ref.fa.fai"), "c1\t3000\t4\t3000\t3001\n");
  FAHandle reference(dir.file("ref.fa").c_str());
  reads.leading("a", 1500, 40, 100);
  reads.leading("b", 1500, 40, 90);
  const std::vector<std::string> lines = linesOf(runStep(reads, TNsvParamBlock(), 1000, 2000, nullptr, &reference).data);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 8), "c1\t1504\t");
  EXPECT_EQ(infoValue(lines[0], "ref"), reads.genome.substr(1503, 97));
  EXPECT_EQ(infoValue(lines[0], "alt"), reads.foreign.substr(160, 40) + reads.genome.substr(1500, 3));

  SvReads edge;
  edge.trailing("a", 1500, 100, 40);
  edge.trailing("b", 1500, 90, 40);
  edge.plain("c", 1450, 40);
  const std::vector<std::string> at = linesOf(runStep(edge, TNsvParamBlock(), 1000, 1500, nullptr, nullptr, nullptr, 1500).data);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(infoValue(at[0], "rd"), "2");
}

// More than 100 consensus records are checked as pool tasks: the same lines
// and records as one after the other.
TEST(TnsvDataLines, ManyConsensusWithAndWithoutPool) {
  SvReads reads;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 120; ++i) {
    const uint32_t p = 1100 + 10 * i;
    reads.trailing(reads.keep("a" + std::to_string(i)), p, 60, 40, i);
    reads.trailing(reads.keep("b" + std::to_string(i)), p, 50, 40, i);
    // Candidates: a tumor read through the junction and a normal one with part of the clip.
    RecordSpec s;
    s.name = reads.keep("t" + std::to_string(i));
    s.cigar = "60M";
    s.pos = p - 30;
    reads.add(s, reads.genome.substr(p - 30, 30) + reads.foreign.substr(i, 30));
    std::string tail = reads.foreign.substr(i, 30);
    tail[4] = tail[4] == 'A' ? 'C' : 'A';
    s.name = reads.keep("n" + std::to_string(i));
    reads.add(s, reads.genome.substr(p - 30, 30) + tail, SvReads::kNormal);
  }
  std::vector<SoftClipStruct> alone, pooled;
  const StepLines serial = runStep(reads, TNsvParamBlock(), 1000, 2400, nullptr, nullptr, &alone);
  thread_coop pool;
  for (int i = 0; i < 3; ++i) pool.spawn([] {});
  const StepLines tasks = runStep(reads, TNsvParamBlock(), 1000, 2400, &pool, nullptr, &pooled);
  pool.join();
  EXPECT_EQ(serial.data, tasks.data);
  ASSERT_EQ(alone.size(), 120u);
  ASSERT_EQ(pooled.size(), 120u);
  for (size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(alone[i].support, pooled[i].support) << i;
    EXPECT_EQ(alone[i].histogram, pooled[i].histogram) << i;
  }
  EXPECT_EQ(alone[0].support, 3);
  EXPECT_EQ(linesOf(serial.data).size(), 120u);
}

}  // namespace
