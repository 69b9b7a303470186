/*
 * Tests how calls sorted by score are cut into sensitivity tranches and how those tranches are
 * written to and read from their CSV file. Small hand-made call lists feed selectTranches, whose
 * cutoffs, counts and Ti/Tv ratios can be worked out by hand. Other tranches go through
 * tranchesFileText or saveTranchesFile and come back through loadTranchesFile, which returns them
 * by descending target. Stored and generated files then cover the accepted layouts, the error
 * messages and the order of equal targets.
 */
#include "algo/vqsr/tranche.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "test_paths.h"

namespace {

std::string data(const char* name) { return std::string(QV_TEST_DATA) + "/" + name; }

VariantDatum call(double lod, bool truth, bool known = false, bool snp = true, bool ti = false) {
  VariantDatum d;
  d.lod = lod;
  d.truth = truth;
  d.known = known;
  d.snp = snp;
  d.ti = ti;
  return d;
}

// The pointers refer to the elements of v, so v must outlive them and must not grow while they are
// in use.
std::vector<VariantDatum*> ptrs(std::vector<VariantDatum>& v) {
  std::vector<VariantDatum*> p;
  for (auto& d : v) p.push_back(&d);
  return p;
}

// The process id keeps test processes that run at the same time apart; the stem keeps the tests
// within one process apart.
std::string tempPath(const char* stem) { return testing::TempDir() + stem + std::to_string(getpid()); }

TEST(Tranche, SelectionCountsAndCutoffs) {
  // lods 1..10; truth at 2, 4, 6, 8, 10.
  std::vector<VariantDatum> v;
  // Known calls are lods 7 to 10 and transitions are 3, 6 and 9. Lod 3 is marked as a transition
  // but not as a SNP, which lets the novel ratio show that it looks at ti alone.
  for (int i = 10; i >= 1; --i) v.push_back(call(i, i % 2 == 0, i > 6, i != 3, i % 3 == 0));
  auto tranches = selectTranches(ptrs(v), {100.0, 90.0, 60.0, 0.0}, 1);
  // 0.0 needs no truth site at or above: the best call is one, so none.
  ASSERT_EQ(tranches.size(), 3u);
  EXPECT_EQ(tranches[0]->targetTruthSensitivity, 60.0);
  // The cutoff is the lowest lod at which the sensitivity is at most the
  // target: lod 5 keeps truth 6, 8, 10 (60%), lod 4 would keep 80%.
  EXPECT_EQ(tranches[0]->minVQSLod, 5.0);
  EXPECT_EQ(tranches[0]->callsAtTruthSites, 3);
  EXPECT_EQ(tranches[0]->accessibleTruthSites, 5);
  EXPECT_EQ(tranches[0]->numKnown, 4);  // 7..10
  EXPECT_EQ(tranches[0]->numNovel, 2);  // 5, 6
  // Lods 4 and 3 both keep truth 4, 6, 8 and 10, four of five; the lower one is the cutoff. Lod 2
  // would add the last truth site.
  EXPECT_EQ(tranches[1]->minVQSLod, 3.0);  // 80%: 100% would pass 90
  EXPECT_EQ(tranches[2]->targetTruthSensitivity, 100.0);
  EXPECT_EQ(tranches[2]->minVQSLod, 1.0);  // the lowest lod: every call counts
  EXPECT_EQ(tranches[2]->numKnown + tranches[2]->numNovel, 10);
  // Known Ti/Tv counts biallelic SNPs only; novel by ti alone.
  // Known 7..10: ti at 9 only -> 1 / 3. Novel 1..6: ti at 3 and 6 -> 2 / 4.
  EXPECT_DOUBLE_EQ(tranches[2]->knownTiTv, 1.0 / 3);
  EXPECT_DOUBLE_EQ(tranches[2]->novelTiTv, 2.0 / 4);
  EXPECT_EQ(tranches[2]->name, "anonymous");
}

TEST(Tranche, NoTruthSitesGiveNoTranches) {
  std::vector<VariantDatum> v{call(1, false), call(2, false)};
  // Without a truth site there is no sensitivity to measure, so the result is empty and not an
  // error. An empty call list ends the same way.
  EXPECT_TRUE(selectTranches(ptrs(v), {100.0, 99.0}, 1).empty());
  std::vector<VariantDatum> none;
  EXPECT_TRUE(selectTranches(ptrs(none), {100.0}, 1).empty());
  // An empty list still yields the full header.
  EXPECT_EQ(tranchesFileText({}),
            "# Variant quality score tranches file\n# Version number 5\n"
            "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
            "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n");
}

TEST(Tranche, FileTextAndRoundTrip) {
  // The constructor takes the arguments in another order than the file columns: the cutoff and the
  // two ratios come before the counts here, after them or among them in the file.
  Tranche a("anonymous", 99.0, -1.2345, 2.1, 1.9, 1200, 300, 1, 1000, 990);
  Tranche b("anonymous", 90.0, 0.5, 2.2, 2.0, 1000, 200, 1, 1000, 900);
  Tranche both("anonymous", 99.9, -3, 0, 0, 1, 2, 3, 0, 0);
  // The tranches go in with the higher target first, yet each name starts at the next lower
  // target: 90 starts at 0.00 and 99 at 90.00. The last column is callsAtTruthSites over
  // accessibleTruthSites, 900 / 1000 = 0.9000.
  std::string text = tranchesFileText({&a, &b});
  EXPECT_NE(text.find("\n90.00,1000,200,2.2000,2.0000,0.5000,VQSRTrancheSNP0.00to90.00,SNP,1000,900,0.9000\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n99.00,1200,300,2.1000,1.9000,-1.2345,VQSRTrancheSNP90.00to99.00,SNP,1000,990,0.9900\n"),
            std::string::npos);
  std::string path = tempPath("tranches");
  // The third tranche has model 3, named BOTH, and no accessible truth sites, so its sensitivity
  // has a zero denominator and must still give a line that loads again.
  saveTranchesFile({&a, &b, &both}, path);
  auto loaded = loadTranchesFile(path);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0]->targetTruthSensitivity, 99.9);  // descending
  EXPECT_EQ(loaded[0]->name, "VQSRTrancheBOTH99.00to99.90");
  EXPECT_EQ(loaded[0]->model, 3);
  EXPECT_EQ(loaded[2]->name, "VQSRTrancheSNP0.00to90.00");
  EXPECT_EQ(loaded[1]->minVQSLod, -1.2345);
  std::remove(path.c_str());
  EXPECT_EQ(variantTypeName(0), "NON_VARIANT");
  EXPECT_EQ(variantTypeName(4), "MNP");
  // A number outside the table, above or below, gives an empty name and no error.
  EXPECT_EQ(variantTypeName(5), "");
  EXPECT_EQ(variantTypeName(-1), "");
}

TEST(Tranche, ReadsPeerFilesAndRejectsOthers) {
  auto as = loadTranchesFile(data("expected.AS.tranches"));
  ASSERT_EQ(as.size(), 4u);
  EXPECT_EQ(as[0]->targetTruthSensitivity, 100.0);
  EXPECT_EQ(as[0]->minVQSLod, -39326.4087);
  EXPECT_EQ(as[3]->name, "VQSRTrancheSNP0.00to90.00");
  auto six = loadTranchesFile(data("tranches.6.txt"));
  ASSERT_EQ(six.size(), 4u);
  // The name is taken from the file as it stands; it is not rebuilt from the targets.
  EXPECT_EQ(six[0]->name, "TruthSensitivityTranche99.0to99.90");
  try {
    loadTranchesFile(data("tranches.4.txt"));
    ADD_FAILURE() << "old layout accepted";
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("Unsupported tranche file"), std::string::npos);
  }
  struct Case {
    const char* line;
    // The cases change one thing at a time: the field count, the model, the target's range or the
    // characters of the name. Lower-case snp is accepted as model 1, MNP is a known type but no
    // valid model, and nan has to fail the range check like 101.
    const char* message;  // null: accepted
  } cases[] = {
      {"95.00,1,2,0.0,0.0,1.0,X,snp,3,4,0.0", nullptr},
      {"95.00,1,2,0.0,0.0,1.0,X,snp,3,4", "Unsupported tranche file"},
      {"95.00,1,2,0.0,0.0,1.0,X,MNP,3,4,0.0", "Unsupported model=MNP in tranche file"},
      {"95.00,1,2,0.0,0.0,1.0,X,NON_VARIANT,3,4,0.0", "Unsupported model=NON_VARIANT"},
      {"101.00,1,2,0.0,0.0,1.0,X,SNP,3,4,0.0", "Invalid targetTruthSensitivity 101.000000"},
      {"nan,1,2,0.0,0.0,1.0,X,SNP,3,4,0.0", "Invalid targetTruthSensitivity"},
      {"95.00,1,2,0.0,0.0,1.0,a b,SNP,3,4,0.0", "Unsupported tranche file"},
      {"95.00,1,2,0.0,0.0,1.0,a;b,SNP,3,4,0.0", "Unsupported tranche file"},
      {"95.00,1,2,0.0,0.0,1.0,a<b>,SNP,3,4,0.0", "Unsupported tranche file"},
  };
  std::string path = tempPath("tranche_case");
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // loader opens the file. The comment and the blank line must be skipped, as just one tranche
    // is expected.
    std::ofstream(path) << "# comment\n\n" << c.line << "\n";
    try {
      auto t = loadTranchesFile(path);
      // Reaching this line means the text was accepted, which is wrong for a case that names a
      // message.
      EXPECT_EQ(c.message, nullptr) << c.line;
      if (!c.message) {
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0]->name, "X");
        EXPECT_EQ(t[0]->model, 1);
      }
    } catch (const InvalidArgument& e) {
      ASSERT_NE(c.message, nullptr) << c.line << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  std::remove(path.c_str());
  EXPECT_THROW(loadTranchesFile("/nonexistent/tranches"), InvalidArgument);
  Tranche t("anonymous", 50, 0, 0, 0, 0, 0, 1, 0, 0);
  EXPECT_THROW(saveTranchesFile({&t}, "/nonexistent/dir/tranches"), InvalidArgument);
}

// Sorting by descending target must be stable: Top moves to the front, while First and Second,
// both 95, stay in file order.
TEST(Tranche, EqualTargetsKeepTheirOrder) {
  std::string path = tempPath("tranche_ties");
  std::ofstream(path) << "95.00,1,2,0.0,0.0,1.0,First,SNP,3,4,0.0\n"
                      << "99.00,1,2,0.0,0.0,1.0,Top,SNP,3,4,0.0\n"
                      << "95.00,1,2,0.0,0.0,1.0,Second,SNP,3,4,0.0\n";
  auto t = loadTranchesFile(path);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]->name, "Top");
  EXPECT_EQ(t[1]->name, "First");
  EXPECT_EQ(t[2]->name, "Second");
  std::remove(path.c_str());
}

}  // namespace
