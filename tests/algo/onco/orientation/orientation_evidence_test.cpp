/*
 * Exercises the evidence side of orientation-bias learning, from the context tables to a learned
 * prior table written and read back. Pileup counts of one position become a site through
 * summarizeSite; reference and alternate depths go into DepthHistogramSet through shared
 * DepthBins; alternate sites come from a text table. Folding then merges each non-canonical
 * context into its reverse complement, and this has to happen after the counts are added and
 * before OrientationBiasModel::learn. Stores bundles these three inputs for the learning tests,
 * which call initialize, learn and writePriorTable in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/orientation/orientation_bias_model.h"
#include "algo/onco/orientation/orientation_evidence.h"
#include "algo/onco/tnfilter/tn_filter_test_util.h"
#include "base/exception.h"

using namespace orientation;
using tn_filter_test::writeTempFile;

namespace {

// A path that cannot be opened yields an empty string and no error, so a missing output file shows
// up as a wrong line count in the caller.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The newline that ends the text adds no empty last entry, but blank lines inside it are kept:
// "a\n\nb\n" gives three entries. The line counts asserted below rely on this.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

TEST(OrientationContexts, Tables) {
  ASSERT_EQ(orientationContexts.size(), 64u);
  EXPECT_EQ(orientationContexts.front(), "AAA");
  // Contexts are ordered as three-digit numbers in base 4 with A, C, G, T as 0 to 3, so ACA is
  // 0*16 + 1*4 + 0 = 4.
  EXPECT_EQ(orientationContexts[4], "ACA");
  EXPECT_EQ(orientationContexts.back(), "TTT");
  const std::vector<std::string> canonical = {"AAA", "AAC", "AAG", "AAT", "ACA", "ACC", "ACG", "ACT",
                                              "AGA", "AGC", "AGG", "ATA", "ATC", "ATG", "CAA", "CAC",
                                              "CAG", "CCA", "CCC", "CCG", "CGA", "CGC", "CTA", "CTC",
                                              "GAA", "GAC", "GCA", "GCC", "GGA", "GTA", "TAA", "TCA"};
  // The canonical form is the alphabetically smaller of a context and its reverse complement. An
  // odd length can never be its own reverse complement, so the 64 contexts pair up into exactly
  // 32.
  EXPECT_EQ(canonicalContexts, canonical);
  EXPECT_EQ(canonicalContextOf.at("TGG"), "CCA");
  EXPECT_EQ(canonicalContextOf.at("CCA"), "CCA");
  // 64 contexts times 3 alternate bases times 2 read orientations; the canonical set below has 32
  // * 3 * 2 = 192.
  ASSERT_EQ(altHistogramNames.size(), 384u);
  EXPECT_EQ(altHistogramNames[0], "AAA_C_F1R2");
  EXPECT_EQ(altHistogramNames[1], "AAA_C_F2R1");
  ASSERT_EQ(canonicalAltHistogramNames.size(), 192u);
  EXPECT_EQ(baseIndex['a'], 0);
  EXPECT_EQ(baseIndex['D'], 5);
  EXPECT_EQ(baseIndex['R'], 78);
  EXPECT_EQ(complementBase('D'), 'N');
  EXPECT_EQ(reverseComplement("ACN"), "NGT");
}

// The summary of one position, table-driven.
TEST(OrientationSite, Summary) {
  // Both count vectors are in the order A, C, G, T. The reference base is the middle letter of the
  // context, so refCount is the count found at that base.
  struct Case {
    const char* context;
    std::vector<int> bases, f1r2, mapQuals;
    int depth, ref, alt, altF1r2, median;
    char altBase;
  };
  // In the first row the sorted qualities are 10 to 60, and the median is the mean of the middle
  // two, (30 + 40) / 2 = 35. With {60, 59} the mean 59.5 is cut to 59. No qualities give 0, and no
  // alternate read gives the base N. The median is still computed when the depth is forced to 0.
  const Case cases[] = {
      // A 3 and G 3 at a C: the earlier base wins the tie.
      {"ACA", {3, 0, 3, 0}, {1, 0, 2, 0}, {60, 20, 40, 50, 30, 10}, 6, 0, 3, 1, 35, 'A'},
      {"TCA", {0, 5, 1, 2}, {0, 2, 0, 0}, {60, 60, 60}, 8, 5, 2, 0, 60, 'T'},
      {"AAA", {7, 0, 0, 0}, {3, 0, 0, 0}, {}, 7, 7, 0, 0, 0, 'N'},
      // An N anywhere in the context, or a middle base that is no base: depth 0.
      {"ANA", {4, 0, 0, 0}, {0, 0, 0, 0}, {60}, 0, 0, 0, 0, 60, 'N'},
      {"NCA", {0, 4, 0, 0}, {0, 0, 0, 0}, {60}, 0, 0, 0, 0, 60, 'N'},
      {"ARA", {0, 4, 0, 0}, {0, 0, 0, 0}, {60}, 0, 0, 0, 0, 60, 'N'},
      // A flank other than ACGTN is summarised (its key is dropped later).
      {"RCA", {0, 4, 1, 0}, {0, 0, 1, 0}, {60, 59}, 5, 4, 1, 1, 59, 'G'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    OrientationSite s;
    s.context = c.context;
    for (int b = 0; b < 4; ++b) {
      s.baseCounts[b] = c.bases[b];
      s.f1r2Counts[b] = c.f1r2[b];
    }
    s.mapQuals = c.mapQuals;
    summarizeSite(s);
    EXPECT_EQ(s.depth, c.depth);
    EXPECT_EQ(s.refCount, c.ref);
    EXPECT_EQ(s.altCount, c.alt);
    EXPECT_EQ(s.altF1r2, c.altF1r2);
    EXPECT_EQ(s.altBase, c.altBase);
    EXPECT_EQ(s.medianMapQual, c.median);
    // Summarising also empties the quality list, so the median cannot be computed again from the
    // same site.
    EXPECT_TRUE(s.mapQuals.empty());
  }
}

TEST(DepthBins, OneBinPerDepthAndLastOpen) {
  DepthBins b;
  // The upper bound is exclusive: depths 1 to 200 in 200 bins, with edges holding the lowest depth
  // of each bin.
  b.build(1, 201, 200);
  ASSERT_EQ(b.edges.size(), 200u);
  EXPECT_EQ(b.edges.front(), 1);
  EXPECT_EQ(b.edges.back(), 200);
  // Depths below the first edge fall into bin 0 and depths past the last edge into the last bin,
  // so no depth is rejected, not even a negative one.
  struct {
    int depth, bin;
  } const cases[] = {{0, 0}, {-3, 0}, {1, 0}, {2, 1}, {200, 199}, {250, 199}, {2000000000, 199}};
  for (const auto& c : cases) EXPECT_EQ(b.binOf(c.depth), c.bin) << c.depth;
  // Past 32,767 a 16-bit table would wrap.
  DepthBins big;
  big.build(1, 40001, 40000);
  EXPECT_EQ(big.binOf(32768), 32767);
  EXPECT_EQ(big.binOf(40000), 39999);
  EXPECT_EQ(big.binOf(90000), 39999);
  DepthBins one;
  one.build(1, 2, 1);
  EXPECT_EQ(one.edges, std::vector<int>{1});
  EXPECT_EQ(one.binOf(1), 0);
  EXPECT_EQ(one.binOf(77), 0);
  // Fewer values than bins: one bin per value.
  DepthBins narrow;
  // The range 10 to 12 holds three values, so only three of the eight requested bins are made.
  narrow.build(10, 13, 8);
  EXPECT_EQ(narrow.edges, (std::vector<int>{10, 11, 12}));
  // Wider bins: the edges round halves to even.
  DepthBins wide;
  // Five values in two bins give a width of 2.5, and the second edge 2.5 becomes 2, not 3. Bin 0
  // then holds depths 0 and 1, and bin 1 the rest.
  wide.build(0, 5, 2);
  EXPECT_EQ(wide.edges, (std::vector<int>{0, 2}));
  EXPECT_EQ(wide.binOf(1), 0);
  EXPECT_EQ(wide.binOf(4), 1);
}

TEST(DepthHistogramSet, CountsWriteAndFold) {
  DepthBins bins;
  bins.build(1, 201, 200);
  DepthHistogramSet ref;
  ref.init(orientationContexts, &bins);
  // Each entry maps a context to pairs of depth and number of positions. Names not given to init,
  // such as ANA, are ignored rather than created, and depth 250 lands in the open last bin.
  ref.addCounts({{"AAA", {{250, 2}, {3, 1}}}, {"TTT", {{3, 4}}}, {"ANA", {{5, 1}}}, {"RCA", {{5, 1}}}});
  EXPECT_EQ(ref.histograms.at("AAA").counts[199], 2u);
  EXPECT_EQ(ref.histograms.at("AAA").total, 3);
  EXPECT_EQ(ref.histograms.count("ANA"), 0u);

  const std::string path = testing::TempDir() + "orientation_ref_histogram";
  writeHistogramFile(ref, path, "TUMOR", "OrientationBias");
  const std::vector<std::string> file = lines(slurp(path));
  // Four header lines, one heading line and one row per bin. Depth 1 is therefore at index 5 and
  // depth 3 at index 7.
  ASSERT_EQ(file.size(), 4u + 1 + 200);
  EXPECT_EQ(file[0], "## htsjdk.samtools.metrics.StringHeader");
  EXPECT_EQ(file[1], "# TUMOR");
  EXPECT_EQ(file[2], "");
  EXPECT_EQ(file[3], "## HISTOGRAM    java.lang.Integer");
  EXPECT_EQ(file[4].substr(0, 14), "depth\tAAA\tAAC\t");
  // The depth column is followed by one column per context, hence 64 tabs for 65 columns.
  EXPECT_EQ(std::count(file[4].begin(), file[4].end(), '\t'), 64);
  EXPECT_EQ(file[7].substr(0, 6), "3\t1\t0\t");  // depth 3 of AAA
  EXPECT_EQ(file.back().substr(0, 6), "200\t2\t");
  EXPECT_THROW(writeHistogramFile(ref, "/nonexistent/dir/x", "TUMOR", "OrientationBias"), InvalidArgument);

  // Folding changes the set in place and replaces its names. TTT is added onto AAA bin by bin: 1 +
  // 4 = 5 positions at depth 3, and 3 + 4 = 7 in total.
  foldRefHistograms(ref);
  EXPECT_EQ(ref.names, canonicalContexts);
  EXPECT_EQ(ref.histograms.size(), 32u);
  EXPECT_EQ(ref.histograms.at("AAA").counts[2], 5u);
  EXPECT_EQ(ref.histograms.at("AAA").total, 7);

  DepthHistogramSet alt;
  alt.init(altHistogramNames, &bins);
  // Seen from the other strand, the alternate base is complemented and the read orientation swaps,
  // so TTT_G_F2R1 joins AAA_C_F1R2. At depth 10 (index 9) this makes 1 + 2 = 3.
  alt.addCounts({{"AAA_C_F1R2", {{10, 1}}}, {"TTT_G_F2R1", {{10, 2}}}, {"TTT_G_F1R2", {{4, 1}}}});
  foldAltHistograms(alt);
  EXPECT_EQ(alt.names, canonicalAltHistogramNames);
  EXPECT_EQ(alt.histograms.at("AAA_C_F1R2").counts[9], 3u);
  EXPECT_EQ(alt.histograms.at("AAA_C_F2R1").counts[3], 1u);
  EXPECT_EQ(alt.histograms.size(), 192u);

  // max_depth 1: a single row holding every position.
  DepthBins oneBin;
  oneBin.build(1, 2, 1);
  DepthHistogramSet single;
  single.init(orientationContexts, &oneBin);
  single.addCounts({{"ACA", {{1, 2}, {40, 3}}}});
  EXPECT_EQ(single.histograms.at("ACA").counts, std::vector<uint32_t>{5});
}

TEST(AltTable, WriteAndReadBack) {
  const std::string path = writeTempFile(
      "orientation_alt_table",
      "#<METADATA>SAMPLE=TUMOR\n"
      "context\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n"
      "CCA  5 2   3 1 7 T\n"          // blanks read like tabs
      "TGG\t5\t2\t3\t1\t7\tA\n"       // turned to CCA with alt T
      "CCA\t5\t2\t3\t1\t7\n"          // six fields: skipped
      "CCA\t5\t\t2\t3\t1\t7\tT\n"     // an empty field ends the splitting
      "#a comment\n"
      "ACG\tx\t2\t0\t1\t2\tT\n"       // no number reads as 0
      "RCA\t4\t2\t1\t1\t6\tG\n"       // not a trinucleotide of ACGT: apart
      "  GTA\t1\t3\t0\t2\t4\tC  \n" + std::string(1500, 'A') + "\n");
  const AltSiteMap map = readAltTable(path, "OrientationBias");
  // Every canonical context has an entry, even those without a row in the table, so at() is valid
  // for all 32.
  EXPECT_EQ(map.byContext.size(), 32u);
  const std::vector<OrientationSite>& cca = map.byContext.at("CCA");
  ASSERT_EQ(cca.size(), 2u);
  EXPECT_EQ(cca[0].altBase, 'T');
  EXPECT_EQ(cca[0].refF1r2, 3);
  EXPECT_EQ(cca[0].altF1r2, 1);
  EXPECT_EQ(cca[0].depth, 7);
  EXPECT_EQ(cca[1].context, "CCA");
  EXPECT_EQ(cca[1].altBase, 'T');
  // Turning a site to the other strand also flips its F1R2 counts to the remainder: reference 5 -
  // 3 = 2 and alternate 2 - 1 = 1. The counts themselves and the depth stay the same.
  EXPECT_EQ(cca[1].refF1r2, 2);
  EXPECT_EQ(cca[1].altF1r2, 1);
  ASSERT_EQ(map.byContext.at("ACG").size(), 1u);
  EXPECT_EQ(map.byContext.at("ACG")[0].refCount, 0);
  ASSERT_EQ(map.byContext.at("GTA").size(), 1u);
  ASSERT_EQ(map.apart.size(), 1u);
  EXPECT_EQ(map.apart[0].context, "RCA");
  EXPECT_THROW(readAltTable(testing::TempDir() + "no_such_alt_table", "OrientationBias"), InvalidArgument);

  OrientationSite s;
  s.context = "ACA";
  s.refCount = 4;
  s.altCount = 3;
  s.refF1r2 = 2;
  s.altF1r2 = 3;
  s.altBase = 'G';
  char buffer[64] = {};
  // The stream writes into the buffer, and its content is only sure to be there after fclose,
  // which therefore comes before the comparison.
  FILE* out = fmemopen(buffer, sizeof buffer, "w");
  writeAltSite(out, s);
  fclose(out);
  // The depth column is the sum 4 + 3 = 7; the test leaves the depth field of the site unset.
  EXPECT_STREQ(buffer, "ACA\t4\t3\t2\t3\t7\tG\n");
}

// Learning from three stores built by hand.
struct Stores {
  DepthBins bins;
  DepthHistogramSet ref, alt;
  AltSiteMap sites;
  Stores() {
    // The bins have to be built before ref and alt are initialised with their address, and both
    // sets share this one object.
    bins.build(1, 201, 200);
    ref.init(orientationContexts, &bins);
    alt.init(altHistogramNames, &bins);
    // A table of only a comment and a heading gives a map without sites that still carries the
    // canonical contexts.
    sites = readAltTable(writeTempFile("orientation_empty_alt", "#x\nheading\n"), "OrientationBias");
  }
  // Call this once, after the last addCounts: the sets then hold canonical names only, and a later
  // count for TTT would be dropped.
  void fold() {
    foldRefHistograms(ref);
    foldAltHistograms(alt);
  }
};

TEST(OrientationLearning, NoEvidenceGivesPseudoCounts) {
  Stores st;
  st.fold();
  OrientationBiasModel m;
  m.initialize();
  m.learn(st.ref, st.alt, st.sites);
  EXPECT_TRUE(m.contexts.empty());
  for (const std::string& c : canonicalContexts) {
    const int r = baseIndex[static_cast<unsigned char>(c[1])];
    // States 0 to 3 are F1R2 artifacts towards A, C, G, T, states 4 to 7 the same for F2R1, and 8
    // to 11 the four genotypes. An artifact towards the reference base is impossible, so two
    // states are 0 and the other ten share the mass at 0.1 each.
    for (int s = 0; s < 12; ++s)
      EXPECT_DOUBLE_EQ(m.priors.at(c)[s], s == r || s == r + 4 ? 0.0 : 0.1) << c << " " << s;
    EXPECT_EQ(m.totalExamples.at(c), 0);
  }
  // 64 lines with no reads, non-canonical ones mirrored.
  const std::string path = testing::TempDir() + "orientation_priors_empty.tsv";
  m.writePriorTable(path, "TUMOR", "OrientationBias");
  const std::vector<std::string> file = lines(slurp(path));
  ASSERT_EQ(file.size(), 66u);
  EXPECT_EQ(file[0], "#<METADATA>SAMPLE=TUMOR");
  EXPECT_EQ(file[1],
            "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\t"
            "germline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples");
  EXPECT_EQ(file[2], "AAA\tTTT\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t0\t0");
  // Mirroring moves the zeros of AAA from the two A columns to the two T columns.
  EXPECT_EQ(file[65], "TTT\tAAA\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0\t0");
  // The landed reader takes it.
  OrientationBiasModel back;
  back.readPriorTable(path, "TUMOR");
  EXPECT_EQ(back.priors.size(), 64u);
  EXPECT_THROW(m.writePriorTable("/nonexistent/dir/p.tsv", "TUMOR", "OrientationBias"), InvalidArgument);
}

TEST(OrientationLearning, EvidenceMovesPriors) {
  Stores st;
  // Reference-only positions on both strands of AAA, single F1R2 G>T reads
  // and alt sites with one-sided F1R2 evidence around a G.
  st.ref.addCounts({{"AAA", {{30, 5000}}}, {"TTT", {{30, 3000}}}, {"AGA", {{30, 10000}}}, {"TCT", {{300, 10}}}});
  // TCT_A_F2R1 is AGA_T_F1R2 from the other strand, so after folding F1R2 has 300 + 280 = 580
  // positions against 20 for F2R1.
  st.alt.addCounts({{"AGA_T_F1R2", {{30, 300}}}, {"AGA_T_F2R1", {{30, 20}}}, {"TCT_A_F2R1", {{30, 280}}}});
  for (int i = 0; i < 60; ++i) {
    OrientationSite s;
    s.context = "AGA";
    s.refCount = 27;
    s.altCount = 3;
    s.refF1r2 = 14;
    // All three alternate reads are F1R2 while the reference reads split 14 to 13, which is the
    // one-sided pattern of an artifact.
    s.altF1r2 = 3;
    s.depth = 30;
    s.altBase = 'T';
    st.sites.byContext["AGA"].push_back(s);
  }
  st.fold();
  OrientationBiasModel m;
  m.initialize();
  m.learn(st.ref, st.alt, st.sites);
  EXPECT_TRUE(m.contexts.empty());
  // num_examples: alt examples plus reference positions of both strands.
  EXPECT_EQ(m.totalExamples.at("AAA"), 8000);
  EXPECT_EQ(m.altExamples.at("AGA"), 300 + 20 + 280 + 60);
  // The ten TCT positions at depth 300 sit in the open last bin but count in full: 10000 + 10 +
  // 660 = 10670.
  EXPECT_EQ(m.totalExamples.at("AGA"), 10010 + 660);
  const std::vector<double>& aga = m.priors.at("AGA");
  EXPECT_EQ(aga[2], 0.0);  // towards the reference base itself
  EXPECT_EQ(aga[6], 0.0);
  EXPECT_GT(aga[3], 0.01);  // f1r2_t
  EXPECT_GT(aga[3], 10 * aga[7]);
  // Only reference positions: the artifact states keep their pseudo-counts.
  const std::vector<double>& aaa = m.priors.at("AAA");
  EXPECT_LT(aaa[1], 1e-3);
  EXPECT_GT(aaa[OrientationBiasModel::kHomRef], 0.99);
  // The mirrored line of TCT and counts.
  const std::string path = testing::TempDir() + "orientation_priors_learned.tsv";
  m.writePriorTable(path, "TUMOR", "OrientationBias");
  OrientationBiasModel back;
  back.readPriorTable(path, "TUMOR");
  // The tolerance is relative because the prior has passed through decimal text.
  EXPECT_NEAR(back.priors.at("TCT")[4], aga[3], 1e-5 * aga[3]);  // f2r1_a of TCT is f1r2_t of AGA
  const std::vector<std::string> file = lines(slurp(path));
  for (const std::string& line : file) {
    if (line.rfind("AGA\t", 0) == 0 || line.rfind("TCT\t", 0) == 0) {
      EXPECT_NE(line.find("\t10670\t660"), std::string::npos) << line;
    }
  }
}

}  // namespace
