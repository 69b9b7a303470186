/*
 * Follows a VCF line on its way to the numeric vector a model reads. features() fills a
 * VariantFeatureRecord from the line, computeNeighbourFeatures and setDBPresent add what depends
 * on a whole batch, and encoded() turns texts into codes and lays out values to match names and
 * nameIndex. mirrorRecord exchanges the ALTs of a two-ALT indel, after which the record must be
 * encoded again. Missing numbers mostly become -999 and take part in the arithmetic as such, and
 * 32-bit results wrap. Expected values are therefore often written as the calculation that
 * produces them.
 */
#include "algo/vmodel/dna_model_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "algo/vmodel/dna_model_apply.h"
#include "tests/algo/vmodel/feature_test_util.h"
#include "base/exception.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

using namespace DNAModelData;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Reads through nameIndex instead of the struct's field, so a wrong column is noticed as well as a
// wrong value. An unknown name fails the test and returns NaN, which equals nothing.
double value(const VariantFeatureRecord& r, const std::string& name) {
  auto it = r.nameIndex->find(name);
  EXPECT_NE(it, r.nameIndex->end()) << name;
  return it == r.nameIndex->end() ? kNaN : r.values[static_cast<size_t>(it->second)];
}

// Compares the bytes because == would call a NaN different from itself and would not tell 0.0 from
// -0.0.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// A record for the neighbourhood tests.
VariantFeatureRecord at(int32_t pos, double qual = 30, double mq = 60) {
  VariantFeatureRecord r;
  r.pos = pos;
  r.QUAL = qual;
  r.MQ = mq;
  return r;
}

}  // namespace

TEST(VariantFeatures, NameLists) {
  EXPECT_EQ(commonFeatureNames.size(), 69u);
  EXPECT_EQ(commonFeatureNames.front(), "QUAL");
  EXPECT_EQ(commonFeatureNames.back(), "NB_AD_diff_DP_MEAN_1000");
  // These are the default feature lists of a model: 69 + 2 = 71 for SNPs and 69 + 5 = 74 for
  // indels.
  std::vector<std::string> snp = commonFeatureNames, indel = commonFeatureNames;
  snp.insert(snp.end(), snpFeatureNames.begin(), snpFeatureNames.end());
  indel.insert(indel.end(), indelFeatureNames.begin(), indelFeatureNames.end());
  EXPECT_EQ(snp.size(), 71u);
  EXPECT_EQ(indel.size(), 74u);
  // These columns exist in the vectors but not in the default lists. Without GC and DB_present the
  // 73 SNP columns leave 71; without all five the 79 indel columns leave 74.
  for (const char* absent : {"GC", "DB_present", "RPA_0", "RPA_1_d", "RPA_2_d"}) {
    EXPECT_EQ(std::count(snp.begin(), snp.end(), absent), 0) << absent;
    EXPECT_EQ(std::count(indel.begin(), indel.end(), absent), 0) << absent;
  }
  EXPECT_EQ(categoricalFeatureNames, (std::vector<std::string>{"AC", "DB", "REF", "ALT", "REF_ALT_inter",
                                                               "AC_MLEAF_inter", "RU", "DB_present"}));
}

// Columns 0 to 70 are the same for both kinds: the 69 common names, then GC and DB_present. The
// kind's own columns follow, 2 for SNPs and 8 for indels, so a shared feature has one index
// whatever the kind.
TEST(VariantFeatures, VectorLayout) {
  const VariantFeatureRecord snp = encoded(features(line("A", "C", "DP=10")));
  const VariantFeatureRecord indel = encoded(features(line("A", "AT", "DP=10")));
  ASSERT_EQ(snp.values.size(), 73u);
  ASSERT_EQ(indel.values.size(), 79u);
  ASSERT_EQ(snp.names->size(), 73u);
  ASSERT_EQ(indel.names->size(), 79u);
  for (size_t i = 0; i < 69; ++i) EXPECT_EQ((*snp.names)[i], commonFeatureNames[i]);
  EXPECT_TRUE(std::equal(snp.names->begin(), snp.names->begin() + 71, indel.names->begin()));
  EXPECT_EQ((*snp.names)[69], "GC");
  EXPECT_EQ((*snp.names)[70], "DB_present");
  EXPECT_EQ(std::vector<std::string>(snp.names->begin() + 71, snp.names->end()),
            (std::vector<std::string>{"REF_ALT_inter", "AC_MLEAF_inter"}));
  EXPECT_EQ(std::vector<std::string>(indel.names->begin() + 71, indel.names->end()),
            (std::vector<std::string>{"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU", "RPA_0", "RPA_1_d", "RPA_2_d"}));
  for (const VariantFeatureRecord* r : {&snp, &indel}) {
    // nameIndex must be the exact inverse of names, since columns are looked up by name in one and
    // read by position in the other.
    ASSERT_EQ(r->nameIndex->size(), r->names->size());
    for (size_t i = 0; i < r->names->size(); ++i) EXPECT_EQ(r->nameIndex->at((*r->names)[i]), static_cast<int>(i));
  }
  EXPECT_EQ(value(snp, "DP"), 10);
  EXPECT_EQ(snp.nameIndex->count("RU"), 0u);
  // Encoding again keeps the layout.
  EXPECT_EQ(encoded(snp).values.size(), 73u);
}

TEST(VariantFeatures, FeatureColumns) {
  const VariantFeatureRecord snp = encoded(features(line("A", "C", "DP=10")));
  const VariantFeatureRecord indel = encoded(features(line("A", "AT", "DP=10")));
  // An empty list selects the whole vector in its own order.
  const std::vector<int> all = featureColumns(indel, {});
  ASSERT_EQ(all.size(), 79u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int>(i));
  // The result follows the order of the request, not of the vector. RPA_0 is column 76: 71 shared
  // columns, four base shares and RU come before it.
  EXPECT_EQ(featureColumns(indel, {"RPA_0", "QUAL", "DP"}), (std::vector<int>{76, 0, indel.nameIndex->at("DP")}));
  // RPA_0 is an indel feature only.
  EXPECT_THROW(featureColumns(snp, {"QUAL", "RPA_0"}), InvalidArgument);
}

TEST(VariantFeatures, Types) {
  // Type 0 has single-base alleles, type 1 is any other change, and type 2 is an indel with
  // exactly two ALTs and a repeat unit that is not empty. A third ALT puts it back to type 1. "AC"
  // to "GT" is type 1 although the lengths agree, and an ALT of "." counts as type 0 with an empty
  // text.
  const struct {
    const char* ref;
    const char* alt;
    const char* info;
    int type;
    const char* altText;
  } cases[] = {
      {"A", "C", "DP=1", 0, "C"},
      {"A", "AT", "DP=1", 1, "AT"},
      {"AT", "A,ATT", "RU=T", 2, "A,ATT"},
      {"AT", "A,ATT", "DP=1", 1, "A,ATT"},
      {"AT", "A,ATT", "RU=", 1, "A,ATT"},  // an empty repeat unit is none
      {"AT", "A,ATT,ATTT", "RU=T", 1, "A,ATT,ATTT"},
      {"A", "C,G", "RU=T", 0, "C,G"},
      {"A", ".", "DP=1", 0, ""},
      {"A", "<*:DEL>", "DP=1", 1, "<*:DEL>"},
      {"AC", "GT", "DP=1", 1, "GT"},
  };
  for (const auto& c : cases) {
    const VariantFeatureRecord r = features(line(c.ref, c.alt, c.info));
    EXPECT_EQ(r.type, c.type) << c.ref << ">" << c.alt << " " << c.info;
    EXPECT_EQ(r.altText, c.altText);
    EXPECT_EQ(r.refText, c.ref);
    EXPECT_EQ(r.chrom, "chr1");
    // The line says 100; the record counts from 0.
    EXPECT_EQ(r.pos, 99);
  }
}

TEST(VariantFeatures, TextFeatures) {
  // MLEAF is reduced to one of three texts. A missing field and ".,." both become "[0.5, 0.5]",
  // "1.0,0.5" becomes "[0.5]", and nan ends up as "[1.0]". Missing AC and RU stay empty texts.
  const struct {
    const char* info;
    const char* mleaf;
    const char* ac;
    const char* ru;
  } cases[] = {
      {"MLEAF=0.5", "[0.5]", "", ""},          {"MLEAF=1.0", "[1.0]", "", ""},
      {"MLEAF=0.5,0.5", "[0.5, 0.5]", "", ""}, {"MLEAF=1.0,0.5", "[0.5]", "", ""},
      {"DP=1", "[0.5, 0.5]", "", ""},          {"MLEAF=nan", "[1.0]", "", ""},
      {"MLEAF=.,.", "[0.5, 0.5]", "", ""},     {"AC=1,1;RU=A,T", "[0.5, 0.5]", "1,1", "A,T"},
      {"AC=2", "[0.5, 0.5]", "2", ""},
  };
  for (const auto& c : cases) {
    const VariantFeatureRecord r = features(line("A", "C", c.info));
    EXPECT_EQ(r.mleafClass, c.mleaf) << c.info;
    EXPECT_EQ(r.acText, c.ac) << c.info;
    EXPECT_EQ(r.ruText, c.ru) << c.info;
  }
  EXPECT_TRUE(features(line("A", "C", "DB;DP=1")).dbFlag);
  EXPECT_FALSE(features(line("A", "C", "DP=1")).dbFlag);
}

TEST(VariantFeatures, MissingValues) {
  // Nothing of the catalogue present, QUAL "."; then every value "."; then no samples.
  std::string none = "chr1\t100\t.\tA\tC\t.\t.\t.\tGT\t0/1";
  std::string dots = line("A", "C",
                          "MQRankSum=.;FS=.;MQ=.;SOR=.;DP=.;QD=.;NBQ=.;GC=.;UDP=.;ReadPosEndDist=.;"
                          "Entropy=.;RPA=.,.,.;MLEAF=.",
                          "GT:GQ:DP:AD:PL", "0/1:.:.:.,.:.,.,.");
  // The sample column is filled in, but this case uses a header without samples, so none of its
  // numbers may show up in the record.
  std::string noSample = "chr1\t100\t.\tA\tC\t.\t.\t.\tGT:GQ:DP:AD:PL\t0/1:20:5:3,2:0,1,2";
  const struct {
    std::string text;
    bool samples;
  } cases[] = {{none, true}, {dots, true}, {noSample, false}};
  for (const auto& c : cases) {
    const VariantFeatureRecord r = encoded(features(c.text, sampleHeader(c.samples)));
    SCOPED_TRACE(c.text);
    // Two kinds of default meet here: measurements become -999, while allele depths, flags and
    // RPA_0 become 0. The ratios below are then computed from these defaults without a special
    // case.
    for (const char* name : {"MQRankSum", "FS", "MQ", "SOR", "QD", "NBQ", "Entropy", "ReadPosEndDist", "GC", "DP", "GQ",
                             "PL_1", "PL_2", "PL_3"})
      EXPECT_EQ(value(r, name), -999) << name;
    for (const char* name : {"AD_0", "AD_2", "DB", "DB_present", "AD_12_diff"}) EXPECT_EQ(value(r, name), 0) << name;
    EXPECT_EQ(r.sampleDP, -999);
    EXPECT_EQ(r.UDP, -999);
    EXPECT_EQ(r.AD_1, 0);
    EXPECT_EQ(r.PL_0, -999);
    EXPECT_EQ(r.PL_5, -999);
    EXPECT_EQ(r.RPA_0, 0);
    EXPECT_EQ(r.mleafClass, "[0.5, 0.5]");
    EXPECT_EQ(value(r, "MQ_by_NBQ"), 1.0);                 // (-999 + 1) / (-999 + 1)
    EXPECT_EQ(value(r, "GQ_by_DP"), 1.0);                  // the same for GQ
    EXPECT_EQ(value(r, "AD_1_r"), 1.0);                    // (0 + 1) / (0 + 1)
    EXPECT_EQ(value(r, "PL_1_r"), 1.0);                    // -999 / -999
    EXPECT_EQ(value(r, "UDP_r"), 1.0);                     // -999 / -999
    EXPECT_EQ(value(r, "DPdiffratio"), 0.0);               // 0 * 100 / -998
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is not checked here.
    EXPECT_EQ(value(r, "AD_diff_DP"), -0.0);               // 0 / -999
    EXPECT_EQ(value(r, "PLdiffOverDP"), -999.0 / -998.0);  // the median of three -999
  }
  // QUAL is the exception among the numbers: "." gives NaN, not -999.
  EXPECT_TRUE(std::isnan(features(none).QUAL));
}

TEST(VariantFeatures, ThreeLikelihoods) {
  // A single ALT has three likelihoods, so PL_3 to PL_5 stay missing. The ratios divide by PL_0,
  // which is 0 for the called genotype: 30 / 0 is infinity and -999 / 0 is minus infinity. Such
  // results are kept, not replaced.
  const VariantFeatureRecord r = features(line("A", "C", "DP=10", "GT:PL", "0/1:0,30,300"));
  EXPECT_EQ(r.PL_3, -999);
  EXPECT_EQ(r.PL_4, -999);
  EXPECT_EQ(r.PL_5, -999);
  EXPECT_EQ(r.PL_1_r, kInf);
  EXPECT_EQ(r.PL_3_r, -kInf);
  EXPECT_TRUE(std::isnan(r.PL_12_diff_r));  // inf - inf
  // The median is that of 0, 30 and 300; the missing -999 values do not pull it down.
  EXPECT_EQ(r.plMedian, 30);
  EXPECT_EQ(r.PL_01_diff, 30);
  EXPECT_EQ(r.PL_13_diff_DP, (30.0 + 999) / 10);
}

TEST(VariantFeatures, NumbersAsTheCLibraryReadsThem) {
  // Decimal fields accept what strtod does, so 0x1.8p1 is 1.5 * 2 = 3. Integer fields stop at the
  // first character that is no decimal digit, so 0x10 is 0 and 12.9 is 12. Integers wider than 32
  // bits keep their low half: 4294967297 is 2^32 + 1 and gives 1, and -2147483649 gives
  // 2147483647.
  const struct {
    const char* info;
    double mq;
    int32_t dp;
  } cases[] = {
      {"MQ=12abc;DP=12abc", 12, 12},
      {"MQ=0x1.8p1;DP=0x10", 3, 0},  // DP is read in base 10
      {"MQ=-inf;DP=+7", -kInf, 7},
      {"MQ=1e308;DP=12.9", 1e308, 12},
      {"MQ=60;DP=4294967297", 60, 1},  // a long's low 32 bits
      {"MQ=60;DP=-2147483649", 60, 2147483647},
      {"MQ=60;DP", 60, -999},  // a flag has no value
  };
  for (const auto& c : cases) {
    const VariantFeatureRecord r = features(line("A", "C", c.info));
    EXPECT_EQ(r.MQ, c.mq) << c.info;
    EXPECT_EQ(r.DP, c.dp) << c.info;
  }
  EXPECT_TRUE(std::isnan(features(line("A", "C", "MQ=nan")).MQ));
}

TEST(VariantFeatures, BadValuesNameTheRecord) {
  // A value with no leading number at all, or beyond the range of the C type, is an error. "DP="
  // is an error too, whereas DP without "=" above is just missing. The message gives the position
  // as in the file, 100, not the record's 99.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {line("A", "C", "DP=abc"), "DNAModel: INFO DP value \"abc\" at chr1:100 is not a number"},
      {line("A", "C", "MQ=1e999"), "DNAModel: INFO MQ value \"1e999\" at chr1:100 is out of range"},
      {line("A", "C", "DP=99999999999999999999"),
       "DNAModel: INFO DP value \"99999999999999999999\" at chr1:100 is out of range"},
      {line("A", "C", "DP=1", "GT:AD", "0/1:3,x"), "DNAModel: FORMAT AD value \"x\" at chr1:100 is not a number"},
      {line("A", "C", "MLEAF=0.5,?"), "DNAModel: INFO MLEAF value \"?\" at chr1:100 is not a number"},
      {line("A", "C", "DP="), "DNAModel: INFO DP value \"\" at chr1:100 is not a number"},
  };
  for (const auto& c : cases) {
    try {
      features(c.text);
      ADD_FAILURE() << c.text;
    } catch (const InvalidArgument& e) {
      // The text is searched for, so what() may carry more around it.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Values never read are never parsed: the fourth AD, the seventh PL.
  EXPECT_NO_THROW(features(line("A", "C", "DP=1", "GT:AD:PL", "0/1:1,2,3,x:1,2,3,4,5,6,x")));
}

TEST(VariantFeatures, Int32Limits) {
  // The inputs sit at the ends of the 32-bit range to show which steps wrap and which are done in
  // double. UDP - DP is -4294967295, which wraps to 1. AD_1 - AD_2 is -2147483653, and adding 2^32
  // gives 2147483643.
  const VariantFeatureRecord r =
      features(line("G", "A", "DP=2147483647;UDP=-2147483648;RPA=2147483647,-2147483648", "GT:AD:DP:GQ:PL",
                    "0/1:2147483647,-2147483648,5:-2147483648:-2147483648:-2147483648,2147483647,0"));
  EXPECT_EQ(r.UDP_diff, 1);                         // wraps
  EXPECT_EQ(r.RPA_1_d, 1);                          // wraps
  EXPECT_EQ(r.PL_01_diff, -1);                      // wraps
  EXPECT_EQ(r.AD_12_diff, 2147483643);              // wraps
  EXPECT_EQ(r.DPdiffratio, -100.0 / 2147483648.0);  // DP - sampleDP wraps to -1; DP + 1 does not
  EXPECT_EQ(r.AD_diff_DP, (5.0 - 2147483647.0) / 2147483647.0);
  EXPECT_EQ(r.plMedian, 0);
  // Both + 1 steps are done in double: DP + 1 is 2147483648, which an int32 could not hold.
  EXPECT_EQ(r.GQ_by_DP, (-2147483648.0 + 1) / 2147483648.0);
}

TEST(VariantFeatures, MirrorExchangesTheAlts) {
  // All six likelihoods and three values of RPA and AD are given, and they differ from each other
  // within a field, so a value put in the wrong place is visible.
  const VariantFeatureRecord r =
      features(line("AT", "A,ATT", "RU=T;RPA=3,2,4;DP=25", "GT:AD:PL", "1/2:10,5,7:900,300,800,200,600,700"));
  ASSERT_EQ(r.type, 2);
  VariantFeatureRecord m = r;
  ASSERT_TRUE(mirrorRecord(m));
  EXPECT_EQ(m.altText, "ATT,A");
  EXPECT_EQ(m.AD_1, 7);
  EXPECT_EQ(m.AD_2, 5);
  // VCF orders the likelihoods 0/0, 0/1, 1/1, 0/2, 1/2, 2/2. Exchanging the ALTs therefore swaps
  // entries 1 and 3 and entries 2 and 5, while 0 and 4 stay: PL_1 becomes the old PL_3, 200, and
  // PL_2 the old PL_5, 700.
  EXPECT_EQ(m.PL_1, 200);
  EXPECT_EQ(m.PL_2, 700);
  EXPECT_EQ(m.PL_3, 300);
  EXPECT_EQ(m.PL_5, 800);
  EXPECT_EQ(m.PL_4, 600);
  // Differences, ratios and the median must follow the exchanged values. RPA_2 is now 2 against an
  // RPA_0 of 3, which gives -1, and PL_0 to PL_2 are now 900, 200 and 700 with the median 700.
  EXPECT_EQ(m.PL_01_diff, 200 - 900);
  EXPECT_EQ(m.PL_02_diff, 700 - 900);
  EXPECT_EQ(m.RPA_1, 4);
  EXPECT_EQ(m.RPA_2_d, -1);
  EXPECT_EQ(m.plMedian, 700);
  EXPECT_EQ(m.AD_12_diff, 2);
  EXPECT_EQ(m.PL_1_r, 200.0 / 900);
  EXPECT_EQ(m.AD_diff_DP, r.AD_diff_DP);  // not recomputed

  // Mirroring twice restores the record, vector included.
  VariantFeatureRecord twice = m;
  ASSERT_TRUE(mirrorRecord(twice));
  // The vectors are compared bit by bit after encoding, so a derived value that the exchange
  // failed to restore would show.
  const VariantFeatureRecord a = encoded(r), b = encoded(twice);
  EXPECT_EQ(a.altText, b.altText);
  ASSERT_EQ(a.values.size(), b.values.size());
  for (size_t i = 0; i < a.values.size(); ++i) EXPECT_TRUE(sameBits(a.values[i], b.values[i])) << (*a.names)[i];

  // Only type 2 mirrors.
  for (const char* alt : {"A", "C,G"}) {
    VariantFeatureRecord other = features(line(alt[0] == 'A' ? "AT" : "A", alt, "RU=T"));
    const std::string before = other.altText;
    EXPECT_FALSE(mirrorRecord(other)) << alt;
    EXPECT_EQ(other.altText, before);
  }
}

// The order is position, then end, then input number, then ALT text. It must be strict, as sorting
// requires: a record is not before itself, and two records are never each before the other.
TEST(VariantFeatures, InputRecordOrder) {
  std::vector<std::string> texts = {"c\t10\t.\tA\tC\t.", "c\t10\t.\tA\tA\t.", "c\t10\t.\tAT\tA\t.", "c\t9\t.\tA\tG\t.",
                                    "c\t10\t.\tA\tC,G\t."};
  std::vector<VCFCacheEvent> events(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(events[i].parse(texts[i].data()), 0);
  const VCFCacheEvent &c = events[0], &a = events[1], &longer = events[2], &early = events[3], &cg = events[4];
  EXPECT_TRUE(compareInputRecords(0, a, 0, c));  // same site and input: "A" before "C"
  EXPECT_FALSE(compareInputRecords(0, c, 0, a));
  EXPECT_TRUE(compareInputRecords(0, c, 0, cg));
  EXPECT_FALSE(compareInputRecords(0, c, 0, c));
  // Both start at 10, but "A" ends before "AT", so the record from input 1 still comes first.
  EXPECT_TRUE(compareInputRecords(1, a, 0, longer));  // the end before the input
  EXPECT_TRUE(compareInputRecords(0, c, 1, a));       // the input before the ALT
  EXPECT_TRUE(compareInputRecords(5, early, 0, a));   // the position first
  VCFCacheEvent unplaced = a;
  // As an unsigned number -1 is the largest value, which puts records without a position after all
  // placed ones.
  unplaced.pos = -1;  // compared unsigned: last
  EXPECT_TRUE(compareInputRecords(0, c, 0, unplaced));
  // Never both ways.
  for (const VCFCacheEvent& x : events)
    for (const VCFCacheEvent& y : events)
      for (int ix : {0, 1})
        for (int iy : {0, 1}) EXPECT_FALSE(compareInputRecords(ix, x, iy, y) && compareInputRecords(iy, y, ix, x));
}

// The answer is about keys of an object. An array that contains the name, an array index, a string
// equal to the name, a number and null all give false, and none of them throws.
TEST(VariantFeatures, JsonHasKey) {
  const nlohmann::json object = nlohmann::json::parse(R"({"SNP_features": [], "model_ID": ""})");
  EXPECT_TRUE(jsonHasKey("SNP_features", object));
  EXPECT_TRUE(jsonHasKey("model_ID", object));
  EXPECT_FALSE(jsonHasKey("INDEL_features", object));
  EXPECT_FALSE(jsonHasKey("SNP_features", nlohmann::json::parse(R"(["SNP_features"])")));
  EXPECT_FALSE(jsonHasKey("0", nlohmann::json::parse(R"([1])")));
  EXPECT_FALSE(jsonHasKey("SNP_features", nlohmann::json::parse("12")));
  EXPECT_FALSE(jsonHasKey("SNP_features", nlohmann::json::parse(R"("SNP_features")")));
  EXPECT_FALSE(jsonHasKey("SNP_features", nlohmann::json()));
}

TEST(NeighbourFeatures, Truncation) {
  // The fraction is dropped towards zero first, so 2147483647.9 still fits. Whatever does not fit
  // afterwards becomes INT32_MIN whatever its sign, as do NaN and both infinities.
  const struct {
    double x;
    int32_t truncated;
  } cases[] = {
      {35.9, 35},
      {-35.9, -35},
      {2147483647.9, 2147483647},
      {2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},
      {-2147483649.0, INT32_MIN},
      {kNaN, INT32_MIN},
      {kInf, INT32_MIN},
      {-kInf, INT32_MIN},
      {-999.5, -999},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateToInt32(c.x), c.truncated) << c.x;
  // fixedMicro multiplies by 1,000,000 and truncates, so it can hold values up to about 2147.48
  // either way. 35.5 gives 35500000, while 5000 would need 5,000,000,000 and becomes INT32_MIN.
  EXPECT_EQ(fixedMicro(35.5), 35500000);
  EXPECT_EQ(fixedMicro(5000), INT32_MIN);
  EXPECT_EQ(fixedMicro(-2147.483648), INT32_MIN);
  EXPECT_EQ(fixedMicro(kNaN), INT32_MIN);
}

// With no neighbour on either side the differences are -999, and the relative ones still divide
// that by the record's own value. The window counts leave out the record itself and are 0, but the
// window means include it and so equal its own values.
TEST(NeighbourFeatures, SingleRecord) {
  std::vector<VariantFeatureRecord> none;
  computeNeighbourFeatures(none);
  EXPECT_TRUE(none.empty());

  std::vector<VariantFeatureRecord> one = {at(1000, 35.5, 60)};
  one[0].GQ = 42;
  one[0].NBQ = 30.25;
  computeNeighbourFeatures(one);
  const VariantFeatureRecord& r = one[0];
  EXPECT_EQ(r.pos_dist_mean, -999);
  EXPECT_EQ(r.mq_diff_mean, -999);
  EXPECT_EQ(r.mq_prev_diff_r, -999.0 / 60);
  EXPECT_EQ(r.mq_after_diff_r, -999.0 / 60);
  EXPECT_EQ(r.qual_prev_diff_r, -999.0 / 35.5);
  EXPECT_EQ(r.qual_after_diff_r, -999.0 / 35.5);
  for (int32_t n : {r.NB_20, r.NB_100, r.NB_200, r.NB_1000}) EXPECT_EQ(n, 0);
  for (double q : {r.NB_QUAL_MEAN_100, r.NB_QUAL_MEAN_200, r.NB_QUAL_MEAN_1000}) EXPECT_EQ(q, 35.5);
  EXPECT_EQ(r.NB_MQ_MEAN_1000, 60);
  EXPECT_EQ(r.NB_NBQ_MEAN_100, 30.25);
  EXPECT_EQ(r.NB_GQ_MEAN_200, 42);
}

TEST(NeighbourFeatures, Distances) {
  // 500 apart: near, but only in the 1,000-base window.
  std::vector<VariantFeatureRecord> v = {at(1000, 30, 60), at(1500, 40, 50)};
  computeNeighbourFeatures(v);
  for (const VariantFeatureRecord& r : v) {
    // The mean takes the distances to the previous and the next record, with -999 for the side
    // that has none: (500 - 999) * 0.5 = -249.5.
    EXPECT_EQ(r.pos_dist_mean, (500 - 999) * 0.5);
    EXPECT_EQ(r.NB_20 + r.NB_100 + r.NB_200, 0);
    EXPECT_EQ(r.NB_1000, 1);
  }
  // The difference is the record's own value minus the neighbour's, divided by its own, so the
  // sign shows which is higher: 10 / 60 here, -10 / 50 for the other record.
  EXPECT_EQ(v[0].mq_after_diff_r, (60.0 - 50) / 60);
  EXPECT_EQ(v[1].mq_prev_diff_r, (50.0 - 60) / 50);
  EXPECT_EQ(v[0].mq_diff_mean, (-999 + 10.0) * 0.5);
  EXPECT_EQ(v[1].qual_prev_diff_r, 10.0 / 40);
  // The window mean includes the record itself: (30 + 40) / 2 = 35.
  EXPECT_EQ(v[0].NB_QUAL_MEAN_1000, 35);

  // 1,000 apart are neighbours and share a window; 1,001 apart are neither.
  for (int32_t gap : {1000, 1001}) {
    std::vector<VariantFeatureRecord> w = {at(5000), at(5000 + gap)};
    computeNeighbourFeatures(w);
    const bool near = gap == 1000;
    EXPECT_EQ(w[0].NB_1000, near ? 1 : 0) << gap;
    // At a gap of 1001 both sides count as missing, so the mean of -999 and -999 is -999; at 1000
    // it is 0.5.
    EXPECT_EQ(w[0].pos_dist_mean, near ? (1000 - 999) * 0.5 : -999) << gap;
    EXPECT_EQ(w[1].mq_prev_diff_r, near ? 0.0 : -999.0 / 60) << gap;
  }

  // Position 50: the records at 0 to 49 are in its 100-base window.
  std::vector<VariantFeatureRecord> early;
  // Eight records from 0 to 49, then the one at 50 that is checked. The start of its 100-base
  // window would be -50, and the count must still be all eight.
  for (int32_t p = 0; p <= 50; p += 7) early.push_back(at(p));
  early.push_back(at(50));
  computeNeighbourFeatures(early);
  EXPECT_EQ(early.back().NB_100, static_cast<int32_t>(early.size()) - 1);
  EXPECT_EQ(early.back().NB_20, 3);  // 35, 42 and 49

  // Two records at one position: each other's near neighbour at distance 0.
  std::vector<VariantFeatureRecord> same = {at(700, 30, 60), at(700, 50, 40)};
  computeNeighbourFeatures(same);
  // A distance of 0 is a real neighbour and must not be confused with a missing one, which would
  // give -999.
  EXPECT_EQ(same[0].pos_dist_mean, (-999 + 0) * 0.5);
  EXPECT_EQ(same[0].mq_after_diff_r, 20.0 / 60);
  for (const VariantFeatureRecord& r : same) EXPECT_EQ(r.NB_20, 1);
}

TEST(NeighbourFeatures, OutOfRangeValues) {
  // QUAL 5000 beyond the fixed-point range.
  std::vector<VariantFeatureRecord> big = {at(100, 5000)};
  computeNeighbourFeatures(big);
  EXPECT_EQ(big[0].NB_QUAL_MEAN_100, -2147.483648);

  // A neighbour with QUAL "." truncates to -2147483648; a missing MQ (-999) counts as absent.
  std::vector<VariantFeatureRecord> v = {at(100, kNaN, -999), at(200, 20, 60)};
  computeNeighbourFeatures(v);
  // The neighbour's value is subtracted, so 20 - (-2147483648) turns into a large positive
  // difference.
  EXPECT_EQ(v[1].qual_prev_diff_r, (20 + 2147483648.0) / 20);
  EXPECT_EQ(v[1].mq_prev_diff_r, -999.0 / 60);
  EXPECT_TRUE(std::isnan(v[0].qual_after_diff_r));  // divided by its own NaN QUAL

  // GQ sums wrap as 32-bit integers: (2 * INT32_MAX) wraps to -2.
  std::vector<VariantFeatureRecord> gq = {at(10), at(11)};
  gq[0].GQ = gq[1].GQ = INT32_MAX;
  gq[0].ReadPosEndDist = gq[1].ReadPosEndDist = 2000;  // fixedMicro 2e9 each: the sum wraps
  computeNeighbourFeatures(gq);
  // -2 divided by the two records gives -1.
  EXPECT_EQ(gq[0].NB_GQ_MEAN_100, -1);
  // The sum 4,000,000,000 wraps by 2^32 to -294967296. The divisions are written in this order, by
  // 1000 twice, because dividing by 1,000,000 at once could differ in the last bit and the
  // comparison is exact.
  EXPECT_EQ(gq[0].NB_ReadPosEndDist_MEAN_100, -294967296.0 / 2 / 1000 / 1000);
}

TEST(NeighbourFeatures, DBPresent) {
  // The flag is a property of the whole input, so one call sets it on all records alike, and a
  // later call overwrites it.
  std::vector<VariantFeatureRecord> v(3);
  setDBPresent(v, 1);
  for (const VariantFeatureRecord& r : v) EXPECT_EQ(r.DB_present, 1);
  setDBPresent(v, 0);
  // Column 70 is DB_present in both layouts, the last of the shared ones.
  EXPECT_EQ(encoded(v[0]).values[70], 0);
}
