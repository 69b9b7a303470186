#include "algo/assembler/multi_kmer_read_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fg_test_util.h"

namespace {

using fgtest::ReadFactory;

constexpr uint32_t kStart = 1000;

TEST(DownsampleRandom, MatchesTheMinimalStandardGenerator) {
  DownsampleRandom r;
  std::minstd_rand oracle;  // 48271 x state mod 2^31 - 1, seed 1
  EXPECT_EQ(r.next(), 48271u);
  oracle();
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(r.next(), oracle()) << i;
}

class Downsample : public testing::Test {
 protected:
  Downsample() : ref_(fgtest::randomBases(9, 400)), f_(ref_, kStart) {}
  // One clip per start, read length len.
  void addAt(const std::vector<uint32_t>& starts, int len = 100) {
    const std::string cigar = std::to_string(len) + "M";
    for (uint32_t s : starts) f_.add({.pos = s, .cigar = cigar.c_str()});
  }
  std::vector<std::string> names(const std::vector<ReadClip>& clips) const {
    std::vector<std::string> out;
    for (const ReadClip& c : clips) out.emplace_back(c.read->name);
    return out;
  }
  std::string ref_;
  ReadFactory f_;
};

TEST_F(Downsample, AtOrBelowTheTargetEverythingIsKept) {
  // depth 30 over 200 bases with reads of 100: target 30 x 300 / 100 = 90.
  std::vector<uint32_t> starts(90, kStart);
  addAt(starts);
  std::vector<ReadClip> out{f_.clips.front()};
  downsampleReadClips(f_.clips, out, 200, 30);
  EXPECT_EQ(names(out), names(f_.clips));

  // One more: the two start positions share the 90 places (cap 89).
  addAt({kStart + 5});
  downsampleReadClips(f_.clips, out, 200, 30);
  EXPECT_EQ(out.size(), 90u);
  std::vector<ReadClip> again;
  downsampleReadClips(f_.clips, again, 200, 30);
  EXPECT_EQ(names(out), names(again));
  EXPECT_EQ(out.back().read->pos, kStart + 5);
}

TEST_F(Downsample, MoreStartPositionsThanTheTargetKeepOnePerPosition) {
  // 120 reads at 120 positions against a target of 90: never nothing.
  std::vector<uint32_t> starts;
  for (uint32_t i = 0; i < 120; ++i) starts.push_back(kStart + i);
  addAt(starts);
  std::vector<ReadClip> out;
  downsampleReadClips(f_.clips, out, 200, 30);
  EXPECT_EQ(out.size(), 120u);
  // Uneven positions: the crowded one is cut to the common cap.
  addAt(std::vector<uint32_t>(50, kStart));
  downsampleReadClips(f_.clips, out, 200, 30);
  EXPECT_EQ(out.size(), 120u);
}

TEST_F(Downsample, GoldenSelection) {
  // Reads of length 1 over a 2-base reference at depth 1: target 3, three
  // bins. Bin 0 holds clips r0 r1 r2, bin 1 holds r3: the cap is 1. The
  // first draw (48271, index 48270 mod 3 = 0) swaps r2 to the front, the
  // second (182605794, index 1) leaves r1.
  addAt({kStart, kStart, kStart, kStart + 1}, 1);
  std::vector<ReadClip> out;
  downsampleReadClips(f_.clips, out, 2, 1);
  EXPECT_EQ(names(out), (std::vector<std::string>{"r2", "r3"}));
}

TEST_F(Downsample, EdgeInputs) {
  std::vector<ReadClip> out{ReadClip{}};
  downsampleReadClips({}, out, 200, 30);
  EXPECT_TRUE(out.empty());
  addAt({kStart, kStart, kStart});
  // A target beyond 32 bits keeps everything.
  downsampleReadClips(f_.clips, out, 300, 20000000);
  EXPECT_EQ(out.size(), 3u);
  downsampleReadClips(f_.clips, out, 300, 0);
  EXPECT_TRUE(out.empty());
}

// A read over [1010, 1040) with a SNP at 1020, and the read runs it gives.
class Masking : public testing::Test {
 protected:
  Masking() : ref_(fgtest::randomBases(4, 60)), f_(ref_, kStart), hap_(fgtest::refHaplotype(ref_, kStart)) {
    f_.add({.pos = 1010, .cigar = "30M", .snps = {{1020, other(1020)}}});
  }
  char other(uint32_t p) const { return "ACGT"[(baseIndex[static_cast<uint8_t>(ref_[p - kStart])] + 1) % 4]; }
  std::vector<std::pair<int, int>> runs(double threshold, bool mask, const std::vector<double>& activity,
                                        std::string* debug = nullptr) {
    FILE* f = debug ? tmpfile() : nullptr;
    ReadSequenceSet set =
        buildMaskedReadSequenceSet(10, threshold, mask, f_.clips, *hap_, {}, f, 5, activity);
    if (f) {
      std::rewind(f);
      int c;
      while ((c = std::fgetc(f)) != EOF) *debug += static_cast<char>(c);
      std::fclose(f);
    }
    std::vector<std::pair<int, int>> out;
    for (size_t i = 1; i < set.sequences.size(); ++i) out.emplace_back(set.sequences[i].start, set.sequences[i].stop);
    return out;
  }
  std::string ref_;
  ReadFactory f_;
  std::unique_ptr<Haplotype> hap_;
};

TEST_F(Masking, MismatchesOutsideActiveLociEndTheRun) {
  std::vector<double> activity(60, 1.0);
  const std::vector<std::pair<int, int>> whole{{0, 30}};
  const std::vector<std::pair<int, int>> cut{{0, 10}, {11, 30}};
  EXPECT_EQ(runs(0.5, false, activity), whole);
  EXPECT_EQ(runs(0.5, true, activity), cut);
  // Exactly at the threshold is not active: masked, and not listed.
  activity[20] = 0.5;
  std::string debug;
  EXPECT_EQ(runs(0.5, true, activity, &debug), cut);
  EXPECT_NE(debug.find("active locus in active region:\n\n"), std::string::npos) << debug;
  // Below it the locus is active and the base keeps its quality.
  activity[20] = 0.25;
  debug.clear();
  EXPECT_EQ(runs(0.5, true, activity, &debug), whole);
  EXPECT_NE(debug.find("sorted read clips : \nactive locus in active region:\n1020:0.250000 \n"), std::string::npos)
      << debug;
  // The masked quality shows in the debug line as '!'.
  activity[20] = 1.0;
  debug.clear();
  runs(0.5, true, activity, &debug);
  EXPECT_NE(debug.find(" Q:" + std::string(10, '?') + "!"), std::string::npos) << debug;
}

TEST_F(Masking, PositionsBeyondTheActivityArrayAreLeftAlone) {
  const std::vector<std::pair<int, int>> whole{{0, 30}};
  EXPECT_EQ(runs(0.5, true, std::vector<double>(15, 1.0)), whole);
  EXPECT_EQ(runs(0.5, true, {}), whole);
}

}  // namespace
