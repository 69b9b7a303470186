#include "algo/onco/core/somatic_genotyping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/onco/core/somatic_likelihood_model.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_record.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Allele allele(const char* bases, int32_t pad = 0) {
  return Allele{bases, static_cast<int32_t>(std::char_traits<char>::length(bases)), pad};
}

std::string text(const Allele& a) { return std::string(a.bases, static_cast<size_t>(a.length)); }

// One VCF data line held with its parsed event.
struct Line {
  std::string buffer;
  VCFCacheEvent event;
  explicit Line(const std::string& line) : buffer(line) {
    buffer.push_back('\0');
    EXPECT_EQ(event.parse(buffer.data()), 0) << line;
  }
};

SomaticLods lodsOf(std::vector<double> tumor, std::vector<double> normal) {
  SomaticLods l;
  l.tumor = std::move(tumor);
  l.normal = std::move(normal);
  l.normalArtifact.assign(l.tumor.size(), 0.0);
  return l;
}

TEST(SomaticSelection, KeptAlternatesTable) {
  struct Row {
    const char* what;
    bool hasNormal;
    std::vector<double> tlod, nlod;
    std::vector<int> given;
    std::vector<int> lengths;  // 0: the empty allele
    std::vector<int> want;
  };
  const Row rows[] = {
      // NLOD is not rechecked once one alternate passes both thresholds.
      {"tlod 10 nlod 5 beside tlod 8 nlod 0.5", true, {10, 8}, {5, 0.5}, {0, 0}, {1, 1}, {0, 1}},
      {"every alternate fails nlod", true, {10, 8}, {1, 0.5}, {0, 0}, {1, 1}, {}},
      // A given alternate opens the locus and is kept below the TLOD floor.
      {"given alternate failing nlod", true, {1, 8}, {0.1, 0.5}, {1, 0}, {1, 1}, {0, 1}},
      {"given alternate alone", true, {1, 2}, {0.1, 0.5}, {1, 0}, {1, 1}, {0}},
      {"tumor-only keeps by tlod", false, {3, 2.9, 50}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 2}},
      {"the empty allele is never kept", true, {10, 10}, {5, 5}, {1, 0}, {0, 1}, {1}},
      {"only the empty allele passes", true, {1, 10}, {1, 5}, {0, 0}, {1, 0}, {}},
  };
  SomaticSelection settings;
  settings.minTumorLod = 3.0;
  settings.minNormalLod = static_cast<double>(2.2f);
  for (const Row& r : rows) {
    std::vector<Allele> alts;
    for (int len : r.lengths) alts.push_back(Allele{"ACGT", len, 0});
    settings.hasNormal = r.hasNormal;
    std::vector<int> kept;
    EXPECT_EQ(selectSomaticAlternates(alts, r.given, lodsOf(r.tlod, r.nlod), settings, kept), r.want.size())
        << r.what;
    EXPECT_EQ(kept, r.want) << r.what;
    if (kept.empty()) continue;  // the locus is dropped whole
    for (size_t k = 0; k < alts.size(); ++k) {
      const bool isKept = std::find(kept.begin(), kept.end(), static_cast<int>(k)) != kept.end();
      EXPECT_EQ(alts[k].length != 0, isKept) << r.what << " alt " << k;
    }
  }
}

TEST(SomaticSelection, TrimsSharedPadding) {
  // Reference CAG; the SNP C>T was padded to TAG (2 bases appended), the deletion CAG>C not.
  const Allele snp = allele("TAG", 2), del = allele("C", 0);
  {
    std::vector<Allele> alts{snp, Allele{"", 0, 0}};  // the deletion was not kept
    EXPECT_EQ(trimSharedPadding(alts, {0}, 3), 1);
    EXPECT_EQ(text(alts[0]), "T");
    EXPECT_EQ(alts[0].isRef, 0);
  }
  {
    std::vector<Allele> alts{snp, del};
    EXPECT_EQ(trimSharedPadding(alts, {0, 1}, 3), 3);
    EXPECT_EQ(text(alts[0]), "TAG");
    EXPECT_EQ(text(alts[1]), "C");
  }
  {
    // One reference base always stays; an unpadded indel's sign bit counts as no padding.
    std::vector<Allele> alts{allele("GG", 5), allele("AT", static_cast<int32_t>(0x80000000u))};
    EXPECT_EQ(trimSharedPadding(alts, {0}, 2), 1);
    EXPECT_EQ(text(alts[0]), "G");
    EXPECT_EQ(trimSharedPadding(alts, {1}, 2), 2);
    // <NON_REF> neither sets nor takes the trim.
    std::vector<Allele> sym{allele("CAG", 2), NON_REF_ALLELE};
    EXPECT_EQ(trimSharedPadding(sym, {0, 1}, 3), 1);
    EXPECT_EQ(sym[1].length, 1);
  }
}

TEST(SomaticRecordValues, GenotypeAndNumberText) {
  EXPECT_EQ(somaticGenotypeText(1), "0/1");
  EXPECT_EQ(somaticGenotypeText(2), "0/1/2");
  EXPECT_EQ(somaticGenotypeText(11), "0/1/2/3/4/5/6/7/8/9/10/11");
  VCFRecord record;
  for (double v : {7.30103, 6.0, 2.0, 10.0, 0.123456, -3.5e-5, kNaN, -kNaN, kInf, -kInf}) addInfoG3(record, "X", v);
  EXPECT_EQ(record.info["X"], (std::vector<std::string>{"7.3", "6", "2", "10", "0.123", "-3.5e-05", ".", ".", ".",
                                                        "."}));
  addFormatG3(record, "TUMOR", "AF", kNaN);
  addFormatG3(record, "TUMOR", "AF", 0.25);
  EXPECT_EQ(record.format["TUMOR"]["AF"], (std::vector<std::string>{".", "0.25"}));
  std::string line;
  record.appendText(line, {"TUMOR"});
  EXPECT_EQ(line.find("nan"), std::string::npos) << line;
}

TEST(SomaticRecordValues, EventCountOnEveryRecord) {
  std::vector<VCFRecord> records(3);
  for (VCFRecord& r : records) r.addInfoInt("ECNT", 99);  // a stale value is replaced, not appended to
  setEventCount(records);
  for (VCFRecord& r : records) EXPECT_EQ(r.info["ECNT"], (std::vector<std::string>{"3"}));
}

TEST(SomaticLodsTest, RowsSplitBySample) {
  const std::vector<double> matrix{-1, -2, kNaN, 0, -3, -4, -5, -6, -7, -8};
  std::vector<double> tumor, other;
  splitUsableRows(matrix, 2, {0, 0, 1, -1, 0}, 0, tumor, other);
  EXPECT_EQ(tumor, (std::vector<double>{-1, -2, -7, -8}));
  EXPECT_EQ(other, (std::vector<double>{-3, -4, -5, -6}));  // no read group: not the tumor's
}

TEST(SomaticLodsTest, NormalOddsAndArtifact) {
  // A normal read for the reference: log10(1 + 1e-5) + log10(0.5) against 0.
  std::vector<double> nlod;
  normalLog10Odds({0, -5, -5, 0}, 2, nlod);
  ASSERT_EQ(nlod.size(), 1u);
  EXPECT_NEAR(nlod[0], 0 + (-5) - 2 * (std::log10(1 + 1e-5) + std::log10(0.5)), 1e-3);
  // Ten reference reads: NLOD about 10 x 0.301; an unusable (minus infinity) column adds nothing.
  std::vector<double> rows;
  for (int i = 0; i < 10; ++i) rows.insert(rows.end(), {-0.1, -6, -kInf});
  normalLog10Odds(rows, 3, nlod);
  EXPECT_NEAR(nlod[0], 10 * (-0.1 - (std::log10(std::pow(10, -0.1) + 1e-6) + std::log10(0.5))), 1e-3);
  EXPECT_NEAR(nlod[1], 10 * -std::log10(0.5), 1e-3);

  const std::vector<double> tumor{-4, -0.1, -0.1, -4, -4, -0.1, -0.1, -4};
  SomaticLods lods;
  computeSomaticLods(tumor, {}, 2, false, lods);
  std::vector<double> tlod;
  alleleLog10Odds(4, 2, tumor, tlod);
  EXPECT_EQ(lods.tumor, tlod);
  EXPECT_EQ(lods.normal, std::vector<double>{0.0});
  EXPECT_EQ(lods.normalArtifact, std::vector<double>{0.0});
  computeSomaticLods(tumor, tumor, 2, true, lods);
  EXPECT_EQ(lods.normalArtifact, std::vector<double>{-tlod[0]});
  EXPECT_GT(tlod[0], 3);
  // No rows at all: nothing to report, and no crash.
  computeSomaticLods({}, {}, 2, true, lods);
  EXPECT_EQ(lods.normal, std::vector<double>{0.0});
}

TEST(SomaticAlleleFractionsTest, KeptColumnsOnly) {
  // Eight reads: six for the reference, two for alternate 2; alternate 1 was not kept.
  std::vector<double> rows;
  for (int i = 0; i < 6; ++i) rows.insert(rows.end(), {-0.1, -5, -5});
  for (int i = 0; i < 2; ++i) rows.insert(rows.end(), {-5, -5, -0.1});
  std::vector<double> af;
  ASSERT_TRUE(somaticAlleleFractions(rows, 3, {1}, af));
  ASSERT_EQ(af.size(), 1u);
  EXPECT_NEAR(af[0], 3.0 / 10.0, 0.01);  // (2 + 1) / (8 + 2) with the flat prior
  // No reads: the prior alone.
  ASSERT_TRUE(somaticAlleleFractions({}, 3, {0, 1}, af));
  EXPECT_EQ(af.size(), 2u);
  EXPECT_NEAR(af[0], 1.0 / 3, 1e-9);
  // A posterior summing to 0 (or to no number) gives no AF.
  EXPECT_FALSE(alleleFractionsFromPosterior({0, 0}, af));
  EXPECT_TRUE(af.empty());
  EXPECT_FALSE(alleleFractionsFromPosterior({kNaN, 1}, af));
  EXPECT_TRUE(alleleFractionsFromPosterior({1, 3}, af));
  EXPECT_EQ(af, std::vector<double>{0.75});
}

TEST(SomaticPopulation, SameVariantTable) {
  struct Row {
    const char *r1, *a1, *r2, *a2;
    bool want;
  };
  for (const Row& r : {Row{"A", "AT", "AC", "ATC", true}, Row{"AC", "ATC", "A", "AT", true},
                       Row{"A", "G", "AC", "ATC", false}, Row{"A", "AT", "AC", "A", false},
                       Row{"C", "T", "C", "T", true}, Row{"C", "T", "C", "G", false},
                       Row{"C", "T", "CAG", "TAG", true}, Row{"C", "T", "CAG", "TAA", false},
                       Row{"CA", "C", "CAA", "CA", true}, Row{"G", "T", "C", "T", false}}) {
    EXPECT_EQ(sameSomaticVariant(allele(r.r1), allele(r.a1), allele(r.r2), allele(r.a2)), r.want)
        << r.r1 << ">" << r.a1 << " " << r.r2 << ">" << r.a2;
  }
}

TEST(SomaticPopulation, GermlineFrequencies) {
  const Allele ref = allele("AC");
  const std::vector<Allele> alts{allele("A"), allele("ATC")};
  auto run = [&](const std::vector<std::string>& lines, double def) {
    std::vector<Line> held;
    held.reserve(lines.size());
    std::vector<VCFCacheEvent*> events;
    for (const std::string& l : lines) {
      held.emplace_back(l);
      events.push_back(&held.back().event);
    }
    std::vector<double> f;
    germlineFrequencies(events, 99, ref, alts, def, f);
    return f;
  };
  // ATC is AT with the shared reference padding C: POPAF 2; A matches nothing.
  std::vector<double> f = run({"chr1\t100\t.\tA\tAT,G\t.\t.\tAF=0.01,0.2"}, 5e-8);
  EXPECT_EQ(f, (std::vector<double>{5e-8, 0.01}));
  VCFRecord record;
  for (double v : f) addInfoG3(record, "POPAF", -std::log10(v));
  EXPECT_EQ(record.info["POPAF"], (std::vector<std::string>{"7.3", "2"}));
  record.info.clear();
  addInfoG3(record, "POPAF", -std::log10(1e-6));
  EXPECT_EQ(record.info["POPAF"], std::vector<std::string>{"6"});

  // Values that would make an infinite or NaN POPAF keep the default.
  for (const char* bad : {"0", ".", "1e400", "abc", "-0.1", "nan", "0.5x", ""}) {
    f = run({std::string("chr1\t100\t.\tA\tAT\t.\t.\tAF=") + bad}, 1e-6);
    EXPECT_EQ(f, (std::vector<double>{1e-6, 1e-6})) << bad;
  }
  // No AF key, an AF flag, a record that does not span the site, fewer values than ALTs.
  EXPECT_EQ(run({"chr1\t100\t.\tA\tAT\t.\t.\tDP=3"}, 1e-6)[1], 1e-6);
  EXPECT_EQ(run({"chr1\t100\t.\tA\tAT\t.\t.\tAF"}, 1e-6)[1], 1e-6);
  EXPECT_EQ(run({"chr1\t99\t.\tG\tGT\t.\t.\tAF=0.3"}, 1e-6)[1], 1e-6);
  EXPECT_EQ(run({"chr1\t100\t.\tA\tG,AT\t.\t.\tAF=0.2"}, 1e-6)[1], 1e-6);
  // Later matches overwrite earlier ones; a symbolic ALT is compared as its code.
  f = run({"chr1\t100\t.\tA\tAT\t.\t.\tAF=0.3", "chr1\t100\t.\tAC\t<NON_REF>,ATC,A\t.\t.\tDP=1;AF=0.9,0.4,1"}, 1e-6);
  EXPECT_EQ(f, (std::vector<double>{1, 0.4}));
  // A record starting before the site but spanning it is looked at.
  f = run({"chr1\t99\t.\tTAC\tTA\t.\t.\tAF=0.05"}, 1e-6);
  EXPECT_EQ(f, (std::vector<double>{1e-6, 1e-6}));
}

TEST(SomaticPopulation, PanelFlagsAnyRecordAtTheSite) {
  Line other("chr1\t100\t.\tG\tGTT\t.\t.\t.");  // alleles differ from the call: still a panel site
  Line before("chr1\t99\t.\tCGA\tC\t.\t.\t.");  // spans the site but starts before it
  EXPECT_TRUE(panelHasSite({&before.event, &other.event}, 99));
  EXPECT_FALSE(panelHasSite({&before.event}, 99));
  EXPECT_FALSE(panelHasSite({}, 99));
}

TEST(SomaticInformativeReads, BitsAndBlankRows) {
  std::vector<int32_t> status{0x1 | 0x2 | 0x4 | 0x8, 0x1 | 0x2 | 0x4, 0x8, 0x3};
  std::vector<double> matrix{-1, -2, -1, -2, -1, -2, -1, -2};
  markInformativeReads(status, matrix, 2);
  EXPECT_EQ(status, (std::vector<int32_t>{0x8f, 0x7, 0x8, 0x3}));
  EXPECT_EQ(matrix[0], -1);
  for (size_t r = 1; r < 4; ++r) EXPECT_TRUE(std::isnan(matrix[r * 2])) << r;
  EXPECT_EQ(matrix[3], -2);  // only column 0 is blanked
}

}  // namespace
