#include "readdata/vcf_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_header.h"
#include "vcf_test_util.h"

namespace {

using Samples = std::vector<std::string>;

// A record at 1:100 with REF A, ALT G and nothing else, for the cases to amend.
VCFRecord baseRecord() {
  static const char kA[] = "A";
  static const char kG[] = "G";
  VCFRecord r;
  r.chrom = "1";
  r.pos = 99;
  r.ref = Allele{kA, 1};
  r.alt = {Allele{kG, 1}};
  return r;
}

std::string text(const VCFRecord& r, const Samples& samples) {
  std::string s;
  r.appendText(s, samples);
  return s;
}

TEST(VCFRecord, LineText) {
  static const char kLowerRef[] = "acgtn";
  static const char kIupac[] = "ARC";
  static const char kLowerAlt[] = "acg";
  static const char kLong[] = "ACGTACGT";
  const struct {
    const char* name;
    std::function<void(VCFRecord&)> fill;
    Samples samples;
    const char* line;
  } cases[] = {
      {"missing qual", [](VCFRecord&) {}, {}, "1\t100\t.\tA\tG\t.\t.\t.\n"},
      {"qual rounded", [](VCFRecord& r) { r.qual = 3.14159; }, {}, "1\t100\t.\tA\tG\t3.14\t.\t.\n"},
      {"qual zero", [](VCFRecord& r) { r.qual = 0; }, {}, "1\t100\t.\tA\tG\t0.00\t.\t.\n"},
      {"qual infinite", [](VCFRecord& r) { r.qual = INFINITY; }, {}, "1\t100\t.\tA\tG\t inf\t.\t.\n"},
      {"qual minus infinite", [](VCFRecord& r) { r.qual = -INFINITY; }, {}, "1\t100\t.\tA\tG\t-inf\t.\t.\n"},
      {"lower-case ref upper-cased, n kept as N", [](VCFRecord& r) { r.ref = Allele{kLowerRef, 5}; }, {},
       "1\t100\t.\tACGTN\tG\t.\t.\t.\n"},
      {"IUPAC ref written N", [](VCFRecord& r) { r.ref = Allele{kIupac, 3}; }, {}, "1\t100\t.\tANC\tG\t.\t.\t.\n"},
      {"alt written unchanged", [](VCFRecord& r) { r.alt = {Allele{kLowerAlt, 3}}; }, {},
       "1\t100\t.\tA\tacg\t.\t.\t.\n"},
      {"empty ref and no alt",
       [](VCFRecord& r) {
         r.ref = EMPTY_ALLELE;
         r.alt.clear();
       },
       {}, "1\t100\t.\t\t.\t.\t.\t.\n"},
      {"symbolic and spanning alts",
       [](VCFRecord& r) {
         r.ref = Allele{kLong, 8};
         r.alt = {Allele{lookupSymbolicAllele("<*:DEL>", 7), 1}, SPANNING_DELETION_ALLELE, NON_REF_ALLELE};
       },
       {}, "1\t100\t.\tACGTACGT\t<*:DEL>,*,<NON_REF>\t.\t.\t.\n"},
      {"unnamed symbolic code", [](VCFRecord& r) { r.alt = {Allele{lookupSymbolicAllele("<DUP>", 5), 1}}; }, {},
       "1\t100\t.\tA\t.\t.\t.\t.\n"},
      {"empty chrom, id, filters in byte order",
       [](VCFRecord& r) {
         r.chrom.clear();
         r.id = "rs7";
         r.filter = {"q10", "LowQual", "PASS"};
       },
       {}, ".\t100\trs7\tA\tG\t.\tLowQual;PASS;q10\t.\n"},
      {"info in key order",
       [](VCFRecord& r) {
         r.addInfoInt("DP", 10);
         r.addInfoInt("AC", 1);
         r.addInfoInt("AC", 2);
         r.setInfoFlag("DB", true);
       },
       {}, "1\t100\t.\tA\tG\t.\t.\tAC=1,2;DB;DP=10\n"},
      {"flag drops values, off removes",
       [](VCFRecord& r) {
         r.addInfoFloat("X", 1.5);
         r.setInfoFlag("X", true);
         r.addInfoLong("Y", -3);
         r.setInfoFlag("Y", false);
         r.addInfoSize("Z", 7);
       },
       {}, "1\t100\t.\tA\tG\t.\t.\tX;Z=7\n"},
      {"GT first, missing sample",
       [](VCFRecord& r) {
         r.addFormatf("S1", "GT", "%s", "0/1");
         r.addFormatInt("S1", "AD", 3);
         r.addFormatInt("S1", "AD", 4);
       },
       {"S1", "S2"}, "1\t100\t.\tA\tG\t.\t.\t.\tGT:AD\t0/1:3,4\t./.\n"},
      {"missing GT and missing AD",
       [](VCFRecord& r) {
         r.addFormatf("S1", "GT", "0/0");
         r.addFormatInt("S2", "AD", 3);
         r.addFormatInt("S2", "AD", 4);
         r.addFormatf("S3", "GT", "0/1");
       },
       {"S1", "S2", "S3"}, "1\t100\t.\tA\tG\t.\t.\t.\tGT:AD\t0/0:.\t./.:3,4\t0/1:.\n"},
      {"no format data", [](VCFRecord&) {}, {"S1", "S2"}, "1\t100\t.\tA\tG\t.\t.\t.\tGT\t./.\t./.\n"},
      {"keys of unwritten samples count",
       [](VCFRecord& r) {
         r.addFormatInt("other", "DP", 5);
         r.addFormatFloat("S1", "AB", 0.333);
       },
       {"S1"}, "1\t100\t.\tA\tG\t.\t.\t.\tAB:DP\t0.33:.\n"},
      {"sample entry with no keys",
       [](VCFRecord& r) {
         r.format["S1"];
         r.addFormatSize("S2", "DP", 8);
       },
       {"S1", "S2"}, "1\t100\t.\tA\tG\t.\t.\t.\tDP\t./.\t8\n"},
  };
  for (const auto& c : cases) {
    VCFRecord r = baseRecord();
    c.fill(r);
    EXPECT_EQ(text(r, c.samples), c.line) << c.name;
  }
}

// glibc writes a NaN with its sign bit set as "-nan"; output must not depend on it.
TEST(VCFRecord, NanPrintsTheSameWhateverItsSign) {
  const double negNan = -std::numeric_limits<double>::quiet_NaN();
  const double posNan = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(std::signbit(negNan));
  VCFRecord r = baseRecord();
  r.addInfoFloat("A", negNan);
  r.addInfoFloat("A", posNan);
  r.addInfof("B", "%.3f|%6.1f|%-6.1f|", negNan, negNan, negNan);
  r.addInfof("C", "x-nanometre");  // not a conversion: untouched
  r.addInfoFloat("D", -INFINITY);
  r.addFormatFloat("S", "F", negNan);
  r.qual = negNan;
  EXPECT_EQ(text(r, {"S"}), "1\t100\t.\tA\tG\t.\t.\tA=nan,nan;B=nan|   nan|nan   |;C=x-nanometre;D=-inf\tF\tnan\n");
}

TEST(VCFRecord, LongValuesAndClear) {
  VCFRecord r = baseRecord();
  std::string big(200, 'x');
  r.addInfof("L", "%s:%d", big.c_str(), 7);
  EXPECT_EQ(r.info["L"][0], big + ":7");

  r.id = "x";
  r.end = 5;
  r.qual = 1;
  r.filter.insert("F");
  r.addFormatInt("S", "DP", 1);
  const char* refBases = r.ref.bases;
  r.clear();
  EXPECT_TRUE(r.alt.empty() && r.chrom.empty() && r.id.empty() && r.filter.empty() && r.info.empty() &&
              r.format.empty());
  EXPECT_EQ(r.pos, 0);
  EXPECT_EQ(r.end, 0);
  EXPECT_TRUE(std::isnan(r.qual));
  EXPECT_EQ(r.ref.bases, refBases);  // REF is the filler's to set
}

TEST(Allele, SymbolicCodesAndText) {
  EXPECT_EQ(*lookupSymbolicAllele("<*:DEL>", 7), 4);
  EXPECT_EQ(*lookupSymbolicAllele("<NON_REF>", 9), 14);
  EXPECT_EQ(*lookupSymbolicAllele("<NON_REF>x", 9), 14);  // only the given length counts
  EXPECT_EQ(*lookupSymbolicAllele("<NON_REFS>", 10), 0);
  EXPECT_EQ(*lookupSymbolicAllele("<*:DEL", 6), 0);
  EXPECT_EQ(alleleToString(NON_REF_ALLELE), "<NON_REF>");
  EXPECT_EQ(alleleToString(Allele{lookupSymbolicAllele("<*:DEL>", 7), 1}), "<*:DEL>");
  EXPECT_EQ(alleleToString(SPANNING_DELETION_ALLELE), "*");
  EXPECT_EQ(alleleToString(Allele{"ACGT", 2}), "AC");
  EXPECT_EQ(alleleToString(EMPTY_ALLELE), "");
  EXPECT_EQ(NON_REF_ALLELE.length, 1);
  EXPECT_EQ(EMPTY_ALLELE.length, 0);
  EXPECT_EQ(Allele{}.isRef, 0);
  EXPECT_TRUE(EMPTY_VALUES.empty());
  EXPECT_TRUE(FormatKeyLess()("GT", "AD"));
  EXPECT_FALSE(FormatKeyLess()("AD", "GT"));
  EXPECT_FALSE(FormatKeyLess()("GT", "GT"));
  EXPECT_TRUE(FormatKeyLess()("AD", "DP"));
}

// Copies an input line into a record and writes it back.
std::string roundTrip(const std::string& line, const VCFHeader& header, VCFRecord* out = nullptr) {
  std::string buf = line;
  VCFCacheEvent e;
  EXPECT_EQ(e.parse(buf.data()), 0) << line;
  VCFRecord local;
  VCFRecord& r = out ? *out : local;
  copyVCFRecord(e, header, r);
  std::string s;
  r.appendText(s, header.samples);
  s.pop_back();
  return s;
}

TEST(CopyVCFRecord, WritesBackWhatItRead) {
  VCFHeader h;
  h.samples = {"S1", "S2"};
  const struct {
    const char* in;
    const char* out;  // null: the same text
  } cases[] = {
      {"1\t100\trs1\tA\tG,T\t50.00\tPASS\tAC=1,2;DB;DP=10\tGT:AD\t0/1:3,4\t1/1:0,9", nullptr},
      {"1\t100\t.\tA\t<NON_REF>\t.\t.\t.\tGT\t0/0\t./.", nullptr},
      {"2\t5\t.\tACGT\t<*:DEL>,<DEL>,<DUP:TANDEM>,<CNV>\t3.50\tq10;LowQual\tEND=400;SVTYPE=DEL\tGT\t0/1\t1/2",
       "2\t5\t.\tACGT\t<*:DEL>,<DEL>,<DUP:TANDEM>,<CNV>\t3.50\tLowQual;q10\tEND=400;SVTYPE=DEL\tGT\t0/1\t1/2"},
      // "." values are not stored; the first missing key writes "./.".
      {"1\t100\t.\tA\tG\t.\t.\t.\tGT:AD:DP\t.:.:7\t0/1:.:.", "1\t100\t.\tA\tG\t.\t.\t.\tGT:DP\t./.:7\t0/1:."},
      // A sample column shorter than FORMAT: the missing values are missing.
      {"1\t100\t.\tA\tG\t.\t.\t.\tGT:AD:DP\t0/1:3,4\t0/0:5,0:5", "1\t100\t.\tA\tG\t.\t.\t.\tGT:AD:DP\t0/1:3,4:.\t0/0:5,0:5"},
      // Columns beyond the header's samples are ignored; a missing one is "./.".
      {"1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\t0/0", "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1"},
      {"1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1", "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\t./."},
      // Empty values survive splitting; empty ALT items are not alleles.
      {"1\t100\t.\tA\tG,,T\t.\t.\tX=a,,b;Y=\tGT\t0/1\t0/1", "1\t100\t.\tA\tG,T\t.\t.\tX=a,,b;Y=\tGT\t0/1\t0/1"},
      // A repeated INFO key keeps its last values.
      {"1\t100\t.\tA\tG\t.\t.\tX=1;X=2,3\tGT\t0/1\t0/1", "1\t100\t.\tA\tG\t.\t.\tX=2,3\tGT\t0/1\t0/1"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip(c.in, h), c.out ? c.out : c.in);

  // One record filled again and again (it keeps its maps' entries) holds what
  // a fresh fill holds, whatever came before: keys that come and go, flags,
  // samples with and without values, values added after a fill.
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.in);
  lines.push_back("1\t7\t.\tA\tG\t.\t.\tDB;X=1\tGT:AD\t.:.\t0/1:2,3");
  lines.push_back("1\t8\t.\tA\tG\t.\t.\tX;DB=4\tAD:GT\t1,2:0/1\t.");
  VCFRecord reused;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      VCFRecord fresh;
      const std::string want = roundTrip(line, h, &fresh);
      EXPECT_EQ(roundTrip(line, h, &reused), want);
      EXPECT_EQ(reused.info, fresh.info);
      EXPECT_EQ(reused.format, fresh.format);
      EXPECT_EQ(reused.filter, fresh.filter);
      EXPECT_EQ(reused.id, fresh.id);
      reused.addInfof("ADDED", "%d", 1);
      reused.addFormatf("S3", "GT", "%s", "0/1");
    }
    std::reverse(lines.begin(), lines.end());
  }

  // A sample named twice: the second column adds to the first one's keys,
  // in a fresh record and in a reused one.
  VCFHeader twice;
  twice.samples = {"S1", "S1"};
  const std::map<std::string, VCFRecord::Values> both = {{"AD", {"3", "4"}}, {"DP", {"7"}}, {"GT", {"1/1"}}};
  VCFRecord once;
  for (VCFRecord* r : {&once, &reused}) {
    roundTrip("1\t100\t.\tA\tG\t.\t.\t.\tGT:AD:DP\t0/1:3,4:7\t1/1:.:.", twice, r);
    EXPECT_EQ(r->format.at("S1"), both);
  }
}

TEST(CopyVCFRecord, FieldsAndViews) {
  VCFHeader h;
  h.samples = {"S"};
  std::string line = "chr3\t1000\trs9\tAC\t<NON_REF>,<INV>\t.\tPASS\t.\tGT\t0|1";
  VCFCacheEvent e;
  ASSERT_EQ(e.parse(line.data()), 0);
  VCFRecord r;
  copyVCFRecord(e, h, r);
  EXPECT_EQ(r.chrom, "chr3");
  EXPECT_EQ(r.pos, 999);
  EXPECT_EQ(r.end, 1001);
  EXPECT_EQ(r.id, "rs9");
  EXPECT_EQ(r.ref.bases, e.column(VCFCacheEvent::kRef));  // a view into the line
  EXPECT_EQ(r.ref.length, 2);
  ASSERT_EQ(r.alt.size(), 2u);
  EXPECT_EQ(r.alt[0].length, 1);
  EXPECT_EQ(r.alt[0].bases[0], 14);
  EXPECT_EQ(alleleToString(r.alt[1]), "<INV>");
  EXPECT_TRUE(std::isnan(r.qual));
  EXPECT_EQ(r.filter, std::set<std::string>{"PASS"});
  EXPECT_TRUE(r.info.empty());
  EXPECT_EQ(r.format["S"]["GT"], std::vector<std::string>{"0|1"});
}

// What copyVCFRecord's INFO and FORMAT maps hold, built the plain way from
// the same line: every pair in order, the last one of a key winning.
struct PlainFill {
  std::map<std::string, VCFRecord::Values> info;
  std::map<std::string, std::map<std::string, VCFRecord::Values>> format;
};

VCFRecord::Values plainSplit(const char* p, int n) {
  VCFRecord::Values out(1);
  for (int i = 0; i < n; ++i) {
    if (p[i] == ',')
      out.emplace_back();
    else
      out.back() += p[i];
  }
  return out;
}

PlainFill plainFill(const VCFCacheEvent& e, const Samples& samples) {
  PlainFill f;
  for (VCFFieldIterator it(&e, -1); it.state >= 0; it.next()) {
    const std::string key(it.key, it.keyLength);
    if (key != ".") f.info[key] = it.value ? plainSplit(it.value, it.valueLength) : VCFRecord::Values();
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    for (VCFFieldIterator it(&e, static_cast<int>(i)); it.state >= 0; it.next()) {
      const std::string value(it.value, it.valueLength);
      if (value.empty() || value == ".") continue;
      f.format[samples[i]][std::string(it.key, it.keyLength)] = plainSplit(it.value, it.valueLength);
    }
  }
  return f;
}

// Random lines whose keys come and go, repeat, change order and miss values,
// filled into one reused record and into fresh ones.
TEST(CopyVCFRecord, ReusedRecordMatchesAPlainFill) {
  const char* const infoKeys[] = {"AB", "A", "DP", "B", "X", "TLOD", "AS_SB_TABLE_LONGER_THAN_SSO", ".", "", "K,2"};
  const char* const infoValues[] = {"1", "2,3", "", ",", "0.5,.,x", "[1,2]|[3,4]", "a_value_longer_than_sso,b",
                                    "a=b,c", "1,2,3,4,5,6", ",,,,"};
  const char* const formatKeys[] = {"GT", "AD", "DP", "AF", "F1R2", "X", "", "K,2"};
  const char* const sampleValues[] = {"0/1", "3,4", ".", "", "7", "0.25", "1,2,3", "a_value_longer_than_sso",
                                      "0,1,2,3,4"};
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto pickOf = [&](const auto& table) { return table[pick(static_cast<int>(std::size(table)))]; };
  VCFHeader headers[2];
  headers[0].samples = {"S1", "S2"};
  headers[1].samples = {"S2", "S2", "S1"};  // a name given twice
  VCFRecord reused[2];
  for (int round = 0; round < 3000; ++round) {
    const int which = pick(2);
    const VCFHeader& h = headers[which];
    std::string line = "1\t100\t.\tA\tG\t.\t.\t";
    const int nInfo = pick(6);
    for (int k = 0; k < nInfo; ++k) {
      if (k) line += ';';
      line += infoKeys[pick(10)];
      if (pick(4)) line += std::string("=") + pickOf(infoValues);
    }
    if (nInfo == 0) line += pick(2) ? "." : "";
    if (pick(8) == 0) line.insert(line.rfind('\t') + 1, ";");  // a leading separator
    line += '\t';
    const int nFormat = 1 + pick(5);
    for (int k = 0; k < nFormat; ++k) line += std::string(k ? ":" : "") + formatKeys[pick(8)];
    const int columns = pick(static_cast<int>(h.samples.size()) + 2);
    for (int c = 0; c < columns; ++c) {
      line += '\t';
      const int nValues = pick(nFormat + 1);
      for (int k = 0; k < nValues; ++k) line += std::string(k ? ":" : "") + pickOf(sampleValues);
    }
    SCOPED_TRACE(line);
    std::string buf = line;
    VCFCacheEvent e;
    ASSERT_EQ(e.parse(buf.data()), 0);
    const PlainFill want = plainFill(e, h.samples);
    VCFRecord fresh;
    for (VCFRecord* r : {&fresh, &reused[which]}) {
      copyVCFRecord(e, h, *r);
      ASSERT_EQ(r->info, want.info);
      ASSERT_EQ(r->format, want.format);
    }
    // Entries added after a fill go with the next one.
    if (pick(4) == 0) reused[which].addInfof("ADDED", "%d", round);
    if (pick(4) == 0) reused[which].addFormatf("S3", "GT", "%s", "0/1");
  }
}

TEST(VCFRecord, WriteGoesThroughTheHandle) {
  vcftest::ScratchDir dir;
  std::string path = dir.file("r.vcf");
  std::unique_ptr<IOHandle> h(openIOHandle(path.c_str(), "w"));
  ASSERT_TRUE(h);
  VCFRecord r = baseRecord();
  r.qual = 12.5;
  r.write(h.get(), {});
  r.pos = 199;
  r.write(h.get(), {"S"});
  ASSERT_EQ(h->close(), 0);
  EXPECT_EQ(vcftest::readFile(path), "1\t100\t.\tA\tG\t12.50\t.\t.\n1\t200\t.\tA\tG\t12.50\t.\t.\tGT\t./.\n");
}

}  // namespace
