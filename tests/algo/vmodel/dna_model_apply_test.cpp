/*
 * Covers the steps around model prediction that turn text into numbers or files. Feature texts run
 * from a VCF line through features() and encoded() into category codes, including a second
 * encoding after mirrorRecord. Model files are written by writeModelFile and read back by
 * readModelFile, and once by command-line tools to pin the format. NumericFieldReader checks its
 * field names against the header when it is built, printing them to standard output, which is why
 * the tests capture that stream. Its fromLine and fromRecord are then compared on the same lines,
 * where they differ for texts that are not plain numbers.
 */
#include "algo/vmodel/dna_model_apply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vcalgo/model_file.h"
#include "tests/algo/vmodel/feature_test_util.h"
#include "base/exception.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

using namespace DNAModelData;

namespace {

// The encoded features of a one-sample line with these columns.
VariantFeatureRecord encodedLine(const std::string& ref, const std::string& alt, const std::string& info) {
  return encoded(features(line(ref, alt, info)));
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh directory for the test's files, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/vmodel_test_XXXXXX";
    dir_ = mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf " + dir_).c_str()); }
  // An empty name yields the directory itself with a trailing slash, which the Failures test uses
  // as a path that cannot be created as a file.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

}  // namespace

TEST(FeatureEncoders, Encoder) {
  // A code is the position in the list, so the repeated "x" leaves a gap and "z" stays 3. The
  // index holds three distinct values, which makes the code for unknown values 3 too, while
  // categories() keeps all four entries. An empty list encodes anything as 0.
  const Encoder<std::string> e({"x", "y", "x", "z"});
  EXPECT_EQ(e.encode("x"), 0);  // the first occurrence
  EXPECT_EQ(e.encode("y"), 1);
  EXPECT_EQ(e.encode("z"), 3);
  EXPECT_EQ(e.encode("w"), 3);  // other: the number of index entries
  EXPECT_EQ(e.categories().size(), 4u);
  const Encoder<bool> b({false, true});
  EXPECT_EQ(b.encode(false), 0);
  EXPECT_EQ(b.encode(true), 1);
  EXPECT_EQ(Encoder<std::string>({}).encode(""), 0);
}

// Models are trained on these codes, so a changed list length or order would shift the meaning of
// stored models.
TEST(FeatureEncoders, CategoryLists) {
  const SNPEncoders snp;
  const INDELEncoders indel;
  EXPECT_EQ(snp.ALT.categories().size(), 16u);
  EXPECT_EQ(snp.REF_ALT.categories().size(), 36u);
  EXPECT_EQ(indel.REF.categories().size(), 65u);
  EXPECT_EQ(indel.RU.categories().size(), 89u);
  // A value that is not listed gets the list's size: "ACA" gives 65 for the 65 REF entries and
  // "AA" gives 89 for the 89 repeat units. "multi" is a listed category of its own, one below
  // that. The lists differ, as "ACA" is a known repeat unit with code 17.
  const struct {
    const Encoder<std::string>* encoder;
    const char* value;
    int code;
  } cases[] = {
      {&indel.REF, "A", 0},        {&indel.REF, "AC", 4},     {&indel.REF, "C", 16},   {&indel.REF, "T", 48},
      {&indel.REF, "TTG", 63},     {&indel.REF, "multi", 64}, {&indel.REF, "ACA", 65}, {&indel.ALT, "AA", 65},
      {&indel.RU, "", 0},          {&indel.RU, "10", 1},      {&indel.RU, "4", 6},     {&indel.RU, "A", 12},
      {&indel.RU, "TTG", 87},      {&indel.RU, "multi", 88},  {&indel.RU, "AA", 89},   {&indel.RU, "ACA", 17},
      {&snp.REF_ALT, "T_G,C", 35}, {&snp.ALT, "T,G", 15},     {&snp.AC, "3", 3},       {&snp.AC_MLEAF, "2_[1.0]", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoder->encode(c.value), c.code) << c.value;
}

TEST(FeatureEncoders, Examples) {
  VariantFeatureRecord r = encodedLine("A", "C", "AC=1;MLEAF=0.5");
  EXPECT_EQ(r.acCode, 1);
  EXPECT_EQ(r.refCode, 0);
  EXPECT_EQ(r.altCode, 4);
  EXPECT_EQ(r.refAltText, "A_C");
  EXPECT_EQ(r.refAltCode, 0);
  // The interaction text joins the AC text and the MLEAF class with an underscore.
  EXPECT_EQ(r.acMleafText, "1_[0.5]");
  EXPECT_EQ(r.acMleafCode, 1);
  EXPECT_EQ(r.dbCode, 0);

  r = encodedLine("C", "A,G", "AC=1,1;MLEAF=0.5,0.5;DB");
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.refCode, 1);
  EXPECT_EQ(r.altCode, 2);
  EXPECT_EQ(r.refAltCode, 10);
  EXPECT_EQ(r.acCode, 0);
  EXPECT_EQ(r.acMleafCode, 0);
  EXPECT_EQ(r.dbCode, 1);

  // An unlisted base "N" takes code 4, after the four bases. Without AC the text is empty and
  // unlisted as well, and the missing MLEAF falls back to "[0.5, 0.5]", so the combined text
  // starts with the underscore.
  r = encodedLine("N", "A", "DP=1");
  EXPECT_EQ(r.refCode, 4);
  EXPECT_EQ(r.acCode, 3);
  EXPECT_EQ(r.acMleafText, "_[0.5, 0.5]");
  EXPECT_EQ(r.acMleafCode, 4);

  // A long unit is coded by its length: seven letters give 9, three after the category "4" at 6.
  // Eighteen letters fall into "multi". No RU at all is the empty category 0, and lower case is
  // not recognised.
  const struct {
    const char* ru;
    int code;
  } units[] = {{"RU=AC", 16}, {"RU=ACGTACG", 9}, {"RU=ACGTACGTACGTACGTAC", 88}, {"DP=1", 0}, {"RU=acg", 89}};
  for (const auto& u : units) EXPECT_EQ(encodedLine("A", "AT", u.ru).ruCode, u.code) << u.ru;
  r = encodedLine("A", "AT", "RU=AC");
  // The share of a base is (count + 0.25) / (length + 1). For "AC" that is 1.25 / 3 for A and C
  // and 0.25 / 3 for G and T; an empty unit gives 0.25 for all four.
  EXPECT_EQ(r.RU_A_r, 1.25 / 3);
  EXPECT_EQ(r.RU_C_r, 1.25 / 3);
  EXPECT_EQ(r.RU_G_r, 0.25 / 3);
  EXPECT_EQ(r.RU_T_r, 0.25 / 3);
  r = encodedLine("A", "AT", "DP=1");
  for (double f : {r.RU_A_r, r.RU_C_r, r.RU_G_r, r.RU_T_r}) EXPECT_EQ(f, 0.25);

  // Four letters are too long for a category of their own, so "ACGT" becomes "multi" at 64, while
  // the unlisted "AA" below gets 65.
  r = encodedLine("ACGT", "AT", "DP=1");
  EXPECT_EQ(r.refCode, 64);
  EXPECT_EQ(r.altCode, 12);
  EXPECT_EQ(encodedLine("A", "AA", "DP=1").altCode, 65);
  EXPECT_EQ(encodedLine("A", "AT,ATT", "DP=1").altCode, 64);  // "AT,ATT": multi

  // Encoding, mirroring and encoding again keep the repeat-unit features.
  r = encodedLine("AT", "A,ATT", "RU=TTA");
  // mirrorRecord works on type 2 alone, so the rest of the test depends on this.
  ASSERT_EQ(r.type, 2);
  const VariantFeatureRecord before = r;
  ASSERT_TRUE(mirrorRecord(r));
  // ruText still holds the unit itself and not its category, so the second encoding starts from
  // the same text and must give the same code and shares.
  r = encoded(r);
  EXPECT_EQ(r.ruCode, before.ruCode);
  EXPECT_EQ(r.ruCode, 85);
  EXPECT_EQ(r.RU_T_r, before.RU_T_r);
  EXPECT_EQ(r.RU_A_r, before.RU_A_r);
  EXPECT_EQ(r.ruText, "TTA");
}

TEST(ModelFile, RoundTripThroughTheReader) {
  TempDir dir;
  const std::string json = R"({"model_ID":"abc","SNP_model":"tree\n","INDEL_features":["QUAL","RU"]})";
  // A header without a final newline gets one, since the payload must start on a line of its own.
  // An empty header adds no line.
  const struct {
    std::string header;
    std::string readBack;
  } headers[] = {{"", ""}, {"#m", "#m\n"}, {"#m\n", "#m\n"}, {"#a\n#b", "#a\n#b\n"}};
  for (const auto& h : headers) {
    for (const std::string& payload : {json, std::string(), std::string(5000, 'x') + json}) {
      const std::string path = dir.path("m.model");
      ASSERT_TRUE(writeModelFile(path, h.header, payload));
      const std::string text = readAll(path);
      ASSERT_EQ(text.compare(0, h.readBack.size(), h.readBack), 0);
      // Payload lines of 64 characters, every one ended by a newline.
      const std::string body = text.substr(h.readBack.size());
      ASSERT_FALSE(body.empty());
      // A payload line starting with "#" would be taken for part of the header.
      EXPECT_NE(body[0], '#');
      EXPECT_EQ(body.back(), '\n');
      // at is the start of a line and next its newline. Lines before the last must be exactly 64
      // long; the last may be shorter.
      for (size_t at = 0, next; at < body.size(); at = next + 1) {
        next = body.find('\n', at);
        EXPECT_LE(next - at, 64u);
        if (next + 1 < body.size()) {
          EXPECT_EQ(next - at, 64u);
        }
      }
      // An empty payload still compresses to a few bytes, so the file has one payload line and
      // reads back as empty instead of failing.
      if (payload.empty()) {
        EXPECT_EQ(body.find('\n'), body.size() - 1);  // one line
      }
      std::string header, read = "replaced";  // the reader appends to header
      ASSERT_TRUE(readModelFile(path, header, read));
      EXPECT_EQ(header, h.readBack);
      EXPECT_EQ(read, payload);
    }
  }
}

// Pins the format independently of the project's reader: dropping the "#" lines, decoding base64
// and inflating with zlib must give the JSON byte for byte. Without the tools the test is skipped.
TEST(ModelFile, PayloadForOtherTools) {
  if (std::system("command -v base64 >/dev/null && /usr/bin/python3 -c 'import zlib' 2>/dev/null") != 0)
    GTEST_SKIP() << "no base64 or python3";
  TempDir dir;
  const std::string json = R"({"model_ID":"","algo_name":"Germlane","SNP_model":")" + std::string(300, 'q') + "\"}";
  ASSERT_TRUE(writeModelFile(dir.path("m.model"), "#header\n", json));
  const std::string command =
      "grep -v '^#' " + dir.path("m.model") + " | base64 -d | /usr/bin/python3 -c " +
      "'import sys, zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))' > " + dir.path("out.json");
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readAll(dir.path("out.json")), json);
}

TEST(ModelFile, Failures) {
  TempDir dir;
  // The failures hit different steps: a parent directory that does not exist, a path that is a
  // directory, and /dev/full, which opens normally but refuses the data with "No space left on
  // device".
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.path("missing/m.model"),
       "Failed to create model file " + dir.path("missing/m.model") + ": No such file or directory\n"},
      {dir.path(""), "Failed to create model file " + dir.path("") + ": Is a directory\n"},
      {"/dev/full", "Failed to write to model file /dev/full: No space left on device\n"},
  };
  for (const auto& c : cases) {
    // writeModelFile does not throw here; it returns false and reports the reason on standard
    // error, so both are checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeModelFile(c.path, "#h\n", "{}"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // Nothing half-written is left behind.
  struct stat st;
  EXPECT_NE(stat(dir.path("missing").c_str(), &st), 0);
  // ls -A also lists hidden names, so a leftover temporary file would be noticed.
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir.path("") + ")\"").c_str()), 0);
}

namespace {

// Declares fields the reader accepts, one number of type Integer or Float, beside ones it refuses:
// counts of 0, A, R or G and a String. DP exists as both INFO and FORMAT to show that the two are
// looked up separately.
VCFHeader readerHeader() {
  VCFHeader h;
  h.addInfo("DP", "1", "Integer", "\"Depth\"");
  h.addInfo("AF", "1", "Float", "\"Frequency\"");
  h.addInfo("AC", "A", "Integer", "\"Count\"");
  h.addInfo("DB", "0", "Flag", "\"dbSNP\"");
  h.addInfo("RU", "1", "String", "\"Unit\"");
  h.addFormat("GQ", "1", "Integer", "\"Quality\"");
  h.addFormat("DP", "1", "Integer", "\"Depth\"");
  h.addFormat("AD", "R", "Integer", "\"Depths\"");
  h.addFormat("PL", "G", "Integer", "\"Likelihoods\"");
  h.samples = {"S1", "S2"};
  return h;
}

std::string constructionError(const VCFHeader& h, std::vector<std::string> info, std::vector<std::string> format) {
  // The constructor prints the field names, so output is captured; the capture is ended after the
  // catch, so that it is released when the constructor throws too.
  testing::internal::CaptureStdout();
  std::string what;
  try {
    NumericFieldReader reader(h, info, format);
  } catch (const RuntimeError& e) {
    what = e.what();
  }
  testing::internal::GetCapturedStdout();
  return what;
}

}  // namespace

TEST(NumericFieldReader, RefusesFieldsThatAreNotOneNumber) {
  const VCFHeader h = readerHeader();
  // The count is checked before the type: DB is a Flag with Number 0 and is called an array,
  // whereas the Flag F with Number 1 gets as far as "Non-numeric". A repeat is refused within INFO
  // or within FORMAT, not across them.
  const struct {
    std::vector<std::string> info, format;
    const char* message;
  } cases[] = {
      {{"XX"}, {}, "Unknown info field XX"},
      {{"AC"}, {}, "Cannot handle array info field AC"},
      {{"DB"}, {}, "Cannot handle array info field DB"},  // a flag has Number 0
      {{"RU"}, {}, "Non-numeric info field RU"},
      {{"DP", "DP"}, {}, "Repeated info field DP"},
      {{}, {"YY"}, "Unknown genotype field YY"},
      {{}, {"AD"}, "Cannot handle array genotype field AD"},
      {{}, {"PL"}, "Cannot handle array genotype field PL"},
      {{"DP"}, {"GQ", "GQ"}, "Repeated genotype field GQ"},
  };
  for (const auto& c : cases) EXPECT_EQ(constructionError(h, c.info, c.format), c.message);
  VCFHeader flag;
  flag.addInfo("F", "1", "Flag", "\"x\"");
  EXPECT_EQ(constructionError(flag, {"F"}, {}), "Non-numeric info field F");

  testing::internal::CaptureStdout();
  NumericFieldReader reader(h, {"DP", "AF"}, {"GQ"});
  // One name per line, INFO before FORMAT, in the requested order.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DP\nAF\nGQ\n");
}

TEST(NumericFieldReader, Values) {
  const VCFHeader h = readerHeader();
  testing::internal::CaptureStdout();
  const NumericFieldReader reader(h, {"DP", "AF"}, {"GQ", "DP"});
  testing::internal::GetCapturedStdout();
  const double n = std::nan("");
  // The output holds the INFO values, then the FORMAT values sample by sample: 12, 0.5, then 30, 7
  // for S1 and 40, 8 for S2. fromLine takes a value when its whole text is a number, while a
  // parsed record takes the leading part: "0.5,0.5" is NaN against 0.5, "12abc" NaN against 12,
  // and "x" NaN against 0.
  const struct {
    std::string line;
    bool ok;
    std::vector<double> fromLine;
    std::vector<double> fromRecord;  // empty: as fromLine
  } cases[] = {
      {"c\t1\t.\tA\tC\t.\t.\tDP=12;DB;AF=0.5\tGT:GQ:DP\t0/1:30:7\t1/1:40:8", true, {12, 0.5, 30, 7, 40, 8}, {}},
      {"c\t1\t.\tA\tC\t.\t.\tDP=12;AF=0.5,0.5\tGT:GQ:DP\t0/1:30:7\t1/1:40:8",
       true,
       {12, n, 30, 7, 40, 8},
       {12, 0.5, 30, 7, 40, 8}},
      // Short sample columns leave NaN; extra values are ignored.
      {"c\t1\t.\tA\tC\t.\t.\tAF=1e3\tGT:GQ:DP\t0/1\t1/1:40:8:99", true, {n, 1000, n, n, 40, 8}, {}},
      // "." is missing; a text with a number in front counts only in a parsed record.
      {"c\t1\t.\tA\tC\t.\t.\tDP=.;AF=12abc\tGT:GQ:DP\t0/1:.:x\t1/1:5:.", true, {n, n, n, n, 5, n}, {n, 12, n, 0, 5, n}},
      // No sample columns, no INFO.
      {"c\t1\t.\tA\tC\t.\t.\t.", true, {n, n, n, n, n, n}, {}},
      // More sample columns than the header has samples.
      {"c\t1\t.\tA\tC\t.\t.\tDP=3\tGQ\t1\t2\t3", false, {3, n, 1, n, 2, n}, {}},
  };
  // NaN marks a missing value here and never equals itself, so comparing the vectors with == would
  // fail on matching results.
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
  };
  for (const auto& c : cases) {
    // parse takes a writable buffer, so it gets a copy of the table's constant text.
    std::string text = c.line;
    VCFCacheEvent e;
    ASSERT_EQ(e.parse(text.data()), 0);
    // The old contents must be gone after the call; an output that was appended to would have the
    // wrong length.
    std::vector<double> out = {1, 2};
    // With more sample columns than the header has samples, fromLine returns false but still fills
    // in the values of the known samples.
    EXPECT_EQ(reader.fromLine(e, out), c.ok) << c.line;
    EXPECT_TRUE(same(out, c.fromLine)) << c.line;
    VCFRecord record;
    copyVCFRecord(e, h, record);
    EXPECT_TRUE(reader.fromRecord(record, out));
    EXPECT_TRUE(same(out, c.fromRecord.empty() ? c.fromLine : c.fromRecord)) << c.line;
  }

  // A header without samples: INFO only.
  VCFHeader sitesOnly = h;
  sitesOnly.samples.clear();
  testing::internal::CaptureStdout();
  // GQ is accepted by the constructor but adds no column, because there are no samples to read it
  // for; the result is AF alone.
  const NumericFieldReader sites(sitesOnly, {"AF"}, {"GQ"});
  testing::internal::GetCapturedStdout();
  std::string text = "c\t1\t.\tA\tC\t.\t.\tAF=0.25";
  VCFCacheEvent e;
  ASSERT_EQ(e.parse(text.data()), 0);
  std::vector<double> out;
  EXPECT_TRUE(sites.fromLine(e, out));
  EXPECT_EQ(out, std::vector<double>{0.25});
}
