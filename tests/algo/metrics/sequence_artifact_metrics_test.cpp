// Artifact tables from hand-set counts: rates, Q values, worst contexts,
// names, table sizes and the rate text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/metrics/sequence_artifact_metrics.h"

namespace {

LibraryArtifacts emptyLibrary(int cs) {
  LibraryArtifacts lib;
  lib.contextSize = cs;
  lib.counts.assign(12 * (size_t{1} << (4 * cs)), ArtifactCounts());
  computeLibrary(lib);
  return lib;
}

TEST(ArtifactRates, RatesAndQ) {
  struct Case {
    ArtifactCounts counts;
    double preRate, preQ, baitRate, baitQ;
  } cases[] = {
      {{}, 1e-10, 100, 1e-10, 100},                                   // nothing counted
      {{10, 1, 10, 5, 0, 0, 0, 0}, 1e-10, 100, 1e-10, 100},          // conAlt above proAlt
      // 10/80; 25/100 less the reverse rate, floored at 1e-10
      {{30, 10, 40, 0, 75, 25, 100, 0}, 0.125, 9, 0.25 - 1e-10, 6},
      {{0, 0, 0, 0, 50, 50, 50, 50}, 1e-10, 100, 1e-10, 100},        // equal strands: floor
  };
  for (const Case& c : cases) {
    ArtifactTally t;
    static_cast<ArtifactCounts&>(t) = c.counts;
    computeRates(t);
    EXPECT_DOUBLE_EQ(t.preAdapterErrorRate, c.preRate);
    EXPECT_EQ(t.preAdapterQ, c.preQ);
    EXPECT_DOUBLE_EQ(t.baitBiasErrorRate, c.baitRate);
    EXPECT_EQ(t.baitBiasQ, c.baitQ);
  }
  EXPECT_EQ(formatRate(0.0000004), "0.000000");
  EXPECT_EQ(formatRate(0.25), "0.250000");
  EXPECT_EQ(formatRate(1e-10), "0.000000");
  EXPECT_EQ(formatRate(0.0000015), "0.000002");
}

TEST(ArtifactTables, SizesAndEmptyLibrary) {
  struct Case {
    int cs;
    size_t tallies, oxoG;
    const char* worstAtoC;
    const char* preAtoC;
    const char* postAtoC;
  } cases[] = {
      {0, 12, 1, "A", "A", "A"},
      {1, 192, 16, "AAA", "AAN", "NAA"},
      {2, 3072, 256, "AAAAA", "AAANN", "NNAAA"},
  };
  for (const Case& c : cases) {
    LibraryArtifacts lib = emptyLibrary(c.cs);
    EXPECT_EQ(lib.tallies.size(), c.tallies);
    EXPECT_EQ(lib.oxoG.size(), c.oxoG);
    ASSERT_EQ(lib.summaries.size(), 12u);
    ASSERT_EQ(lib.errorRows.size(), 12u);
    const ArtifactSummaryRow& ac = lib.summaries[0];
    EXPECT_EQ(ac.ref + ">" + ac.alt, "A>C");
    EXPECT_EQ(ac.preAdapter.worstContext, c.worstAtoC);
    EXPECT_EQ(ac.preAdapter.worstPreContext, c.preAtoC);
    EXPECT_EQ(ac.preAdapter.worstPostContext, c.postAtoC);
    for (const ArtifactSummaryRow& row : lib.summaries)
      for (const ArtifactSummaryView* v : {&row.preAdapter, &row.baitBias}) {
        EXPECT_EQ(v->totalQ, 100);
        EXPECT_EQ(v->worstContextQ, 100);
        EXPECT_EQ(v->worstPreContextQ, 100);
        EXPECT_EQ(v->worstPostContextQ, 100);
      }
    EXPECT_EQ(lib.oxoG[0].context, c.cs == 0 ? "C" : std::string(c.cs, 'A') + "C" + std::string(c.cs, 'A'));
  }
  // Context size 0: the single context is the reference base.
  EXPECT_EQ(emptyLibrary(0).contexts[0], "A");
  // G>T worst pre context at size 2: two left-flank bases, G, two N.
  EXPECT_EQ(emptyLibrary(2).summaries[8].preAdapter.worstPreContext, "AAGNN");
}

TEST(ArtifactTables, WorstContextsAndOxoG) {
  // cs 1, G>T (substitution 8): an oxidation excess in context CGA (left C = 1,
  // right A = 0: number 4) and the lowest-numbered tie elsewhere.
  LibraryArtifacts lib;
  lib.contextSize = 1;
  lib.counts.assign(192, ArtifactCounts());
  ArtifactCounts& gt = lib.counts[8 * 16 + 4];
  gt = {90, 10, 100, 0, 180, 20, 200, 0};
  // C>A (substitution 3) in context TCG (left T = 3, right G = 2: number 14).
  lib.counts[3 * 16 + 14] = {0, 0, 0, 0, 50, 5, 60, 1};
  computeLibrary(lib);
  const ArtifactSummaryRow& row = lib.summaries[8];
  EXPECT_EQ(row.preAdapter.worstContext, "CGA");
  EXPECT_EQ(row.preAdapter.worstContextQ, 13);  // 10 / 200 = 0.05
  EXPECT_EQ(row.preAdapter.worstPreContext, "CGN");
  EXPECT_EQ(row.preAdapter.worstPostContext, "NGA");
  EXPECT_EQ(row.preAdapter.totalQ, 13);
  EXPECT_EQ(row.preAdapter.artifactName, "OxoG");
  EXPECT_EQ(row.baitBias.artifactName, "Gref");
  EXPECT_EQ(lib.summaries[5].preAdapter.artifactName, "Deamination");
  EXPECT_EQ(lib.summaries[3].baitBias.artifactName, "Cref");
  EXPECT_EQ(lib.summaries[0].preAdapter.artifactName, "NA");
  EXPECT_EQ(lib.errorRows[8].refCount, 190);
  EXPECT_EQ(lib.errorRows[8].altCount, 10);
  // G>T in CGA lands in the oxoG row of its reverse complement TCG, whose
  // C>A counts are the tally's own.
  auto it = lib.oxoGIndex.find("TCG");
  ASSERT_NE(it, lib.oxoGIndex.end());
  const OxoGRow& o = lib.oxoG[it->second];
  EXPECT_EQ(o.totalBases, 200);
  EXPECT_EQ(o.refOxoBases, 90);
  EXPECT_EQ(o.altOxoBases, 10);
  EXPECT_EQ(o.altNonOxoBases, 0);
  EXPECT_EQ(o.cRefRefBases, 50);
  EXPECT_EQ(o.cRefAltBases, 5);
  EXPECT_EQ(o.gRefAltBases, 1);
  EXPECT_EQ(o.gRefOxoQ, 10);  // 20/200 - 0 = 0.1
  EXPECT_EQ(o.totalSites, 0);
  // Creation order: left flank, then right flank.
  EXPECT_EQ(lib.oxoG[1].context, "ACC");
  EXPECT_EQ(lib.oxoG[4].context, "CCA");
}

TEST(ArtifactHelpers, BasesAndFlanks) {
  EXPECT_EQ(complementBase('A'), 'T');
  EXPECT_EQ(complementBase('G'), 'C');
  EXPECT_EQ(complementBase('x'), 'N');
  EXPECT_EQ(reverseComplement("ACGTN"), "ACGT");
  EXPECT_EQ(allFlanks(2).size(), 16u);
  EXPECT_EQ(allFlanks(2)[1], "AC");
  EXPECT_EQ(allFlanks(0), std::vector<std::string>{""});
  std::string ref, alt;
  substitutionOf(11 * 16 + 3, 1, ref, alt);
  EXPECT_EQ(ref + ">" + alt, "T>G");
  substitutionOf(3 * 16, 1, ref, alt);
  EXPECT_EQ(ref + ">" + alt, "C>A");
}

}  // namespace

namespace {

TEST(ArtifactResult, MemorySizeIsTheCountsHeld) {
  // Two libraries at context size 3: 12 x 4096 tallies of eight counts each, and 4096 site counts.
  std::vector<std::vector<ArtifactCounts>> counts(2, std::vector<ArtifactCounts>(12 * 4096));
  std::vector<std::vector<int64_t>> sites(2, std::vector<int64_t>(4096));
  SequenceArtifactMetricsAlgo::Result result(std::move(counts), std::move(sites));
  EXPECT_EQ(result.memorySize(), 2u * (12 * 4096 * 8 + 4096) * sizeof(int64_t));
}

}  // namespace
