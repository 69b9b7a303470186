#include "algo/assembler/kmer_path_graph_growth.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/candidate_path.h"
#include "kmer_path_graph_test_util.h"

namespace {

using GRAPH::KmerPathGraph;
using kpgtest::Manual;
using kpgtest::pathText;

// The multi-k-mer assembler's k-mer graph of the input, converted.
struct Converted {
  KmerDictionary dict;
  std::unique_ptr<ReadSequenceKmerGraphBuilder> builder;
  std::unique_ptr<GRAPH::SeqKmerGraph> kmerGraph;
  KmerPathGraph g;
  uint32_t ids = 0;
  Converted(const kgtest::Input& in, int k) {
    builder = std::make_unique<ReadSequenceKmerGraphBuilder>(dict, in.set, k, false, 1, true);
    kmerGraph.reset(builder->buildGraphForMultiKmer(&ids, 0));
    convertKmerGraphToKmerPathGraph(*kmerGraph, dict, *builder, g);
  }
};

TEST(KmerPathGraphConversion, UnbranchedReferenceIsOnePath) {
  kgtest::Input in;
  in.ref("ACGTTGCATGGA");
  in.read("GTTGCATG");
  Converted c(in, 4);
  EXPECT_EQ(pathText(c.g), "0>1:ACGTTGCATGGAR");
  EXPECT_EQ(c.g.ref_source, 0);
  EXPECT_EQ(c.g.ref_sink, 1);
  EXPECT_TRUE(c.g.kmers[0].isSource && c.g.kmers[1].isSink);
  EXPECT_EQ(c.g.kmers[1].pos, 8);
  // The read's occurrences of the two k-mers: none, it holds neither end.
  EXPECT_TRUE(c.g.evidence[static_cast<size_t>(c.g.kmers[0].readEvidence)].occurrences.empty());
}

TEST(KmerPathGraphConversion, BranchPointsBecomeKmersWithTheirOccurrences) {
  kgtest::Input in;
  in.ref("AACCGGTTACG");
  in.read("CCGGATACG");  // leaves the reference after CCGG
  Converted c(in, 4);
  // The read leaves the reference after CCGG and rejoins it at TACG.
  ASSERT_GE(c.g.validKmerCount(), 3);
  int branch = -1;
  for (size_t i = 0; i < c.g.kmers.size(); ++i)
    if (c.g.kmers[i].outPaths.size() == 2) branch = static_cast<int>(i);
  ASSERT_GE(branch, 0);
  const auto& m = c.g.kmers[static_cast<size_t>(branch)];
  EXPECT_EQ(c.g.evidence[static_cast<size_t>(m.refEvidence)].occurrences.size(), 1u);
  EXPECT_EQ(c.g.evidence[static_cast<size_t>(m.readEvidence)].occurrences.size(), 1u);
  EXPECT_EQ(m.pos, 2);
}

TEST(KmerPathGraphConversion, ReusedTargetGivesTheSameGraph) {
  kgtest::Input in;
  in.ref("AACCGGTTACG");
  in.read("CCGGATACG");
  Converted c(in, 4);
  std::string first = kpgtest::pathText(c.g);
  std::vector<size_t> counts;
  for (const auto& m : c.g.kmers) counts.push_back(c.g.evidence[static_cast<size_t>(m.readEvidence)].occurrences.size());
  convertKmerGraphToKmerPathGraph(*c.kmerGraph, c.dict, *c.builder, c.g);
  EXPECT_EQ(kpgtest::pathText(c.g), first);
  for (size_t i = 0; i < c.g.kmers.size(); ++i)
    EXPECT_EQ(c.g.evidence[static_cast<size_t>(c.g.kmers[i].readEvidence)].occurrences.size(), counts[i]) << i;
}

TEST(KmerPathGraphConversion, RepeatedReferenceEndIsNotMarked) {
  kgtest::Input in;
  in.ref("ACGAAACGT");  // ACG at 0 and 5
  Converted c(in, 3);
  EXPECT_FALSE(c.g.kmers[static_cast<size_t>(c.g.ref_source)].isSource);
  EXPECT_TRUE(c.g.kmers[static_cast<size_t>(c.g.ref_sink)].isSink);
  EXPECT_TRUE(c.g.hasLoop());
}

// Old graph, k = 3: k-mers 0 TTG (reference source), 1 CCC, 2 ATA (branch
// point), 3 TGG (reference sink), 4 AGG; paths 0>2 TTGATA, 1>2 CCCATA,
// 2>3 ATATGG, 2>4 ATAAGG. The reference runs TTGATATGG; a read crosses
// CCCATAAGG.
struct BranchPoint : Manual {
  explicit BranchPoint(bool secondIn = true, bool crossingRead = true) : Manual(3) {
    in.ref("TTGATATGG");
    in.read("CCCATAAGG");
    in.read("TTGATATGG");
    in.read("ATAAGG");  // starts at the branch point
    for (bool r : {true, false, true, true, false}) kmer(r);
    path(0, 2, "TTGATA", true);
    if (secondIn) path(1, 2, "CCCATA");
    path(2, 3, "ATATGG", true);
    path(2, 4, "ATAAGG");
    evidence(0, true, {{0, 0}});
    evidence(2, true, {{0, 3}});
    evidence(3, true, {{0, 6}});
    std::vector<std::pair<int, int>> reads{{2, 3}, {3, 0}};
    if (crossingRead) reads.insert(reads.begin(), {1, 3});
    evidence(2, false, reads);
    g.ref_source = 0;
    g.ref_sink = 3;
    g.set_refidx_start_end();
  }
};

TEST(KmerPathGraphGrowth, JunctionsAreLinkedOnlyWhereSpanned) {
  BranchPoint m;
  KmerPathGraph t;
  testing::internal::CaptureStderr();
  fixupKmerPathGraph(m.g, t, false, true);
  const std::string debug = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.k, 4);
  // New k-mers: 0 TTGA, 1 GATA, 2 CCCA, 3 CATA, 4 ATAT, 5 ATGG, 6 ATAA, 7 AAGG.
  // Reference and read span GATA>ATAT (flag 3, a reference path); the read
  // spans CATA>ATAA (flag 1); the crossing pairs are cut.
  EXPECT_EQ(pathText(t), "0>1:TTGATAR 2>3:CCCATA 4>5:ATATGGR 6>7:ATAAGG 1>4:GATATR 3>6:CATAA");
  EXPECT_NE(debug.find("link vertex 1 to 4 with flag 3\n"), std::string::npos);
  EXPECT_NE(debug.find("link vertex 3 to 6 with flag 1\n"), std::string::npos);
  EXPECT_NE(debug.find("After kmerpath add connect path:\n"), std::string::npos);
  EXPECT_EQ(t.ref_source, 0);
  EXPECT_EQ(t.ref_sink, 5);
  EXPECT_TRUE(t.kmers[0].isSource && t.kmers[5].isSink);
  // The reference occurrence at 3 becomes (ref, 2) before and (ref, 3) after.
  const auto& before = t.evidence[static_cast<size_t>(t.kmers[1].refEvidence)].occurrences;
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].offset, 2);
  EXPECT_EQ(t.kmers[4].pos, 3);
  // The read starting at the branch point gives after-evidence only.
  const auto& after = t.evidence[static_cast<size_t>(t.kmers[6].readEvidence)].occurrences;
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].sequence, &m.in.set.sequences[3]);
  EXPECT_EQ(after[1].offset, 0);
  // The source path lost its text to the new graph.
  EXPECT_TRUE(m.g.paths[0].seq.empty());
}

TEST(KmerPathGraphGrowth, SingleWayInForcesEveryWayOutUnlessBlocked) {
  for (bool blocked : {false, true}) {
    BranchPoint m(false, false);
    KmerPathGraph t;
    fixupKmerPathGraph(m.g, t, blocked, false);
    // k-mers: 0 TTGA, 1 GATA, 2 ATAT, 3 ATGG, 4 ATAA, 5 AAGG.
    EXPECT_EQ(pathText(t), blocked ? "0>1:TTGATAR 2>3:ATATGGR 4>5:ATAAGG 1>2:GATATR"
                                   : "0>1:TTGATAR 2>3:ATATGGR 4>5:ATAAGG 1>2:GATATR 1>4:GATAA")
        << blocked;
  }
}

TEST(KmerPathGraphGrowth, ShortPathBecomesOneKmer) {
  Manual m(3);
  m.in.ref("ACGTAC");
  const int s = m.kmer(true), mid = m.kmer(true), e = m.kmer(true);
  m.path(s, mid, "ACGT", true);  // exactly k + 1
  m.path(mid, e, "CGTAC", true);
  m.evidence(s, true, {{0, 0}});
  m.evidence(mid, true, {{0, 1}});
  m.evidence(e, true, {{0, 3}});
  m.g.ref_source = s;
  m.g.ref_sink = e;
  m.g.set_refidx_start_end();
  KmerPathGraph t;
  fixupKmerPathGraph(m.g, t, false, false);
  // ACGT is one k-mer; it keeps a path only through the linked junction.
  EXPECT_EQ(pathText(t), "1>2:CGTACR 0>1:ACGTAR");
  EXPECT_EQ(t.ref_source, 0);
  EXPECT_TRUE(t.kmers[0].isSource);
}

TEST(KmerPathGraphGrowth, IsolatedKmersAreDroppedOrKept) {
  for (bool keep : {false, true}) {
    Manual m(3);
    const int a = m.kmer(), b = m.kmer();
    m.g.kmerText = {"ACGT", "TTTTT"};
    m.path(a, a, "ACGTA");
    (void)b;
    std::vector<CandidatePath> iso;
    removeIsolatedKmers(m.g, keep, iso, false);
    EXPECT_FALSE(m.g.kmers[0].not_valid);
    EXPECT_TRUE(m.g.kmers[1].not_valid);
    ASSERT_EQ(iso.size(), keep ? 1u : 0u);
    if (keep) {
      EXPECT_EQ(iso[0].bases, "TTT");
      EXPECT_FALSE(iso[0].isRef || iso[0].startsAtRefSource || iso[0].endsAtRefSink);
    }
  }
}

}  // namespace
