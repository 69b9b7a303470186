// TNcnv's het test against scipy's binomial test, the counting rules of a
// site, the het files written and read back, and the options and inputs of
// the algo without reads.
#include <gtest/gtest.h>
#include <getopt.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "algo/copynumber/het_site_count.h"
#include "algo/copynumber/tncnv.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/interval_list.h"
#include "test_paths.h"

namespace {

std::string hetData() { return QV_TESTS_DIR + "/e2e/data/cnv/het"; }

// Takes the counters in A, C, G, T, N order, so the last argument is the number of N reads. The
// tests below trace their expected pairs from these positions.
BaseCounts counts(int a, int c, int g, int t, int n) {
  BaseCounts b;
  b.n = {a, c, g, t, n};
  return b;
}

TEST(TncnvHetTest, AgreesWithScipyBinomtest) {
  // Per depth n: the largest minor count whose two-sided p-value is at or
  // below 0.05 and 0.01 (make_binomtest_refs.py).
  std::ifstream refs(QV_TEST_DATA + "/binomtest_refs.txt");
  // A missing reference file has to stop the test here, otherwise the loop would read nothing and
  // no split would be compared.
  ASSERT_TRUE(refs.good());
  std::string line;
  int rows = 0;
  while (std::getline(refs, line)) {
    // An empty line would not be skipped. It would parse as zeros and still add to the row count
    // checked at the end.
    if (line[0] == '#') continue;
    int n = 0, c05 = 0, c01 = 0;
    std::istringstream(line) >> n >> c05 >> c01;
    // Going from 0 to n puts the minor count on the alternate side first and on the reference side
    // after the middle. Both halves have to agree with the same table entry, because the test is
    // two-sided.
    for (int k = 0; k <= n; ++k) {
      const int minor = std::min(k, n - k);
      const BaseCounts b = counts(n - k, k, 0, 0, 0);
      // k = 0 (and k = n) are never het, whatever the p-value.
      for (auto [thresh, c] : {std::pair{0.05, c05}, std::pair{0.01, c01}}) {
        // The table gives the last minor count that is still significant, so het starts one above
        // it. The check against 0 matters at low depth: for n 4 and k 0 the two-sided p-value is
        // 0.125, above 0.05, and the p-value alone would call the site het.
        const bool het = minor > 0 && minor > c;
        // A minimum depth of 0 keeps the depth rule out of the comparison, so the small n of the
        // table are decided by the p-value and the k = 0 rule.
        const auto got = testNormalHet(b, 'A', 0, thresh);
        ASSERT_EQ(got, het ? std::pair(n - k, k) : std::pair(0, 0)) << "n " << n << " k " << k << " at " << thresh;
      }
    }
    ++rows;
  }
  // Guards against a truncated reference file, which would otherwise pass with fewer depths
  // compared.
  EXPECT_EQ(rows, 300);
}

TEST(TncnvHetTest, SiteRules) {
  struct Case {
    const char* what;
    BaseCounts normal;
    char ref;
    double pThresh;
    std::pair<int, int> het;
  };
  // Every het pair expected here is the reference counter, then A + C + G + T less that counter.
  // For reference N with 9 A, 8 C and 2 N that is 2 and 17 - 2 = 15. N reads help to reach the
  // depth, as in 7 + 7 + 1 = 15, but with a reference of A they appear in neither number. The pair
  // (0, 0) means not het.
  const Case cases[] = {
      {"k = 0 at pThresh 1", counts(40, 0, 0, 0, 0), 'A', 1.0, {0, 0}},
      {"k = 0 at pThresh 0", counts(40, 0, 0, 0, 0), 'A', 0.0, {0, 0}},
      {"pThresh 0 takes any k above 0", counts(39, 1, 0, 0, 0), 'A', 0.0, {39, 1}},
      {"the same site at 0.05", counts(39, 1, 0, 0, 0), 'A', 0.05, {0, 0}},
      {"a plain het site", counts(0, 10, 0, 8, 0), 'T', 0.05, {8, 10}},
      {"reference N: its counter is the reference count", counts(9, 8, 0, 0, 2), 'N', 0.05, {2, 15}},
      {"an IUPAC reference counts as N", counts(9, 8, 0, 0, 2), 'R', 0.05, {2, 15}},
      {"lower-case reference", counts(9, 8, 0, 0, 0), 'c', 0.05, {8, 9}},
      {"14 reads: too few", counts(7, 7, 0, 0, 0), 'A', 0.05, {0, 0}},
      {"N reads count toward the depth", counts(7, 7, 0, 0, 1), 'A', 0.05, {7, 7}},
      {"N outnumbers A + C + G + T: not het, no error", counts(5, 3, 0, 0, 20), 'A', 0.05, {0, 0}},
      {"N largest but A + C + G + T larger", counts(6, 6, 0, 0, 8), 'A', 0.05, {6, 6}},
      {"third allele: reference plus all others", counts(10, 6, 6, 0, 0), 'A', 0.05, {10, 12}},
  };
  for (const Case& c : cases) EXPECT_EQ(testNormalHet(c.normal, c.ref, 15, c.pThresh), c.het) << c.what;

  // The tumour at a normal het site: its depth (N included) against 15.
  EXPECT_EQ(tumorSiteCounts(counts(8, 6, 0, 0, 0), 'A', 15), std::pair(0, 0));
  // One N read lifts the depth from 14 to 15, which is enough, and the pair still leaves that read
  // out.
  EXPECT_EQ(tumorSiteCounts(counts(8, 6, 0, 0, 1), 'A', 15), std::pair(8, 6));
  // Fifteen N reads meet the depth, yet none of them is a reference or another base. The result
  // equals that of a site that is too shallow, so the pair alone does not tell the two apart.
  EXPECT_EQ(tumorSiteCounts(counts(0, 0, 0, 0, 15), 'A', 15), std::pair(0, 0));
}

TEST(TncnvHetTest, TwoNonReferenceAlleles) {
  struct Case {
    const char* what;
    BaseCounts normal;
    char ref;
    char recorded;
  };
  // The recorded base changes when at least two other bases are strictly above the reference
  // counter, and then becomes the largest of them. With G 5 as reference, C 9 and T 5, only C is
  // above it, so G stays. Reference N is the exception: A 9 and C 8 both exceed its 2, and it is
  // still kept.
  const Case cases[] = {
      {"reference and one other", counts(10, 9, 0, 0, 0), 'A', 'A'},
      {"reference below one other only", counts(2, 9, 0, 0, 0), 'A', 'A'},
      {"C and G, reference A: the larger", counts(0, 9, 12, 0, 0), 'A', 'G'},
      {"a tie: the first in ACGT order", counts(0, 0, 8, 8, 0), 'c', 'G'},
      {"reference below three others: the largest", counts(1, 5, 7, 6, 0), 'A', 'G'},
      {"reference tied with the second", counts(0, 9, 5, 5, 0), 'G', 'G'},
      {"reference N keeps its counter", counts(9, 8, 0, 0, 2), 'N', 'N'},
  };
  for (const Case& c : cases) EXPECT_EQ(hetReferenceBase(c.normal, c.ref), c.recorded) << c.what;
  // Recorded by the larger allele, the pair reads as a het site, not a loss.
  const BaseCounts pair = counts(0, 9, 12, 0, 0);
  // Against reference A the same reads would give 0 and 21, which looks like a complete loss of
  // one allele. Against the recorded G they give 12 and 9, which passes the test at depth 21.
  EXPECT_EQ(testNormalHet(pair, hetReferenceBase(pair, 'A'), 15, 0.05), std::pair(12, 9));
}

TEST(TncnvHetTest, BaseClasses) {
  const auto& t = baseIndexTable();
  const std::string letters = "ACGTacgtNnR=*.Y";
  const int want[] = {0, 1, 2, 3, 0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4};
  // The cast keeps the index from going negative where char is signed.
  for (size_t i = 0; i < letters.size(); ++i) EXPECT_EQ(t[static_cast<uint8_t>(letters[i])], want[i]) << letters[i];
}

// Gives each test its own temporary directory, removed with its contents afterwards, so files of
// the same name in different tests cannot meet.
class TncnvFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the name has to be a writable array and not a
    // string literal.
    char name[] = "/tmp/tncnv_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { (void)system(("rm -rf " + dir_).c_str()); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the path is handed to a reader.
    std::ofstream(path) << text;
    return path;
  }
  // Returns the file as it stands, tabs and line ends included, so the expected strings fix the
  // exact format. A file that cannot be opened gives an empty string.
  static std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  std::string dir_;
};

TEST_F(TncnvFiles, WrittenFilesReadBack) {
  // Positions are 0-based in memory and 1-based in the file. 4294967294 is the largest one that
  // can be written, since adding 1 gives 4294967295, the top of the 32-bit range.
  const std::vector<HetSiteCount> sites = {{"c1", 0, 5, 6}, {"c1", 4294967294u, 0, 20}, {"c2", 99, 17, 0}};
  writeHetFile(dir_ + "/p_tumor.het", sites, false, "TNcnv", "Failed to create tumor pileup output file ");
  writeHetFile(dir_ + "/p_normal.het", sites, true, "TNcnv", "Failed to create normal pileup output file ");
  EXPECT_EQ(slurp(dir_ + "/p_tumor.het"), "c1\t1\t5\t6\nc1\t4294967295\t0\t20\nc2\t100\t17\t0\n");
  EXPECT_EQ(slurp(dir_ + "/p_normal.het"),
            "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nc1\t1\t5\t6\nc1\t4294967295\t0\t20\nc2\t100\t17\t0\n");
  // The tumor file has no header line and the normal file has one. The same reader must return
  // equal sites from both.
  EXPECT_EQ(readHetPileup(dir_ + "/p_tumor.het"), sites);
  EXPECT_EQ(readHetPileup(dir_ + "/p_normal.het"), sites);
  // Bases from the prefix, extra fields, comments, CRLF, no final newline,
  // counts up to INT32_MAX.
  const std::string odd =
      write("odd.het", "# note\nc1\t7\t3\t4\textra\r\nc1\t0x10\t2\t2147483647\r\nc1\t0100\t1\t2");
  // The position prefix selects the base: 0x10 is 16 and becomes 15, while 0100 is octal 64 and
  // becomes 63. The plain 7 becomes 6.
  const std::vector<HetSiteCount> want = {{"c1", 6, 3, 4}, {"c1", 15, 2, 2147483647}, {"c1", 63, 1, 2}};
  EXPECT_EQ(readHetPileup(odd), want);
  // Header only: no site.
  EXPECT_TRUE(readHetPileup(write("header.het", "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n")).empty());
  EXPECT_THROW(writeHetFile(dir_ + "/none/p_normal.het", sites, true, "TNcnv", "Failed to create normal pileup output file "),
               InvalidArgument);
}

TEST_F(TncnvFiles, BadPileupFiles) {
  struct Case {
    const char* text;
    std::string message;
  };
  // A message that begins with a comma is the part that follows the file path, and an @ stands for
  // the path itself, which is not known until the temporary directory exists.
  const Case cases[] = {
      {"c1\t5\t1\t2\n\nc1\t6\t1\t2\n", "Ill-formed tumor pileup file."},
      {"c1\t5\t1\n", "Ill-formed tumor pileup file."},
      {"c1\t5\t1\t2\nc1\t0\t1\t2\n", ", line 2: position out of range (1-based, 32-bit)"},
      {"c1\t4294967296\t1\t2\n", ", line 1: position out of range (1-based, 32-bit)"},
      {"c1\tx\t1\t2\n", ", line 1: position without digits"},
      {"c1\t5\t1\t2\r\nc1\t6\t1\r\n", "@, line 2: fewer than four tab-separated fields"},
      {"c1\t5\t2x\t1\n", ", line 1: REF_COUNT '2x' is not a whole number from 0 to 2147483647"},
      {"c1\t5\t1\t-5\n", ", line 1: ALT_COUNT '-5' is not"},
      {"c1\t5\tabc\t1\n", ", line 1: REF_COUNT 'abc' is not"},
      {"c1\t5\t4294967296\t1\n", ", line 1: REF_COUNT '4294967296' is not"},
      {"c1\t5\t2147483648\t1\n", ", line 1: REF_COUNT '2147483648' is not"},
      {"c1\t5\tnan\t1\n", ", line 1: REF_COUNT 'nan' is not"},
      {"c1\t5\t1\tinf\n", ", line 1: ALT_COUNT 'inf' is not"},
      {"c1\t5\t\t1\n", ", line 1: REF_COUNT '' is not"},
      {"c1\t5\t1\t1e3\n", ", line 1: ALT_COUNT '1e3' is not"},
      {"c1\t5\t 1\t1\n", ", line 1: REF_COUNT ' 1' is not"},
      {"c1\t5\t1\t1\nc1\t6\t1\t", ", line 2: ALT_COUNT '' is not"},
      {"c1\t5\t1\t1\nc9\t6\t1\t1\n", ", line 2: contig 'c9' is not in the reference"},
      // Out of reference order, or repeated: the sites would be counted into
      // the wrong segments.
      {"c1\t5\t1\t1\nc1\t7\t1\t1\nc1\t6\t1\t1\n",
       ", line 3: site c1:6 comes after c1:7 (sites must be in reference order)"},
      {"c1\t5\t1\t1\nc1\t5\t2\t2\n", ", line 2: site c1:5 is repeated"},
      {"c1\t5\t1\t1\nc1\t0x5\t2\t2\n", ", line 2: site c1:5 is repeated"},
      {"c2\t5\t1\t1\nc1\t9\t1\t1\n", ", line 2: site c1:9 comes after c2:5"},
      {"c1\t5\t1\t1\nc2\t1\t1\t1\nc1\t9\t1\t1\n", ", line 3: site c1:9 comes after c2:1"},
  };
  // The ranks supply both the set of known contigs, which makes c9 an error, and their order,
  // which makes c1 after c2 one.
  const ContigRanks reference{{"c1", 0}, {"c2", 1}};
  for (const Case& c : cases) {
    const std::string path = write("bad.het", c.text);
    try {
      readHetPileup(path, &reference);
      ADD_FAILURE() << "no error: " << c.text;
    } catch (const RuntimeError& e) {
      const std::string what = e.what();
      std::string message = c.message;
      if (message.find('@') != std::string::npos) message.replace(message.find('@'), 1, path);
      EXPECT_NE(what.find(message), std::string::npos) << what;
      // For these messages the path is checked separately, so an error that gives the line but not
      // the file still fails the test.
      if (c.message[0] == ',') {
        EXPECT_NE(what.find(path), std::string::npos) << what;
      }
    }
  }
  // Without the reference's contigs, a contig met again after another is out
  // of order too.
  try {
    readHetPileup(write("back.het", "c2\t5\t1\t1\nc1\t1\t1\t1\nc2\t9\t1\t1\n"));
    ADD_FAILURE() << "a contig met twice";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("back.het, line 3: site c2:9 comes after c1:1"), std::string::npos) << e.what();
  }
  try {
    readHetPileup(dir_ + "/missing.het");
    ADD_FAILURE();
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open tumor pileup file. " + dir_ + "/missing.het: No such file or directory");
  }
  try {
    // On Linux a directory can be opened for reading and the failure shows at the first read. A
    // reader that checked the open alone would take it for a file without sites.
    readHetPileup(dir_);
    ADD_FAILURE() << "a directory read as an empty file";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open tumor pileup file. " + dir_ + ": Is a directory");
  }
}

// TNcnv without reads over the hand fixture (tn.tsv has columns T, X, T).
class TncnvInputs : public TncnvFiles {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because write() below needs dir_.
    TncnvFiles::SetUp();
    reference_ = std::make_unique<FAHandle>((hetData() + "/ref.fa").c_str());
    intervals_.load((hetData() + "/targets.bed").c_str());
    // The context holds plain pointers to members of the fixture, which therefore have to outlive
    // any algo built from it. Tests may set them to null to reach the checks for missing inputs.
    ctx_.reference = reference_.get();
    ctx_.intervals = &intervals_;
    tumorHet_ = write("in_tumor.het", "h1\t121\t12\t5\nh2\t101\t5\t20\n");
  }
  // Builds the algo as from a command line. The argv entries point into the strings of words, so
  // the program name is inserted before the pointers are taken and the vector is left alone
  // afterwards.
  std::unique_ptr<TNcnv> build(std::vector<std::string> words) {
    words.insert(words.begin(), "TNcnv");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // getopt keeps its place in a global variable. Setting it to 0 makes glibc start afresh, which
    // is needed because one test parses many argument lists in turn.
    optind = 0;
    testing::internal::CaptureStderr();
    std::unique_ptr<TNcnv> algo;
    try {
      algo = std::make_unique<TNcnv>(&ctx_, static_cast<int>(words.size()), argv.data());
    } catch (...) {
      // The capture has to end on this path too, since gtest allows one stderr capture at a time
      // and the next build would start another. The rethrow keeps the exception's type for
      // error().
      testing::internal::GetCapturedStderr();
      throw;
    }
    testing::internal::GetCapturedStderr();
    return algo;
  }
  // The message of the construction or init, "" when neither throws.
  std::string error(std::vector<std::string> words, bool init = true) {
    try {
      std::unique_ptr<TNcnv> algo = build(std::move(words));
      // With init false the message can come from the constructor alone, which separates the
      // option checks from those made when the inputs are matched.
      if (init) algo->init();
    } catch (const Exception& e) {
      return e.what();
    }
    return "";
  }
  // A full valid argument list. The extra words go before the output path, so a later option is
  // still parsed as one, while a bare word takes the place of the output and leaves the real path
  // as the surplus argument.
  std::vector<std::string> args(std::vector<std::string> extra = {}) {
    std::vector<std::string> w = {"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", hetData() + "/tn.tsv",
                                  "--cnv", hetData() + "/cnv.seg", "--tumor_het", tumorHet_};
    w.insert(w.end(), extra.begin(), extra.end());
    w.push_back(dir_ + "/out");
    return w;
  }
  std::unique_ptr<FAHandle> reference_;
  IntervalList intervals_;
  AlgoContext ctx_;
  std::string tumorHet_;
};

TEST_F(TncnvInputs, OptionsAndChecksInOrder) {
  const std::string tn = hetData() + "/tn.tsv", cnv = hetData() + "/cnv.seg";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {args({"--pThresh", "1"}), ""},
      {args({"--pThresh", "0"}), ""},
      {args({"--pThresh", "1.5"}), "pThresh should be between 0 and 1."},
      {args({"--pThresh", "-0.1"}), "pThresh should be between 0 and 1."},
      // Numbers are read whole: no text read as 0, no NaN.
      {args({"--pThresh", "x"}), "Error: TNcnv: Invalid pThresh value x.\n"},
      {args({"--pThresh", "nan"}), "Error: TNcnv: pThresh value nan is out of range.\n"},
      {args({"--min_raw_reads", "15x"}), "Error: TNcnv: Invalid min_raw_reads value 15x.\n"},
      {args({"--min_base_qual", "256"}), "Error: TNcnv: min_base_qual value 256 is out of range [0, 255].\n"},
      {args({"--max_snp_iter", "0"}), "Maximum SNP segmentation iteration has to be positive."},
      {args({"--max_snp_iter", "1"}), ""},
      {args({"--min_snp_width", "0"}), "Minimum SNP segmentation width has to be positive."},
      {args({"--min_snp_width", "9"}), ""},
      {args({"--bogus", "1"}), "TNcnv: invalid option"},
      {{"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", tn, "--cnv", cnv}, "TNcnv: missing output file"},
      {args({"extra"}), "TNcnv: extra argument after output"},
      {{"--normal_sample", "N", "--tan_normal", tn, "--cnv", cnv, "o"},
       "TNcnv: required to specify tumor and normal sample name."},
      {{"--tumor_sample", "T", "--tan_normal", tn, "--cnv", cnv, "o"},
       "TNcnv: required to specify tumor and normal sample name."},
      {{"--tumor_sample", "T", "--normal_sample", "N", "--cnv", cnv, "o"},
       "TNcnv: missing tangent normal input file; give it with --tan_normal: the tangent-normalized coverage table "
       "that CNV writes (OUT.tn.tsv)"},
      {{"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", tn, "o"},
       "TNcnv: missing CNV variant call input file"},
      // The matrix is read while the options are parsed: before the checks.
      {{"--tan_normal", dir_ + "/none.tsv", "o"}, "Incorrect input target weights file."},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.words, false), c.error) << testing::PrintToString(c.words);
  ctx_.intervals = nullptr;
  EXPECT_EQ(error(args(), false), "TNcnv: missing interval list or bed file.");
  // The intervals are still null here, so getting the reference message shows that the reference
  // is checked first.
  ctx_.reference = nullptr;
  EXPECT_EQ(error(args(), false), "TNcnv: missing reference");
}

TEST_F(TncnvInputs, InitWithoutReads) {
  std::unique_ptr<TNcnv> algo = build(args());
  algo->init();
  // The later of the two tumour columns.
  ASSERT_NE(algo->cnvSegments(), nullptr);
  // The columns are T, X, T, and the values expected below are those of the last one, one per
  // target row.
  const double* v = algo->cnvSegments()->values();
  EXPECT_EQ(algo->cnvSegments()->probeCount(), 3);
  EXPECT_DOUBLE_EQ(v[0], 0.0);
  EXPECT_DOUBLE_EQ(v[1], -0.2);
  EXPECT_DOUBLE_EQ(v[2], -0.4);
  const std::vector<HetSiteCount> want = {{"h1", 120, 12, 5}, {"h2", 100, 5, 20}};
  EXPECT_EQ(algo->tumorHets(), want);
  EXPECT_TRUE(algo->normalHets().empty());
  ASSERT_NE(algo->contigTargets("h1"), nullptr);
  EXPECT_EQ(algo->contigTargets("h1")->size(), 2u);

  // The HET message comes after the CNV table was read: a bad table speaks first.
  std::vector<std::string> noHet = {"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal",
                                    hetData() + "/tn.tsv", "--cnv", hetData() + "/cnv.seg", "o"};
  EXPECT_EQ(error(noHet), "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files.");
  // Index 7 is the path after --cnv. The tumor het file is still missing, so the list now has two
  // faults and the message shows which is met first.
  noHet[7] = write("bad.seg", "X\th1\t101\t390\t2\t-0.1\t0\n");
  EXPECT_EQ(error(noHet), "Sample name of the CNV result file does not match.");
  // Index 1 is the tumor sample name. The segment file holds X and so still does not match, which
  // shows that the name is looked up in the tangent table before the segment file is compared. T
  // has two columns but is listed once.
  noHet[1] = "Y";
  // The names the file holds follow.
  EXPECT_EQ(error(noHet), "TNcnv: Tumor sample is not found in the tangent norm input file. The file " + hetData() +
                              "/tn.tsv (--tan_normal) holds samples \"T\", \"X\", not \"Y\"");
}

TEST_F(TncnvInputs, RowsRegroupedInReferenceOrder) {
  // h2 first, a contig the reference lacks, and a later run of h1.
  const std::string tn = write("tn.tsv",
                               "contig\tstart\tstop\tname\tT\n"
                               "h2\t51\t150\tt3\t3\n"
                               "hz\t1\t10\tz1\t9\n"
                               "h1\t101\t300\tt1\t1\n"
                               "h1\t361\t390\tt2\t2\n"
                               "h2\t160\t170\tt4\t4\n");
  const std::string seg = write("cnv.seg", "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
                                           "T\th1\t101\t390\t2\t0\t0\nT\th2\t51\t150\t1\t0\t0\n");
  std::unique_ptr<TNcnv> algo = build({"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", tn, "--cnv", seg,
                                       "--tumor_het", tumorHet_, "o"});
  algo->init();
  std::string names;
  for (const IntervalRecord* t : algo->targetList()) names += t->name + " ";
  // The h1 rows move ahead of h2, following the reference. Neither z1, on the unknown contig, nor
  // t4, which returns to h2 after h1, is expected in the list.
  EXPECT_EQ(names, "t1 t2 t3 ");
  ASSERT_EQ(algo->tangentNormal()->rows, 3);
  // The matrix rows must move together with the targets: t3 was the first row of the file and is
  // now row 2, with its value 3.
  EXPECT_EQ(algo->tangentNormal()->get(2, 0), 3.0);
  // The segment values follow the new order as well, so the first is 1 from t1 and not 3 from the
  // file's first row.
  EXPECT_EQ(algo->cnvSegments()->values()[0], 1.0);
}

}  // namespace
