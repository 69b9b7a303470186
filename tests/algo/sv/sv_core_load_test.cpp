/*
 * Writes small evidence files, loads them with loadBreakpoints and checks the records, the
 * counters and the stderr text. The load helper sorts and indexes the lines through
 * svtest::writeEvidence, opens the file as a VCFCache and fills a Loaded with the results. The
 * remaining tests work on hand-made lists and cover what follows loading: the support thresholds
 * derived from a record count, and the numbering of contigs.
 */
#include "algo/sv/sv_core_load.h"

#include <gtest/gtest.h>

#include "base/exception.h"
#include "readdata/vcf_cache.h"
#include "tests/algo/sv/sv_core_scene.h"
#include "tests/readdata/scratch_dir.h"

namespace sv {
namespace {

// The reference's contigs. Evidence naming other contigs falls outside this list, which
// ContigsTheReferenceLacks relies on.
const std::vector<Contig> kContigs{{"chr1", 0, 5000}, {"chr2", 0, 3000}};

// Loads evidence lines into fresh lists; stderr in err.
struct Loaded {
  SvLoadCounts counts;
  SvRecordLists lists;
  // Kept beside the lists because the records' sequences are packed into it and tests decode them
  // after load() has returned.
  PackedWordArena arena;
  std::string err;
  std::string path;
};
// The capture starts after the cache is open, so err holds what loadBreakpoints itself prints.
void load(Loaded& out, const std::string& lines, bool symbolic, float minMapQ = 6.0f) {
  ScratchDir dir;
  out.path = dir.file("data.vcf.gz");
  svtest::writeEvidence(out.path, kContigs, lines, dir.file(""));
  VCFCache cache(out.path, GenomeIndex::Param());
  testing::internal::CaptureStderr();
  out.counts = loadBreakpoints(cache, out.path, kContigs, symbolic, minMapQ, out.arena, out.lists);
  out.err = testing::internal::GetCapturedStderr();
}

// Five "*" columns stand between POS and INFO, which puts info in the eighth VCF column.
std::string line(const char* contig, uint32_t pos, const std::string& info) {
  return std::string(contig) + "\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\t" + info + "\n";
}

TEST(LoadBreakpoints, RecordsFromLines) {
  Loaded l;
  load(l,
       line("chr1", 1000, "end=1001;rct=7;type=R;ref=ACGTA;alt=GG;tmapq=420;rd=31") +
           // END reaches into the next window: loaded once, from its start's window.
           line("chr1", 999, "end=1000;END=1005;rct=5;type=L;ref=TTTT;alt=CA;tmapq=300;rd=9") +
           // Numbers are read whole: this line is skipped.
           line("chr2", 10, "rct=x;type=L;ref=A;alt=C;tmapq=12abc;rd=-4"),
       true);
  EXPECT_EQ(l.counts.read, 3u);
  EXPECT_EQ(l.counts.loaded, 2u);
  EXPECT_EQ(l.counts.skipped, 1u);
  EXPECT_EQ(l.err, "");
  ASSERT_EQ(l.lists["chr1"].size(), 2u);
  // The line at 999 was given second but comes first here, since writeEvidence sorts by position.
  const PointMtStruct& a = l.lists["chr1"][0];
  EXPECT_EQ(a.pos, 999u);
  // END=1005 decides this end, giving 1006; the lowercase end=1000 on the same line does not.
  EXPECT_EQ(a.end, 1006u);  // the exclusive end plus 1
  const PointMtStruct& b = l.lists["chr1"][1];
  EXPECT_EQ(b.side, 'R');
  EXPECT_EQ(b.pos, 1000u);
  EXPECT_EQ(b.end, 1001u);
  EXPECT_EQ(decodeAnchor(b), "ACGTA");
  EXPECT_EQ(decodeClip(b), "GG");
  EXPECT_EQ(b.support, 7u);
  EXPECT_EQ(b.mapqSum, 420u);
  EXPECT_EQ(b.depth, 31);
  EXPECT_EQ(b.group, -1);
  EXPECT_EQ(b.active, 1);
  // Uses count() because operator[] would create the missing entry.
  EXPECT_EQ(l.lists.count("chr2"), 0u);
}

// Keys written as flags (no "=") have no number: skipped, never read as a null.
TEST(LoadBreakpoints, FlagKeysSkipped) {
  Loaded l;
  // type, ref and alt are good here, so the skip comes from the keys without numbers.
  load(l, line("chr1", 100, "rct;type=L;ref=AC;alt=G;tmapq;rd"), true);
  EXPECT_EQ(l.counts.read, 1u);
  EXPECT_EQ(l.counts.loaded, 0u);
  EXPECT_EQ(l.counts.skipped, 1u);
}

TEST(LoadBreakpoints, MappingQualityFilterOutsideSymbolicMode) {
  const std::string lines = line("chr1", 100, "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=3") +  // mean 6.0
                            line("chr1", 200, "rct=2;type=L;ref=AC;alt=G;tmapq=13;rd=3") +  // 6.5
                            line("chr1", 300, "rct=0;type=L;ref=AC;alt=G;tmapq=0;rd=3");    // 0 / 0
  Loaded breakend, symbolic;
  load(breakend, lines, false, 6.0f);
  EXPECT_EQ(breakend.counts.read, 3u);
  ASSERT_EQ(breakend.counts.loaded, 1u);
  EXPECT_EQ(breakend.lists["chr1"][0].pos, 200u);
  load(symbolic, lines, true, -1.0f);
  EXPECT_EQ(symbolic.counts.loaded, 3u);
}

// The scan reports them (SvEvidenceLines tests); the loader only skips.
TEST(LoadBreakpoints, BadLinesSkipped) {
  const std::string longClip(40000, 'A');
  Loaded l;
  load(l,
       line("chr1", 100, "rct=2;type=L;ref=AC;tmapq=12;rd=3") + line("chr1", 110, "rct=2;type=L;alt=G;rd=3") +
           line("chr1", 120, "rct=2;type=L;ref=;alt=G;tmapq=12;rd=3") +
           line("chr1", 130, "rct=2;type=;ref=AC;alt=G;tmapq=12;rd=3") +
           line("chr1", 140, "rct=2;type=L;ref=AC;alt=" + longClip + ";tmapq=12;rd=3") +
           line("chr1", 145, "rct=2;type=L;ref=AC;alt=" + std::string(36, '9') + ";tmapq=12;rd=3") +
           line("chr1", 146, "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=1.5") +
           line("chr1", 150, "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=3"),
       true);
  // Seven lines have one defect apiece; the one at 150 is good and shows that loading goes on
  // after them.
  EXPECT_EQ(l.counts.read, 8u);
  EXPECT_EQ(l.counts.loaded, 1u);
  EXPECT_EQ(l.err, "");  // no "Invalid base 9" either
  EXPECT_EQ(l.counts.skipped, 7u);
}

// Lines on a contig the reference lacks are never in a window: counted, and
// the evidence whose contig lines are not the reference's is refused.
TEST(LoadBreakpoints, ContigsTheReferenceLacks) {
  ScratchDir dir;
  const std::string path = dir.file("data.vcf.gz");
  const std::vector<Contig> withChr3{{"chr1", 0, 5000}, {"chr2", 0, 3000}, {"chr3", 0, 3000}};
  svtest::writeEvidence(path, withChr3,
                        line("chr1", 100, "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=3") +
                            line("chr3", 7, "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=3") +
                            line("chr3", 2900, "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=3"),
                        dir.file(""));
  VCFCache cache(path, GenomeIndex::Param());
  PackedWordArena arena;
  SvRecordLists lists;
  testing::internal::CaptureStderr();
  const SvLoadCounts counts = loadBreakpoints(cache, path, kContigs, true, 6.0f, arena, lists);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: " + path +
                ": 2 evidence lines on contigs not in the reference are skipped (the first on chr3)\n");
  EXPECT_EQ(counts.loaded, 1u);
  EXPECT_EQ(counts.offReference, 2u);
  testing::internal::CaptureStderr();
  // The same file is refused against kContigs and accepted against withChr3, so the contig lists
  // alone decide.
  EXPECT_THROW(checkEvidenceContigs("SvCore", cache, path, kContigs), RuntimeError);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("chr3"), std::string::npos);
  EXPECT_NO_THROW(checkEvidenceContigs("SvCore", cache, path, withChr3));
}

// The steps include their upper bound: 100000 still gives 3 and 100001 gives 5. The seed support
// changes once in this table, from 2 to 5 at 1000001.
TEST(ReadSupportThreshold, FromTheCountAboveThree) {
  struct Case {
    uint64_t c3;
    int32_t minReadSupport, minSeedSupport;
  };
  for (const Case& c : {Case{0, 3, 2}, Case{100000, 3, 2}, Case{100001, 5, 2}, Case{150000, 5, 2},
                        Case{1000000, 5, 2}, Case{1000001, 7, 5}, Case{1500001, 10, 5}, Case{1800000, 10, 5},
                        Case{1800001, 12, 5}}) {
    SCOPED_TRACE(c.c3);
    EXPECT_EQ(autoMinReadSupport(c.c3), c.minReadSupport);
    EXPECT_EQ(minSeedSupportFor(c.c3), c.minSeedSupport);
  }
  SvRecordLists lists;
  for (uint32_t s : {3u, 4u, 9u}) lists["a"].emplace_back().support = s;
  lists["b"].emplace_back().support = 12;
  // The comparison is strict and spans contigs: above 3 are 4, 9 and 12; above 9 is 12 alone.
  EXPECT_EQ(countSupportAbove(lists, 3), 3u);
  EXPECT_EQ(countSupportAbove(lists, 9), 1u);
}

// Names sort as text, so chr10 comes before chr2. chrUn has records but is not a reference contig
// and gets no number. The list points into contigs, which must therefore outlive it.
TEST(BuildContigTable, NumbersReferenceContigsInNameOrder) {
  const std::vector<Contig> contigs{{"chr2", 0, 100}, {"chr10", 0, 200}, {"chr2", 0, 300}};
  SvRecordLists lists;
  for (const char* name : {"chr2", "chrUn", "chr10"}) lists[name].emplace_back();
  SvContigList list;
  const auto numbers = buildContigTable(contigs, lists, list);
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers.at("chr10"), 0);
  EXPECT_EQ(numbers.at("chr2"), 1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], &contigs[1]);
  EXPECT_EQ(list[1], &contigs[2]);  // the last of a repeated name
}

}  // namespace
}  // namespace sv
