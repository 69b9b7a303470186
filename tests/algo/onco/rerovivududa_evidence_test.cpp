// RErovivududa's region evidence: which clips the pair-HMM scores, per
// sample, and the marks the excluded ones keep through scoring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "algo/onco/rerovivududa_test_util.h"
#include "algo/onco/scan_reads.h"
#include "algo/onco/somatic_read_evidence.h"
#include "readdata/read/read_clip.h"

namespace {

using namespace rerovivududa_test;
using scan_test::ScanReads;

// Passes nine synthetic clips through filterReads and checks each one's status bit and its row of
// likelihoods. The rows sit on both sides of the length and MAPQ limits, for tumor and normal
// alike. NaN never equals itself, so the mark of an excluded clip is compared by its bit pattern,
// which this helper extracts.
uint64_t bits(double v) {
  uint64_t b = 0;
  memcpy(&b, &v, sizeof b);
  return b;
}

TEST_F(RErovivududaEngineTest, FilterReadsPerSample) {
  RErovivududa::Engine* e = engine(with({"--min_map_qual", "20"}));
  std::string ref(200, 'A');
  ScanReads r(ref, 0);
  // The read groups must carry the engine's own sample indexes, or tumor and normal rules could be
  // applied to the wrong reads.
  r.tumor.sampleIndex = e->tumor_sample_index();
  r.normal.sampleIndex = e->normal_sample_index();
  struct Row {
    const char* what;
    bool tumor;
    const char* cigar;
    uint8_t mapq;
    bool badmate;
    bool scored;
  } rows[] = {
      {"tumor 30 bases", true, "30M", 60, false, true},
      {"tumor 29 bases", true, "29M", 60, false, false},
      {"normal 29 bases", false, "29M", 60, false, false},
      {"normal 30 bases", false, "30M", 60, false, true},
      {"tumor MAPQ 19", true, "50M", 19, false, false},
      {"tumor MAPQ 20", true, "50M", 20, false, true},
      {"normal MAPQ 0", false, "50M", 0, false, true},
      {"tumor badmate", true, "50M", 60, true, false},
      {"normal badmate", false, "50M", 60, true, true},
  };
  std::vector<ReadClip> clips;
  for (const Row& row : rows) {
    // Position 0 lies before the read's start at 10, so no base is replaced and 'G' goes unused.
    Read& read = r.add(row.tumor, 10, row.cigar, 0, 'G', 30, row.mapq);
    if (row.badmate) read.extraFlags |= 1;
    ReadClip c{};
    c.read = &read;
    c.queryStart = 0;
    c.queryEnd = read.seqLen;
    c.refStart = read.pos;
    c.refEnd = read.end;
    clips.push_back(c);
  }
  const char hap[] = "AAAA";
  const std::vector<Allele> views(3, Allele{hap, 4});
  std::vector<int32_t> status(clips.size(), 0);
  // One row of three haplotypes per clip: clip i starts at i * 3, so nine clips take 27 values.
  std::vector<double> lik(clips.size() * 3, 0.0);
  e->filterReads(views, clips, status, lik);
  for (size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ((status[i] & CLIP_PASS_BASE_FILTER) != 0, rows[i].scored);
    if (rows[i].scored) {
      EXPECT_EQ(lik[i * 3], 0.0);
    } else {
      // A quiet NaN with the sign bit set marks the first column; the other two keep their initial
      // zero.
      EXPECT_EQ(bits(lik[i * 3]), 0xfff8000000000000ull);
      EXPECT_EQ(lik[i * 3 + 1], 0.0);
      EXPECT_EQ(lik[i * 3 + 2], 0.0);
    }
  }
}

}  // namespace
