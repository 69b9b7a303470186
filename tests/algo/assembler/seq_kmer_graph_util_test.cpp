/*
 * Exercises the repair of k-mer graph branches that start or end away from the reference path, and
 * the walk, CIGAR and text helpers around it. The tail and head recovery tests build a graph with
 * k = 5 from kRef and a read that copies part of it with one base changed, run the recovery on
 * that graph in place, and then look for the joining edge by its text. The indexes into kRef
 * decide which 5-mers exist, so changing the reference, the read or the changed base moves the
 * expected edges.
 */
#include "algo/assembler/seq_kmer_graph_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmer_graph_test_util.h"

using GRAPH::SeqKmerGraph;
using V = SeqKmerGraph::vertex_descriptor;

namespace {

// No 5-mer repeats in it.
const std::string kRef = "GATGCATACGCCTTTACTTGCTGTGTCCACCCCATCGGAC";

std::string withBase(std::string s, size_t pos, char base) {
  s[pos] = base;
  return s;
}

// Vertices without edges are skipped, because head recovery can leave an old vertex behind with
// the same text as its replacement. The result is null_vertex() when nothing matches.
V vertexOf(const SeqKmerGraph& g, const std::string& kmer) {
  for (auto [it, end] = g.vertexRange(); it != end; ++it)
    if (g.kmerText(*it) == kmer && (g.inDegree(*it) > 0 || g.outDegree(*it) > 0)) return *it;
  return SeqKmerGraph::null_vertex();
}

// Both the edge list and the wanted edge are padded with spaces, so only a whole entry matches:
// looking for "A>B:1/1" does not hit "A>B:1/10".
bool hasEdge(const SeqKmerGraph& g, const std::string& edge) {
  return (" " + kgtest::edgeText(g) + " ").find(" " + edge + " ") != std::string::npos;
}

TEST(DanglingTailTest, JoinsAfterTheMismatch) {
  struct Case {
    const char* name;
    int count;  // observations of the read
    int minLength;
    int joined;
  };
  const std::vector<Case> cases = {
      {"joined", 2, 4, 1},
      // Path of the meeting vertex and four branch vertices: not above 5.
      {"too short", 2, 5, 0},
      // Weak edges up to the meeting vertex leave it alone.
      {"weak branch", 1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kgtest::Input in;
    in.ref(kRef);
    // The read covers kRef[0..26) with the G at index 22 turned into A. The four 5-mers holding
    // that index start at 18 to 21 (TGCTA, GCTAT, CTATG, TATGT) and form the branch. The one
    // starting at 17, TTGCT, is still reference and is the meeting vertex.
    in.read(withBase(kRef.substr(0, 26), 22, 'A'), "s1", c.count);
    auto b = kgtest::build(in, 5);
    ASSERT_TRUE(b->graph);
    SeqKmerGraphUtil util(-1, &b->dict, b->graph.get());
    const V tail = vertexOf(*b->graph, "TATGT");  // read[21..26)
    ASSERT_NE(tail, SeqKmerGraph::null_vertex());
    EXPECT_EQ(util.recoverDanglingTail(tail, 2, c.minLength), c.joined);
    // The branch vertex ending in the new base joins the reference two
    // vertices below the meeting vertex.
    EXPECT_EQ(hasEdge(*b->graph, "TGCTA>GCTGT:1/1"), c.joined == 1) << kgtest::edgeText(*b->graph);
  }
}

TEST(DanglingHeadTest, JoinsAndLengthens) {
  {
    kgtest::Input in;
    in.ref(kRef);
    // Read index 4 is kRef index 14, so the head starts at CCTTA, whose last base is the changed
    // one. GCCTT ends at index 13 and can point to it directly, without a new vertex.
    in.read(withBase(kRef.substr(10), 4, 'A'), "s1", 2);
    auto b = kgtest::build(in, 5);
    SeqKmerGraphUtil util(-1, &b->dict, b->graph.get());
    util.recoverDanglingHeads(2, 4);
    EXPECT_TRUE(hasEdge(*b->graph, "GCCTT>CCTTA:1/1")) << kgtest::edgeText(*b->graph);
  }
  {
    // The join lies above the head: two vertices built from the reference
    // k-mer take the old source edge's weight; the old source stays behind
    // without edges.
    kgtest::Input in;
    in.ref(kRef);
    // Now kRef index 13 changes, the fourth base of the head CCTAT. The reference vertex to join
    // is CGCCT, starting at index 8, so GCCTA has to be built in between; it and a second CCTAT
    // are the two added vertices.
    in.read(withBase(kRef.substr(10), 3, 'A'), "s1", 2);
    auto b = kgtest::build(in, 5);
    SeqKmerGraphUtil util(-1, &b->dict, b->graph.get());
    const size_t before = b->graph->vertexCount();
    util.recoverDanglingHeads(2, 4);
    EXPECT_EQ(b->graph->vertexCount(), before + 2);
    EXPECT_TRUE(hasEdge(*b->graph, "CGCCT>GCCTA:1/1")) << kgtest::edgeText(*b->graph);
    EXPECT_TRUE(hasEdge(*b->graph, "GCCTA>CCTAT:2/1"));
    EXPECT_TRUE(hasEdge(*b->graph, "CCTAT>CTATA:2/1"));
  }
  {
    // The same head with a reference path too short above it is left alone.
    kgtest::Input in;
    // The reference starts with GCCTT here, so CGCCT, the vertex joined in the previous block,
    // does not exist.
    in.ref(kRef.substr(9));
    in.read(withBase(kRef.substr(10), 3, 'A'), "s1", 2);
    auto b = kgtest::build(in, 5);
    SeqKmerGraphUtil util(-1, &b->dict, b->graph.get());
    const std::string before = kgtest::edgeText(*b->graph);
    util.recoverDanglingHeads(2, 4);
    EXPECT_EQ(kgtest::edgeText(*b->graph), before);
  }
}

TEST(DanglingHeadTest, ExtendingAHeadWithoutOutEdgeFails) {
  kgtest::Input in;
  in.ref(kRef);
  auto b = kgtest::build(in, 5);
  SeqKmerGraphUtil util(-1, &b->dict, b->graph.get());
  DanglingBranchAlignment a;
  // The path to extend ends in the reference sink, which has no outgoing edge whose weight new
  // edges could take.
  a.branchPath = {vertexOf(*b->graph, kRef.substr(30, 5)), b->graph->refSink};
  util.walkReferencePath(b->graph->refSink, true, {}, a.refPath);
  // 40 bases give 40 - 5 + 1 = 36 5-mers, so the walk up from the sink covers the whole reference.
  ASSERT_EQ(a.refPath.size(), 36u);
  const size_t vertices = b->graph->vertexCount();
  EXPECT_FALSE(util.extendHeadPath(a, 2));
  EXPECT_EQ(a.branchPath.size(), 2u);
  EXPECT_EQ(b->graph->vertexCount(), vertices);
}

// AAACG and AACGT point at each other, so following edges from AAAAC would never end without a
// check for visited vertices. The path holds each vertex once and stops where AACGT leads back to
// AAACG.
TEST(DanglingBranchTest, WalkStopsOnARevisit) {
  KmerDictionary dict;
  uint32_t ids = 0;
  SeqKmerGraph g(5, 1, &ids);
  std::vector<V> v;
  for (const char* text : {"AAAAC", "AAACG", "AACGT"}) {
    GRAPH::MultiSampleKmerVertex d;
    const char* owned = dict.ownText(text);
    const int64_t id = dict.lookupOrInsert(owned, 5, kmerHash(owned, 5));
    d.kmer = dict.info(id).kmer;
    d.kmerId = static_cast<int>(id);
    v.push_back(g.addNewVertex(d));
  }
  g.addEdge(v[0], v[1], g.createEdge(false, 1));
  g.addEdge(v[1], v[2], g.createEdge(false, 1));
  g.addEdge(v[2], v[1], g.createEdge(false, 1));
  SeqKmerGraphUtil util(-1, &dict, &g);
  std::vector<V> path;
  util.walkReferencePath(v[0], false, {}, path);
  EXPECT_EQ(path, (std::vector<V>{v[0], v[1], v[2]}));
  // addEdge leaves an existing edge as it is.
  g.edata(g.addEdge(v[0], v[1], g.createEdge(true, 7))).multiplicity += 0;
  // The repeated insert of AAAAC>AAACG carried multiplicity 7, yet its entry still reads 1.
  EXPECT_EQ(kgtest::edgeText(g), "AAAAC>AAACG:1/1 AAACG>AACGT:1/1 AACGT>AAACG:1/1");
}

TEST(DanglingBranchTest, CigarAndTextHelpers) {
  EXPECT_TRUE(isMergeableCigar(Cigar("5M"), true, true));
  // The first flag asks for a match at the front and the second for one at the back, so 2I3M
  // passes here and fails with the flags swapped.
  EXPECT_TRUE(isMergeableCigar(Cigar("2I3M"), false, true));
  EXPECT_FALSE(isMergeableCigar(Cigar("2I3M"), true, false));
  EXPECT_FALSE(isMergeableCigar(Cigar("3M1D"), false, true));
  EXPECT_FALSE(isMergeableCigar(Cigar("1M1I1M1D2M"), false, false));
  EXPECT_FALSE(isMergeableCigar(Cigar(), false, false));

  EXPECT_EQ(lastMismatchInPrefix("ACGTACGT", "ACGTACGT", 8, 1), -1);
  EXPECT_EQ(lastMismatchInPrefix("ACGTACGT", "TCGTACGT", 8, 1), 0);
  // The strings differ at 3 and 7. A limit of 2 mismatches gives the later index, 7; a limit of 1
  // is exceeded and gives -1; a prefix of 5 bases leaves out index 7, so a limit of 1 then gives
  // 3.
  EXPECT_EQ(lastMismatchInPrefix("ACGTACGT", "ACGAACGA", 8, 2), 7);
  EXPECT_EQ(lastMismatchInPrefix("ACGTACGT", "ACGAACGA", 8, 1), -1);
  EXPECT_EQ(lastMismatchInPrefix("ACGTACGT", "ACGAACGA", 5, 1), 3);

  // The third argument is the index in the first string where the backward comparison starts. From
  // 4, GTT matches in full; from 5, two T's match and the next T meets G, giving 2.
  EXPECT_EQ(matchingSuffixLength("ACGTTT", "GTT", 4), 3);
  EXPECT_EQ(matchingSuffixLength("ACGTTT", "GTT", 5), 2);
  EXPECT_EQ(matchingSuffixLength("ACG", "TTACG", 2), 3);
}

}  // namespace
