/*
 * Tests a contamination estimator from its likelihood up to the final check on the estimate.
 * Pileup records are cut into segments per contig, each segment gets a minor-allele fraction, a
 * contamination is fitted over selected segments, and one model then estimates the contamination
 * of another from sites with a confident genotype. Likelihoods and estimates are compared with
 * separately written oracles, fits with a grid search, and the tables with exact text. Many tests
 * set a model's error rate, segments or fractions by hand after construction, so that one stage is
 * exercised without the earlier ones.
 */
#include "algo/onco/contamination/contamination_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/tnfilter/tn_filter_tables.h"

namespace {

using Record = ContaminationModel::PileupRecord;
using Records = ContaminationModel::Records;
using Model = ContaminationModel::Contamination;
using Segmentation = ContaminationModel::ContaminationSegmentation;

// Builds a record at a zero-based position; the tables print it plus one. Depth covers ref, alt
// and other bases but not the filtered ones, and is filled in after the aggregate initialisation,
// which sets it to 0.
Record rec(const char* contig, uint32_t pos, double af, int ref, int alt, int other = 0, int filtered = 0) {
  Record r{contig, pos, af, ref, alt, other, 0, filtered};
  r.depth = ref + alt + other;
  return r;
}

// ln of the binomial probability through lgamma, apart from the library's
// log10 tables.
double lnBinom(int n, int k, double p) {
  double v = std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
  // The guards skip factors with exponent zero, which would otherwise become 0 * log(0) = NaN when
  // p is 0 or 1. log1p keeps precision for a small p.
  if (k > 0) v += k * std::log(p);
  if (n > k) v += (n - k) * std::log1p(-p);
  return v;
}

// The four genotype terms written out from the model's definition.
void oracleTerms(const Record& r, double e, double c, double b, double t[4]) {
  const double q = r.allele_frequency;
  // Other bases take no part in the genotype terms: n is ref plus alt, not the depth.
  const int n = r.ref_count + r.alt_count, k = r.alt_count;
  // The terms are hom-ref, het with alt as the minor allele, het with alt as the major allele, and
  // hom-alt. The two het terms carry q(1 - q) each, together the usual 2q(1 - q). Every alt
  // probability mixes the sample's own share, weight 1 - c, with contaminant reads showing alt at
  // rate q. A hom-ref site shows this particular alt by error at e / 3, one of three wrong bases.
  t[0] = (1 - q) * (1 - q) * std::exp(lnBinom(n, k, e / 3 * (1 - c) + q * c));
  t[1] = q * (1 - q) * std::exp(lnBinom(n, k, (1 - c) * b + q * c));
  t[2] = q * (1 - q) * std::exp(lnBinom(n, k, (1 - c) * (1 - b) + q * c));
  t[3] = q * q * std::exp(lnBinom(n, k, q * c + (1 - c) * (1 - e)));
}

TEST(ContaminationLikelihood, GenotypeTermsOfTheWorkedSite) {
  Model m({});
  // Set by hand because the constructor derives the rate from the records, and there are none
  // here.
  m.errorRate = 0.003;
  double t[4];
  m.genotypeLikelihoods(rec("c", 0, 0.1, 10, 0), 0, 0.5, t);
  EXPECT_NEAR(t[0], 0.81 * std::pow(1 - 0.001, 10), 1e-12);
  EXPECT_NEAR(t[1], 0.09 * std::pow(0.5, 10), 1e-15);
  EXPECT_NEAR(t[2], 0.09 * std::pow(0.5, 10), 1e-15);
  // Checked as a ratio: the expected value is about 6e-28, so any absolute tolerance like those
  // above would also accept 0.
  EXPECT_NEAR(t[3] / (0.01 * std::pow(0.003, 10)), 1, 1e-9);
}

TEST(ContaminationLikelihood, TermsAndSegmentSumMatchTheOracle) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 300; ++i) {
    const int n = 1 + static_cast<int>(u(rng) * 200);
    // Truncation gives k from 0 to n, so pure ref and pure alt sites can occur. The modulo keeps k
    // in range should the product round up to n + 1.
    const int k = static_cast<int>(u(rng) * (n + 1)) % (n + 1);
    const Record r = rec("c", 0, 0.02 + 0.17 * u(rng), n - k, k, static_cast<int>(u(rng) * 3));
    Model m({});
    m.errorRate = 0.001 + 0.05 * u(rng);
    const double c = 0.3 * u(rng), b = 0.1 + 0.4 * u(rng);
    double got[4], want[4];
    m.genotypeLikelihoods(r, c, b, got);
    oracleTerms(r, m.errorRate, c, b, want);
    // The tolerance is relative, as terms span many orders of magnitude; the tiny constant lets a
    // term that underflows to 0 pass.
    for (int g = 0; g < 4; ++g) EXPECT_NEAR(got[g], want[g], 1e-9 * want[g] + 1e-300) << i << " term " << g;
    // Sites are independent, so the same record twice must give exactly twice the log of its
    // summed terms.
    const Records segment{r, r};
    EXPECT_NEAR(m.segmentLogLikelihood(segment, c, b), 2 * std::log(want[0] + want[1] + want[2] + want[3]),
                1e-8 * std::fabs(std::log(want[0] + want[1] + want[2] + want[3])) + 1e-9);
  }
}

TEST(ContaminationLikelihood, ErrorRateFromOtherBases) {
  Model m({rec("c", 0, 0.1, 90, 8, 2)});
  // Two other bases in a depth of 100 make 0.02, scaled by 3/2 because an error can also produce
  // the alt base, which is not counted as other: 0.03.
  EXPECT_DOUBLE_EQ(m.errorRate, 0.03);
}

// In these cases the threshold drops in steps of 0.04 until half of the segments lie strictly
// above it. At 0.32 one of four is not enough, at 0.28 two of four are, and at 0.04 one of two is.
// The last step is not exactly 0 because repeated subtraction leaves a rounding residue, so
// fractions of 0.01 pass but fractions of 0 do not.
TEST(ContaminationFit, SegmentThresholds) {
  struct Case {
    std::vector<double> fractions;
    std::vector<int> selected;
  };
  const Case cases[] = {
      {{0.45, 0.3, 0.2, 0.1}, {0, 1}},  // 0.28 is the first with two above
      {{0.35}, {0}},                    // threshold 0.32
      {{0.05, 0.03}, {0}},              // threshold 0.04
      {{0.01, 0.01}, {0, 1}},           // only the last, ~4.2e-17, qualifies
      {{0, 0}, {0, 1}},                 // none does: every segment
      {{}, {}},
  };
  for (const Case& c : cases) {
    Model m({});
    m.minorAlleleFractions = c.fractions;
    EXPECT_EQ(m.selectSegments(), c.selected) << c.fractions.size();
  }
}

// Het sites at a minor-allele fraction and hom sites with contaminant
// alleles: genotypes drawn from seed (the same individual for equal seeds),
// counts from seed + 1000.
Records simulate(int sites, double fraction, double c, uint32_t seed, const char* contig = "c") {
  // Separate generators keep genotypes independent of the read draws. A binomial draw may use a
  // varying number of random values depending on p, so with one shared generator a different
  // contamination would change the individual.
  std::mt19937 people(seed), reads(seed + 1000);
  std::uniform_real_distribution<double> u(0, 1);
  Records out;
  for (int i = 0; i < sites; ++i) {
    const double q = 0.02 + 0.17 * u(people);
    const double g = u(people);
    // Hardy-Weinberg shares: at q = 0.1, g below 0.81 is hom-ref, below 0.99 het, and the rest
    // hom-alt.
    const int genotype = g < (1 - q) * (1 - q) ? 0 : g < 1 - q * q ? 1 : 2;
    // With fraction 0.35, c = 0.05 and q = 0.1, a het site shows alt at 0.95 * 0.35 + 0.005 =
    // 0.3375. Het sites always have alt as the minor allele here.
    const double p = (1 - c) * (genotype == 0 ? 0.001 : genotype == 2 ? 0.999 : fraction) + c * q;
    const int n = 60;
    std::binomial_distribution<int> draw(n, p);
    const int k = draw(reads);
    // Positions rise in steps of 200, so they are unique and sorted, and moving them by one cannot
    // land on another site.
    out.push_back(rec(contig, static_cast<uint32_t>(i * 200), q, n - k, k));
  }
  return out;
}

TEST(ContaminationFit, BrentFitsFindTheGridMaximum) {
  Model m(simulate(400, 0.35, 0.05, 11));
  m.fitSegments();
  ASSERT_EQ(m.segmentation.segmentList.size(), 1u);
  // The fraction at the fitted contamination, against a fine grid.
  const Records& s = m.segmentation.segmentList[0];
  // The fit holds contamination at the model's current value, so the grid below must use
  // m.contamination too; otherwise the two maxima would belong to different curves.
  const double b = m.fitMinorAlleleFraction(s);
  double bestB = 0.1, best = -INFINITY;
  for (double x = 0.1; x <= 0.5; x += 1e-3) {
    const double v = m.segmentLogLikelihood(s, m.contamination, x);
    if (v > best) best = v, bestB = x;
  }
  EXPECT_NEAR(b, bestB, 0.01);
  // Pins the fraction to the grid's best value, so that fitContamination and totalLogLikelihood
  // search the same curve over segment 0.
  m.minorAlleleFractions = {bestB};
  const double c = m.fitContamination();
  double bestC = 0;
  // Must be reset: the maximum left from the fraction search could otherwise beat every point of
  // this grid.
  best = -INFINITY;
  for (double x = 0; x <= 0.5; x += 2e-4) {
    const double v = m.totalLogLikelihood(x, {0});
    if (v > best) best = v, bestC = x;
  }
  EXPECT_NEAR(c, bestC, 1e-3);
  // Compares with the simulated truth, not with the grid, so the tolerance has to allow for
  // sampling noise.
  EXPECT_NEAR(m.contamination, 0.05, 0.02);
}

TEST(ContaminationFit, NoPileups) {
  Model m({});
  m.fitSegments();
  EXPECT_EQ(m.contamination, 0);
  // An error of 1 marks an estimate with no data behind it, as opposed to a measured contamination
  // of 0.
  EXPECT_EQ(m.error, 1);
  EXPECT_TRUE(m.segmentation.segmentList.empty());
}

TEST(ContaminationSegmentation, Kernel) {
  Segmentation s;
  // Alt fractions 0.3 and 0.7 both fold to a minor-allele fraction of 0.3, so the kernel sees no
  // distance between them.
  EXPECT_DOUBLE_EQ(s.kernel(rec("c", 0, 0.1, 70, 30), rec("c", 1, 0.1, 30, 70)), 1);
  EXPECT_NEAR(s.kernel(rec("c", 0, 0.1, 50, 50), rec("c", 1, 0.1, 75, 25)), std::exp(-1.25), 1e-12);
}

// A segment runs from the first to the last het site of a contig. In the first case 0.09 at
// position 1 and 0.95 at position 5 lie outside the band and at the ends, so they are dropped,
// while the hom site at position 3 is enclosed by hets and stays.
TEST(ContaminationSegmentation, SitesAndSegments) {
  struct Case {
    const char* what;
    Records records;
    std::vector<std::vector<uint32_t>> segments;  // positions of each segment
  };
  const Case cases[] = {
      {"band edges 0.1 and 0.9 count, hom sites between hets join",
       {rec("c", 1, 0.1, 91, 9), rec("c", 2, 0.1, 90, 10), rec("c", 3, 0.1, 100, 0), rec("c", 4, 0.1, 10, 90),
        rec("c", 5, 0.1, 5, 95)},
       {{2, 3, 4}}},
      {"a contig without het sites has none", {rec("a", 1, 0.1, 100, 0), rec("a", 2, 0.1, 0, 100)}, {}},
      {"contigs apart", {rec("a", 1, 0.1, 50, 50), rec("b", 1, 0.1, 100, 0), rec("b", 7, 0.1, 60, 40)},
       {{1}, {7}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    Segmentation s;
    s.segmentByContig(c.records);
    std::vector<std::vector<uint32_t>> got;
    for (const Records& seg : s.segmentList) {
      got.emplace_back();
      for (const Record& r : seg) got.back().push_back(r.position);
    }
    EXPECT_EQ(got, c.segments) << c.what;
  }
}

TEST(ContaminationSegmentation, FewerThanOneHundredHetSitesMakeOneSegment) {
  for (int het : {99, 100}) {
    Records records;
    for (int i = 0; i < het; ++i) {
      // A hom site before each het one; fractions jump halfway.
      records.push_back(rec("c", 10 * i, 0.1, 100, 0));
      // Het sites sit 5 after their hom site, so each contig starts with a hom site that must be
      // trimmed. With 99 hets the segment starts at 5 and holds 2 * 99 - 1 records, and the jump
      // from 0.5 to 0.15 is ignored; with 100 the same jump must cause a split.
      records.push_back(i < het / 2 ? rec("c", 10 * i + 5, 0.1, 50, 50) : rec("c", 10 * i + 5, 0.1, 85, 15));
    }
    Segmentation s;
    s.segmentByContig(records);
    if (het == 99) {
      ASSERT_EQ(s.segmentList.size(), 1u);
      EXPECT_EQ(s.segmentList[0].front().position, 5u);
      EXPECT_EQ(s.segmentList[0].back().position, 10u * 98 + 5);
      EXPECT_EQ(s.segmentList[0].size(), 2u * 99 - 1);
    } else {
      // A lower bound, because the test asks that the jump be found, not how many pieces result.
      EXPECT_GE(s.segmentList.size(), 2u);
    }
  }
}

TEST(ContaminationTables, DepthFilter) {
  struct Case {
    std::vector<int> depths;
    std::vector<int> kept;
  };
  // Mean and median are taken over depths above 10 alone, which is why 5 does not enter the first
  // case. The bounds are 0.5 * median and 3 * mean: 0.5 * 35 = 17.5 and 3 * 272.5 = 817.5. In the
  // last case 10 itself does not pass.
  const Case cases[] = {
      {{5, 20, 30, 40, 1000}, {20, 30, 40}},  // mean 272.5, median 35: (17.5, 817.5)
      {{5, 20, 40}, {20, 40}},                // median 30: lower 15
      {{5, 10, 3}, {}},                       // none above min_depth
  };
  for (const Case& c : cases) {
    Records records;
    for (int d : c.depths) records.push_back(rec("c", 0, 0.1, d, 0));
    // Clears what rec filled in, so the depths read back below must have been computed by the
    // filter itself.
    for (Record& r : records) r.depth = 0;
    filterByDepth(records, 10, 3.0, 0.5);
    std::vector<int> got;
    for (const Record& r : records) got.push_back(r.depth);
    EXPECT_EQ(got, c.kept);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ContaminationTables, WrittenAndReadBack) {
  const std::string dir = testing::TempDir();
  // A table left by an earlier run must not stand in for this one's.
  std::remove((dir + "/cm_pileup.tsv").c_str());
  TextOutput pileup;
  pileup.open(dir + "/cm_pileup.tsv");
  // Position 99 prints as 100 and the frequency 0.01234 as 0.0123. The second record has no
  // counted bases but 4 filtered ones and is left out of the table, while the third, with nothing
  // at all, is kept.
  writePileupTable(pileup, "ContaminationModel", "T",
                   {rec("c", 99, 0.01234, 1, 2, 3), rec("c", 100, 0.2, 0, 0, 0, 4), rec("c", 101, 0.2, 0, 0, 0)});
  // The table is complete but waits under its temporary name for the
  // contamination table; the algo commits both together.
  EXPECT_FALSE(std::ifstream(dir + "/cm_pileup.tsv").is_open());
  pileup.commit();
  EXPECT_EQ(readFile(dir + "/cm_pileup.tsv"),
            "#<METADATA>SAMPLE=T\ncontig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n"
            "c\t100\t1\t2\t3\t0.0123\nc\t101\t0\t0\t0\t0.2\n");

  const std::string cont = dir + "/cm_cont.tsv";
  FILE* f = fopen(cont.c_str(), "w");
  writeContaminationTable(f, "T", 0.0123456789, 0.001);
  // Closing flushes the buffered text; without it the read below could see an incomplete file.
  fclose(f);
  EXPECT_EQ(readFile(cont), "sample\tcontamination\terror\nT\t0.0123456789\t0.001\n");
  EXPECT_EQ(readContaminationTable(cont), (std::map<std::string, double>{{"T", 0.0123456789}}));

  const std::string seg = dir + "/cm_seg.tsv";
  f = fopen(seg.c_str(), "w");
  writeSegmentationTable(f, "T", {{rec("chr1", 99, 0.1, 1, 1), rec("chr1", 4999, 0.1, 1, 1)}}, {0.45});
  fclose(f);
  EXPECT_EQ(readFile(seg), "#<METADATA>SAMPLE=T\ncontig\tstart\tend\tminor_allele_fraction\nchr1\t100\t5000\t0.45\n");
  const std::vector<AlleleFractionSegment> read = readSegmentationTable(seg, "T");
  ASSERT_EQ(read.size(), 1u);
  // Position 99 is written as start 100 and 4999 as end 5000, both one-based and inclusive.
  // Reading takes one off the start but not the end, which gives the half-open range [99, 5000).
  EXPECT_EQ(read[0].start, 99);
  EXPECT_EQ(read[0].end, 5000);
  EXPECT_EQ(read[0].minorAlleleFraction, 0.45);
  f = fopen(seg.c_str(), "w");
  writeSegmentationTable(f, "T", {}, {});
  fclose(f);
  EXPECT_EQ(readSegmentationTable(seg, "T").size(), 0u);
}

// The estimate written out step by step from its definition: the attempt
// ladder as a list, posteriors from the oracle's terms, sites matched by
// (contig, position) lookup.
void oracleEstimate(const Model& g, const Model& t, double& contamination, double& error) {
  // With no pileups on either side, g keeps the contamination it already had and reports the error
  // 1.
  contamination = g.contamination;
  error = 1;
  if (g.pileups.empty() || t.pileups.empty()) return;
  std::map<std::pair<std::string, uint32_t>, int> index;
  for (size_t i = 0; i < t.pileups.size(); ++i) index[{t.pileups[i].contig, t.pileups[i].position}] = static_cast<int>(i);
  double f = 0;
  error = 1;
  double e = 0.4;
  for (int attempt = 0; attempt < 11; ++attempt, e -= 0.04) {
    // Attempts 0 to 3 use hom-alt sites with thresholds 0.40 to 0.28, attempts 4 and 5 hom-ref
    // sites at 0.24 and 0.20, and the rest a fallback on t's own alt fractions. The value is also
    // the index of the genotype term tested below. The step of e is in the loop header, so a
    // continue still lowers it.
    const int mode = attempt < 4 ? 3 : attempt < 6 ? 0 : -1;
    std::vector<int> sites;
    if (mode >= 0) {
      for (size_t s = 0; s < g.segmentation.segmentList.size(); ++s) {
        const double b = g.minorAlleleFractions[s];
        if (b <= e) continue;
        for (const Record& r : g.segmentation.segmentList[s]) {
          double terms[4];
          oracleTerms(r, g.errorRate, g.contamination, b, terms);
          // A site is used when its genotype in g has a posterior above one half; its counts then
          // come from t at the same position.
          if (terms[mode] / (terms[0] + terms[1] + terms[2] + terms[3]) <= 0.5) continue;
          const auto it = index.find({r.contig, r.position});
          if (it != index.end()) sites.push_back(it->second);
        }
      }
    } else {
      std::vector<double> x;
      for (const Record& r : t.pileups)
        if (1.0 * r.alt_count / r.depth < 0.15) x.push_back(1.0 * r.alt_count / r.depth);
      if (x.empty()) continue;
      std::sort(x.begin(), x.end());
      // Takes the 90th percentile of the low alt fractions, but at least 0.1. For 20 values the
      // index is 18; the min keeps it inside the list.
      const double w = std::max(x[std::min(x.size() - 1, static_cast<size_t>(0.9 * x.size()))], 0.1);
      for (size_t i = 0; i < t.pileups.size(); ++i) {
        const double y = 1.0 * t.pileups[i].alt_count / t.pileups[i].depth;
        if (y < 0.15 && y <= w) sites.push_back(static_cast<int>(i));
      }
    }
    if (sites.empty()) {
      // Clears the result of an earlier attempt that was not accepted, so it cannot survive an
      // attempt without sites.
      f = 0;
      error = 1;
      continue;
    }
    double n = 0, x = 0, d = 0, v = 0;
    for (int i : sites) {
      const Record& r = t.pileups[i];
      n += r.depth;
      x += mode == 3 ? r.ref_count : r.alt_count;
      // The number of contaminant reads expected if every read were foreign: at hom-alt sites the
      // contaminant shows ref at rate 1 - q, at the others alt at rate q. Dividing the observed
      // count, less the expected errors, by this gives the fraction.
      d += r.depth * (mode == 3 ? 1 - r.allele_frequency : r.allele_frequency);
    }
    f = std::max(x - std::round(n * t.errorRate / 3), 0.0) / d;
    for (int i : sites) {
      const double q = t.pileups[i].allele_frequency, m = t.pileups[i].depth;
      v += mode == 3 ? (q * m * f + 1 - f) * ((1 - q) * m * f) : ((1 - q) * m * f + 1 - f) * (q * m * f);
    }
    error = std::sqrt(v) / d;
    // The first attempt precise enough ends the ladder. If none is, the values of the last one
    // stand.
    if (error < 0.2 * f + 0.001) break;
  }
  contamination = f;
}

TEST(ContaminationEstimate, TenHomAltSites) {
  Records gs, ts;
  for (uint32_t i = 0; i < 10; ++i) {
    gs.push_back(rec("c", i, 0.1, 0, 100));
    ts.push_back(rec("c", i, 0.1, 3, 97));
  }
  Model g(gs), t(ts);
  g.errorRate = 0.003;
  g.segmentation.segmentList = {gs};
  g.minorAlleleFractions = {0.5};
  g.estimate(t);
  // The 30 ref reads over an expected 10 * 100 * 0.9 = 900 give 1/30. The subtracted error uses
  // t's own rate, which rounds to no reads here; the 0.003 set on g affects just the genotype
  // posteriors.
  EXPECT_NEAR(g.contamination, 1.0 / 30, 1e-12);
  // Each site adds (1/3 + 29/30) * 3 = 3.9 to the variance, 39 in all. The error of about 0.0069
  // is below 0.2/30 + 0.001 = 0.0077, so the first attempt is accepted.
  EXPECT_NEAR(g.error, std::sqrt(39.0) / 900, 1e-9);
}

TEST(ContaminationEstimate, MatchesTheOracle) {
  struct Case {
    const char* what;
    double gFraction;      // every segment of G
    bool tLacksGSites;     // T on other positions
    bool gEmpty, tEmpty;
  };
  const Case cases[] = {
      {"hom-alt or hom-ref sites decide", 0.45, false, false, false},
      {"no segment above 0.2: the fallback", 0.15, false, false, false},
      {"T lacks G's sites", 0.45, true, false, false},
      {"empty G", 0.45, false, true, false},
      {"empty T", 0.45, false, false, true},
  };
  for (double c : {0.0, 0.02, 0.1}) {
    for (const Case& k : cases) {
      Records gr = k.gEmpty ? Records{} : simulate(600, 0.45, 0, 3);
      Records tr = k.tEmpty ? Records{} : simulate(600, 0.45, c, 3);  // the same person
      if (k.tLacksGSites) {
        for (Record& r : tr) r.position += 1;
      }
      Model g(gr), t(tr);
      g.fitSegments();
      t.fitSegments();
      // Overwrites the fitted fractions to choose the branch: 0.45 clears the first threshold of
      // 0.4, while 0.15 clears none of the genotype attempts and forces the fallback.
      for (double& b : g.minorAlleleFractions) b = k.gFraction;
      double want = 0, wantError = 1;
      // The oracle has to run before estimate, which overwrites the contamination in g that the
      // oracle's posteriors read.
      oracleEstimate(g, t, want, wantError);
      g.estimate(t);
      EXPECT_NEAR(g.contamination, want, 1e-12) << k.what << " c " << c;
      EXPECT_NEAR(g.error, wantError, 1e-12) << k.what << " c " << c;
      // Closeness to the simulated contamination is asked just where genotyped sites are shared;
      // elsewhere agreement with the oracle is the whole requirement.
      if (!k.gEmpty && !k.tEmpty && !k.tLacksGSites && k.gFraction > 0.2) {
        EXPECT_NEAR(g.contamination, c, 0.015) << k.what;
      }
    }
  }
  // Tumor-only: the sites map onto themselves.
  Model self(simulate(600, 0.45, 0.05, 5));
  self.fitSegments();
  double want = 0, wantError = 1;
  // Both roles are played by one object, so again the oracle must read it before estimate changes
  // it.
  oracleEstimate(self, self, want, wantError);
  self.estimate(self);
  EXPECT_NEAR(self.contamination, want, 1e-12);
  EXPECT_NEAR(self.contamination, 0.05, 0.015);
}

TEST(ContaminationEstimate, CheckRefusesOrWarns) {
  const std::string swap = "the normal is likely from another individual than the tumor (a sample swap); give the "
                           "tumor's matched normal";
  const std::string pair = "CM: the contamination estimated for tumor sample T with normal sample N is ";
  struct Case {
    std::string normal;
    double contamination;
    bool refuse;
    std::string text;
  };
  // The text is empty up to and including 0.5, a warning above that, and a refusal from 1 upwards
  // or below 0. The wording blames a swap only when a normal is named.
  const Case cases[] = {
      {"N", 0.046, false, ""},
      {"N", 0.5, false, ""},
      {"", 0.988, false, ""},  // tumor-only: no normal to blame
      {"N", 0.988, false, pair + "0.988, above one half (most of the tumor's reads would be another person's): " + swap},
      {"N", 1.00935115, true, pair + "1.00935115, not a fraction in [0, 1): " + swap},
      {"N", -0.01, true, pair + "-0.01, not a fraction in [0, 1): " + swap},
      {"", 1, true,
       "CM: the contamination estimated for tumor sample T is 1, not a fraction in [0, 1): its reads at the "
       "population sites fit no contaminated sample of one person"},
  };
  for (const Case& c : cases) {
    const EstimateCheck check = checkEstimate("CM", "T", c.normal, c.contamination);
    EXPECT_EQ(check.refuse, c.refuse) << c.contamination;
    EXPECT_EQ(check.text, c.text) << c.contamination;
  }
  // NaN compares false with every bound, so a check written as "below 0 or at least 1" would let
  // it through.
  EXPECT_TRUE(checkEstimate("CM", "T", "N", std::nan("")).refuse);
}

}  // namespace
