// The read cleaning of the realigner through the real driver: which
// consensuses are made, when an event is cleaned, and how rewritten reads
// and their mates come out.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "tests/algo/realigner/realigner_fixture.h"

namespace {

using RealignerClean = RealignerRun;

// The lines of the 0x2 trace after label up to the next line that starts
// with a letter in labels' style ("word:" or "word ").
std::vector<std::string> traceSection(const std::string& err, const std::string& label) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : bamtest::lines(err)) {
    if (line == label) {
      in = true;
    } else if (in && line.rfind("Consensus(", 0) == 0) {
      out.push_back(line);
    } else if (in) {
      break;
    }
  }
  return out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The tag of a record's columns, "" when absent.
std::string tag(const std::vector<std::string>& f, const std::string& name) {
  for (size_t i = 11; i < f.size(); ++i)
    if (f[i].rfind(name + ":", 0) == 0) return f[i];
  return "";
}

// A run of seven A at c1:2478-2484 (0-based): reads with one more A, the
// insertion written at the run's right end, as an aligner may leave it.
const int64_t kRun = 2478;

TEST_F(RealignerClean, ReadsAreLeftAlignedWithRaisedMappingQuality) {
  ASSERT_EQ(ref("c1").substr(kRun, 7), "AAAAAAA");
  SamRead a = read("q250", 2400, "85M1I64M", 0x1 | 0x2 | 0x20 | 0x40);
  a.mapq = 250;
  a.rnext = "=";
  a.pnext = 2600;
  a.tlen = 300;
  a.tags = "NM:i:1\tMD:Z:149";
  SamRead mate = read("q250", 2600, "100M", 0x1 | 0x2 | 0x10 | 0x80);
  mate.rnext = "=";
  mate.pnext = 2400;
  mate.tlen = -300;
  mate.tags = "MC:Z:85M1I64M";
  SamRead b = read("q30", 2405, "80M1I69M");
  b.mapq = 30;
  SamRead c = read("q255", 2410, "75M1I74M");
  c.mapq = 255;
  SamRead clipped = read("clipped", 2415, "10S70M1I69M");
  for (SamRead* r : {&a, &b, &c, &clipped}) r->inserted = "A";
  realign({kIllumina}, {a, b, c, clipped, mate}, 0);

  struct Want {
    const char* name;
    uint32_t flag;
    const char* cigar;
    const char* mapq;
    const char* oc;
  } wants[] = {
      {"q250", 0x63, "78M1I71M", "254", "OC:Z:85M1I64M"},
      {"q30", 0, "73M1I76M", "40", "OC:Z:80M1I69M"},
      {"q255", 0, "68M1I81M", "255", "OC:Z:75M1I74M"},
      // Left-aligned on the bases after the clip.
      {"clipped", 0, "10S63M1I76M", "70", "OC:Z:10S70M1I69M"},
  };
  for (const Want& w : wants) {
    const std::vector<std::string> f = outputRecord(w.name, w.flag);
    ASSERT_FALSE(f.empty()) << w.name;
    EXPECT_EQ(f[5], w.cigar) << w.name;
    EXPECT_EQ(f[4], w.mapq) << w.name;
    EXPECT_EQ(tag(f, "OC"), w.oc) << w.name;
    EXPECT_EQ(tag(f, "OP"), "") << w.name;  // the start did not change
  }
  const std::vector<std::string> q250 = outputRecord("q250", 0x63);
  EXPECT_EQ(tag(q250, "NM"), "NM:i:1");
  EXPECT_EQ(tag(q250, "MD"), "");
  const std::vector<std::string> m = outputRecord("q250", 0x93);
  EXPECT_EQ(tag(m, "MC"), "MC:Z:78M1I71M");
  EXPECT_EQ(tag(m, "MQ"), "MQ:i:254");
}

TEST_F(RealignerClean, KnownIndelsThatMakeConsensuses) {
  const std::string& c1 = ref("c1");
  auto base = [&](int64_t p) { return std::string(1, c1[static_cast<size_t>(p)]); };
  const std::string other = base(1140) == "A" ? "C" : "A";
  const std::string known = writeVcf(
      "known.vcf", {"c1\t1101\t.\t" + base(1100) + "\t" + base(1100) + "TT",                              // used
                    "c1\t1121\t.\t" + base(1120) + "\t" + base(1120) + "T," + base(1120) + "TT",          // two ALTs
                    "c1\t1141\t.\t" + c1.substr(1140, 3) + "\t" + other,                                  // first bases differ
                    "c1\t1161\t.\tACG\tA"});  // REF not the reference's: used as written
  std::vector<SamRead> reads;
  for (int64_t p = 1050; p < 1120; p += 10) reads.push_back(read("r" + std::to_string(p), p));
  const std::string err = realign({kIllumina}, reads, 0x2, "-k " + known);
  const std::vector<std::string> fromKnown = traceSection(err, "altConsenses from knownIndels:");
  ASSERT_EQ(fromKnown.size(), 2u) << err.substr(0, 3000);
  EXPECT_NE(fromKnown[0].find(":81M2I"), std::string::npos) << fromKnown[0];
  EXPECT_NE(fromKnown[1].find(":141M2D"), std::string::npos) << fromKnown[1];
  // Every read fits the reference: nothing to gain.
  EXPECT_NE(err.find("realign improve:0*0.001\n"), std::string::npos);
  EXPECT_EQ(count(err, "OC:Z:"), 0u);
}

TEST_F(RealignerClean, NoConsensusNoImprovement) {
  const std::string known = writeVcf("known.vcf", {"c1\t1101\t.\tA\tG", "c1\t1105\t.\tA\tG"});
  const std::string err = realign({kIllumina}, {read("a", 1050), read("b", 1060)}, 0x2, "-k " + known);
  EXPECT_NE(err.find("realign improve:-1000*0.001\n"), std::string::npos) << err.substr(0, 2000);
}

TEST_F(RealignerClean, ReadsWithTheSameIndelMakeOneConsensus) {
  SamRead a = read("a", 1000, "50M2I50M");
  SamRead b = read("b", 1010, "40M2I60M");
  SamRead c = read("c", 1020, "30M3I70M");
  const std::string err = realign({kIllumina}, {a, b, c}, 0x2);
  EXPECT_EQ(count(err, "generate consensus by read:"), 2u);
  EXPECT_EQ(traceSection(err, "altConsenses:").size(), 2u);
}

// One read with a deletion two bases before its end, where its ungapped
// placement mismatches in exactly one base: that base's quality is all the
// cleaning gains. A duplicate with another quality changes nothing.
TEST_F(RealignerClean, ImprovementOfFiveIsEnough) {
  const std::string& c1 = ref("c1");
  int64_t p = 1000;
  while (!(c1[p + 99] != c1[p + 98] && c1[p + 100] == c1[p + 99] && c1[p + 97] != c1[p + 98])) ++p;
  for (int q : {50, 49}) {
    SamRead r = read("r", p, "98M1D2M");
    r.qual = std::string(100, '?');
    r.qual[98] = static_cast<char>(33 + q);
    SamRead dup = r;
    dup.name = "dup";
    dup.flag = 0x400;
    dup.qual[98] = static_cast<char>(33 + 60);
    const std::string err = realign({kIllumina}, {r, dup}, 0x2);
    EXPECT_NE(err.find("realign improve:" + std::to_string(q * 100) + "*0.001\n"), std::string::npos)
        << err.substr(0, 3000);
    EXPECT_EQ(err.find("left aligned bestConsensus:") != std::string::npos, q == 50) << q;
  }
}

// A deletion of one base at d (its neighbours differ, so it is normalised
// there). One read with a sequencing error at d + 1 that equals the deleted
// base fits a deletion of d + 1 without a mismatch, as its aligner wrote it;
// on the consensus it mismatches once, so it fits the consensus worse than
// its own alignment and keeps it. A read left ungapped by its aligner moves.
TEST_F(RealignerClean, ReadFittingItsOwnIndelBetterKeepsIt) {
  const std::string& c1 = ref("c1");
  int64_t d = 1200;
  while (!(c1[d - 1] != c1[d] && c1[d] != c1[d + 1] && c1[d + 1] != c1[d + 2])) ++d;
  const std::string hap = c1.substr(0, static_cast<size_t>(d)) + c1.substr(static_cast<size_t>(d + 1));
  std::vector<SamRead> reads;
  for (int64_t k = 1; k <= 3; ++k) {
    const std::string before = std::to_string(20 * k);
    reads.push_back(read("m" + before, d - 20 * k, before + "M1D" + std::to_string(100 - 20 * k) + "M"));
  }
  SamRead ungapped = read("ungapped", d - 95);
  ungapped.seq = hap.substr(static_cast<size_t>(d - 95), 100);
  reads.push_back(ungapped);
  SamRead stray = read("stray", d - 40, "41M1D59M");
  stray.seq = c1.substr(static_cast<size_t>(d - 40), 41) + c1.substr(static_cast<size_t>(d + 2), 59);
  reads.push_back(stray);
  const std::string onHap = hap.substr(static_cast<size_t>(d - 40), 100);
  ASSERT_EQ(std::inner_product(onHap.begin(), onHap.end(), stray.seq.begin(), 0, std::plus<>(), std::not_equal_to<>()),
            1);
  const std::string err = realign({kIllumina}, reads, 0x2);
  EXPECT_NE(err.find("left aligned bestConsensus:"), std::string::npos) << err.substr(0, 3000);
  const std::vector<std::string> moved = outputRecord("ungapped", 0);
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(moved[5], "95M1D5M");
  EXPECT_EQ(tag(moved, "OC"), "OC:Z:100M");
  const std::vector<std::string> kept = outputRecord("stray", 0);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[3], std::to_string(d - 40 + 1));
  EXPECT_EQ(kept[5], "41M1D59M");
  EXPECT_EQ(tag(kept, "OC"), "");
}

// A known deletion in a long poly-A at the start of a contig: left-aligned,
// the consensus begins with the deletion, a shape reads cannot be placed on.
// Every read keeps its input alignment, whatever its own proposal was.
TEST_F(RealignerClean, UnsupportedConsensusShapeRewritesNothing) {
  std::string tail;
  const std::string& c1 = ref("c1");
  tail = c1.substr(0, 400);
  useReference({{"c1", std::string(150, 'A') + tail}});
  const std::string known = writeVcf("known.vcf", {"c1\t100\t.\tAA\tA"});
  std::vector<SamRead> reads;
  for (int64_t p = 20; p <= 80; p += 15) {
    SamRead r = read("d" + std::to_string(p), p, std::to_string(120 - p) + "M1D" + std::to_string(p - 20 + 50) + "M");
    reads.push_back(r);
  }
  const std::string err = realign({kIllumina}, reads, 0x2, "-k " + known);
  EXPECT_NE(err.find("left aligned bestConsensus:Consensus(0:"), std::string::npos) << err.substr(0, 3000);
  EXPECT_NE(err.find(":1D"), std::string::npos);
  for (const std::string& line : records(path("out.bam"))) EXPECT_EQ(line.find("OC:Z:"), std::string::npos) << line;
}

TEST_F(RealignerClean, AwkwardReadsAndEvents) {
  const std::string& c1 = ref("c1");
  std::vector<SamRead> reads = {
      read("lead_del", 1000, "5D95M"),
      read("trail_del", 1010, "95M5D"),
      read("del", 1020, "50M3D50M"),
      read("hardclip", 1030, "5H40M3D40M"),
      read("contig_end", 5890, "60M2D40M"),  // the window runs past the contig end
      read("end2", 5900, "50M2D48M"),
  };
  SamRead withN = read("with_n", 1040, "30M3D30M");
  withN.seq = std::string(20, 'N') + c1.substr(1060, 10) + c1.substr(1073, 30);
  reads.push_back(withN);
  SamRead big = read("big_ins", 3000, "50M500I50M");
  reads.push_back(big);
  SamRead big2 = read("big_ins2", 3010, "40M500I60M");
  reads.push_back(big2);
  std::vector<SamRead> dups = {read("dup1", 4000, "50M2D50M", 0x400), read("dup2", 4010, "40M2D60M", 0x400)};
  reads.insert(reads.end(), dups.begin(), dups.end());
  const std::string known = writeVcf("known.vcf", {"c1\t5990\t.\tACG\tA"});
  realign({kIllumina}, reads, 0, "-k " + known);
  // Hard clips survive a rewrite; reads of an event of duplicates only are left alone.
  for (const std::string& line : records(path("out.bam"))) {
    if (line.rfind("hardclip", 0) == 0) {
      EXPECT_NE(line.find("\t5H"), std::string::npos) << line;
    }
    if (line.rfind("dup", 0) == 0) {
      EXPECT_EQ(line.find("OC:Z:"), std::string::npos) << line;
    }
  }
}

TEST_F(RealignerClean, ReferenceReadFailureIsAnError) {
  std::string cut = slurp(refPath());
  const std::string fai = slurp(refPath() + ".fai");
  cut.resize(cut.size() / 2);
  spill(path("cut.fa"), cut);
  spill(path("cut.fa.fai"), fai);
  refPath_ = path("cut.fa");
  const std::string in = writeBam("in.bam", {kIllumina}, {read("a", 5000, "50M2D50M"), read("b", 5010, "40M2D60M")});
  std::string err;
  EXPECT_EQ(runDriver("-i " + in + " --algo Realigner " + path("out.bam"), err), 255);
  EXPECT_NE(err.find("Realigner: Failed to read c1:"), std::string::npos) << err;
  EXPECT_NE(err.find(path("cut.fa")), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(path("out.bam")));
}

}  // namespace
