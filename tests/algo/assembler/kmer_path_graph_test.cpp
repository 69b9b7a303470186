/*
 * Exercises the k-mer path graph on small hand-made graphs: adding paths, recycling evidence,
 * marking reference ends, finding loops and long indels, merging chains and dumping text. K-mers
 * and paths refer to each other by index, so tests create the k-mers before the paths that join
 * them. Reference offsets are either derived from evidence by set_refidx_start_end() or written
 * straight into pos. Merged items stay in their vectors flagged not_valid, which is why checks go
 * through pathText() and validKmerCount() as well as raw indexes.
 */
#include "algo/assembler/kmer_path_graph.h"

#include <gtest/gtest.h>

#include <string>

#include "kmer_path_graph_test_util.h"

namespace {

using kpgtest::Manual;

TEST(KmerPathGraphDeathTest, PathMustBeLongerThanK) {
  Manual m(4);
  const int a = m.kmer(), b = m.kmer();
  m.path(a, b, "ACGTA");  // k + 1: the shortest path
  EXPECT_EQ(m.g.paths.size(), 1u);
  // A text of exactly k bases is rejected, as is an end index beyond the two k-mers. Death tests
  // run the statement in a child process, so the parent's graph keeps its single path.
  EXPECT_DEATH(m.path(a, b, "ACGT"), "curr.seq.size\\(\\)>k");
  EXPECT_DEATH(m.path(a, 7, "ACGTA"), "end_kmer_id >= 0");
}

// addPath() empties the caller's string, so a caller that still needs the text must copy it first.
// The new path's index goes into the start k-mer's out list and the end k-mer's in list.
TEST(KmerPathGraph, AddPathTakesOverTheText) {
  Manual m(3);
  const int a = m.kmer(), b = m.kmer();
  std::string seq = "ACGTT";
  m.g.addPath(a, b, seq, true);
  EXPECT_TRUE(seq.empty());
  EXPECT_EQ(m.g.paths[0].seq, "ACGTT");
  EXPECT_EQ(m.g.kmers[0].outPaths, std::vector<int>{0});
  EXPECT_EQ(m.g.kmers[1].inPaths, std::vector<int>{0});
}

TEST(KmerPathGraph, EvidenceListsAreRecycledFromTheTopDown) {
  GRAPH::KmerPathGraph g;
  EXPECT_EQ(g.newEvidence(3), 0);
  EXPECT_EQ(g.newEvidence(3), 1);
  EXPECT_EQ(g.newEvidence(3), 2);
  g.evidence[2].occurrences.emplace_back(nullptr, 5);
  // The reset keeps the three lists as spares. They come back as 2, 1, 0, and only then does the
  // vector grow to index 3. A list handed out again must have its old occurrences cleared and its
  // length set to the new value, or evidence from the previous graph would leak in.
  g.reset(4);
  EXPECT_EQ(g.newEvidence(4), 2);
  EXPECT_TRUE(g.evidence[2].occurrences.empty());
  EXPECT_EQ(g.evidence[2].length, 4);
  EXPECT_EQ(g.newEvidence(4), 1);
  EXPECT_EQ(g.newEvidence(4), 0);
  EXPECT_EQ(g.newEvidence(4), 3);
}

TEST(KmerPathGraph, ReferenceMarksComeFromTheReferenceEvidence) {
  Manual m(3);
  m.in.ref(std::string(40000, 'A') + "CGT");
  const int src = m.kmer(true), sink = m.kmer(true), twice = m.kmer(true);
  m.evidence(src, true, {{0, 0}});
  m.evidence(sink, true, {{0, 40000}});
  // With two occurrences the position comes from the first, 7, but the end mark is withheld
  // because the place of the reference end is ambiguous.
  m.evidence(twice, true, {{0, 7}, {0, 9}});
  m.g.ref_source = src;
  m.g.ref_sink = twice;
  m.g.set_refidx_start_end();
  EXPECT_TRUE(m.g.kmers[0].isSource);
  EXPECT_EQ(m.g.kmers[0].pos, 0);
  // Offsets past 32,767 keep their value.
  EXPECT_EQ(m.g.kmers[1].pos, 40000);
  // A reference end occurring twice gets no mark.
  EXPECT_FALSE(m.g.kmers[2].isSink);
  EXPECT_EQ(m.g.kmers[2].pos, 7);
}

TEST(KmerPathGraph, HasLoopMarksAClosingPathOfEachCycle) {
  Manual m(2);
  for (int i = 0; i < 5; ++i) m.kmer();
  m.path(0, 1, "AAC");
  m.path(1, 0, "ACA");  // closes 0 -> 1 -> 0
  // This cycle cannot be reached from k-mer 0, so a search started only there would miss it.
  m.path(2, 3, "GGT");
  m.path(3, 4, "GTT");
  m.path(4, 2, "TTG");  // closes 2 -> 3 -> 4 -> 2
  EXPECT_TRUE(m.g.hasLoop());
  EXPECT_TRUE(m.g.paths[1].inLoop);
  EXPECT_TRUE(m.g.paths[4].inLoop);
  EXPECT_FALSE(m.g.paths[0].inLoop || m.g.paths[2].inLoop || m.g.paths[3].inLoop);

  Manual acyclic(2);
  for (int i = 0; i < 3; ++i) acyclic.kmer();
  acyclic.path(0, 1, "AAC");
  acyclic.path(0, 2, "AAG");
  // K-mer 2 is now reached both directly and through k-mer 1. Meeting a k-mer again by another
  // route is not a loop; only a path back into the current route is.
  acyclic.path(1, 2, "ACG");
  EXPECT_FALSE(acyclic.g.hasLoop());
}

TEST(KmerPathGraph, LongIndelThresholds) {
  const int k = 5;
  struct Case {
    int span;     // pos difference of the two reference k-mers
    int extra;    // path length beyond k
    bool isLong;
  };
  // The size compared is the path's length beyond k against the distance between the two reference
  // positions. With a limit of 100, 111 - 10 = 101 is long and 110 - 10 = 100 is not; the last two
  // cases mirror this for a path shorter than the reference.
  for (const Case c : {Case{10, 111, true}, Case{10, 110, false}, Case{111, 10, true}, Case{111, 11, false}}) {
    Manual m(k);
    const int a = m.kmer(true), b = m.kmer(true);
    m.g.kmers[0].pos = 0;
    m.g.kmers[1].pos = c.span;
    m.g.ref_source = a;
    m.g.ref_sink = b;
    // The reference path has k + span bases, so it agrees with the positions and adds no indel of
    // its own.
    m.path(a, b, std::string(static_cast<size_t>(k + c.span), 'A'), true);
    m.path(a, b, std::string(static_cast<size_t>(k + c.extra), 'C'));
    EXPECT_EQ(m.g.hasLongIndel(100), c.isLong) << c.span << " " << c.extra;
  }
}

TEST(KmerPathGraph, LongIndelInfersOffsetsOfNonReferenceKmers) {
  Manual m(3);
  const int a = m.kmer(true), x = m.kmer(false), b = m.kmer(true);
  m.g.kmers[0].pos = 0;
  m.g.kmers[2].pos = 20;
  m.g.ref_source = a;
  m.g.ref_sink = b;
  m.path(a, x, std::string(3 + 8, 'C'));
  m.path(x, b, std::string(3 + 12, 'G'));
  // From position 0 the first path advances 11 - 3 = 8, which is stored as the middle k-mer's pos.
  // The second advances 12 and lands on 20, matching the reference k-mer, so the difference is 0.
  // Moving that k-mer to 21 makes it 1, which exceeds the limit of 0.
  EXPECT_FALSE(m.g.hasLongIndel(0));
  EXPECT_EQ(m.g.kmers[1].pos, 8);
  m.g.kmers[2].pos = 21;
  EXPECT_TRUE(m.g.hasLongIndel(0));
}

TEST(KmerPathGraph, MergeCollapsesAChainIntoTheFirstPath) {
  Manual m(2);
  const int s = m.kmer(true), A = m.kmer(), B = m.kmer(), e = m.kmer(true);
  m.g.ref_source = s;
  m.g.ref_sink = e;
  m.path(s, A, "ACG", true);   // P0
  m.path(A, B, "CGTT", true);  // P1
  m.path(B, e, "TTA", false);  // P2
  // With k = 2, ACG and CGTT join on CG to ACGTT, then TTA joins on TT to give ACGTTA. The result
  // loses its reference flag because P2 is not a reference path. The last k-mer's in list must
  // change from path 2 to path 0.
  m.g.mergePaths();
  EXPECT_EQ(kpgtest::pathText(m.g), "0>3:ACGTTA");
  EXPECT_TRUE(m.g.kmers[1].not_valid && m.g.kmers[2].not_valid);
  EXPECT_TRUE(m.g.paths[1].not_valid && m.g.paths[2].not_valid);
  EXPECT_EQ(m.g.kmers[3].inPaths, std::vector<int>{0});
  EXPECT_EQ(m.g.validKmerCount(), 2);
}

TEST(KmerPathGraph, MergeKeepsTheSmallerIndexAndTheReferenceEnds) {
  Manual m(2);
  const int s = m.kmer(true), A = m.kmer(), e = m.kmer(true);
  m.g.ref_source = s;
  m.g.ref_sink = e;
  m.path(A, e, "CGT", true);  // P0: the out-path, added first
  m.path(s, A, "ACG", true);  // P1
  m.g.mergePaths();
  EXPECT_EQ(kpgtest::pathText(m.g), "0>2:ACGTR");
  // The merged text ACGT is kept under index 0 although P0 was the second half of the chain, so
  // the source's out list has to change from 1 to 0.
  EXPECT_EQ(m.g.kmers[0].outPaths, std::vector<int>{0});

  // Unbranched reference ends stay.
  Manual ends(2);
  const int a = ends.kmer(true), b = ends.kmer(true);
  ends.g.ref_source = a;
  ends.g.ref_sink = b;
  ends.path(a, b, "ACG", true);
  ends.g.mergePaths();
  EXPECT_EQ(ends.g.validKmerCount(), 2);
}

TEST(KmerPathGraph, DumpText) {
  Manual fresh(0);
  EXPECT_EQ(fresh.dump(), "PathGraph_K0_KC0_EC0_RS-1_RE-1{\n}\n");

  Manual m(2);
  m.in.ref("ACG");
  const int s = m.kmer(true), e = m.kmer(true);
  m.evidence(s, true, {{0, 0}});
  m.evidence(e, true, {{0, 1}});
  m.g.ref_source = s;
  m.g.ref_sink = e;
  m.path(s, e, "ACG", true);
  // The S and E marks in the dump come from this call, which needs the evidence and both reference
  // ends to be set already.
  m.g.set_refidx_start_end();
  EXPECT_EQ(m.dump(),
            "PathGraph_K2_KC2_EC1_RS0_RE1{\n"
            "P0[0(0) ACG 1(1)]R \n"
            "> V0(0)[0,-1]RS > 0\n"
            "0 > V1(1)[1,-1]RE >\n"
            "}\n");
  testing::internal::CaptureStderr();
  // K-mer 1 still lists path 0 as incoming, so the dump finds the two sides in disagreement and
  // reports it on stderr. The returned text is ignored here.
  m.g.paths[0].endKmer = 0;  // broken on purpose
  m.dump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error : in edge 0 of kmer 1 , end kmer id is 0\n");
}

}  // namespace
