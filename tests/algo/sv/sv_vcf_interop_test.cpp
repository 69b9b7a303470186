// Every SV line shape, written by the callers into a real file in both sample
// layouts under both headers, read back by bcftools; breakend orientation
// checked with the truth matcher's reading of the VCF 4.2 breakend rules
// (breakend_ends of tests/e2e/sv/sv_truth_match.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "algo/sv/read_pair_ranges.h"
#include "algo/sv/sv_breakend_calls.h"
#include "algo/sv/sv_insertion_calls.h"
#include "algo/sv/sv_record_lines.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_test_util.h"
#include "test_paths.h"
#include "tests/algo/sv/sv_call_scene.h"

namespace sv {
namespace {

using svtest::CallScene;
using vcftest::run;

const std::string kLongContig = "chrUn_" + std::string(1100, 'x');
const std::string kLongInsert(1500, 'T');

// The junctions of the breakend pairs: side letters of both records and the
// inserted bases as each breakend shows them.
struct Junction {
  char sideS, sideT;
  const char* insS;
  const char* insT;
};
constexpr Junction kJunctions[] = {
    {'L', 'R', "", ""},       {'L', 'L', "", ""},       {'R', 'R', "", ""},       {'R', 'L', "", ""},
    {'L', 'R', "ACG", "ACG"}, {'L', 'L', "ACG", "CGT"}, {'R', 'R', "ACG", "CGT"}, {'R', 'L', "ACG", "ACG"},
};

class SvVcfInterop : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    if (!vcftest::onPath("bcftools")) GTEST_SKIP() << "bcftools not on PATH";
  }

  // Writes the whole file: symbolic lines, breakend pairs, insertion lines.
  void writeFile(const std::string& path, bool symbolic, bool single) {
    CallScene scene;
    scene.contigList.push_back({kLongContig.c_str(), 0, 5000});
    scene.contigs = {&scene.contigList[0], &scene.contigList[1], &scene.contigList[2]};
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    SvOutput out{f};
    writeSvHeader(out, symbolic, scene.contigList, "TUMOR", single ? "" : "NORMAL");

    int32_t symbolicCounter = 0;
    for (const char* type : {"INV", "DEL", "DUP", "INS", "FUS"})
      writeSvRecord(out, type, "chr1", 900, 100, &symbolicCounter, 'N');
    writeSvRecord(out, SvTypeName[kSvDel], kLongContig, 300, 1300, &symbolicCounter, 'C');

    // Breakend pairs between chr1 and chr2, then one on the long contig.
    BndPairMap pairs;
    uint32_t key = 0;
    for (const Junction& j : kJunctions) {
      const uint32_t posS = 10000 + 1000 * key, posT = 20000 + 1000 * key;
      BNDIndex p = scene.pair(scene.record({.side = j.sideS, .pos = posS + (j.sideS == 'R')}),
                              scene.record({.side = j.sideT, .pos = posT + (j.sideT == 'R')}), 0, 1);
      p.insertFirst = j.insS;
      p.insertSecond = j.insT;
      CallScene::file(pairs, "chr1", key++, p);
    }
    BNDIndex p = scene.pair(scene.record({.side = 'L', .pos = 2000}), scene.record({.side = 'R', .pos = 2401}), 2, 2);
    p.insertFirst = p.insertSecond = kLongInsert;
    CallScene::file(pairs, "chr1", key, p);
    callBreakends(pairs, scene.groups, -500, 1000, 500, 0, 30, 30, scene.table, scene.called, out, nullptr, false,
                  scene.contigs, &scene.counter);

    // Insertions: strict, rescue, non-strict and direct calls.
    auto insertion = [&](InsertionPairMap& map, const char* contig, int32_t number, uint32_t pos, int32_t extentA,
                         int32_t extentB) {
      std::vector<BNDIndex>& list = map[contig][0];
      ASSERT_TRUE(makeInsertionPair(scene.record({.side = 'R', .pos = pos}),
                                    scene.record({.side = 'L', .pos = pos + 3}), number, 3, list));
      list.back().extentA = extentA;
      list.back().extentB = extentB;
    };
    InsertionPairMap strict, rescue, loose, direct;
    insertion(strict, "chr1", 0, 30000, 100, 100);
    insertion(rescue, "chr1", 0, 30150, 0, 100);
    insertion(loose, "chr1", 0, 31000, 0, 0);
    insertion(direct, "chr2", 1, 35000, 0, 0);
    int32_t insCounter = 0;
    callInsertions(strict, out, scene.groups, scene.called, scene.table, 30, 30, &insCounter, 3, nullptr, true,
                   scene.contigs);
    rescueInsertions(rescue, scene.called, out, 300, scene.groups, scene.table, 30, &insCounter, 3, nullptr,
                     scene.contigs);
    callInsertions(loose, out, scene.groups, scene.called, scene.table, 30, 30, &insCounter, 3, nullptr, false,
                   scene.contigs);
    ReadPairRanges ranges;
    uint32_t width = 0;
    GenerateIntervalsFromConnectedBNDs(direct, 0, out, scene.groups, scene.called, true, 30, 30, ranges, scene.table,
                                       &insCounter, 100, nullptr, &width);
    ASSERT_EQ(fclose(f), 0);
  }
};

// The expected rows of bcftools query: sample columns of breakend and
// insertion records carry AD, symbolic ones GT alone.
std::string expectedRows(bool single) {
  std::ostringstream s;
  const std::string normal = single ? "" : "./.:. ";
  for (const char* type : {"INV", "DEL", "DUP", "INS", "FUS"})
    s << "chr1 100 . N <" << type << "> 100 PASS . ./.:. " << normal << "\n";
  s << kLongContig << " 300 . C <DEL> 100 PASS . ./.:. " << normal << "\n";
  // Inter-contig pairs score 26.8 (mapping quality 11, anchor 0.8, extent 14,
  // support 1); the long-contig pair earns 10 more for its 400 b.
  const char* alts[][2] = {
      {"]chr2:20000]G", "A[chr1:10000["},       {"[chr2:21000[G", "[chr1:11000[G"},
      {"A]chr2:22000]", "A]chr1:12000]"},       {"A[chr2:23000[", "]chr1:13000]G"},
      {"]chr2:24000]ACGG", "AACG[chr1:14000["}, {"[chr2:25000[ACGG", "[chr1:15000[CGTG"},
      {"AACG]chr2:26000]", "ACGT]chr1:16000]"}, {"AACG[chr2:27000[", "]chr1:17000]ACGG"},
  };
  int id = 0;
  for (int k = 0; k < 8; ++k, id += 2) {
    const Junction& j = kJunctions[k];
    s << "chr1 " << 10000 + 1000 * k << " bnd_" << id << " " << (j.sideS == 'L' ? 'G' : 'A') << " " << alts[k][0]
      << " 27 q30 bnd_" << id + 1 << " ./.:20,10 " << normal << "\n";
    s << "chr2 " << 20000 + 1000 * k << " bnd_" << id + 1 << " " << (j.sideT == 'L' ? 'G' : 'A') << " " << alts[k][1]
      << " 27 q30 bnd_" << id << " ./.:20,10 " << normal << "\n";
  }
  s << kLongContig << " 2000 bnd_16 G ]" << kLongContig << ":2400]" << kLongInsert << "G 37 PASS bnd_17 ./.:20,10 "
    << normal << "\n";
  s << kLongContig << " 2400 bnd_17 A A" << kLongInsert << "[" << kLongContig << ":2000[ 37 PASS bnd_16 ./.:20,10 "
    << normal << "\n";
  // Insertions: 13.02 from the records; +32 with tumor reads on both strands,
  // +7.5 for a call 150 b before.
  s << "chr1 30000 ins_0 G <INS> 45 PASS . ./.:40,20 " << normal << "\n";
  s << "chr1 30150 ins_1 G <INS> 21 q30 . ./.:40,20 " << normal << "\n";
  s << "chr1 31000 ins_2 G <INS> 13 q30 . ./.:40,20 " << normal << "\n";
  s << "chr2 35000 ins_3 G <INS> 45 PASS . ./.:40,20 " << normal << "\n";
  return s.str();
}

TEST_P(SvVcfInterop, BcftoolsReadsEveryLineShape) {
  const auto [symbolic, single] = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("sv.vcf");
  writeFile(path, symbolic, single);
  EXPECT_EQ(run("bcftools view --no-version " + path + " 2>&1 >/dev/null; echo rc=$?"), "rc=0\n");
  const std::string got =
      run("bcftools query -f '%CHROM %POS %ID %REF %ALT %QUAL %FILTER %INFO/MATEID "
          "[%GT:%AD ]\\n' " +
          path + " 2>&1");
  EXPECT_EQ(got, expectedRows(single));
}

// Each breakend record read back the way the truth matcher reads the VCF 4.2
// rules: its own end and its mate's, each the base right of the breakpoint
// and the side the joined piece lies on ('L': right of it, as for a left clip).
TEST_P(SvVcfInterop, BreakendOrientationFollowsTheVcfRules) {
  const auto [symbolic, single] = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("sv.vcf");
  writeFile(path, symbolic, single);
  const auto end = [](const char* chrom, int pos, char side) {
    return "('" + std::string(chrom) + "', " + std::to_string(pos + (side == 'R' ? 1 : 0)) + ", '" + side + "')";
  };
  std::string want;
  for (int k = 0; k < 8; ++k) {
    const Junction& j = kJunctions[k];
    const std::string s = end("chr1", 10000 + 1000 * k, j.sideS), t = end("chr2", 20000 + 1000 * k, j.sideT);
    want += "(" + s + ", " + t + ")\n(" + t + ", " + s + ")\n";
  }
  const std::string records = dir.file("breakends.txt");
  spill(records, run("bcftools query -i 'ID~\"^bnd_\" && CHROM!=\"" + kLongContig + "\"' -f '%CHROM %POS %ALT\\n' " +
                     path));
  const std::string got = run("/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import sv_truth_match as m; "
                              "[print(m.breakend_ends(c, int(p), a, {})) for c, p, a in (l.split() for l in sys.stdin)]' " +
                              QV_TESTS_DIR + "/e2e/sv < " + records + " 2>&1");
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SvVcfInterop, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "Symbolic" : "Breakend") +
                                  (std::get<1>(info.param) ? "SingleSample" : "Pair");
                         });

}  // namespace
}  // namespace sv
