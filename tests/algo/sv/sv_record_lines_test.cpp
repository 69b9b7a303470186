/*
 * Checks the VCF text that the structural variant writers produce, from the header through
 * symbolic, breakend and insertion records, and the helpers that give quality, filter and
 * reference base. The writer tests send records to an in-memory output and read them back as text,
 * lines or tab-separated fields. Two pieces of state pass from call to call: the counter behind
 * the pointer, which numbers the ids, and the output itself, on which repeated symbolic records
 * are dropped. The order of writes within a test therefore matters.
 */
#include "algo/sv/sv_record_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/fa_handle.h"
#include "readdata/scratch_dir.h"
#include "tests/algo/sv/sv_call_scene.h"

namespace sv {
namespace {

using svtest::fields;
using svtest::MemoryOutput;

TEST(SvRecordLines, HeadersDeclareEveryFieldAndContig) {
  const std::vector<Contig> contigs{{"chr1", 0, 1000}, {"chrM", 0, 16569}};
  for (bool symbolic : {true, false}) {
    for (bool single : {true, false}) {
      // The output starts with the opposite of the expected sample flag, so the singleSample check
      // below holds only if writeSvHeader sets the flag itself, from whether the normal name is
      // empty.
      MemoryOutput mem(!single);
      writeSvHeader(mem.out, symbolic, contigs, "TUMOR", single ? "" : "NORMAL");
      EXPECT_EQ(mem.out.singleSample, single);
      const std::string text = mem.text();
      const auto lines = mem.lines();
      EXPECT_EQ(lines.front(), "##fileformat=VCFv4.1");
      EXPECT_EQ(lines.back(), single ? "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR"
                                     : "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL");
      for (const char* id :
           {"CIPOS", "CIEND", "END", "IMPRECISE", "SVTYPE", "SVLEN", "SOMATIC", "VAF", "DPR", "MATEID"})
        EXPECT_NE(text.find(std::string("##INFO=<ID=") + id + ","), std::string::npos) << id;
      EXPECT_NE(text.find("##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"), std::string::npos);
      EXPECT_NE(text.find("##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt "
                          "alleles\">\n"),
                std::string::npos);
      EXPECT_NE(text.find("##FILTER=<ID=q30,Description=\"Score below 30\">\n"), std::string::npos);
      // Comparing two booleans checks both directions at once: INV, DUP and DEL must be declared
      // in the symbolic header and must be absent from the breakend one. BND is the reverse, and
      // INS belongs to both.
      for (const char* alt : {"INV", "DUP", "DEL"})
        EXPECT_EQ(text.find(std::string("##ALT=<ID=") + alt + ",") != std::string::npos, symbolic) << alt;
      EXPECT_EQ(text.find("##ALT=<ID=BND,Description=\"Breakend\">") != std::string::npos, !symbolic);
      EXPECT_NE(text.find("##ALT=<ID=INS,Description=\"Insertion\">"), std::string::npos);
      // The contig lines close the meta lines, in list order.
      ASSERT_GE(lines.size(), 3u);
      // The last line is the column line, so two contigs sit at the third and second places from
      // the end. The size check above keeps the unsigned subtraction from wrapping.
      EXPECT_EQ(lines[lines.size() - 3], "##contig=<ID=chr1,length=1000>");
      EXPECT_EQ(lines[lines.size() - 2], "##contig=<ID=chrM,length=16569>");
    }
  }
  // The symbolic variant's ALT lines in their order.
  const std::string symbolic = svHeaderText(true, {});
  // For a missing id find returns npos, the largest size_t, so a lost INV, DUP or DEL also fails
  // one of these comparisons.
  EXPECT_LT(symbolic.find("<ID=INV,"), symbolic.find("<ID=DUP,"));
  EXPECT_LT(symbolic.find("<ID=DUP,"), symbolic.find("<ID=DEL,"));
  EXPECT_LT(symbolic.find("<ID=DEL,"), symbolic.find("<ID=INS,"));
}

TEST(SvRecordLines, SymbolicLine) {
  // The smaller position becomes POS whichever way round the ends are passed. SVLEN counts both
  // ends and END is the larger position plus one: 500 and 900 give SVLEN=401 and END=901, and two
  // equal ends still give length 1.
  struct Case {
    uint32_t posA, posB;
    bool single;
    const char* type;
    const char* want;
  } cases[] = {
      {500, 500, false, "DEL",
       "chr1\t500\t.\tA\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=1;SOMATIC;CIEND=-100,100;"
       "END=501\tGT\t./.\t./."},
      {500, 900, false, "INV",
       "chr1\t500\t.\tA\t<INV>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=INV;SVLEN=401;SOMATIC;CIEND=-100,100;"
       "END=901\tGT\t./.\t./."},
      {900, 500, false, "INV",
       "chr1\t500\t.\tA\t<INV>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=INV;SVLEN=401;SOMATIC;CIEND=-100,100;"
       "END=901\tGT\t./.\t./."},
      {900, 500, true, "DUP",
       "chr1\t500\t.\tA\t<DUP>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DUP;SVLEN=401;SOMATIC;CIEND=-100,100;"
       "END=901\tGT\t./."},
  };
  for (const Case& c : cases) {
    // Each case needs its own output. The second and third cases describe the same INV with
    // swapped ends, and on a shared output the later one would be dropped as a repeat.
    MemoryOutput mem(c.single);
    // Starting from 7 shows that the counter is advanced, not set. The ID column stays "." in
    // these records, so the number does not appear in the text.
    int32_t counter = 7;
    writeSvRecord(mem.out, c.type, "chr1", c.posA, c.posB, &counter, 'A');
    EXPECT_EQ(mem.text(), std::string(c.want) + "\n") << c.posA << " " << c.posB;
    EXPECT_EQ(counter, 8);
  }
}

// One event reached from two junctions is written once: a record of the same
// type and contig with both ends within 10 b of an earlier one is dropped.
TEST(SvRecordLines, SymbolicRecordOfOneEventOnce) {
  // Measured from the first record, 9614 and 11133 are both exactly 10 away and are dropped, while
  // 9613 or 11134 is 11 away and is written. Dropped records are not compared against: 9613, 11123
  // lies within 10 of the dropped 9614, 11133 and still gets through. The last row shows that the
  // ends are put in order before they are compared.
  struct Write {
    const char* chrom;
    const char* type;
    uint32_t posA, posB;
    bool written;
  } writes[] = {
      {"chr1", "INV", 9624, 11123, true},  {"chr1", "INV", 9625, 11125, false}, {"chr1", "INV", 9614, 11133, false},
      {"chr1", "INV", 9613, 11123, true},  {"chr1", "INV", 9624, 11134, true},  {"chr1", "DUP", 9624, 11123, true},
      {"chr2", "INV", 9624, 11123, true},  {"chr1", "INV", 11123, 9624, false},
  };
  MemoryOutput mem;
  int32_t counter = 0, expected = 0;
  for (const Write& w : writes) {
    writeSvRecord(mem.out, w.type, w.chrom, w.posA, w.posB, &counter, 'A');
    expected += w.written ? 1 : 0;
    // A dropped record must leave the counter alone, or the numbering would have gaps.
    EXPECT_EQ(counter, expected) << w.chrom << " " << w.type << " " << w.posA << " " << w.posB;
  }
  EXPECT_EQ(mem.lines().size(), static_cast<size_t>(expected));
  EXPECT_EQ(mem.out.records, static_cast<uint64_t>(expected));
}

TEST(SvRecordLines, BreakendPairShapes) {
  // ALTs of (first, second) for each side combination; the mate follows the
  // base of a right-clipped breakend and precedes that of a left-clipped one.
  struct Case {
    // A breakend's own side decides where its base stands, and the mate's side decides the
    // bracket. A left-clipped first breakend gives the second record "[", a right-clipped one "]";
    // for the first record a right-clipped second gives "]".
    bool firstLeft, secondRight;
    // Inserted bases go between the base and the bracket. Two breakends clipped on the same side
    // read the junction from opposite strands, so their inserts are reverse complements, such as
    // AC and GT; otherwise both records carry the same string.
    const char* insFirst;
    const char* insSecond;
    const char* altFirst;
    const char* altSecond;
  } cases[] = {
      {true, true, "", "", "]chr2:2000]G", "T[chr1:1000["},
      {true, false, "", "", "[chr2:2000[G", "[chr1:1000[T"},
      {false, true, "", "", "G]chr2:2000]", "T]chr1:1000]"},
      {false, false, "", "", "G[chr2:2000[", "]chr1:1000]T"},
      {true, true, "AC", "AC", "]chr2:2000]ACG", "TAC[chr1:1000["},
      {false, false, "AC", "AC", "GAC[chr2:2000[", "]chr1:1000]ACT"},
      {true, false, "AC", "GT", "[chr2:2000[ACG", "[chr1:1000[GTT"},
      {false, true, "AC", "GT", "GAC]chr2:2000]", "TGT]chr1:1000]"},
  };
  for (const Case& c : cases) {
    MemoryOutput mem;
    int32_t counter = 0;
    // The four numbers before the counter are support and total for the first breakend, then for
    // the second. AD is written as total minus support, then support: 8 of 20 gives 12,8 and 6 of
    // 9 gives 3,6.
    writeBndPair(mem.out, c.firstLeft, c.secondRight, c.insFirst, c.insSecond, "chr1", 45.2, 30, "chr2", 1000, 2000,
                 'G', 'T', 8, 20, 6, 9, &counter);
    const auto lines = mem.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("chr1\t1000\tbnd_0\tG\t") + c.altFirst +
                            "\t45\tPASS\tSVTYPE=BND;MATEID=bnd_1;SOMATIC\tGT:AD\t./.:12,8\t./.:.");
    EXPECT_EQ(lines[1], std::string("chr2\t2000\tbnd_1\tT\t") + c.altSecond +
                            "\t45\tPASS\tSVTYPE=BND;MATEID=bnd_0;SOMATIC\tGT:AD\t./.:3,6\t./.:.");
    EXPECT_EQ(counter, 2);
  }
}

TEST(SvRecordLines, BreakendPairCountsQualAndIds) {
  MemoryOutput mem(true);
  int32_t counter = 0;
  // A total below the support writes a reference count of 0; 29.4 rounds to
  // 29 under the threshold 30, 29.5 to 30.
  writeBndPair(mem.out, true, true, "", "", "chr1", 29.4, 30, "chr1", 100, 5000, 'A', 'C', 12, 5, 3, 3, &counter);
  // The second pair goes on with the same counter, so its ids start at bnd_2 and its MATEIDs must
  // point to each other and not to the first pair.
  writeBndPair(mem.out, true, true, "", "", "chr1", 29.5, 30, "chr1", 200, 6000, 'A', 'C', 4, 10, 2, 1, &counter);
  const auto lines = mem.lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::vector<std::string>> want{
      {"bnd_0", "29", "q30", "SVTYPE=BND;MATEID=bnd_1;SOMATIC", "./.:0,12"},
      {"bnd_1", "29", "q30", "SVTYPE=BND;MATEID=bnd_0;SOMATIC", "./.:0,3"},
      {"bnd_2", "30", "PASS", "SVTYPE=BND;MATEID=bnd_3;SOMATIC", "./.:6,4"},
      {"bnd_3", "30", "PASS", "SVTYPE=BND;MATEID=bnd_2;SOMATIC", "./.:0,2"},
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto f = fields(lines[i]);
    ASSERT_EQ(f.size(), 10u) << lines[i];  // one sample column
    EXPECT_EQ((std::vector<std::string>{f[2], f[5], f[6], f[7], f[9]}), want[i]) << lines[i];
  }
  EXPECT_EQ(counter, 4);
}

TEST(SvRecordLines, NamesAndInsertsOfAnyLength) {
  // The name and the insert together make lines of more than 5000 characters, which must come out
  // whole, without being cut at some buffer size.
  const std::string chrom(3000, 'c'), insert(2500, 'G');
  MemoryOutput mem;
  int32_t counter = 0;
  writeBndPair(mem.out, false, false, insert, insert, chrom, 50, 30, "chr2", 1, 2, 'A', 'T', 1, 1, 1, 1, &counter);
  const auto first = fields(mem.lines()[0]);
  EXPECT_EQ(first[0], chrom);
  EXPECT_EQ(first[4], "A" + insert + "[chr2:2[");
  const auto second = fields(mem.lines()[1]);
  EXPECT_EQ(second[4], "]" + chrom + ":1]" + insert + "T");
}

TEST(SvRecordLines, QualAndFilter) {
  struct Case {
    double score, threshold;
    int32_t qual;
    const char* filter;
  } cases[] = {{29.4, 30, 29, "q30"},
               {29.5, 30, 30, "PASS"},
               {0, 30, 0, "q30"},
               {100, 30, 100, "PASS"},
               {12.4, 12.6, 12, "q13"}};
  for (const Case& c : cases) {
    const SvQualFilter qf = svQualFilter(c.score, c.threshold);
    EXPECT_EQ(qf.qual, c.qual) << c.score;
    EXPECT_EQ(qf.filter, c.filter) << c.score;
  }
}

TEST(SvRecordLines, InsertionLine) {
  MemoryOutput mem;
  int32_t counter = 4;
  // Here the two counts go into AD as they are passed, 23,32, with no subtraction as in
  // writeBndPair. One line takes one id.
  writeInsertionLine(mem.out, "chr2", 777, 'C', 29.4, 30, 23, 32, &counter);
  EXPECT_EQ(mem.text(), "chr2\t777\tins_4\tC\t<INS>\t29\tq30\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:23,32\t./.:.\n");
  EXPECT_EQ(counter, 5);
}

TEST(SvRecordLines, ReferenceBaseFallsBackToTheRecordSilently) {
  ScratchDir dir;
  const std::string fa = dir.file("ref.fa");
  spill(fa, ">chr1\nACGTTGCA\n");
  // The index fields are name, length, byte offset of the first base, bases per line and bytes per
  // line. The header line with its newline takes 6 bytes, hence offset 6.
  spill(fa + ".fai", "chr1\t8\t6\t8\t9\n");
  FAHandle reference(fa.c_str());

  svtest::CallScene scene;
  // Anchor bases next to the breakpoint: the first anchor base of side 'L',
  // the last of side 'R' (its packed base at clipLen is the complement).
  PointMtStruct* left = scene.record({.side = 'L', .anchor = "CAAAA"});
  PointMtStruct* right = scene.record({.side = 'R', .anchor = "AAAAT"});
  EXPECT_EQ(kSvBaseLetters[packedCode(right->packed, right->clipLen)], 'A');
  EXPECT_EQ(anchorBaseAtBreakpoint(*left), 'C');
  EXPECT_EQ(anchorBaseAtBreakpoint(*right), 'T');

  testing::internal::CaptureStderr();
  // The reference base and the record's own base differ in both lookups, T against C and A against
  // T, so each result shows which source was used. Positions count from 1.
  EXPECT_EQ(breakpointRefBase(&reference, "chr1", 4, *left), 'T');
  EXPECT_EQ(breakpointRefBase(&reference, "chr1", 8, *right), 'A');
  EXPECT_EQ(breakpointRefBase(nullptr, "chr1", 4, *left), 'C');
  EXPECT_EQ(breakpointRefBase(&reference, "chr9", 4, *left), 'C');   // not in the reference
  EXPECT_EQ(breakpointRefBase(&reference, "chr1", 9, *right), 'T');  // past its end
  EXPECT_EQ(breakpointRefBase(&reference, "chr1", 0, *right), 'T');  // no base 0
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace sv
